// CesiumMap's layers: image, feature and source layers added, ordered,
// shown, faded and removed through the layer registry, and what the
// registry is handed to make them.
#include "map/engine/facade/CesiumMap.h"

#include "map/engine/io/LocalSources.h"

namespace vesk::map::engine {

// An id of 0 means the registry refused the layer; its reason goes out through emitMessage and
// nothing else in the map changes.
uint64_t CesiumMap::addImageLayer(const std::string &name, const GeoImage &image)
{
    const engine::LayerRegistry::Added added = m_registry.addImageLayer(name, image, layerMaking());
    if (!added.id) {
        emitMessage(added.refusal);
        return 0;
    }
    owe();
    return added.id;
}

// The dirty flag is what rebuildFeatureOverlay looks at: without it the new layer's features would
// not be painted over the terrain.
uint64_t CesiumMap::addFeatureLayer(const std::string &name, std::vector<MapFeature> features)
{
    const uint64_t id = m_registry.addFeatureLayer(name, std::move(features));
    m_featuresDirty = true;
    owe();
    return id;
}

void CesiumMap::setFeatures(uint64_t layerId, std::vector<MapFeature> features)
{
    // Markers and labels are drawn from the registry every frame; only a
    // change of what the overlay paints makes the overlay again, so a layer
    // of moving markers never holds back the lines of another.
    bool painted = false;
    if (m_registry.setFeatures(layerId, std::move(features), &painted)) {
        // The flag is or-ed and not assigned. An earlier change may still wait for a pending
        // overlay to finish, and an update that paints nothing must not cancel it.
        m_featuresDirty = m_featuresDirty || painted;
        owe();
    }
}

uint64_t CesiumMap::addFeatureLayer(const std::string &name, const FeatureSource &source)
{
    const uint64_t id = m_registry.addFeatureLayer(name, source);
    m_featuresDirty = true;
    owe();
    return id;
}

void CesiumMap::setFeatures(uint64_t layerId, const FeatureSource &source)
{
    bool painted = false;
    if (m_registry.setFeatures(layerId, source, &painted)) {
        m_featuresDirty = m_featuresDirty || painted;
        owe();
    }
}

// Feature layers are painted together into one overlay, sorted by their order, so a new order
// shows only once that overlay is painted again.
void CesiumMap::orderFeatureLayers(const std::vector<uint64_t> &layerIds)
{
    m_registry.orderFeatureLayers(layerIds);
    m_featuresDirty = true;
    owe();
}

// Bundles what the registry needs to build a layer, so that it can make tilesets without knowing
// the map. It is made afresh for each call and so carries the current pixel ratio.
engine::LayerMaking CesiumMap::layerMaking() const
{
    engine::LayerMaking making;
    making.services = m_services;
    making.pixelScale = m_pixelRatio;
    // This callback holds its own copy of the policy handle and does nothing when there is none.
    // The two tileset callbacks below capture this instead and may only be called while the map
    // lives.
    making.allowLocalSource = [policy = m_services->localSources](std::string_view path) {
        if (policy)
            policy->allow(path);
    };
    making.makeSceneTileset = [this](bool trees, const std::string &source, int32_t contentLevel) {
        return makeSceneTileset(trees, source, contentLevel);
    };
    making.makeTiles3dTileset = [this](const std::string &url, int64_t ionAsset, const std::string &token) {
        return makeTiles3dTileset(url, ionAsset, token);
    };
    return making;
}

uint64_t CesiumMap::addLayer(LayerKind kind, const std::string &name, const std::string &source, const LayerOptions &options)
{
    const engine::LayerRegistry::Added added = m_registry.addLayer(kind, name, source, options, layerMaking());
    if (!added.id) {
        emitMessage(added.refusal);
        return 0;
    }
    // Only a layer that brings elevation changes the ground, so other kinds are spared the terrain
    // rebuild.
    if (added.elevation)
        rebuildTerrain();
    owe();
    return added.id;
}

void CesiumMap::removeLayer(uint64_t layerId)
{
    bool elevation = false;
    // Must come before the removal: touchFeatureLayer looks the layer up by its id to see whether
    // it holds features, and afterwards there would be nothing to find.
    touchFeatureLayer(layerId);
    if (!m_registry.removeLayer(layerId, &elevation))
        return;
    if (elevation)
        rebuildTerrain();
    owe();
}

void CesiumMap::setLayerOpacity(uint64_t layerId, double opacity)
{
    if (m_registry.setOpacity(layerId, opacity)) {
        // A feature layer's opacity is painted into the shared overlay, so that has to be made
        // again. Image layers need no such step, as overlayTable reads their opacity from the
        // registry.
        touchFeatureLayer(layerId);
        owe();
    }
}

void CesiumMap::setLayerVisible(uint64_t layerId, bool shown)
{
    if (m_registry.setVisible(layerId, shown)) {
        // rebuildFeatureOverlay paints visible layers only, so showing or hiding a feature layer
        // also calls for a new overlay.
        touchFeatureLayer(layerId);
        owe();
    }
}

} // namespace vesk::map::engine

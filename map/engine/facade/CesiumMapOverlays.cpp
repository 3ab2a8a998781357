// The imagery part of the map: the layers' raster overlays handed to the
// terrain tileset, their drawing state for the terrain pass, their loads in
// the frame's counts and their credits.
#include "map/engine/facade/CesiumMap.h"

#include "map/engine/render/Preparer.h"
#include "map/engine/scenes/FeatureOverlay.h"
#include "map/engine/render/Renderer.h"
#include "map/tiles/raster/RasterOverlayTile.h"
#include "map/tiles/raster/RasterOverlayTileProvider.h"
#include "map/tiles/tileset/Tileset.h"

#include <algorithm>

namespace vesk::map::engine {

void CesiumMap::initialiseOverlays()
{
    // A raster tile is drawn with the state of the overlay (layer) it came from.
    m_renderer->preparer()->setOverlayOf([](const vesk::map::tiles::RasterOverlayTile &rasterTile) -> const void * {
        return &rasterTile.getTileProvider().getOwner();
    });
}

void CesiumMap::syncOverlays()
{
    if (!m_terrainTileset)
        return;
    vesk::map::tiles::RasterOverlayCollection &collection = m_terrainTileset->getOverlays();
    // Every layer's overlay, in id order (the order a rebuilt tileset gets
    // them in); hidden layers keep theirs so that showing them again is
    // immediate.
    std::vector<std::shared_ptr<vesk::map::tiles::RasterOverlay>> wanted;
    for (const auto &[id, layer] : m_registry.layers())
        if (layer.overlay)
            wanted.push_back(layer.overlay);
    for (const auto &overlay : {m_featureOverlay, m_pendingFeatureOverlay})
        if (overlay)
            wanted.push_back(overlay);
    std::vector<std::shared_ptr<vesk::map::tiles::RasterOverlay>> stale;
    for (size_t i = 0; i < collection.size(); ++i)
        if (std::find(wanted.begin(), wanted.end(), collection.overlayAt(i)) == wanted.end())
            stale.push_back(collection.overlayAt(i));
    for (const auto &overlay : stale)
        collection.remove(overlay);
    bool added = false;
    for (const auto &overlay : wanted) {
        bool present = false;
        for (size_t i = 0; i < collection.size() && !present; ++i)
            present = collection.overlayAt(i) == overlay;
        if (!present) {
            collection.add(overlay);
            added = true;
        }
    }
    if (added || !stale.empty())
        owe();
}

std::unordered_map<const void *, engine::OverlayDraw> CesiumMap::overlayTable() const
{
    std::vector<const engine::Layer *> layers;
    for (const auto &[id, layer] : m_registry.layers())
        if (layer.overlay)
            layers.push_back(&layer);
    // Stable: layers of one order key keep their id order.
    std::stable_sort(layers.begin(), layers.end(),
                     [](const engine::Layer *a, const engine::Layer *b) { return a->order < b->order; });
    std::unordered_map<const void *, engine::OverlayDraw> table;
    for (size_t i = 0; i < layers.size(); ++i) {
        engine::OverlayDraw draw;
        draw.order = int32_t(i);
        draw.opacity = float(std::clamp(layers[i]->opacity, 0.0, 1.0));
        draw.shown = layers[i]->visible;
        draw.premultiplied = false;
        draw.vibrant = layers[i]->options.basemap;
        table[layers[i]->overlay.get()] = draw;
    }
    // The features over the imagery, painted with premultiplied alpha; the
    // pending overlay loads its tiles but is never drawn.
    int32_t next = int32_t(layers.size());
    if (m_featureOverlay)
        table[m_featureOverlay.get()] = engine::OverlayDraw{next++, 1.0f, true, true, false};
    if (m_pendingFeatureOverlay)
        table[m_pendingFeatureOverlay.get()] = engine::OverlayDraw{next++, 1.0f, false, true, false};
    return table;
}

void CesiumMap::countOverlayLoads()
{
    if (!m_terrainTileset)
        return;
    // Only images being made count: a failed overlay tile is finished.
    const int32_t loading = m_terrainTileset->getOverlays().getNumberOfTilesLoading();
    if (loading > 0) {
        m_loadCount += uint32_t(loading);
        m_busy = true;
    }
}

void CesiumMap::collectCredits()
{
    const auto &system = m_externals.pCreditSystem;
    if (!system)
        return;
    system->startNextFrame();
    for (const vesk::map::tiles::Tile *tile : m_drawnTiles) {
        for (const vesk::map::tiles::RasterMappedTo3DTile &mapped : tile->getMappedRasterTiles()) {
            const auto &ready = mapped.getReadyTile();
            if (!ready)
                continue;
            if (const auto &credit = mapped.getProvider()->getCredit())
                system->addCreditToFrame(*credit);
            for (const vesk::map::tiles::Credit credit : ready->getCredits())
                system->addCreditToFrame(credit);
        }
    }
    std::vector<std::string> lines;
    for (const vesk::map::tiles::Credit credit : system->getCreditsToShowThisFrame()) {
        std::string html = system->getHtml(credit);
        if (html.empty() || std::find(lines.begin(), lines.end(), html) != lines.end())
            continue;
        lines.push_back(std::move(html));
    }
    m_credits = std::move(lines);
}

void CesiumMap::touchFeatureLayer(uint64_t layerId)
{
    const engine::Layer *layer = m_registry.find(layerId);
    if (layer && layer->kind == LayerKind::Feature && !layer->features.empty())
        m_featuresDirty = true;
}

void CesiumMap::rebuildFeatureOverlay()
{
    if (!m_featuresDirty || !m_terrainTileset)
        return;
    // An overlay still loading is let finish and shown first; the change
    // that came meanwhile is made into the next one. Replacing it at every
    // change would show nothing new while changes keep coming (a moving
    // aircraft's track, a footprint), however fast the overlay is made.
    if (m_pendingFeatureOverlay)
        return;
    m_featuresDirty = false;
    std::vector<const engine::Layer *> shown;
    for (const auto &[id, layer] : m_registry.layers())
        if (layer.kind == LayerKind::Feature && layer.visible)
            shown.push_back(&layer);
    std::stable_sort(shown.begin(), shown.end(),
                     [](const engine::Layer *a, const engine::Layer *b) { return a->order < b->order; });
    std::vector<engine::FeatureLayerPaint> paints;
    paints.reserve(shown.size());
    for (const engine::Layer *layer : shown)
        paints.push_back({&layer->features, std::clamp(layer->opacity, 0.0, 1.0)});
    std::shared_ptr<vesk::map::tiles::RasterOverlay> made = engine::makeFeatureOverlay(paints);

    vesk::map::tiles::RasterOverlayCollection &collection = m_terrainTileset->getOverlays();
    if (made) {
        m_pendingFeatureOverlay = std::move(made);
        m_framesSincePending = 0;
        collection.add(m_pendingFeatureOverlay);
    } else if (m_featureOverlay) {
        collection.remove(m_featureOverlay);
        m_featureOverlay.reset();
    }
}

void CesiumMap::promoteFeatureOverlay()
{
    if (!m_pendingFeatureOverlay || !m_terrainTileset)
        return;
    ++m_framesSincePending;
    vesk::map::tiles::RasterOverlayCollection &collection = m_terrainTileset->getOverlays();
    const auto provider = collection.providerOf(*m_pendingFeatureOverlay);
    const bool ready = provider && provider->getNumberOfTilesLoading() == 0;
    if (!ready || m_framesSincePending <= 2) {
        m_busy = true;
        return;
    }
    if (m_featureOverlay)
        collection.remove(m_featureOverlay);
    m_featureOverlay = std::move(m_pendingFeatureOverlay);
    m_pendingFeatureOverlay.reset();
    m_framesOwed = 8;
}

} // namespace vesk::map::engine

// The imagery part of the map: the layers' raster overlays handed to the
// terrain tileset, their drawing state for the terrain pass, their loads in
// the frame's counts and their credits.
#include "map/engine/facade/CesiumMap.h"

#include "map/engine/render/Preparer.h"
#include "map/engine/render/Renderer.h"
#include "map/tiles/raster/RasterOverlayTile.h"
#include "map/tiles/raster/RasterOverlayTileProvider.h"
#include "map/tiles/tileset/Tileset.h"

#include <algorithm>

namespace vesk::map {

void CesiumMap::initialiseOverlays()
{
    // A raster tile is drawn with the state of the overlay (layer) it came from.
    m_renderer->preparer()->setOverlayOf([](const vesk::tiles::RasterOverlayTile &rasterTile) -> const void * {
        return &rasterTile.getTileProvider().getOwner();
    });
}

void CesiumMap::syncOverlays()
{
    if (!m_terrainTileset)
        return;
    vesk::tiles::RasterOverlayCollection &collection = m_terrainTileset->getOverlays();
    // Every layer's overlay, in id order (the order a rebuilt tileset gets
    // them in); hidden layers keep theirs so that showing them again is
    // immediate.
    std::vector<std::shared_ptr<vesk::tiles::RasterOverlay>> wanted;
    for (const auto &[id, layer] : m_registry.layers())
        if (layer.overlay)
            wanted.push_back(layer.overlay);
    std::vector<std::shared_ptr<vesk::tiles::RasterOverlay>> stale;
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
    for (const vesk::tiles::Tile *tile : m_drawnTiles) {
        for (const vesk::tiles::RasterMappedTo3DTile &mapped : tile->getMappedRasterTiles()) {
            const auto &ready = mapped.getReadyTile();
            if (!ready)
                continue;
            if (const auto &credit = mapped.getProvider()->getCredit())
                system->addCreditToFrame(*credit);
            for (const vesk::tiles::Credit credit : ready->getCredits())
                system->addCreditToFrame(credit);
        }
    }
    std::vector<std::string> lines;
    for (const vesk::tiles::Credit credit : system->getCreditsToShowThisFrame()) {
        std::string html = system->getHtml(credit);
        if (html.empty() || std::find(lines.begin(), lines.end(), html) != lines.end())
            continue;
        lines.push_back(std::move(html));
    }
    m_credits = std::move(lines);
}

} // namespace vesk::map

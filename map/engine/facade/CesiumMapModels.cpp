// The frame's layer tilesets: buildings and trees streamed from vector
// tiles (and 3D Tiles layers), drawn by the renderer's model pass after the
// terrain.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Preparer.h"
#include "map/engine/render/Renderer.h"
#include "map/engine/scenes/FeatureLoader.h"
#include "map/tiles/tiles3d/Tiles3dLoader.h"
#include "map/tiles/tileset/ViewState.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::engine {

// The tileset is given the elevation stack current at this moment. When the ground changes later,
// rebuildSceneTilesets has to replace the tileset.
std::unique_ptr<vesk::map::tiles::Tileset> CesiumMap::makeSceneTileset(bool trees, const std::string &source,
                                                                       int32_t contentLevel) const
{
    return engine::makeFeatureTileset(m_externals, tilesetOptions(),
                                      trees ? engine::SceneKind::Trees : engine::SceneKind::Buildings, source, contentLevel,
                                      currentStack());
}

// A positive ionAsset takes precedence and the url is then ignored. Otherwise the url is used, and
// an empty token is passed on as no token at all.
std::unique_ptr<vesk::map::tiles::Tileset> CesiumMap::makeTiles3dTileset(const std::string &url, int64_t ionAsset,
                                                                         const std::string &token) const
{
    auto options = tilesetOptions();
    // A tile that cannot be drawn says so in its own sentence: the rest of
    // its tileset is on the map.
    options.loadErrorCallback = [sink = m_sink](const vesk::map::tiles::TilesetLoadFailureDetails &details) {
        // The callback holds a copy of m_sink and not the map. The handler is both tested and
        // called under the lock, so it cannot be exchanged by a holder of the same mutex between
        // the two.
        std::lock_guard lock(sink->mutex);
        if (sink->handler)
            sink->handler(details.oneTile ? details.message : "A tileset could not be loaded: " + details.message);
    };
    if (ionAsset > 0)
        return vesk::map::tiles::makeIonTileset(m_externals, options, ionAsset, token, vesk::map::tiles::ionApiAddress());
    return vesk::map::tiles::makeTiles3dTileset(m_externals, options, url,
                                                token.empty() ? std::nullopt : std::optional<std::string>(token));
}

void CesiumMap::rebuildSceneTilesets()
{
    // New tiles stand on the new ground; each old tileset finishes its loads
    // as it is destroyed.
    for (LayerKind kind : {LayerKind::Buildings, LayerKind::Trees}) {
        for (engine::Layer *layer : m_registry.layersOfKind(kind)) {
            if (!layer->tileset)
                continue;
            // A layer without a maxZoom passes 0 as its content level.
            const int32_t level = layer->options.maxZoom.value_or(0);
            // Emptied first so that the old tileset is gone before the new one is built; a plain
            // assignment would build the new one while the old still existed.
            layer->tileset.reset();
            layer->tileset = makeSceneTileset(kind == LayerKind::Trees, layer->source, level);
        }
    }
}

// Refills the two model lists that drawLayerModels reads, so it has to run before it in a frame.
// The lists hold bare pointers to tile resources and are not meant to outlive the frame. Load
// count and busy flag are only added to here, never reset.
void CesiumMap::updateLayerTilesets(const engine::FrameView &view, double dt)
{
    m_opaqueModels.clear();
    m_translucentModels.clear();
    // tanX and tanY are tangents of half the view angles, hence the doubling: a tanY of 0.5 is
    // 26.6 degrees to each side, 53.1 in all.
    const auto state =
        vesk::map::tiles::ViewState::create(view.eye, view.forward, view.up, glm::dvec2(double(view.width), double(view.height)),
                                            2.0 * std::atan(view.tanX), 2.0 * std::atan(view.tanY));
    for (const auto &[id, layer] : m_registry.layers()) {
        // A hidden layer is not updated at all, so it requests no tiles until it is shown again.
        if (!layer.visible || !layer.tileset)
            continue;
        vesk::map::tiles::Tileset &tileset = *layer.tileset;
        auto &options = tileset.getOptions();
        // The allowed error follows the view: 1000 pixels high with tanY 0.5 gives 200 for
        // buildings and about 333 for trees, so trees settle for coarser tiles. The guard keeps a
        // zero tanY out of the division, and the previous limit then stays.
        if (view.tanY > 0.0) {
            if (layer.kind == LayerKind::Buildings)
                options.maximumScreenSpaceError = double(view.height) * 1000.0 / (10000.0 * view.tanY);
            else if (layer.kind == LayerKind::Trees)
                options.maximumScreenSpaceError = double(view.height) * 1000.0 / (6000.0 * view.tanY);
        }
        // Both limits are milliseconds taken from the frame time in seconds. A frame of 0.016 s
        // allows 8 ms for loading and 4 ms for unloading; below 0.012 s the floors of 6 and 3 take
        // over, so fast frames still make progress.
        options.mainThreadLoadingTimeLimit = std::max(0.5 * dt * 1000.0, 6.0);
        options.tileCacheUnloadTimeLimit = std::max(0.25 * dt * 1000.0, 3.0);
        const auto &result = tileset.updateView({state}, float(dt));
        const int32_t loads = result.workerThreadTileLoadQueueLength + result.mainThreadTileLoadQueueLength;
        m_loadCount += uint32_t(std::max(loads, 0));
        const bool arriving = loads > 0 || tileset.getNumberOfTilesLoading() > 0;
        // Queued loads always keep the map busy. Tiles in flight with empty queues do so only
        // while the progress is below 100.
        m_busy = m_busy || loads > 0 || (arriving && tileset.computeLoadProgress() < 100.0f);
        // A 3D Tiles document on its way keeps the frames coming.
        if (const auto *tiles3d = dynamic_cast<const vesk::map::tiles::Tiles3dLoader *>(tileset.getLoader());
            tiles3d && tiles3d->pendingDocuments() > 0)
            m_busy = true;

        // NaN has to be replaced before the clamp, which would hand it through unchanged; such a
        // layer is drawn opaque.
        const double opacity = std::clamp(std::isnan(layer.opacity) ? 1.0 : layer.opacity, 0.0, 1.0);
        // Tested after updateView, so a fully faded layer still loads its tiles and has them ready
        // when it is faded in.
        if (opacity <= 0.0)
            continue;
        for (const vesk::map::tiles::Tile *tile : result.tilesToRenderThisFrame) {
            const engine::GpuTile *gpu = engine::tileRenderResources(*tile);
            if (!gpu)
                continue;
            if (opacity >= 1.0)
                m_opaqueModels.push_back(gpu);
            else
                m_translucentModels.emplace_back(gpu, float(opacity));
        }
    }
}

// Opaque tiles come first, so that the faded ones blend over them. drawModels takes one opacity
// for its whole list, which is why each faded tile gets a call of its own.
void CesiumMap::drawLayerModels(const engine::FrameView &view, const glm::dvec3 &light)
{
    if (!m_opaqueModels.empty()) {
        m_renderer->drawModels(view, m_opaqueModels, 1.0f, false, light);
        m_renderer->drawModels(view, m_opaqueModels, 1.0f, true, light);
    }
    for (const auto &[tile, opacity] : m_translucentModels)
        m_renderer->drawModels(view, {tile}, opacity, true, light);
}

} // namespace vesk::map::engine

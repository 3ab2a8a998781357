// CesiumMap's frame: the view of the frame, updating the terrain tileset,
// drawing every pass, whether another frame is owed and how many loads are
// pending, and the ground heights read from the tiles the frame drew.
#include "map/engine/facade/CesiumMap.h"

#include "base/WebMercator.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/io/HostHealth.h"
#include "map/engine/io/TaskProcessor.h"
#include "map/engine/render/Preparer.h"
#include "map/engine/render/Renderer.h"
#include "map/engine/terrain/ElevationSampling.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "map/tiles/tileset/Tileset.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::engine {
namespace {

using vesk::map::engine::FrameView;

constexpr std::array<float, 3> kClearColour{0.067f, 0.067f, 0.067f};
constexpr std::array<float, 4> kTerrainBase{0.85f, 0.85f, 0.85f, 1.0f};
constexpr int64_t kMiB = 1024 * 1024;

uint64_t tileKey(uint64_t level, uint64_t x, uint64_t y) { return level << 58 | x << 29 | y; }

bool sameView(const FrameView &a, const FrameView &b)
{
    return a.view == b.view && a.projection == b.projection && a.eye == b.eye && a.forward == b.forward && a.right == b.right &&
           a.up == b.up && a.tanX == b.tanX && a.tanY == b.tanY && a.width == b.width && a.height == b.height &&
           a.pixelRatio == b.pixelRatio && a.logFc == b.logFc;
}

bool sameDraw(const engine::OverlayDraw &a, const engine::OverlayDraw &b)
{
    return a.order == b.order && a.opacity == b.opacity && a.shown == b.shown && a.premultiplied == b.premultiplied &&
           a.vibrant == b.vibrant;
}

bool sameLine(const engine::LineItem &a, const engine::LineItem &b)
{
    return a.points == b.points && a.colour == b.colour && a.width == b.width && a.dash == b.dash && a.gap == b.gap;
}

template <typename T, typename Same>
bool sameRange(const std::vector<T> &a, const std::vector<T> &b, Same same)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

} // namespace

bool CesiumMap::sameInputs(const FrameInputs &a, const FrameInputs &b)
{
    return a.framebuffer == b.framebuffer && sameView(a.view, b.view) && a.light == b.light && a.sky == b.sky &&
           a.drapes == b.drapes && a.terrain == b.terrain && a.attachments == b.attachments &&
           sameRange(a.overlays, b.overlays,
                     [](const auto &x, const auto &y) { return x.first == y.first && sameDraw(x.second, y.second); }) &&
           a.opaqueModels == b.opaqueModels && a.translucentModels == b.translucentModels &&
           sameRange(a.lines, b.lines, sameLine) && a.symbols == b.symbols;
}

namespace {} // namespace

FrameView CesiumMap::frameView() const
{
    return m_controller.frameView(m_width, m_height, m_pixelRatio,
                                  [this](double lat, double lon) { return groundHeight(lat, lon); });
}

void CesiumMap::updateTerrain(const FrameView &view, double dt)
{
    if (!m_terrainTileset)
        return;
    auto &options = m_terrainTileset->getOptions();
    options.mainThreadLoadingTimeLimit = std::max(0.5 * dt * 1000.0, 6.0);
    options.tileCacheUnloadTimeLimit = std::max(0.25 * dt * 1000.0, 3.0);
    const auto state =
        vesk::map::tiles::ViewState::create(view.eye, view.forward, view.up, glm::dvec2(double(view.width), double(view.height)),
                                            2.0 * std::atan(view.tanX), 2.0 * std::atan(view.tanY));
    const auto &result = m_terrainTileset->updateView({state}, float(dt));
    const int64_t gpu = m_renderer->gpuBytes();
    if (m_gpuBudget < gpu) {
        const int64_t total = m_terrainTileset->getTotalDataBytes();
        options.maximumCachedBytes = std::max<int64_t>(total - total / 8, 32 * kMiB);
    } else if (double(gpu) < 0.8 * double(m_gpuBudget)) {
        options.maximumCachedBytes = std::min<int64_t>(options.maximumCachedBytes + 4 * kMiB, kTerrainCacheBytes);
    }
    const int32_t loads = result.workerThreadTileLoadQueueLength + result.mainThreadTileLoadQueueLength;
    m_loadCount += uint32_t(std::max(loads, 0));
    // Progress below 100 % counts only while something can still arrive: a
    // wanted tile that nothing loads (excluded, or given up) must not keep
    // the map drawing for ever.
    const bool arriving = loads > 0 || m_terrainTileset->getNumberOfTilesLoading() > 0;
    m_busy = m_busy || loads > 0 || (arriving && m_terrainTileset->computeLoadProgress() < 100.0f);
    m_drawnTiles = result.tilesToRenderThisFrame;
}

void CesiumMap::render(uint32_t framebuffer)
{
    if (!m_renderer->initialised())
        return;
    // What the workers hand over is made drawable here (textures and
    // arrays copied to the driver). A frame that spent more than
    // kHandOverSpan on it under a still view, with no change through the
    // map's calls to show, leaves its drawing to the next frame, which
    // comes at once and takes no hand-over of its own: a batch of uploads
    // and the first draw with what it brings (the driver may build code
    // for it) are two short holds of the window, not one long one.
    if (m_handOverHeld) {
        m_handOverHeld = false;
    } else {
        const auto handOverStart = m_services->clock->steadyTime();
        m_externals.asyncSystem.dispatchMainThreadTasks();
        const bool stillView = !m_controller.flight().has_value() && m_pointerHeld == 0 && !m_pendingAim.has_value();
        if (m_framesDrawn > 0 && !m_drawInFull && stillView && m_services->clock->steadyTime() - handOverStart > kHandOverSpan) {
            m_handOverHeld = true;
            m_renderer->emptyTrash();
            m_lastFrameDrawn = false;
            finishFrame(true);
            return;
        }
    }
    // A tile host paused for failing everything is said once, here on the
    // GUI thread.
    if (m_services->hosts)
        for (const std::string &notice : m_services->hosts->takeNotices())
            emitMessage(notice);
    const auto now = m_services->clock->steadyTime();
    const double dt = m_framesRendered > 0 ? std::chrono::duration<double>(now - m_lastFrameTime).count() : 0.0;
    m_lastFrameTime = now;
    m_controller.stepFlight();
    settlePendingAim();
    const bool newIcons = !m_iconUploads.empty() || !m_iconImageRemovals.empty();
    uploadPendingIcons();
    const FrameView view = frameView();
    *m_cameraPosition = view.eye;
    m_loadCount = 0;
    m_busy = false;
    m_drawnTiles.clear();

    rebuildFeatureOverlay();
    syncOverlays();
    updateTerrain(view, dt);
    countOverlayLoads();
    updateLayerTilesets(view, dt);

    m_tileIndex.clear();
    m_maxDrawnLevel = 0;
    std::vector<const engine::GpuTile *> terrainTiles;
    terrainTiles.reserve(m_drawnTiles.size());
    for (const vesk::map::tiles::Tile *tile : m_drawnTiles) {
        const engine::GpuTile *gpu = engine::tileRenderResources(*tile);
        terrainTiles.push_back(gpu);
        if (gpu && gpu->terrain) {
            const auto &t = *gpu->terrain;
            if (t.level < 0 || t.level > 28 || t.x < 0 || t.y < 0)
                continue;
            m_tileIndex[tileKey(uint64_t(t.level), uint64_t(t.x), uint64_t(t.y))] = &t;
            m_maxDrawnLevel = std::max(m_maxDrawnLevel, int(t.level));
        }
    }
    promoteFeatureOverlay();

    const double angle = engine::radians(std::round(m_controller.camera().target.lon / 3.75) * 3.75 + 22.5);
    const glm::dvec3 light(std::cos(angle), std::sin(angle), 0.0);
    const auto stack = currentStack();
    const bool busy = m_busy || engine::activeTaskCount() > 0 || (stack && stack->pendingLoads() > 0);

    // A picture that left a crowd of points out to wait for the loading is
    // held while they wait: frames drawn in between would show the tiles
    // as they come and hold up the picture the points are drawn on.
    if (holdsPicture(view, busy, newIcons, now) ||
        (m_crowdLeftOut && !m_drawInFull && !newIcons && sameView(view, m_drawnInputs.view) && crowdWaits(busy, now))) {
        m_renderer->emptyTrash();
        m_lastFrameDrawn = false;
        finishFrame(busy);
        return;
    }

    const engine::Preparer &preparer = *m_renderer->preparer();
    const auto raster = [&preparer](const engine::OverlayAttachment &a) { return preparer.rasterTexture(a.rasterTile); };
    const std::unordered_map<const void *, engine::OverlayDraw> overlays = overlayTable();
    FrameInputs inputs;
    inputs.framebuffer = framebuffer;
    inputs.view = view;
    inputs.light = light;
    inputs.sky = m_sky;
    inputs.drapes = m_renderer->drapeTextures();
    inputs.terrain = std::move(terrainTiles);
    for (const engine::GpuTile *tile : inputs.terrain)
        if (tile)
            for (const engine::OverlayAttachment &a : tile->overlays) {
                const engine::RasterTexture *texture = raster(a);
                inputs.attachments.emplace_back(a.overlay, a.rasterTile, texture ? texture->texture : 0u, a.uvSet, a.translation,
                                                a.scale);
            }
    inputs.overlays.assign(overlays.begin(), overlays.end());
    std::sort(inputs.overlays.begin(), inputs.overlays.end(),
              [](const auto &a, const auto &b) { return std::less<const void *>()(a.first, b.first); });
    inputs.opaqueModels = m_opaqueModels;
    inputs.translucentModels = m_translucentModels;
    inputs.lines = collectLines();
    // What the symbols are made from may have changed since the last drawn
    // frame only through the map's calls (each asks for a frame in full),
    // new icons, the view, or the drawn terrain tiles whose heights they
    // stand on. Otherwise making them would give that frame's symbols
    // again, and the frames owed by a settled map keep its picture. A frame
    // that leaves the crowd of points out, and the one after it, make them
    // anew.
    const bool crowdLeftOut = crowdWaits(busy, now);
    if (!m_drawInFull && !newIcons && m_framesDrawn > 0 && !m_crowdLeftOut && !crowdLeftOut &&
        sameView(view, m_drawnInputs.view) && inputs.terrain == m_drawnInputs.terrain)
        inputs.symbols = m_drawnInputs.symbols;
    else
        inputs.symbols = ++m_symbolStates;

    // Frames owed after loading has ended mostly repeat the picture before
    // them: such a frame keeps its place in the count but leaves the
    // framebuffer, which still holds that picture, as it is. Any change of
    // what is drawn, a frame after work, or a caller's request draws in full.
    const bool repeat = !m_drawInFull && !busy && !m_lastFrameBusy && m_framesDrawn > 0 && sameInputs(inputs, m_drawnInputs);
    if (repeat) {
        m_renderer->emptyTrash();
        m_lastFrameDrawn = false;
    } else {
        m_renderer->beginFrame(framebuffer, view, kClearColour);
        if (m_sky) {
            const auto eye = engine::ecefToGeoPoint(view.eye);
            m_renderer->drawSky(view, light, eye ? eye->height.value_or(0.0) : 0.0, kClearColour);
        }
        m_renderer->drawTerrain(view, inputs.terrain, overlays, kTerrainBase, raster);
        drawLayerModels(view, light);
        m_renderer->drawLines(view, inputs.lines);
        m_renderer->drawSprites(view, [this, &view, crowdLeftOut](const engine::Renderer::SpritePut &put) {
            ++m_spriteGatherings;
            walkSprites(view, put, !crowdLeftOut);
        });
        crowdDrawn(crowdLeftOut);
        m_renderer->restoreGlState();
        m_drawnInputs = std::move(inputs);
        m_drawInFull = false;
        m_lastFrameDrawn = true;
        m_drawnFrameStart = now;
        m_drawnFrameCost = m_services->clock->steadyTime() - now;
        ++m_framesDrawn;
    }
    finishFrame(busy);
}

bool CesiumMap::holdsPicture(const FrameView &view, bool busy, bool newIcons, std::chrono::steady_clock::time_point now) const
{
    // While tiles load under a view that stands still, a frame that would
    // be drawn only for what arrived is held: the framebuffer keeps the
    // last picture, the tilesets go on loading, and the picture is drawn
    // again once the last drawn frame has had its span. Drawing so takes at
    // most a quarter of the time while loading, and a costly view (a big
    // point layer on a software renderer) is not drawn again for every
    // batch of tiles; no picture is held longer than kLongestHold after its
    // drawing ended (counting from its start would hold nothing once a
    // frame takes that long, and every loading frame would be drawn). A change
    // through the map's calls, new icons, a moved view and the first frame
    // after loading ends draw at once, so the settled picture is the one
    // every frame drawn would have made.
    return !m_drawInFull && !newIcons && busy && m_framesDrawn > 0 && sameView(view, m_drawnInputs.view) &&
           now < holdEnd(m_drawnFrameStart, m_drawnFrameCost);
}

std::chrono::steady_clock::time_point CesiumMap::holdEnd(std::chrono::steady_clock::time_point drawnStart,
                                                         std::chrono::steady_clock::duration cost)
{
    const auto drawn = std::max<std::chrono::steady_clock::duration>(cost, std::chrono::steady_clock::duration::zero());
    return drawnStart + drawn + std::min<std::chrono::steady_clock::duration>((kHoldSpans - 1) * drawn, kLongestHold);
}

void CesiumMap::finishFrame(bool busy)
{
    collectCredits();
    ++m_framesRendered;
    m_cameraOverrideValid = false;
    m_lastFrameBusy = busy;
    if (busy)
        m_framesOwed = 8;
    else if (m_framesOwed > 0)
        --m_framesOwed;
}

bool CesiumMap::needsRedraw()
{
    if (!m_renderer->initialised() || m_framesRendered == 0 || m_framesOwed > 0 || m_pointerHeld != 0 ||
        m_controller.flight().has_value() || m_pendingAim.has_value() || m_busy || engine::activeTaskCount() > 0 ||
        m_pendingFeatureOverlay || m_featuresDirty)
        return true;
    return false;
}

int32_t CesiumMap::pendingLoads()
{
    const auto stack = currentStack();
    return int32_t(m_loadCount + uint32_t(stack ? std::max(stack->pendingLoads(), 0) : 0));
}

std::optional<double> CesiumMap::groundHeight(double lat, double lon) const
{
    if (m_tileIndex.empty() || !std::isfinite(lat) || !std::isfinite(lon))
        return std::nullopt;
    lat = std::clamp(lat, -vesk::base::kMaxMercatorLatitude, vesk::base::kMaxMercatorLatitude);
    for (int level = m_maxDrawnLevel; level >= 0; --level) {
        const engine::HeightTileId id = engine::tileForPoint(lat, lon, level);
        const auto it = m_tileIndex.find(tileKey(uint64_t(level), uint64_t(id.x), uint64_t(id.y)));
        if (it != m_tileIndex.end())
            return it->second->heightAt(lat, lon);
    }
    return std::nullopt;
}

glm::dvec3 CesiumMap::surfacePoint(double lat, double lon) const
{
    return engine::geodeticToEcef(lat, lon, groundHeight(lat, lon).value_or(0.0));
}

} // namespace vesk::map::engine

#include "map/engine/facade/CesiumMap.h"

#include "map/engine/facade/HorizonExcluder.h"
#include "map/engine/graphics/MapGraphics.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/io/LocalSources.h"
#include "map/engine/io/TaskProcessor.h"
#include "map/engine/render/Preparer.h"
#include "map/engine/render/Renderer.h"
#include "map/engine/render/Sprites.h"
#include "map/engine/terrain/ElevationSampling.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "map/tiles/geo/OrientedBoundingBox.h"
#include "map/tiles/tileset/Tileset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace vesk::map {
namespace {

using vesk::map::engine::CameraController;
using vesk::map::engine::FrameView;

constexpr std::array<float, 3> kClearColour{0.067f, 0.067f, 0.067f};
constexpr std::array<float, 4> kTerrainBase{0.85f, 0.85f, 0.85f, 1.0f};
constexpr double kMercatorLimit = 85.05112877980659;
constexpr int64_t kMiB = 1024 * 1024;

void printToStderr(const std::string &text) { std::fprintf(stderr, "[engine] %s\n", text.c_str()); }

// What worker threads reach through the sink: a copy of the handler, never
// the map itself, so replacing the handler races with nothing.
std::function<void(const std::string &)> forwarderFor(const MessageHandler &handler)
{
    if (!handler)
        return printToStderr;
    return [handler](const std::string &text) { handler(text); };
}

uint64_t tileKey(uint64_t level, uint64_t x, uint64_t y) { return level << 58 | x << 29 | y; }

} // namespace

std::unique_ptr<MapFacade> createCesiumMap() { return std::make_unique<CesiumMap>(); }

int64_t CesiumMap::gpuBudgetFor(int64_t gpuMemoryBytes)
{
    if (gpuMemoryBytes <= 0)
        return 805'306'368;
    return std::clamp<int64_t>(gpuMemoryBytes * 35 / 100, 402'653'184, 3'221'225'472);
}

CesiumMap::CesiumMap(std::shared_ptr<const engine::EngineServices> services)
    : m_services(services ? std::move(services) : engine::processEngineServices()),
      m_renderer(std::make_unique<engine::Renderer>()),
      m_externals{m_services->accessor, m_renderer->preparer(), m_services->asyncSystem, m_services->logger,
                  std::make_shared<vesk::tiles::CreditSystem>()},
      m_sink(std::make_shared<Sink>()),
      m_cameraPosition(std::make_shared<glm::dvec3>(0.0, 0.0, 100'000'000.0)),
      m_lastFrameTime(std::chrono::steady_clock::now())
{
    {
        std::lock_guard lock(m_sink->mutex);
        m_sink->handler = forwarderFor(m_messageHandler);
    }
    {
        std::lock_guard lock(m_elevationMutex);
        m_elevationStack = std::make_shared<const engine::ElevationStack>();
    }
    initialiseOverlays();
    rebuildTerrain();
}

CesiumMap::~CesiumMap()
{
    {
        std::lock_guard lock(m_sink->mutex);
        m_sink->handler = nullptr; // messages from workers are dropped from now on
    }
    // The tileset waits for the loads still running on workers and frees
    // what they made; loads that already finished are not waited for (the
    // tileset only takes them in as it draws, which it no longer does).
    auto &async = m_externals.asyncSystem;
    m_registry = engine::LayerRegistry();
    m_drawnTiles.clear();
    m_tileIndex.clear();
    m_terrainTileset.reset();
    for (int round = 0; round < 200; ++round) {
        async.dispatchMainThreadTasks();
        if (engine::activeTaskCount() == 0)
            break;
    }
    async.dispatchMainThreadTasks();
    m_renderer.reset();
}

void CesiumMap::emitMessage(const std::string &text)
{
    if (m_messageHandler)
        m_messageHandler(text);
    else
        printToStderr(text);
}

void CesiumMap::setMessageHandler(MessageHandler handler)
{
    m_messageHandler = std::move(handler);
    auto forwarder = forwarderFor(m_messageHandler);
    std::lock_guard lock(m_sink->mutex);
    m_sink->handler = std::move(forwarder);
}

std::shared_ptr<const engine::ElevationStack> CesiumMap::currentStack() const
{
    std::lock_guard lock(m_elevationMutex);
    return m_elevationStack;
}

void CesiumMap::initializeGL(GlResolver resolver)
{
    std::string error;
    if (!m_renderer->initialize(resolver, error)) {
        emitMessage("The map cannot draw: " + error + ".");
        return;
    }
    for (int grey = 0; grey < 2; ++grey)
        for (int pointer = 0; pointer < 2; ++pointer)
            m_markerIcons[2 * grey + pointer] = m_renderer->addIcon(engine::makeMarkerSprite(grey, pointer));
    m_gpuBudget = gpuBudgetFor(m_renderer->gpuMemoryBytes());
    m_dotIcon = m_renderer->addIcon(engine::makeDotSprite());
    m_ringIcon = m_renderer->addIcon(engine::makeCircleSprite(34, 211, 238, 255, 9.0, true));
    uploadPendingIcons();
    applyDrapes();
    owe();
}

void CesiumMap::applyDrapes()
{
    if (!m_renderer->initialised())
        return;
    m_renderer->setDrape(0, m_drapes[0]);
    m_renderer->setDrape(1, m_drapes[1]);
}

void CesiumMap::resize(int32_t width, int32_t height, double pixelRatio)
{
    m_width = std::max(1, width);
    m_height = std::max(1, height);
    if (!(pixelRatio > 0.0) || !std::isfinite(pixelRatio))
        pixelRatio = 1.0;
    if (std::abs(pixelRatio - m_pixelRatio) > 0.001) {
        m_pixelRatio = pixelRatio;
        // Vector basemaps paint for the pixel scale; the frame swaps the
        // new overlays in for the old.
        m_registry.remakeVectorOverlays(layerMaking());
    }
    owe();
}

FrameView CesiumMap::frameView() const
{
    return m_controller.frameView(m_width, m_height, m_pixelRatio,
                                  [this](double lat, double lon) { return groundHeight(lat, lon); });
}

void CesiumMap::rebuildTerrain()
{
    auto stack = m_registry.elevationStack();
    {
        std::lock_guard lock(m_elevationMutex);
        m_elevationStack = stack;
    }
    m_drawnTiles.clear();
    m_tileIndex.clear();
    m_maxDrawnLevel = 0;
    vesk::tiles::TilesetOptions options = tilesetOptions();
    options.maximumScreenSpaceError = 4.0;
    options.maximumSimultaneousTileLoads = 24;
    options.loadingDescendantLimit = 12;
    options.forbidHoles = true;
    options.maximumCachedBytes = 1'073'741'824;
    // The old tileset finishes its loads before the new one starts.
    m_terrainTileset.reset();
    m_terrainTileset = engine::makeTerrainTileset(m_externals, options, std::move(stack));
    rebuildSceneTilesets();
    if (m_pendingAim) {
        m_pendingAim->answer = requestAimHeight(m_pendingAim->camera.target.lat, m_pendingAim->camera.target.lon);
        m_pendingAim->retried = true;
    }
}

void CesiumMap::updateTerrain(const FrameView &view, double dt)
{
    if (!m_terrainTileset)
        return;
    auto &options = m_terrainTileset->getOptions();
    options.mainThreadLoadingTimeLimit = std::max(0.5 * dt * 1000.0, 6.0);
    options.tileCacheUnloadTimeLimit = std::max(0.25 * dt * 1000.0, 3.0);
    const auto state = vesk::tiles::ViewState::create(view.eye, view.forward, view.up,
                                                      glm::dvec2(double(view.width), double(view.height)),
                                                      2.0 * std::atan(view.tanX), 2.0 * std::atan(view.tanY));
    const auto &result = m_terrainTileset->updateView({state}, float(dt));
    const int64_t gpu = m_renderer->gpuBytes();
    if (m_gpuBudget < gpu) {
        const int64_t total = m_terrainTileset->getTotalDataBytes();
        options.maximumCachedBytes = std::max<int64_t>(total - total / 8, 32 * kMiB);
    } else if (double(gpu) < 0.8 * double(m_gpuBudget)) {
        options.maximumCachedBytes = std::min<int64_t>(options.maximumCachedBytes + 4 * kMiB, 1024 * kMiB);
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
    m_externals.asyncSystem.dispatchMainThreadTasks();
    const auto now = std::chrono::steady_clock::now();
    const double dt = m_framesRendered > 0 ? std::chrono::duration<double>(now - m_lastFrameTime).count() : 0.0;
    m_lastFrameTime = now;
    m_controller.stepFlight();
    settlePendingAim();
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
    for (const vesk::tiles::Tile *tile : m_drawnTiles) {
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

    const double angle =
        engine::radians(std::round(m_controller.camera().target.lon / 3.75) * 3.75 + 22.5);
    const glm::dvec3 light(std::cos(angle), std::sin(angle), 0.0);

    m_renderer->beginFrame(framebuffer, view, kClearColour);
    if (m_sky) {
        const auto eye = engine::ecefToGeoPoint(view.eye);
        m_renderer->drawSky(view, light, eye ? eye->height.value_or(0.0) : 0.0, kClearColour);
    }
    const std::unordered_map<const void *, engine::OverlayDraw> overlays = overlayTable();
    const engine::Preparer &preparer = *m_renderer->preparer();
    m_renderer->drawTerrain(view, terrainTiles, overlays, kTerrainBase,
                            [&preparer](const engine::OverlayAttachment &a) {
                                return preparer.rasterTexture(a.rasterTile);
                            });
    drawLayerModels(view, light);
    m_renderer->drawLines(view, collectLines());
    m_renderer->drawSprites(view, collectSprites(view));
    m_renderer->restoreGlState();
    collectCredits();

    ++m_framesRendered;
    m_cameraOverrideValid = false;
    const auto stack = currentStack();
    const bool busy = m_busy || engine::activeTaskCount() > 0 || (stack && stack->pendingLoads() > 0);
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

// --- navigation ---

Camera CesiumMap::camera()
{
    if (m_cameraOverrideValid)
        return m_cameraOverride;
    Camera c = m_controller.camera();
    if (m_pendingAim)
        c.target.height.reset();
    return c;
}

std::shared_ptr<CesiumMap::PendingAim::Answer> CesiumMap::requestAimHeight(double lat, double lon)
{
    auto answer = std::make_shared<PendingAim::Answer>();
    const auto stack = currentStack();
    if (!stack || stack->sources.empty()) {
        answer->height = std::optional<double>();
        return answer;
    }
    GeoPoint point;
    point.lat = lat;
    point.lon = lon;
    try {
        engine::sampleElevationAt(*stack, point)
            .thenImmediately([answer](engine::ElevationAnswer result) {
                std::lock_guard lock(answer->mutex);
                answer->height = result.known ? std::optional<double>(result.height) : std::optional<double>();
            })
            .catchImmediately([answer](std::exception &&) {
                std::lock_guard lock(answer->mutex);
                answer->height = std::optional<double>();
            });
    } catch (...) {
        std::lock_guard lock(answer->mutex);
        answer->height = std::optional<double>();
    }
    return answer;
}

void CesiumMap::setCamera(const Camera &requested, int32_t kind)
{
    Camera c = requested;
    if (!std::isfinite(c.target.lat) || !std::isfinite(c.target.lon) || !std::isfinite(c.range) ||
        !std::isfinite(c.heading) || !std::isfinite(c.pitch) || (c.target.height && !std::isfinite(*c.target.height))) {
        emitMessage("The camera was refused: its numbers are not all finite.");
        return;
    }
    c.pitch = std::clamp(c.pitch, CameraController::kMinPitch, CameraController::kMaxPitch);
    ++m_interactionSerial;
    m_pendingAim.reset();
    double ground = 0.0;
    if (c.target.height) {
        ground = *c.target.height;
    } else {
        ground = groundHeight(c.target.lat, c.target.lon).value_or(0.0);
        PendingAim aim;
        aim.serial = m_interactionSerial;
        aim.camera = c;
        aim.kind = kind;
        aim.heightUsed = ground;
        aim.start = std::chrono::steady_clock::now();
        aim.answer = requestAimHeight(c.target.lat, c.target.lon);
        m_pendingAim = std::move(aim);
    }
    m_controller.flyTo(c, ground, kind);
    if (m_framesRendered == 0) {
        if (kind == 0) {
            m_cameraOverride = m_controller.camera();
            if (!requested.target.height)
                m_cameraOverride.target.height.reset();
        } else {
            m_cameraOverride = c;
            m_cameraOverride.target.lon = CameraController::wrapDegrees(c.target.lon);
            m_cameraOverride.target.lat =
                std::clamp(c.target.lat, -CameraController::kMaxLatitude, CameraController::kMaxLatitude);
            m_cameraOverride.heading = CameraController::wrapDegrees(c.heading);
            m_cameraOverride.range = std::clamp(c.range, CameraController::kMinRange, CameraController::kMaxRange);
        }
        m_cameraOverrideValid = true;
    }
    owe();
}

void CesiumMap::settlePendingAim()
{
    if (!m_pendingAim)
        return;
    std::optional<std::optional<double>> answer;
    {
        std::lock_guard lock(m_pendingAim->answer->mutex);
        answer = m_pendingAim->answer->height;
    }
    if (!answer)
        return;
    const auto stack = currentStack();
    if (!answer->has_value() && m_pendingAim->serial == m_interactionSerial && !m_pendingAim->retried && stack &&
        !stack->sources.empty()) {
        m_pendingAim->retried = true;
        m_pendingAim->answer = requestAimHeight(m_pendingAim->camera.target.lat, m_pendingAim->camera.target.lon);
        return;
    }
    const PendingAim aim = *m_pendingAim;
    m_pendingAim.reset();
    if (!answer->has_value() || aim.serial != m_interactionSerial)
        return;
    const double h = **answer;
    const Camera &target = aim.camera;
    if (std::abs(h - m_controller.groundHeight()) < std::max(0.0005 * target.range, 0.5))
        return;
    double seconds = 0.0;
    if (aim.kind != 0) {
        if (m_controller.flight()) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - aim.start).count();
            seconds = std::max(0.3, (aim.kind == 1 ? 0.8 : 2.5) - elapsed);
        } else {
            seconds = 0.8;
        }
    }
    m_controller.startFlight(target, h, seconds);
    owe();
}

void CesiumMap::pointer(const PointerEvent &event)
{
    if (event.kind != 1 && event.kind != 2) {
        ++m_interactionSerial;
        m_pendingAim.reset();
        m_cameraOverrideValid = false;
    }
    const FrameView view = frameView();
    m_controller.handlePointer(
        event, view, [this, &view](double x, double y) { return pickPoint(view, x, y); },
        [this](double lat, double lon) { return groundHeight(lat, lon); });
    m_pointerHeld = event.buttons;
    owe();
}

std::optional<glm::dvec3> CesiumMap::pickPoint(const FrameView &view, double x, double y) const
{
    const glm::dvec3 origin = view.eye;
    const glm::dvec3 direction = view.screenRay(x, y);
    if (m_drawnTiles.empty()) {
        double radius = 6'371'000.0;
        if (const auto surface = vesk::tiles::Ellipsoid::WGS84.scaleToGeodeticSurface(origin))
            radius = glm::length(*surface);
        const double b = glm::dot(origin, direction);
        const double d = b * b - (glm::dot(origin, origin) - radius * radius);
        if (d < 0.0)
            return std::nullopt;
        const double t = -b - std::sqrt(d);
        if (t < 0.0)
            return std::nullopt;
        return origin + direction * t;
    }
    const vesk::tiles::Ray ray{origin, direction};
    std::optional<glm::dvec3> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const vesk::tiles::Tile *tile : m_drawnTiles) {
        if (const auto *box = std::get_if<vesk::tiles::OrientedBoundingBox>(&tile->getBoundingVolume()))
            if (!box->contains(origin) && !box->intersectRay(ray))
                continue;
        const vesk::tiles::TileRenderContent *content = tile->getContent().getRenderContent();
        if (!content)
            continue;
        const auto hit = vesk::tiles::intersectRayGltfModel(ray, content->getModel(), true, tile->getTransform());
        if (!hit)
            continue;
        const glm::dvec3 offset = hit->worldPoint - origin;
        const double distance = glm::dot(offset, offset);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = hit->worldPoint;
        }
    }
    return best;
}

std::optional<GeoPoint> CesiumMap::pick(double x, double y)
{
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    const FrameView view = frameView();
    const auto hit = pickPoint(view, x * view.pixelRatio, y * view.pixelRatio);
    if (!hit)
        return std::nullopt;
    return engine::ecefToGeoPoint(*hit);
}

std::optional<ScreenPoint> CesiumMap::toScreen(const GeoPoint &point)
{
    if (!std::isfinite(point.lat) || !std::isfinite(point.lon))
        return std::nullopt;
    const double height = point.height.value_or(groundHeight(point.lat, point.lon).value_or(0.0));
    const glm::dvec3 p = engine::geodeticToEcef(point.lat, point.lon, height);
    const FrameView view = frameView();
    if (!facing(view, p))
        return std::nullopt;
    const auto screen = view.worldToScreen(p);
    if (!screen)
        return std::nullopt;
    return ScreenPoint{screen->x / view.pixelRatio, screen->y / view.pixelRatio};
}

// --- heights ---

std::optional<double> CesiumMap::groundHeight(double lat, double lon) const
{
    if (m_tileIndex.empty() || !std::isfinite(lat) || !std::isfinite(lon))
        return std::nullopt;
    lat = std::clamp(lat, -kMercatorLimit, kMercatorLimit);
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

ElevationAnswer CesiumMap::queryElevation(const GeoPoint &point)
{
    ElevationAnswer answer;
    const auto stack = currentStack();
    if (!stack || stack->sources.empty())
        return answer;
    try {
        const engine::ElevationAnswer result = engine::sampleElevationAt(*stack, point).wait();
        answer.known = result.known && std::isfinite(result.height);
        answer.height = answer.known ? result.height : 0.0;
        answer.metresPerPixel = answer.known ? result.metresPerPixel : 0.0;
    } catch (const std::exception &) {
        // A failed job is an unknown height, not an exception across the facade.
        answer = ElevationAnswer{};
    } catch (...) {
        answer = ElevationAnswer{};
    }
    return answer;
}

HeightGrid CesiumMap::heightGrid(double south, double west, double north, double east, int32_t n, double resolution)
{
    HeightGrid grid;
    if (n <= 0)
        return grid;
    // The largest grid a caller may ask for: 4096 × 4096 samples.
    n = std::min(n, 4096);
    grid.n = n;
    grid.heights.assign(size_t(n) * size_t(n), std::numeric_limits<float>::quiet_NaN());
    const auto stack = currentStack();
    if (!stack || stack->sources.empty())
        return grid;
    const double g = n < 2 ? 1.0 : double(n - 1);
    std::vector<GeoPoint> points;
    points.reserve(size_t(n) * size_t(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            GeoPoint p;
            p.lat = north - r / g * (north - south);
            p.lon = west + c / g * (east - west);
            points.push_back(p);
        }
    try {
        const std::vector<double> heights = engine::sampleElevation(*stack, std::move(points), resolution).wait();
        const size_t count = std::min(heights.size(), grid.heights.size());
        for (size_t i = 0; i < count; ++i)
            grid.heights[i] = float(heights[i]);
    } catch (...) {
    }
    return grid;
}

std::vector<double> CesiumMap::sampleHeights(const std::vector<GeoPoint> &points, double resolution)
{
    std::vector<double> result(points.size(), std::numeric_limits<double>::quiet_NaN());
    const auto stack = currentStack();
    if (!stack || stack->sources.empty() || points.empty())
        return result;
    try {
        const std::vector<double> heights = engine::sampleElevation(*stack, points, resolution).wait();
        const size_t count = std::min(heights.size(), result.size());
        std::copy_n(heights.begin(), count, result.begin());
    } catch (...) {
    }
    return result;
}

// --- map graphics kept for the frame ---

void CesiumMap::setOwnPosition(std::optional<OwnPosition> position)
{
    m_ownPosition = std::move(position);
    owe();
}

void CesiumMap::setGridVisible(bool utm, bool on)
{
    (utm ? m_utmGrid : m_graticule) = on;
    owe();
}

void CesiumMap::setDrapeImage(std::optional<GeoImage> image)
{
    m_drapes[0].reset();
    if (image && image->width > 0 && image->height > 0 &&
        image->pixels.size() == size_t(image->width) * size_t(image->height) * 4u) {
        engine::Drape drape;
        drape.width = image->width;
        drape.height = image->height;
        drape.rgba = std::move(image->pixels);
        drape.west = image->west;
        drape.south = image->south;
        drape.east = image->east;
        drape.north = image->north;
        m_drapes[0] = std::move(drape);
    }
    applyDrapes();
    owe();
}

void CesiumMap::setViewshedRing(std::optional<Ring> ring)
{
    if (ring && !(ring->radius > 0))
        ring.reset();
    m_viewshedRing = std::move(ring);
    owe();
}

void CesiumMap::setSkyVisible(bool on)
{
    m_sky = on;
    owe();
}

void CesiumMap::setMeasureLine(std::optional<std::vector<GeoPoint>> line)
{
    if (line && line->size() < 2)
        line.reset();
    m_measureLine = std::move(line);
    owe();
}

void CesiumMap::setMeasureArea(std::optional<std::vector<GeoPoint>> area)
{
    m_drapes[1].reset();
    if (area && area->size() >= 3)
        m_drapes[1] = engine::rasteriseArea(*area);
    m_measureArea = std::move(area);
    applyDrapes();
    owe();
}

uint64_t CesiumMap::addImageLayer(const std::string &name, const GeoImage &image)
{
    const engine::LayerRegistry::Added added = m_registry.addImageLayer(name, image);
    if (!added.id) {
        emitMessage(added.refusal);
        return 0;
    }
    owe();
    return added.id;
}

namespace {

// Largest side of an icon image in pixels.
constexpr int32_t kMaxIconSide = 4096;

double safeScale(double pixelScale) { return std::isfinite(pixelScale) ? std::max(pixelScale, 1e-6) : 1.0; }
double safeAnchor(double anchor) { return std::isfinite(anchor) ? anchor : 0.5; }

// The image of an icon when it is well formed: sides 1 .. 4096 and exactly
// width × height × 4 bytes.
std::optional<engine::SpriteImage> iconImage(const MapIcon &icon)
{
    if (icon.width <= 0 || icon.height <= 0 || icon.width > kMaxIconSide || icon.height > kMaxIconSide ||
        icon.pixels.size() != size_t(icon.width) * size_t(icon.height) * 4u)
        return std::nullopt;
    engine::SpriteImage image;
    image.width = icon.width;
    image.height = icon.height;
    image.rgba = icon.pixels;
    image.pixelScale = safeScale(icon.pixelScale);
    image.anchorX = safeAnchor(icon.anchorX);
    image.anchorY = safeAnchor(icon.anchorY);
    return image;
}

} // namespace

int32_t CesiumMap::addIcon(const MapIcon &icon)
{
    const int32_t id = int32_t(m_iconEntries.size());
    m_iconBase.push_back(-1);
    IconEntry entry;
    entry.width = icon.width / safeScale(icon.pixelScale);
    entry.height = icon.height / safeScale(icon.pixelScale);
    entry.anchorX = safeAnchor(icon.anchorX);
    entry.anchorY = safeAnchor(icon.anchorY);
    entry.sizeMode = icon.sizeMode;
    std::vector<int32_t> variantIndices;
    for (size_t v = 0; v < icon.variants.size(); ++v) {
        const MapIcon &variant = icon.variants[v];
        IconEntry metrics;
        metrics.width = variant.width / safeScale(variant.pixelScale);
        metrics.height = variant.height / safeScale(variant.pixelScale);
        metrics.anchorX = safeAnchor(variant.anchorX);
        metrics.anchorY = safeAnchor(variant.anchorY);
        entry.variants.push_back(std::move(metrics));
        // A malformed variant is never uploaded: the base image stands in.
        if (auto image = iconImage(variant))
            m_iconUploads.push_back(IconUpload{id, int32_t(v), std::move(*image)});
        variantIndices.push_back(-1);
    }
    m_iconEntries.push_back(std::move(entry));
    m_iconVariants.push_back(std::move(variantIndices));
    // A malformed image keeps its id, which then draws nothing.
    if (auto image = iconImage(icon))
        m_iconUploads.push_back(IconUpload{id, -1, std::move(*image)});
    owe();
    return id;
}

void CesiumMap::uploadPendingIcons()
{
    if (!m_renderer->initialised())
        return;
    for (const IconUpload &upload : m_iconUploads) {
        const int32_t index = m_renderer->addIcon(upload.image);
        if (upload.variant < 0)
            m_iconBase[size_t(upload.id)] = index;
        else
            m_iconVariants[size_t(upload.id)][size_t(upload.variant)] = index;
    }
    m_iconUploads.clear();
    if (m_sketch)
        makeSketchIcon();
}

void CesiumMap::makeSketchIcon()
{
    if (!m_sketch || !m_renderer->initialised())
        return;
    const Rgba &c = m_sketch->colour;
    const uint32_t key = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
    if (m_sketchIcons.count(key) == 0)
        m_sketchIcons[key] = m_renderer->addIcon(engine::makeSquareSprite(c[0], c[1], c[2]));
}

bool CesiumMap::facing(const FrameView &view, const glm::dvec3 &p)
{
    const double length = glm::length(p);
    return length < 1.0 || glm::dot(view.eye - p, p / length) > -50.0;
}

std::vector<engine::LineItem> CesiumMap::collectLines()
{
    const Camera camera = m_controller.camera();
    engine::LineScene scene;
    scene.graticule = m_graticule;
    scene.utmGrid = m_utmGrid;
    scene.cameraLat = camera.target.lat;
    scene.cameraLon = camera.target.lon;
    scene.cameraRange = camera.range;
    scene.ring = &m_viewshedRing;
    scene.measureLine = &m_measureLine;
    scene.graphics = &m_graphics;
    scene.areaOutline = &m_areaOutline;
    scene.highlights = &m_highlights;
    scene.sketch = &m_sketch;
    return engine::collectLines(scene, [this](double lat, double lon) { return groundHeight(lat, lon).value_or(0.0); });
}

std::vector<engine::SpriteItem> CesiumMap::collectSprites(const FrameView &view)
{
    // The most symbols one frame draws; the rest of a huge layer waits for
    // a closer view.
    constexpr size_t kMaxSprites = 200'000;
    std::vector<engine::SpriteItem> sprites;
    engine::DeclutterBoxes boxes;
    const auto screenOf = [&view](const glm::dvec3 &p) -> std::optional<glm::dvec2> {
        if (!facing(view, p))
            return std::nullopt;
        const auto s = view.worldToScreen(p);
        if (!s)
            return std::nullopt;
        return glm::dvec2(s->x, s->y);
    };
    // Angle of north on screen at a place, 0 where it cannot be told.
    const auto northAngle = [&](double lat, double lon, const glm::dvec2 &at) {
        const auto q = screenOf(surfacePoint(std::min(lat + 0.0005, 89.9), lon));
        if (!q)
            return 0.0;
        const glm::dvec2 d = *q - at;
        return glm::length(d) > 1e-6 ? std::atan2(d.x, -d.y) : 0.0;
    };
    const auto addSprite = [&](const GeoPoint &point, int32_t id, int32_t index, double rotation, bool declutter) {
        if (index < 0 || sprites.size() >= kMaxSprites || !std::isfinite(point.lat) || !std::isfinite(point.lon))
            return;
        const glm::dvec3 p = surfacePoint(point.lat, point.lon);
        const auto s = screenOf(p);
        if (!s || s->x < -200.0 || s->y < -200.0 || s->x > view.width + 200.0 || s->y > view.height + 200.0)
            return;
        double m = 1.0;
        const IconEntry *metrics = nullptr;
        if (id >= 0 && size_t(id) < m_iconEntries.size()) {
            metrics = &m_iconEntries[size_t(id)];
            const double zoom = engine::zoomAtDistance(point.lat, glm::length(p - view.eye), view.tanY,
                                                       view.height, view.pixelRatio);
            if (metrics->variants.size() == 5) {
                const int v = engine::variantForZoom(zoom);
                const int32_t variantIndex = m_iconVariants[size_t(id)][size_t(v)];
                if (variantIndex >= 0) {
                    index = variantIndex;
                    metrics = &metrics->variants[size_t(v)];
                }
            } else {
                m = engine::sizeModeScale(metrics->sizeMode, zoom);
            }
        }
        if (declutter && metrics) {
            const double k = m * view.pixelRatio;
            const double w = metrics->width * k, h = metrics->height * k;
            if (!boxes.place(s->x - metrics->anchorX * w, s->y - metrics->anchorY * h, s->x + (1 - metrics->anchorX) * w,
                             s->y + (1 - metrics->anchorY) * h))
                return;
        }
        double angle = 0.0;
        if (rotation != 0.0 && std::isfinite(rotation))
            angle = engine::radians(rotation) + northAngle(point.lat, point.lon, *s);
        sprites.push_back({p, index, float(angle), float(m)});
    };
    const auto baseIndex = [this](int32_t id) {
        return id >= 0 && size_t(id) < m_iconBase.size() ? m_iconBase[size_t(id)] : -1;
    };

    std::vector<const engine::Layer *> layers;
    for (const auto &[id, layer] : m_registry.layers())
        if (layer.kind == LayerKind::Feature && layer.visible && layer.opacity > 0.0)
            layers.push_back(&layer);
    std::stable_sort(layers.begin(), layers.end(),
                     [](const engine::Layer *a, const engine::Layer *b) { return a->order < b->order; });
    for (const engine::Layer *layer : layers)
        for (const MapFeature &feature : layer->features) {
            if (feature.icon < 0)
                continue;
            const int32_t index = baseIndex(feature.icon);
            for (const FeaturePart &part : feature.parts)
                if (part.kind == 0)
                    for (const auto &ring : part.rings)
                        for (const GeoPoint &point : ring)
                            addSprite(point, feature.icon, index, feature.rotation, false);
        }
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
        for (const MapFeature &feature : (*layer)->features)
            if (feature.label)
                addSprite(feature.label->anchor, feature.label->icon, baseIndex(feature.label->icon), 0.0, true);
    for (const Highlight &highlight : m_highlights)
        if (highlight.kind == 0)
            for (const auto &part : highlight.parts)
                for (const GeoPoint &point : part)
                    addSprite(point, -1, m_ringIcon, 0.0, false);
    if (m_sketch && m_sketch->vertexMarkers) {
        const Rgba &c = m_sketch->colour;
        const auto found = m_sketchIcons.find(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]));
        if (found != m_sketchIcons.end())
            for (const GeoPoint &point : m_sketch->points)
                addSprite(point, -1, found->second, 0.0, false);
    }
    if (m_viewshedRing && m_dotIcon >= 0 && std::isfinite(m_viewshedRing->centre.lat) &&
        std::isfinite(m_viewshedRing->centre.lon))
        sprites.push_back({surfacePoint(m_viewshedRing->centre.lat, m_viewshedRing->centre.lon), m_dotIcon, 0.0f, 1.0f});
    if (m_ownPosition && std::isfinite(m_ownPosition->position.lat) && std::isfinite(m_ownPosition->position.lon)) {
        const GeoPoint &at = m_ownPosition->position;
        const bool heading = m_ownPosition->heading.has_value() && std::isfinite(*m_ownPosition->heading);
        const glm::dvec3 p = surfacePoint(at.lat, at.lon);
        double angle = 0.0;
        if (heading) {
            const auto s = screenOf(p);
            angle = engine::radians(std::round(*m_ownPosition->heading)) + (s ? northAngle(at.lat, at.lon, *s) : 0.0);
        }
        const int32_t index = m_markerIcons[2 * int(m_ownPosition->secondColouring) + int(heading)];
        if (index >= 0)
            sprites.push_back({p, index, float(angle), 1.0f});
    }
    return sprites;
}

uint64_t CesiumMap::addFeatureLayer(const std::string &name, std::vector<MapFeature> features)
{
    const uint64_t id = m_registry.addFeatureLayer(name, std::move(features));
    m_featuresDirty = true;
    owe();
    return id;
}

void CesiumMap::setFeatures(uint64_t layerId, std::vector<MapFeature> features)
{
    if (m_registry.setFeatures(layerId, std::move(features))) {
        m_featuresDirty = true;
        owe();
    }
}

void CesiumMap::orderFeatureLayers(const std::vector<uint64_t> &layerIds)
{
    m_registry.orderFeatureLayers(layerIds);
    m_featuresDirty = true;
    owe();
}

void CesiumMap::setHighlights(std::vector<Highlight> highlights)
{
    m_highlights = std::move(highlights);
    owe();
}

void CesiumMap::setSketch(std::optional<Sketch> sketch)
{
    m_sketch = std::move(sketch);
    makeSketchIcon();
    owe();
}

void CesiumMap::setGraphics(std::vector<Graphic> graphics)
{
    m_graphics = std::move(graphics);
    owe();
}

void CesiumMap::setAreaOutline(std::optional<std::vector<GeoPoint>> outline)
{
    m_areaOutline = std::move(outline);
    owe();
}

std::vector<GridLabel> CesiumMap::gridLabels()
{
    std::vector<GridLabel> labels;
    if (!m_graticule && !m_utmGrid)
        return labels;
    const FrameView view = frameView();
    const double width = view.width / view.pixelRatio;
    const double height = view.height / view.pixelRatio;
    const Camera c = m_controller.camera();
    const auto place = [&](const std::vector<engine::GridLine> &lines, bool utm) {
        std::vector<std::optional<engine::LabelSpot>> projected;
        for (const engine::GridLine &line : lines) {
            if (line.label.empty())
                continue;
            projected.clear();
            for (const auto &[lon, lat] : line.points) {
                const glm::dvec3 p = surfacePoint(lat, lon);
                const auto s = facing(view, p) ? view.worldToScreen(p) : std::nullopt;
                projected.push_back(s ? std::optional<engine::LabelSpot>(engine::LabelSpot{
                                            s->x / view.pixelRatio, s->y / view.pixelRatio})
                                      : std::nullopt);
            }
            if (const auto spot = engine::placeGridLabel(projected, line.vertical, width, height))
                labels.push_back(GridLabel{line.label, spot->x, spot->y, line.vertical, utm});
        }
    };
    if (m_graticule)
        place(engine::graticuleLines(c.target.lat, c.target.lon, c.range), false);
    if (m_utmGrid)
        place(engine::utmGridLines(c.target.lat, c.target.lon, c.range), true);
    return labels;
}

engine::LayerMaking CesiumMap::layerMaking() const
{
    engine::LayerMaking making;
    making.services = m_services;
    making.pixelScale = m_pixelRatio;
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

uint64_t CesiumMap::addLayer(LayerKind kind, const std::string &name, const std::string &source,
                             const LayerOptions &options)
{
    const engine::LayerRegistry::Added added = m_registry.addLayer(kind, name, source, options, layerMaking());
    if (!added.id) {
        emitMessage(added.refusal);
        return 0;
    }
    if (added.elevation)
        rebuildTerrain();
    owe();
    return added.id;
}

void CesiumMap::removeLayer(uint64_t layerId)
{
    bool elevation = false;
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
        touchFeatureLayer(layerId);
        owe();
    }
}

void CesiumMap::setLayerVisible(uint64_t layerId, bool shown)
{
    if (m_registry.setVisible(layerId, shown)) {
        touchFeatureLayer(layerId);
        owe();
    }
}

vesk::tiles::TilesetOptions CesiumMap::tilesetOptions() const
{
    vesk::tiles::TilesetOptions options;
    options.mainThreadLoadingTimeLimit = 6.0;
    options.tileCacheUnloadTimeLimit = 3.0;
    options.excluders.push_back(std::make_shared<engine::HorizonExcluder>(m_cameraPosition));
    options.loadErrorCallback = [sink = m_sink](const vesk::tiles::TilesetLoadFailureDetails &details) {
        std::lock_guard lock(sink->mutex);
        if (sink->handler)
            sink->handler("A tileset could not be loaded: " + details.message);
    };
    return options;
}

std::vector<std::string> CesiumMap::credits() { return m_credits; }

} // namespace vesk::map

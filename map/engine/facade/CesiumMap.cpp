#include "map/engine/facade/CesiumMap.h"

#include "map/engine/facade/HorizonExcluder.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/io/LocalSources.h"
#include "map/engine/terrain/TerrainLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vesk::map {
namespace {

constexpr uint32_t kColorBufferBit = 0x00004000;
constexpr uint32_t kDepthBufferBit = 0x00000100;
constexpr uint32_t kStencilBufferBit = 0x00000400;
constexpr uint32_t kFramebuffer = 0x8D40;

void printToStderr(const std::string &text) { std::fprintf(stderr, "[engine] %s\n", text.c_str()); }

} // namespace

// The few GL entry points the frame clear needs, loaded through the widget's resolver.
struct CesiumMap::Gl {
    void (*bindFramebuffer)(uint32_t, uint32_t) = nullptr;
    void (*viewport)(int32_t, int32_t, int32_t, int32_t) = nullptr;
    void (*clearColor)(float, float, float, float) = nullptr;
    void (*clear)(uint32_t) = nullptr;
    bool ready() const { return bindFramebuffer && viewport && clearColor && clear; }
};

std::unique_ptr<MapFacade> createCesiumMap() { return std::make_unique<CesiumMap>(); }

CesiumMap::CesiumMap(std::shared_ptr<const engine::EngineServices> services)
    : m_services(std::move(services)), m_sink(std::make_shared<Sink>())
{
    std::lock_guard lock(m_sink->mutex);
    m_sink->handler = [this](const std::string &text) { emitMessage(text); };
}

CesiumMap::~CesiumMap()
{
    std::lock_guard lock(m_sink->mutex);
    m_sink->handler = printToStderr;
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
    std::lock_guard lock(m_sink->mutex);
    m_sink->handler = [this](const std::string &text) { emitMessage(text); };
}

void CesiumMap::initializeGL(GlResolver resolver)
{
    auto gl = std::make_unique<Gl>();
    if (resolver) {
        gl->bindFramebuffer = reinterpret_cast<decltype(gl->bindFramebuffer)>(resolver("glBindFramebuffer"));
        gl->viewport = reinterpret_cast<decltype(gl->viewport)>(resolver("glViewport"));
        gl->clearColor = reinterpret_cast<decltype(gl->clearColor)>(resolver("glClearColor"));
        gl->clear = reinterpret_cast<decltype(gl->clear)>(resolver("glClear"));
    }
    if (!gl->ready()) {
        emitMessage("The map cannot draw: the OpenGL entry points could not be loaded.");
        return;
    }
    m_gl = std::move(gl);
    m_framesOwed = 8;
}

void CesiumMap::resize(int32_t width, int32_t height, double pixelRatio)
{
    m_width = std::max(1, width);
    m_height = std::max(1, height);
    m_pixelRatio = pixelRatio > 0 ? pixelRatio : 1.0;
    m_framesOwed = std::max(m_framesOwed, 2);
}

void CesiumMap::render(uint32_t framebuffer)
{
    if (!m_gl)
        return;
    m_gl->bindFramebuffer(kFramebuffer, framebuffer);
    m_gl->viewport(0, 0, m_width, m_height);
    // The colour of space behind the globe.
    m_gl->clearColor(0.02f, 0.04f, 0.08f, 1.0f);
    m_gl->clear(kColorBufferBit | kDepthBufferBit | kStencilBufferBit);
    if (m_framesOwed > 0)
        --m_framesOwed;
}

bool CesiumMap::needsRedraw()
{
    // Without a drawing context the map is never finished.
    return !m_gl || m_framesOwed > 0;
}

void CesiumMap::pointer(const PointerEvent &) { m_framesOwed = std::max(m_framesOwed, 1); }

void CesiumMap::setOwnPosition(std::optional<OwnPosition> position)
{
    m_ownPosition = std::move(position);
    m_framesOwed = std::max(m_framesOwed, 1);
}

void CesiumMap::setGridVisible(bool utm, bool on)
{
    (utm ? m_utmGrid : m_graticule) = on;
    m_framesOwed = std::max(m_framesOwed, 1);
}

void CesiumMap::setDrapeImage(std::optional<GeoImage> image) { m_drape = std::move(image); }

void CesiumMap::setViewshedRing(std::optional<Ring> ring)
{
    if (ring && !(ring->radius > 0))
        ring.reset();
    m_viewshedRing = std::move(ring);
}

void CesiumMap::setSkyVisible(bool on) { m_sky = on; }
void CesiumMap::setMeasureLine(std::optional<std::vector<GeoPoint>> line) { m_measureLine = std::move(line); }
void CesiumMap::setMeasureArea(std::optional<std::vector<GeoPoint>> area) { m_measureArea = std::move(area); }

uint64_t CesiumMap::addImageLayer(const std::string &name, const GeoImage &image)
{
    const engine::LayerRegistry::Added added = m_registry.addImageLayer(name, image);
    if (!added.id) {
        emitMessage(added.refusal);
        return 0;
    }
    m_framesOwed = 8;
    return added.id;
}

int32_t CesiumMap::addIcon(const MapIcon &icon)
{
    m_icons.push_back(icon);
    return int32_t(m_icons.size() - 1);
}

uint64_t CesiumMap::addFeatureLayer(const std::string &name, std::vector<MapFeature> features)
{
    const uint64_t id = m_registry.addFeatureLayer(name, std::move(features));
    m_framesOwed = 8;
    return id;
}

void CesiumMap::setFeatures(uint64_t layerId, std::vector<MapFeature> features)
{
    if (m_registry.setFeatures(layerId, std::move(features)))
        m_framesOwed = std::max(m_framesOwed, 1);
}

void CesiumMap::orderFeatureLayers(const std::vector<uint64_t> &layerIds)
{
    m_registry.orderFeatureLayers(layerIds);
    m_framesOwed = std::max(m_framesOwed, 1);
}

void CesiumMap::setHighlights(std::vector<Highlight> highlights) { m_highlights = std::move(highlights); }
void CesiumMap::setSketch(std::optional<Sketch> sketch) { m_sketch = std::move(sketch); }
void CesiumMap::setGraphics(std::vector<Graphic> graphics) { m_graphics = std::move(graphics); }
void CesiumMap::setAreaOutline(std::optional<std::vector<GeoPoint>> outline) { m_areaOutline = std::move(outline); }

std::optional<ScreenPoint> CesiumMap::toScreen(const GeoPoint &) { return std::nullopt; }
std::vector<GridLabel> CesiumMap::gridLabels() { return {}; }

Camera CesiumMap::camera() { return m_camera; }

void CesiumMap::setCamera(const Camera &camera, int32_t)
{
    Camera c = camera;
    if (!std::isfinite(c.target.lat) || !std::isfinite(c.target.lon) || !std::isfinite(c.range) ||
        !std::isfinite(c.heading) || !std::isfinite(c.pitch))
        return;
    c.target.lat = std::clamp(c.target.lat, -90.0, 90.0);
    c.target.lon = std::remainder(c.target.lon, 360.0);
    c.range = std::clamp(c.range, 2.0, 50'000'000.0);
    c.pitch = std::clamp(c.pitch, -89.9, -1.0);
    c.heading = std::fmod(std::fmod(c.heading, 360.0) + 360.0, 360.0);
    m_camera = c;
    m_framesOwed = std::max(m_framesOwed, 1);
}

uint64_t CesiumMap::addLayer(LayerKind kind, const std::string &name, const std::string &source,
                             const LayerOptions &options)
{
    engine::LayerMaking making;
    making.services = services();
    making.allowLocalSource = [policy = making.services->localSources](std::string_view path) {
        if (policy)
            policy->allow(path);
    };
    const engine::LayerRegistry::Added added = m_registry.addLayer(kind, name, source, options, making);
    if (!added.id) {
        emitMessage(added.refusal);
        return 0;
    }
    if (added.elevation)
        rebuildTerrain();
    m_framesOwed = 8;
    return added.id;
}

void CesiumMap::removeLayer(uint64_t layerId)
{
    bool elevation = false;
    if (!m_registry.removeLayer(layerId, &elevation))
        return;
    if (elevation)
        rebuildTerrain();
    m_framesOwed = 8;
}

void CesiumMap::setLayerOpacity(uint64_t layerId, double opacity)
{
    if (m_registry.setOpacity(layerId, opacity))
        m_framesOwed = 8;
}

void CesiumMap::setLayerVisible(uint64_t layerId, bool shown)
{
    if (m_registry.setVisible(layerId, shown))
        m_framesOwed = 8;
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

const std::shared_ptr<const engine::EngineServices> &CesiumMap::services()
{
    if (!m_services)
        m_services = engine::processEngineServices();
    return m_services;
}

void CesiumMap::rebuildTerrain()
{
    const engine::EngineServices &context = *services();
    vesk::tiles::TilesetExternals externals{context.accessor, nullptr, context.asyncSystem, context.logger};
    // The old tileset finishes its loads before the new one starts.
    m_terrain.reset();
    m_terrain = engine::makeTerrainTileset(externals, tilesetOptions(), m_registry.elevationStack());
}

ElevationAnswer CesiumMap::queryElevation(const GeoPoint &) { return {}; }

HeightGrid CesiumMap::heightGrid(double, double, double, double, int32_t n, double)
{
    HeightGrid grid;
    if (n < 1 || n > 4096)
        return grid;
    grid.n = n;
    grid.heights.assign(size_t(n) * size_t(n), std::numeric_limits<float>::quiet_NaN());
    return grid;
}

std::vector<double> CesiumMap::sampleHeights(const std::vector<GeoPoint> &points, double)
{
    return std::vector<double>(points.size(), std::numeric_limits<double>::quiet_NaN());
}

std::optional<GeoPoint> CesiumMap::pick(double, double) { return std::nullopt; }
int32_t CesiumMap::pendingLoads() { return 0; }
std::vector<std::string> CesiumMap::credits() { return m_credits; }

} // namespace vesk::map

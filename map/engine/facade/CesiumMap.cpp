// CesiumMap's life: making the map, its engine message handler, the GL
// start-up with its built-in icons, the drawing size, and the terrain
// tileset with the options every tileset shares; and the frame's credits.
#include "map/engine/facade/CesiumMap.h"

#include "map/engine/facade/HorizonExcluder.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/io/TaskProcessor.h"
#include "map/engine/render/Preparer.h"
#include "map/engine/render/Renderer.h"
#include "map/engine/render/Sprites.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "map/tiles/tileset/Tileset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vesk::map::engine {
namespace {

// The fallback when no handler is set, used by emitMessage and, through the sink's forwarder, by
// worker threads; it touches no map state.
void printToStderr(const std::string &text) { std::fprintf(stderr, "[engine] %s\n", text.c_str()); }

// What worker threads reach through the sink: a copy of the handler, never
// the map itself, so replacing the handler races with nothing.
std::function<void(const std::string &)> forwarderFor(const MessageHandler &handler)
{
    // Without a handler the sink still gets a callable, so once the constructor has run, an empty
    // sink handler means that the map is being destroyed.
    if (!handler)
        return printToStderr;
    return [handler](const std::string &text) { handler(text); };
}

std::shared_ptr<const engine::EngineServices> required(std::shared_ptr<const engine::EngineServices> services)
{
    // The constructor calls this while initialising its first member, so a null pointer throws
    // before the later initialisers dereference m_services.
    if (!services)
        throw std::invalid_argument("the map engine needs its services");
    return services;
}

} // namespace

std::unique_ptr<MapFacade> createCesiumMap(std::shared_ptr<const engine::EngineServices> services)
{
    return std::make_unique<CesiumMap>(std::move(services));
}

int64_t CesiumMap::gpuBudgetFor(int64_t gpuMemoryBytes)
{
    if (gpuMemoryBytes <= 0)
        return 805'306'368;
    // The budget is 35% of the reported memory, held between 384 MiB and 3 GiB. A 4 GiB card gets
    // 1,503,238,553 bytes; 1 GiB would give 375,809,638 and is raised to 402,653,184; 16 GiB is
    // cut to 3,221,225,472.
    return std::clamp<int64_t>(gpuMemoryBytes * 35 / 100, 402'653'184, 3'221'225'472);
}

// Members initialise in the order the class declares them: m_externals reads both m_services and
// m_renderer, so it must stay declared after them.
CesiumMap::CesiumMap(std::shared_ptr<const engine::EngineServices> services)
    : m_services(required(std::move(services))),
      m_renderer(std::make_unique<engine::Renderer>()), m_externals{m_services->accessor, m_renderer->preparer(),
                                                                    m_services->asyncSystem, m_services->logger,
                                                                    std::make_shared<vesk::map::tiles::CreditSystem>()},
      m_sink(std::make_shared<Sink>()), m_cameraPosition(std::make_shared<glm::dvec3>(0.0, 0.0, 100'000'000.0)),
      m_lastFrameTime(m_services->clock->steadyTime())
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
        // Workers call the handler with this mutex held, so taking it also waits for a message in
        // progress. Callbacks share ownership of the sink, so one that runs after the map is gone
        // finds an empty handler instead of freed memory.
        std::lock_guard lock(m_sink->mutex);
        m_sink->handler = nullptr; // messages from workers are dropped from now on
    }
    // The tileset waits for the loads still running on workers and frees
    // what they made; loads that already finished are not waited for (the
    // tileset only takes them in as it draws, which it no longer does).
    auto &async = m_externals.asyncSystem;
    m_registry = engine::LayerRegistry();
    // Both containers hold raw tile pointers, so they are emptied before the tileset goes.
    m_drawnTiles.clear();
    m_tileIndex.clear();
    m_terrainTileset.reset();
    // Tasks on workers may hand work back to this thread, so each round dispatches before it looks
    // at the count. The cap of 200 rounds keeps destruction from looping forever on a task that
    // does not end.
    for (int round = 0; round < 200; ++round) {
        async.dispatchMainThreadTasks();
        if (engine::activeTaskCount() == 0)
            break;
    }
    // The last task may have queued work between the dispatch and the count reaching zero; this
    // picks it up while the renderer, whose preparer the externals were given, still exists.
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
    // Once this lock is obtained no worker is still inside the old handler, and later messages go
    // to the new one.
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
    if (const base::Status ready = m_renderer->initialize(resolver); !ready.ok()) {
        emitMessage("The map cannot draw: " + ready.error() + ".");
        return;
    }
    // The index packs the two flags: grey 1 with pointer 0 lands in slot 2, and both set in slot
    // 3.
    for (int grey = 0; grey < 2; ++grey)
        for (int pointer = 0; pointer < 2; ++pointer)
            m_markerIcons[2 * grey + pointer] = m_renderer->addIcon(engine::makeMarkerSprite(grey, pointer));
    m_gpuBudget = gpuBudgetFor(m_renderer->gpuMemoryBytes());
    m_dotIcon = m_renderer->addIcon(engine::makeDotSprite());
    m_ringIcon = m_renderer->addIcon(engine::makeCircleSprite(34, 211, 238, 255, 9.0, true));
    uploadPendingIcons();
    // Drapes set before the GL was ready were skipped by applyDrapes and reach the renderer here.
    applyDrapes();
    owe();
}

std::function<void()> CesiumMap::nextWarmUp()
{
    if (!m_renderer->initialised())
        return {};
    if (std::optional<engine::PipelineWarmUp> warmUp = m_renderer->nextWarmUp())
        return [warmUp = std::move(*warmUp)] { engine::drawWarmUp(warmUp); };
    return {};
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
    // The negated comparison also catches NaN, which a plain `<= 0.0` would let through; infinity
    // needs the second test.
    if (!(pixelRatio > 0.0) || !std::isfinite(pixelRatio))
        pixelRatio = 1.0;
    // The comparison is with the last accepted ratio, so small drifts add up: from 1.0, a change
    // to 1.0008 is ignored, but a following 1.0016 is taken.
    if (std::abs(pixelRatio - m_pixelRatio) > 0.001) {
        m_pixelRatio = pixelRatio;
        // Vector basemaps paint for the pixel scale; the frame swaps the
        // new overlays in for the old.
        m_registry.remakeVectorOverlays(layerMaking());
    }
    owe();
}

void CesiumMap::rebuildTerrain()
{
    auto stack = m_registry.elevationStack();
    if (stack)
        for (const auto &source : stack->sources)
            source->setRefusalHandler([sink = m_sink](const std::string &sentence) {
                std::lock_guard lock(sink->mutex);
                if (sink->handler)
                    sink->handler(sentence);
            });
    {
        // Height queries on other threads copy this pointer through currentStack, so a query
        // already running keeps the old stack alive after the swap.
        std::lock_guard lock(m_elevationMutex);
        m_elevationStack = stack;
    }
    m_drawnTiles.clear();
    m_tileIndex.clear();
    m_maxDrawnLevel = 0;
    vesk::map::tiles::TilesetOptions options = tilesetOptions();
    options.maximumScreenSpaceError = 4.0;
    options.maximumSimultaneousTileLoads = 24;
    options.loadingDescendantLimit = 12;
    options.forbidHoles = true;
    options.maximumCachedBytes = kTerrainCacheBytes;
    // The old tileset finishes its loads before the new one starts.
    m_terrainTileset.reset();
    m_terrainTileset = engine::makeTerrainTileset(m_externals, options, std::move(stack));
    rebuildSceneTilesets();
    // An aim still waiting asked the previous elevation stack. It gets a fresh answer object, so a
    // late result for the old one is not taken for the new terrain's height.
    if (m_pendingAim) {
        m_pendingAim->answer = requestAimHeight(m_pendingAim->camera.target.lat, m_pendingAim->camera.target.lon);
        m_pendingAim->retried = true;
    }
}

vesk::map::tiles::TilesetOptions CesiumMap::tilesetOptions() const
{
    vesk::map::tiles::TilesetOptions options;
    options.mainThreadLoadingTimeLimit = 6.0;
    options.tileCacheUnloadTimeLimit = 3.0;
    // The excluder is handed the shared camera position itself, not a copy of its present value.
    options.excluders.push_back(std::make_shared<engine::HorizonExcluder>(m_cameraPosition));
    options.loadErrorCallback = [sink = m_sink](const vesk::map::tiles::TilesetLoadFailureDetails &details) {
        std::lock_guard lock(sink->mutex);
        if (sink->handler)
            sink->handler("A tileset could not be loaded: " + details.message);
    };
    return options;
}

std::vector<std::string> CesiumMap::credits() { return m_credits; }

} // namespace vesk::map::engine

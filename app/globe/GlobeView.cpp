// GlobeView's life: the outside services it reads, building and tearing down
// the view, the grid and sky switches, whether it has settled, and the GL
// start-up and frame that report camera, credit and tile-load changes.
#include "app/globe/GlobeView.h"
#include "app/globe/GlobeMeasure.h"
#include "app/globe/GlobeProfile.h"
#include "app/globe/GlobeSources.h"
#include "app/globe/GlobeTints.h"
#include "app/globe/HeightSampler.h"

#include "map/engine/io/AssetContext.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/keys/MapKeys.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThreadPool>

#include <cmath>
#include <stdexcept>

namespace vesk::app::globe {

namespace {

// Connects the globe widget to the engine that draws it. The services are checked before the
// engine is created, and the constructor then builds the sources, widgets and parts. When GL
// starts, the terrain, any waiting jobs, the basemap and a first camera are set up. Each frame is
// drawn first and then compared with the last reported state, so signals go out only for changes.
// Teardown cuts the callbacks and waits for background work while the engine still exists.
QString environmentOr(const char *name, const char *fallback)
{
    // An override of nothing but spaces counts as unset and gives the fallback.
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

GlobeServices GlobeServices::fromEnvironment(std::shared_ptr<const vesk::map::engine::EngineServices> engine,
                                             vesk::map::overlays::MapKeys &keys)
{
    GlobeServices services;
    services.engine = std::move(engine);
    // Only the address is kept, so the key store must outlive the services and the view made from
    // them.
    services.keys = &keys;
    services.terrainTemplate = environmentOr("VESK_TERRAIN_URL", "https://tiles.mapterhorn.com/{z}/{x}/{y}.webp");
    services.vectorTileJson = environmentOr("VESK_OPENFREEMAP_URL", "https://tiles.openfreemap.org/planet");
    return services;
}

namespace {

// Hands back its argument so that the check can run inside the initialiser list, before the engine
// is created from a null pointer.
const GlobeServices &complete(const GlobeServices &services)
{
    if (!services.engine)
        throw std::invalid_argument("the globe needs the engine's services");
    if (!services.keys)
        throw std::invalid_argument("the globe needs the provider key store");
    return services;
}

} // namespace

// The base is initialised before m_services, so `services` is still whole when the engine and
// clock are read from it and is moved from only afterwards.
GlobeView::GlobeView(GlobeServices services, QWidget *parent)
    : EngineView(vesk::map::engine::createCesiumMap(complete(services).engine), *services.clock, parent),
      m_services(std::move(services))
{
    setObjectName(QStringLiteral("GlobeView"));
    setMinimumSize(200, 150);
    // Engine threads may call this: the signal reaches GUI-thread receivers queued.
    engine()->setMessageHandler([this](const std::string &text) { emit message(maskedMessage(text)); });
    setCursor(Qt::CrossCursor);
    createSources();
    createOnMapWidgets();
    createParts();
    vesk::map::engine::MapFacade *map = engine();
    // Captures the engine, not the view. The sampler is a member, so it is destroyed before the
    // base class.
    m_heights = std::make_unique<HeightSampler>([map](const std::vector<vesk::map::engine::GeoPoint> &points, double resolution) {
        return map->sampleHeights(points, resolution);
    });
    connect(m_services.keys, &vesk::map::overlays::MapKeys::changed, this, &GlobeView::onMapKeyChanged);
}

GlobeView::~GlobeView()
{
    // First of all: no engine message may reach this view any more.
    engine()->setMessageHandler({});
    // The tool is shared and may live longer than the view, so it must not keep a callback into
    // it.
    if (m_tool)
        m_tool->setChangeCallback({});
    // Point queries hold the engine: they end before it goes.
    m_jobPool->waitForDone();
    m_viewshed->waitForDone();
}

void GlobeView::setGraticuleVisible(bool on)
{
    // The first argument picks the grid: false for the graticule, true for UTM.
    engine()->setGridVisible(false, on);
    update();
}

void GlobeView::setUtmGridVisible(bool on)
{
    engine()->setGridVisible(true, on);
    update();
}

void GlobeView::setSkyVisible(bool on)
{
    engine()->setSkyVisible(on);
    update();
}

bool GlobeView::isSettled() const
{
    // The job counts are needed beside the engine's answer, because a background job can run while
    // there is nothing to draw.
    return m_pointJobs == 0 && m_viewshed->jobs() == 0 && m_profile->jobs() == 0 && !engine()->needsRedraw();
}

void GlobeView::initializeGL()
{
    EngineView::initializeGL();
    const QSurfaceFormat surface = context() ? context()->format() : QSurfaceFormat();
    const QString profile = surface.profile() == QSurfaceFormat::CoreProfile            ? QStringLiteral("core")
                            : surface.profile() == QSurfaceFormat::CompatibilityProfile ? QStringLiteral("compatibility")
                                                                                        : QStringLiteral("no profile");
    QString description = QStringLiteral("OpenGL %1.%2 %3").arg(surface.majorVersion()).arg(surface.minorVersion()).arg(profile);
    if (context()) {
        // The renderer string may be null, and is then left out of the description.
        const auto *renderer = reinterpret_cast<const char *>(context()->functions()->glGetString(GL_RENDERER));
        if (renderer && *renderer)
            description += QStringLiteral("  ·  %1").arg(QString::fromUtf8(renderer));
    }
    emit contextReady(description);
    // Must come before the pending jobs, which wait for the terrain layer.
    ensureTerrainLayer();
    startPendingJobs();
    if (basemapLayer() == 0)
        buildBasemap(basemapId());
    // A camera set before GL was ready is kept; the default only fills the gap.
    if (!m_cameraSet)
        applyCamera(defaultCamera(), 0);
}

void GlobeView::paintGL()
{
    EngineView::paintGL();
    const vesk::map::engine::Camera now = engine()->camera();
    // No camera is stored before the first frame, so that frame always emits viewChanged.
    if (!m_lastCamera || !sameCamera(*m_lastCamera, now)) {
        m_lastCamera = now;
        emit viewChanged();
        scheduleOverlayRefresh();
    }
    std::vector<std::string> credits = engine()->credits();
    if (credits != m_lastCredits) {
        m_lastCredits = std::move(credits);
        updateAttribution();
    }
    const int pending = engine()->pendingLoads();
    // The stored count starts at -1, so a first count of 0 is reported too. Counts of 3, 3 and 0
    // emit 3 and 0, and the 0 also refreshes the overlays, now that the tiles are in.
    if (pending != m_lastPendingLoads) {
        m_lastPendingLoads = pending;
        emit tileActivity(pending);
        if (pending == 0)
            scheduleOverlayRefresh();
    }
    // After the loading count, so that "source failing" stays until the
    // count next changes.
    reportSourceProblems();
}

} // namespace vesk::app::globe

#include "app/globe/GlobeView.h"

#include "geo/Geodesy.h"
#include "map/overlays/catalogue/BasemapCatalog.h"
#include "map/overlays/keys/MapKeys.h"
#include "style/StyleTweaks.h"

#include <QThreadPool>
#include <QCoreApplication>
#include <QFile>

#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QRubberBand>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::app {

namespace {

constexpr double kMinRange = 50.0;
constexpr double kMaxRange = 40'000'000.0;
constexpr double kMetresPerDegree = 111'320.0;
constexpr double kPi = 3.14159265358979323846;

double clampRange(double range) { return std::clamp(range, kMinRange, kMaxRange); }
double radians(double degrees) { return degrees * kPi / 180.0; }

// Event positions rounded half away from zero, held within int.
QPoint roundedPos(const QPointF &pos)
{
    auto round = [](double v) {
        const double r = std::round(v);
        return int(std::clamp(r, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
    };
    return {round(pos.x()), round(pos.y())};
}

bool isClick(const QPoint &from, const QPoint &to) { return (to - from).manhattanLength() <= 4; }

bool sameCamera(const vesk::map::Camera &a, const vesk::map::Camera &b)
{
    return std::abs(a.target.lat - b.target.lat) <= 1e-9 && std::abs(a.target.lon - b.target.lon) <= 1e-9 &&
           std::abs(a.range - b.range) <= 0.001 && std::abs(a.heading - b.heading) <= 1e-6 &&
           std::abs(a.pitch - b.pitch) <= 1e-6;
}

QString environmentOr(const char *name, const char *fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

GlobeServices GlobeServices::fromEnvironment()
{
    GlobeServices services;
    services.terrainTemplate = environmentOr("VESK_TERRAIN_URL", "https://tiles.mapterhorn.com/{z}/{x}/{y}.webp");
    services.vectorTileJson = environmentOr("VESK_OPENFREEMAP_URL", "https://tiles.openfreemap.org/planet");
    return services;
}

GlobeView::GlobeView(QWidget *parent)
    : EngineView(vesk::map::createCesiumMap(), parent), m_services(GlobeServices::fromEnvironment()),
      m_basemapId(QString::fromStdString(vesk::app::defaultBasemapId()))
{
    setObjectName(QStringLiteral("GlobeView"));
    setMinimumSize(200, 150);
    // Engine threads may call this: the signal reaches GUI-thread receivers queued.
    engine()->setMessageHandler([this](const std::string &text) { emit message(maskedMessage(text)); });
    setCursor(Qt::CrossCursor);
    createOnMapWidgets();
    connect(&vesk::app::MapKeys::instance(), &vesk::app::MapKeys::changed, this, &GlobeView::onMapKeyChanged);
}

GlobeView::~GlobeView()
{
    // First of all: no engine message may reach this view any more.
    engine()->setMessageHandler({});
    if (m_tool)
        m_tool->setChangeCallback({});
    // Point queries hold the engine: they end before it goes.
    m_jobPool->waitForDone();
    m_viewshedPool->waitForDone();
}

vesk::map::Camera GlobeView::defaultCamera()
{
    vesk::map::Camera camera;
    camera.target.lat = 44.428;
    camera.target.lon = -110.5885;
    camera.range = 45'000.0;
    camera.heading = 0.0;
    camera.pitch = -55.0;
    return camera;
}

bool GlobeView::isDefaultView(double lat, double lon, double range)
{
    return std::abs(lat - 44.428) < 0.0001 && std::abs(lon + 110.5885) < 0.0001 && std::abs(range - 45'000.0) < 1.0;
}

vesk::map::Camera GlobeView::camera() const { return m_cameraSet ? engine()->camera() : defaultCamera(); }

void GlobeView::applyCamera(const vesk::map::Camera &camera, int flight)
{
    engine()->setCamera(camera, flight);
    m_cameraSet = true;
    update();
}

void GlobeView::setView(double lat, double lon, double range, double heading, double pitch)
{
    vesk::map::Camera camera;
    camera.target.lat = lat;
    camera.target.lon = lon;
    camera.range = clampRange(range);
    camera.heading = heading;
    camera.pitch = pitch;
    applyCamera(camera, 0);
}

void GlobeView::setCentre(double lat, double lon)
{
    vesk::map::Camera camera = this->camera();
    camera.target = {lat, lon, std::nullopt};
    applyCamera(camera, m_cameraSet ? 1 : 0);
}

void GlobeView::goTo(double lat, double lon)
{
    vesk::map::Camera camera = this->camera();
    camera.target = {lat, lon, std::nullopt};
    camera.range = std::min(camera.range, 15'000.0);
    applyCamera(camera, m_cameraSet ? 2 : 0);
}

void GlobeView::flyTo(double lat, double lon, double rangeM)
{
    vesk::map::Camera camera = this->camera();
    camera.target = {lat, lon, std::nullopt};
    camera.range = clampRange(rangeM);
    applyCamera(camera, m_cameraSet ? 2 : 0);
}

void GlobeView::zoomBy(double steps)
{
    vesk::map::Camera camera = this->camera();
    camera.range = clampRange(camera.range * std::pow(0.5, steps));
    applyCamera(camera, 1);
}

void GlobeView::northUp()
{
    vesk::map::Camera camera = this->camera();
    camera.heading = 0.0;
    applyCamera(camera, 1);
}

void GlobeView::setTilted(bool tilted)
{
    vesk::map::Camera camera = this->camera();
    camera.pitch = tilted ? -55.0 : -90.0;
    applyCamera(camera, 1);
}

void GlobeView::setRangeAndPitch(std::optional<double> range, std::optional<double> pitch)
{
    vesk::map::Camera camera = this->camera();
    if (range)
        camera.range = clampRange(*range);
    if (pitch)
        camera.pitch = *pitch;
    applyCamera(camera, m_cameraSet ? 1 : 0);
}

void GlobeView::frameBox(const GroundBox &box)
{
    // A box whose west edge lies east of its east edge crosses the antimeridian:
    // measure and centre it across ±180 rather than around longitude 0.
    double east = box.east;
    if (box.west > box.east)
        east += 360.0;
    const double midLat = (box.north + box.south) / 2.0;
    double centreLon = (east + box.west) / 2.0;
    if (centreLon > 180.0)
        centreLon -= 360.0;
    const double northSouth = std::max(0.0, box.north - box.south) * kMetresPerDegree;
    const double aspect = height() >= 1 ? double(width()) / double(height()) : 1.0;
    const double eastWest =
        std::cos(radians(midLat)) * std::max(0.0, east - box.west) * kMetresPerDegree / std::max(0.2, aspect);
    const double extent = std::max({northSouth, eastWest, 300.0});
    vesk::map::Camera camera = this->camera();
    camera.target = {midLat, centreLon, std::nullopt};
    camera.range = clampRange(extent * 1.25 / 0.54);
    camera.pitch = std::min(-60.0, camera.pitch);
    applyCamera(camera, m_cameraSet ? 2 : 0);
}

std::optional<GlobeView::GroundBox> GlobeView::groundBox() const
{
    double minLat = 90, maxLat = -90, minLon = 180, maxLon = -180;
    int hits = 0;
    for (int i = 0; i <= 6; ++i)
        for (int k = 0; k <= 6; ++k) {
            const auto ground = engine()->pick(width() * i / 6.0, height() * k / 6.0);
            if (!ground)
                continue;
            minLat = std::min(minLat, ground->lat);
            maxLat = std::max(maxLat, ground->lat);
            minLon = std::min(minLon, ground->lon);
            maxLon = std::max(maxLon, ground->lon);
            ++hits;
        }
    const vesk::map::Camera cam = camera();
    const double lat = cam.target.lat, lon = cam.target.lon;
    if (hits < 4 || !(minLon < maxLon) || !(minLat < maxLat)) {
        const double d = std::min(cam.range, 200'000.0) / kMetresPerDegree;
        const double e = d / std::max(0.05, std::cos(radians(lat)));
        return GroundBox{std::max(-85.0, lat - d), lon - e, std::min(85.0, lat + d), lon + e};
    }
    if (maxLat - minLat > 6.0 || maxLon - minLon > 6.0)
        return GroundBox{std::max(lat - 3, minLat), std::max(lon - 3, minLon), std::min(lat + 3, maxLat),
                         std::min(lon + 3, maxLon)};
    return GroundBox{minLat, minLon, maxLat, maxLon};
}

double GlobeView::metresPerPixel() const
{
    const auto centre = engine()->pick(width() * 0.5, height() * 0.5);
    if (!centre)
        return 0.0;
    const double angle = radians(camera().heading + 90.0);
    vesk::map::GeoPoint other = *centre;
    other.lat = centre->lat + std::cos(angle) * 100.0 / kMetresPerDegree;
    other.lon = centre->lon + std::sin(angle) * 100.0 / (std::max(1e-6, std::cos(radians(centre->lat))) * kMetresPerDegree);
    const auto a = engine()->toScreen(*centre);
    const auto b = engine()->toScreen(other);
    if (!a || !b)
        return 0.0;
    const double d = std::hypot(a->x - b->x, a->y - b->y);
    if (!(d > 1e-6))
        return 0.0;
    return vesk::geo::greatCircleMetres(centre->lat, centre->lon, other.lat, other.lon) / d;
}

QString vectorStylePath(const QString &id)
{
    static const QLatin1String prefix("vector:");
    if (!id.startsWith(prefix))
        return {};
    const QString name = id.mid(prefix.size());
    if (name.isEmpty() || name.size() > 100 || name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char('.')))
        return {};
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                           c == QLatin1Char('_') || c == QLatin1Char('.');
        if (!plain)
            return {};
    }
    if (name.contains(QLatin1String("..")))
        return {};
    const QString file = name + QStringLiteral(".json");
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/data/styles/") + file;
    if (QFileInfo(installed).isFile())
        return installed;
    return {};
}

bool GlobeView::setBasemap(const QString &id)
{
    if (!askForMissingKey(id))
        return m_basemapId == id && m_basemapLayer != 0;
    buildBasemap(id);
    return m_basemapId == id && m_basemapLayer != 0;
}

void GlobeView::buildBasemap(const QString &id)
{
    if (m_basemapLayer != 0 && id == m_basemapId)
        return;
    vesk::map::LayerOptions options;
    options.basemap = true;
    auto useStyle = [&](const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = file.read(16 * 1024 * 1024);
        options.stylePath = path.toStdString();
        options.styleJson = vesk::style::applyStyleTweaks(std::string_view(bytes.constData(), size_t(bytes.size())),
                                                          m_hideBorders);
        return true;
    };
    quint64 layer = 0;
    const QString stylePath = vectorStylePath(id);
    if (!stylePath.isEmpty()) {
        if (!useStyle(stylePath))
            return;
        layer = engine()->addLayer(vesk::map::LayerKind::VectorBasemap, id.toStdString(), std::string(), options);
    } else if (const auto archive = m_archives.find(id); archive != m_archives.end()) {
        const ArchiveInfo &info = archive->second;
        if (!info.vector) {
            layer = engine()->addLayer(vesk::map::LayerKind::Imagery, info.title.toStdString(),
                                       info.path.toStdString(), options);
        } else {
            const QString eclipse = vectorStylePath(QStringLiteral("vector:versatiles-eclipse"));
            if (eclipse.isEmpty() || !useStyle(eclipse)) {
                emit message(tr("This build carries no vector style, so a vector archive cannot be drawn."));
                return;
            }
            layer = engine()->addLayer(vesk::map::LayerKind::VectorBasemap, info.title.toStdString(),
                                       info.path.toStdString(), options);
        }
    } else {
        const vesk::app::BasemapSpec *entry = vesk::app::findBasemap(id.toStdString());
        if (!entry)
            return;
        options.maxZoom = entry->maxZoom;
        std::string source = entry->url;
        if (!keyedSource(*entry, id, source, options))
            return;
        layer = engine()->addLayer(vesk::map::LayerKind::Imagery, entry->title, source, options);
    }
    if (layer == 0)
        return;
    if (m_basemapLayer != 0)
        engine()->removeLayer(m_basemapLayer);
    m_basemapLayer = layer;
    m_basemapId = id;
    emit basemapChanged(id);
    update();
}

void GlobeView::setShowBorders(bool on)
{
    if (on == m_hideBorders)
        return;
    m_hideBorders = on;
    if (m_basemapLayer == 0 || m_basemapId.isEmpty())
        return;
    // Built again with the new flag; the old layer stays when that fails.
    const quint64 old = m_basemapLayer;
    m_basemapLayer = 0;
    buildBasemap(m_basemapId);
    if (m_basemapLayer == 0)
        m_basemapLayer = old;
    else
        engine()->removeLayer(old);
}

std::optional<ArchiveInfo> GlobeView::openMapArchive(const QString &path, bool use)
{
    const QString id = QStringLiteral("archive:") + path;
    if (!m_archives.count(id)) {
        std::string error;
        const auto summary = vesk::map::engine::readArchiveInfo(path.toStdString(), error);
        if (!summary) {
            emit message(QString::fromStdString(error));
            return std::nullopt;
        }
        ArchiveInfo info = describeArchive(path, *summary);
        info.id = id;
        info.vector = !isImageTileType(summary->tileType);
        m_archives.emplace(id, info);
    }
    if (use) {
        buildBasemap(id);
        if (m_basemapId != id) {
            m_archives.erase(id);
            return std::nullopt;
        }
    }
    return m_archives.at(id);
}

std::optional<ArchiveInfo> GlobeView::archiveInfo(const QString &id) const
{
    const auto it = m_archives.find(id);
    if (it == m_archives.end())
        return std::nullopt;
    return it->second;
}

void GlobeView::setGraticuleVisible(bool on)
{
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
    return m_pointJobs == 0 && m_viewshedJobs == 0 && m_profileJobs == 0 && !engine()->needsRedraw();
}

void GlobeView::ensureTerrainLayer()
{
    if (m_terrainLayer != 0)
        return;
    vesk::map::LayerOptions options;
    options.maxZoom = 16;
    options.elevationEncoding = "terrarium";
    m_terrainLayer = engine()->addLayer(vesk::map::LayerKind::Elevation, "Mapterhorn elevation",
                                        m_services.terrainTemplate.toStdString(), options);
}

std::optional<ArchiveInfo> GlobeView::openTerrainArchive(const QString &path)
{
    for (const TerrainArchive &open : m_terrainArchives)
        if (open.info.path == path)
            return open.info;
    std::string error;
    const auto summary = vesk::map::engine::readArchiveInfo(path.toStdString(), error);
    if (!summary) {
        emit message(QString::fromStdString(error));
        return std::nullopt;
    }
    if (!isImageTileType(summary->tileType)) {
        emit message(tr("\"%1\" holds vector tiles, and a terrain archive holds terrarium images.")
                         .arg(QFileInfo(path).fileName()));
        return std::nullopt;
    }
    ensureTerrainLayer();
    vesk::map::LayerOptions options;
    options.elevationEncoding = "terrarium";
    ArchiveInfo info = describeArchive(path, *summary);
    const quint64 layer =
        engine()->addLayer(vesk::map::LayerKind::Elevation, info.title.toStdString(), path.toStdString(), options);
    if (layer == 0)
        return std::nullopt;
    m_terrainArchives.push_back({layer, info});
    rebuildTerrainLayers(); // the tints now read this archive
    update();
    return info;
}

void GlobeView::removeSource(const QString &path)
{
    if (removeTileset(path))
        return;
    const QString id = QStringLiteral("archive:") + path;
    if (m_archives.count(id)) {
        if (m_basemapId == id)
            buildBasemap(QString::fromStdString(vesk::app::defaultBasemapId()));
        if (m_basemapId != id)
            m_archives.erase(id);
    }
    const auto it = std::find_if(m_terrainArchives.begin(), m_terrainArchives.end(),
                                 [&](const TerrainArchive &open) { return open.info.path == path; });
    if (it != m_terrainArchives.end()) {
        engine()->removeLayer(it->layer);
        m_terrainArchives.erase(it);
        rebuildTerrainLayers();
    }
    update();
}

void GlobeView::initializeGL()
{
    EngineView::initializeGL();
    const QSurfaceFormat surface = context() ? context()->format() : QSurfaceFormat();
    const QString profile = surface.profile() == QSurfaceFormat::CoreProfile            ? QStringLiteral("core")
                            : surface.profile() == QSurfaceFormat::CompatibilityProfile ? QStringLiteral("compatibility")
                                                                                        : QStringLiteral("no profile");
    QString description =
        QStringLiteral("OpenGL %1.%2 %3").arg(surface.majorVersion()).arg(surface.minorVersion()).arg(profile);
    if (context()) {
        const auto *renderer = reinterpret_cast<const char *>(context()->functions()->glGetString(GL_RENDERER));
        if (renderer && *renderer)
            description += QStringLiteral("  ·  %1").arg(QString::fromUtf8(renderer));
    }
    emit contextReady(description);
    ensureTerrainLayer();
    startPendingJobs();
    if (m_basemapLayer == 0)
        buildBasemap(m_basemapId);
    if (!m_cameraSet)
        applyCamera(defaultCamera(), 0);
}

void GlobeView::paintGL()
{
    EngineView::paintGL();
    const vesk::map::Camera now = engine()->camera();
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
    if (pending != m_lastPendingLoads) {
        m_lastPendingLoads = pending;
        emit tileActivity(pending);
        if (pending == 0)
            scheduleOverlayRefresh();
    }
}

// ---- pointer input and map tools ----

void GlobeView::mousePressEvent(QMouseEvent *event)
{
    m_pressPos = roundedPos(event->position());
    m_clickCompletedMeasure = false;
    if (m_tool && m_tool->wantsBoxDrag() && event->button() == Qt::LeftButton) {
        m_boxDragArmed = true;
        return;
    }
    EngineView::mousePressEvent(event);
}

void GlobeView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = roundedPos(event->position());
    if (m_boxDragArmed) {
        if (!m_rubberBand)
            m_rubberBand = new QRubberBand(QRubberBand::Rectangle, this);
        m_rubberBand->setGeometry(QRect(m_pressPos, pos).normalized());
        m_rubberBand->show();
        if (m_tool)
            m_tool->boxDragged(m_pressPos, pos, false, event->modifiers());
        return;
    }
    EngineView::mouseMoveEvent(event);
    if (m_tool)
        m_tool->hover(engine()->pick(event->position().x(), event->position().y()));
    else if (measuring() && !m_measurement.points.empty())
        measureHover(event->position().x(), event->position().y());
}

void GlobeView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = roundedPos(event->position());
    const QPoint globalPos = roundedPos(event->globalPosition());
    const bool click = isClick(m_pressPos, pos);
    auto pick = [&] { return engine()->pick(event->position().x(), event->position().y()); };

    if (m_boxDragArmed && event->button() == Qt::LeftButton) {
        m_boxDragArmed = false;
        if (m_rubberBand)
            m_rubberBand->hide();
        if (!m_tool)
            return;
        if (!click) {
            m_tool->boxDragged(m_pressPos, pos, true, event->modifiers());
            afterToolInput();
        } else if (const auto ground = pick()) {
            m_tool->click(*ground, pos, event->modifiers());
            afterToolInput();
        }
        return;
    }
    EngineView::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton && click) {
        if (m_tool)
            return;
        if (const auto ground = pick())
            emit contextRequested(ground->lat, ground->lon, globalPos);
        return;
    }
    const bool swallowed = std::exchange(m_swallowRelease, false);
    if (swallowed)
        return;
    if (event->button() != Qt::LeftButton || !click)
        return;
    const auto ground = pick();
    if (m_tool) {
        if (ground) {
            m_tool->click(*ground, pos, event->modifiers());
            afterToolInput();
        } else {
            emit message(tr("That was sky — click the ground."));
        }
        return;
    }
    if (measuring()) {
        measureClick(event->position().x(), event->position().y());
        return;
    }
    if (m_viewshedPlacing) {
        if (!ground) {
            emit message(tr("Viewshed: that was sky — click the ground."));
            return;
        }
        m_viewshedPlacing = false;
        setCursor(Qt::CrossCursor);
        updateToolPill();
        computeViewshedAt(ground->lat, ground->lon);
        return;
    }
    if (m_pointInfoPlacing) {
        if (ground)
            inspectPoint(ground->lat, ground->lon);
        else
            emit message(tr("Point Info: that was sky — click the ground."));
        return;
    }
    if (ground)
        emit mapClicked(ground->lat, ground->lon, globalPos);
}

void GlobeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_tool && event->button() == Qt::LeftButton) {
        m_swallowRelease = true;
        if (m_tool->canFinish()) {
            m_tool->finish();
            afterToolInput();
        }
        return;
    }
    if (!m_tool && (measuring() || m_clickCompletedMeasure)) {
        m_swallowRelease = true;
        if (measuring() && event->button() == Qt::LeftButton)
            finishMeasure();
        return;
    }
    EngineView::mouseDoubleClickEvent(event);
}

void GlobeView::keyPressEvent(QKeyEvent *event)
{
    if (m_tool) {
        const int key = event->key();
        if (key == Qt::Key_Escape) {
            setInteraction({});
            return;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_tool->canFinish()) {
            m_tool->finish();
            afterToolInput();
            return;
        }
        if (key == Qt::Key_Backspace && m_tool->canUndo()) {
            m_tool->undo();
            afterToolInput();
            return;
        }
    }
    if (!m_tool) {
        const int key = event->key();
        if (measuring()) {
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                finishMeasure();
                return;
            }
            if (key == Qt::Key_Backspace) {
                undoMeasure();
                return;
            }
            if (key == Qt::Key_Escape) {
                dismissMeasure();
                return;
            }
        } else if (key == Qt::Key_Escape && (m_viewshedPlacing || m_pointInfoPlacing)) {
            putToolAway();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void GlobeView::setInteraction(std::shared_ptr<MapInteraction> next)
{
    if (m_tool) {
        std::shared_ptr<MapInteraction> old = std::move(m_tool);
        m_tool.reset();
        old->setChangeCallback({});
        old->cancel();
    }
    if (next) {
        if (measuring())
            dismissMeasure();
        m_tool = std::move(next);
        m_tool->setChangeCallback(
            [this] { QMetaObject::invokeMethod(this, [this] { afterToolInput(); }, Qt::QueuedConnection); });
        setFocus(Qt::OtherFocusReason);
    }
    setCursor(Qt::CrossCursor);
    if (m_rubberBand)
        m_rubberBand->hide();
    m_boxDragArmed = false;
    updateToolPill();
}

void GlobeView::afterToolInput()
{
    if (m_tool && m_tool->isDone())
        setInteraction({});
    else
        updateToolPill();
}


} // namespace vesk::app

#include "app/mainwindow/MainWindow.h"

#include "base/Version.h"

#include "app/globe/CoordinateTexts.h"
#include "app/globe/GlobeView.h"
#include "geo/CoordinateParser.h"
#include "app/kit/StyleSheet.h"
#include "app/shell/InterfaceFont.h"
#include "app/shell/ProcessHealth.h"
#include "app/shell/StartLocation.h"
#include "app/shell/Updater.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchHost.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDockWidget>
#include <QEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStatusBar>

namespace vesk::app {
namespace {

struct OverlayRow {
    const char *key;
    const char *label;
    const char *shortcut; // empty: none
    int layerKind;        // -1: a map graphic, not a layer
};

const OverlayRow kOverlays[] = {
    {"graticule", "Lat/Lon &Graticule", "Ctrl+G", -1},
    {"utm", "&UTM / MGRS Grid", "Ctrl+U", -1},
    {"slopeAngle", "Slope &Angle", "", 3},
    {"slopeAspect", "Slope As&pect", "", 4},
    {"sunShade", "Sun && &Shade", "", 5},
    {"terrainBands", "Custom &Terrain Coloring", "", 6},
    {"buildings", "3D &Buildings", "", 7},
    {"trees", "3D &Trees", "", 8},
    {"sky", "S&ky", "", -1},
};

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("VESK Dididovevov"));
    resize(1280, 800);

    m_globe = new GlobeView(this);
    setCentralWidget(m_globe);
    connect(m_globe, &GlobeView::message, this, [this](const QString &text) { log(text); });

    m_logPane = new QPlainTextEdit;
    m_logPane->setObjectName(QStringLiteral("LogPane"));
    m_logPane->setReadOnly(true);
    m_logPane->setFont(uiFont(11, 400));
    m_logDock = new QDockWidget(tr("Log"), this);
    m_logDock->setObjectName(QStringLiteral("LogDock"));
    m_logDock->setWidget(m_logPane);
    addDockWidget(Qt::BottomDockWidgetArea, m_logDock);
    m_logDock->hide();

    m_statusLabel = new QLabel;
    m_statusLabel->setProperty("role", "hint");
    statusBar()->addWidget(m_statusLabel, 1);
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setInterval(8000);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] {
        m_statusLabel->clear();
        m_statusLabel->setToolTip(QString());
    });

    WorkbenchHost host;
    host.setStatus = [this](const QString &text) { setStatus(text); };
    host.log = [this](const QString &text) { log(text); };
    // Until the side panel and the task area exist, a pane is shown in a dock
    // of its own (right for side panes, bottom for task panes), made once.
    const auto dockPane = [this](Qt::DockWidgetArea area) {
        return [this, area](QWidget *pane) {
            if (!pane)
                return;
            auto *dock = qobject_cast<QDockWidget *>(pane->parentWidget());
            if (!dock) {
                dock = new QDockWidget(this);
                dock->setObjectName(QStringLiteral("PaneDock%1").arg(findChildren<QDockWidget *>().size()));
                dock->setWidget(pane);
                addDockWidget(area, dock);
            }
            dock->show();
            dock->raise();
        };
    };
    host.showSidePane = dockPane(Qt::RightDockWidgetArea);
    host.showTaskPane = dockPane(Qt::BottomDockWidgetArea);
    m_workbench = new GisWorkbench(m_globe, this, std::move(host), this);

    buildProjectActions();
    buildOverlayActions();
}

void MainWindow::buildProjectActions()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    connect(file->addAction(tr("New Project")), &QAction::triggered, m_workbench, &GisWorkbench::newProject);
    connect(file->addAction(tr("Open Project…")), &QAction::triggered, m_workbench,
            &GisWorkbench::openProjectFromDialog);
    connect(file->addAction(tr("Save Project")), &QAction::triggered, m_workbench,
            &GisWorkbench::saveCurrentProject);
    connect(file->addAction(tr("Save Project As…")), &QAction::triggered, m_workbench,
            &GisWorkbench::saveProjectAs);
    menuBar()->addMenu(m_workbench->bookmarksMenu());
    m_workbench->rebuildBookmarks();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildOverlayActions()
{
    QMenu *menu = menuBar()->addMenu(tr("&View"));
    for (const auto &row : kOverlays) {
        const QString key = QString::fromLatin1(row.key);
        auto *action = menu->addAction(tr(row.label));
        if (*row.shortcut)
            action->setShortcut(QKeySequence(QString::fromLatin1(row.shortcut)));
        action->setCheckable(true);
        action->setChecked(key == QLatin1String("sky"));
        m_overlayActions.insert(key, action);
        const int kind = row.layerKind;
        connect(action, &QAction::toggled, this, [this, key, kind](bool on) {
            auto *engine = m_globe->engine();
            if (key == QLatin1String("graticule")) {
                engine->setGridVisible(false, on);
            } else if (key == QLatin1String("utm")) {
                engine->setGridVisible(true, on);
            } else if (key == QLatin1String("sky")) {
                engine->setSkyVisible(on);
            } else if (key == QLatin1String("buildings")) {
                m_globe->setBuildingsVisible(on);
            } else if (key == QLatin1String("trees")) {
                m_globe->setTreesVisible(on);
            } else if (on && !m_overlayLayers.contains(key)) {
                const quint64 id = engine->addLayer(vesk::map::LayerKind(kind), key.toStdString(), std::string(),
                                                    vesk::map::LayerOptions{});
                if (id)
                    m_overlayLayers.insert(key, id);
            } else if (!on && m_overlayLayers.contains(key)) {
                engine->removeLayer(m_overlayLayers.take(key));
            }
            m_globe->update();
        });
    }
}

void MainWindow::notBuilt(const QString &what)
{
    setStatus(tr("%1 is not part of this build yet.").arg(what));
}

void MainWindow::setShotMode(bool on) { m_shotMode = on; }

void MainWindow::restoreShell()
{
    if (m_restoredShell)
        return;
    m_restoredShell = true;
    QSettings settings;
    if (!settings.contains(QStringLiteral("globe/view/lat"))) {
        openNearUser();
    } else {
        m_globe->setView(settings.value(QStringLiteral("globe/view/lat")).toDouble(),
                         settings.value(QStringLiteral("globe/view/lon")).toDouble(),
                         settings.value(QStringLiteral("globe/view/range"), 12000.0).toDouble(),
                         settings.value(QStringLiteral("globe/view/heading")).toDouble(),
                         settings.value(QStringLiteral("globe/view/pitch"), -90.0).toDouble());
    }
    restoreGeometry(settings.value(QStringLiteral("layout/geometry")).toByteArray());
    QMainWindow::restoreState(settings.value(QStringLiteral("layout/state")).toByteArray());
    m_workbench->restoreSession();
}

bool MainWindow::startsMaximized() const
{
    return QSettings().value(QStringLiteral("layout/maximized"), true).toBool();
}

void MainWindow::offerSignIn()
{
    // The account service's sign-in dialog joins the window with the account subsystem.
}

void MainWindow::startUpdater()
{
    if (m_updater)
        return;
    m_updater = new Updater(QString::fromLatin1(base::kProgramVersion), [this](const QString &message) { log(message); }, this);
    connect(qApp, &QCoreApplication::aboutToQuit, m_updater, &Updater::installPending);
    m_updater->start(8000);
}

void MainWindow::openNearUser()
{
    // Notes whether the user touches the map before the answer comes.
    class TouchWatch : public QObject {
    public:
        using QObject::QObject;
        bool touched = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::Wheel:
            case QEvent::TouchBegin:
            case QEvent::KeyPress:
                touched = true;
                break;
            default:
                break;
            }
            return false;
        }
    };
    auto *watch = new TouchWatch(this);
    m_globe->installEventFilter(watch);
    auto *location = new StartLocation(this);
    location->lookup(
        [this, watch, location](std::optional<StartPlace> place) {
            m_globe->removeEventFilter(watch);
            watch->deleteLater();
            location->deleteLater();
            if (!place || watch->touched)
                return;
            m_globe->setView(place->lat, place->lon, place->rangeM, 0.0, -90.0);
            if (!place->label.isEmpty())
                log(tr("Opened over your area (%1). The map remembers your view from now on.").arg(place->label));
        },
        4000);
}

void MainWindow::saveState()
{
    if (!keepSettings)
        return;
    QSettings settings;
    settings.setValue(QStringLiteral("layout/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("layout/state"), QMainWindow::saveState());
    settings.setValue(QStringLiteral("layout/maximized"), isMaximized());
    settings.setValue(QStringLiteral("globe/view/lat"), m_globe->latitude());
    settings.setValue(QStringLiteral("globe/view/lon"), m_globe->longitude());
    settings.setValue(QStringLiteral("globe/view/range"), m_globe->range());
    settings.setValue(QStringLiteral("globe/view/heading"), m_globe->heading());
    settings.setValue(QStringLiteral("globe/view/pitch"), m_globe->pitch());
    m_workbench->saveSession();
}

void MainWindow::setStatus(const QString &message)
{
    log(message);
    m_statusLabel->setText(message);
    m_statusLabel->setToolTip(message);
    m_statusTimer.start();
}

QString MainWindow::statusText() const { return m_statusLabel->text(); }

void MainWindow::log(const QString &text)
{
    m_logPane->appendPlainText(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) +
                               QStringLiteral("  ") + text);
}

QStringList MainWindow::logLines() const { return m_logPane->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The GUI thread waits here on purpose: the watchdog must not take a
    // long final save for a hung interface.
    const auto waiting = [] {
        ProcessHealth &health = processHealth();
        health.heartbeatMs = health.timing.now();
    };
    m_workbench->waitForSessionSave(waiting); // a periodic save still running
    saveState();
    m_workbench->waitForSessionSave(waiting);
    QMainWindow::closeEvent(event);
}

// ---- operations the command line applies ----

void MainWindow::openProject(const QString &file) { m_workbench->openProject(file); }
void MainWindow::openData(const QString &file) { notBuilt(tr("Adding the data %1").arg(file)); }
void MainWindow::symboliseLastLayer(const QString &spec) { notBuilt(tr("Styling layers (%1)").arg(spec)); }
void MainWindow::showRibbonTab(const QString &name) { notBuilt(tr("The ribbon tab %1").arg(name)); }
void MainWindow::connectUas(const QString &link) { notBuilt(tr("The UAS link %1").arg(link)); }

void MainWindow::setNightMode(const QString &mode)
{
    Look look;
    if (mode == QLatin1String("off"))
        look = Look::Day;
    else if (mode == QLatin1String("dim"))
        look = Look::NightDim;
    else if (mode == QLatin1String("red"))
        look = Look::NightRed;
    else
        return;
    m_nightMode = mode;
    if (qApp)
        qApp->setStyleSheet(styleSheetTemplate(look));
}

void MainWindow::showLegend(bool on) { notBuilt(on ? tr("The map legend") : tr("The map legend")); }
void MainWindow::openTool(const QString &id, bool) { notBuilt(tr("The geoprocessing tool %1").arg(id)); }

void MainWindow::setBasemapById(const QString &id)
{
    if (!m_globe->setBasemap(id))
        setStatus(tr("No basemap with id '%1' — ignoring.").arg(id));
}

void MainWindow::openTerrainArchive(const QString &file) { openTerrainArchiveFile(file); }

bool MainWindow::openTerrainArchiveFile(const QString &path)
{
    const auto info = m_globe->openTerrainArchive(path);
    if (!info)
        return false;
    log(tr("Terrain archive: %1  (%2) — its heights win wherever it has tiles").arg(info->title, info->details));
    return true;
}
void MainWindow::addTileset(const QString &uri, const QString &token)
{
    if (const auto title = m_globe->addIonAsset(uri, token))
        log(tr("3D Tiles: %1").arg(*title));
}
void MainWindow::openMapArchive(const QString &file) { openMapArchiveFile(file); }

bool MainWindow::openMapArchiveFile(const QString &path) { return m_globe->openMapArchive(path, true).has_value(); }
void MainWindow::goToText(const QString &text) { goToCoordinate(text); }

bool MainWindow::goToCoordinate(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const auto parsed = vesk::geo::parseCoordinate(trimmed.toStdString());
    if (!parsed) {
        setStatus(coordinateErrorText(trimmed));
        return false;
    }
    log(tr("Go to %1  (%2)%3")
            .arg(latLonText(parsed->lat, parsed->lon),
                 QString::fromLatin1(vesk::geo::coordFormatName(parsed->format)),
                 parsed->lonFirst ? tr(" — read as longitude, latitude and swapped") : QString()));
    m_cameraSetFromOutside = true;
    m_globe->goTo(parsed->lat, parsed->lon);
    return true;
}
void MainWindow::openLink(const QString &link) { notBuilt(tr("Opening the link %1").arg(link)); }
void MainWindow::installPluginFile(const QString &path) { notBuilt(tr("Installing the plugin %1").arg(path)); }

void MainWindow::setCameraRangePitch(std::optional<double> range, std::optional<double> pitch)
{
    m_cameraSetFromOutside = true;
    m_globe->setRangeAndPitch(range, pitch);
}

void MainWindow::setOverlayByName(const QString &key, bool on)
{
    QAction *action = m_overlayActions.value(key);
    if (!action) {
        setStatus(tr("No overlay called \"%1\".").arg(key));
        return;
    }
    action->setChecked(on);
}

void MainWindow::signInToServer(const QString &address, const QString &, const QString &, const QString &)
{
    notBuilt(tr("Signing in to the server %1").arg(address));
}

void MainWindow::showPaneByName(const QString &name)
{
    static const QStringList known = {
        "contents", "layers", "viewshed", "pointinfo", "receiver", "basemaps", "symbology", "tools", "identify",
        "coordinates", "team", "server", "overview", "teamsync", "download", "table", "plugins", "plugins:get",
        "account", "none"};
    if (name == QLatin1String("none")) {
        m_logDock->hide();
        return;
    }
    if (!known.contains(name) && !name.startsWith(QLatin1String("server:"))) {
        setStatus(tr("No pane called %1.").arg(name));
        return;
    }
    if (m_workbench->showPaneByName(name))
        return;
    notBuilt(tr("The %1 pane").arg(name));
}

void MainWindow::viewshedFromText(const QString &text) { notBuilt(tr("The viewshed from %1").arg(text)); }
void MainWindow::profileFromText(const QString &points) { notBuilt(tr("The elevation profile along %1").arg(points)); }
void MainWindow::measureFromText(const QString &text) { notBuilt(tr("Measuring %1").arg(text)); }
void MainWindow::inspectText(const QString &text) { notBuilt(tr("Point Info at %1").arg(text)); }
void MainWindow::connectTak(const QString &url) { notBuilt(tr("The TAK relay %1").arg(url)); }
void MainWindow::setDownloadAddresses(bool) {}

bool MainWindow::startDownloadArea(const QString &box, const QString &, const QString &, const QString &,
                                   const QString &)
{
    notBuilt(tr("Saving the area %1 for offline use").arg(box));
    return false;
}

void MainWindow::replayNmea(const QString &file)
{
    setStatus(tr("Could not replay %1: %2").arg(file, tr("this build has no receiver support yet")));
}

void MainWindow::connectReceiver(const QString &port, int) { notBuilt(tr("The receiver on %1").arg(port)); }

void MainWindow::later(int ms, std::function<void()> call) { QTimer::singleShot(ms, this, std::move(call)); }

// ---- picture mode ----

bool MainWindow::isMapSettled() { return m_globe->isSettled(); }
bool MainWindow::isDownloadRunning() { return false; }

QPixmap MainWindow::grabWindow()
{
    QPixmap picture = grab();
    if (picture.isNull())
        return picture;
    QPainter painter(&picture);
    const QPoint origin = m_globe->mapTo(this, QPoint(0, 0));
    const QImage frame = m_globe->grabFramebuffer();
    if (!frame.isNull())
        painter.drawImage(QRect(origin, m_globe->size()), frame);
    for (QObject *child : m_globe->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && widget->isVisible() && !widget->isWindow())
            widget->render(&painter, origin + widget->pos(), QRegion(), QWidget::DrawChildren);
    }
    painter.end();
    return picture;
}

QString MainWindow::addressAtText(const QString &)
{
    // No address points are loaded in this build, so none is near.
    return QString();
}

bool MainWindow::printLayoutTo(const QString &path)
{
    setStatus(tr("The print layout could not be written to %1: this build has no print layout yet.").arg(path));
    return false;
}

} // namespace vesk::app

#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "app/mainwindow/owners/NotificationsOwner.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/ArchiveSources.h"
#include "app/mainwindow/owners/GlobeCommands.h"
#include "app/team/ui/TeamPane.h"
#include "app/mainwindow/panes/AccountWiring.h"
#include "app/mainwindow/panes/ServerWiring.h"
#include "app/mainwindow/panes/ReceiverWiring.h"
#include "app/mainwindow/panes/MapStylingWiring.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"
#include "app/mainwindow/panes/TeamWiring.h"
#include "app/mainwindow/panes/UasWiring.h"

#include "geoprocessing/ui/GeoprocessingPane.h"

#include "app/globe/GlobeView.h"
#include "map/overlays/keys/MapKeys.h"
#include "app/kit/CommandBar.h"
#include "app/server/ServerSession.h"
#include "app/shell/ModalClose.h"
#include "app/shell/ProcessHealth.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchProjectFiles.h"
#include "app/workbench/WorkbenchHost.h"
#include "base/Version.h"
#include "gnss/GnssLink.h"
#include "app/mainwindow/panes/PluginHost.h"
#include "plugins/manager/PluginManager.h"
#include "plugins/manager/ui/ConsentDialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

namespace vesk::app::mainwindow {
namespace {

const char kTitle[] = "VESK Dididovevov";

} // namespace

MainWindow::MainWindow(std::shared_ptr<const vesk::map::engine::EngineServices> engine, QWidget *parent,
                       const vesk::base::Clock &clock, const vesk::app::server::ui::ServerDialogs &serverDialogs)
    : QMainWindow(parent), m_clock(&clock)
{
    setObjectName(QStringLiteral("MainWindow"));
    // A window's frame flags are set before it holds any widget: changing
    // them later moves the whole tree, which styles every widget again.
    if (!qEnvironmentVariableIsSet("VESKGIS_NATIVE_TITLEBAR"))
        setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowTitle(QString::fromLatin1(kTitle));
    resize(1600, 950);
    // The window system's close reaches the window while a box is open.
    new shell::ModalClose(this);

    m_accountWiring = new AccountWiring(this);
    buildServerOwner(serverDialogs);
    m_mapKeys = new vesk::map::overlays::MapKeys(vesk::map::overlays::ProviderServices::fromEnvironment(), this);
    globe::GlobeServices globeServices = globe::GlobeServices::fromEnvironment(std::move(engine), *m_mapKeys);
    globeServices.clock = m_clock;
    m_globe = new globe::GlobeView(std::move(globeServices)); // parented when the shell places it
    buildCommandOwners();
    m_commands = std::make_unique<WindowCommands>(commandRoutes());

    workbench::WorkbenchHost host;
    host.showSidePane = [this](QWidget *pane) { showSidePane(pane); };
    host.showTaskPane = [this](QWidget *pane) { showTaskPane(pane); };
    host.setStatus = [this](const QString &text) { setStatus(text); };
    host.log = [this](const QString &text) { log(text); };
    host.storeSetting = [this](const QString &key, const QVariant &value) { storeSetting(key, value); };
    host.openMapArchive = [this](const QString &path) { return openMapArchiveFile(path); };
    host.openTerrainArchive = [this](const QString &path) { return openTerrainArchiveFile(path); };
    host.clock = m_clock;
    host.placesPanes = true; // made in their places by buildShell
    m_workbench = new workbench::GisWorkbench(m_globe, this, std::move(host), this);
    connect(m_workbench, &workbench::GisWorkbench::projectChanged, this, [this](const QString &path) {
        setWindowTitle(path.isEmpty() ? QString::fromLatin1(kTitle)
                                      : tr("%1 — %2").arg(QFileInfo(path).completeBaseName(), QString::fromLatin1(kTitle)));
    });

    buildReceiverOwner();
    buildAnalysisOwner();
    buildDownloadOwner();

    dialogs.runDialog = [](QDialog *dialog) { return dialog->exec(); };
    dialogs.warningBox = [this](const QString &title, const QString &text) { QMessageBox::warning(this, title, text); };
    dialogs.openFileIn = [this](const QString &caption, const QString &folder, const QString &filter) {
        return QFileDialog::getOpenFileName(this, caption, folder, filter);
    };
    dialogs.pluginConsent = vesk::plugins::manager::ui::consentDialogPrompt([this]() -> QWidget * { return this; });

    buildActions();
    buildReceiverActions();
    buildDownloadAction();
    buildPlugins();
    buildBasemapMenu();
    buildSettingsMenu();
    buildShell();
    buildStatusBar();
    m_accountWiring->attachButton(m_shell.commandBar->accountButton());

    m_notices = new NotificationsOwner({this, m_globe, m_shell.commandBar}, this);
    connect(m_shell.commandBar, &kit::CommandBar::minimizeRequested, this, &QWidget::showMinimized);
    connect(m_shell.commandBar, &kit::CommandBar::maximizeRequested, this,
            [this] { isMaximized() ? showNormal() : showMaximized(); });
    connect(m_shell.commandBar, &kit::CommandBar::closeRequested, this, &QWidget::close);

    applyDisplayState();
    enableCustomFrame();
    QTimer::singleShot(0, this, &MainWindow::wirePlugins);
    connectGlobe();

    auto *receiverTimer = new QTimer(this);
    connect(receiverTimer, &QTimer::timeout, m_receiver, &ReceiverWiring::refresh);
    receiverTimer->start(1000);

    m_archives->reopenSavedArchives();
    restoreLayout();
    if (!m_hasSavedView)
        openNearUser();
    m_accountWiring->load();
    connectServerSession();

    log(tr("VESK Dididovevov %1 (build %2)")
            .arg(QString::fromLatin1(base::kProgramVersion), QString::number(base::kProgramBuild)));
    log(tr("Terrain engine: Cesium Native 0.64 — a 3D globe on %1 elevation.").arg(QStringLiteral("Mapterhorn")));
    log(tr("Drag to pan · right-drag, middle-drag or Ctrl/Shift+drag to tilt and turn · wheel to zoom · "
           "double-click to fly in."));

    onBasemapChanged(m_globe->basemapId());
    m_status->onViewChanged();
    syncView3d();
    m_receiver->refresh();
}

MainWindow::~MainWindow()
{
    clearResizeCursor();
    // Plugins stop while the panes and bars they reach still exist: a
    // stopping plugin withdraws its TAK links from the team pane.
    if (m_pluginHost)
        m_pluginHost->stopAll();
    // A tool run may be sampling the globe's heights: it ends before the
    // globe (and its engine) go.
    if (m_shell.toolsPane)
        m_shell.toolsPane->releaseEngine();
    if (m_pluginHost)
        m_pluginHost->waitForHeights();
}

void MainWindow::connectGlobe()
{
    // The status bar's owner follows the cursor, the view, the tiles and the
    // map's messages itself (owners/StatusBarOwner).
    connect(m_globe, &globe::GlobeView::viewChanged, this, &MainWindow::syncView3d);
    connect(m_globe, &globe::GlobeView::basemapChanged, this, &MainWindow::onBasemapChanged);
    connect(m_globe, &globe::GlobeView::contextRequested, this, &MainWindow::showMapContextMenu);
    connect(m_globe, &globe::GlobeView::toolChanged, this, [this](globe::MapTool tool) { syncToolActions(int(tool)); });
}

QAction *MainWindow::action(const QString &text) const { return m_menus.actions.value(text); }

void MainWindow::syncView3d()
{
    const bool blocked = m_menus.view3dAction->blockSignals(true);
    m_menus.view3dAction->setChecked(m_globe->pitch() > -80.0);
    m_menus.view3dAction->blockSignals(blocked);
}

kit::NotificationCenter *MainWindow::notifications() const { return m_notices ? m_notices->center() : nullptr; }

// ---- messages ----

void MainWindow::log(const QString &text)
{
    if (m_status)
        m_status->log(text);
    else
        m_earlyLines.keep(m_clock->wallMs(), text, false);
}

void MainWindow::setStatus(const QString &text)
{
    if (m_status)
        m_status->setStatus(text);
    else
        m_earlyLines.keep(m_clock->wallMs(), text, true);
}

// ---- window events ----

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The GUI thread waits here on purpose: the watchdog must not take a
    // long final save for a hung interface.
    const auto waiting = [] {
        shell::ProcessHealth &health = shell::processHealth();
        health.heartbeatMs = health.timing.now();
    };
    // The team's links stop first: nothing a peer sends can hold the save.
    if (m_team)
        m_team->stopLinks();
    // The layout is read while the window still shows it; then the window
    // and any box left open over it go at once, and the session (which can
    // take a minute for millions of drawn features) is saved without them.
    // The session file is written under a temporary name and renamed when
    // whole, so a process ended before the save finishes keeps the old one.
    if (keepSettings)
        saveLayout();
    shell::endModalBoxes();
    shell::hideWindowNow(this);
    m_workbench->parts().projectFiles->waitForSessionSave(waiting); // a periodic save still running
    if (keepSettings)
        m_workbench->saveSession();
    m_workbench->parts().projectFiles->waitForSessionSave(waiting);
    if (m_pluginHost)
        m_pluginHost->stopAll();
    // A box still waiting for an answer ends as cancelled, so no nested
    // event loop outlives the window.
    shell::endModalBoxes();
    QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && m_shell.commandBar && m_customFrame)
        m_shell.commandBar->setMaximized(isMaximized());
    QMainWindow::changeEvent(event);
}

} // namespace vesk::app::mainwindow

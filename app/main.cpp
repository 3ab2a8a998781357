// VESKGIS: start-up and shut-down in their fixed order.
#include "app/globe/EngineView.h"
#include "base/Version.h"
#include "app/globe/GlobeView.h"
#include "app/kit/StyleSheet.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/panes/AccountWiring.h"
#include "app/workbench/GisWorkbench.h"
#include "app/shell/CommandLine.h"
#include "app/shell/CrashHooks.h"
#include "app/shell/ErrorReporter.h"
#include "ui/kit/ExternalLinks.h"
#include "app/shell/GraphicsFaultDetector.h"
#include "ui/kit/InterfaceFont.h"
#include "ui/kit/WheelGuard.h"
#include "app/shell/LogFile.h"
#include "app/shell/OpenGlProbe.h"
#include "app/shell/PictureMode.h"
#include "app/shell/ProcessSupervisor.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/StopSignals.h"
#include "app/shell/TouchScrolling.h"
#include "app/shell/UiWatchdog.h"
#include "geo/GeoWarnings.h"
#include "gis/GdalSetup.h"
#include "map/engine/facade/MapFacade.h"
#include "map/engine/io/AssetContext.h"
#include "map/overlays/OverlayFactories.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QPalette>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using vesk::app::shell::applyCommandLine;
using vesk::app::shell::CommandLine;
using vesk::app::shell::kShotTickMs;
using vesk::app::shell::makeShotSettingsDir;
using vesk::app::shell::OpenGlProbeResult;
using vesk::app::shell::parseShotDelay;
using vesk::app::shell::probeOpenGl;
using vesk::app::shell::relaunchWithSoftwareOpenGL;
using vesk::app::shell::ShotContext;
using vesk::app::shell::TouchScrolling;

namespace {

// How often the live window gives the free pages of its heap back.
constexpr int kGiveBackInterval = 30000; // ms

using namespace vesk::app::mainwindow;
using namespace vesk::app::shell;

void installFonts()
{
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/AtkinsonHyperlegible-Regular.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/AtkinsonHyperlegible-Bold.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/AtkinsonHyperlegible-Italic.ttf"));
    QFile regular(QStringLiteral(":/fonts/AtkinsonHyperlegible-Regular.ttf"));
    if (regular.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = regular.readAll();
        vesk::map::engine::setLabelFont(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
}

void setApplicationNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(vesk::base::kProgramVersion));
}

// Whether the command line asks only for the help or version text (and
// parses): answered without a display, before the GUI application exists.
bool asksForHelpOrVersion(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    CommandLine commandLine;
    if (!commandLine.parse(arguments))
        return false;
    const QCommandLineParser &parser = commandLine.parser();
    return parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
           parser.isSet(QStringLiteral("version"));
}

// Without a display the window cannot exist. Qt would end the process with
// an abort, which a supervisor takes for a crash and restarts; instead the
// user gets one sentence and the exit code 1, which is not restarted.
constexpr const char *kNoDisplay = "VESKGIS needs a display for its window and none is set (neither DISPLAY nor "
                                   "WAYLAND_DISPLAY); start it in a desktop session or under xvfb-run.\n";
constexpr const char *kDisplayUnreachable = "VESKGIS could not open a display for its window (%s); start it in a "
                                            "desktop session or under xvfb-run.\n";

bool displayNamed()
{
    // A platform chosen by name (offscreen, a test's own) needs no display variable.
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// While the GUI application is made: Qt's own lines are held back, and a
// fatal one (no platform could be opened) ends the process with our
// sentence in place of Qt's abort. Once made, the held lines go out as
// they would have.
struct DisplayStartGuard {
    static std::vector<std::pair<QtMsgType, std::string>> &held()
    {
        static std::vector<std::pair<QtMsgType, std::string>> lines;
        return lines;
    }
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (type == QtFatalMsg) {
            QByteArray tried;
            for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"})
                if (!qEnvironmentVariableIsEmpty(name)) {
                    tried = QByteArray(name) + '=' + qgetenv(name);
                    break;
                }
            std::fprintf(stderr, kDisplayUnreachable, tried.constData());
            std::fflush(stderr);
            std::_Exit(1);
        }
        held().emplace_back(type, text.toStdString());
    }
    QtMessageHandler previous = qInstallMessageHandler(&DisplayStartGuard::handler);
    void release()
    {
        qInstallMessageHandler(previous);
        for (const auto &[type, text] : held()) {
            switch (type) {
            case QtDebugMsg: qDebug("%s", text.c_str()); break;
            case QtInfoMsg: qInfo("%s", text.c_str()); break;
            case QtCriticalMsg: qCritical("%s", text.c_str()); break;
            default: qWarning("%s", text.c_str()); break;
            }
        }
        held().clear();
    }
};

// Stops the engine's worker pool after the main window is gone, however
// main is left from the window's construction on.
struct EngineShutdownGuard {
    const vesk::map::engine::EngineServices &services;
    ~EngineShutdownGuard() { vesk::map::engine::shutdown(services); }
};

// A later start's command line, applied to the running window as its own
// was at start (never in picture mode), read against the folder it was
// started in.
void handOverCommandLine(const QStringList &arguments, const QString &workingFolder, WindowCommands &commands)
{
    // Files named relative to that folder are made whole paths, as some are
    // opened after this call returns.
    QStringList resolved = arguments;
    for (qsizetype i = 1; i < resolved.size(); ++i) {
        const QString &argument = resolved[i];
        if (argument.startsWith(QLatin1Char('-')) || argument.contains(QLatin1String("://")) || workingFolder.isEmpty())
            continue;
        const QFileInfo file(QDir(workingFolder), argument);
        if (QFileInfo(argument).isRelative() && file.exists())
            resolved[i] = file.absoluteFilePath();
    }
    CommandLine handed;
    if (!handed.parse(resolved)) {
        qWarning("a later start's command line was not understood: %s", qUtf8Printable(handed.errorText()));
        return;
    }
    const QString here = QDir::currentPath();
    const bool moved = !workingFolder.isEmpty() && QDir::setCurrent(workingFolder);
    applyCommandLine(handed, commands, false);
    if (moved)
        QDir::setCurrent(here);
}

} // namespace

int main(int argc, char **argv)
{
    if (std::optional<int> supervisorExit = vesk::app::shell::ProcessSupervisor::startOrAdopt(argc, argv))
        return *supervisorExit;
    // The map engine runs some thirty worker threads, and glibc gives every
    // thread that allocates an arena of its own (up to eight a core); each
    // arena keeps the pages of its busiest moment, so a minute of tile work
    // left about 100 MB resident in arenas no thread was using. Two arenas
    // serve them all: the workers spend their time drawing and decoding,
    // not in malloc.
    mallopt(M_ARENA_MAX, 2);
    vesk::ui::kit::rememberLaunchEnvironment();

    if (asksForHelpOrVersion(argc, argv)) {
        QCoreApplication core(argc, argv);
        setApplicationNames();
        CommandLine commandLine;
        commandLine.process(core); // prints and ends the process
        return 0;
    }

    if (!displayNamed()) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    QSurfaceFormat::setDefaultFormat(vesk::app::globe::EngineView::surfaceFormat());
    DisplayStartGuard displayGuard;
    QApplication app(argc, argv);
    displayGuard.release();
    setApplicationNames();
    QGuiApplication::setDesktopFileName(QStringLiteral("veskgis"));

    vesk::app::shell::installLogFile();
    vesk::app::shell::logging::setMessageHooks(&vesk::app::shell::GraphicsFaultDetector::feed, &reportMessageHook);
    vesk::app::shell::installCrashHooks();
    vesk::geo::setWarningHandler([](const std::string &text) { qWarning("%s", text.c_str()); });
    app.setStyleSheet(vesk::app::kit::applicationStyleSheet()); // once; never replaced
    auto *touch = new TouchScrolling(&app);
    app.installEventFilter(touch);
    app.installEventFilter(new vesk::ui::kit::WheelGuard(&app));
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::All, QPalette::PlaceholderText, QColor(210, 214, 218));
    QApplication::setPalette(palette);
    installFonts();
    QApplication::setFont(uiFont(12, 400));

    CommandLine commandLine;
    commandLine.process(app);
    const bool shotMode = commandLine.isSet(QStringLiteral("shot"));

    // One program per user: a later start hands its command line to the
    // running one and ends; one that cannot reach it runs apart from its files.
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<QTemporaryDir> guestFolders;
    QString guestNotice;
    if (!shotMode) {
        instance = std::make_unique<SingleInstance>();
        QString why;
        const InstanceRole role = instance->start(QCoreApplication::arguments(), &why);
        if (role == InstanceRole::HandedOff)
            return 0;
        if (role == InstanceRole::Guest) {
            instance.reset();
            guestFolders = std::make_unique<QTemporaryDir>();
            if (guestFolders->isValid())
                useGuestFolders(guestFolders->path());
            guestNotice = QCoreApplication::translate(
                              "main", "Another VESK Dididovevov of yours is running but could not be reached (%1); this "
                                      "window keeps its settings, session and plugins apart and forgets them when closed.")
                              .arg(why);
            qWarning("%s", qUtf8Printable(guestNotice));
        }
    }

    if (!shotMode)
        vesk::app::shell::installReporter();

    {
        OpenGlProbeResult probe = probeOpenGl();
        if (probe.tooOld())
            relaunchWithSoftwareOpenGL(
                QCoreApplication::arguments(), vesk::app::shell::ProcessSupervisor::isSupervised(),
                vesk::app::shell::ProcessSupervisor::reasonName(vesk::app::shell::ProcessSupervisor::recoveredReason()));
        // A run that could switch to software OpenGL has been replaced by
        // now; one that could not goes on with the context it was offered.
        if (!probe.created) {
            qCritical("VESK Dididovevov needs OpenGL 4.1; the graphics driver offered no usable OpenGL");
            if (!shotMode)
                QMessageBox::critical(nullptr, QStringLiteral("VESK Dididovevov"),
                                      vesk::app::globe::EngineView::checkOpenGL(QStringLiteral("no usable OpenGL")),
                                      QMessageBox::Ok);
            vesk::app::shell::drainReporter(3000);
            return 1;
        }
    }

    // Made after the check, which may replace the process by a software run.
    std::unique_ptr<QTemporaryDir> shotSettings;
    if (shotMode) {
        shotSettings = makeShotSettingsDir();
        // Without its own store the run would read and write settings in a
        // folder of nobody's choosing (the path would be empty): stop instead.
        if (!shotSettings->isValid()) {
            qCritical("picture mode could not make its temporary settings folder: %s",
                      qUtf8Printable(shotSettings->errorString()));
            return 1;
        }
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, shotSettings->path());
    }

    // The engine's services, built once here, handed to the window and kept
    // until main ends.
    const auto engineServices = vesk::map::engine::programEngineServices(
        std::make_shared<const vesk::map::engine::ImageryFactories>(vesk::map::overlays::makeImageryFactories()));
    vesk::gis::setGdalData(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data")).toStdString());

    // Outside picture mode a polite stop signal closes the window as the user
    // would; installed before the session is read, so a stop during a long
    // start waits for the event loop instead of ending the process. A picture
    // run ends its event loop, so its temporary settings go with it.
    vesk::app::shell::StopSignals *stopSignals = vesk::app::shell::StopSignals::install(&app);
    if (shotMode && stopSignals)
        QObject::connect(stopSignals, &vesk::app::shell::StopSignals::stopRequested, &app, [](int signalNumber) {
            qWarning("stop signal %d received; the picture run ends without a picture", signalNumber);
            QCoreApplication::exit(128 + signalNumber);
        });

    EngineShutdownGuard engineShutdown{*engineServices};
    auto window = std::make_unique<MainWindow>(engineServices);
    if (shotMode) {
        window->setKeepSettings(false);
        window->setShotMode(true);
    } else {
        window->restoreShell();
    }
    WindowCommands &commands = window->commands();
    applyCommandLine(commandLine, commands, shotMode);

    int result = 0;
    if (shotMode) {
        vesk::app::shell::showShotWindow(window.get(), commandLine.value(QStringLiteral("shot-size")));
        QElapsedTimer clock;
        auto *settle = new QTimer(&app);
        // On time to the millisecond: a coarse timer may fire a tick a few
        // milliseconds early, just short of the capture delay, and the
        // picture then waits a whole tick more.
        settle->setTimerType(Qt::PreciseTimer);
        ShotContext context;
        context.timer = settle;
        context.window = &commands;
        context.elapsedMs = [&clock] { return clock.elapsed(); };
        context.delayMs = parseShotDelay(commandLine.value(QStringLiteral("shot-delay")));
        context.shotPath = commandLine.value(QStringLiteral("shot"));
        if (commandLine.isSet(QStringLiteral("address-at")))
            context.addressAt = commandLine.value(QStringLiteral("address-at")).trimmed();
        if (commandLine.isSet(QStringLiteral("print")))
            context.printPath = commandLine.value(QStringLiteral("print"));
        QObject::connect(settle, &QTimer::timeout, &app, [&context] { vesk::app::shell::captureShot(context); });
        // The frame the map settles on is taken as soon as it is on screen;
        // queued, so the capture's own drawing comes after that frame's.
        QObject::connect(
            window->globe(), &QOpenGLWidget::frameSwapped, &app, [&context] { vesk::app::shell::captureShot(context); },
            Qt::QueuedConnection);
        clock.start();
        settle->start(kShotTickMs);
        result = app.exec();
    } else {
        if (window->startsMaximized())
            window->showMaximized();
        else
            window->show();
        MainWindow *w = window.get();
        vesk::app::shell::UiWatchdog::start([w] {
            QGuiApplication::setQuitOnLastWindowClosed(false);
            w->close();
        });
        if (stopSignals) {
            QObject::connect(stopSignals, &vesk::app::shell::StopSignals::stopRequested, w, [w](int signalNumber) {
                qInfo("stop signal %d received; closing the window", signalNumber);
                // A close that outlasts the watchdog's cut-off ends with 128 + N,
                // as the signal itself would have.
                vesk::app::shell::UiWatchdog::beginShutdown(128 + signalNumber);
                w->close();
                QCoreApplication::exit(0);
            });
        }
        auto *periodicSave = new QTimer(&app);
        QObject::connect(periodicSave, &QTimer::timeout, w, [w] { w->saveState(); });
        periodicSave->start(60000);
        // Tiles come and go in blocks of every size, and glibc keeps the
        // pages of freed blocks between live ones: after ten minutes of
        // panning some 20 MB of the heap was free yet resident, and growing.
        // Every 30 s a pool thread hands those pages back (a few
        // milliseconds, off the GUI thread).
        auto *giveBack = new QTimer(&app);
        QObject::connect(giveBack, &QTimer::timeout, &app, [] { QThreadPool::globalInstance()->start([] { malloc_trim(0); }); });
        giveBack->start(kGiveBackInterval);
        const vesk::app::shell::RestartReason reason = vesk::app::shell::ProcessSupervisor::recoveredReason();
        if (reason != vesk::app::shell::RestartReason::None) {
            const QString notice = vesk::app::shell::ProcessSupervisor::recoveredNotice(reason);
            qWarning("%s", notice.toUtf8().constData());
            QTimer::singleShot(1500, w, [w, notice] { w->setStatus(notice); });
        }
        if (!guestNotice.isEmpty())
            QTimer::singleShot(1500, w, [w, guestNotice] { w->setStatus(guestNotice); });
        if (instance)
            QObject::connect(instance.get(), &SingleInstance::argumentsReceived, w,
                             [w, &commands](const QStringList &arguments, const QString &workingFolder) {
                                 handOverCommandLine(arguments, workingFolder, commands);
                                 w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
                                 w->show();
                                 w->raise();
                                 w->activateWindow();
                             });
        window->offerSignIn();
        // The map items follow the account (not in picture mode).
        window->accountWiring()->startSync(window->workbench()->document());
        window->startUpdater();
        result = app.exec();
    }

    // The window is closed and its session saved: tiles still on their way
    // are of no use now, and waiting for a network that does not answer
    // would hold the exit for up to the engine's load deadline.
    vesk::map::engine::abortNetworkTransfers(*engineServices);
    window.reset();
    return result;
}

/*
 * Runs one plugin's script in an engine of its own and carries calls both ways between script and
 * host. Calls into the script pass through callGlobal or the startup and stop steps, each
 * bracketed by openCall and closeCall, which keep the nesting depth and the time budget. Calls out
 * of the script arrive in hostCall, which looks the operation up in the table the areas filled at
 * start. Timeouts, memory overruns and stops are recorded as flags while script is on the stack
 * and acted on afterwards, so the engine goes only at depth zero. The areas are made once with the
 * runtime and serve every start.
 */
#include "plugins/PluginRuntime.h"

#include "base/BoundedJson.h"
#include "plugins/PluginRuntimeClock.h"
#include "plugins/RegularFile.h"
#include "plugins/api/BusOperations.h"
#include "plugins/api/CoreOperations.h"
#include "plugins/api/DeviceOperations.h"
#include "plugins/api/ItemOperations.h"
#include "plugins/api/MapOperations.h"
#include "plugins/api/NetworkOperations.h"
#include "plugins/api/PaneOperations.h"
#include "plugins/api/StorageOperations.h"
#include "plugins/api/TakOperations.h"
#include "plugins/api/UiOperations.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

namespace vesk::plugins {

namespace {

// QJsonDocument holds an array or an object, not a bare value, so the value travels inside a
// one-element array: 5 becomes "[5]", three bytes, and the middle one is kept.
QString compactJson(const QJsonValue &value)
{
    QJsonArray wrap{value};
    QByteArray text = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
    // Drop the surrounding [ and ].
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

// An array keeps its own brackets here, which the replies of hostCall and the argument lists of
// dispatch and serve rely on.
QString compactJson(const QJsonArray &array) { return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)); }

// The runtime's table of operations, as the areas fill it.
class OperationTable final : public PluginOperationRegistry {
public:
    // Writes straight into the map it is given. installOps keeps the table on its stack, so an
    // area may use the registry during install() but not hold on to it.
    explicit OperationTable(std::map<QString, PluginOperation> &ops) : m_ops(ops) {}
    void add(const QString &name, PluginOperation operation) override { m_ops[name] = std::move(operation); }

private:
    std::map<QString, PluginOperation> &m_ops;
};

} // namespace

// ---------------------------------------------------------------------------

PluginRuntime::PluginRuntime(PluginManifest manifest, QString folder, QString dataFolder, PluginHostHooks *hooks, PluginBus *bus,
                             QObject *parent)
    : QObject(parent), m_manifest(std::move(manifest)), m_folder(std::move(folder)), m_dataFolder(std::move(dataFolder)),
      m_hooks(hooks), m_bus(bus)
{
    // The variable replaces the default budget only when it is a whole number above zero: "2500"
    // gives 2500 ms, while "0", "2.5" or "fast" leave the default in place.
    if (const char *env = std::getenv("VESK_PLUGIN_CALL_BUDGET_MS")) {
        bool ok = false;
        const int ms = QByteArray(env).toInt(&ok);
        if (ok && ms > 0)
            m_budgetMs = ms;
    }
    // The areas outlast a stop and start of the plugin; what changes per start is the engine and
    // the operation table. Their contexts read the manifest, folders, hooks and bus, which the
    // initialiser list has already set by now.
    m_core = std::make_unique<CoreOperations>(operationContext());
    m_ui = std::make_unique<UiOperations>(operationContext());
    m_panes = std::make_unique<PaneOperations>(operationContext());
    m_map = std::make_unique<MapOperations>(operationContext());
    m_items = std::make_unique<ItemOperations>(operationContext());
    m_tak = std::make_unique<TakOperations>(operationContext());
    m_devices = std::make_unique<DeviceOperations>(operationContext());
    m_network = std::make_unique<NetworkOperations>(operationContext());
    m_storage = std::make_unique<StorageOperations>(operationContext());
    m_location = std::make_unique<LocationOperations>(operationContext());
    m_busOps = std::make_unique<BusOperations>(operationContext());
}

// Builds the record an area keeps for its whole life. The functions capture `this`, so they must
// not be called once the runtime is gone.
PluginOperationContext PluginRuntime::operationContext()
{
    PluginOperationContext ctx;
    ctx.runtime = this;
    ctx.hooks = m_hooks;
    ctx.bus = m_bus;
    ctx.manifest = &m_manifest;
    ctx.folder = m_folder;
    ctx.dataFolder = m_dataFolder;
    // Asked afresh at each call: the context is built in the constructor, before any start, so a
    // copied flag would never show the plugin running.
    ctx.isRunning = [this] { return m_running; };
    ctx.takeId = [this] { return takeId(); };
    ctx.log = [this](const QString &level, const QString &text) { appendLog(level, text); };
    ctx.checkPermission = [this](int permission, const QString &operation, QString *error) {
        return checkPermission(permission, operation, error);
    };
    ctx.dispatch = [this](int callbackId, const QJsonArray &args, const QString &label) { dispatch(callbackId, args, label); };
    ctx.settle = [this](int promiseId, bool ok, const QJsonValue &value) { settle(promiseId, ok, value); };
    ctx.settleLater = [this](int promiseId, bool ok, const QJsonValue &value) { settleLater(promiseId, ok, value); };
    ctx.release = [this](int callbackId) { release(callbackId); };
    ctx.listenersChanged = [this] { emit listenersChanged(); };
    ctx.menusChanged = [this] { emit menusChanged(); };
    return ctx;
}

// Refills the table from nothing. The order of the areas matters only if two register the same
// name, where the later one in the list wins.
void PluginRuntime::installOps()
{
    m_ops.clear();
    OperationTable table(m_ops);
    PluginOperationArea *const areas[] = {m_core.get(),    m_ui.get(),       m_panes.get(),   m_map.get(),
                                          m_items.get(),   m_tak.get(),      m_devices.get(), m_network.get(),
                                          m_storage.get(), m_location.get(), m_busOps.get()};
    for (PluginOperationArea *area : areas)
        area->install(table);
}

PluginRuntime::~PluginRuntime()
{
    // With open calls still counted, tearDown would only mark itself pending and return; zeroing
    // the depth makes it finish here, while the areas still exist.
    m_callDepth = 0;
    tearDown();
    m_engine.reset();
}

// Whole seconds show no decimals: 5000 ms reads "5" and 2500 ms reads "2.5".
QString PluginRuntime::budgetSeconds() const { return QString::number(m_budgetMs / 1000.0); }

// Keeps the newest kMaxLogLines lines and drops the oldest beyond that.
void PluginRuntime::appendLog(const QString &level, const QString &text)
{
    const QString line =
        QStringLiteral("%1 %2 %3").arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")), level.toUpper(), text);
    m_logLines.push_back(line);
    while (m_logLines.size() > static_cast<std::size_t>(kMaxLogLines))
        m_logLines.pop_front();
    emit logged(line);
    // Lines of level "info" stay in the plugin's own log; any other level also goes to the host's
    // log, without the time but with the plugin's name.
    if (level != QLatin1String("info") && m_hooks && m_hooks->log)
        m_hooks->log(QStringLiteral("Plugin %1: %2").arg(QString::fromStdString(m_manifest.name), text));
}

// The time the current call has spent, less the time the user was being waited on since it began.
// Started at 1000 with 500 already waited, now 9000 with 7500 waited: 8000 passed, 7000 of it
// waiting, so 1000 ms count. Without a started clock the answer is 0.
std::int64_t PluginRuntime::callElapsedMs() const
{
    if (m_clock.startedMs < 1)
        return 0;
    return runtime_clock::nowMs() - m_clock.startedMs - (runtime_clock::waitedMs(m_clock.level) - m_clock.waitedAtStart);
}

// The engine's shouldStop callback. Answering true ends the script, and m_timedOut outlives that
// so stopIfCutOff can report the overrun once the call has returned. Spending exactly the budget
// is still allowed.
bool PluginRuntime::watchdog()
{
    if (m_clock.startedMs >= 1 && callElapsedMs() > m_budgetMs) {
        m_timedOut = true;
        return true;
    }
    return false;
}

// Opens a call into the script. On false nothing was counted, so closeCall must not follow; on
// true exactly one closeCall must. `force` skips the nesting limit, which is why start() need not
// look at the result.
bool PluginRuntime::openCall(bool force)
{
    if (!force && runtime_clock::currentLevel() >= kMaxCallNesting)
        return false;
    // The level comes from runtime_clock and is what waiting time is looked up by; m_callDepth
    // counts this runtime's calls alone.
    const int level = runtime_clock::enterCall();
    ++m_callDepth;
    // The outermost call starts the clock. A call that starts while the
    // user is asked something beneath it (the plugin's own timer in a
    // dialog's event loop) runs on a clock of its own until it returns; the
    // paused one carries on after it.
    const bool first = m_callDepth == 1;
    if (first || runtime_clock::waiting(m_clock.level)) {
        if (!first)
            m_pausedClocks.push_back(m_clock);
        // The depth is stored to mark which call owns the clock. If a timer at depth 2 got a new
        // clock, a further call at depth 3 with nobody waiting shares it, and only closing depth 2
        // brings the paused clock back.
        m_clock = CallClock{runtime_clock::nowMs(), level, runtime_clock::waitedMs(level), m_callDepth};
    }
    return true;
}

void PluginRuntime::closeCall()
{
    runtime_clock::leaveCall();
    // Compared before the depth is lowered, since the clock carries the depth of the call that is
    // just ending.
    if (m_callDepth == m_clock.depth && !m_pausedClocks.empty()) {
        m_clock = m_pausedClocks.back();
        m_pausedClocks.pop_back();
    }
    if (--m_callDepth == 0) {
        m_clock = CallClock{};
        m_pausedClocks.clear();
    }
}

// Records how a call ended without stopping anything: the engine is still in use here, so running
// out of memory only sets a flag for stopIfCutOff. An error thrown after a timeout is not logged,
// as the overrun message covers it.
void PluginRuntime::noteEngineResult(const ScriptResult &r, const QString &label)
{
    if (r.status == ScriptStatus::OutOfMemory) {
        m_outOfMemory = true;
    } else if (r.status == ScriptStatus::Threw && !m_timedOut && !m_stopAnnounced) {
        // Once a stop is announced, the outer call still running meets only
        // "the plugin has stopped" answers; their errors are no news.
        appendLog(QStringLiteral("error"), QStringLiteral("%1: %2").arg(label.isEmpty() ? QStringLiteral("Error") : label,
                                                                        QString::fromStdString(r.error)));
    }
}

// Starts in two timed steps, loading the main module and then calling activate(), each closed by
// endStartupStep. Returns true only when the plugin is running at the end; on failure the reason
// is in m_lastError. Calling it on a running plugin changes nothing.
bool PluginRuntime::start()
{
    if (m_running)
        return true;
    if (m_teardownPending)
        return false; // the old engine is still executing
    // A previous run may have left these set; a stale timeout or memory flag would make this start
    // fail at its first step.
    m_lastError.clear();
    m_stopAnnounced = false;
    m_timedOut = false;
    m_outOfMemory = false;
    QDir().mkpath(m_dataFolder);

    QString bridge;
    {
        QFile f(QStringLiteral(":/sdk/vesk-runtime.js"));
        if (f.open(QIODevice::ReadOnly))
            bridge = QString::fromUtf8(f.readAll());
    }
    // A file that cannot be opened and an empty one end the same way, before an engine is made.
    if (bridge.isEmpty()) {
        m_lastError = QStringLiteral("VESK Dididovevov could not find its plugin runtime.");
        appendLog(QStringLiteral("error"), m_lastError);
        emit stateChanged();
        return false;
    }

    m_engine.reset();
    const QString root = QDir::cleanPath(QFileInfo(m_folder).absoluteFilePath());
    PluginEngine::Callbacks cb;
    // The engine's callbacks hold `this`, so the engine must not outlive the runtime; the
    // destructor resets it.
    cb.host = [this](const std::string &op, const std::string &args) {
        return hostCall(QString::fromStdString(op), QByteArray::fromStdString(args)).toStdString();
    };
    cb.unhandledRejection = [this](const std::string &text) {
        appendLog(QStringLiteral("error"), QStringLiteral("Unhandled promise rejection: %1").arg(QString::fromStdString(text)));
    };
    cb.shouldStop = [this] { return watchdog(); };
    m_engine = PluginEngine::create(root.toStdString(), std::move(cb));
    if (!m_engine) {
        m_lastError =
            QStringLiteral("The plugin did not load: %1").arg(QStringLiteral("runtime: the script engine could not start"));
        appendLog(QStringLiteral("error"), m_lastError);
        emit stateChanged();
        return false;
    }
    // Set before any script runs, because hostCall answers "the plugin has stopped" to whatever
    // the bridge or the main module asks while this is false.
    m_running = true;
    installOps();

    // Starts the clock for loading: the bridge, the main module and the jobs it queues share one
    // budget. endStartupStep closes this call.
    openCall(true);
    QString loadError;
    bool loadFailed = false; // the error text itself may be empty
    ScriptResult r = m_engine->runBridge(bridge.toStdString(), "vesk-runtime.js");
    if (r.status == ScriptStatus::Threw) {
        loadFailed = true;
        loadError = QStringLiteral("runtime: %1").arg(QString::fromStdString(r.error));
    }
    if (r.status == ScriptStatus::OutOfMemory)
        m_outOfMemory = true;
    if (r.ok()) {
        // The manifest's path rule takes a backslash for a folder separator as
        // well as '/': "src\main.js" names src/main.js, as the installer read it.
        const QString main = QString::fromStdString(m_manifest.main).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // The main file as a cleaned absolute path, so "src/./main.js" and "src/main.js" name the
        // same module.
        const QString mainPath = QDir::cleanPath(QDir(root).absoluteFilePath(main));
        // Puts the main file through the rule for imports by treating it as "./src/main.js"
        // imported from a file "main" in the plugin's folder. Its error is looked at after the
        // file check, so a missing file is reported as missing.
        ModuleResolution where = resolvePluginImport(root.toStdString(), (root + QStringLiteral("/main")).toStdString(),
                                                     "./" + QDir(root).relativeFilePath(mainPath).toStdString());
        // Only a regular file is read: a FIFO would block this thread before
        // the watchdog could run.
        RegularFileStatus mainStatus = RegularFileStatus::Missing;
        // Opened only to learn what kind of file it is, and closed at once; the engine loads the
        // module by its path.
        const int mainFd = openRegularFile(QFile::encodeName(mainPath).toStdString(), &mainStatus);
        if (mainFd >= 0)
            ::close(mainFd);
        if (mainFd < 0) {
            loadFailed = true;
            loadError = (mainStatus == RegularFileStatus::NotRegular ? QStringLiteral("the main file %1 is not a regular file")
                                                                     : QStringLiteral("the main file %1 is missing"))
                            .arg(QString::fromStdString(m_manifest.main));
        } else if (!where.error.empty()) {
            loadFailed = true;
            loadError = QStringLiteral("ReferenceError: %1").arg(QString::fromStdString(where.error));
        } else {
            r = m_engine->loadModule(mainPath.toStdString());
            // Jobs must run before the promise below is examined, since a rejection may come only
            // from code that continues in one of them.
            if (r.ok())
                runPendingJobs(QStringLiteral("Loading"));
            if (r.status == ScriptStatus::Threw) {
                loadFailed = true;
                loadError = QString::fromStdString(r.error);
            } else if (r.status == ScriptStatus::OutOfMemory) {
                m_outOfMemory = true;
            } else if (r.ok() && !m_timedOut && !m_outOfMemory) {
                std::string reason;
                // Only a rejected promise fails the load. One still pending counts as loaded, and
                // the plugin goes on to activate().
                if (m_engine->heldPromise(&reason) == HeldPromise::Rejected) {
                    loadFailed = true;
                    loadError = QString::fromStdString(reason);
                }
            }
            // Let go before the next step, which looks at a held promise of its own.
            m_engine->releaseHeldPromise();
        }
    }
    // On false the plugin has been torn down or is about to be, so the engine must not be used any
    // more.
    if (!endStartupStep(QStringLiteral("Stopped: loading took more than %1 seconds."), loadFailed,
                        QStringLiteral("The plugin did not load: %1").arg(loadError)))
        return false;

    QString activateError;
    bool activateFailed = false;
    bool found = false;
    // A new call, so activate() has the whole budget to itself however long loading took.
    openCall(true);
    r = m_engine->callExport("activate", true, &found);
    if (r.status == ScriptStatus::Threw) {
        activateFailed = true;
        activateError = QString::fromStdString(r.error);
    }
    if (r.status == ScriptStatus::OutOfMemory)
        m_outOfMemory = true;
    // Without an exported activate() there are no jobs to wait for, and the start goes on.
    if (found)
        runPendingJobs(QStringLiteral("activate()"));
    if (!activateFailed && !m_timedOut && !m_outOfMemory && m_engine) {
        std::string reason;
        if (m_engine->heldPromise(&reason) == HeldPromise::Rejected) {
            activateFailed = true;
            activateError = QString::fromStdString(reason);
        }
    }
    if (m_engine)
        m_engine->releaseHeldPromise();
    if (!endStartupStep(QStringLiteral("Stopped: activate() ran for more than %1 seconds."), activateFailed,
                        QStringLiteral("activate() failed: %1").arg(activateError)))
        return false;
    if (!m_running) {
        // Stopped from a nested event loop during activate(): finish that stop.
        if (m_teardownPending) {
            // endStartupStep has closed the call by now, so this teardown runs to its end instead
            // of being put off again.
            m_teardownPending = false;
            tearDown();
            emit stateChanged();
        }
        return false;
    }
    appendLog(
        QStringLiteral("info"),
        QStringLiteral("Started %1 %2").arg(QString::fromStdString(m_manifest.name), QString::fromStdString(m_manifest.version)));
    emit stateChanged();
    return true;
}

// Ends the plugin with an error. Beneath an open call tearDown only clears m_running, so listeners
// of stateChanged see it stopped while the engine still exists.
void PluginRuntime::fail(const QString &message)
{
    m_lastError = message;
    appendLog(QStringLiteral("error"), message);
    tearDown();
    emit stateChanged();
}

// An orderly stop: deactivate() runs first, with m_running still true so that its host calls are
// answered, and the teardown follows whatever deactivate() did.
void PluginRuntime::stop()
{
    if (!m_running || m_stopping)
        return;
    // deactivate() can lead back here, for example through a host call that stops the plugin; the
    // flag turns that second stop into a no-op.
    m_stopping = true;
    if (m_engine) {
        bool found = false;
        // Read before openCall raises the depth. Beneath another call the queued jobs are left
        // alone, as callGlobal does for nested calls.
        const bool outermost = m_callDepth == 0;
        // When calls are already nested to the limit, deactivate() is skipped and the plugin stops
        // without it.
        if (openCall()) {
            ScriptResult r = m_engine->callExport("deactivate", false, &found);
            if (r.status == ScriptStatus::Threw && !m_timedOut)
                appendLog(QStringLiteral("error"), QStringLiteral("deactivate(): %1").arg(QString::fromStdString(r.error)));
            if (found && outermost)
                runPendingJobs(QStringLiteral("deactivate()"));
            closeCall();
        }
        // The plugin is ending anyway; left set, the flag would have the outer call report an
        // overrun and fail the plugin a second time.
        m_timedOut = false;
    }
    m_stopping = false;
    tearDown();
    emit stateChanged();
}

// Works in two phases. m_running is cleared at once, so no new call enters the script; the rest
// waits while any call is open, because destroying the engine would pull it from under its own
// stack. Whoever closes the outermost call clears m_teardownPending and calls this again.
void PluginRuntime::tearDown()
{
    if (!m_engine && !m_running)
        return;
    m_running = false;
    if (m_callDepth >= 1) {
        m_teardownPending = true;
        return;
    }
    // The order in which the host hears of it: timers, channels and
    // sockets, TAK links, the bus, live layers, the ribbon, then the panes
    // once the engine has gone.
    m_core->stop();
    m_devices->stop();
    m_network->stop();
    m_tak->stop();
    m_busOps->stop();
    m_items->stop();
    m_location->stop();
    // Only remembered here; menusChanged is emitted at the end, when a host that asks for the
    // entries again finds the stop complete.
    const bool hadMenus = m_ui->dropMenus();
    m_map->stop();
    m_ui->stop();
    m_storage->stop();
    // hostCall runs a copy of the operation it found, so emptying the table does not depend on
    // what is executing.
    m_ops.clear();
    if (m_engine) {
        m_engine.reset();
        // Let the plugin's memory come back now rather than at the next
        // collection some other plugin happens to cause.
        PluginEngine::collectGarbage();
    }
    m_panes->stop();
    if (hadMenus)
        emit menusChanged();
    emit listenersChanged();
}

// Closes a startup step and tells whether to go on. A timeout or memory overrun is judged before
// `failed`, so a script that was cut off is reported as such and not by the error it ended with.
bool PluginRuntime::endStartupStep(const QString &overrunText, bool failed, const QString &failure)
{
    // Must come first: with the call still counted, a failure below could only mark the teardown
    // as pending.
    closeCall();
    // The message was already logged when the stop was announced, so only the postponed teardown
    // is left to do.
    if (takeAnnouncedStop()) {
        if (m_teardownPending) {
            m_teardownPending = false;
            tearDown();
            emit stateChanged();
        }
        return false;
    }
    if (stopIfCutOff(overrunText.arg(budgetSeconds())))
        return false;
    if (failed) {
        fail(failure);
        return false;
    }
    return true;
}

// Turns a recorded overrun into a failure and answers whether there was one. A timeout goes ahead
// of running out of memory when both are set, and the flags are cleared so that one overrun is
// reported once.
bool PluginRuntime::stopIfCutOff(const QString &timeoutMessage)
{
    if (m_timedOut) {
        m_timedOut = false;
        m_outOfMemory = false;
        fail(timeoutMessage);
        return true;
    }
    if (m_outOfMemory) {
        m_outOfMemory = false;
        // The text is built before fail() can drop the engine it reads the limit from; a limit of
        // 67108864 bytes reads as 64.
        fail(QStringLiteral("Stopped: the plugin used more than %1 MiB of memory.")
                 .arg(m_engine ? m_engine->memoryLimit() / (1024 * 1024) : 0));
        return true;
    }
    return false;
}

QString PluginRuntime::callOverrunText() const
{
    return QStringLiteral("Stopped: a call ran for more than %1 seconds without letting VESK Dididovevov draw. "
                          "Use setTimeout, promises or async functions to split long work.")
        .arg(budgetSeconds());
}

// Consumes the mark of a stop already reported from a nested call, together with the flags that
// led to it, so that the outermost call does not report it again.
bool PluginRuntime::takeAnnouncedStop()
{
    if (!m_stopAnnounced)
        return false;
    m_stopAnnounced = false;
    m_timedOut = false;
    m_outOfMemory = false;
    return true;
}

// Runs when the outermost call has returned and the engine is off the stack. After an announced
// stop the flags are clear, stopIfCutOff finds nothing, and the postponed teardown is what
// remains.
void PluginRuntime::afterCall()
{
    takeAnnouncedStop();
    if (stopIfCutOff(callOverrunText()))
        return;
    if (m_teardownPending) {
        m_teardownPending = false;
        tearDown();
        emit stateChanged();
    }
}

// The way in for dispatch, settle, release and serve. The label names the call in the log. The
// plugin may be stopped by the time this returns, so callers must check again before relying on
// it.
void PluginRuntime::callGlobal(const QString &name, const std::vector<ScriptArg> &args, const QString &label)
{
    if (!m_engine || !m_running)
        return;
    if (!openCall()) {
        appendLog(QStringLiteral("error"),
                  QStringLiteral("%1: calls nested more than %2 deep; this call was dropped").arg(label).arg(kMaxCallNesting));
        return;
    }
    ScriptResult r = m_engine->callGlobal(name.toStdString(), args);
    noteEngineResult(r, label);
    // Promise jobs run only under the outermost call; those queued by a nested call wait for it,
    // so they do not run in the middle of script that is still executing.
    if (m_callDepth == 1)
        runPendingJobs(label);
    closeCall();
    if (m_callDepth == 0)
        afterCall();
    else if (m_running && !m_stopAnnounced && stopIfCutOff(callOverrunText()))
        // Cut off beneath a call that is still waiting (a dialog of the
        // plugin's own is open): said now, not when the dialog closes. The
        // stop clears `running` at once; the engine goes when the outermost
        // call returns.
        m_stopAnnounced = true;
}

// Runs jobs one by one and looks at the flags between them, as a job may stop the plugin or queue
// more. All of them use the clock of the open call, so an endless chain of promises still meets
// the budget.
void PluginRuntime::runPendingJobs(const QString &label)
{
    while (m_running && m_engine && !m_timedOut && !m_outOfMemory && m_engine->hasPendingJob()) {
        ScriptResult r = m_engine->runNextJob();
        // The engine was told to stop; the watchdog has set m_timedOut, and the caller deals with
        // it after closing the call.
        if (r.status == ScriptStatus::Stopped)
            break;
        noteEngineResult(r, label);
    }
}

// Ids start above zero, and 0 is what callbackArg gives for a missing callback, so a call to no
// callback ends here quietly.
void PluginRuntime::dispatch(int callbackId, const QJsonArray &args, const QString &label)
{
    if (!m_running || !m_engine || callbackId <= 0)
        return;
    // Arguments cross as JSON text: the callback's id as a number, then a list such as [1,"a"].
    callGlobal(QStringLiteral("__veskDispatch"), {double(callbackId), compactJson(args).toStdString()}, label);
}

void PluginRuntime::settle(int promiseId, bool ok, const QJsonValue &value)
{
    if (!m_running || !m_engine || promiseId <= 0)
        return;
    // The value crosses as the text of a single JSON value, without a list around it, unlike the
    // arguments of dispatch.
    callGlobal(QStringLiteral("__veskSettle"), {double(promiseId), ok, compactJson(value).toStdString()},
               QStringLiteral("promise"));
}

void PluginRuntime::release(int callbackId)
{
    if (!m_running || !m_engine || callbackId <= 0)
        return;
    callGlobal(QStringLiteral("__veskRelease"), {double(callbackId)}, QStringLiteral("release"));
}

void PluginRuntime::serve(int callbackId, const QJsonArray &args, int requestId)
{
    if (!m_running || !m_engine)
        return;
    callGlobal(QStringLiteral("__veskServe"), {double(callbackId), compactJson(args).toStdString(), double(requestId)},
               QStringLiteral("service"));
}

// Settles on the event loop's next turn, so an operation can return to the script before its
// promise is answered. Whether the plugin runs is checked when the timer fires, and a stopped
// plugin gets nothing.
void PluginRuntime::settleLater(int promiseId, bool ok, const QJsonValue &value)
{
    QPointer<PluginRuntime> self(this);
    QTimer::singleShot(0, this, [self, promiseId, ok, value] {
        if (self && self->m_running)
            self->settle(promiseId, ok, value);
    });
}

void PluginRuntime::serveLater(int callbackId, const QJsonArray &args, int requestId)
{
    QPointer<PluginRuntime> self(this);
    // The arguments are captured by value, since the caller's list may be gone when the timer
    // fires.
    QTimer::singleShot(0, this, [self, callbackId, args, requestId] {
        if (self && self->m_running)
            self->serve(callbackId, args, requestId);
    });
}

// Answers a script's host call with JSON text: [true,value] on success, [false,"message"] on
// refusal or failure. An operation signals failure by a non-empty error text alone; its value is
// then ignored.
QString PluginRuntime::hostCall(const QString &op, const QByteArray &argsText)
{
    QJsonValue value;
    QString error;
    if (m_running) {
        QJsonValue args;
        const QByteArray text = argsText.isEmpty() ? QByteArray("null") : argsText;
        // Wrapped so that a bare value parses as well: {"id":3} becomes [{"id":3}], and the first
        // element is the argument.
        const QByteArray wrapped = "[" + text + "]";
        // Arguments nested deeper than outside JSON may be are treated as
        // unreadable, like text that is not JSON.
        if (vesk::base::jsonNestingWithin(std::string_view(wrapped.constData(), wrapped.size()), vesk::base::kMaxJsonNesting)) {
            QJsonParseError perr;
            const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &perr);
            if (perr.error == QJsonParseError::NoError && doc.isArray() && !doc.array().isEmpty())
                args = doc.array().first();
        }
        auto it = m_ops.find(op);
        if (it == m_ops.end()) {
            error = QStringLiteral("%1 is not part of plugin API level %2").arg(op).arg(kPluginApiLevel);
        } else {
            PluginOperation operation = it->second; // the registry may change while it runs
            // Arguments that are unreadable or not an object become an empty object, so the
            // argument readers fall back to their defaults.
            value = operation(args.isObject() ? args.toObject() : QJsonObject(), &error);
        }
    }
    // Written by hand because QJsonObject keeps its keys sorted and would put "apiLevel" before
    // "id". m_running is read again as the operation may have stopped the plugin.
    if (m_running && error.isEmpty() && op == QLatin1String("plugin.info") && value.isObject()) {
        // The plugin information keeps its members in their documented order.
        static const char *const kOrder[] = {"id",       "name", "version",  "dir",        "dataDir",
                                             "apiLevel", "app",  "platform", "appVersion", "permissions"};
        const QJsonObject info = value.toObject();
        QString text = QStringLiteral("[true,{");
        bool first = true;
        for (const char *key : kOrder) {
            // Members the operation left out are skipped. The reverse holds too: a member missing
            // from kOrder never reaches the script, so a new one must be added there.
            if (!info.contains(QLatin1String(key)))
                continue;
            if (!first)
                text += QLatin1Char(',');
            first = false;
            text += compactJson(QJsonValue(QString::fromLatin1(key))) + QLatin1Char(':') +
                    compactJson(info.value(QLatin1String(key)));
        }
        return text + QStringLiteral("}]");
    }
    QJsonArray reply;
    // Covers a plugin stopped before the call as well as one stopped by the operation itself,
    // whose result is then dropped.
    if (!m_running) {
        reply = {false, QStringLiteral("the plugin has stopped")};
    } else if (error.isEmpty()) {
        // JSON has no undefined, so an operation that answers nothing gives null: [true,null].
        reply = {true, value.isUndefined() ? QJsonValue() : value};
    } else {
        reply = {false, error};
    }
    return compactJson(reply);
}

// Asks the manifest at every call. `error` may be null, and a refusal is logged either way.
bool PluginRuntime::checkPermission(int permission, const QString &operation, QString *error)
{
    if (m_manifest.permissions.count(permission))
        return true;
    const QString text = QStringLiteral("%1 needs the \"%2\" permission in plugin.json")
                             .arg(operation, QString::fromStdString(permissionName(permission)));
    if (error)
        *error = text;
    appendLog(QStringLiteral("error"), text);
    return false;
}

QWidget *PluginRuntime::ribbonGroup() { return m_ui->ribbonGroup(); }

// ---------------------------------------------------------------------------
// Deliveries and what the areas hold

void PluginRuntime::deliverCot(const QByteArray &xml, const QString &via) { m_tak->deliverCot(xml, via); }
// The forwards from here on make no check of m_running. The areas exist from the constructor on,
// so these may be called on a stopped plugin too.
void PluginRuntime::deliverItems(const QJsonObject &change) { m_items->deliverItems(change); }
void PluginRuntime::deliverMapEvent(const QString &event, const QJsonObject &payload) { m_map->deliverMapEvent(event, payload); }
void PluginRuntime::deliverOutgoingCot(const QJsonObject &traffic) { m_tak->deliverOutgoingCot(traffic); }
void PluginRuntime::deliverLocation(const QJsonObject &position) { m_location->deliverLocation(position); }
void PluginRuntime::menuSelected(int id, double lat, double lon) { m_ui->menuSelected(id, lat, lon); }
bool PluginRuntime::hasListener(const QString &event) const { return m_map->hasListener(event); }
bool PluginRuntime::hasItemListeners() const { return m_items->hasItemListeners(); }
bool PluginRuntime::hasLocationListeners() const { return m_location->hasLocationListeners(); }
bool PluginRuntime::hasOutgoingListeners() const { return m_tak->hasOutgoingListeners(); }
bool PluginRuntime::hasCotListeners() const { return m_tak->hasCotListeners(); }
// Returns a list of its own, which stays usable when the plugin changes its menus meanwhile.
std::vector<PluginMenuEntry> PluginRuntime::menuEntries() const { return m_ui->menuEntries(); }
int PluginRuntime::timerCount() const { return m_core->timerCount(); }
QString PluginRuntime::liveLayerName(const QString &layer) const { return m_map->liveLayerName(layer); }
// A reference, not a copy: it must not be kept beyond the runtime, and a caller that may cause
// layers to come or go while walking it needs its own copy.
const QSet<QString> &PluginRuntime::liveLayers() const { return m_map->liveLayers(); }
std::optional<nlohmann::json> PluginRuntime::findItem(const std::string &id) const { return m_items->findItem(id); }
int PluginRuntime::paneCount() const { return m_panes->paneCount(); }
int PluginRuntime::openDeviceCount() const { return m_devices->openDeviceCount(); }
int PluginRuntime::openSocketCount() const { return m_network->openSocketCount(); }

} // namespace vesk::plugins

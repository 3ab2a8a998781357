#pragma once

// One running plugin: its script engine, the bridge that gives the script
// its `vesk` API, the areas of host operations the script may call (each
// owns what the plugin created in the host through it), and its log.
//
// Limits: every outermost call into the script, with the promise jobs it
// causes, may run for the call budget (5 s unless set otherwise) before the
// plugin is stopped (the time a host dialog waits for the user does not
// count: PluginRuntimeClock.h); the engine's memory limit and stack quota apply; calls
// from the host into scripts nest at most kMaxCallNesting deep, so a script
// that keeps re-entering itself through the host cannot exhaust the native
// stack. Everything runs on the GUI thread. The runtime must not be
// destroyed while a call into its engine is active (use deleteLater).

#include "base/FetchCaps.h"
#include "plugins/PluginEngine.h"
#include "plugins/PluginHostHooks.h"
#include "plugins/PluginManifest.h"
#include "plugins/PluginOperation.h"

#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::plugins {

class PluginRuntime;
class CoreOperations;
class UiOperations;
class PaneOperations;
class MapOperations;
class ItemOperations;
class TakOperations;
class DeviceOperations;
class NetworkOperations;
class StorageOperations;
class LocationOperations;
class BusOperations;

// One entry of the map's context menu that a plugin added.
struct PluginMenuEntry {
    QPointer<PluginRuntime> owner;
    int id = 0;
    QString label;
    QIcon icon;
};

class PluginRuntime : public QObject {
    Q_OBJECT
public:
    // Calls from the host into scripts may nest this deep (over all plugins).
    static constexpr int kMaxCallNesting = 32;
    // Log lines kept.
    static constexpr int kMaxLogLines = 300;

    PluginRuntime(PluginManifest manifest, QString folder, QString dataFolder, PluginHostHooks *hooks, class PluginBus *bus,
                  QObject *parent = nullptr);
    ~PluginRuntime() override;

    bool start();
    void stop();
    void appendLog(const QString &level, const QString &text);

    bool isRunning() const { return m_running; }
    const QString &lastError() const { return m_lastError; }
    const std::deque<QString> &logLines() const { return m_logLines; }
    const PluginManifest &manifest() const { return m_manifest; }
    const QString &folder() const { return m_folder; }
    const QString &dataFolder() const { return m_dataFolder; }

    // The budget of one outermost call (default 5000 ms). Also read from the
    // environment variable VESK_PLUGIN_CALL_BUDGET_MS at construction.
    void setCallBudgetMs(int ms) { m_budgetMs = ms > 0 ? ms : 5000; }
    int callBudgetMs() const { return m_budgetMs; }

    // Host to script.
    void callGlobal(const QString &name, const std::vector<ScriptArg> &args, const QString &label);
    void runPendingJobs(const QString &label);
    void dispatch(int callbackId, const QJsonArray &args, const QString &label);
    void settle(int promiseId, bool ok, const QJsonValue &value);
    void release(int callbackId);
    void serve(int callbackId, const QJsonArray &args, int requestId);
    // The same, from a zero-delay timer, dropped when the runtime stopped.
    void settleLater(int promiseId, bool ok, const QJsonValue &value);
    void serveLater(int callbackId, const QJsonArray &args, int requestId);

    // Script to host: the reply text of one host call.
    QString hostCall(const QString &op, const QByteArray &argsText);
    // The permission check: true when granted; otherwise fills `error` with
    // the refusal and logs it at level error.
    bool checkPermission(int permission, const QString &operation, QString *error);

    // The registry (filled at every start): every area registers its
    // operations.
    void installOps();
    const std::map<QString, PluginOperation> &operations() const { return m_ops; }

    // Deliveries from the host (each does nothing unless running).
    void deliverCot(const QByteArray &xml, const QString &via);
    void deliverItems(const QJsonObject &change);
    void deliverMapEvent(const QString &event, const QJsonObject &payload);
    void deliverOutgoingCot(const QJsonObject &traffic);
    void deliverLocation(const QJsonObject &position);
    void menuSelected(int id, double lat, double lon);
    bool hasListener(const QString &event) const;
    bool hasItemListeners() const;
    bool hasLocationListeners() const;
    bool hasOutgoingListeners() const;
    bool hasCotListeners() const;
    std::vector<PluginMenuEntry> menuEntries() const;
    int timerCount() const;
    int nextIdForTest() const { return m_nextId + 1; }

    // The plugin's ribbon group, asked of the host on first use.
    QWidget *ribbonGroup();

    // "%1: %2" of the plugin's name and the layer text ("Layer" when empty).
    QString liveLayerName(const QString &layer) const;
    const QSet<QString> &liveLayers() const;
    // The stored item record with that id, through the listItems hook.
    std::optional<nlohmann::json> findItem(const std::string &id) const;
    int paneCount() const;
    int openDeviceCount() const;
    int openSocketCount() const;

    // Bytes that one fetch answer, one socket message or one device read may
    // hold: 32 MiB.
    static constexpr qint64 kMaxTransferBytes = base::fetchCapBytes(base::FetchKind::PluginFetch);

signals:
    void logged(const QString &line);
    void stateChanged();
    void menusChanged();
    void listenersChanged();

private:
    void fail(const QString &message);
    void tearDown();
    void afterCall();
    QString callOverrunText() const;
    // Clears the cut-off a nested call has already announced; true when
    // there was one.
    bool takeAnnouncedStop();
    // Stops the plugin when the watchdog cut its last call off (with
    // `timeoutMessage`) or it ran out of memory; true when it was stopped.
    bool stopIfCutOff(const QString &timeoutMessage);
    // Ends a start-up step's call: false, the plugin stopped, when the step
    // ran past its budget (`overrunText` with the budget's seconds) or
    // `failed` (with `failure`); true when starting goes on.
    bool endStartupStep(const QString &overrunText, bool failed, const QString &failure);
    bool openCall(bool force = false);
    void closeCall();
    bool watchdog();
    // The time the running call has counted so far (its user waits left out).
    std::int64_t callElapsedMs() const;
    void noteEngineResult(const ScriptResult &r, const QString &label);
    QString budgetSeconds() const;
    int takeId() { return ++m_nextId; }
    PluginOperationContext operationContext();

    PluginManifest m_manifest;
    QString m_folder;
    QString m_dataFolder;
    PluginHostHooks *m_hooks;
    class PluginBus *m_bus;
    std::unique_ptr<PluginEngine> m_engine;
    std::map<QString, PluginOperation> m_ops;
    bool m_running = false;
    bool m_stopping = false;
    bool m_teardownPending = false;
    bool m_timedOut = false;
    bool m_outOfMemory = false;
    // A call nested beneath a wait for the user was cut off and its stop
    // announced at once; the outermost call, when it returns, only finishes
    // the teardown.
    bool m_stopAnnounced = false;
    int m_callDepth = 0;
    // The clock of the running call: when it started (0 when no call runs),
    // its nesting level, the user waits' time at its start, and the call
    // depth it started at.
    struct CallClock {
        std::int64_t startedMs = 0;
        int level = 0;
        std::int64_t waitedAtStart = 0;
        int depth = 0;
    };
    CallClock m_clock;
    std::vector<CallClock> m_pausedClocks;
    int m_budgetMs = 5000;
    QString m_lastError;
    std::deque<QString> m_logLines;
    int m_nextId = 0;
    // The areas of the API, made with the runtime and kept while it lives.
    std::unique_ptr<CoreOperations> m_core;
    std::unique_ptr<UiOperations> m_ui;
    std::unique_ptr<PaneOperations> m_panes;
    std::unique_ptr<MapOperations> m_map;
    std::unique_ptr<ItemOperations> m_items;
    std::unique_ptr<TakOperations> m_tak;
    std::unique_ptr<DeviceOperations> m_devices;
    std::unique_ptr<NetworkOperations> m_network;
    std::unique_ptr<StorageOperations> m_storage;
    std::unique_ptr<LocationOperations> m_location;
    std::unique_ptr<BusOperations> m_busOps;
};

} // namespace vesk::plugins

#pragma once

// One running plugin: its script engine, the bridge that gives the script
// its `vesk` API, the host operations the script may call, everything the
// plugin created in the host, and its log.
//
// Limits: every outermost call into the script, with the promise jobs it
// causes, may run for the call budget (5 s unless set otherwise) before the
// plugin is stopped; the engine's memory limit and stack quota apply; calls
// from the host into scripts nest at most kMaxCallNesting deep, so a script
// that keeps re-entering itself through the host cannot exhaust the native
// stack. Everything runs on the GUI thread. The runtime must not be
// destroyed while a call into its engine is active (use deleteLater).

#include "base/FetchCaps.h"
#include "plugins/PluginEngine.h"
#include "plugins/PluginHostHooks.h"
#include "plugins/PluginManifest.h"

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
#include <set>
#include <vector>

class QTimer;
class QAction;
class QNetworkAccessManager;
class QIODevice;

namespace vesk::app {

class PluginRuntime;
class PluginPaneApi;

// One entry of the map's context menu that a plugin added.
struct PluginMenuEntry {
  QPointer<PluginRuntime> owner;
  int id = 0;
  QString label;
  QIcon icon;
};

// A host operation: reads its arguments, answers a value or writes an error.
using PluginOperation = std::function<QJsonValue(const QJsonObject& args, QString* error)>;

// Argument readers shared by every operation. A key of another JSON type
// than the reader takes gives the default.
QString stringArg(const QJsonObject& args, const char* key, const QString& fallback = QString());
double numberArg(const QJsonObject& args, const char* key, double fallback = 0);
bool boolArg(const QJsonObject& args, const char* key, bool fallback = false);
// A callback id: a number, or an object whose "$fn" is a number; anything
// that is not a whole number in the int range gives 0.
int callbackArg(const QJsonObject& args, const char* key);

// The icon a plugin names: empty gives the built-in "extension" icon, a
// name ending ".svg" or ".png" is a file of the plugin's folder (only when
// the name stays inside it and it is a regular file of at most 4 MiB, read
// at once and drawn at most 64 pixels on its longer side), anything else a
// built-in icon name.
QIcon pluginIcon(const QString& name, const QString& folder);

class PluginRuntime : public QObject {
  Q_OBJECT
 public:
  // Calls from the host into scripts may nest this deep (over all plugins).
  static constexpr int kMaxCallNesting = 32;
  // Log lines kept.
  static constexpr int kMaxLogLines = 300;

  PluginRuntime(PluginManifest manifest, QString folder, QString dataFolder, PluginHostHooks* hooks,
                class PluginBus* bus, QObject* parent = nullptr);
  ~PluginRuntime() override;

  bool start();
  void stop();
  void appendLog(const QString& level, const QString& text);

  bool isRunning() const { return running_; }
  const QString& lastError() const { return lastError_; }
  const std::deque<QString>& logLines() const { return logLines_; }
  const PluginManifest& manifest() const { return manifest_; }
  const QString& folder() const { return folder_; }
  const QString& dataFolder() const { return dataFolder_; }

  // The budget of one outermost call (default 5000 ms). Also read from the
  // environment variable VESK_PLUGIN_CALL_BUDGET_MS at construction.
  void setCallBudgetMs(int ms) { budgetMs_ = ms > 0 ? ms : 5000; }
  int callBudgetMs() const { return budgetMs_; }

  // Host to script.
  void callGlobal(const QString& name, const std::vector<ScriptArg>& args, const QString& label);
  void runPendingJobs(const QString& label);
  void dispatch(int callbackId, const QJsonArray& args, const QString& label);
  void settle(int promiseId, bool ok, const QJsonValue& value);
  void release(int callbackId);
  void serve(int callbackId, const QJsonArray& args, int requestId);
  // The same, from a zero-delay timer, dropped when the runtime stopped.
  void settleLater(int promiseId, bool ok, const QJsonValue& value);
  void serveLater(int callbackId, const QJsonArray& args, int requestId);

  // Script to host: the reply text of one host call.
  QString hostCall(const QString& op, const QByteArray& argsText);
  // The permission check: true when granted; otherwise fills `error` with
  // the refusal and logs it at level error.
  bool checkPermission(int permission, const QString& operation, QString* error);

  // The registry (filled at every start).
  void installOps();
  const std::map<QString, PluginOperation>& operations() const { return ops_; }

  // Deliveries from the host (each does nothing unless running).
  void deliverCot(const QByteArray& xml, const QString& via);
  void deliverItems(const QJsonObject& change);
  void deliverMapEvent(const QString& event, const QJsonObject& payload);
  void deliverOutgoingCot(const QJsonObject& traffic);
  void deliverLocation(const QJsonObject& position);
  void menuSelected(int id, double lat, double lon);
  bool hasListener(const QString& event) const;
  bool hasItemListeners() const { return !itemListeners_.empty(); }
  bool hasLocationListeners() const { return !locationListeners_.empty(); }
  bool hasOutgoingListeners() const { return !outgoingListeners_.empty(); }
  std::vector<PluginMenuEntry> menuEntries() const;
  int timerCount() const { return static_cast<int>(timers_.size()); }
  int nextIdForTest() const { return nextId_ + 1; }

  // The plugin's ribbon group, asked of the host on first use.
  QWidget* ribbonGroup();

  // "%1: %2" of the plugin's name and the layer text ("Layer" when empty).
  QString liveLayerName(const QString& layer) const;
  const QSet<QString>& liveLayers() const { return liveLayers_; }
  // The stored item record with that id, through the listItems hook.
  std::optional<nlohmann::json> findItem(const std::string& id) const;
  int paneCount() const { return static_cast<int>(panes_.size()); }
  int openDeviceCount() const { return static_cast<int>(devices_.size()); }
  int openSocketCount() const { return static_cast<int>(sockets_.size()); }

  // Bytes that one fetch answer, one socket message or one device read may
  // hold: 32 MiB.
  static constexpr qint64 kMaxTransferBytes = base::fetchCapBytes(base::FetchKind::PluginFetch);

 signals:
  void logged(const QString& line);
  void stateChanged();
  void menusChanged();
  void listenersChanged();

 private:
  void fail(const QString& message);
  void tearDown();
  void afterCall();
  // Stops the plugin when the watchdog cut its last call off (with
  // `timeoutMessage`) or it ran out of memory; true when it was stopped.
  bool stopIfCutOff(const QString& timeoutMessage);
  bool openCall(bool force = false);
  void closeCall();
  bool watchdog();
  void noteEngineResult(const ScriptResult& r, const QString& label);
  QString budgetSeconds() const;
  int takeId() { return ++nextId_; }
  void addOp(const char* name, PluginOperation op);
  void addPromiseOp(const char* name, int permission,
                    std::function<void(int promise, const QJsonObject& args)> work);
  void timerFired(int timerId, int callbackId, bool repeat);
  void installPaneOps();
  void installMapOps();
  void installItemOps();
  void installTakOps();
  void installDeviceOps();
  void installNetworkOps();
  void installStorageOps();
  void installLocationOps();
  void closeDeviceChannel(int id);
  void endDeviceChannel(int id, int callbackId, const QString& event, const QJsonValue& value);
  void sendDeviceEvent(int callbackId, const QString& event, const QJsonValue& value);
  void closeChannelsAndSockets();

  PluginManifest manifest_;
  QString folder_;
  QString dataFolder_;
  PluginHostHooks* hooks_;
  class PluginBus* bus_;
  std::unique_ptr<PluginEngine> engine_;
  std::map<QString, PluginOperation> ops_;
  bool running_ = false;
  bool stopping_ = false;
  bool teardownPending_ = false;
  bool timedOut_ = false;
  bool outOfMemory_ = false;
  int callDepth_ = 0;
  std::int64_t callStartedMs_ = 0;
  int budgetMs_ = 5000;
  QString lastError_;
  std::deque<QString> logLines_;
  QSet<QString> liveLayers_;
  QWidget* ribbonGroup_ = nullptr;  // owned by the host; removed through its hook
  std::map<int, QPointer<QAction>> buttons_;
  std::map<int, QPointer<QTimer>> timers_;
  std::map<int, std::pair<QString, int>> mapListeners_;
  std::map<int, int> itemListeners_;
  std::map<int, int> cotListeners_;
  std::map<int, int> outgoingListeners_;
  std::map<int, int> locationListeners_;
  std::map<int, PluginMenuEntry> menuEntries_;
  std::map<int, int> menuCallbacks_;
  QSet<QString> takLinks_;
  std::set<int> busSubscriptions_;
  int nextId_ = 0;
  std::map<int, QPointer<PluginPaneApi>> panes_;
  std::map<int, QPointer<QIODevice>> devices_;
  std::map<int, QPointer<QObject>> sockets_;  // QWebSocket
  QNetworkAccessManager* http_ = nullptr;     // made on first use, child of the runtime
  std::vector<QPointer<QObject>> replies_;    // QNetworkReply in flight

  friend class PluginBus;
};

}  // namespace vesk::app

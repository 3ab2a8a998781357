#include "plugins/PluginRuntime.h"

#include "base/BoundedJson.h"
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
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

namespace vesk::app {

namespace {

std::int64_t monotonicMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  // Never 0, so that 0 can mean "no call active".
  return clock.elapsed() + 1;
}

// Calls from the host into any plugin's script, nested.
int g_nesting = 0;

QString compactJson(const QJsonValue& value) {
  QJsonArray wrap{value};
  QByteArray text = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
  // Drop the surrounding [ and ].
  return QString::fromUtf8(text.mid(1, text.size() - 2));
}

QString compactJson(const QJsonArray& array) {
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The runtime's table of operations, as the areas fill it.
class OperationTable final : public PluginOperationRegistry {
 public:
  explicit OperationTable(std::map<QString, PluginOperation>& ops) : ops_(ops) {}
  void add(const QString& name, PluginOperation operation) override { ops_[name] = std::move(operation); }

 private:
  std::map<QString, PluginOperation>& ops_;
};

}  // namespace

// ---------------------------------------------------------------------------

PluginRuntime::PluginRuntime(PluginManifest manifest, QString folder, QString dataFolder,
                             PluginHostHooks* hooks, PluginBus* bus, QObject* parent)
    : QObject(parent),
      manifest_(std::move(manifest)),
      folder_(std::move(folder)),
      dataFolder_(std::move(dataFolder)),
      hooks_(hooks),
      bus_(bus) {
  if (const char* env = std::getenv("VESK_PLUGIN_CALL_BUDGET_MS")) {
    bool ok = false;
    const int ms = QByteArray(env).toInt(&ok);
    if (ok && ms > 0) budgetMs_ = ms;
  }
  core_ = std::make_unique<CoreOperations>(operationContext());
  ui_ = std::make_unique<UiOperations>(operationContext());
  panes_ = std::make_unique<PaneOperations>(operationContext());
  map_ = std::make_unique<MapOperations>(operationContext());
  items_ = std::make_unique<ItemOperations>(operationContext());
  tak_ = std::make_unique<TakOperations>(operationContext());
  devices_ = std::make_unique<DeviceOperations>(operationContext());
  network_ = std::make_unique<NetworkOperations>(operationContext());
  storage_ = std::make_unique<StorageOperations>(operationContext());
  location_ = std::make_unique<LocationOperations>(operationContext());
  busOps_ = std::make_unique<BusOperations>(operationContext());
}

PluginOperationContext PluginRuntime::operationContext() {
  PluginOperationContext ctx;
  ctx.runtime = this;
  ctx.hooks = hooks_;
  ctx.bus = bus_;
  ctx.manifest = &manifest_;
  ctx.folder = folder_;
  ctx.dataFolder = dataFolder_;
  ctx.isRunning = [this] { return running_; };
  ctx.takeId = [this] { return takeId(); };
  ctx.log = [this](const QString& level, const QString& text) { appendLog(level, text); };
  ctx.checkPermission = [this](int permission, const QString& operation, QString* error) {
    return checkPermission(permission, operation, error);
  };
  ctx.dispatch = [this](int callbackId, const QJsonArray& args, const QString& label) {
    dispatch(callbackId, args, label);
  };
  ctx.settle = [this](int promiseId, bool ok, const QJsonValue& value) { settle(promiseId, ok, value); };
  ctx.settleLater = [this](int promiseId, bool ok, const QJsonValue& value) { settleLater(promiseId, ok, value); };
  ctx.release = [this](int callbackId) { release(callbackId); };
  ctx.listenersChanged = [this] { emit listenersChanged(); };
  ctx.menusChanged = [this] { emit menusChanged(); };
  return ctx;
}

void PluginRuntime::installOps() {
  ops_.clear();
  OperationTable table(ops_);
  PluginOperationArea* const areas[] = {core_.get(),    ui_.get(),       panes_.get(),   map_.get(),
                                        items_.get(),   tak_.get(),      devices_.get(), network_.get(),
                                        storage_.get(), location_.get(), busOps_.get()};
  for (PluginOperationArea* area : areas) area->install(table);
}

PluginRuntime::~PluginRuntime() {
  callDepth_ = 0;
  tearDown();
  engine_.reset();
}

QString PluginRuntime::budgetSeconds() const { return QString::number(budgetMs_ / 1000.0); }

void PluginRuntime::appendLog(const QString& level, const QString& text) {
  const QString line = QStringLiteral("%1 %2 %3")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")),
                                level.toUpper(), text);
  logLines_.push_back(line);
  while (logLines_.size() > static_cast<std::size_t>(kMaxLogLines)) logLines_.pop_front();
  emit logged(line);
  if (level != QLatin1String("info") && hooks_ && hooks_->log)
    hooks_->log(QStringLiteral("Plugin %1: %2").arg(QString::fromStdString(manifest_.name), text));
}

bool PluginRuntime::watchdog() {
  if (callStartedMs_ >= 1 && monotonicMs() - callStartedMs_ > budgetMs_) {
    timedOut_ = true;
    return true;
  }
  return false;
}

bool PluginRuntime::openCall(bool force) {
  if (!force && g_nesting >= kMaxCallNesting) return false;
  ++g_nesting;
  if (callDepth_++ == 0) callStartedMs_ = monotonicMs();
  return true;
}

void PluginRuntime::closeCall() {
  --g_nesting;
  if (--callDepth_ == 0) callStartedMs_ = 0;
}

void PluginRuntime::noteEngineResult(const ScriptResult& r, const QString& label) {
  if (r.status == ScriptStatus::OutOfMemory) {
    outOfMemory_ = true;
  } else if (r.status == ScriptStatus::Threw && !timedOut_) {
    appendLog(QStringLiteral("error"), QStringLiteral("%1: %2").arg(label.isEmpty() ? QStringLiteral("Error") : label,
                                                                    QString::fromStdString(r.error)));
  }
}

bool PluginRuntime::start() {
  if (running_) return true;
  if (teardownPending_) return false;  // the old engine is still executing
  lastError_.clear();
  timedOut_ = false;
  outOfMemory_ = false;
  QDir().mkpath(dataFolder_);

  QString bridge;
  {
    QFile f(QStringLiteral(":/sdk/vesk-runtime.js"));
    if (f.open(QIODevice::ReadOnly)) bridge = QString::fromUtf8(f.readAll());
  }
  if (bridge.isEmpty()) {
    lastError_ = QStringLiteral("VESK Dididovevov could not find its plugin runtime.");
    appendLog(QStringLiteral("error"), lastError_);
    emit stateChanged();
    return false;
  }

  engine_.reset();
  const QString root = QDir::cleanPath(QFileInfo(folder_).absoluteFilePath());
  PluginEngine::Callbacks cb;
  cb.host = [this](const std::string& op, const std::string& args) {
    return hostCall(QString::fromStdString(op), QByteArray::fromStdString(args)).toStdString();
  };
  cb.unhandledRejection = [this](const std::string& text) {
    appendLog(QStringLiteral("error"),
              QStringLiteral("Unhandled promise rejection: %1").arg(QString::fromStdString(text)));
  };
  cb.shouldStop = [this] { return watchdog(); };
  engine_ = PluginEngine::create(root.toStdString(), std::move(cb));
  if (!engine_) {
    lastError_ = QStringLiteral("The plugin did not load: %1").arg(QStringLiteral("runtime: the script engine could not start"));
    appendLog(QStringLiteral("error"), lastError_);
    emit stateChanged();
    return false;
  }
  running_ = true;
  installOps();

  openCall(true);
  QString loadError;
  bool loadFailed = false;  // the error text itself may be empty
  ScriptResult r = engine_->runBridge(bridge.toStdString(), "vesk-runtime.js");
  if (r.status == ScriptStatus::Threw) {
    loadFailed = true;
    loadError = QStringLiteral("runtime: %1").arg(QString::fromStdString(r.error));
  }
  if (r.status == ScriptStatus::OutOfMemory) outOfMemory_ = true;
  if (r.ok()) {
    // The manifest's path rule takes a backslash for a folder separator as
    // well as '/': "src\main.js" names src/main.js, as the installer read it.
    const QString main = QString::fromStdString(manifest_.main).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString mainPath = QDir::cleanPath(QDir(root).absoluteFilePath(main));
    ModuleResolution where =
        resolvePluginImport(root.toStdString(), (root + QStringLiteral("/main")).toStdString(),
                            "./" + QDir(root).relativeFilePath(mainPath).toStdString());
    // Only a regular file is read: a FIFO would block this thread before
    // the watchdog could run.
    RegularFileStatus mainStatus = RegularFileStatus::Missing;
    const int mainFd = openRegularFile(QFile::encodeName(mainPath).toStdString(), &mainStatus);
    if (mainFd >= 0) ::close(mainFd);
    if (mainFd < 0) {
      loadFailed = true;
      loadError = (mainStatus == RegularFileStatus::NotRegular ? QStringLiteral("the main file %1 is not a regular file")
                                                                : QStringLiteral("the main file %1 is missing"))
                      .arg(QString::fromStdString(manifest_.main));
    } else if (!where.error.empty()) {
      loadFailed = true;
      loadError = QStringLiteral("ReferenceError: %1").arg(QString::fromStdString(where.error));
    } else {
      r = engine_->loadModule(mainPath.toStdString());
      if (r.ok()) runPendingJobs(QStringLiteral("Loading"));
      if (r.status == ScriptStatus::Threw) {
        loadFailed = true;
        loadError = QString::fromStdString(r.error);
      } else if (r.status == ScriptStatus::OutOfMemory) {
        outOfMemory_ = true;
      } else if (r.ok() && !timedOut_ && !outOfMemory_) {
        std::string reason;
        if (engine_->heldPromise(&reason) == HeldPromise::Rejected) {
          loadFailed = true;
          loadError = QString::fromStdString(reason);
        }
      }
      engine_->releaseHeldPromise();
    }
  }
  closeCall();
  if (stopIfCutOff(QStringLiteral("Stopped: loading took more than %1 seconds.").arg(budgetSeconds())))
    return false;
  if (loadFailed) {
    fail(QStringLiteral("The plugin did not load: %1").arg(loadError));
    return false;
  }

  QString activateError;
  bool activateFailed = false;
  bool found = false;
  openCall(true);
  r = engine_->callExport("activate", true, &found);
  if (r.status == ScriptStatus::Threw) {
    activateFailed = true;
    activateError = QString::fromStdString(r.error);
  }
  if (r.status == ScriptStatus::OutOfMemory) outOfMemory_ = true;
  if (found) runPendingJobs(QStringLiteral("activate()"));
  if (!activateFailed && !timedOut_ && !outOfMemory_ && engine_) {
    std::string reason;
    if (engine_->heldPromise(&reason) == HeldPromise::Rejected) {
      activateFailed = true;
      activateError = QString::fromStdString(reason);
    }
  }
  if (engine_) engine_->releaseHeldPromise();
  closeCall();
  if (stopIfCutOff(QStringLiteral("Stopped: activate() ran for more than %1 seconds.").arg(budgetSeconds())))
    return false;
  if (activateFailed) {
    fail(QStringLiteral("activate() failed: %1").arg(activateError));
    return false;
  }
  if (!running_) {
    // Stopped from a nested event loop during activate(): finish that stop.
    if (teardownPending_) {
      teardownPending_ = false;
      tearDown();
      emit stateChanged();
    }
    return false;
  }
  appendLog(QStringLiteral("info"), QStringLiteral("Started %1 %2")
                                        .arg(QString::fromStdString(manifest_.name),
                                             QString::fromStdString(manifest_.version)));
  emit stateChanged();
  return true;
}

void PluginRuntime::fail(const QString& message) {
  lastError_ = message;
  appendLog(QStringLiteral("error"), message);
  tearDown();
  emit stateChanged();
}

void PluginRuntime::stop() {
  if (!running_ || stopping_) return;
  stopping_ = true;
  if (engine_) {
    bool found = false;
    const bool outermost = callDepth_ == 0;
    if (openCall()) {
      ScriptResult r = engine_->callExport("deactivate", false, &found);
      if (r.status == ScriptStatus::Threw && !timedOut_)
        appendLog(QStringLiteral("error"), QStringLiteral("deactivate(): %1").arg(QString::fromStdString(r.error)));
      if (found && outermost) runPendingJobs(QStringLiteral("deactivate()"));
      closeCall();
    }
    timedOut_ = false;
  }
  stopping_ = false;
  tearDown();
  emit stateChanged();
}

void PluginRuntime::tearDown() {
  if (!engine_ && !running_) return;
  running_ = false;
  if (callDepth_ >= 1) {
    teardownPending_ = true;
    return;
  }
  // The order in which the host hears of it: timers, channels and
  // sockets, TAK links, the bus, live layers, the ribbon, then the panes
  // once the engine has gone.
  core_->stop();
  devices_->stop();
  network_->stop();
  tak_->stop();
  busOps_->stop();
  items_->stop();
  location_->stop();
  const bool hadMenus = ui_->dropMenus();
  map_->stop();
  ui_->stop();
  storage_->stop();
  ops_.clear();
  if (engine_) {
    engine_.reset();
    // Let the plugin's memory come back now rather than at the next
    // collection some other plugin happens to cause.
    PluginEngine::collectGarbage();
  }
  panes_->stop();
  if (hadMenus) emit menusChanged();
  emit listenersChanged();
}

bool PluginRuntime::stopIfCutOff(const QString& timeoutMessage) {
  if (timedOut_) {
    timedOut_ = false;
    outOfMemory_ = false;
    fail(timeoutMessage);
    return true;
  }
  if (outOfMemory_) {
    outOfMemory_ = false;
    fail(QStringLiteral("Stopped: the plugin used more than %1 MiB of memory.")
             .arg(engine_ ? engine_->memoryLimit() / (1024 * 1024) : 0));
    return true;
  }
  return false;
}

void PluginRuntime::afterCall() {
  if (stopIfCutOff(QStringLiteral("Stopped: a call ran for more than %1 seconds without letting VESK Dididovevov draw. "
                                  "Use setTimeout, promises or async functions to split long work.")
                       .arg(budgetSeconds())))
    return;
  if (teardownPending_) {
    teardownPending_ = false;
    tearDown();
    emit stateChanged();
  }
}

void PluginRuntime::callGlobal(const QString& name, const std::vector<ScriptArg>& args, const QString& label) {
  if (!engine_ || !running_) return;
  if (!openCall()) {
    appendLog(QStringLiteral("error"),
              QStringLiteral("%1: calls nested more than %2 deep; this call was dropped").arg(label).arg(kMaxCallNesting));
    return;
  }
  ScriptResult r = engine_->callGlobal(name.toStdString(), args);
  noteEngineResult(r, label);
  if (callDepth_ == 1) runPendingJobs(label);
  closeCall();
  if (callDepth_ == 0) afterCall();
}

void PluginRuntime::runPendingJobs(const QString& label) {
  while (running_ && engine_ && !timedOut_ && !outOfMemory_ && engine_->hasPendingJob()) {
    ScriptResult r = engine_->runNextJob();
    if (r.status == ScriptStatus::Stopped) break;
    noteEngineResult(r, label);
  }
}

void PluginRuntime::dispatch(int callbackId, const QJsonArray& args, const QString& label) {
  if (!running_ || !engine_ || callbackId <= 0) return;
  callGlobal(QStringLiteral("__veskDispatch"), {double(callbackId), compactJson(args).toStdString()}, label);
}

void PluginRuntime::settle(int promiseId, bool ok, const QJsonValue& value) {
  if (!running_ || !engine_ || promiseId <= 0) return;
  callGlobal(QStringLiteral("__veskSettle"), {double(promiseId), ok, compactJson(value).toStdString()},
             QStringLiteral("promise"));
}

void PluginRuntime::release(int callbackId) {
  if (!running_ || !engine_ || callbackId <= 0) return;
  callGlobal(QStringLiteral("__veskRelease"), {double(callbackId)}, QStringLiteral("release"));
}

void PluginRuntime::serve(int callbackId, const QJsonArray& args, int requestId) {
  if (!running_ || !engine_) return;
  callGlobal(QStringLiteral("__veskServe"), {double(callbackId), compactJson(args).toStdString(), double(requestId)},
             QStringLiteral("service"));
}

void PluginRuntime::settleLater(int promiseId, bool ok, const QJsonValue& value) {
  QPointer<PluginRuntime> self(this);
  QTimer::singleShot(0, this, [self, promiseId, ok, value] {
    if (self && self->running_) self->settle(promiseId, ok, value);
  });
}

void PluginRuntime::serveLater(int callbackId, const QJsonArray& args, int requestId) {
  QPointer<PluginRuntime> self(this);
  QTimer::singleShot(0, this, [self, callbackId, args, requestId] {
    if (self && self->running_) self->serve(callbackId, args, requestId);
  });
}

QString PluginRuntime::hostCall(const QString& op, const QByteArray& argsText) {
  QJsonValue value;
  QString error;
  if (running_) {
    QJsonValue args;
    const QByteArray text = argsText.isEmpty() ? QByteArray("null") : argsText;
    const QByteArray wrapped = "[" + text + "]";
    // Arguments nested deeper than outside JSON may be are treated as
    // unreadable, like text that is not JSON.
    if (vesk::base::jsonNestingWithin(std::string_view(wrapped.constData(), wrapped.size()),
                                      vesk::base::kMaxJsonNesting)) {
      QJsonParseError perr;
      const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &perr);
      if (perr.error == QJsonParseError::NoError && doc.isArray() && !doc.array().isEmpty())
        args = doc.array().first();
    }
    auto it = ops_.find(op);
    if (it == ops_.end()) {
      error = QStringLiteral("%1 is not part of plugin API level %2").arg(op).arg(kPluginApiLevel);
    } else {
      PluginOperation operation = it->second;  // the registry may change while it runs
      value = operation(args.isObject() ? args.toObject() : QJsonObject(), &error);
    }
  }
  if (running_ && error.isEmpty() && op == QLatin1String("plugin.info") && value.isObject()) {
    // The plugin information keeps its members in their documented order.
    static const char* const kOrder[] = {"id", "name", "version", "dir", "dataDir",
                                         "apiLevel", "app", "platform", "appVersion", "permissions"};
    const QJsonObject info = value.toObject();
    QString text = QStringLiteral("[true,{");
    bool first = true;
    for (const char* key : kOrder) {
      if (!info.contains(QLatin1String(key))) continue;
      if (!first) text += QLatin1Char(',');
      first = false;
      text += compactJson(QJsonValue(QString::fromLatin1(key))) + QLatin1Char(':') +
              compactJson(info.value(QLatin1String(key)));
    }
    return text + QStringLiteral("}]");
  }
  QJsonArray reply;
  if (!running_) {
    reply = {false, QStringLiteral("the plugin has stopped")};
  } else if (error.isEmpty()) {
    reply = {true, value.isUndefined() ? QJsonValue() : value};
  } else {
    reply = {false, error};
  }
  return compactJson(reply);
}

bool PluginRuntime::checkPermission(int permission, const QString& operation, QString* error) {
  if (manifest_.permissions.count(permission)) return true;
  const QString text = QStringLiteral("%1 needs the \"%2\" permission in plugin.json")
                           .arg(operation, QString::fromStdString(permissionName(permission)));
  if (error) *error = text;
  appendLog(QStringLiteral("error"), text);
  return false;
}

QWidget* PluginRuntime::ribbonGroup() { return ui_->ribbonGroup(); }

// ---------------------------------------------------------------------------
// Deliveries and what the areas hold

void PluginRuntime::deliverCot(const QByteArray& xml, const QString& via) { tak_->deliverCot(xml, via); }
void PluginRuntime::deliverItems(const QJsonObject& change) { items_->deliverItems(change); }
void PluginRuntime::deliverMapEvent(const QString& event, const QJsonObject& payload) {
  map_->deliverMapEvent(event, payload);
}
void PluginRuntime::deliverOutgoingCot(const QJsonObject& traffic) { tak_->deliverOutgoingCot(traffic); }
void PluginRuntime::deliverLocation(const QJsonObject& position) { location_->deliverLocation(position); }
void PluginRuntime::menuSelected(int id, double lat, double lon) { ui_->menuSelected(id, lat, lon); }
bool PluginRuntime::hasListener(const QString& event) const { return map_->hasListener(event); }
bool PluginRuntime::hasItemListeners() const { return items_->hasItemListeners(); }
bool PluginRuntime::hasLocationListeners() const { return location_->hasLocationListeners(); }
bool PluginRuntime::hasOutgoingListeners() const { return tak_->hasOutgoingListeners(); }
std::vector<PluginMenuEntry> PluginRuntime::menuEntries() const { return ui_->menuEntries(); }
int PluginRuntime::timerCount() const { return core_->timerCount(); }
QString PluginRuntime::liveLayerName(const QString& layer) const { return map_->liveLayerName(layer); }
const QSet<QString>& PluginRuntime::liveLayers() const { return map_->liveLayers(); }
std::optional<nlohmann::json> PluginRuntime::findItem(const std::string& id) const { return items_->findItem(id); }
int PluginRuntime::paneCount() const { return panes_->paneCount(); }
int PluginRuntime::openDeviceCount() const { return devices_->openDeviceCount(); }
int PluginRuntime::openSocketCount() const { return network_->openSocketCount(); }

}  // namespace vesk::app

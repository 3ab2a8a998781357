#include "plugins/PluginRuntime.h"

#include "base/BoundedJson.h"
#include "plugins/PluginBus.h"
#include "plugins/RegularFile.h"
#include "plugins/api/PluginPaneApi.h"
#include "links/cot/CotEvent.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QJsonDocument>
#include <QAction>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <limits>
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

}  // namespace

// ---------------------------------------------------------------------------
// Argument readers

QString stringArg(const QJsonObject& args, const char* key, const QString& fallback) {
  const QJsonValue v = args.value(QLatin1String(key));
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', 6);
  return fallback;
}

double numberArg(const QJsonObject& args, const char* key, double fallback) {
  const QJsonValue v = args.value(QLatin1String(key));
  return v.isDouble() ? v.toDouble() : fallback;
}

bool boolArg(const QJsonObject& args, const char* key, bool fallback) {
  const QJsonValue v = args.value(QLatin1String(key));
  return v.isBool() ? v.toBool() : fallback;
}

int callbackArg(const QJsonObject& args, const char* key) {
  QJsonValue v = args.value(QLatin1String(key));
  if (v.isObject()) v = v.toObject().value(QLatin1String("$fn"));
  if (!v.isDouble()) return 0;
  const double d = v.toDouble();
  if (!std::isfinite(d) || d != std::floor(d) || d < std::numeric_limits<int>::min() ||
      d > std::numeric_limits<int>::max())
    return 0;
  return static_cast<int>(d);
}

QIcon pluginIcon(const QString& name, const QString& folder) {
  if (name.isEmpty()) return QIcon(QStringLiteral(":/icons/extension.svg"));
  const QString lower = name.toLower();
  if (lower.endsWith(QLatin1String(".svg")) || lower.endsWith(QLatin1String(".png"))) {
    if (!isSafeRelativePath(name.toStdString())) return QIcon();
    // Read now, and only from a regular file: an icon is otherwise opened
    // lazily when it is first drawn, and a FIFO in its place would block the
    // window then. A picture is drawn at most 64 pixels on its longer side.
    constexpr std::int64_t kMaxIconBytes = 4 << 20;
    const std::string path = QFile::encodeName(QDir(folder).filePath(name)).toStdString();
    const RegularFileRead read = readRegularFile(path, kMaxIconBytes);
    if (read.status != RegularFileStatus::Ok) return QIcon();
    QByteArray bytes = QByteArray::fromStdString(read.bytes);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, lower.endsWith(QLatin1String(".svg")) ? QByteArray("svg") : QByteArray("png"));
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > 64 || size.height() > 64 || lower.endsWith(QLatin1String(".svg"))))
      reader.setScaledSize(size.scaled(64, 64, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
  }
  return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}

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
  for (auto& [id, timer] : timers_) {
    if (timer) {
      timer->stop();
      timer->deleteLater();
    }
  }
  timers_.clear();
  closeChannelsAndSockets();
  outgoingListeners_.clear();
  if (hooks_ && hooks_->setPluginTakLink) {
    for (const QString& name : std::as_const(takLinks_))
      hooks_->setPluginTakLink(QString::fromStdString(manifest_.id) + QLatin1Char('/') + name, name, false, QString());
  }
  takLinks_.clear();
  if (bus_) bus_->dropRuntime(this);
  cotListeners_.clear();
  mapListeners_.clear();
  itemListeners_.clear();
  locationListeners_.clear();
  busSubscriptions_.clear();
  const bool hadMenus = !menuEntries_.empty();
  menuEntries_.clear();
  menuCallbacks_.clear();
  if (hooks_ && hooks_->removeLiveLayer)
    for (const QString& name : std::as_const(liveLayers_)) hooks_->removeLiveLayer(name);
  if (ribbonGroup_ && hooks_ && hooks_->removeRibbonWidget) hooks_->removeRibbonWidget(ribbonGroup_);
  liveLayers_.clear();
  for (auto& [id, action] : buttons_)
    if (action) action->deleteLater();
  buttons_.clear();
  ribbonGroup_ = nullptr;
  ops_.clear();
  if (engine_) {
    engine_.reset();
    // Let the plugin's memory come back now rather than at the next
    // collection some other plugin happens to cause.
    PluginEngine::collectGarbage();
  }
  for (auto& [id, pane] : panes_) {
    if (!pane) continue;
    if (QWidget* host = pane->hostWidget(); host && hooks_ && hooks_->hideSidePane) hooks_->hideSidePane(host);
    pane->deleteLater();
  }
  panes_.clear();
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

QWidget* PluginRuntime::ribbonGroup() {
  if (!ribbonGroup_ && hooks_ && hooks_->ribbonGroup)
    ribbonGroup_ = hooks_->ribbonGroup(QString::fromStdString(manifest_.name));
  return ribbonGroup_;
}

// ---------------------------------------------------------------------------
// Deliveries

void PluginRuntime::deliverCot(const QByteArray& xml, const QString& via) {
  if (!running_ || cotListeners_.empty() || !manifest_.permissions.count(PermissionCot)) return;
  QJsonObject message{{QStringLiteral("xml"), QString::fromUtf8(xml)},
                      {QStringLiteral("via"), via},
                      {QStringLiteral("kind"), QStringLiteral("other")}};
  const auto qs = [](const std::string& t) { return QString::fromStdString(t); };
  const std::optional<vesk::cot::Event> event =
      vesk::cot::parse(std::string_view(xml.constData(), static_cast<std::size_t>(xml.size())),
                       QDateTime::currentMSecsSinceEpoch());
  if (event) {
    if (const auto* d = std::get_if<vesk::cot::Detection>(&*event)) {
      message[QStringLiteral("kind")] = QStringLiteral("item");
      message[QStringLiteral("uid")] = qs(d->uid);
      message[QStringLiteral("type")] = qs(d->type);
      message[QStringLiteral("callsign")] = qs(d->callsign);
      message[QStringLiteral("lat")] = d->lat;
      message[QStringLiteral("lon")] = d->lon;
      message[QStringLiteral("hae")] = d->hae;
      message[QStringLiteral("how")] = qs(d->how);
      message[QStringLiteral("remarks")] = qs(d->remarks);
      message[QStringLiteral("stale")] = qs(d->staleText);
      if (d->course) message[QStringLiteral("course")] = *d->course;
    } else if (const auto* c = std::get_if<vesk::cot::Chat>(&*event)) {
      message[QStringLiteral("kind")] = QStringLiteral("chat");
      message[QStringLiteral("uid")] = qs(c->uid);
      message[QStringLiteral("from")] = qs(c->senderCallsign);
      message[QStringLiteral("room")] = qs(c->chatRoom);
      message[QStringLiteral("text")] = qs(c->text);
    } else if (const auto* del = std::get_if<vesk::cot::Delete>(&*event)) {
      message[QStringLiteral("kind")] = QStringLiteral("delete");
      message[QStringLiteral("uid")] = qs(del->uid);
    }
  }
  const auto copy = cotListeners_;
  for (const auto& [id, fn] : copy) dispatch(fn, QJsonArray{message}, QStringLiteral("cot.on"));
}

void PluginRuntime::deliverItems(const QJsonObject& change) {
  if (!running_ || !manifest_.permissions.count(PermissionItems)) return;
  const auto copy = itemListeners_;
  for (const auto& [id, fn] : copy) dispatch(fn, QJsonArray{change}, QStringLiteral("items.on"));
}

void PluginRuntime::deliverMapEvent(const QString& event, const QJsonObject& payload) {
  if (!running_) return;
  const auto copy = mapListeners_;
  for (const auto& [id, listener] : copy)
    if (listener.first == event)
      dispatch(listener.second, QJsonArray{payload}, QStringLiteral("map.on %1").arg(event));
}

void PluginRuntime::deliverOutgoingCot(const QJsonObject& traffic) {
  if (!running_ || outgoingListeners_.empty() || !manifest_.permissions.count(PermissionCot)) return;
  const auto copy = outgoingListeners_;
  for (const auto& [id, fn] : copy) dispatch(fn, QJsonArray{traffic}, QStringLiteral("cot.outgoing"));
}

void PluginRuntime::deliverLocation(const QJsonObject& position) {
  if (!running_ || !manifest_.permissions.count(PermissionLocation)) return;
  const auto copy = locationListeners_;
  for (const auto& [id, fn] : copy) dispatch(fn, QJsonArray{position}, QStringLiteral("location.watch"));
}

void PluginRuntime::menuSelected(int id, double lat, double lon) {
  auto it = menuCallbacks_.find(id);
  if (it == menuCallbacks_.end()) return;
  dispatch(it->second, QJsonArray{QJsonObject{{QStringLiteral("lat"), lat}, {QStringLiteral("lon"), lon}}},
           QStringLiteral("menu onSelect"));
}

bool PluginRuntime::hasListener(const QString& event) const {
  for (const auto& [id, listener] : mapListeners_)
    if (listener.first == event) return true;
  return false;
}

std::vector<PluginMenuEntry> PluginRuntime::menuEntries() const {
  std::vector<PluginMenuEntry> out;
  for (const auto& [id, entry] : menuEntries_) out.push_back(entry);
  return out;
}

void PluginRuntime::timerFired(int timerId, int callbackId, bool repeat) {
  if (!running_) return;
  if (!repeat) {
    auto it = timers_.find(timerId);
    if (it != timers_.end()) {
      if (it->second) it->second->deleteLater();
      timers_.erase(it);
    }
  }
  dispatch(callbackId, QJsonArray(), repeat ? QStringLiteral("setInterval") : QStringLiteral("setTimeout"));
  if (!repeat) release(callbackId);
}

}  // namespace vesk::app

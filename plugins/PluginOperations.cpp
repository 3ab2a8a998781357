// The registry of host operations a plugin's script may call.

#include "plugins/PluginRuntime.h"

#include "plugins/PluginBus.h"
#include "plugins/RememberedPrompts.h"

#include <QAction>
#include <QDesktopServices>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace vesk::app {

namespace {

constexpr int kNone = -1;

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void PluginRuntime::addOp(const char* name, PluginOperation op) { ops_[QString::fromLatin1(name)] = std::move(op); }

void PluginRuntime::addPromiseOp(const char* name, int permission,
                                 std::function<void(int promise, const QJsonObject& args)> work) {
  const QString opName = QString::fromLatin1(name);
  addOp(name, [this, opName, permission, work](const QJsonObject& args, QString*) -> QJsonValue {
    const int promise = static_cast<int>(numberArg(args, "$promise", 0));
    if (permission != kNone) {
      QString refusal;
      if (!checkPermission(permission, opName, &refusal)) {
        settleLater(promise, false, refusal);
        return QJsonValue();
      }
    }
    work(promise, args);
    return QJsonValue();
  });
}

void PluginRuntime::installOps() {
  ops_.clear();


  // A listener registration of one kind; `emitChange` tells whether the
  // host must hear about it.
  auto listenerOps = [this](const char* on, const char* off, int permission, std::map<int, int>* map,
                            bool emitChange) {
    const QString onName = QString::fromLatin1(on);
    addOp(on, [this, onName, permission, map, emitChange](const QJsonObject& args, QString* error) -> QJsonValue {
      if (permission != kNone && !checkPermission(permission, onName, error)) return QJsonValue();
      const int id = takeId();
      (*map)[id] = callbackArg(args, "fn");
      if (emitChange) emit listenersChanged();
      return id;
    });
    addOp(off, [this, map, emitChange](const QJsonObject& args, QString*) -> QJsonValue {
      auto it = map->find(static_cast<int>(numberArg(args, "id", 0)));
      if (it == map->end()) return QJsonValue();
      const int fn = it->second;
      map->erase(it);
      release(fn);
      if (emitChange) emit listenersChanged();
      return QJsonValue();
    });
  };

  // Core and timers.
  addOp("log", [this](const QJsonObject& args, QString*) -> QJsonValue {
    appendLog(stringArg(args, "level", QStringLiteral("info")), stringArg(args, "text"));
    return QJsonValue();
  });
  addOp("plugin.info", [this](const QJsonObject&, QString*) -> QJsonValue {
    QJsonArray permissions;
    for (int p : manifest_.permissions) permissions.append(qs(permissionName(p)));
    QJsonObject info{{QStringLiteral("id"), qs(manifest_.id)},
                     {QStringLiteral("name"), qs(manifest_.name)},
                     {QStringLiteral("version"), qs(manifest_.version)},
                     {QStringLiteral("dir"), folder_},
                     {QStringLiteral("dataDir"), dataFolder_},
                     {QStringLiteral("apiLevel"), kPluginApiLevel},
                     {QStringLiteral("app"), QStringLiteral("VESKGIS")},
                     {QStringLiteral("platform"), QStringLiteral("linux")},
                     {QStringLiteral("appVersion"), QStringLiteral("1.1.17")},
                     {QStringLiteral("permissions"), permissions}};
    return info;
  });
  addOp("timer.start", [this](const QJsonObject& args, QString*) -> QJsonValue {
    const int fn = callbackArg(args, "fn");
    const bool repeat = boolArg(args, "repeat", false);
    const double ms = numberArg(args, "ms", 0);
    const int id = takeId();
    auto* timer = new QTimer(this);
    timer->setSingleShot(!repeat);
    const int floor = repeat ? 10 : 0;
    int interval = floor;
    if (ms > floor) interval = ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms);
    timer->setInterval(interval);
    timer->setProperty("fn", fn);
    timers_[id] = timer;
    connect(timer, &QTimer::timeout, this, [this, id, fn, repeat] { timerFired(id, fn, repeat); });
    timer->start();
    return id;
  });
  addOp("timer.stop", [this](const QJsonObject& args, QString*) -> QJsonValue {
    auto it = timers_.find(static_cast<int>(numberArg(args, "id", 0)));
    if (it == timers_.end()) return QJsonValue();
    QPointer<QTimer> timer = it->second;
    timers_.erase(it);
    if (timer) {
      const int fn = timer->property("fn").toInt();
      timer->stop();
      timer->deleteLater();
      release(fn);
    }
    return QJsonValue();
  });

  // Tool buttons, panes, menus and dialogs.
  addOp("ui.button", [this](const QJsonObject& args, QString* error) -> QJsonValue {
    QWidget* group = ribbonGroup();
    if (!group || !hooks_ || !hooks_->addRibbonAction) {
      *error = QStringLiteral("this app has no place for plugin buttons");
      return QJsonValue();
    }
    QString label = stringArg(args, "label");
    if (label.isEmpty()) label = qs(manifest_.name);
    QString tooltip = stringArg(args, "tooltip");
    if (tooltip.isEmpty()) tooltip = label;
    auto* action = new QAction(label, this);
    action->setIconText(label);
    action->setIcon(pluginIcon(stringArg(args, "icon"), folder_));
    action->setToolTip(tooltip);
    const int fn = callbackArg(args, "fn");
    connect(action, &QAction::triggered, this, [this, fn] { dispatch(fn, QJsonArray(), QStringLiteral("button onClick")); });
    hooks_->addRibbonAction(group, action);
    const int id = takeId();
    buttons_[id] = action;
    return id;
  });
  addOp("button.set", [this](const QJsonObject& args, QString*) -> QJsonValue {
    auto it = buttons_.find(static_cast<int>(numberArg(args, "id", 0)));
    if (it == buttons_.end() || !it->second) return QJsonValue();
    QAction* action = it->second;
    const QString prop = stringArg(args, "prop");
    const QJsonValue value = args.value(QStringLiteral("value"));
    const QString text = value.isString() ? value.toString() : QString();
    if (prop == QLatin1String("enabled")) {
      action->setEnabled(value.isBool() && value.toBool());
    } else if (prop == QLatin1String("label")) {
      action->setText(text);
      action->setIconText(text);
    } else if (prop == QLatin1String("tooltip")) {
      action->setToolTip(text);
    } else if (prop == QLatin1String("checked")) {
      action->setCheckable(true);
      action->setChecked(value.isBool() && value.toBool());
    } else if (prop == QLatin1String("remove")) {
      action->deleteLater();
      buttons_.erase(it);
    }
    return QJsonValue();
  });
  addOp("ui.menu", [this](const QJsonObject& args, QString*) -> QJsonValue {
    const int id = takeId();
    const QJsonValue labelValue = args.value(QStringLiteral("label"));
    PluginMenuEntry entry;
    entry.owner = this;
    entry.id = id;
    entry.label = labelValue.isString() ? labelValue.toString() : qs(manifest_.name);
    entry.icon = pluginIcon(stringArg(args, "icon"), folder_);
    menuEntries_[id] = entry;
    menuCallbacks_[id] = callbackArg(args, "fn");
    emit menusChanged();
    return id;
  });
  addOp("ui.menu.off", [this](const QJsonObject& args, QString*) -> QJsonValue {
    const int id = static_cast<int>(numberArg(args, "id", 0));
    auto it = menuEntries_.find(id);
    if (it == menuEntries_.end()) return QJsonValue();
    menuEntries_.erase(it);
    const int fn = menuCallbacks_[id];
    menuCallbacks_.erase(id);
    release(fn);
    emit menusChanged();
    return QJsonValue();
  });
  addOp("ui.playVideo", [this](const QJsonObject& args, QString* error) -> QJsonValue {
    const QUrl url(stringArg(args, "url"), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http") &&
                           scheme != QLatin1String("rtsp"))) {
      *error = QStringLiteral("ui.playVideo plays http, https and rtsp streams only");
      return false;
    }
    if (!checkPermission(PermissionNetwork, QStringLiteral("ui.playVideo"), error)) return false;
    const QString host = url.host(QUrl::FullyDecoded);
    if (!checkPluginHost(manifest_, host.toStdString())) {
      *error = QStringLiteral("ui.playVideo: %1 is not in the plugin's \"hosts\" list").arg(host);
      return false;
    }
    if (!hooks_ || !hooks_->playVideo) {
      *error = QStringLiteral("this app has no video player");
      return false;
    }
    return hooks_->playVideo(url.toString(), stringArg(args, "title"));
  });
  addOp("ui.openUrl", [this](const QJsonObject& args, QString* error) -> QJsonValue {
    const QUrl url(stringArg(args, "url"), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
      *error = QStringLiteral("ui.openUrl opens http and https addresses only");
      return false;
    }
    // A plugin that may not reach the network cannot send the user there
    // unasked: the address could carry what the plugin has read.
    if (!manifest_.permissions.count(PermissionNetwork)) {
      const bool allowed =
          hooks_ && hooks_->confirm &&
          hooks_->confirm(qs(manifest_.name),
                          QStringLiteral("The plugin %1 wants to open this address in your browser:\n%2\n\nOpen it?")
                              .arg(qs(manifest_.name), url.toDisplayString()));
      if (!allowed || !running_) return false;
    }
    return QDesktopServices::openUrl(url);
  });
  addOp("ui.notify", [this](const QJsonObject& args, QString*) -> QJsonValue {
    if (hooks_ && hooks_->setStatus) hooks_->setStatus(QStringLiteral("%1: %2").arg(qs(manifest_.name), stringArg(args, "text")));
    return QJsonValue();
  });
  addOp("ui.alert", [this](const QJsonObject& args, QString*) -> QJsonValue {
    if (hooks_ && hooks_->notify) {
      QString title = stringArg(args, "title");
      if (title.isEmpty()) title = qs(manifest_.name);
      hooks_->notify(title, stringArg(args, "text"));
    }
    return QJsonValue();
  });
  addPromiseOp("ui.confirm", kNone, [this](int promise, const QJsonObject& args) {
    const QString title = stringArg(args, "title"), text = stringArg(args, "text");
    QPointer<PluginRuntime> self(this);
    QTimer::singleShot(0, this, [self, promise, title, text] {
      if (!self || !self->running_) return;
      const bool answer = self->hooks_ && self->hooks_->confirm && self->hooks_->confirm(title, text);
      if (self && self->running_) self->settle(promise, true, answer);
    });
  });
  addPromiseOp("ui.prompt", kNone, [this](int promise, const QJsonObject& args) {
    const QString title = stringArg(args, "title"), text = stringArg(args, "text");
    const QString pluginId = qs(manifest_.id);
    // A value the plugin passes wins over the answer remembered last time.
    QString value = stringArg(args, "value");
    if (value.isEmpty()) value = rememberedPromptAnswer(pluginId, title, text).value_or(QString());
    QPointer<PluginRuntime> self(this);
    QTimer::singleShot(0, this, [self, promise, title, text, value, pluginId] {
      if (!self || !self->running_) return;
      std::optional<QString> answer;
      if (self->hooks_ && self->hooks_->askText) answer = self->hooks_->askText(title, text, value);
      // Kept even when the plugin stopped while the prompt was open.
      if (answer && !answer->trimmed().isEmpty()) rememberPromptAnswer(pluginId, title, text, *answer);
      if (self && self->running_) self->settle(promise, true, answer ? QJsonValue(*answer) : QJsonValue());
    });
  });

  installPaneOps();

  // Map.
  installMapOps();
  addOp("map.on", [this](const QJsonObject& args, QString* error) -> QJsonValue {
    const QString event = stringArg(args, "event");
    if (event != QLatin1String("click") && event != QLatin1String("longpress") && event != QLatin1String("moveend")) {
      *error = QStringLiteral("map.on knows click, longpress and moveend, not %1").arg(event);
      return QJsonValue();
    }
    const int id = takeId();
    mapListeners_[id] = {event, callbackArg(args, "fn")};
    emit listenersChanged();
    return id;
  });
  addOp("map.off", [this](const QJsonObject& args, QString*) -> QJsonValue {
    auto it = mapListeners_.find(static_cast<int>(numberArg(args, "id", 0)));
    if (it == mapListeners_.end()) return QJsonValue();
    const int fn = it->second.second;
    mapListeners_.erase(it);
    release(fn);
    emit listenersChanged();
    return QJsonValue();
  });

  // Map items.
  installItemOps();
  listenerOps("items.on", "items.off", PermissionItems, &itemListeners_, true);

  // TAK.
  installTakOps();
  listenerOps("cot.on", "cot.off", PermissionCot, &cotListeners_, false);
  listenerOps("cot.outgoing", "cot.outgoing.off", PermissionCot, &outgoingListeners_, true);

  // Devices.
  installDeviceOps();

  // Network.
  installNetworkOps();

  // Storage and files.
  installStorageOps();

  // Location.
  installLocationOps();
  listenerOps("location.watch", "location.off", PermissionLocation, &locationListeners_, true);

  // Message bus.
  addOp("bus.emit", [this](const QJsonObject& args, QString*) -> QJsonValue {
    if (bus_) bus_->deliverBus(this, stringArg(args, "topic"), args.value(QStringLiteral("data")).isUndefined()
                                                                    ? QJsonValue()
                                                                    : args.value(QStringLiteral("data")));
    return QJsonValue();
  });
  addOp("bus.on", [this](const QJsonObject& args, QString* error) -> QJsonValue {
    if (!bus_) {
      *error = QStringLiteral("there is no bus");
      return QJsonValue();
    }
    const int id = bus_->subscribe(this, stringArg(args, "topic"), callbackArg(args, "fn"));
    busSubscriptions_.insert(id);
    return id;
  });
  addOp("bus.off", [this](const QJsonObject& args, QString*) -> QJsonValue {
    const int id = static_cast<int>(numberArg(args, "id", 0));
    if (bus_ && busSubscriptions_.erase(id)) bus_->unsubscribe(this, id);
    return QJsonValue();
  });
  addOp("bus.provide", [this](const QJsonObject& args, QString* error) -> QJsonValue {
    if (!bus_) {
      *error = QStringLiteral("there is no bus");
      return false;
    }
    const int fn = callbackArg(args, "fn");
    QString refusal;
    if (!bus_->provide(this, stringArg(args, "name"), fn, &refusal)) {
      appendLog(QStringLiteral("error"), refusal);
      release(fn);
      return false;
    }
    return true;
  });
  addPromiseOp("bus.call", kNone, [this](int promise, const QJsonObject& args) {
    const QString name = stringArg(args, "name");
    const QJsonValue list = args.value(QStringLiteral("args"));
    if (!bus_ || !bus_->callService(this, name, list.isArray() ? list.toArray() : QJsonArray(), promise))
      settleLater(promise, false, QStringLiteral("No plugin provides the service \"%1\"").arg(name));
  });
  addOp("bus.reply", [this](const QJsonObject& args, QString*) -> QJsonValue {
    if (bus_)
      bus_->reply(this, static_cast<int>(numberArg(args, "req", 0)), boolArg(args, "ok", false),
                  args.value(QStringLiteral("value")).isUndefined() ? QJsonValue() : args.value(QStringLiteral("value")));
    return QJsonValue();
  });
  addOp("bus.services", [this](const QJsonObject&, QString*) -> QJsonValue {
    return bus_ ? QJsonArray::fromStringList(bus_->services()) : QJsonArray();
  });
}

}  // namespace vesk::app

// Topics and services between plugins, for the plugin script API.

#include "plugins/api/BusOperations.h"

#include "plugins/PluginBus.h"

namespace vesk::app {

void BusOperations::stop() {
  if (bus_) bus_->dropRuntime(ctx_.runtime);
  busSubscriptions_.clear();
}

void BusOperations::install(PluginOperationRegistry& registry) {
  PluginRuntime* const runtime = ctx_.runtime;
  registry.add(QStringLiteral("bus.emit"), [this, runtime](const QJsonObject& args, QString*) -> QJsonValue {
    if (bus_) bus_->deliverBus(runtime, stringArg(args, "topic"), args.value(QStringLiteral("data")).isUndefined()
                                                                      ? QJsonValue()
                                                                      : args.value(QStringLiteral("data")));
    return QJsonValue();
  });
  registry.add(QStringLiteral("bus.on"), [this, runtime](const QJsonObject& args, QString* error) -> QJsonValue {
    if (!bus_) {
      *error = QStringLiteral("there is no bus");
      return QJsonValue();
    }
    const int id = bus_->subscribe(runtime, stringArg(args, "topic"), callbackArg(args, "fn"));
    busSubscriptions_.insert(id);
    return id;
  });
  registry.add(QStringLiteral("bus.off"), [this, runtime](const QJsonObject& args, QString*) -> QJsonValue {
    const int id = static_cast<int>(numberArg(args, "id", 0));
    if (bus_ && busSubscriptions_.erase(id)) bus_->unsubscribe(runtime, id);
    return QJsonValue();
  });
  registry.add(QStringLiteral("bus.provide"), [this, runtime](const QJsonObject& args, QString* error) -> QJsonValue {
    if (!bus_) {
      *error = QStringLiteral("there is no bus");
      return false;
    }
    const int fn = callbackArg(args, "fn");
    const base::Status provided = bus_->provide(runtime, stringArg(args, "name"), fn);
    if (!provided.ok()) {
      appendLog(QStringLiteral("error"), QString::fromStdString(provided.error()));
      release(fn);
      return false;
    }
    return true;
  });
  addPromiseOperation(registry, ctx_, "bus.call", kNoPermission, [this, runtime](int promise, const QJsonObject& args) {
    const QString name = stringArg(args, "name");
    const QJsonValue list = args.value(QStringLiteral("args"));
    if (!bus_ || !bus_->callService(runtime, name, list.isArray() ? list.toArray() : QJsonArray(), promise))
      settleLater(promise, false, QStringLiteral("No plugin provides the service \"%1\"").arg(name));
  });
  registry.add(QStringLiteral("bus.reply"), [this, runtime](const QJsonObject& args, QString*) -> QJsonValue {
    if (bus_)
      bus_->reply(runtime, static_cast<int>(numberArg(args, "req", 0)), boolArg(args, "ok", false),
                  args.value(QStringLiteral("value")).isUndefined() ? QJsonValue() : args.value(QStringLiteral("value")));
    return QJsonValue();
  });
  registry.add(QStringLiteral("bus.services"), [this](const QJsonObject&, QString*) -> QJsonValue {
    return bus_ ? QJsonArray::fromStringList(bus_->services()) : QJsonArray();
  });
}

}  // namespace vesk::app

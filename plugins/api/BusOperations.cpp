// Topics and services between plugins, for the plugin script API.

#include "plugins/api/BusOperations.h"

#include "plugins/PluginBus.h"

namespace vesk::plugins {

void BusOperations::stop()
{
    // One call by runtime also covers the services and calls, which the id set below does not
    // hold.
    if (m_bus)
        m_bus->dropRuntime(m_ctx.runtime);
    // With the set empty, a later bus.off with an old id does nothing.
    m_busSubscriptions.clear();
}

void BusOperations::install(PluginOperationRegistry &registry)
{
    PluginRuntime *const runtime = m_ctx.runtime;
    registry.add(QStringLiteral("bus.emit"), [this, runtime](const QJsonObject &args, QString *) -> QJsonValue {
        // An absent "data" key reads as Undefined, which is not a JSON value, so listeners are
        // sent null instead.
        if (m_bus)
            m_bus->deliverBus(runtime, stringArg(args, "topic"),
                              args.value(QStringLiteral("data")).isUndefined() ? QJsonValue()
                                                                               : args.value(QStringLiteral("data")));
        return QJsonValue();
    });
    registry.add(QStringLiteral("bus.on"), [this, runtime](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!m_bus) {
            *error = QStringLiteral("there is no bus");
            return QJsonValue();
        }
        const int id = m_bus->subscribe(runtime, stringArg(args, "topic"), callbackArg(args, "fn"));
        // Remembered so that bus.off can tell this plugin's own subscriptions from other numbers.
        m_busSubscriptions.insert(id);
        return id;
    });
    registry.add(QStringLiteral("bus.off"), [this, runtime](const QJsonObject &args, QString *) -> QJsonValue {
        const int id = static_cast<int>(numberArg(args, "id", 0));
        // erase returns 1 only for an id in the set. With 4 and 7 held, the first bus.off for 7
        // reaches the bus; a second one, or one for 9, stops here.
        if (m_bus && m_busSubscriptions.erase(id))
            m_bus->unsubscribe(runtime, id);
        return QJsonValue();
    });
    registry.add(QStringLiteral("bus.provide"), [this, runtime](const QJsonObject &args, QString *error) -> QJsonValue {
        if (!m_bus) {
            *error = QStringLiteral("there is no bus");
            return false;
        }
        const int fn = callbackArg(args, "fn");
        const base::Status provided = m_bus->provide(runtime, stringArg(args, "name"), fn);
        if (!provided.ok()) {
            // The reason goes to the plugin's log and the script just gets false; only a missing
            // bus sets the error.
            appendLog(QStringLiteral("error"), QString::fromStdString(provided.error()));
            // A refused service will never be called through fn, so the callback is given back
            // here. On success it stays held for later calls.
            release(fn);
            return false;
        }
        return true;
    });
    // The promise number goes to the bus with the call. It is settled here only when there is no
    // bus or callService returns false, since otherwise the script would wait for an answer nobody
    // owes. Arguments that are not an array become an empty list.
    addPromiseOperation(registry, m_ctx, "bus.call", kNoPermission, [this, runtime](int promise, const QJsonObject &args) {
        const QString name = stringArg(args, "name");
        const QJsonValue list = args.value(QStringLiteral("args"));
        if (!m_bus || !m_bus->callService(runtime, name, list.isArray() ? list.toArray() : QJsonArray(), promise))
            settleLater(promise, false, QStringLiteral("No plugin provides the service \"%1\"").arg(name));
    });
    registry.add(QStringLiteral("bus.reply"), [this, runtime](const QJsonObject &args, QString *) -> QJsonValue {
        // A reply that leaves out "ok" is passed on as a failure, and one without a value carries
        // null.
        if (m_bus)
            m_bus->reply(runtime, static_cast<int>(numberArg(args, "req", 0)), boolArg(args, "ok", false),
                         args.value(QStringLiteral("value")).isUndefined() ? QJsonValue() : args.value(QStringLiteral("value")));
        return QJsonValue();
    });
    registry.add(QStringLiteral("bus.services"), [this](const QJsonObject &, QString *) -> QJsonValue {
        return m_bus ? QJsonArray::fromStringList(m_bus->services()) : QJsonArray();
    });
}

} // namespace vesk::plugins

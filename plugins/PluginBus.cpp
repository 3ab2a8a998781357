/*
 * Routes topic messages and service calls between plugin runtimes. A message goes straight to the
 * callbacks subscribed to its topic, while a service call is parked under a request number until
 * the provider's reply settles the caller's promise. Since plugins may stop or vanish at any time,
 * runtimes are checked through live() before they are called for a message, a service or a reply.
 * dropRuntime clears out what a departing plugin has left behind.
 */
#include "plugins/PluginBus.h"

#include "plugins/PluginRuntime.h"

#include <QJsonObject>
#include <QTimer>

#include <algorithm>

namespace vesk::plugins {

bool PluginBus::live(const QPointer<PluginRuntime> &runtime) { return runtime && runtime->isRunning(); }

// The sender gets its own message too if it subscribed to the topic.
void PluginBus::deliverBus(PluginRuntime *sender, const QString &topic, const QJsonValue &data)
{
    const QJsonObject meta{{QStringLiteral("from"), QString::fromStdString(sender->manifest().id)},
                           {QStringLiteral("topic"), topic}};
    // A handler may subscribe or unsubscribe while it runs, which would invalidate iterators into
    // the member vector, so the loop walks a copy. live() is asked anew for each entry because an
    // earlier handler can stop a later owner.
    const auto copy = m_subscriptions;
    for (const Subscription &s : copy) {
        if (!live(s.owner) || s.topic != topic)
            continue;
        s.owner->dispatch(s.callbackId, QJsonArray{data, meta}, QStringLiteral("bus %1").arg(topic));
    }
}

int PluginBus::subscribe(PluginRuntime *runtime, const QString &topic, int callbackId)
{
    const int id = ++m_nextSubscription;
    m_subscriptions.push_back({runtime, topic, callbackId, id});
    return id;
}

void PluginBus::unsubscribe(PluginRuntime *runtime, int subscriptionId)
{
    // Owner and id must both match, so one plugin cannot remove another's subscription.
    auto it = std::find_if(m_subscriptions.begin(), m_subscriptions.end(),
                           [&](const Subscription &s) { return s.owner == runtime && s.id == subscriptionId; });
    if (it == m_subscriptions.end())
        return;
    // Owner and callback id are copied out first, as erasing invalidates the iterator.
    QPointer<PluginRuntime> owner = it->owner;
    const int fn = it->callbackId;
    m_subscriptions.erase(it);
    if (owner)
        owner->release(fn);
}

base::Status PluginBus::provide(PluginRuntime *runtime, const QString &name, int callbackId)
{
    auto it = m_services.find(name);
    // Only a running provider other than the caller blocks the name: a plugin may replace its own
    // service, and one left by a stopped plugin can be taken over.
    if (it != m_services.end() && live(it->second.provider) && it->second.provider != runtime)
        return base::Status::failure(QStringLiteral("The service \"%1\" is already provided by %2")
                                         .arg(name, QString::fromStdString(it->second.provider->manifest().name))
                                         .toStdString());
    m_services[name] = {runtime, callbackId};
    return {};
}

bool PluginBus::callService(PluginRuntime *caller, const QString &name, const QJsonArray &args, int promiseId)
{
    auto it = m_services.find(name);
    // On false no request is recorded, so the bus will not settle promiseId.
    if (it == m_services.end() || !live(it->second.provider))
        return false;
    const int request = ++m_nextRequest;
    PluginRuntime *provider = it->second.provider;
    // Recorded before the provider is asked, so that its reply finds the entry.
    m_pending[request] = {caller, promiseId, provider};
    provider->serveLater(it->second.callbackId, args, request);
    return true;
}

void PluginBus::reply(PluginRuntime *replier, int requestId, bool ok, const QJsonValue &value)
{
    auto it = m_pending.find(requestId);
    // Only the runtime that was asked may answer, and only once: the entry is erased below, so a
    // second reply with the same number ends here.
    if (it == m_pending.end() || it->second.provider != replier)
        return;
    PendingCall call = it->second;
    m_pending.erase(it);
    if (live(call.caller))
        call.caller->settleLater(call.promiseId, ok, value);
}

QStringList PluginBus::services() const
{
    QStringList out;
    for (const auto &[name, service] : m_services)
        if (live(service.provider))
            out << name;
    return out;
}

void PluginBus::dropRuntime(PluginRuntime *runtime)
{
    m_subscriptions.erase(std::remove_if(m_subscriptions.begin(), m_subscriptions.end(),
                                         [&](const Subscription &s) { return !s.owner || s.owner == runtime; }),
                          m_subscriptions.end());
    // erase returns the next element, so the iterator advances by hand only when the entry stays.
    for (auto it = m_services.begin(); it != m_services.end();) {
        if (!it->second.provider || it->second.provider == runtime)
            it = m_services.erase(it);
        else
            ++it;
    }
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (!it->second.caller || it->second.caller == runtime)
            it = m_pending.erase(it);
        else
            ++it;
    }
}

} // namespace vesk::plugins

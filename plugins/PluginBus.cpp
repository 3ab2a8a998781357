#include "plugins/PluginBus.h"

#include "plugins/PluginRuntime.h"

#include <QJsonObject>
#include <QTimer>

#include <algorithm>

namespace vesk::app {

bool PluginBus::live(const QPointer<PluginRuntime>& runtime) { return runtime && runtime->isRunning(); }

void PluginBus::deliverBus(PluginRuntime* sender, const QString& topic, const QJsonValue& data) {
  const QJsonObject meta{{QStringLiteral("from"), QString::fromStdString(sender->manifest().id)},
                         {QStringLiteral("topic"), topic}};
  const auto copy = subscriptions_;
  for (const Subscription& s : copy) {
    if (!live(s.owner) || s.topic != topic) continue;
    s.owner->dispatch(s.callbackId, QJsonArray{data, meta}, QStringLiteral("bus %1").arg(topic));
  }
}

int PluginBus::subscribe(PluginRuntime* runtime, const QString& topic, int callbackId) {
  const int id = ++nextSubscription_;
  subscriptions_.push_back({runtime, topic, callbackId, id});
  return id;
}

void PluginBus::unsubscribe(PluginRuntime* runtime, int subscriptionId) {
  auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) {
    return s.owner == runtime && s.id == subscriptionId;
  });
  if (it == subscriptions_.end()) return;
  QPointer<PluginRuntime> owner = it->owner;
  const int fn = it->callbackId;
  subscriptions_.erase(it);
  if (owner) owner->release(fn);
}

base::Status PluginBus::provide(PluginRuntime* runtime, const QString& name, int callbackId) {
  auto it = services_.find(name);
  if (it != services_.end() && live(it->second.provider) && it->second.provider != runtime)
    return base::Status::failure(QStringLiteral("The service \"%1\" is already provided by %2")
                                     .arg(name, QString::fromStdString(it->second.provider->manifest().name))
                                     .toStdString());
  services_[name] = {runtime, callbackId};
  return {};
}

bool PluginBus::callService(PluginRuntime* caller, const QString& name, const QJsonArray& args, int promiseId) {
  auto it = services_.find(name);
  if (it == services_.end() || !live(it->second.provider)) return false;
  const int request = ++nextRequest_;
  PluginRuntime* provider = it->second.provider;
  pending_[request] = {caller, promiseId, provider};
  provider->serveLater(it->second.callbackId, args, request);
  return true;
}

void PluginBus::reply(PluginRuntime* replier, int requestId, bool ok, const QJsonValue& value) {
  auto it = pending_.find(requestId);
  if (it == pending_.end() || it->second.provider != replier) return;
  PendingCall call = it->second;
  pending_.erase(it);
  if (live(call.caller)) call.caller->settleLater(call.promiseId, ok, value);
}

QStringList PluginBus::services() const {
  QStringList out;
  for (const auto& [name, service] : services_)
    if (live(service.provider)) out << name;
  return out;
}

void PluginBus::dropRuntime(PluginRuntime* runtime) {
  subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                      [&](const Subscription& s) { return !s.owner || s.owner == runtime; }),
                       subscriptions_.end());
  for (auto it = services_.begin(); it != services_.end();) {
    if (!it->second.provider || it->second.provider == runtime)
      it = services_.erase(it);
    else
      ++it;
  }
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!it->second.caller || it->second.caller == runtime)
      it = pending_.erase(it);
    else
      ++it;
  }
}

}  // namespace vesk::app

#pragma once

// The message bus between running plugins: topics that every subscriber
// receives synchronously, and named services that one plugin provides and
// others call through promises. One bus for the program; it holds guarded
// pointers to the runtimes and never owns them. GUI thread only.

#include "base/Result.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace vesk::plugins {

class PluginRuntime;

class PluginBus {
public:
    void deliverBus(PluginRuntime *sender, const QString &topic, const QJsonValue &data);
    int subscribe(PluginRuntime *runtime, const QString &topic, int callbackId);
    void unsubscribe(PluginRuntime *runtime, int subscriptionId);
    base::Status provide(PluginRuntime *runtime, const QString &name, int callbackId);
    bool callService(PluginRuntime *caller, const QString &name, const QJsonArray &args, int promiseId);
    void reply(PluginRuntime *replier, int requestId, bool ok, const QJsonValue &value);
    QStringList services() const;
    void dropRuntime(PluginRuntime *runtime);

private:
    struct Subscription {
        QPointer<PluginRuntime> owner;
        QString topic;
        int callbackId = 0;
        int id = 0;
    };
    struct Service {
        QPointer<PluginRuntime> provider;
        int callbackId = 0;
    };
    struct PendingCall {
        QPointer<PluginRuntime> caller;
        int promiseId = 0;
        QPointer<PluginRuntime> provider;
    };
    static bool live(const QPointer<PluginRuntime> &runtime);

    std::vector<Subscription> m_subscriptions;
    std::map<QString, Service> m_services;
    std::map<int, PendingCall> m_pending;
    int m_nextRequest = 0;
    int m_nextSubscription = 0;
};

} // namespace vesk::plugins

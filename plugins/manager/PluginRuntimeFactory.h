#pragma once

// What the plugin manager needs of one plugin's runtime, and the factory it
// makes runtimes with. The script engine's runtime is reached through an
// adapter (EngineRuntimeFactory); tests hand in a fake that records calls.

#include "plugins/PluginHostHooks.h"
#include "plugins/PluginManifest.h"
#include "plugins/PluginRuntime.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace vesk::plugins::manager {

// One plugin's runtime as the manager drives it. Made by the factory, a
// QObject child of the manager, released with deleteLater.
class PluginRuntimeHandle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PluginRuntimeHandle() override = default;

    // Starts the plugin; true at once when it already runs. A failure leaves
    // the runtime not running with its last error set.
    virtual bool start() = 0;
    // Stops a running plugin; the last error stays.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual QString lastError() const = 0;
    virtual void appendLog(const QString &level, const QString &text) = 0;
    // The log lines the runtime keeps, oldest first, as it wrote them.
    virtual QStringList logLines() const { return {}; }

    virtual bool hasListener(const QString &event) const = 0;
    virtual bool hasItemListeners() const = 0;
    virtual bool hasLocationListeners() const = 0;
    virtual bool hasOutgoingListeners() const = 0;
    virtual bool hasCotListeners() const = 0;

    // Deliveries from the host; each runtime checks that it runs, listens and
    // holds the permission itself.
    virtual void deliverMapEvent(const QString &name, const QJsonObject &data) = 0;
    virtual void deliverItems(const QJsonObject &change) = 0;
    virtual void deliverLocation(const QJsonObject &position) = 0;
    virtual void deliverCot(const QByteArray &xml, const QString &via) = 0;
    virtual void deliverOutgoingCot(const QJsonObject &event) = 0;

    // The plugin's context-menu entries, in the order its menu table keeps them.
    virtual std::vector<PluginMenuEntry> menuEntries() const = 0;

signals:
    void logged(const QString &line);
    void stateChanged();
    void listenersChanged();
};

class PluginRuntimeFactory {
public:
    virtual ~PluginRuntimeFactory() = default;
    // A new, not yet started runtime for the plugin in `folder`, keeping its
    // data in `dataFolder`; `hooks` and `bus` outlive it.
    virtual PluginRuntimeHandle *create(const PluginManifest &manifest, const QString &folder, const QString &dataFolder,
                                        PluginHostHooks *hooks, PluginBus *bus, QObject *parent) = 0;
};

} // namespace vesk::plugins::manager

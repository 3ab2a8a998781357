/*
 * Puts the script engine's runtime behind the handle interface that the plugin manager works with.
 * The factory makes a wrapper, which creates the real runtime as its own child and passes calls
 * straight down to it. Signals travel the other way, re-emitted by the wrapper, so a listener
 * connects to the handle alone. The wrapper keeps no state besides the pointer to its child.
 */
#include "plugins/manager/EngineRuntimeFactory.h"

#include "plugins/PluginRuntime.h"

namespace vesk::plugins::manager {

namespace {

// Hands every call to the engine's runtime, its child, and forwards its
// signals.
class EngineRuntime final : public PluginRuntimeHandle {
public:
    // The runtime's parent is this wrapper, not `parent`, so deleting the handle deletes the
    // runtime too. Construction starts nothing; that waits for start().
    EngineRuntime(const PluginManifest &manifest, const QString &folder, const QString &dataFolder, PluginHostHooks *hooks,
                  PluginBus *bus, QObject *parent)
        : PluginRuntimeHandle(parent), m_runtime(new PluginRuntime(manifest, folder, dataFolder, hooks, bus, this))
    {
        // Signals are joined directly to signals, and before start() can be called, so what the
        // runtime emits while starting is already forwarded.
        connect(m_runtime, &PluginRuntime::logged, this, &PluginRuntimeHandle::logged);
        connect(m_runtime, &PluginRuntime::stateChanged, this, &PluginRuntimeHandle::stateChanged);
        connect(m_runtime, &PluginRuntime::listenersChanged, this, &PluginRuntimeHandle::listenersChanged);
    }

    bool start() override { return m_runtime->start(); }
    void stop() override { m_runtime->stop(); }
    bool isRunning() const override { return m_runtime->isRunning(); }
    QString lastError() const override { return m_runtime->lastError(); }
    void appendLog(const QString &level, const QString &text) override { m_runtime->appendLog(level, text); }
    QStringList logLines() const override
    {
        // Copied line by line into a QStringList, so the caller holds a snapshot that later log
        // lines do not change.
        QStringList lines;
        for (const QString &line : m_runtime->logLines())
            lines.append(line);
        return lines;
    }
    bool hasListener(const QString &event) const override { return m_runtime->hasListener(event); }
    bool hasItemListeners() const override { return m_runtime->hasItemListeners(); }
    bool hasLocationListeners() const override { return m_runtime->hasLocationListeners(); }
    bool hasOutgoingListeners() const override { return m_runtime->hasOutgoingListeners(); }
    bool hasCotListeners() const override { return m_runtime->hasCotListeners(); }
    void deliverMapEvent(const QString &name, const QJsonObject &data) override { m_runtime->deliverMapEvent(name, data); }
    void deliverItems(const QJsonObject &change) override { m_runtime->deliverItems(change); }
    void deliverLocation(const QJsonObject &position) override { m_runtime->deliverLocation(position); }
    void deliverCot(const QByteArray &xml, const QString &via) override { m_runtime->deliverCot(xml, via); }
    void deliverOutgoingCot(const QJsonObject &event) override { m_runtime->deliverOutgoingCot(event); }
    std::vector<PluginMenuEntry> menuEntries() const override { return m_runtime->menuEntries(); }

private:
    // Set once and never null; released by the QObject parent link, so it must not be deleted
    // here.
    PluginRuntime *m_runtime;
};

} // namespace

PluginRuntimeHandle *EngineRuntimeFactory::create(const PluginManifest &manifest, const QString &folder,
                                                  const QString &dataFolder, PluginHostHooks *hooks, PluginBus *bus,
                                                  QObject *parent)
{
    // `parent` owns the returned handle; with a null parent the caller has to delete it.
    return new EngineRuntime(manifest, folder, dataFolder, hooks, bus, parent);
}

} // namespace vesk::plugins::manager

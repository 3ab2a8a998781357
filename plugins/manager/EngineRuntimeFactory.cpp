#include "plugins/manager/EngineRuntimeFactory.h"

#include "plugins/PluginRuntime.h"

namespace vesk::app {

namespace {

// Hands every call to the engine's runtime, its child, and forwards its
// signals.
class EngineRuntime final : public PluginRuntimeHandle {
 public:
  EngineRuntime(const PluginManifest& manifest, const QString& folder, const QString& dataFolder,
                PluginHostHooks* hooks, PluginBus* bus, QObject* parent)
      : PluginRuntimeHandle(parent), runtime_(new PluginRuntime(manifest, folder, dataFolder, hooks, bus, this)) {
    connect(runtime_, &PluginRuntime::logged, this, &PluginRuntimeHandle::logged);
    connect(runtime_, &PluginRuntime::stateChanged, this, &PluginRuntimeHandle::stateChanged);
    connect(runtime_, &PluginRuntime::listenersChanged, this, &PluginRuntimeHandle::listenersChanged);
  }

  bool start() override { return runtime_->start(); }
  void stop() override { runtime_->stop(); }
  bool isRunning() const override { return runtime_->isRunning(); }
  QString lastError() const override { return runtime_->lastError(); }
  void appendLog(const QString& level, const QString& text) override { runtime_->appendLog(level, text); }
  QStringList logLines() const override {
    QStringList lines;
    for (const QString& line : runtime_->logLines()) lines.append(line);
    return lines;
  }
  bool hasListener(const QString& event) const override { return runtime_->hasListener(event); }
  bool hasItemListeners() const override { return runtime_->hasItemListeners(); }
  bool hasLocationListeners() const override { return runtime_->hasLocationListeners(); }
  bool hasOutgoingListeners() const override { return runtime_->hasOutgoingListeners(); }
  void deliverMapEvent(const QString& name, const QJsonObject& data) override {
    runtime_->deliverMapEvent(name, data);
  }
  void deliverItems(const QJsonObject& change) override { runtime_->deliverItems(change); }
  void deliverLocation(const QJsonObject& position) override { runtime_->deliverLocation(position); }
  void deliverCot(const QByteArray& xml, const QString& via) override { runtime_->deliverCot(xml, via); }
  void deliverOutgoingCot(const QJsonObject& event) override { runtime_->deliverOutgoingCot(event); }
  std::vector<PluginMenuEntry> menuEntries() const override { return runtime_->menuEntries(); }

 private:
  PluginRuntime* runtime_;
};

}  // namespace

PluginRuntimeHandle* EngineRuntimeFactory::create(const PluginManifest& manifest, const QString& folder,
                                                  const QString& dataFolder, PluginHostHooks* hooks, PluginBus* bus,
                                                  QObject* parent) {
  return new EngineRuntime(manifest, folder, dataFolder, hooks, bus, parent);
}

}  // namespace vesk::app

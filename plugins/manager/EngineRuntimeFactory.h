#pragma once

// The factory that gives the plugin manager runtimes of the script engine.

#include "plugins/manager/PluginRuntimeFactory.h"

namespace vesk::plugins::manager {

class EngineRuntimeFactory : public PluginRuntimeFactory {
public:
    PluginRuntimeHandle *create(const PluginManifest &manifest, const QString &folder, const QString &dataFolder,
                                PluginHostHooks *hooks, PluginBus *bus, QObject *parent) override;
};

} // namespace vesk::plugins::manager

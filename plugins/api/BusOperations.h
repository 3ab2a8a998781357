#pragma once

// The message bus of the plugin script API: topics and services shared
// with the other running plugins (plugins/PluginBus).

#include "plugins/PluginOperation.h"

#include <set>

namespace vesk::plugins {

class BusOperations final : public PluginOperationArea {
public:
    using PluginOperationArea::PluginOperationArea;

    void install(PluginOperationRegistry &registry) override;
    // Leaves the bus: the plugin's subscriptions, services and calls go.
    void stop() override;

private:
    std::set<int> m_busSubscriptions;
};

} // namespace vesk::plugins

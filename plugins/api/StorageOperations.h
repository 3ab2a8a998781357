#pragma once

// Per-plugin settings and the plugin's data folder, for the plugin script
// API.

#include "plugins/PluginOperation.h"

namespace vesk::plugins {

class StorageOperations final : public PluginOperationArea {
public:
    using PluginOperationArea::PluginOperationArea;

    void install(PluginOperationRegistry &registry) override;
};

} // namespace vesk::plugins

#pragma once

// The side panes of the plugin script API.

#include "plugins/PluginOperation.h"

#include <QPointer>

#include <map>

namespace vesk::plugins {

class PluginPaneApi;

class PaneOperations final : public PluginOperationArea {
public:
    using PluginOperationArea::PluginOperationArea;

    void install(PluginOperationRegistry &registry) override;
    // Hides the plugin's panes and lets them go.
    void stop() override;

    int paneCount() const { return static_cast<int>(m_panes.size()); }

private:
    PluginPaneApi *paneOf(const QJsonObject &args) const;

    std::map<int, QPointer<PluginPaneApi>> m_panes;
};

} // namespace vesk::plugins

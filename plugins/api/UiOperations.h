#pragma once

// The plugin script API's tool buttons, map menu entries, video, links,
// notices and dialogs.

#include "plugins/PluginOperation.h"
#include "plugins/PluginRuntime.h"

#include <QPointer>

#include <map>
#include <vector>

class QAction;
class QWidget;

namespace vesk::plugins {

class UiOperations final : public PluginOperationArea {
public:
    using PluginOperationArea::PluginOperationArea;

    void install(PluginOperationRegistry &registry) override;
    // Takes the plugin's ribbon group and buttons away.
    void stop() override;
    // Forgets the menu entries; true when there were any.
    bool dropMenus();

    // The plugin's ribbon group, asked of the host on first use.
    QWidget *ribbonGroup();
    std::vector<PluginMenuEntry> menuEntries() const;
    void menuSelected(int id, double lat, double lon);

private:
    QWidget *m_ribbonGroup = nullptr; // owned by the host; removed through its hook
    std::map<int, QPointer<QAction>> m_buttons;
    std::map<int, PluginMenuEntry> m_menuEntries;
    std::map<int, int> m_menuCallbacks;
};

} // namespace vesk::plugins

// The contents page: the basemap picker and the overlay toggles over the
// window's own actions (the panel keeps no state of its own).
#include "app/mainwindow/panes/PaneBuilders.h"

#include "app/kit/LayersPanel.h"
#include "app/mainwindow/MainWindow.h"

#include <QAction>

namespace vesk::app {

LayersPanel *buildLayersPanel(MainWindow *window, const LayerToggles &toggles)
{
    auto *panel = new LayersPanel;
    panel->addSection(QObject::tr("Basemap"));
    panel->addBasemapPicker([window] { window->showSidePage(window->basemapsPage()); });
    panel->addSection(QObject::tr("Overlays"));
    for (const LayerToggle &toggle : toggles)
        if (toggle.action)
            panel->addToggleRow(toggle.title, toggle.action, toggle.toolTip, toggle.iconName);
    return panel;
}

} // namespace vesk::app

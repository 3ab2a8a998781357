// The contents page: the basemap picker, the GIS workbench's list of the
// document's layers, and the overlay toggles over the window's own actions
// (the panel keeps no state of its own).
#include "app/mainwindow/panes/PaneBuilders.h"

#include "app/kit/LayersPanel.h"
#include "app/mainwindow/MainWindow.h"
#include "app/workbench/GisLayerList.h"
#include "app/workbench/GisWorkbench.h"

#include <QAction>

namespace vesk::app {

LayersPanel *buildLayersPanel(MainWindow *window, const LayerToggles &toggles)
{
    auto *panel = new LayersPanel;
    panel->addSection(QObject::tr("Basemap"));
    panel->addBasemapPicker([window] { window->showSidePage(window->basemapsPage()); });
    // The workbench's contents list, as a plain row; the panel owns it from
    // here on. Its row menu and double-click reach the workbench through the
    // hooks the workbench set.
    if (GisWorkbench *workbench = window->workbench(); workbench && workbench->layerList()) {
        panel->addSection(QObject::tr("Layers"));
        panel->addRow(workbench->layerList());
    }
    panel->addSection(QObject::tr("Overlays"));
    for (const LayerToggle &toggle : toggles)
        if (toggle.action)
            panel->addToggleRow(toggle.title, toggle.action, toggle.toolTip, toggle.iconName);
    return panel;
}

} // namespace vesk::app

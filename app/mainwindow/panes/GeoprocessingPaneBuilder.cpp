#include "app/mainwindow/panes/PaneBuilders.h"

#include "app/globe/GlobeView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchResults.h"
#include "geoprocessing/ui/GeoprocessingPane.h"

namespace vesk::app::mainwindow {

vesk::geoprocessing::ui::GeoprocessingPane *buildGeoprocessingPane(MainWindow *window, workbench::GisWorkbench *workbench,
                                                                   globe::GlobeView *globe, QWidget *parent)
{
    Q_UNUSED(window);
    Q_UNUSED(globe);
    vesk::geoprocessing::ui::GeoprocessingPaneServices services;
    services.document = workbench->document();
    auto *pane = new vesk::geoprocessing::ui::GeoprocessingPane(services, parent);
    pane->setObjectName(QStringLiteral("GeoprocessingPane"));
    // The workbench fills the hooks: the visible ground, point picks, the
    // globe's engine, and finished runs taken into the document.
    workbench->parts().results->setGeoprocessingPane(pane);
    return pane;
}

} // namespace vesk::app::mainwindow

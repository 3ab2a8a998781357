#include "app/mainwindow/panes/PaneBuilders.h"

#include "app/globe/GlobeView.h"
#include "app/mainwindow/MainWindow.h"
#include "app/workbench/GisWorkbench.h"
#include "geoprocessing/tools/ApplyToolOutput.h"
#include "geoprocessing/ui/GeoprocessingPane.h"

#include <QPointer>

namespace vesk::app {

GeoprocessingPane *buildGeoprocessingPane(MainWindow *window, GisWorkbench *workbench, GlobeView *globe)
{
    GeoprocessingPaneServices services;
    services.document = workbench->document();
    QPointer<GlobeView> view(globe);
    services.viewExtent = [view]() -> std::optional<vesk::gis::Bounds> {
        if (!view)
            return std::nullopt;
        const auto box = view->groundBox();
        if (!box || !box->hasArea())
            return std::nullopt;
        vesk::gis::Bounds bounds;
        bounds.minX = box->west;
        bounds.minY = box->south;
        bounds.maxX = box->east;
        bounds.maxY = box->north;
        return bounds;
    };
    QPointer<GisWorkbench> bench(workbench);
    services.pickPoint = [bench](const QString &hint, std::function<void(const vesk::gis::Coord &)> done) {
        if (bench)
            bench->pickPoint(hint, std::move(done));
    };
    QPointer<MainWindow> host(window);
    services.addOutput = [host, bench](const ToolSpec &tool, ToolOutput output) {
        if (!host || !bench || !bench->document())
            return;
        const AppliedToolOutput applied = applyToolOutput(*bench->document(), tool, std::move(output));
        for (const QString &notice : applied.notices)
            host->setStatus(notice);
        if (!applied.logLine.isEmpty())
            host->log(applied.logLine);
    };
    services.engine = globe->engine();
    auto *pane = new GeoprocessingPane(services);
    pane->setObjectName(QStringLiteral("GeoprocessingPane"));
    return pane;
}

} // namespace vesk::app

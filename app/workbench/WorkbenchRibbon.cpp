// The workbench's content of the window's ribbon and application menu: each
// filler adds its captioned groups to the tab the window made last, one
// button per workbench action, in the order the groups list them.
#include "app/workbench/WorkbenchStyling.h"
#include "app/workbench/GisWorkbench.h"

#include "app/kit/Ribbon.h"
#include "app/workbench/FieldTools.h"

#include <QAction>
#include <QMenu>

#include <initializer_list>

namespace vesk::app::workbench {
namespace {

// A group of these buttons; actions missing from the build (null)
// get no button, and a group left without any button is not added.
void addGroupOf(kit::Ribbon *ribbon, const QString &caption, std::initializer_list<QAction *> actions)
{
    bool any = false;
    for (QAction *action : actions)
        any = any || action;
    if (!any)
        return;
    kit::RibbonGroup *group = ribbon->addGroup(caption);
    for (QAction *action : actions)
        if (action)
            group->addButton(action);
}

} // namespace

void WorkbenchStyling::fillFieldRibbon(kit::Ribbon *ribbon)
{
    FieldTools *field = m_bench.fieldTools();
    addGroupOf(ribbon, tr("Field"),
               {field->myLocationAction(), field->recordTrackAction(), field->photoWaypointsAction(),
                field->averagedWaypointAction()});
}

void WorkbenchStyling::fillDrawRibbon(kit::Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Features"),
               {m_bench.drawAction(DrawKind::Point), m_bench.drawAction(DrawKind::Line),
                m_bench.drawAction(DrawKind::Polygon), m_bench.routeAction()});
    addGroupOf(ribbon, tr("Shapes"),
               {m_bench.drawAction(DrawKind::Rectangle), m_bench.drawAction(DrawKind::Circle),
                m_bench.drawAction(DrawKind::Buffer), m_bench.drawAction(DrawKind::FreehandLine),
                m_bench.drawAction(DrawKind::FreehandArea), m_bench.drawAction(DrawKind::Highlight)});

    // The colour new items are drawn in, checked as stored when the menu is
    // made; the menu belongs to the main window.
    QMenu *menu = m_bench.makeDrawColourMenu(m_dialogParent);
    kit::RibbonGroup *style = ribbon->addGroup(tr("Style"));
    style->addMenuButton(tr("Color"), QStringLiteral("palette"), tr("The color new items are drawn in"), menu);

    addGroupOf(ribbon, tr("Edit"),
               {m_bench.selectAction(), m_bench.editVerticesAction(), m_bench.deleteSelectedAction()});
}

void WorkbenchStyling::fillBearingsRibbon(kit::Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Bearings"),
               {m_bench.drawAction(DrawKind::RangeRings), m_bench.drawAction(DrawKind::Sector),
                m_bench.drawAction(DrawKind::BearingLine), m_bench.fieldTools()->bearingDistanceAction(),
                m_bench.fieldTools()->headingLineAction()});
}

void WorkbenchStyling::fillRescueRibbon(kit::Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Search & Rescue"),
               {m_bench.drawAction(DrawKind::AssignmentLine), m_bench.drawAction(DrawKind::AssignmentArea),
                m_bench.drawAction(DrawKind::Clue), m_bench.fieldTools()->searchPeriodAction(),
                m_bench.fieldTools()->ics204Action()});
    addGroupOf(ribbon, tr("Weather"),
               {m_bench.drawAction(DrawKind::ScentCone), m_bench.fieldTools()->windPlotAction()});
}

void WorkbenchStyling::fillAnalysisRibbon(kit::Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Terrain"),
               {m_bench.toolAction(QStringLiteral("contours")), m_bench.toolAction(QStringLiteral("hillshade")),
                m_bench.toolAction(QStringLiteral("slope")), m_bench.toolAction(QStringLiteral("aspect")),
                m_bench.toolAction(QStringLiteral("tint")), m_bench.toolAction(QStringLiteral("zonal")),
                m_bench.toolAction(QStringLiteral("cutfill"))});
    addGroupOf(ribbon, tr("Geoprocessing"),
               {m_bench.toolsAction(), m_bench.toolAction(QStringLiteral("buffer")),
                m_bench.toolAction(QStringLiteral("clip")), m_bench.toolAction(QStringLiteral("dissolve")),
                m_bench.toolAction(QStringLiteral("intersect")), m_bench.toolAction(QStringLiteral("spatialjoin")),
                m_bench.toolAction(QStringLiteral("convexhull"))});
    addGroupOf(ribbon, tr("Patterns"),
               {m_bench.toolAction(QStringLiteral("density")), m_bench.toolAction(QStringLiteral("idw")),
                m_bench.toolAction(QStringLiteral("thiessen")), m_bench.toolAction(QStringLiteral("grid"))});
}

void WorkbenchStyling::fillDataRibbon(kit::Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Add"), {m_bench.addDataAction(), m_bench.addUrlAction(), m_bench.pasteAction()});
    addGroupOf(ribbon, tr("Services"),
               {m_bench.addTileLayerAction(), m_bench.addWmsAction(), m_bench.fieldTools()->wfsAction()});
    addGroupOf(
        ribbon, tr("Table"),
        {m_bench.attributeTableAction(), m_bench.symbologyAction(), m_bench.toolAction(QStringLiteral("summary"))});
    addGroupOf(ribbon, tr("Selection"),
               {m_bench.toolAction(QStringLiteral("selattr")), m_bench.toolAction(QStringLiteral("selloc")),
                m_bench.clearSelectionAction(), m_bench.zoomToSelectionAction()});
    addGroupOf(ribbon, tr("Export"),
               {m_bench.exportLayerAction(), m_bench.exportImageAction(), m_bench.printLayoutAction()});
}

void WorkbenchStyling::fillApplicationMenu(QMenu *menu)
{
    for (QAction *action : {m_bench.newProjectAction(), m_bench.openProjectAction(), m_bench.saveProjectAction(),
                            m_bench.saveProjectAsAction()})
        menu->addAction(action);
    menu->addSeparator();
    for (QAction *action : {m_bench.addDataAction(), m_bench.addUrlAction(), m_bench.exportLayerAction(),
                            m_bench.exportImageAction(), m_bench.printLayoutAction()})
        menu->addAction(action);
    menu->addSeparator();
}

} // namespace vesk::app::workbench

// The workbench's content of the window's ribbon and application menu: each
// filler adds its captioned groups to the tab the window made last, one
// button per workbench action, in the order the groups list them.
#include "app/workbench/WorkbenchStyling.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchContext.h"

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
    // The list is checked before addGroup is called, so a list of nulls leaves the ribbon
    // untouched. With {null, a, null} `any` turns true at the second entry and the group gets one
    // button.
    bool any = false;
    for (QAction *action : actions)
        any = any || action;
    if (!any)
        return;
    kit::RibbonGroup *group = ribbon->addGroup(caption);
    // Nulls are tested again here because `any` only proves that at least one action exists. List
    // order is button order.
    for (QAction *action : actions)
        if (action)
            group->addButton(action);
}

} // namespace

// Precondition: the field tools part must already be set in the context, since each entry is
// fetched through that pointer. Only the actions it returns may be null; addGroupOf then leaves
// out their buttons.
void WorkbenchStyling::fillFieldRibbon(kit::Ribbon *ribbon)
{
    FieldTools *field = m_ctx.parts.fieldTools;
    addGroupOf(
        ribbon, tr("Field"),
        {field->myLocationAction(), field->recordTrackAction(), field->photoWaypointsAction(), field->averagedWaypointAction()});
}

// Adds Features, Shapes, Style and Edit in that order, which is the order of the calls. Three go
// through addGroupOf and may drop out when none of their actions exist; Style is built by hand and
// is added whatever actions there are.
void WorkbenchStyling::fillDrawRibbon(kit::Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Features"),
               {m_ctx.actions.drawAction(DrawKind::Point), m_ctx.actions.drawAction(DrawKind::Line),
                m_ctx.actions.drawAction(DrawKind::Polygon), m_ctx.actions.routeAction});
    // Each button is looked up by its draw kind, so a kind whose action is null costs only its own
    // button and the rest close up in the same order.
    addGroupOf(ribbon, tr("Shapes"),
               {m_ctx.actions.drawAction(DrawKind::Rectangle), m_ctx.actions.drawAction(DrawKind::Circle),
                m_ctx.actions.drawAction(DrawKind::Buffer), m_ctx.actions.drawAction(DrawKind::FreehandLine),
                m_ctx.actions.drawAction(DrawKind::FreehandArea), m_ctx.actions.drawAction(DrawKind::Highlight)});

    // The colour new items are drawn in, checked as stored when the menu is
    // made; the menu belongs to the main window.
    QMenu *menu = m_ctx.parts.drawing->makeDrawColourMenu(m_dialogParent);
    // addGroupOf takes only actions, while this group holds a button that opens a menu, so the
    // group is made directly.
    kit::RibbonGroup *style = ribbon->addGroup(tr("Style"));
    style->addMenuButton(tr("Color"), QStringLiteral("palette"), tr("The color new items are drawn in"), menu);

    // Stays after the Style block: moving this call above it would also move the group on the tab.
    addGroupOf(ribbon, tr("Edit"),
               {m_ctx.actions.selectAction, m_ctx.actions.editVerticesAction, m_ctx.actions.deleteSelectedAction});
}

// Mixes two sources in one group: three draw kinds from the action table and two actions of the
// field tools part, which must be set before this runs.
void WorkbenchStyling::fillBearingsRibbon(kit::Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Bearings"),
               {m_ctx.actions.drawAction(DrawKind::RangeRings), m_ctx.actions.drawAction(DrawKind::Sector),
                m_ctx.actions.drawAction(DrawKind::BearingLine), m_ctx.parts.fieldTools->bearingDistanceAction(),
                m_ctx.parts.fieldTools->headingLineAction()});
}

// Fills two groups that stand or fall separately: if both weather actions were null, the Weather
// caption would vanish while Search & Rescue kept its buttons. The field tools part is
// dereferenced for both and must be set.
void WorkbenchStyling::fillRescueRibbon(kit::Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Search & Rescue"),
               {m_ctx.actions.drawAction(DrawKind::AssignmentLine), m_ctx.actions.drawAction(DrawKind::AssignmentArea),
                m_ctx.actions.drawAction(DrawKind::Clue), m_ctx.parts.fieldTools->searchPeriodAction(),
                m_ctx.parts.fieldTools->ics204Action()});
    addGroupOf(ribbon, tr("Weather"), {m_ctx.actions.drawAction(DrawKind::ScentCone), m_ctx.parts.fieldTools->windPlotAction()});
}

// Buttons here are found by tool id, so a string must match the id under which the action is kept.
// An id for which toolAction gives null shows up only as a button that is not there, with no
// message.
void WorkbenchStyling::fillAnalysisRibbon(kit::Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Terrain"),
               {m_ctx.actions.toolAction(QStringLiteral("contours")), m_ctx.actions.toolAction(QStringLiteral("hillshade")),
                m_ctx.actions.toolAction(QStringLiteral("slope")), m_ctx.actions.toolAction(QStringLiteral("aspect")),
                m_ctx.actions.toolAction(QStringLiteral("tint")), m_ctx.actions.toolAction(QStringLiteral("zonal")),
                m_ctx.actions.toolAction(QStringLiteral("cutfill"))});
    // The first entry is a field of the action table, not a lookup: it belongs to the tools as a
    // whole, while the others each stand for one tool id.
    addGroupOf(ribbon, tr("Geoprocessing"),
               {m_ctx.actions.toolsAction, m_ctx.actions.toolAction(QStringLiteral("buffer")),
                m_ctx.actions.toolAction(QStringLiteral("clip")), m_ctx.actions.toolAction(QStringLiteral("dissolve")),
                m_ctx.actions.toolAction(QStringLiteral("intersect")), m_ctx.actions.toolAction(QStringLiteral("spatialjoin")),
                m_ctx.actions.toolAction(QStringLiteral("convexhull"))});
    addGroupOf(ribbon, tr("Patterns"),
               {m_ctx.actions.toolAction(QStringLiteral("density")), m_ctx.actions.toolAction(QStringLiteral("idw")),
                m_ctx.actions.toolAction(QStringLiteral("thiessen")), m_ctx.actions.toolAction(QStringLiteral("grid"))});
}

// Adds five groups, from bringing data in to sending it out. Actions from three places meet here:
// fields of the action table, tools looked up by id, and the WFS action of the field tools part,
// which must be set.
void WorkbenchStyling::fillDataRibbon(kit::Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Add"), {m_ctx.actions.addDataAction, m_ctx.actions.addUrlAction, m_ctx.actions.pasteAction});
    addGroupOf(ribbon, tr("Services"),
               {m_ctx.actions.addTileLayerAction, m_ctx.actions.addWmsAction, m_ctx.parts.fieldTools->wfsAction()});
    // "summary" is the same tool id that WorkbenchResults::showStatistics opens for the attribute
    // table, so a changed id has to change in both places.
    addGroupOf(
        ribbon, tr("Table"),
        {m_ctx.actions.attributeTableAction, m_ctx.actions.symbologyAction, m_ctx.actions.toolAction(QStringLiteral("summary"))});
    // Selecting by a tool goes through a tool id, while clearing and zooming to the selection are
    // plain workbench actions; a null among either is skipped alike.
    addGroupOf(ribbon, tr("Selection"),
               {m_ctx.actions.toolAction(QStringLiteral("selattr")), m_ctx.actions.toolAction(QStringLiteral("selloc")),
                m_ctx.actions.clearSelectionAction, m_ctx.actions.zoomToSelectionAction});
    addGroupOf(ribbon, tr("Export"),
               {m_ctx.actions.exportLayerAction, m_ctx.actions.exportImageAction, m_ctx.actions.printLayoutAction});
}

// Unlike addGroupOf, this adds its entries without a null test, so the project, data and export
// actions must all be built before the menu is filled.
void WorkbenchStyling::fillApplicationMenu(QMenu *menu)
{
    for (QAction *action : {m_ctx.actions.newProjectAction, m_ctx.actions.openProjectAction, m_ctx.actions.saveProjectAction,
                            m_ctx.actions.saveProjectAsAction})
        menu->addAction(action);
    menu->addSeparator();
    for (QAction *action : {m_ctx.actions.addDataAction, m_ctx.actions.addUrlAction, m_ctx.actions.exportLayerAction,
                            m_ctx.actions.exportImageAction, m_ctx.actions.printLayoutAction})
        menu->addAction(action);
    // Sets these entries apart from whatever is appended to the menu later. QMenu by default hides
    // a separator at the end, so nothing shows if no entry follows.
    menu->addSeparator();
}

} // namespace vesk::app::workbench

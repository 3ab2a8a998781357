// The workbench's content of the window's ribbon and application menu: each
// filler adds its captioned groups to the tab the window made last, one
// button per workbench action, in the order the groups list them.
#include "app/workbench/GisWorkbench.h"

#include "app/kit/Ribbon.h"
#include "app/workbench/FieldTools.h"

#include <QAction>
#include <QMenu>

#include <initializer_list>

namespace vesk::app {
namespace {

// A group of these buttons; actions missing from the build (null)
// get no button, and a group left without any button is not added.
void addGroupOf(Ribbon *ribbon, const QString &caption, std::initializer_list<QAction *> actions)
{
    // The whole list is checked before the group is made, because nothing here takes a group back
    // once addGroup has made it. With {null, null} the function returns early; with {null, a,
    // null} it makes a group holding the one button for a.
    bool any = false;
    for (QAction *action : actions)
        any = any || action;
    if (!any)
        return;
    RibbonGroup *group = ribbon->addGroup(caption);
    for (QAction *action : actions)
        if (action)
            group->addButton(action);
}

} // namespace

// Looks the kind up with find, so a kind without an action gives null and adds no entry to the
// map. The fillers below hand that null to addGroupOf, which leaves the button out.
QAction *GisWorkbench::drawAction(DrawKind kind) const
{
    const auto found = m_drawActions.find(kind);
    return found == m_drawActions.end() ? nullptr : found->second;
}

// The id must be spelled exactly like the key in m_toolActions. An unknown id is not reported: it
// gives null, and through addGroupOf the button is simply absent.
QAction *GisWorkbench::toolAction(const QString &id) const
{
    const auto found = m_toolActions.find(id);
    return found == m_toolActions.end() ? nullptr : found->second;
}

void GisWorkbench::fillFieldRibbon(Ribbon *ribbon)
{
    // The pointer is used without a null check, so the field tools must exist before the ribbon is
    // filled; the bearings, rescue and data fillers have the same need.
    FieldTools *field = m_field.tools;
    addGroupOf(ribbon, tr("Field"),
               {field->myLocationAction(), field->recordTrackAction(), field->photoWaypointsAction(),
                field->averagedWaypointAction()});
}

void GisWorkbench::fillDrawRibbon(Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Features"),
               {drawAction(DrawKind::Point), drawAction(DrawKind::Line), drawAction(DrawKind::Polygon), m_routeAction});
    addGroupOf(ribbon, tr("Shapes"),
               {drawAction(DrawKind::Rectangle), drawAction(DrawKind::Circle), drawAction(DrawKind::Buffer),
                drawAction(DrawKind::FreehandLine), drawAction(DrawKind::FreehandArea), drawAction(DrawKind::Highlight)});

    // The colour new items are drawn in, checked as stored when the menu is
    // made; the menu belongs to the main window.
    QMenu *menu = makeDrawColourMenu(m_dialogParent);
    // This group is made directly because addGroupOf takes only actions and this button opens a
    // menu. It is therefore added whatever draw actions exist, and it comes after the shapes
    // because the groups follow the order of these calls.
    RibbonGroup *style = ribbon->addGroup(tr("Style"));
    style->addMenuButton(tr("Color"), QStringLiteral("palette"), tr("The color new items are drawn in"), menu);

    addGroupOf(ribbon, tr("Edit"), {m_selectAction, m_editVerticesAction, m_deleteSelectedAction});
}

void GisWorkbench::fillBearingsRibbon(Ribbon *ribbon)
{
    // Draw actions, which may be null, are mixed with actions of the field tools. addGroupOf tests
    // them alike, so a missing kind leaves the others in their order.
    addGroupOf(ribbon, tr("Bearings"),
               {drawAction(DrawKind::RangeRings), drawAction(DrawKind::Sector), drawAction(DrawKind::BearingLine),
                m_field.tools->bearingDistanceAction(), m_field.tools->headingLineAction()});
}

void GisWorkbench::fillRescueRibbon(Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Search & Rescue"),
               {drawAction(DrawKind::AssignmentLine), drawAction(DrawKind::AssignmentArea), drawAction(DrawKind::Clue),
                m_field.tools->searchPeriodAction(), m_field.tools->ics204Action()});
    addGroupOf(ribbon, tr("Weather"), {drawAction(DrawKind::ScentCone), m_field.tools->windPlotAction()});
}

void GisWorkbench::fillAnalysisRibbon(Ribbon *ribbon)
{
    // All buttons of this group are looked up by id, so when none of these ids is registered the
    // caption disappears with them.
    addGroupOf(ribbon, tr("Terrain"),
               {toolAction(QStringLiteral("contours")), toolAction(QStringLiteral("hillshade")),
                toolAction(QStringLiteral("slope")), toolAction(QStringLiteral("aspect")),
                toolAction(QStringLiteral("tint")), toolAction(QStringLiteral("zonal")),
                toolAction(QStringLiteral("cutfill"))});
    addGroupOf(ribbon, tr("Geoprocessing"),
               {m_toolsAction, toolAction(QStringLiteral("buffer")), toolAction(QStringLiteral("clip")),
                toolAction(QStringLiteral("dissolve")), toolAction(QStringLiteral("intersect")),
                toolAction(QStringLiteral("spatialjoin")), toolAction(QStringLiteral("convexhull"))});
    addGroupOf(ribbon, tr("Patterns"),
               {toolAction(QStringLiteral("density")), toolAction(QStringLiteral("idw")),
                toolAction(QStringLiteral("thiessen")), toolAction(QStringLiteral("grid"))});
}

void GisWorkbench::fillDataRibbon(Ribbon *ribbon)
{
    addGroupOf(ribbon, tr("Add"), {m_addDataAction, m_addUrlAction, m_pasteAction});
    addGroupOf(ribbon, tr("Services"), {m_addTileLayerAction, m_addWmsAction, m_field.tools->wfsAction()});
    addGroupOf(ribbon, tr("Table"), {m_attributeTableAction, m_symbologyAction, toolAction(QStringLiteral("summary"))});
    addGroupOf(ribbon, tr("Selection"),
               {toolAction(QStringLiteral("selattr")), toolAction(QStringLiteral("selloc")), m_clearSelectionAction,
                m_zoomToSelectionAction});
    addGroupOf(ribbon, tr("Export"), {m_exportLayerAction, m_exportImageAction, m_printLayoutAction});
}

void GisWorkbench::fillApplicationMenu(QMenu *menu)
{
    // These go in without the null test of addGroupOf, so the actions must have been made before
    // the menu is filled.
    for (QAction *action : {m_newProjectAction, m_openProjectAction, m_saveProjectAction, m_saveProjectAsAction})
        menu->addAction(action);
    menu->addSeparator();
    // The same action objects also stand on the data ribbon, so enabling, disabling or renaming
    // one affects the menu entry too.
    for (QAction *action :
         {m_addDataAction, m_addUrlAction, m_exportLayerAction, m_exportImageAction, m_printLayoutAction})
        menu->addAction(action);
    // Ends the block for whatever is added to the menu next; by default QMenu does not show a
    // separator with nothing after it.
    menu->addSeparator();
}

} // namespace vesk::app

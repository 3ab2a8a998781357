// The workbench's commands as built: the fixed actions, the draw tools and
// the geoprocessing shortcuts with their texts, keys and tooltips; switching
// the map tools with them; the selection commands; and the workbench's
// ribbon groups and application-menu entries.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>

#include "app/globe/GlobeView.h"
#include "app/kit/Ribbon.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchStyling.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/tools/DrawInteraction.h"
#include "app/workbench/tools/EditVerticesInteraction.h"
#include "app/workbench/tools/PickInteractions.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "gis/document/GisDocument.h"
#include "tests/app/workbench/WorkbenchFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/RibbonWalk.h"
#include "tests/support/GlobeServicesFixture.h"

using vesk::app::globe::MapTool;
using vesk::app::workbench::DrawInteraction;
using vesk::app::workbench::DrawKind;
using vesk::app::workbench::EditVerticesInteraction;
using vesk::app::workbench::GisWorkbench;
using vesk::app::workbench::IdentifyInteraction;
using vesk::app::workbench::SelectInteraction;
using vesk::app::workbench::WorkbenchDrawing;
using vesk::app::workbench::WorkbenchHost;
using vesk::gis::GeometryKind;

namespace {

// Separates a tip from its key in a tooltip, as in "Place a marker  ·  Alt+1". The two spaces on
// both sides are part of the comparison.
const QString kDot = QStringLiteral("  \u00b7  ");

// Runs a workbench on a real globe view but with a recording host: requests to show a pane or a
// status text land in the vectors below, where tests compare them. The actions do not exist until
// a test calls buildActions(), so the period before the build can be tested too.
struct WorkbenchActions : ::testing::Test {
    vesk::app::globe::GlobeView globe{vesk::test::globeServices()};
    QWidget dialogParent;
    // Texts are appended in order and kept until a test clears them. Comparing the whole vector
    // after a clear proves that a message came exactly once.
    std::vector<QString> statuses;
    // Holds one entry per request, so a pane asked for twice appears twice. The pointers are
    // borrowed.
    std::vector<QWidget *> sidePanes;
    std::vector<QWidget *> taskPanes;
    std::unique_ptr<GisWorkbench> bench;

    void SetUp() override
    {
        // Cleared before the workbench is built, so that no stored bookmark or draw colour from
        // elsewhere reaches it.
        QSettings().clear();
        WorkbenchHost host;
        // The callbacks capture the fixture itself, which stays valid because TearDown destroys
        // the workbench while the vectors still exist.
        host.showSidePane = [this](QWidget *w) { sidePanes.push_back(w); };
        host.showTaskPane = [this](QWidget *w) { taskPanes.push_back(w); };
        host.setStatus = [this](const QString &s) { statuses.push_back(s); };
        host.log = [](const QString &) {};
        bench = std::make_unique<GisWorkbench>(&globe, &dialogParent, std::move(host));
    }
    void TearDown() override
    {
        // The map tool is taken off the globe while the workbench still exists, and the workbench
        // goes before the globe and the dialog parent it was given pointers to. Settings are
        // cleared last, so anything stored during that destruction is removed as well.
        globe.setInteraction(nullptr);
        bench.reset();
        QSettings().clear();
    }

    vesk::gis::document::GisDocument &doc() { return *bench->document(); }
    // Returns the new layer's id. Selections made on it hold feature positions counted from 0, not
    // feature ids: position 1 is the feature with id 2.
    uint64_t addLines(const QString &name, int count, bool editable)
    {
        return doc().addLayer(vesk::test::workbench::lineLayer(name, count, editable));
    }
    // Every tool action under the one-checked rule.
    std::vector<QAction *> exclusiveTools() const
    {
        // Call this after buildActions(): before it identifyAction is null, and checkedTools()
        // would dereference it. A new checkable map tool outside drawActions has to be added here,
        // or the one-checked tests will not see it.
        std::vector<QAction *> all{bench->actions().identifyAction, bench->actions().selectAction,
                                   bench->actions().lineOfSightAction, bench->actions().editVerticesAction};
        for (const auto &[kind, action] : bench->actions().drawActions)
            all.push_back(action);
        return all;
    }
    // Comparing the result with a one-element vector proves two things at once: the expected
    // action is checked and no other tool is.
    std::vector<QAction *> checkedTools() const
    {
        std::vector<QAction *> checked;
        for (QAction *a : exclusiveTools())
            if (a->isChecked())
                checked.push_back(a);
        return checked;
    }
};

} // namespace

TEST_F(WorkbenchActions, NothingExistsBeforeTheBuildAndSelectionChangesAreHarmless)
{
    // Before the build the fixed actions are null pointers and the two maps are empty, so code
    // that reacts to document changes has to cope with both.
    EXPECT_EQ(bench->actions().identifyAction, nullptr);
    EXPECT_EQ(bench->actions().addBookmarkAction, nullptr);
    EXPECT_TRUE(bench->actions().drawActions.empty());
    EXPECT_TRUE(bench->actions().toolActions.empty());
    const uint64_t id = addLines("Roads", 2, true);
    doc().setSelection(id, {0}); // updates nothing and fails nothing
    // The selection change above came before there was an action to update, so the build itself
    // has to read the document's current state.
    bench->buildActions();
    // The selection made before the build is reflected at its end.
    EXPECT_TRUE(bench->actions().clearSelectionAction->isEnabled());
    // Enabled because the layer was added as editable; for a locked layer this action would stay
    // disabled while Clear Selection is enabled.
    EXPECT_TRUE(bench->actions().deleteSelectedAction->isEnabled());
    // The Bookmarks menu is filled by the build, headed by Add Bookmark;
    // the list as read is not written back.
    const QList<QAction *> items = bench->bookmarksMenu()->actions();
    // With no stored bookmarks the menu holds the Add Bookmark action and one disabled placeholder
    // line. The size is asserted first because the checks below index into the list.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0], bench->actions().addBookmarkAction);
    EXPECT_EQ(items[1]->text(), QStringLiteral("No bookmarks yet"));
    EXPECT_FALSE(items[1]->isEnabled());
    // Reading an empty list must not create the key, otherwise merely starting the workbench would
    // change the stored settings.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("gis/bookmarks")));
}

TEST_F(WorkbenchActions, FixedActionsAsATable)
{
    bench->buildActions();
    // One line per action, so a changed label, key or tip is changed in one place here. The
    // expected tip is stored without its key, which the loop adds by the tooltip rule.
    struct Row {
        QAction *action;
        const char *text;
        const char *iconText;
        const char *shortcut; // empty: none
        const char *tip;
        bool checkable;
    };
    // The text carries the mnemonic ampersand and the ellipsis for menus, while iconText is the
    // short form that tool buttons show. They are listed separately because several differ in
    // wording, such as "Add &Tile Layer…" and "XYZ Tiles".
    const Row rows[] = {
        {bench->actions().identifyAction, "&Identify", "Identify", "Ctrl+I", "Click a feature to read its attributes", true},
        {bench->actions().selectAction, "&Select", "Select", "S",
         "Select features: click one or drag a box; Shift adds, Ctrl toggles", true},
        {bench->actions().clearSelectionAction, "&Clear Selection", "Clear", "Ctrl+Shift+X", "Clear the selection in every layer",
         false},
        {bench->actions().zoomToSelectionAction, "&Zoom to Selection", "Zoom To", "", "Zoom to the selected features", false},
        {bench->actions().deleteSelectedAction, "&Delete Selected", "Delete", "Del",
         "Delete the selected features from drawn items", false},
        {bench->actions().editVerticesAction, "Edit &Vertices", "Edit Vertices", "Ctrl+Shift+W",
         "Move, add and remove the corners of the selected feature", true},
        {bench->actions().addDataAction, "&Add Data…", "Add Data", "Ctrl+Shift+O",
         "Open GeoJSON, KML/KMZ, GPX, Shapefile, GeoPackage, CSV, FlatGeobuf and more", false},
        {bench->actions().addUrlAction, "Add Data from &URL…", "From URL", "", "Open GeoJSON, KML or GPX from a web address",
         false},
        // No key: the window's Viewshed keeps Ctrl+Shift+V.
        {bench->actions().pasteAction, "&Paste Features", "Paste", "", "Add GeoJSON, KML, GPX or coordinates from the clipboard",
         false},
        {bench->actions().addTileLayerAction, "Add &Tile Layer…", "XYZ Tiles", "",
         "Add a {z}/{x}/{y} tile service over the basemap", false},
        {bench->actions().addWmsAction, "Add &WMS…", "WMS", "", "Add layers from an OGC Web Map Service", false},
        {bench->actions().exportLayerAction, "&Export Layer…", "Export Layer", "Ctrl+E",
         "Save the layer in the Contents pane to a file", false},
        {bench->actions().exportImageAction, "Export Map &Image…", "Map Image", "Ctrl+Shift+S",
         "Save the map as it is shown, as PNG or JPEG", false},
        {bench->actions().printLayoutAction, "&Print Layout…", "Print Layout", "Ctrl+P",
         "Lay the map out on a page with a title, legend, scale bar and north arrow, and save it as PDF", false},
        {bench->actions().newProjectAction, "&New Project", "New", "Ctrl+N", "Start an empty project", false},
        {bench->actions().openProjectAction, "&Open Project…", "Open", "Ctrl+Shift+P", "Open a VESK Dididovevov project", false},
        {bench->actions().saveProjectAction, "&Save Project", "Save", "Ctrl+S",
         "Save the project: layers, styles, view and bookmarks", false},
        {bench->actions().saveProjectAsAction, "Save Project &As…", "Save As", "", "Save the project under a new name", false},
        {bench->actions().attributeTableAction, "&Attribute Table", "Attribute Table", "Ctrl+T",
         "The fields of every feature in a layer", false},
        {bench->actions().symbologyAction, "S&ymbology", "Symbology", "Ctrl+Y",
         "How the layer is drawn: colors, classes and labels", false},
        {bench->actions().toolsAction, "&Geoprocessing Tools", "Tools", "Ctrl+Shift+T", "Every analysis tool, searchable", false},
        {bench->actions().coordinatesAction, "&Convert Coordinates", "Coordinates", "Ctrl+Shift+C",
         "A point in DD, DMS, DDM, UTM, MGRS and any coordinate system", false},
        {bench->actions().lineOfSightAction, "&Line of Sight", "Line of Sight", "Ctrl+Shift+L",
         "Can one point see another? Click the observer, then the target", true},
        {bench->actions().clearGraphicsAction, "Clear &Graphics", "Clear Sightlines", "",
         "Take lines of sight and other analysis graphics off the map", false},
        {bench->actions().addBookmarkAction, "&Add Bookmark…", "Bookmark", "Ctrl+B", "Remember this view by name", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_NE(row.action, nullptr);
        // Keys are plain ASCII, but the texts hold an ellipsis character, so those are decoded as
        // UTF-8; Latin-1 would turn it into three wrong characters.
        const QString shortcut = QString::fromLatin1(row.shortcut);
        const QString tip = QString::fromUtf8(row.tip);
        EXPECT_EQ(row.action->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(row.action->iconText(), QString::fromUtf8(row.iconText));
        // An empty string gives an empty key sequence, which equals the shortcut of an action that
        // has none, so rows without a key need no separate case.
        EXPECT_EQ(row.action->shortcut(), QKeySequence(shortcut));
        // For Identify this expects the tip, the separator and "Ctrl+I"; for Add Data from URL it
        // expects the bare tip, with no separator left hanging.
        EXPECT_EQ(row.action->toolTip(), shortcut.isEmpty() ? tip : tip + kDot + shortcut);
        EXPECT_EQ(row.action->isCheckable(), row.checkable);
        EXPECT_FALSE(row.action->isChecked());
        EXPECT_FALSE(row.action->icon().isNull());
        // The workbench is the parent, so it owns the actions and they are destroyed with it.
        EXPECT_EQ(row.action->parent(), bench.get());
    }
    // The two ends of the tooltip rule, written out.
    EXPECT_EQ(bench->actions().identifyAction->toolTip(),
              QStringLiteral("Click a feature to read its attributes  \u00b7  Ctrl+I"));
    EXPECT_EQ(bench->actions().addUrlAction->toolTip(), QStringLiteral("Open GeoJSON, KML or GPX from a web address"));
}

TEST_F(WorkbenchActions, DrawToolsAsATable)
{
    bench->buildActions();
    struct Row {
        DrawKind kind;
        const char *text;
        const char *shortcut;
        const char *tip;
    };
    // The keys run from Alt+1 to Alt+9 down the first nine rows and the rest have none, so a kind
    // inserted among the first nine shifts the keys after it.
    const Row rows[] = {
        {DrawKind::Point, "Point", "Alt+1", "Place a marker"},
        {DrawKind::Line, "Line", "Alt+2", "Draw a line, a click at each bend"},
        {DrawKind::Polygon, "Polygon", "Alt+3", "Draw an area, a click at each corner"},
        {DrawKind::Rectangle, "Rectangle", "Alt+4", "Draw a box from corner to corner"},
        {DrawKind::Circle, "Circle", "Alt+5", "Draw a circle from its center"},
        {DrawKind::FreehandLine, "Freehand Line", "Alt+6", "Draw a line by dragging"},
        {DrawKind::FreehandArea, "Freehand Area", "Alt+7", "Draw an area by dragging"},
        {DrawKind::RangeRings, "Range Rings", "Alt+8", "Rings at set distances around a point"},
        {DrawKind::BearingLine, "Bearing Line", "Alt+9", "A line with its true bearing and length"},
        {DrawKind::Sector, "Sector", "", "A wedge between two bearings"},
        {DrawKind::Highlight, "Highlight", "", "Mark an area with a translucent highlight"},
        {DrawKind::Buffer, "Buffer", "", "Draw a line, then the area within a distance of it"},
        {DrawKind::AssignmentLine, "Assignment Line", "", "A search assignment along a line, with its team, status and POD"},
        {DrawKind::AssignmentArea, "Assignment Area", "", "A search assignment over an area, with its team, status and POD"},
        {DrawKind::Clue, "Clue", "", "Mark a clue where it was found"},
        {DrawKind::ScentCone, "Scent Cone", "", "Where scent from a point is carried by the wind now"},
    };
    // Equal sizes together with a lookup per row prove that the workbench has no draw action
    // missing from this table.
    ASSERT_EQ(bench->actions().drawActions.size(), std::size(rows));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        QAction *a = bench->actions().drawAction(row.kind);
        ASSERT_NE(a, nullptr);
        const QString shortcut = QString::fromLatin1(row.shortcut);
        EXPECT_EQ(a->text(), QString::fromLatin1(row.text));
        EXPECT_EQ(a->iconText(), QString::fromLatin1(row.text));
        EXPECT_EQ(a->shortcut(), QKeySequence(shortcut));
        EXPECT_EQ(a->toolTip(),
                  shortcut.isEmpty() ? QString::fromLatin1(row.tip) : QString::fromLatin1(row.tip) + kDot + shortcut);
        EXPECT_TRUE(a->isCheckable());
        // Triggering installs a draw tool of that kind.
        a->trigger();
        // The cast gives null both when no tool is installed and when a tool of another class is,
        // so one check covers the two failures.
        auto *draw = dynamic_cast<DrawInteraction *>(globe.interaction());
        ASSERT_NE(draw, nullptr);
        EXPECT_EQ(draw->kind(), row.kind);
        // From the second row on, the previous row's tool is still running when the next is
        // triggered, so this also checks that the switch unchecks the old action.
        EXPECT_EQ(checkedTools(), std::vector<QAction *>{a});
    }
}

TEST_F(WorkbenchActions, GeoprocessingShortcutsOpenTheirToolInThePane)
{
    bench->buildActions();
    // Built on the workbench's own document but not handed over yet, so the first trigger below
    // runs without a pane.
    vesk::geoprocessing::ui::GeoprocessingPane pane(bench->document());
    const struct {
        const char *id;
        const char *label;
    } rows[] = {
        {"buffer", "Buffer"},
        {"clip", "Clip"},
        {"dissolve", "Dissolve"},
        {"intersect", "Intersect"},
        {"spatialjoin", "Spatial Join"},
        {"contours", "Contours"},
        {"hillshade", "Hillshade"},
        {"slope", "Slope"},
        {"aspect", "Aspect"},
        {"tint", "Elevation Tint"},
        {"zonal", "Zonal Stats"},
        {"cutfill", "Cut and Fill"},
        {"density", "Heat Map"},
        {"idw", "Interpolate"},
        {"grid", "Grid"},
        {"rings", "Range Rings"},
        {"selattr", "By Attributes"},
        {"selloc", "By Location"},
        {"convexhull", "Convex Hull"},
        {"thiessen", "Thiessen"},
        {"summary", "Statistics"},
    };
    // The table is complete as well as correct: a shortcut added to the workbench fails here until
    // it has a row.
    ASSERT_EQ(bench->actions().toolActions.size(), std::size(rows));
    // Without a pane a shortcut does nothing and fails nothing.
    bench->actions().toolAction(QStringLiteral("buffer"))->trigger();
    // The shortcut must not ask the host to show anything when there is no pane to open.
    EXPECT_TRUE(sidePanes.empty());

    // The actions were built before this call, so they have to look the pane up when triggered and
    // cannot keep what was there at build time.
    bench->parts().results->setGeoprocessingPane(&pane);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        const QString id = QString::fromLatin1(row.id);
        QAction *a = bench->actions().toolAction(id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), QString::fromLatin1(row.label));
        EXPECT_EQ(a->iconText(), QString::fromLatin1(row.label));
        EXPECT_TRUE(a->shortcut().isEmpty());
        EXPECT_FALSE(a->isCheckable());
        // The tip is the registry's description of the tool.
        const vesk::geoprocessing::tools::ToolSpec *known = vesk::geoprocessing::tools::findTool(id);
        // Asserted because the next lines dereference it. A shortcut whose id is missing from the
        // registry would have no tip and no tool to open.
        ASSERT_NE(known, nullptr) << "every shortcut names a tool of the catalogue";
        EXPECT_FALSE(known->description.isEmpty());
        EXPECT_EQ(a->toolTip(), known->description);

        // Emptied for each row, so the comparison below proves that this one trigger asked for the
        // pane exactly once.
        sidePanes.clear();
        a->trigger();
        ASSERT_NE(pane.currentTool(), nullptr);
        EXPECT_EQ(pane.currentTool()->id, id);
        // Page 1 shows a single tool and page 0 the list of tools, which is what the Tools action
        // returns to below.
        EXPECT_EQ(pane.currentPage(), 1);
        EXPECT_EQ(sidePanes, std::vector<QWidget *>{&pane});
    }
    // The Tools action brings back the list of every tool.
    sidePanes.clear();
    // The pane is still on the last row's tool here, so page 0 can only come from this trigger.
    bench->actions().toolsAction->trigger();
    EXPECT_EQ(pane.currentPage(), 0);
    EXPECT_EQ(sidePanes, std::vector<QWidget *>{&pane});
}

TEST_F(WorkbenchActions, AtMostOneToolActionIsChecked)
{
    bench->buildActions();
    QAction *select = bench->actions().selectAction;
    QAction *identify = bench->actions().identifyAction;

    select->trigger();
    EXPECT_NE(dynamic_cast<SelectInteraction *>(globe.interaction()), nullptr);
    EXPECT_EQ(checkedTools(), std::vector<QAction *>{select});

    // Identify after Select: only Identify is checked and the identify tool runs.
    identify->trigger();
    // The globe holds one interaction at a time, so finding the identify tool here also shows that
    // the select tool has been replaced.
    EXPECT_NE(dynamic_cast<IdentifyInteraction *>(globe.interaction()), nullptr);
    EXPECT_EQ(globe.currentTool(), MapTool::Interaction);
    EXPECT_EQ(checkedTools(), std::vector<QAction *>{identify});
    ASSERT_FALSE(sidePanes.empty());
    EXPECT_EQ(sidePanes.back(), bench->panes().identifyPane);

    // Identify again: the pane still comes up, then the tool goes.
    sidePanes.clear();
    // A second trigger of a checkable action unchecks it, and that is what puts the tool away. The
    // pane request is made in both directions, so Identify brings its pane up even while switching
    // off.
    identify->trigger();
    EXPECT_EQ(globe.interaction(), nullptr);
    EXPECT_EQ(globe.currentTool(), MapTool::None);
    EXPECT_TRUE(checkedTools().empty());
    EXPECT_EQ(sidePanes, std::vector<QWidget *>{bench->panes().identifyPane});

    // A draw tool, then the globe's own measuring or point information mode.
    for (MapTool own : {MapTool::Distance, MapTool::PointInfo}) {
        SCOPED_TRACE(int(own));
        QAction *polygon = bench->actions().drawAction(DrawKind::Polygon);
        // Checked again on the second pass, which works because the globe's own mode has unchecked
        // it and this trigger therefore switches it on.
        polygon->trigger();
        ASSERT_TRUE(polygon->isChecked());
        // The change starts at the globe and not at an action, so the workbench has to notice it
        // and uncheck its own action.
        globe.requestTool(own);
        EXPECT_EQ(globe.currentTool(), own);
        EXPECT_TRUE(checkedTools().empty());
        // Requesting the running mode again switches it off, so the next pass starts with no tool
        // running.
        globe.requestTool(own); // puts it away
    }
}

TEST_F(WorkbenchActions, EditVerticesNeedsExactlyOneSelectedFeature)
{
    bench->buildActions();
    QAction *vertices = bench->actions().editVerticesAction;
    const QString message = QStringLiteral("Select one feature to edit its vertices.");

    // Nothing selected anywhere.
    vertices->trigger();
    EXPECT_FALSE(vertices->isChecked());
    EXPECT_EQ(globe.interaction(), nullptr);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), message);

    // Two features selected in the only layer with a selection.
    const uint64_t lower = addLines("Lower", 3, false);
    // Two selected features are refused just like none, with the same message.
    doc().setSelection(lower, {0, 1});
    statuses.clear();
    vertices->trigger();
    EXPECT_FALSE(vertices->isChecked());
    EXPECT_EQ(statuses, std::vector<QString>{message});

    // One feature selected in each of two layers: the upper layer's
    // feature, editable or not.
    doc().setSelection(lower, {2});
    // Neither layer is editable here, and both have exactly one selected feature, so the choice
    // depends on layer order alone.
    const uint64_t upper = addLines("Upper", 2, false);
    doc().setSelection(upper, {1});
    vertices->trigger();
    auto *tool = dynamic_cast<EditVerticesInteraction *>(globe.interaction());
    ASSERT_NE(tool, nullptr);
    // The positions differ on purpose: 1 belongs to the upper layer's selection and 2 to the lower
    // one's, so this number shows which layer was chosen.
    EXPECT_EQ(tool->featureIndex(), 1u);
    EXPECT_EQ(tool->geometry().parts.at(0).front().lon, 11.0) << "the upper layer's second line";
    EXPECT_EQ(checkedTools(), std::vector<QAction *>{vertices});

    // Clicking the checked action when no layer qualifies any more.
    doc().setSelection(upper, {0, 1});
    // Now the upper layer has two features selected and the lower one none, so no layer has
    // exactly one.
    doc().setSelection(lower, {});
    statuses.clear();
    // Changing the selection does not stop the running editor by itself; the action is still
    // checked until it is clicked.
    ASSERT_TRUE(vertices->isChecked());
    // This click unchecks the action, so it both ends the editor and reports the refusal, and the
    // two checks after it cover both effects.
    vertices->trigger();
    EXPECT_FALSE(vertices->isChecked());
    EXPECT_EQ(statuses, std::vector<QString>{message});
    // The click switched the editor off as well: no tool is left running
    // behind an unchecked action.
    EXPECT_EQ(globe.interaction(), nullptr);

    // Another tool running is not touched by a refused Edit Vertices.
    bench->actions().selectAction->trigger();
    statuses.clear();
    // The refusal comes while Select is running. It has to leave the globe's interaction alone,
    // unlike the case above where the editor itself was running.
    vertices->trigger();
    EXPECT_EQ(statuses, std::vector<QString>{message});
    EXPECT_NE(dynamic_cast<SelectInteraction *>(globe.interaction()), nullptr);
    EXPECT_TRUE(bench->actions().selectAction->isChecked());
}

TEST_F(WorkbenchActions, SelectionCommandsFollowTheDocument)
{
    bench->buildActions();
    QAction *clear = bench->actions().clearSelectionAction;
    QAction *zoom = bench->actions().zoomToSelectionAction;
    QAction *remove = bench->actions().deleteSelectedAction;
    // The two layers differ only in name and in the editable flag, so any difference in behaviour
    // comes from that flag.
    const uint64_t locked = addLines("Locked", 3, false);
    const uint64_t edited = addLines("Edited", 3, true);

    // Clear and Zoom depend on a selection in any layer, Delete on a selection in an editable one.
    // The second case separates the two rules.
    struct Case {
        std::vector<uint64_t> lockedSelection;
        std::vector<uint64_t> editedSelection;
        bool anySelection;
        bool deletable;
    };
    const Case cases[] = {
        {{}, {}, false, false},
        {{1}, {}, true, false}, // only a layer that is not editable has one
        {{}, {0}, true, true},
        {{0, 2}, {1}, true, true},
    };
    for (const Case &c : cases) {
        // Both selections are set in every case, so nothing is left over from the case before. The
        // actions are expected to follow at once, without waiting for the event loop.
        doc().setSelection(locked, c.lockedSelection);
        doc().setSelection(edited, c.editedSelection);
        EXPECT_EQ(clear->isEnabled(), c.anySelection);
        EXPECT_EQ(zoom->isEnabled(), c.anySelection);
        EXPECT_EQ(remove->isEnabled(), c.deletable);
    }

    // Delete Selected with a selection in a layer that is not editable
    // changes nothing there.
    doc().setSelection(locked, {1});
    // Positions 0 and 2 are the features with ids 1 and 3, so deleting them leaves id 2. Removing
    // 0 first without allowing for the shift would make position 2 point past the end.
    doc().setSelection(edited, {0, 2});
    remove->trigger();
    EXPECT_EQ(doc().layer(locked)->features.features.size(), 3u);
    EXPECT_EQ(doc().layer(locked)->selection, std::vector<uint64_t>{1});
    ASSERT_EQ(doc().layer(edited)->features.features.size(), 1u);
    EXPECT_EQ(doc().layer(edited)->features.features[0].id, 2);
    // The deleted features take their selection with them, so nothing deletable remains, while the
    // locked layer's selection keeps Clear enabled.
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_TRUE(clear->isEnabled());
    remove->trigger(); // as if a key reached it: still nothing for the locked layer
    EXPECT_EQ(doc().layer(locked)->features.features.size(), 3u);

    // Clear Selection empties every layer's selection.
    clear->trigger();
    EXPECT_TRUE(doc().layer(locked)->selection.empty());
    // Both actions turn off only when the last selection is gone, so this also confirms that the
    // locked layer was cleared along with the rest.
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_FALSE(zoom->isEnabled());
}

TEST_F(WorkbenchActions, ZoomToSelectionFramesTheSelectedFeaturesOnly)
{
    bench->buildActions();
    const uint64_t roads = addLines("Roads", 4, false);

    // Nothing selected: the camera stays.
    const auto still = globe.camera();
    bench->actions().zoomToSelectionAction->trigger();
    // The condition is never true, so this waits out the full time. That a camera does not move
    // cannot be waited for directly; it can only be checked after giving it time to move.
    vesk::test::waitUntil([] { return false; }, 300);
    EXPECT_EQ(globe.camera().target.lat, still.target.lat);
    EXPECT_EQ(globe.camera().target.lon, still.target.lon);

    // The last line only (lon 13 to 13.5).
    doc().setSelection(roads, {3});
    bench->actions().zoomToSelectionAction->trigger();
    // The same fixed wait gives the camera time to arrive before it is read.
    vesk::test::waitUntil([] { return false; }, 300);
    const auto framed = globe.camera();
    // The check is on the camera's target, not its distance. Framing the whole layer would aim at
    // the middle of all four lines, which lies west of 13, so the lower bound catches a zoom that
    // ignores the selection.
    EXPECT_GE(framed.target.lon, 13.0);
    EXPECT_LE(framed.target.lon, 13.5);
    EXPECT_GE(framed.target.lat, 45.0);
    EXPECT_LE(framed.target.lat, 45.5);
}

TEST_F(WorkbenchActions, PaneActionsShowTheirPanes)
{
    bench->buildActions();
    // No active layer: the table shows with what it has, symbology for none.
    bench->actions().attributeTableAction->trigger();
    // The table is a task pane and the other panes are side panes, so the two vectors also show
    // that the right host callback was used.
    EXPECT_EQ(taskPanes, std::vector<QWidget *>{bench->panes().attributeTable});
    bench->actions().symbologyAction->trigger();
    bench->actions().coordinatesAction->trigger();
    // Compared in trigger order, symbology first and coordinates second, with one request for
    // each.
    EXPECT_EQ(sidePanes, (std::vector<QWidget *>{bench->panes().symbologyPane, bench->panes().coordinatePane}));

    // Export Layer without an active layer says so.
    bench->actions().exportLayerAction->trigger();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), QStringLiteral("Choose a layer in Contents to export."));
}

TEST_F(WorkbenchActions, DrawTabGroups)
{
    bench->buildActions();
    // Stored after the actions are built but before the ribbon is filled, so the menu has to read
    // the colour when it is made. The lower-case spelling differs from the "#22C55E" that the menu
    // itself stores.
    QSettings().setValue(QStringLiteral("draw/colour"), QStringLiteral("#22c55e"));
    vesk::app::kit::Ribbon ribbon;
    // The filler adds its groups to a tab that must already exist.
    ribbon.addTab(QStringLiteral("Draw"));
    bench->parts().styling->fillDrawRibbon(&ribbon);
    const auto tabs = vesk::test::readRibbon(ribbon);
    ASSERT_EQ(tabs.size(), 1u);
    const auto &groups = tabs[0].groups;
    // Asserted because the loop below uses the same index for the groups and for the expected
    // table.
    ASSERT_EQ(groups.size(), 4u);
    const std::pair<const char *, QStringList> expected[] = {
        {"FEATURES", {"Point", "Line", "Polygon", "Route"}},
        {"SHAPES", {"Rectangle", "Circle", "Buffer", "Freehand Line", "Freehand Area", "Highlight"}},
        {"STYLE", {QStringLiteral("Color \u25be")}},
        {"EDIT", {"Select", "Edit Vertices", "Delete"}},
    };
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].caption, QString::fromLatin1(expected[i].first));
        EXPECT_EQ(groups[i].labels(), expected[i].second) << expected[i].first;
    }
    // The button carries the workbench's own action, not a copy, so its checked and enabled states
    // follow the map tools without further code.
    EXPECT_EQ(groups[0].buttons[1]->defaultAction(), bench->actions().drawAction(DrawKind::Line));
    EXPECT_EQ(groups[3].buttons[0]->defaultAction(), bench->actions().selectAction);

    // The Color button opens the workbench's colour menu (its entries are
    // the palette's), made for the main window.
    QToolButton *colour = groups[2].buttons[0];
    EXPECT_EQ(colour->toolTip(), QStringLiteral("The color new items are drawn in"));
    EXPECT_FALSE(colour->icon().isNull());
    QMenu *menu = colour->menu();
    ASSERT_NE(menu, nullptr);
    // The dialog parent owns the menu, so it is not destroyed together with the ribbon whose
    // button opens it.
    EXPECT_EQ(menu->parent(), &dialogParent);
    QStringList names;
    QStringList checked;
    // Names and checked entries are collected separately: the first list proves the order and
    // completeness of the palette, the second that exactly one entry is marked.
    for (QAction *entry : menu->actions()) {
        names << entry->text();
        if (entry->isChecked())
            checked << entry->text();
    }
    QStringList palette;
    for (const auto &entry : WorkbenchDrawing::drawPalette())
        palette << entry.name;
    EXPECT_EQ(names, palette);
    EXPECT_EQ(checked, QStringList{"Green"}) << "the stored colour, case ignored";
}

TEST_F(WorkbenchActions, FillersAddOnlyGroupsThatHaveButtons)
{
    bench->buildActions();
    vesk::app::kit::Ribbon ribbon;
    // A filler writes into the tab added last, so each addTab has to come directly before its
    // filler. Adding all three tabs first would put the groups on the wrong tab.
    ribbon.addTab(QStringLiteral("GPS & Team"));
    bench->parts().styling->fillFieldRibbon(&ribbon);
    ribbon.addTab(QStringLiteral("Range & Bearing"));
    bench->parts().styling->fillBearingsRibbon(&ribbon);
    ribbon.addTab(QStringLiteral("Search & Rescue"));
    bench->parts().styling->fillRescueRibbon(&ribbon);
    const auto tabs = vesk::test::readRibbon(ribbon);
    ASSERT_EQ(tabs.size(), 3u);
    // The exact group counts, one, one and two, would show a group that was added without any
    // button.
    ASSERT_EQ(tabs[0].groups.size(), 1u);
    EXPECT_EQ(tabs[0].groups[0].caption, QStringLiteral("FIELD"));
    EXPECT_EQ(tabs[0].groups[0].labels(),
              (QStringList{"Set My Location", "Record Track", "Photo Waypoint", "Averaged Waypoint"}));
    ASSERT_EQ(tabs[1].groups.size(), 1u);
    EXPECT_EQ(tabs[1].groups[0].caption, QStringLiteral("BEARINGS"));
    // Draw tools and other commands share a group here: Range Rings, Sector and Bearing Line are
    // draw actions, while the remaining two are not among them.
    EXPECT_EQ(tabs[1].groups[0].labels(),
              (QStringList{"Range Rings", "Sector", "Bearing Line", "Bearing and Distance", "Heading Line"}));
    ASSERT_EQ(tabs[2].groups.size(), 2u);
    EXPECT_EQ(tabs[2].groups[0].caption, QStringLiteral("SEARCH & RESCUE"));
    EXPECT_EQ(tabs[2].groups[0].labels(),
              (QStringList{"Assignment Line", "Assignment Area", "Clue", "Search Period", "ICS 204"}));
    // Scent Cone is a draw tool like Clue but is placed under weather, next to Wind Plot.
    EXPECT_EQ(tabs[2].groups[1].caption, QStringLiteral("WEATHER"));
    EXPECT_EQ(tabs[2].groups[1].labels(), (QStringList{"Scent Cone", "Wind Plot"}));
}

TEST_F(WorkbenchActions, ApplicationMenuEntries)
{
    bench->buildActions();
    // The menu starts empty, so the entries read back are exactly the ones the filler added, in
    // its order.
    QMenu menu;
    bench->parts().styling->fillApplicationMenu(&menu);
    QStringList entries;
    for (QAction *a : menu.actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // Separators are written as "-", which makes their places part of the comparison. The last
    // entry is a separator, so anything appended afterwards starts a section of its own.
    EXPECT_EQ(entries, (QStringList{"&New Project", "&Open Project…", "&Save Project", "Save Project &As…", "-", "&Add Data…",
                                    "Add Data from &URL…", "&Export Layer…", "Export Map &Image…", "&Print Layout…", "-"}));
    // The menu holds the workbench's own action, so its key and enabled state are the same as on
    // the ribbon.
    EXPECT_EQ(menu.actions().at(0), bench->actions().newProjectAction);
}

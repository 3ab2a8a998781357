// The main window's ribbon as built: every tab, group and button in order,
// buttons that look like and follow their actions, the shared bookmarks
// menu, the Search button, the shortcuts into the tools pane, the commands
// of panes that are not in this build, and the application menu.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/account/ui/AccountDialog.h"
#include "app/mainwindow/panes/AccountWiring.h"

#include "app/globe/GlobeView.h"
#include "ui/kit/Kit.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/tools/MapTools.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/RibbonWalk.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QToolButton>
#include <gtest/gtest.h>

using vesk::app::workbench::GisWorkbench;

using namespace vesk::app::mainwindow;

namespace {

// Checks the main window's ribbon and application menu as they stand after construction, then
// drives them by clicks and triggers. readRibbon turns the ribbon into tabs, groups and buttons,
// and several tests reach a button by its position, such as tabs[8].groups[1].buttons[1] for
// Hillshade, so the table in the first test is the map for the indices in the others. Ownership is
// checked by comparing action pointers, behaviour by reading back the actions, the globe's tool,
// the status text and the side panel. Settings are cleared around each test, so nothing stored by
// one is there for the next.
class RibbonContentsTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};

const QString kMenuMark = QStringLiteral(" \u25be");

// A workbench action outside its fixed set (made elsewhere in the
// program), by text; null when the build has none.
QAction *benchActionByText(GisWorkbench *bench, const QString &text)
{
    // Only actions directly under the workbench count; one owned by a deeper object is not found.
    // The text must be equal, with its & and ellipsis, and the first match wins.
    for (QAction *a : bench->findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly))
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

TEST_F(RibbonContentsTest, TabsGroupsAndButtonsInOrder)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    GisWorkbench *bench = window.workbench();
    // A button: its label, or (for actions made elsewhere in the program,
    // and so possibly missing from the build) the text of the window's or
    // the workbench's action it shows, with that action's icon text as label.
    struct Button {
        // A null label is what marks a button as optional. An entry given only a label leaves the
        // other two members null.
        const char *label;
        // Looked at before optionalBenchText: a button with this text is sought in the window
        // alone, and the workbench is searched only when this is null, as for the Imagery Catalog.
        const char *optionalWindowText = nullptr;
        const char *optionalBenchText = nullptr;
    };
    // The caption is written here in mixed case and raised to capitals for the comparison, since
    // the ribbon's own captions are read back in capitals: Navigate is compared as NAVIGATE.
    struct Group {
        const char *caption;
        std::vector<Button> buttons;
    };
    struct Tab {
        const char *name;
        std::vector<Group> groups;
    };
    // Twelve tabs, from Map at 0 to View at 11. The positions matter beyond this test: moving a
    // tab, group or button here means changing the indices used below. The groups that may vanish
    // whole, Receiver and Plugins, are in tabs 2 and 10, which no test here addresses by a fixed
    // number.
    const std::vector<Tab> expected = {
        {"Map",
         {{"Navigate", {{"Zoom In"}, {"Zoom Out"}, {"North Up"}, {"3D View"}, {"Bookmarks \u25be"}}},
          {"Layer", {{"Basemaps"}, {"Add Data \u25be"}, {nullptr, nullptr, "&Imagery Catalog…"}}},
          {"Inquiry", {{"Select"}, {"Identify"}, {"Point Info"}, {"Coordinates"}}}}},
        {"Search", {{"Go To", {{"Search"}}}, {"Places", {{"Bookmarks \u25be"}, {"Coordinates"}}}}},
        {"GPS & Team",
         {{"Receiver",
           {{nullptr, "&Connect Receiver…"},
            {nullptr, "&Replay NMEA Log…"},
            {nullptr, "&Disconnect Receiver"},
            {nullptr, "Receiver &Status"}}},
          {"Field", {{"Set My Location"}, {"Record Track"}, {"Photo Waypoint"}, {"Averaged Waypoint"}}},
          {"Team", {{"Team Sync"}, {"TAK Server"}, {"Chat"}}}}},
        {"Server",
         {{"Account", {{"Sign In"}}},
          {"Live", {{"Overview"}, {"Map"}, {"Calls"}, {"Chat"}, {"Connected"}, {"Devices"}}},
          {"People", {{"Connect Device"}, {"Users"}, {"Groups"}, {"My Account"}}},
          {"Data", {{"Files"}, {"Missions"}, {"Video"}, {"Voice"}, {"Data Feeds"}}},
          {"Network", {{"Links"}, {"Federation"}, {"Cluster"}}},
          {"System", {{"Settings"}, {"Plugins"}, {"Maintenance"}, {"Logs"}, {"Performance"}, {"Updates"}}}}},
        {"UAS",
         {{"Aircraft", {{"UAS Tool"}, {"Connect"}}},
          {"Fly", {{"Takeoff"}, {"Hold"}, {"Go Here"}, {"Orbit"}, {"Return Home"}, {"Land"}}},
          {"Route", {{"Draw Route"}, {"Survey Area"}, {"Send Route"}, {"Start Route"}}},
          {"Sensor", {{"Look Here"}, {"Take Photo"}, {"Mark Point"}, {"Watch Video"}}}}},
        {"Draw",
         {{"Features", {{"Point"}, {"Line"}, {"Polygon"}, {"Route"}}},
          {"Shapes", {{"Rectangle"}, {"Circle"}, {"Buffer"}, {"Freehand Line"}, {"Freehand Area"}, {"Highlight"}}},
          {"Style", {{"Color \u25be"}}},
          {"Edit", {{"Select"}, {"Edit Vertices"}, {"Delete"}}}}},
        {"Range & Bearing",
         {{"Measure", {{"Distance"}, {"Area"}, {"Bearing"}, {"Profile"}, {"Clear"}, {"Clear Sightlines"}}},
          {"Bearings", {{"Range Rings"}, {"Sector"}, {"Bearing Line"}, {"Bearing and Distance"}, {"Heading Line"}}}}},
        {"Search & Rescue",
         {{"Search & Rescue", {{"Assignment Line"}, {"Assignment Area"}, {"Clue"}, {"Search Period"}, {"ICS 204"}}},
          {"Weather", {{"Scent Cone"}, {"Wind Plot"}}}}},
        {"Analysis",
         {{"Visibility", {{"Viewshed"}, {"Line of Sight"}, {"Parameters"}, {"Clear Viewshed"}}},
          {"Terrain",
           {{"Contours"}, {"Hillshade"}, {"Slope"}, {"Aspect"}, {"Elevation Tint"}, {"Zonal Stats"}, {"Cut and Fill"}}},
          {"Geoprocessing", {{"Tools"}, {"Buffer"}, {"Clip"}, {"Dissolve"}, {"Intersect"}, {"Spatial Join"}, {"Convex Hull"}}},
          {"Patterns", {{"Heat Map"}, {"Interpolate"}, {"Thiessen"}, {"Grid"}}}}},
        {"Data",
         {{"Add", {{"Add Data"}, {"From URL"}, {"Paste"}}},
          {"Services", {{"XYZ Tiles"}, {"WMS"}, {"WFS"}}},
          {"Table", {{"Attribute Table"}, {"Symbology"}, {"Statistics"}}},
          {"Selection", {{"By Attributes"}, {"By Location"}, {"Clear"}, {"Zoom To"}}},
          {"Export", {{"Export Layer"}, {"Map Image"}, {"Print Layout"}}},
          {"Offline", {{nullptr, "&Download Area…"}, {"Offline Map"}, {"Terrain Archive"}, {"3D Tiles"}}}}},
        {"Plugins",
         {{"Plugins",
           {{nullptr, "&Plugins…"}, {nullptr, "&Get Plugins…"}, {nullptr, "&Install Plugin…"}, {nullptr, "&New Plugin…"}}}}},
        {"View",
         {{"Panes", {{"Contents"}, {"Message Log"}, {"Tools"}}},
          {"Scene", {{"Sky"}, {"Buildings"}, {"Trees"}, {"Lat/Lon Grid"}, {"UTM Grid"}, {nullptr, "&Color-Blind Palette"}}},
          {"Display", {{"Night Mode \u25be"}, {nullptr, nullptr, "Map &Legend"}}},
          {"Window", {{"Reset Layout"}, {"Collapse Ribbon"}}}}},
    };

    const auto tabs = vesk::test::readRibbon(*window.shell().ribbon);
    // Fatal, because the loop below indexes tabs by the table's length. A tab whose groups are all
    // left out still counts, so Plugins must be there even with no button.
    ASSERT_EQ(tabs.size(), expected.size());
    EXPECT_EQ(window.shell().ribbon->currentIndex(), 0) << "Map shows first";
    for (std::size_t t = 0; t < expected.size(); ++t) {
        SCOPED_TRACE(expected[t].name);
        EXPECT_EQ(tabs[t].name, QString::fromUtf8(expected[t].name));
        // The groups the build can show, with their labels.
        std::vector<std::pair<QString, QStringList>> want;
        for (const Group &group : expected[t].groups) {
            QStringList labels;
            for (const Button &button : group.buttons) {
                if (button.label) {
                    labels << QString::fromUtf8(button.label);
                    continue;
                }
                // The lookup goes by the action's text, but the label expected on the button is
                // its icon text. An action not found adds no label and is no failure.
                QAction *maybe = button.optionalWindowText
                                     ? window.action(QString::fromUtf8(button.optionalWindowText))
                                     : benchActionByText(bench, QString::fromUtf8(button.optionalBenchText));
                if (maybe)
                    labels << maybe->iconText();
            }
            // A group left with no label must not appear at all: with the four plugin actions
            // absent, the Plugins tab is expected to have an empty list of groups.
            if (!labels.isEmpty())
                want.emplace_back(QString::fromUtf8(group.caption).toUpper(), labels);
        }
        std::vector<std::pair<QString, QStringList>> got;
        for (const auto &group : tabs[t].groups)
            got.emplace_back(group.caption, group.labels());
        // One comparison of the whole lists, so an extra, absent or misplaced group or button
        // fails it.
        EXPECT_EQ(got, want);

        // Every action button looks like its action.
        for (const auto &group : tabs[t].groups)
            for (QToolButton *button : group.buttons) {
                QAction *a = button->defaultAction();
                // A button without a default action is taken to be a menu button and needs the
                // mark and a menu; the comparisons after this would dereference null.
                if (!a) {
                    EXPECT_TRUE(button->text().endsWith(kMenuMark)) << "a menu button";
                    EXPECT_NE(button->menu(), nullptr);
                    continue;
                }
                EXPECT_EQ(button->toolTip(), a->toolTip()) << a->text().toStdString();
                EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
                EXPECT_EQ(button->isCheckable(), a->isCheckable()) << a->text().toStdString();
            }
    }

    // Buttons show the very actions of their owners.
    EXPECT_EQ(tabs[0].groups[2].buttons[0]->defaultAction(), bench->actions().selectAction);
    // Pointers are compared, not labels: a second action with the same text would look right and
    // yet not follow the workbench's state.
    EXPECT_EQ(tabs[0].groups[2].buttons[1]->defaultAction(), bench->actions().identifyAction);
    // Index 5 in globeToolActions has to stay Point Info, the third Inquiry button; reordering
    // that list breaks this line.
    EXPECT_EQ(tabs[0].groups[2].buttons[2]->defaultAction(), window.menus().globeToolActions[5]);
    EXPECT_EQ(tabs[8].groups[1].buttons[0]->defaultAction(), bench->actions().toolAction(QStringLiteral("contours")));
    EXPECT_EQ(tabs[11].groups[0].buttons[2]->defaultAction(), bench->actions().toolsAction);
    // Convert Coordinates twice: one action behind both buttons.
    EXPECT_EQ(tabs[0].groups[2].buttons[3]->defaultAction(), bench->actions().coordinatesAction);
    EXPECT_EQ(tabs[1].groups[1].buttons[1]->defaultAction(), bench->actions().coordinatesAction);
}

TEST_F(RibbonContentsTest, MenuButtonsAndTooltips)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const auto tabs = vesk::test::readRibbon(*window.shell().ribbon);
    struct Row {
        QToolButton *button;
        const char *toolTip;
        QMenu *menu;
    };
    // The last row is the Search button, which runs an action and so has no menu. The first two
    // rows name the same menu, which the loop at the end of the test relies on.
    const Row rows[] = {
        {tabs[0].groups[0].buttons[4], "Views remembered by name  \u00b7  Ctrl+B adds one", window.workbench()->bookmarksMenu()},
        {tabs[1].groups[1].buttons[0], "Views remembered by name  \u00b7  Ctrl+B adds one", window.workbench()->bookmarksMenu()},
        {tabs[0].groups[1].buttons[1], "GIS files, web data, tile services, offline archives and 3D Tiles",
         window.menus().addDataMenu},
        {tabs[11].groups[2].buttons[0], "Dim the map, or wash it red to keep night vision  \u00b7  Ctrl+Shift+N cycles",
         window.menus().nightModeMenu},
        {tabs[1].groups[0].buttons[0], "Find the place, or go to the coordinate  \u00b7  Enter", nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.toolTip);
        EXPECT_EQ(row.button->toolTip(), QString::fromUtf8(row.toolTip));
        EXPECT_EQ(row.button->menu(), row.menu);
        EXPECT_FALSE(row.button->icon().isNull());
    }

    // The Add Data menu: the workbench's sources, then the window's.
    QStringList entries;
    // Separators are written as a dash so that their places are compared along with the entries.
    for (QAction *a : window.menus().addDataMenu->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(entries, (QStringList{"&Add Data…", "Add Data from &URL…", "&Paste Features", "-", "Add &Tile Layer…", "Add &WMS…",
                                    "-", "Open &Offline Map…", "Open &Terrain Archive…", "Add &3D Tiles…"}));
    EXPECT_EQ(window.menus().addDataMenu->actions().at(0), window.workbench()->actions().addDataAction);

    // One bookmarks menu behind both buttons: a bookmark added shows in both.
    QJsonObject view{{"name", "Old Faithful"}, {"lat", 44.46},   {"lon", -110.83},
                     {"range", 3000.0},        {"heading", 0.0}, {"pitch", -45.0}};
    window.workbench()->setBookmarks(QJsonArray{view});
    window.workbench()->rebuildBookmarks();
    for (QToolButton *button : {rows[0].button, rows[1].button}) {
        QStringList names;
        for (QAction *a : button->menu()->actions())
            names << a->text();
        // The menu has other entries too, Add Bookmark among them, so the name is looked for and
        // the list not compared.
        EXPECT_TRUE(names.contains(QStringLiteral("Old Faithful")));
    }
}

TEST_F(RibbonContentsTest, ButtonsFollowTheirActionsWhereverTheyChange)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    GisWorkbench *bench = window.workbench();
    const auto tabs = vesk::test::readRibbon(*window.shell().ribbon);
    QToolButton *basemaps = tabs[0].groups[1].buttons[0];
    QToolButton *contents = tabs[11].groups[0].buttons[0];
    QToolButton *sky = tabs[11].groups[1].buttons[0];
    QToolButton *inquirySelect = tabs[0].groups[2].buttons[0];
    QToolButton *editSelect = tabs[5].groups[3].buttons[0];

    EXPECT_TRUE(contents->isChecked());
    // Both ways of changing are tried: a call on the window here and a trigger of an action next.
    // Neither touches the button, so its state can only come through the action.
    window.setContentsVisible(false); // from code
    EXPECT_FALSE(contents->isChecked());
    window.action(QStringLiteral("&Basemaps"))->trigger(); // as from a menu
    EXPECT_TRUE(basemaps->isChecked());
    EXPECT_TRUE(sky->isChecked());
    // setChecked emits toggled but not triggered, so this also covers a change that no user
    // command caused.
    window.action(QStringLiteral("S&ky"))->setChecked(false);
    EXPECT_FALSE(sky->isChecked());

    // The workbench's Select placed twice: both buttons follow it, and a
    // click on either starts the one tool.
    editSelect->click();
    EXPECT_TRUE(bench->actions().selectAction->isChecked());
    EXPECT_TRUE(inquirySelect->isChecked());
    EXPECT_TRUE(editSelect->isChecked());
    EXPECT_EQ(window.globe()->currentTool(), vesk::app::globe::MapTool::Interaction);
    // The tool was switched on by the other button. This click finds the shared action already
    // checked and toggles it off, which takes the globe from Interaction back to None.
    inquirySelect->click();
    EXPECT_FALSE(editSelect->isChecked());
    EXPECT_EQ(window.globe()->currentTool(), vesk::app::globe::MapTool::None);

    // Disabled with its action: nothing selected, nothing to clear.
    QToolButton *clear = tabs[9].groups[3].buttons[2];
    // Makes sure the index still points to Clear; some other disabled button would pass the next
    // check for the wrong reason.
    EXPECT_EQ(clear->defaultAction(), bench->actions().clearSelectionAction);
    EXPECT_FALSE(clear->isEnabled());
}

TEST_F(RibbonContentsTest, SearchWithBlanksOnlyRefocusesTheField)
{
    // The window is not shown (its map needs a GL context): the widget that
    // gets the focus is the one the window gives it to once active.
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const auto tabs = vesk::test::readRibbon(*window.shell().ribbon);
    QToolButton *search = tabs[1].groups[0].buttons[0];
    ASSERT_EQ(search->defaultAction()->text(), QStringLiteral("Search"));
    window.shell().ribbon->showTab(QStringLiteral("Search"));

    // The focus is first put elsewhere, and that is asserted, so finding it in the field
    // afterwards proves that the command moved it.
    window.shell().ribbon->setFocus();
    ASSERT_EQ(window.focusWidget(), window.shell().ribbon);
    // Three blanks are not an empty string: the command has to look past them to see that there is
    // nothing to search for.
    window.shell().searchEdit->setText(QStringLiteral("   "));
    const QString statusBefore = window.statusBarOwner()->statusText();
    const double latBefore = window.globe()->latitude();
    search->defaultAction()->trigger();
    EXPECT_EQ(window.focusWidget(), window.shell().searchEdit);
    EXPECT_EQ(window.shell().searchEdit->text(), QStringLiteral("   ")) << "the text is left as typed";
    EXPECT_EQ(window.statusBarOwner()->statusText(), statusBefore) << "no search";
    EXPECT_EQ(window.globe()->latitude(), latBefore);

    // With a place name the search runs (and says what it can do).
    window.shell().searchEdit->setText(QStringLiteral("Old Faithful"));
    search->defaultAction()->trigger();
    // Only a change is required, not a given text, as the outcome depends on what the search has
    // to work with.
    EXPECT_NE(window.statusBarOwner()->statusText(), statusBefore);
}

TEST_F(RibbonContentsTest, GeoprocessingButtonsOpenTheToolsPage)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    const auto tabs = vesk::test::readRibbon(*window.shell().ribbon);
    vesk::geoprocessing::ui::GeoprocessingPane *pane = window.workbench()->parts().results->geoprocessingPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(window.shell().sidePanel->isHidden());

    QToolButton *hillshade = tabs[8].groups[1].buttons[1];
    ASSERT_EQ(hillshade->text(), QStringLiteral("Hillshade"));
    hillshade->click();
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    // isVisible would be false, because the window is never shown. isVisibleTo asks whether the
    // pane would show if the side panel did.
    EXPECT_TRUE(pane->isVisibleTo(window.shell().sidePanel));
    ASSERT_NE(pane->currentTool(), nullptr);
    EXPECT_EQ(pane->currentTool()->id, QStringLiteral("hillshade"));

    // The Tools button shows the list.
    window.showSidePage(-1);
    // The side page was put away first, so it is this click that brings the pane back, now at page
    // 0 instead of at the Hillshade tool.
    tabs[11].groups[0].buttons[2]->click();
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_TRUE(pane->isVisibleTo(window.shell().sidePanel));
    EXPECT_EQ(pane->currentPage(), 0);
}

TEST_F(RibbonContentsTest, CommandsOfPanesNotInTheBuildSaySo)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    // Team Sync's command is the window's own, found by its text.
    QAction *sync = window.action(QString::fromUtf8("Team &Sync…"));
    ASSERT_NE(sync, nullptr);
    // The parent tells the window's own action from one made by a pane and only looked up through
    // the window.
    EXPECT_EQ(sync->parent(), &window);
    // The application menu's Account entry opens the account window.
    window.action(QString::fromUtf8("&Account…"))->trigger();
    ASSERT_NE(window.accountWiring()->accountWindow(), nullptr);
    // The account window is a window of its own, so isVisible can be true although the main window
    // is not shown.
    EXPECT_TRUE(window.accountWiring()->accountWindow()->isVisible());
    EXPECT_EQ(window.accountWiring()->accountWindow()->windowTitle(), QStringLiteral("Account"));
    // The text finds the action, the icon text labels its button: this one stands as TAK Server in
    // the ribbon's Team group.
    EXPECT_EQ(window.action(QString::fromUtf8("&Team…"))->iconText(), QStringLiteral("TAK Server"));
    EXPECT_EQ(window.action(QString::fromUtf8("Team &Sync…"))->toolTip(),
              QStringLiteral("Share a live map with your team on one session code: positions and markers"));
}

TEST_F(RibbonContentsTest, WorkbenchKeysAnswerAnywhereInTheWindow)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    GisWorkbench *bench = window.workbench();
    // The keys that no showing button carries: project commands in the
    // application menu, Add Bookmark in the bookmarks menu.
    for (QAction *a : {bench->actions().newProjectAction, bench->actions().saveProjectAction, bench->actions().openProjectAction,
                       bench->actions().addBookmarkAction, bench->actions().identifyAction,
                       bench->actions().drawAction(vesk::app::workbench::DrawKind::Point)}) {
        SCOPED_TRACE(a->text().toStdString());
        EXPECT_FALSE(a->shortcut().isEmpty());
        // A key works only through a widget that the action was added to, and only while that
        // widget can be seen. Adding the action to the window keeps the key working whichever
        // ribbon tab shows.
        EXPECT_TRUE(window.actions().contains(a));
        // With WindowShortcut the key answers when any child of the window has the focus; a widget
        // context would tie it to one of them.
        EXPECT_EQ(a->shortcutContext(), Qt::WindowShortcut);
    }
    // Actions without a key are not added.
    EXPECT_FALSE(window.actions().contains(bench->actions().pasteAction));
    EXPECT_FALSE(window.actions().contains(bench->actions().toolAction(QStringLiteral("buffer"))));
}

TEST_F(RibbonContentsTest, ApplicationMenuReadsInOrder)
{
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    QStringList entries;
    for (QAction *a : window.menus().appMenu->actions()) {
        // Three kinds of entry get three spellings: a dash for a separator, the title in brackets
        // for a submenu, the text for a command. A submenu's action has text too, so the menu is
        // tested for first.
        if (a->isSeparator())
            entries << QStringLiteral("-");
        else if (a->menu())
            entries << QStringLiteral("[") + a->menu()->title() + QStringLiteral("]");
        else
            entries << a->text();
    }
    // Entries of subsystems that may be missing from the build show only when
    // their actions exist.
    QStringList want{
        "&New Project",          "&Open Project…", "&Save Project",      "Save Project &As…", "-", "&Add Data…",
        "Add Data from &URL…",   "&Export Layer…", "Export Map &Image…", "&Print Layout…",    "-", "Open &Offline Map…",
        "Open &Terrain Archive…"};
    // Put in at its place in the order, between the terrain archive and the 3D Tiles entry, so the
    // list stays exact with or without it.
    if (window.action(QString::fromUtf8("&Download Area…")))
        want << QString::fromUtf8("&Download Area…");
    want << QString::fromUtf8("Add &3D Tiles…") << "-" << QString::fromUtf8("&Account…") << "[&Settings]"
         << "-";
    if (window.action(QString::fromUtf8("&Plugins…")))
        want << QString::fromUtf8("&Plugins…");
    want << "&Documentation"
         << "&Keyboard Shortcuts" << QString::fromUtf8("Send &Feedback…") << "&About VESK Dididovevov"
         << "E&xit";
    EXPECT_EQ(entries, want);
    // The project entries are the workbench's actions, shared with the ribbon.
    EXPECT_EQ(window.menus().appMenu->actions().at(0), window.workbench()->actions().newProjectAction);
    // Separators take a place in the list: the first one is at 4, so Add Data is at 5. The
    // optional entries come later and cannot shift it.
    EXPECT_EQ(window.menus().appMenu->actions().at(5), window.workbench()->actions().addDataAction);
}

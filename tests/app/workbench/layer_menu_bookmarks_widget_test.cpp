// The workbench's layer menu, bookmarks, draw palette colour and the tool
// actions following the globe, against a document on a real globe.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>

#include "app/globe/GlobeView.h"
#include "app/workbench/GisLayerList.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/WorkbenchStyling.h"
#include "app/workbench/Bookmark.h"
#include "app/workbench/tools/EditVerticesInteraction.h"
#include "app/workbench/tools/PickInteractions.h"
#include "gis/document/AttributeModel.h"
#include "gis/document/GisDocument.h"
#include "tests/app/workbench/WorkbenchFixture.h"
#include "tests/support/GlobeServicesFixture.h"

using namespace vesk::app::workbench;
using vesk::app::globe::MapTool;
using vesk::gis::GeometryKind;
using vesk::test::workbench::Question;
using vesk::test::workbench::ScriptedDialogs;

namespace {

// Runs the event loop for at least the given milliseconds. A round handles events for up to about
// 10 ms and then sleeps for 2 ms, so that waiting doesn't keep a core busy; the last round can
// overrun the time a little.
void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// The texts of a menu's entries in order, separators left out, submenus by title.
QStringList texts(const QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            out << action->text();
    return out;
}

// The texts of the checked entries of a menu.
QStringList checkedTexts(const QMenu *menu)
{
    QStringList out;
    for (QAction *action : menu->actions())
        if (action->isChecked())
            out << action->text();
    return out;
}

// The entry at a path of texts ("Opacity", "50%"); null when missing.
QAction *entry(QMenu *menu, const QStringList &path)
{
    // Goes down one menu per text. For {"Opacity", "50%"} the first round finds the Opacity entry
    // and steps into its submenu, and the second round returns the 50% entry.
    QMenu *at = menu;
    for (qsizetype i = 0; i < path.size() && at; ++i) {
        QAction *found = nullptr;
        // The search doesn't stop at a match, so the last of several entries with the same text
        // wins.
        for (QAction *action : at->actions())
            if (!action->isSeparator() && action->text() == path[i])
                found = action;
        if (!found || i + 1 == path.size())
            return found;
        // An entry without a submenu gives null here, which ends the loop, so a path that goes on
        // past a plain entry returns null.
        at = found->menu();
    }
    return nullptr;
}

// Fixture that builds a workbench on a real globe and records what it asks of its host: panes
// shown, status texts and dialog questions. The recorders are declared before the workbench
// because its host callbacks write to them through this; they are destroyed after it.
struct LayerMenuTest : ::testing::Test {
    vesk::app::globe::GlobeView globe{vesk::test::globeServices()};
    QWidget dialogParent;
    QStringList statuses;
    // Panes in the order in which the workbench showed them, so back() is the latest one. The same
    // pane can appear more than once.
    std::vector<QWidget *> sidePanes;
    std::vector<QWidget *> taskPanes;
    std::vector<Question> asked;
    // The fixture does not delete this. Tests put the next answers into it, and an empty answer
    // list stands for a cancelled dialog.
    ScriptedDialogs *dialogs = nullptr;
    std::unique_ptr<GisWorkbench> bench;

    void SetUp() override
    {
        // Settings outlive a single test, so leftovers are removed before the workbench is built.
        // Otherwise the first bookmark might not be proposed as "View 1", and the first drawing
        // might not get the default colour.
        QSettings().remove("gis/bookmarks");
        QSettings().remove("draw/colour");
        WorkbenchHost host;
        host.showSidePane = [this](QWidget *w) { sidePanes.push_back(w); };
        host.showTaskPane = [this](QWidget *w) { taskPanes.push_back(w); };
        host.setStatus = [this](const QString &s) { statuses << s; };
        host.log = [](const QString &) {};
        // Has to run before the host is moved into the workbench, as it puts the scripted dialogs
        // into this host.
        dialogs = vesk::test::workbench::scriptDialogs(host, asked);
        bench = std::make_unique<GisWorkbench>(&globe, &dialogParent, std::move(host));
    }
    // Takes the installed tool off the globe while the workbench still exists, since members are
    // destroyed only after TearDown.
    void TearDown() override { globe.setInteraction(nullptr); }

    vesk::gis::document::GisDocument &doc() { return *bench->document(); }

    // Three lines from (lon0, 45) to (lon0 + 0.5, 45.5), one a degree apart, with a "name" and a "kind" field.
    uint64_t addLines(const QString &name, double lon0)
    {
        vesk::gis::document::GisLayer layer;
        layer.name = name;
        layer.editable = true;
        layer.features.kind = GeometryKind::Line;
        layer.features.addField("name", vesk::gis::FieldType::Text);
        layer.features.addField("kind", vesk::gis::FieldType::Text);
        for (int i = 0; i < 3; ++i) {
            // Features are numbered from 1, while the selections in these tests hold positions
            // from 0: selecting {2} means the third line.
            vesk::gis::Feature f{i + 1, vesk::gis::makeLine({{lon0 + i, 45.0}, {lon0 + i + 0.5, 45.5}}), {}};
            // Values follow the order of the addField calls, name first and kind second.
            f.values = {std::string("line ") + std::to_string(i), std::string("road")};
            layer.features.features.push_back(std::move(f));
        }
        return doc().addLayer(std::move(layer));
    }
    // Adds a raster layer of a single pixel, enough for menus and zooming, which depend here on
    // its extent. The arguments run south, west, north, east.
    uint64_t addRaster(double south, double west, double north, double east)
    {
        vesk::gis::document::GisLayer layer;
        layer.name = "Heights";
        vesk::gis::document::LayerRaster raster;
        raster.south = south;
        raster.west = west;
        raster.north = north;
        raster.east = east;
        raster.width = 1;
        raster.height = 1;
        raster.pixels = {10, 20, 30, 255};
        layer.raster = std::move(raster);
        return doc().addLayer(std::move(layer));
    }
    // Layer names from the bottom of the stack to the top, which is the document's own order.
    // Moving B up in "A B C" therefore gives "A C B".
    QString order()
    {
        QStringList names;
        for (const auto &layer : doc().layers())
            names << layer->name;
        return names.join(' ');
    }
};

TEST_F(LayerMenuTest, EntriesFollowTheLayerKind)
{
    const uint64_t roads = addLines("Roads", 10.0);
    // The style is copied, changed and handed back through setStyle, so that the document learns
    // of the change.
    vesk::gis::document::LayerStyle labelled = doc().layer(roads)->style;
    labelled.labelField = "kind";
    doc().setStyle(roads, labelled);
    doc().setOpacity(roads, 0.75);
    const uint64_t heights = addRaster(44.0, 9.0, 46.0, 11.0);

    // The caller owns the menu that makeLayerMenu returns, hence the unique_ptr.
    std::unique_ptr<QMenu> features(bench->parts().styling->makeLayerMenu(roads));
    ASSERT_TRUE(features);
    EXPECT_EQ(texts(features.get()),
              QStringList({"Zoom to Layer", "Zoom to Selection", "Attribute Table", "Symbology…", "Label Features", "Select All",
                           "Export…", "Opacity", "Move Up", "Move Down", "Rename…", "Remove"}));
    // Nothing selected yet: zooming to the selection is offered but off.
    EXPECT_FALSE(entry(features.get(), {"Zoom to Selection"})->isEnabled());
    QMenu *labels = entry(features.get(), {"Label Features"})->menu();
    EXPECT_EQ(texts(labels), QStringList({"No labels", "name", "kind"}));
    EXPECT_EQ(checkedTexts(labels), QStringList({"kind"}));
    QMenu *opacity = entry(features.get(), {"Opacity"})->menu();
    EXPECT_EQ(texts(opacity), QStringList({"100%", "75%", "50%", "25%"}));
    EXPECT_EQ(checkedTexts(opacity), QStringList({"75%"}));

    std::unique_ptr<QMenu> raster(bench->parts().styling->makeLayerMenu(heights));
    ASSERT_TRUE(raster);
    EXPECT_EQ(texts(raster.get()),
              QStringList({"Zoom to Layer", "Symbology…", "Opacity", "Move Up", "Move Down", "Rename…", "Remove"}));
    // The opacity of this layer was never set, so the full value is the one ticked.
    EXPECT_EQ(checkedTexts(entry(raster.get(), {"Opacity"})->menu()), QStringList({"100%"}));

    // No layer has the id 999, and the result is null rather than an empty menu.
    EXPECT_EQ(bench->parts().styling->makeLayerMenu(999), nullptr);
    // The list's menu request for a layer that is gone opens nothing.
    auto menusOpen = [] {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += qobject_cast<QMenu *>(w) && w->isVisible() ? 1 : 0;
        return n;
    };
    // The open menus are compared with the number before, so the check doesn't depend on what else
    // is open.
    const int before = menusOpen();
    bench->panes().layerList->onLayerMenu(999, QPoint(10, 10));
    EXPECT_EQ(menusOpen(), before);
    bench->panes().layerList->onLayerMenu(roads, QPoint(10, 10));
    EXPECT_EQ(menusOpen(), before + 1);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
            menu->close();
    // Lets the event loop finish closing the menu before it is counted again.
    pump(20);
    EXPECT_EQ(menusOpen(), before);
}

// Every entry of the menu made for the middle layer, chosen once on a fresh
// document: what the document and the panes show afterwards.
TEST_F(LayerMenuTest, EntriesActOnTheirOwnLayer)
{
    // One menu choice: the path to the entry, the label field that B has beforehand, and a
    // one-line summary of the outcome, in which "-" stands for nothing.
    struct Case {
        QStringList path;
        QString presetLabel;
        const char *expected;
    };
    const Case cases[] = {
        {{"Opacity", "50%"}, "", "A B C | opacity 0.5 | selection - | label - | styles 0 | side - | task -"},
        {{"Opacity", "25%"}, "", "A B C | opacity 0.25 | selection - | label - | styles 0 | side - | task -"},
        {{"Opacity", "100%"}, "", "A B C | opacity 1 | selection - | label - | styles 0 | side - | task -"},
        {{"Move Up"}, "", "A C B | opacity 1 | selection - | label - | styles 0 | side - | task -"},
        {{"Move Down"}, "", "B A C | opacity 1 | selection - | label - | styles 0 | side - | task -"},
        {{"Remove"}, "", "A C | gone | side - | task -"},
        {{"Select All"}, "", "A B C | opacity 1 | selection 0,1,2 | label - | styles 0 | side - | task -"},
        {{"Label Features", "name"}, "", "A B C | opacity 1 | selection - | label name | styles 1 | side - | task -"},
        // The field already set is set again and still announced.
        {{"Label Features", "name"}, "name", "A B C | opacity 1 | selection - | label name | styles 1 | side - | task -"},
        {{"Label Features", "No labels"}, "kind", "A B C | opacity 1 | selection - | label - | styles 1 | side - | task -"},
        {{"Symbology…"}, "", "A B C | opacity 1 | selection - | label - | styles 0 | side symbology B | task -"},
        {{"Attribute Table"}, "", "A B C | opacity 1 | selection - | label - | styles 0 | side - | task table B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.join('/').toStdString());
        // The workbench is shared by the cases, so the document and the recorded panes are emptied
        // to keep one case from showing up in the next.
        doc().clear();
        sidePanes.clear();
        taskPanes.clear();
        const uint64_t a = addLines("A", 10.0);
        // The menu is made for B, the middle layer, which has room to move both ways and isn't the
        // last one added. An entry acting on another layer would show in the summary.
        const uint64_t b = addLines("B", 20.0);
        const uint64_t top = addLines("C", 30.0);
        vesk::gis::document::LayerStyle preset = doc().layer(b)->style;
        preset.labelField = c.presetLabel;
        doc().setStyle(b, preset);
        std::unique_ptr<QMenu> menu(bench->parts().styling->makeLayerMenu(b));
        ASSERT_TRUE(menu);
        QAction *action = entry(menu.get(), c.path);
        ASSERT_NE(action, nullptr);
        // Starts after the preset style was set, so that it counts only the changes made by the
        // chosen entry.
        QSignalSpy styles(&doc(), &vesk::gis::document::GisDocument::styleChanged);
        action->trigger();

        QString out = order();
        auto name = [&](uint64_t id) {
            return id == a ? QString("A") : id == b ? QString("B") : id == top ? QString("C") : QString("?");
        };
        // Null after Remove; the summary then has "gone" in place of the layer's properties.
        if (const vesk::gis::document::GisLayer *layer = doc().layerConst(b)) {
            QStringList selection;
            for (uint64_t i : layer->selection)
                selection << QString::number(i);
            // The call with three arguments fills %1 to %3 in one pass, so a "%" in a label can't
            // be taken for a marker; the next call fills %4.
            out += QString(" | opacity %1 | selection %2 | label %3 | styles %4")
                       .arg(QString::number(layer->opacity), selection.isEmpty() ? "-" : selection.join(','),
                            layer->style.labelField.isEmpty() ? "-" : layer->style.labelField)
                       .arg(styles.count());
        } else {
            out += " | gone";
        }
        out += " | side ";
        // The pane is recognised by its pointer and then asked for its layer, so the right pane
        // opened on the wrong layer gives a different letter.
        out += sidePanes.empty()                                  ? QString("-")
               : sidePanes.back() == bench->panes().symbologyPane ? "symbology " + name(bench->panes().symbologyPane->layerId())
                                                                  : QString("other");
        out += " | task ";
        out += taskPanes.empty() ? QString("-")
               : taskPanes.back() == bench->panes().attributeTable
                   ? "table " + name(bench->panes().attributeTable->model()->layerId())
                   : QString("other");
        EXPECT_EQ(out, QString::fromUtf8(c.expected));
    }
    // No entry asked anything.
    EXPECT_TRUE(asked.empty());
}

TEST_F(LayerMenuTest, RenameAsksForTheNewName)
{
    // An answer to the rename dialog and the name the layer has afterwards. Blanks around the
    // answer are trimmed; an answer with nothing left, like a cancelled dialog, keeps "Roads".
    struct Case {
        std::optional<QString> answer; // none: cancelled
        const char *name;
    };
    const Case cases[] = {
        {QString("  River  "), "River"}, {QString(""), "Roads"},      {QString("   "), "Roads"},
        {std::nullopt, "Roads"},         {QString("Roads"), "Roads"}, {QString("Main roads"), "Main roads"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doc().clear();
        asked.clear();
        const uint64_t roads = addLines("Roads", 10.0);
        // Answers are queued anew for each case; with none queued the dialog counts as cancelled.
        dialogs->answers.clear();
        if (c.answer)
            dialogs->answers.push_back(*c.answer);
        std::unique_ptr<QMenu> menu(bench->parts().styling->makeLayerMenu(roads));
        entry(menu.get(), {"Rename…"})->trigger();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, "text");
        EXPECT_EQ(asked[0].title, "Rename Layer");
        EXPECT_EQ(asked[0].label, "Name");
        // The dialog starts with the current name of the layer.
        EXPECT_EQ(asked[0].start, "Roads");
        EXPECT_EQ(doc().layer(roads)->name, QString::fromUtf8(c.name));
    }
    // A layer that is gone opens no dialog.
    asked.clear();
    // Called directly, because makeLayerMenu gives no menu for an unknown id.
    bench->parts().styling->renameLayer(999);
    EXPECT_TRUE(asked.empty());
}

TEST_F(LayerMenuTest, ZoomToLayerFramesItsFeaturesSelectionOrExtent)
{
    const uint64_t roads = addLines("Roads", 10.0); // lines over lon 10 … 12.5, lat 45 … 45.5
    const uint64_t heights = addRaster(-31.0, 140.0, -29.0, 142.0);
    struct Case {
        const char *name;
        uint64_t layer;
        bool selectedOnly;
        std::vector<uint64_t> selection;
        bool moves;
        double lat, lon; // the centre framed
    };
    const Case cases[] = {
        {"all features", roads, false, {}, true, 45.25, 11.25},
        {"selected feature 2", roads, true, {2}, true, 45.25, 12.25},
        {"selected features 0 and 1", roads, true, {0, 1}, true, 45.25, 10.75},
        {"nothing selected", roads, true, {}, false, 0, 0},
        {"raster extent", heights, false, {}, true, -30.0, 141.0},
        {"unknown layer", 999, false, {}, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doc().setSelection(roads, c.selection);
        // Each case starts from the same place, far from all expected centres and 5,000 km out, so
        // that a camera that stays put can be told from one that moved.
        globe.setView(-60.0, -120.0, 5'000'000.0, 0.0, -90.0);
        pump(50);
        bench->parts().styling->zoomToLayer(c.layer, c.selectedOnly);
        // Gives the camera time to arrive before it is read.
        pump(400);
        const auto camera = globe.camera();
        if (!c.moves) {
            // Compared without a wider tolerance, as no movement at all is expected when there is
            // nothing to frame.
            EXPECT_DOUBLE_EQ(camera.target.lat, -60.0);
            EXPECT_DOUBLE_EQ(camera.target.lon, -120.0);
            continue;
        }
        // The tolerance is well below the half degree between the nearest expected centres, so
        // framing the wrong features fails.
        EXPECT_NEAR(camera.target.lat, c.lat, 0.05);
        EXPECT_NEAR(camera.target.lon, c.lon, 0.05);
        // The range must have come down from 5,000 km, which shows that the camera zoomed in and
        // didn't just turn to the place.
        EXPECT_LT(camera.range, 1'000'000.0);
    }
}

TEST_F(LayerMenuTest, BookmarksAreAddedChosenAndRemoved)
{
    // The raw settings text. It is null while the key doesn't exist, which differs from the "[]"
    // left after the last bookmark is removed.
    auto stored = [] { return QSettings().value("gis/bookmarks").toString(); };
    auto saved = [this] { return bookmarksFromJson(bench->bookmarksJson()); };
    globe.setView(47.5, 8.25, 12000.0, 30.0, -45.0);

    // Answers that store nothing: cancelled, empty, blank.
    for (const std::optional<QString> &answer :
         {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("   ")}) {
        // The first round queues no answer and so plays the cancelled dialog.
        dialogs->answers.clear();
        if (answer)
            dialogs->answers.push_back(*answer);
        bench->addBookmark();
        EXPECT_TRUE(saved().empty());
        // Null means that nothing was written, not even an empty list.
        EXPECT_TRUE(stored().isNull());
    }
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].title, "Add Bookmark");
    EXPECT_EQ(asked[0].label, "Name");
    // The proposed number is one more than the count of bookmarks: "View 1" with none stored,
    // "View 2" once Harbour is there.
    EXPECT_EQ(asked[0].start, "View 1");

    dialogs->answers = {"  Harbour  "};
    bench->addBookmark();
    // Moves the camera away, so that choosing Harbour later has to change all five values of the
    // view.
    globe.setView(-33.0, 151.0, 3000.0, 270.0, -20.0);
    dialogs->answers = {"Bridge"};
    bench->addBookmark();
    EXPECT_EQ(asked.back().start, "View 2");
    const std::vector<Bookmark> two = saved();
    ASSERT_EQ(two.size(), 2u);
    const Bookmark &harbour = two[0];
    EXPECT_EQ(harbour.name, "Harbour");
    EXPECT_DOUBLE_EQ(harbour.lat, 47.5);
    EXPECT_DOUBLE_EQ(harbour.lon, 8.25);
    EXPECT_DOUBLE_EQ(harbour.range, 12000.0);
    EXPECT_DOUBLE_EQ(harbour.heading, 30.0);
    EXPECT_DOUBLE_EQ(harbour.pitch, -45.0);
    // Both sides are compared as parsed JSON, so the spacing of the stored text doesn't matter.
    EXPECT_EQ(QJsonDocument::fromJson(stored().toUtf8()).array(), bench->bookmarksJson());
    // The same menu object is used to the end of the test; the workbench refills it as bookmarks
    // come and go, so entries are looked up again after a change.
    QMenu *menu = bench->bookmarksMenu();
    EXPECT_EQ(texts(menu), QStringList({"Harbour", "Bridge", "Remove"}));

    // Choosing one puts the camera there at once, heading and pitch included.
    entry(menu, {"Harbour"})->trigger();
    // Read without pumping events first, so a camera that is still on its way would fail the
    // checks.
    const auto camera = globe.camera();
    EXPECT_DOUBLE_EQ(camera.target.lat, 47.5);
    EXPECT_DOUBLE_EQ(camera.target.lon, 8.25);
    EXPECT_DOUBLE_EQ(camera.range, 12000.0);
    EXPECT_DOUBLE_EQ(camera.heading, 30.0);
    EXPECT_DOUBLE_EQ(camera.pitch, -45.0);

    // Removing: the later ones move up; the last one leaves the empty-state entry and "[]".
    entry(menu, {"Remove", "Harbour"})->trigger();
    pump(20);
    const std::vector<Bookmark> one = saved();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].name, "Bridge");
    EXPECT_EQ(texts(menu), QStringList({"Bridge", "Remove"}));
    // The entry stays alive until the event loop retires it.
    QPointer<QAction> removeBridge = entry(menu, {"Remove", "Bridge"});
    removeBridge->trigger();
    EXPECT_TRUE(saved().empty());
    EXPECT_EQ(texts(menu), QStringList({"No bookmarks yet"}));
    // The placeholder only informs, so it can't be chosen.
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    EXPECT_EQ(stored(), "[]");

    // A stale entry, whose index is now past the end, changes nothing, not
    // even the stored list.
    QSettings().setValue("gis/bookmarks", "untouched");
    // The QPointer would be null had the action been deleted. No events were pumped since the
    // removal, so it can still be triggered, with its index 0 into a list that is now empty.
    ASSERT_TRUE(removeBridge);
    removeBridge->trigger();
    EXPECT_EQ(stored(), "untouched");
}

TEST_F(LayerMenuTest, PaletteColourOnlyChangesNewDrawings)
{
    // Text of the "colour" value of the feature at the given position, or "none" when the layer
    // has no such field.
    auto colourOf = [&](const vesk::gis::document::GisLayer *layer, std::size_t index) {
        const int field = layer->features.fieldIndex("colour");
        return field < 0 ? std::string("none")
                         : vesk::gis::valueToText(layer->features.features.at(index).values.at(std::size_t(field)));
    };
    // Drawn with the default colour, since SetUp removed the stored one. This also brings the
    // layer for drawn points into being, which is looked up next.
    bench->drawingFinished(DrawKind::Point, vesk::gis::makePoint(10, 45), 0.0);
    const vesk::gis::document::GisLayer *items = doc().itemsLayer(GeometryKind::Point, false);
    ASSERT_NE(items, nullptr);
    // Attached after the first drawing, so that a count above zero could come only from the change
    // of colour.
    QSignalSpy changed(&doc(), &vesk::gis::document::GisDocument::layerChanged);
    bench->parts().drawing->setDrawColour("#22C55E");
    EXPECT_EQ(QSettings().value("draw/colour").toString(), "#22C55E");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(colourOf(items, 0), "#EF4444");
    bench->drawingFinished(DrawKind::Point, vesk::gis::makePoint(11, 45), 0.0);
    EXPECT_EQ(colourOf(items, 0), "#EF4444");
    // The second point went into the same layer, at position 1, and took the new colour while the
    // first kept its own.
    EXPECT_EQ(colourOf(items, 1), "#22C55E");
}

TEST_F(LayerMenuTest, GlobeToolsUncheckTheToolActions)
{
    // Before the actions exist a report finds nothing to uncheck.
    emit globe.toolChanged(MapTool::None);
    bench->buildActions();
    QAction &identify = *bench->actions().identifyAction;
    // All the actions are checked together in each round, although a user would have one tool at a
    // time, so that a single report tests every one of them.
    const std::vector<QAction *> tools{bench->actions().identifyAction,
                                       bench->actions().selectAction,
                                       bench->actions().lineOfSightAction,
                                       bench->actions().editVerticesAction,
                                       bench->actions().drawAction(DrawKind::Line),
                                       bench->actions().drawAction(DrawKind::Polygon)};

    // Interaction is the one tool under which the actions stay checked; any other report, None
    // included, unchecks them all.
    const std::pair<MapTool, bool> cases[] = {
        {MapTool::None, false},    {MapTool::Distance, false}, {MapTool::Area, false},      {MapTool::Bearing, false},
        {MapTool::Profile, false}, {MapTool::Viewshed, false}, {MapTool::PointInfo, false}, {MapTool::Interaction, true},
    };
    for (const auto &[tool, kept] : cases) {
        SCOPED_TRACE(int(tool));
        for (QAction *a : tools)
            a->setChecked(true);
        // setChecked() emits toggled but not triggered. A count above zero would mean that the
        // action was run instead of merely unchecked.
        QSignalSpy triggered(&identify, &QAction::triggered);
        emit globe.toolChanged(tool);
        for (QAction *a : tools)
            EXPECT_EQ(a->isChecked(), kept) << a->text().toStdString();
        EXPECT_EQ(triggered.count(), 0);
    }

    // The real path: the Identify tool installed keeps its action checked;
    // putting it away (Esc) unchecks it.
    for (QAction *a : tools)
        a->setChecked(false);
    // toggle() sets the mark without emitting triggered, so the tool is installed by the explicit
    // call that follows.
    identify.toggle();
    bench->parts().drawing->identifyTool(&identify);
    ASSERT_NE(globe.interaction(), nullptr);
    EXPECT_TRUE(identify.isChecked());
    globe.putToolAway();
    EXPECT_EQ(globe.interaction(), nullptr);
    EXPECT_FALSE(identify.isChecked());
}

TEST_F(LayerMenuTest, VerticesButtonStartsTheEditorAnew)
{
    bench->buildActions();
    QAction &vertices = *bench->actions().editVerticesAction;
    const uint64_t roads = addLines("Roads", 10.0);
    // The editor needs exactly one selected feature; this is the second line.
    doc().setSelection(roads, {1});

    ASSERT_TRUE(bench->panes().itemPane->editVertices);
    bench->panes().itemPane->editVertices();
    // The cast gives null for any other kind of interaction, so the assertion checks the type as
    // well as the presence.
    auto *first = dynamic_cast<EditVerticesInteraction *>(globe.interaction());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(vertices.isChecked());
    // Pressed again: a new editor on the same feature, the action still on.
    bench->panes().itemPane->editVertices();
    auto *second = dynamic_cast<EditVerticesInteraction *>(globe.interaction());
    ASSERT_NE(second, nullptr);
    // The first editor is only compared by address and not used, as it may be gone once the second
    // is installed.
    EXPECT_NE(second, first);
    EXPECT_TRUE(vertices.isChecked());

    // With nothing selected the same button must not leave the action checked, and the status line
    // tells the user what is needed.
    doc().setSelection(roads, {});
    bench->panes().itemPane->editVertices();
    EXPECT_FALSE(vertices.isChecked());
    EXPECT_EQ(statuses.back(), "Select one feature to edit its vertices.");
}

TEST_F(LayerMenuTest, LayerListOpensSymbology)
{
    const uint64_t roads = addLines("Roads", 10.0);
    // Rivers is added last and so becomes the active layer. The request names Roads, and the pane
    // must follow the request, not the active layer.
    addLines("Rivers", 20.0);
    ASSERT_NE(bench->panes().layerList, nullptr);
    bench->panes().layerList->onLayerStyle(roads);
    // Exactly one pane was shown, so the request opened the symbology once and nothing beside it.
    ASSERT_EQ(sidePanes.size(), 1u);
    EXPECT_EQ(sidePanes[0], bench->panes().symbologyPane);
    EXPECT_EQ(bench->panes().symbologyPane->layerId(), roads);
}

} // namespace

// The workbench's map-tool handlers over a real globe: tool switching with
// the actions, vertex editing of the selection, what a finished drawing
// becomes, deleting and framing the selection, and line-of-sight runs,
// also when the workbench goes while one samples.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "tests/support/SilentPort.h"
#include "app/workbench/tools/DrawInteraction.h"
#include "app/workbench/tools/EditVerticesInteraction.h"
#include "app/workbench/tools/LineOfSight.h"
#include "app/workbench/tools/PickInteractions.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/document/GisDocument.h"
#include "tests/app/workbench/WorkbenchFixture.h"
#include "tests/support/GlobeServicesFixture.h"

using namespace vesk::app::workbench;
using vesk::gis::Coord;
using vesk::gis::GeometryKind;

namespace {

// Builds a workbench on a live globe and drives its tool handlers by direct calls, without a
// window or real mouse input. The host callbacks append what the workbench reports to statuses,
// logs and sidePanes, so a test calls a handler and then reads those vectors, the document and the
// globe's current interaction. Handlers that finish later need the event loop, which pumpUntil
// runs for them. The workbench must go before the globe, because its sampling jobs use the globe's
// engine.
struct WorkbenchTools : ::testing::Test {
    vesk::app::globe::GlobeView globe{vesk::test::globeServices()};
    QWidget dialogParent;
    std::vector<QString> statuses;
    std::vector<QString> logs;
    std::vector<QWidget *> sidePanes;
    // Declared after the globe, the dialog parent and the recording vectors, so it is destroyed
    // before them; its callbacks write into those vectors.
    std::unique_ptr<GisWorkbench> bench;
    // The workbench's own tool actions.
    QAction *identify = nullptr;
    QAction *select = nullptr;
    QAction *lineOfSight = nullptr;
    QAction *editVertices = nullptr;
    QAction *drawLine = nullptr;
    QAction *drawPolygon = nullptr;

    void SetUp() override
    {
        // QSettings outlives the process, so a colour stored by an earlier run would otherwise
        // carry over into these tests.
        QSettings().remove("draw/colour");
        WorkbenchHost host;
        host.showSidePane = [this](QWidget *w) { sidePanes.push_back(w); };
        host.showTaskPane = [](QWidget *) {};
        host.setStatus = [this](const QString &s) { statuses.push_back(s); };
        host.log = [this](const QString &s) { logs.push_back(s); };
        bench = std::make_unique<GisWorkbench>(&globe, &dialogParent, std::move(host));
        bench->buildActions();
        // These pointers are borrowed from the workbench: they are read after buildActions() and
        // dangle once bench is reset.
        identify = bench->actions().identifyAction;
        select = bench->actions().selectAction;
        lineOfSight = bench->actions().lineOfSightAction;
        editVertices = bench->actions().editVerticesAction;
        drawLine = bench->actions().drawAction(DrawKind::Line);
        drawPolygon = bench->actions().drawAction(DrawKind::Polygon);
    }
    // Takes the tool off the globe while the workbench still exists. It touches the globe alone,
    // so it also works for the test that has already reset bench.
    void TearDown() override { globe.setInteraction(nullptr); }

    // Dereferences the workbench's document, so it must not be called after bench.reset().
    vesk::gis::document::GisDocument &doc() { return *bench->document(); }
    // The user checks an action and its handler runs.
    void trigger(QAction &action, const std::function<void()> &handler)
    {
        // toggle() changes the check mark without emitting triggered(), so the handler runs once,
        // from the explicit call below, and sees the state a click would leave.
        action.toggle();
        handler();
    }
    uint64_t addLines(const QString &name, int count, bool editable)
    {
        return doc().addLayer(vesk::test::workbench::lineLayer(name, count, editable));
    }
};

// Returns nothing, so a timeout looks like success and callers check the outcome themselves. The
// condition is tested before the first pass, so one that already holds costs no wait; one that
// always returns false turns the call into a fixed period of event handling.
void pumpUntil(const std::function<bool()> &done, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

} // namespace

TEST_F(WorkbenchTools, ActionsSwitchToolsOnAndOff)
{
    trigger(*select, [&] { bench->parts().drawing->selectTool(select); });
    EXPECT_NE(dynamic_cast<SelectInteraction *>(globe.interaction()), nullptr);
    EXPECT_TRUE(select->isChecked());

    trigger(*identify, [&] { bench->parts().drawing->identifyTool(identify); });
    auto *identifying = dynamic_cast<IdentifyInteraction *>(globe.interaction());
    ASSERT_NE(identifying, nullptr);
    // Installing the identify tool must also uncheck the action of the tool it replaces.
    EXPECT_FALSE(select->isChecked());
    EXPECT_TRUE(identify->isChecked());
    ASSERT_EQ(sidePanes.size(), 1u);
    EXPECT_EQ(sidePanes[0], bench->panes().identifyPane);
    // Its hits go to the identify pane, which comes up again.
    const uint64_t roads = addLines("Roads", 2, false);
    // GeoPoint takes latitude first, unlike Coord, which takes longitude first. The point lies on
    // feature 0 of a layer that is not editable, so identifying works on locked layers too.
    identifying->click(vesk::map::engine::GeoPoint{45.25, 10.25, std::nullopt}, QPointF(5, 5), Qt::NoModifier);
    EXPECT_EQ(sidePanes.size(), 2u);
    EXPECT_EQ(doc().layer(roads)->selection, std::vector<uint64_t>{0});

    trigger(*drawLine, [&] { bench->parts().drawing->drawTool(drawLine, DrawKind::Line); });
    trigger(*drawPolygon, [&] { bench->parts().drawing->drawTool(drawPolygon, DrawKind::Polygon); });
    auto *draw = dynamic_cast<DrawInteraction *>(globe.interaction());
    ASSERT_NE(draw, nullptr);
    // Line and polygon drawing share one interaction class, so the cast would pass for either; the
    // kind shows that the second tool replaced the first.
    EXPECT_EQ(draw->kind(), DrawKind::Polygon);
    EXPECT_FALSE(drawLine->isChecked());
    EXPECT_FALSE(identify->isChecked());

    // Clicking the checked action again switches the tool off.
    trigger(*drawPolygon, [&] { bench->parts().drawing->drawTool(drawPolygon, DrawKind::Polygon); });
    EXPECT_EQ(globe.interaction(), nullptr);
    EXPECT_FALSE(drawPolygon->isChecked());
    // Identify switched off still shows its pane.
    trigger(*identify, [&] { bench->parts().drawing->identifyTool(identify); });
    trigger(*identify, [&] { bench->parts().drawing->identifyTool(identify); });
    EXPECT_EQ(globe.interaction(), nullptr);
    EXPECT_EQ(sidePanes.back(), bench->panes().identifyPane);
    // One showing from the first switch-on, one from the hit, then one each for switching on and
    // off: 4.
    EXPECT_EQ(sidePanes.size(), 4u);

    // A plain (not checkable) trigger installs as well.
    bench->parts().drawing->drawTool(nullptr, DrawKind::Point);
    EXPECT_NE(dynamic_cast<DrawInteraction *>(globe.interaction()), nullptr);
}

TEST_F(WorkbenchTools, EditVerticesNeedsOneSelectedFeature)
{
    const uint64_t id = addLines("Roads", 3, true);
    // The action is checked by hand because the refusal has to uncheck it again; nothing is
    // selected yet.
    editVertices->setChecked(true);
    bench->parts().drawing->editVertices();
    EXPECT_EQ(globe.interaction(), nullptr);
    EXPECT_FALSE(editVertices->isChecked());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "Select one feature to edit its vertices.");

    // Two features are refused just as none was: the tool works on exactly one.
    doc().setSelection(id, {0, 1});
    bench->parts().drawing->editVertices();
    EXPECT_EQ(globe.interaction(), nullptr);

    doc().setSelection(id, {2});
    editVertices->setChecked(true);
    bench->parts().drawing->editVertices();
    auto *tool = dynamic_cast<EditVerticesInteraction *>(globe.interaction());
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->featureIndex(), 2u);
    // The tool holds the geometry of the selected feature: index 2 is the line that starts at
    // longitude 12.
    EXPECT_EQ(tool->geometry().parts.at(0).front().lon, 12.0);
    EXPECT_TRUE(editVertices->isChecked());

    // The layer goes while the tool runs: its edits change nothing and break nothing.
    doc().removeLayer(id);
    tool->undo();
    tool->click(vesk::map::engine::GeoPoint{45.2, 12.2, std::nullopt}, QPointF(10, 10), Qt::ShiftModifier);
    globe.setInteraction(nullptr);
}

TEST_F(WorkbenchTools, FinishedDrawingsBecomeItems)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    vesk::gis::Geometry line = vesk::gis::makeLine({{10.0, 45.0, nan}, {10.1, 45.0, nan}});
    // Measured with the library's own function, so the expected text follows from the same value
    // the workbench is given.
    const double length = vesk::gis::measures::lineLength(line);
    bench->drawingFinished(DrawKind::Line, line, length);
    const QString distance = QString::fromStdString(vesk::geo::formatDistance(length, true));
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), QStringLiteral("Drew Line 1 — %1").arg(distance));
    bench->drawingFinished(DrawKind::Point, vesk::gis::makePoint(10, 45), 0.0);
    // Points are numbered apart from lines, so this is number 1 although a line came first, and no
    // measure follows the name.
    EXPECT_EQ(logs.back(), "Drew Point 1");
    bench->drawingFinished(DrawKind::Line, line, length);
    EXPECT_EQ(logs.back(), QStringLiteral("Drew Line 2 — %1").arg(distance));
    // For a bearing line the third argument is the bearing, not the length. 364.6 comes out as 5:
    // less a full turn it is 4.6, which rounds up. The name pads it to three digits, the text
    // after it does not.
    bench->drawingFinished(DrawKind::BearingLine, line, 364.6);
    EXPECT_TRUE(logs.back().startsWith("Drew Bearing 005° — 5° true, ")) << logs.back().toStdString();

    // Each drawing sits in the layer of its kind and is the one selected feature.
    int lines = 0;
    int points = 0;
    for (const vesk::gis::document::GisLayer *layer : doc().layersTopFirstConst()) {
        if (layer->features.kind == GeometryKind::Line) {
            lines += int(layer->features.features.size());
            // Index 2 also shows that the two plain lines and the bearing line share one layer, at
            // 0, 1 and 2.
            EXPECT_EQ(layer->selection, std::vector<uint64_t>{2}); // the bearing line, drawn last
            const int name = layer->features.fieldIndex("name");
            // A negative index means the layer has no such field, so it must be ruled out before
            // the cast to size_t.
            if (name >= 0)
                EXPECT_EQ(std::get<vesk::gis::Text>(layer->features.features[0].values[std::size_t(name)]), "Line 1");
        }
        if (layer->features.kind == GeometryKind::Point) {
            points += int(layer->features.features.size());
            // The point was selected when it was drawn, and the later lines took the selection
            // away from its layer.
            EXPECT_TRUE(layer->selection.empty());
        }
    }
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(points, 1);

    // The scent cone asks the forecast service (here a port on 127.0.0.1
    // that never answers) for the wind: nothing is added meanwhile.
    vesk::test::SilentPort silent;
    // Has to be set before the drawing is finished, since that call starts the request.
    qputenv("VESK_OPEN_METEO_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(silent.port()));
    const auto layers = doc().layers().size();
    const auto logged = logs.size();
    bench->drawingFinished(DrawKind::ScentCone, vesk::gis::makePoint(1, 1), 0.0);
    EXPECT_EQ(doc().layers().size(), layers);
    EXPECT_EQ(logs.size(), logged);
    // No events are handled between the call and this check, so the message comes from the call
    // itself.
    EXPECT_EQ(statuses.back(), "Scent Cone: reading the wind…");
    // The variable belongs to the whole process and would send the wind requests of later tests to
    // a closed port.
    qunsetenv("VESK_OPEN_METEO_URL");
}

TEST_F(WorkbenchTools, DeleteAndFrameTheSelection)
{
    const uint64_t editable = addLines("Edited", 3, true);
    const uint64_t locked = addLines("Locked", 2, false);
    doc().setSelection(editable, {0, 2});
    doc().setSelection(locked, {1});
    // The spies are made after the layers and selections are set up, so they count just what
    // deleteSelected() emits.
    QSignalSpy changed(&doc(), &vesk::gis::document::GisDocument::layerChanged);
    QSignalSpy selection(&doc(), &vesk::gis::document::GisDocument::selectionChanged);
    bench->deleteSelected();
    ASSERT_EQ(doc().layer(editable)->features.features.size(), 1u);
    // Selections hold indices, not ids. Ids start at 1 here, so removing indices 0 and 2 leaves
    // the feature with id 2.
    EXPECT_EQ(doc().layer(editable)->features.features[0].id, 2);
    EXPECT_TRUE(doc().layer(editable)->selection.empty());
    EXPECT_EQ(doc().layer(locked)->features.features.size(), 2u);
    EXPECT_EQ(doc().layer(locked)->selection, std::vector<uint64_t>{1});
    // Two features go in one change, and the locked layer, which keeps its feature and selection,
    // emits nothing.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(selection.count(), 1);

    // Framing: the union of the selections of both layers (the document drops past-the-end indices).
    doc().setSelection(locked, {0, 1, 7});
    doc().setSelection(editable, {0});
    const auto before = globe.camera();
    bench->parts().drawing->zoomToSelection();
    // Gives the camera 300 ms of event handling to move before it is read.
    pumpUntil([&] { return false; }, 300);
    const auto after = globe.camera();
    EXPECT_TRUE(after.target.lat != before.target.lat || after.target.lon != before.target.lon);
    // The bounds are loose: the target has to fall within the area of the lines, not on an exact
    // centre.
    EXPECT_GE(after.target.lon, 10.0);
    EXPECT_LE(after.target.lon, 12.5);
    EXPECT_GE(after.target.lat, 45.0);
    EXPECT_LE(after.target.lat, 45.5);
}

TEST_F(WorkbenchTools, LineOfSightResultsAndGraphics)
{
    trigger(*lineOfSight, [&] { bench->parts().drawing->startLineOfSight(); });
    auto *two = dynamic_cast<TwoPointInteraction *>(globe.interaction());
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->hint(), "Line of Sight: click the observer");

    // A run whose heights are known draws its lines and reports the verdict.
    LineOfSightResult result;
    result.guard = bench.get();
    result.length = 1000.0;
    // A path of kSightSegments segments has one point more, hence <=. Points and heights are
    // filled in step, one height for each point.
    for (int i = 0; i <= kSightSegments; ++i) {
        result.points.push_back(vesk::map::engine::GeoPoint{45.0, 10.0 + i * 1e-5, std::nullopt});
        result.heights.push_back(100.0);
    }
    bench->parts().drawing->showLineOfSight(result);
    ASSERT_EQ(bench->parts().drawing->graphics().size(), 1u);
    // With equal heights no ground rises into the line of sight, so the whole run is one graphic
    // in the seen colour.
    EXPECT_EQ(bench->parts().drawing->graphics()[0].colour, kSeenColour);
    EXPECT_TRUE(statuses.back().startsWith("Line of Sight: target VISIBLE over "));
    EXPECT_EQ(logs.back(), statuses.back());
    bench->parts().drawing->showLineOfSight(result);
    EXPECT_EQ(bench->parts().drawing->graphics().size(), 2u); // runs add up

    // A result whose workbench is gone is dropped.
    LineOfSightResult orphan = result;
    orphan.guard = nullptr;
    const auto count = statuses.size();
    bench->parts().drawing->showLineOfSight(orphan);
    EXPECT_EQ(statuses.size(), count);

    bench->parts().drawing->clearGraphics();
    EXPECT_TRUE(bench->parts().drawing->graphics().empty());

    // The globe's own engine knows no elevation here.
    bench->parts().drawing->runLineOfSight(Coord{10.0, 45.0}, Coord{10.01, 45.01});
    // Read before any events are pumped, while the run is still sampling; afterwards the result
    // replaces this text.
    EXPECT_EQ(statuses.back(), "Line of Sight: reading the ground…");
    // Waits for the text to change, whatever it becomes, so a wrong result fails on the next check
    // instead of running into the timeout.
    pumpUntil([&] { return statuses.back() != "Line of Sight: reading the ground…"; });
    EXPECT_EQ(statuses.back(), "Line of Sight: no elevation there.");
}

TEST_F(WorkbenchTools, ClosingWhileLineOfSightSamples)
{
    // The runs start back to back with no event handling between them, so the workbench is closed
    // with their results still undelivered.
    for (int i = 0; i < 4; ++i)
        bench->parts().drawing->runLineOfSight(Coord{10.0, 45.0}, Coord{10.0 + i * 0.01, 45.01});
    const auto count = statuses.size();
    bench.reset(); // waits for its jobs: the globe's engine outlives them
    // Gives late deliveries 200 ms to arrive. One that still reached the workbench would add a
    // status to the vector, which the fixture keeps alive.
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(statuses.size(), count);
}

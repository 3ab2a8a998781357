// The view's own tools on a real OpenGL 4.1 context: choosing and putting
// tools away, measuring with clicks, keys and paths, point queries, and the
// viewshed over a terrain archive made here.
#include "app/globe/GlobeView.h"
#include "geo/Geodesy.h"
#include "app/globe/TopCards.h"
#include "map/overlays/OverlayFactories.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/GlobeGl.h"
#include "tests/support/PointerMoves.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/GlobeServicesFixture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>

using vesk::app::globe::ProfileSummary;

namespace {

using vesk::app::globe::GlobeView;
using vesk::app::globe::MapTool;
using vesk::geo::MeasureMode;

using vesk::test::globegl::showOverGround;
using vesk::test::globegl::waitFor;

// A one-tile terrarium archive, flat at 1024 m everywhere.
std::filesystem::path writeFlatRelief(const std::filesystem::path &dir)
{
    const auto path = dir / "flat_relief.pmtiles";
    // Only red carries a value: 132 × 256 = 33792, less 32768 leaves 1024. The later height checks
    // compare against that number, so changing this colour means changing them too.
    const std::string error =
        vesk::test::writeOneTileArchive(path, 2, qRgb(128 + 4, 0, 0)); // (R × 256 + G + B / 256) − 32768 = 1024 m
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and so cannot be
    // used in a function that returns a path.
    EXPECT_TRUE(error.empty()) << error;
    return path;
}

// Each test builds its own GlobeView, so tools and measurements don't carry over from one test to
// the next. The click helpers take widget coordinates and deliver their events before returning,
// which is why most checks can follow a click without a wait.
class MeasureGl : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so it comes ahead of every GlobeView these
    // tests build.
    static void SetUpTestSuite() { vesk::test::globegl::useGl41(); }

    static void click(GlobeView &globe, QPoint at) { QTest::mouseClick(&globe, Qt::LeftButton, Qt::NoModifier, at); }

    // What a widget receives for the second click of a double-click: press,
    // release, double-click, release.
    static void doubleClickEnd(GlobeView &globe, QPoint at)
    {
        // The buttons argument is the state after the event: left for a press, none for a release.
        // sendEvent delivers synchronously and takes no ownership, so the event can live on the
        // stack.
        auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(at), globe.mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(&globe, &event);
        };
        // The plain press and release come first, so a measuring tool gets its point from them
        // before the double-click event arrives.
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
};

TEST_F(MeasureGl, RequestingAndPuttingAwayTools)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    // The spy must exist before the first request, because the expected counts run from the start
    // of the test.
    QSignalSpy changes(&globe, &GlobeView::toolChanged);
    // Gives -1 while nothing has been emitted, so an empty spy is never indexed.
    auto last = [&] { return changes.isEmpty() ? -1 : int(changes.last()[0].value<MapTool>()); };

    // One row of the sequence: the action, the tool expected afterwards, and the running total of
    // toolChanged signals rather than the number this row adds.
    struct Step {
        const char *what;
        std::function<void()> act;
        MapTool now;
        int emitted; // toolChanged so far
    };
    // The rows are a chain, each starting from the tool the previous one left, so inserting or
    // moving a row shifts every later total. Going from a measuring tool to a placement tool emits
    // twice (4 to 6), while one placement tool replacing another emits once (6 to 7). Repeating
    // the current tool toggles it off.
    const Step steps[] = {
        {"distance", [&] { globe.requestTool(MapTool::Distance); }, MapTool::Distance, 1},
        {"distance again turns it off", [&] { globe.requestTool(MapTool::Distance); }, MapTool::None, 2},
        {"interaction is never requested", [&] { globe.requestTool(MapTool::Interaction); }, MapTool::None, 2},
        {"area", [&] { globe.requestTool(MapTool::Area); }, MapTool::Area, 3},
        {"bearing replaces area", [&] { globe.requestTool(MapTool::Bearing); }, MapTool::Bearing, 4},
        {"viewshed placement dismisses the measuring", [&] { globe.requestTool(MapTool::Viewshed); }, MapTool::Viewshed,
         6}, // none (the dismissal), then viewshed
        {"point info", [&] { globe.requestTool(MapTool::PointInfo); }, MapTool::PointInfo, 7},
        {"put away", [&] { globe.putToolAway(); }, MapTool::None, 8},
        {"put away twice says nothing", [&] { globe.putToolAway(); }, MapTool::None, 8},
        {"profile", [&] { globe.requestTool(MapTool::Profile); }, MapTool::Profile, 9},
        {"none puts it away", [&] { globe.requestTool(MapTool::None); }, MapTool::None, 10},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(globe.currentTool(), step.now);
        EXPECT_EQ(changes.count(), step.emitted);
        if (step.emitted > 0)
            EXPECT_EQ(last(), int(step.now));
    }
    EXPECT_FALSE(globe.measurement().active);
    // The cross cursor is expected even though no tool is current at this point.
    EXPECT_EQ(globe.cursor().shape(), Qt::CrossCursor);

    // A finished measurement stays through placements and put-away.
    globe.measurePath(MeasureMode::Distance, {{10, 20, std::nullopt}, {10.01, 20, std::nullopt}});
    // Two points are enough for a distance, so the given path is finished at once and leaves no
    // current tool, though the measurement itself remains.
    EXPECT_EQ(globe.currentTool(), MapTool::None);
    globe.requestTool(MapTool::Viewshed);
    globe.putToolAway();
    EXPECT_TRUE(globe.measurement().finished);
    EXPECT_TRUE(globe.readoutCard()->text().startsWith("Total distance: "));
    // Distance while a finished distance is shown starts a new one.
    globe.requestTool(MapTool::Distance);
    EXPECT_EQ(globe.currentTool(), MapTool::Distance);
    // The two points of the finished path must not leak into the new measurement.
    EXPECT_TRUE(globe.measurement().points.empty());
}

TEST_F(MeasureGl, AreaByClicksWithPillAndCard)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    QSignalSpy messages(&globe, &GlobeView::message);
    globe.requestTool(MapTool::Area);
    auto *pill = globe.toolPill();
    EXPECT_TRUE(pill->isVisible());
    EXPECT_FALSE(pill->undoButton()->isVisible());

    click(globe, {150, 100});
    click(globe, {250, 100});
    ASSERT_EQ(globe.measurement().points.size(), 2u);
    // Undo appears once there is a point to take back. Done is already shown but stays greyed
    // until the third point, since two points enclose no area.
    EXPECT_TRUE(pill->undoButton()->isVisible());
    EXPECT_TRUE(pill->doneButton()->isVisible());
    EXPECT_FALSE(pill->doneButton()->isEnabled());
    EXPECT_TRUE(globe.readoutCard()->isHidden());
    // The pill counts down to the minimum: 3 needed, 2 placed, 1 more.
    EXPECT_EQ(pill->text(), QString::fromUtf8("2 points \xE2\x80\x94 1 more for an area"));

    click(globe, {200, 200});
    // ASSERT, because the button and card checks below mean nothing if the third click missed the
    // ground.
    ASSERT_EQ(globe.measurement().points.size(), 3u);
    EXPECT_TRUE(pill->doneButton()->isEnabled());
    EXPECT_FALSE(globe.readoutCard()->isHidden());
    EXPECT_TRUE(globe.readoutCard()->text().startsWith("Area: ")) << globe.readoutCard()->text().toStdString();

    // Done finishes; the card stays, the pill goes, Escape changes nothing.
    pill->doneButton()->click();
    EXPECT_TRUE(globe.measurement().finished);
    EXPECT_TRUE(pill->isHidden());
    // Kept so that the text after Escape can be compared with the finished result.
    const QString area = globe.readoutCard()->text();
    QTest::keyClick(&globe, Qt::Key_Escape);
    EXPECT_EQ(globe.readoutCard()->text(), area);
    // The card's close button removes it.
    globe.readoutCard()->closeButton()->click();
    // Closing the card ends the measurement itself and doesn't just hide its result.
    EXPECT_FALSE(globe.measurement().active);
    EXPECT_TRUE(globe.readoutCard()->isHidden());
}

TEST_F(MeasureGl, BearingLineFinishesAtItsSecondClickWithoutZooming)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    globe.requestTool(MapTool::Bearing);
    // A bearing line has no Done button, because the second point completes it.
    EXPECT_FALSE(globe.toolPill()->doneButton()->isVisible());
    EXPECT_EQ(globe.toolPill()->text(), "Click the start point for the bearing line");
    // Taken before the first click, as the reference for the check that the camera stayed put.
    const double range = globe.range();
    click(globe, {200, 150});
    EXPECT_EQ(globe.toolPill()->text(), "Now click the second point");
    // The press and release place the second point and finish the line, so the double-click event
    // that follows arrives when no tool is current. It must still not be taken as a zoom.
    doubleClickEnd(globe, {200, 100});
    ASSERT_TRUE(globe.measurement().finished);
    EXPECT_EQ(globe.measurement().points.size(), 2u);
    EXPECT_TRUE(globe.toolPill()->isHidden());
    EXPECT_TRUE(globe.readoutCard()->text().startsWith("True bearing: ")) << globe.readoutCard()->text().toStdString();
    EXPECT_EQ(globe.currentTool(), MapTool::None);
    // A zoom takes effect over time, so the range is compared only after it has had 100 ms to
    // show.
    QTest::qWait(100);
    EXPECT_NEAR(globe.range(), range, 1.0) << "the completing double-click did not zoom";
}

TEST_F(MeasureGl, DoubleClickAddsItsPointAndFinishes)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    const double range = globe.range();
    globe.requestTool(MapTool::Distance);
    click(globe, {150, 150});
    // Two releases arrive here, but only one point may be added: 1 from the click and 1 from this
    // call make 2.
    doubleClickEnd(globe, {250, 150});
    EXPECT_TRUE(globe.measurement().finished);
    EXPECT_EQ(globe.measurement().points.size(), 2u);
    QTest::qWait(100);
    EXPECT_NEAR(globe.range(), range, 1.0);
    // With nothing measured a double-click zooms again.
    globe.dismissMeasure();
    // This also serves as the control for the check above: the same synthetic events do zoom when
    // no measurement takes them, so an unchanged range there means something.
    doubleClickEnd(globe, {200, 150});
    EXPECT_TRUE(waitFor([&] { return globe.range() < range - 1.0; }));
}

// Far out, the corner of the view is space.
TEST_F(MeasureGl, SkyClicksChangeNothing)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe, 20'000'000);
    QSignalSpy messages(&globe, &GlobeView::message);
    QSignalSpy inspected(&globe, &GlobeView::pointInspected);
    const struct {
        MapTool tool;
        const char *text;
    } cases[] = {
        {MapTool::Distance, "Measure: that was sky — click the ground."},
        {MapTool::Viewshed, "Viewshed: that was sky — click the ground."},
        {MapTool::PointInfo, "Point Info: that was sky — click the ground."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        globe.requestTool(c.tool);
        // Cleared after the request, so that a message sent on choosing the tool is not counted.
        // The click alone must give exactly one.
        messages.clear();
        click(globe, {2, 2});
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages[0][0].toString(), QString::fromUtf8(c.text));
        // A miss leaves the tool in place, so the next click can still hit the ground.
        EXPECT_EQ(globe.currentTool(), c.tool);
        // Lets the next case start with no tool current.
        globe.putToolAway();
    }
    // Checked after the loop, so it covers all three cases: no sky click may have started a point
    // query or a viewshed.
    EXPECT_EQ(inspected.count(), 0);
    EXPECT_FALSE(globe.viewshedShown());

    // The rubber band follows the ground and leaves over the sky, giving the
    // pill its prompt back.
    globe.requestTool(MapTool::Distance);
    click(globe, {200, 150});
    // Read after the first point is placed, because this is the prompt the pill must return to,
    // not the one shown before any click.
    const QString prompt = globe.toolPill()->text();
    vesk::test::movePointer(&globe, {210, 150});
    EXPECT_TRUE(globe.toolPill()->text().startsWith("Seg: ")) << globe.toolPill()->text().toStdString();
    vesk::test::movePointer(&globe, {2, 2});
    EXPECT_EQ(globe.toolPill()->text(), prompt);
}

TEST_F(MeasureGl, KeysUndoFinishAndDismiss)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    // Starts with its first point already placed, so Undo is visible without a click.
    globe.measureFrom(MeasureMode::Distance, 10, 20);
    EXPECT_EQ(globe.currentTool(), MapTool::Distance);
    EXPECT_TRUE(globe.toolPill()->undoButton()->isVisible());
    QTest::keyClick(&globe, Qt::Key_Backspace);
    // Undoing the only point empties the measurement but does not end it; the tool stays current
    // and asks for points again.
    EXPECT_TRUE(globe.measurement().active);
    EXPECT_TRUE(globe.measurement().points.empty());
    EXPECT_FALSE(globe.toolPill()->undoButton()->isVisible());
    EXPECT_TRUE(globe.toolPill()->text().startsWith("Click to add points"));

    QTest::keyClick(&globe, Qt::Key_Return); // too few points: nothing
    EXPECT_FALSE(globe.measurement().finished);
    click(globe, {150, 150});
    click(globe, {250, 150});
    // The prefix tells the two states apart: an open line reads "Distance: ", a finished one
    // "Total distance: ".
    EXPECT_TRUE(globe.readoutCard()->text().startsWith("Distance: "));
    // Qt has separate codes for Return and the keypad's Enter. Return was tried above with too few
    // points, so Enter does the finishing here.
    QTest::keyClick(&globe, Qt::Key_Enter);
    EXPECT_TRUE(globe.measurement().finished);
    EXPECT_TRUE(globe.readoutCard()->text().startsWith("Total distance: "));

    // Units switch at once.
    const QString metric = globe.readoutCard()->text();
    globe.setMetric(false);
    // The finished measurement is reformatted at once, without a new click. Switching back below
    // must give the identical string, so the round trip may not lose precision.
    EXPECT_NE(globe.readoutCard()->text(), metric);
    EXPECT_TRUE(globe.readoutCard()->text().contains("mi") || globe.readoutCard()->text().contains("ft"))
        << globe.readoutCard()->text().toStdString();
    globe.setMetric(true);
    EXPECT_EQ(globe.readoutCard()->text(), metric);

    globe.measureFrom(MeasureMode::Area, 10, 20);
    // Escape dismisses a measurement that is still open, whereas a finished one survives it, as
    // the area test checks.
    QTest::keyClick(&globe, Qt::Key_Escape);
    EXPECT_FALSE(globe.measurement().active);
    EXPECT_EQ(globe.currentTool(), MapTool::None);
}

TEST_F(MeasureGl, MeasuringGivenPaths)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    QSignalSpy cleared(&globe, &GlobeView::profileCleared);
    // Latitude comes first: the path runs 0.05° north along longitude 20, then 0.05° east.
    const std::vector<vesk::map::engine::GeoPoint> three = {
        {10, 20, std::nullopt}, {10.05, 20, std::nullopt}, {10.05, 20.05, std::nullopt}};
    // The rule behind the rows: a path with enough points for its mode (two, or three for an area)
    // is finished and leaves no tool, while a shorter one stays open with its tool current so that
    // drawing can go on. A bearing line keeps just the first two of three points.
    const struct {
        MeasureMode mode;
        std::size_t take;
        bool finished;
        std::size_t points;
        MapTool tool;
        const char *readoutStart;
    } cases[] = {
        {MeasureMode::Distance, 1, false, 1, MapTool::Distance, ""},
        {MeasureMode::Distance, 3, true, 3, MapTool::None, "Total distance: "},
        {MeasureMode::BearingLine, 3, true, 2, MapTool::None, "True bearing: "},
        {MeasureMode::Area, 2, false, 2, MapTool::Area, ""},
        {MeasureMode::Area, 3, true, 3, MapTool::None, "Area: "},
        {MeasureMode::Profile, 2, true, 2, MapTool::None, ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Mode times ten plus the point count gives each row its own number, as the counts stay
        // below ten.
        SCOPED_TRACE(int(c.mode) * 10 + int(c.take));
        globe.measurePath(c.mode, {three.begin(), three.begin() + long(c.take)});
        // Each path clears the previous profile exactly once, whatever its mode and even when no
        // profile was shown.
        EXPECT_EQ(cleared.count(), ++n);
        EXPECT_EQ(globe.measurement().finished, c.finished);
        EXPECT_EQ(globe.measurement().points.size(), c.points);
        EXPECT_EQ(globe.currentTool(), c.tool);
        const QString readout = globe.readoutCard()->text();
        // A card without a text is hidden (its label keeps the old text).
        EXPECT_EQ(globe.readoutCard()->isHidden(), !*c.readoutStart);
        if (*c.readoutStart)
            EXPECT_TRUE(readout.startsWith(c.readoutStart)) << readout.toStdString();
    }
    // The bearing line ignored its third point: from the first to the second is due north.
    globe.measurePath(MeasureMode::BearingLine, three);
    EXPECT_TRUE(globe.readoutCard()->text().startsWith(QString::fromUtf8("True bearing: 0.0°  |  Magnetic: ")))
        << globe.readoutCard()->text().toStdString();
}

TEST_F(MeasureGl, PointQueriesKeepOnlyTheNewestAnswer)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    const auto dir = vesk::test::makeTempDir("measure");
    ASSERT_TRUE(globe.openTerrainArchive(QString::fromStdString(writeFlatRelief(dir).string())));
    // Terrain loads in the background, so poll until the height at 10, 20 is within 1 m of 1024.
    // Without this the queries below could be answered before the archive is in use. The empty
    // check protects h[0].
    ASSERT_TRUE(waitFor([&] {
        const auto h = globe.engine()->sampleHeights({{10, 20, std::nullopt}}, 1000);
        return !h.empty() && std::abs(h[0] - 1024) < 1;
    }));
    QSignalSpy inspected(&globe, &GlobeView::pointInspected);
    QSignalSpy heights(&globe, &GlobeView::pointElevation);
    globe.requestTool(MapTool::PointInfo);
    globe.inspectPoint(10.1, 20.1);
    // Inspecting a point directly also ends the placement that was waiting for a click.
    EXPECT_EQ(globe.currentTool(), MapTool::None);
    // Follows the first query without returning to the event loop, so the first answer has not
    // been delivered yet when it is superseded.
    globe.inspectPoint(10.2, 20.2);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    // Leaves time for an outdated answer to arrive, so that the count of one below is meaningful.
    QTest::qWait(50);
    // Both points are announced, but only the newer one gets a height; the latitude 10.2 shows
    // which query was answered.
    EXPECT_EQ(inspected.count(), 2);
    ASSERT_EQ(heights.count(), 1);
    EXPECT_DOUBLE_EQ(heights[0][0].toDouble(), 10.2);
    const auto metres = heights[0][2].value<std::optional<double>>();
    // The height is optional, so it has to be present before it is dereferenced.
    ASSERT_TRUE(metres);
    EXPECT_NEAR(*metres, 1024, 1);

    // A click in point-information placement inspects the ground under it.
    globe.requestTool(MapTool::PointInfo);
    click(globe, {200, 150});
    EXPECT_EQ(inspected.count(), 3);
    EXPECT_EQ(globe.currentTool(), MapTool::None);
    EXPECT_NEAR(inspected.last()[0].toDouble(), 10, 0.05);
}

TEST_F(MeasureGl, ProfilesAlongLines)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    // The spies are attached before the view is shown, because the waiting path starts during
    // showOverGround.
    QSignalSpy started(&globe, &GlobeView::profileStarted);
    QSignalSpy ready(&globe, &GlobeView::profileReady);
    QSignalSpy failed(&globe, &GlobeView::profileFailed);
    // Before the terrain layer exists the path waits; a second one replaces it.
    globe.profileAlong({{10, 20, std::nullopt}, {10.2, 20, std::nullopt}});
    const std::vector<vesk::map::engine::GeoPoint> line = {
        {10, 20, std::nullopt}, {10, 20.05, std::nullopt}, {10.03, 20.05, std::nullopt}};
    globe.profileAlong(line);
    EXPECT_EQ(started.count(), 0);
    showOverGround(globe);
    // Two paths were given but one start is expected, so the replaced path never runs.
    EXPECT_EQ(started.count(), 1);
    // Waits for either outcome, so an unexpected success ends the wait and is reported by the next
    // check instead of as a timeout.
    ASSERT_TRUE(waitFor([&] { return globe.isSettled() && ready.count() + failed.count() > 0; }));
    // No terrain answers on this machine: the public source is unreachable.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toString(), "Measured line");
    EXPECT_EQ(failed[0][1].toString(), "No elevation data covers this line, or the terrain source could not be reached.");

    const auto dir = vesk::test::makeTempDir("profile");
    ASSERT_TRUE(globe.openTerrainArchive(QString::fromStdString(writeFlatRelief(dir).string())));
    ASSERT_TRUE(waitFor([&] {
        const auto h = globe.engine()->sampleHeights({{10, 20, std::nullopt}}, 60);
        return !h.empty() && std::abs(h[0] - 1024) < 1;
    }));
    globe.profileAlong(line);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled() && ready.count() == 1; }));
    const auto summary = ready[0][1].value<ProfileSummary>();
    std::vector<vesk::geo::LatLon> points;
    for (const auto &p : line)
        points.push_back({p.lat, p.lon});
    // The length is checked against the geodesy library's own sum over the same three points, to
    // within a centimetre.
    EXPECT_NEAR(summary.lengthM, vesk::geo::polylineMetres(points), 0.01);
    // 96 equal steps have 97 ends, counting both the first and the last point of the line.
    ASSERT_EQ(summary.samples.size(), 97u);
    // The samples are the engine's own heights at the evenly spaced points.
    const auto even = vesk::geo::samplePathEvenly(points, 96);
    ASSERT_TRUE(even);
    std::vector<vesk::map::engine::GeoPoint> at;
    for (const auto &sample : *even)
        at.push_back({sample.lat, sample.lon, std::nullopt});
    // The spacing is a 96th of the length, held between 10 and 90 m. This line is about 8.8 km
    // long, which gives roughly 92 m and so is cut to 90.
    const auto heights = globe.engine()->sampleHeights(at, std::clamp(summary.lengthM / 96, 10.0, 90.0));
    ASSERT_EQ(heights.size(), 97u);
    for (std::size_t i = 0; i < 97; ++i) {
        // Each sample pairs the distance along the line with the height there.
        EXPECT_DOUBLE_EQ(summary.samples[i].first, (*even)[i].distance);
        EXPECT_DOUBLE_EQ(summary.samples[i].second, heights[i]);
    }
    EXPECT_NEAR(summary.minM, 1024, 1);
    EXPECT_NEAR(summary.maxM, 1024, 1);

    // A line without length fails at once; a dismissal drops a running job.
    failed.clear();
    globe.profileAlong({{10, 20, std::nullopt}, {10, 20, std::nullopt}});
    // No wait comes before this check: a line with two equal points has to fail inside the call
    // itself. The clear above makes index 0 the new failure.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][1].toString(), QString::fromUtf8("Too short for a profile — it has no length."));
    globe.profileAlong(line);
    // Comes straight after the start, before the event loop can deliver a result. Both totals
    // below must therefore stay at 1.
    globe.dismissMeasure();
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    QTest::qWait(50);
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(failed.count(), 1);

    // Drawing a profile line by hand starts it when finished.
    globe.requestTool(MapTool::Profile);
    click(globe, {150, 150});
    click(globe, {250, 150});
    // A profile line may have more than two points, so the second click leaves it open and a key
    // has to finish it.
    QTest::keyClick(&globe, Qt::Key_Return);
    // The total is 2 because the earlier successful profile is still counted in this spy.
    ASSERT_TRUE(waitFor([&] { return globe.isSettled() && ready.count() == 2; }));
}

TEST_F(MeasureGl, ViewshedOverFlatReliefReachesTheHorizon)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    QSignalSpy summaries(&globe, &GlobeView::viewshedSummary);
    QSignalSpy messages(&globe, &GlobeView::message);

    // No terrain yet: no height under the observer.
    globe.viewshedFrom(10, 20);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    QTest::qWait(50);
    // At least two summaries: the progress text at the start, then the outcome.
    ASSERT_GE(summaries.count(), 2);
    EXPECT_EQ(summaries[0][0].toString(), QString::fromUtf8("Computing from 10.00000°, 20.00000°…"));
    EXPECT_EQ(summaries.last()[0].toString(),
              QString::fromUtf8("No elevation under 10.00000°, 20.00000°, so nothing to see from"));
    EXPECT_FALSE(globe.viewshedShown());

    const auto dir = vesk::test::makeTempDir("viewshed");
    ASSERT_TRUE(globe.openTerrainArchive(QString::fromStdString(writeFlatRelief(dir).string())));
    ASSERT_TRUE(waitFor([&] {
        const auto h = globe.engine()->sampleHeights({{10, 20, std::nullopt}}, 60);
        return !h.empty() && std::abs(h[0] - 1024) < 1;
    }));
    // Drops the texts of the failed attempt, so that the checks below see only the new run.
    summaries.clear();
    messages.clear();
    globe.requestTool(MapTool::Viewshed);
    EXPECT_EQ(globe.toolPill()->text(), "Viewshed: click the observer's position on the ground");
    click(globe, {200, 150});
    EXPECT_EQ(globe.currentTool(), MapTool::None);
    // Being settled is not enough, since a failed run settles too; the viewshed must also be
    // shown.
    ASSERT_TRUE(waitFor([&] { return globe.isSettled() && globe.viewshedShown(); }));
    ASSERT_GE(summaries.count(), 2);
    const QString summary = summaries.last()[0].toString();
    ASSERT_TRUE(summary.startsWith(QString::fromUtf8("≈ "))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(" km² visible within 8 km of ")) << summary.toStdString();
    // Over flat ground a 2 m eye sees out to sqrt(2 R h) = 5048 m in every direction.
    const double area = QLocale::c().toDouble(summary.mid(2, summary.indexOf(' ', 2) - 2));
    const double horizon = std::sqrt(2 * 6'371'000.0 * 2.0);
    // π × 5.048² is about 80.1 km², and the tolerance is 3 % of 80, or 2.4. The 8 km limit lies
    // beyond the 5 km horizon, so the earth's curve sets the area and not the range.
    EXPECT_NEAR(area, 3.14159265 * horizon * horizon / 1e6, 0.03 * 80) << summary.toStdString();
    EXPECT_TRUE(
        messages.last()[0].toString().endsWith(QString::fromUtf8(" km — optical, eye height 2 m, targets at ground level.")))
        << messages.last()[0].toString().toStdString();

    // New settings recompute at the same observer; a 3 m eye sees farther.
    GlobeView::ViewshedSettings radio = globe.viewshedSettings();
    radio.radio = true;
    // The eye stays at 2 m; it is the targets that are raised to 3 m.
    radio.targetM = 3;
    globe.setViewshedSettings(radio);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    // Gives the new summary time to arrive after the job settles, since the old one would
    // otherwise still be the last.
    QTest::qWait(50);
    const QString radioSummary = summaries.last()[0].toString();
    const double radioArea = QLocale::c().toDouble(radioSummary.mid(2, radioSummary.indexOf(' ', 2) - 2));
    // With 4/3 of the earth's radius the eye's horizon is about 5.8 km and a 3 m target adds about
    // 7.1 km. The sum passes the 8 km limit, so the area approaches π × 8², about 201 km², some
    // 2.5 times the first result.
    EXPECT_GT(radioArea, area * 1.5) << radioSummary.toStdString();
    EXPECT_TRUE(messages.last()[0].toString().endsWith(QString::fromUtf8("radio (4/3 earth), eye height 2 m, targets 3 m up.")))
        << messages.last()[0].toString().toStdString();

    // Clearing while a job runs drops its result.
    globe.setViewshedSettings(globe.viewshedSettings());
    globe.clearViewshed();
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    // A result that was not dropped would show up as a later summary within this wait.
    QTest::qWait(50);
    EXPECT_EQ(summaries.last()[0].toString(), QString());
    EXPECT_FALSE(globe.viewshedShown());
}

} // namespace

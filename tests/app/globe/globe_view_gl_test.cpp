// The globe's camera helpers, pointer and touch input, map-tool dispatch,
// cursor signals and terrain archives, on a real OpenGL 4.1 context.
#include "app/globe/GlobeView.h"
#include "map/overlays/OverlayFactories.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ResultReading.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/GlobeGl.h"
#include "tests/support/PointerMoves.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/GlobeServicesFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <QElapsedTimer>
#include <QImage>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QTest>

#include <cmath>

using vesk::app::globe::GlobeServices;
using vesk::app::globe::vectorStylePath;

namespace {

using vesk::app::globe::GlobeView;
using vesk::app::globe::MapInteraction;

using vesk::test::globegl::showOverGround;
using vesk::test::globegl::useGl41;
using vesk::test::globegl::waitFor;

// A tool that records what the view hands it.
class RecordingTool : public MapInteraction {
public:
    QString hint() const override { return "Click the ground"; }
    void click(const vesk::map::engine::GeoPoint &point, const QPointF &, Qt::KeyboardModifiers) override
    {
        // The point is stored before the count is compared, so doneAfterClicks = 1 marks the tool
        // done within its first click, while the default 0 never does. No notification goes out
        // here, so the view has to ask isDone itself after handing over a click.
        clicks.push_back(point);
        if (doneAfterClicks > 0 && int(clicks.size()) >= doneAfterClicks)
            done = true;
    }
    // Only the presence of a point is kept: true for a pointer over ground, false for an empty
    // optional.
    void hover(const std::optional<vesk::map::engine::GeoPoint> &point) override { hovers.push_back(point.has_value()); }
    // canFinish, canUndo, wantsBoxDrag and isDone answer from plain flags, so a test can change
    // what the tool accepts while it is already installed.
    bool canFinish() const override { return finishable; }
    void finish() override { ++finishes; }
    bool canUndo() const override { return undoable; }
    void undo() override { ++undos; }
    void cancel() override { ++cancels; }
    bool wantsBoxDrag() const override { return boxes; }
    void boxDragged(const QPointF &from, const QPointF &to, bool final, Qt::KeyboardModifiers) override
    {
        // Every report is kept, intermediate ones included, so a test can check both how many
        // arrive and which one carries the final flag.
        drags.push_back({from, to, final});
    }
    bool isDone() const override { return done; }
    // Raises the inherited change notification from test code, without any input event, so a test
    // can choose the moment: after removal, or while the tool is still installed.
    void changeNow() { notifyChanged(); }

    struct Drag {
        QPointF from, to;
        bool final;
    };
    std::vector<vesk::map::engine::GeoPoint> clicks;
    std::vector<bool> hovers;
    std::vector<Drag> drags;
    int doneAfterClicks = 0, finishes = 0, undos = 0, cancels = 0;
    bool finishable = false, undoable = false, boxes = false, done = false;
};

class GlobeGl : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the GL 4.1 setup is in place ahead of every
    // GlobeView these tests build.
    static void SetUpTestSuite() { useGl41(); }
};

// The globe is refused without the engine's services or the key store its
// window hands it, before any engine is made.
TEST_F(GlobeGl, AGlobeWithoutItsServicesIsRefused)
{
    // Each half starts from a complete set of services and clears a single pointer, so the
    // exception can only come from that one missing service.
    GlobeServices noEngine = vesk::test::globeServices();
    noEngine.engine = nullptr;
    EXPECT_THROW(GlobeView{noEngine}, std::invalid_argument);
    GlobeServices noKeys = vesk::test::globeServices();
    noKeys.keys = nullptr;
    EXPECT_THROW(GlobeView{noKeys}, std::invalid_argument);
}

TEST_F(GlobeGl, CameraMovesFollowTheirRules)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    // Before any camera is set the view answers the default camera.
    EXPECT_DOUBLE_EQ(globe.latitude(), 44.428);
    EXPECT_DOUBLE_EQ(globe.longitude(), -110.5885);
    EXPECT_DOUBLE_EQ(globe.range(), 45'000);
    EXPECT_DOUBLE_EQ(globe.pitch(), -55);
    // These three lines bracket the tolerance. An offset of 0.00005 degrees and 0.5 m still counts
    // as the default view, while 1 m of range alone, or 0.0002 degrees of latitude alone, does
    // not.
    EXPECT_TRUE(GlobeView::isDefaultView(44.42805, -110.58845, 45'000.5));
    EXPECT_FALSE(GlobeView::isDefaultView(44.42805, -110.58845, 45'001));
    EXPECT_FALSE(GlobeView::isDefaultView(44.4282, -110.5885, 45'000));

    showOverGround(globe);
    // Every row starts at latitude 10, longitude 20, heading 25 and pitch -50 with its own range,
    // and lists the whole resulting camera. Values a move should leave alone are therefore checked
    // too. For example, zoomBy(0.5) divides the range by 2^0.5, so 10,000 m becomes about 7,071 m,
    // and everything else stays.
    const struct {
        const char *name;
        std::function<void()> move;
        double startRange, lat, lon, range, heading, pitch;
    } cases[] = {
        {"goTo keeps a near range", [&] { globe.goTo(30, 40); }, 10'000, 30, 40, 10'000, 25, -50},
        {"goTo comes down to 15 km", [&] { globe.goTo(-5, 7); }, 200'000, -5, 7, 15'000, 25, -50},
        {"flyTo clamps low", [&] { globe.flyTo(1, 2, 10); }, 10'000, 1, 2, 50, 25, -50},
        {"flyTo clamps high", [&] { globe.flyTo(1, 2, 1e9); }, 10'000, 1, 2, 40'000'000, 25, -50},
        {"zoomBy(1) halves", [&] { globe.zoomBy(1); }, 10'000, 10, 20, 5'000, 25, -50},
        {"zoomBy(-1) doubles", [&] { globe.zoomBy(-1); }, 10'000, 10, 20, 20'000, 25, -50},
        {"zoomBy(0.5)", [&] { globe.zoomBy(0.5); }, 10'000, 10, 20, 10'000 / std::sqrt(2.0), 25, -50},
        {"northUp", [&] { globe.northUp(); }, 10'000, 10, 20, 10'000, 0, -50},
        {"setTilted(true)", [&] { globe.setTilted(true); }, 10'000, 10, 20, 10'000, 25, -55},
        {"setTilted(false) is kept at -89.9", [&] { globe.setTilted(false); }, 10'000, 10, 20, 10'000, 25, -89.9},
        {"setCentre", [&] { globe.setCentre(11, 21); }, 10'000, 11, 21, 10'000, 25, -50},
        {"range and pitch", [&] { globe.setRangeAndPitch(3'000, -30); }, 10'000, 10, 20, 3'000, 25, -30},
        {"range only", [&] { globe.setRangeAndPitch(3'000, std::nullopt); }, 10'000, 10, 20, 3'000, 25, -50},
        {"pitch only", [&] { globe.setRangeAndPitch(std::nullopt, -70); }, 10'000, 10, 20, 10'000, 25, -70},
        {"range clamped", [&] { globe.setRangeAndPitch(1, std::nullopt); }, 10'000, 10, 20, 50, 25, -50},
    };
    for (const auto &c : cases) {
        // The camera is reset for each row because the rows share one globe; without this, a zoom
        // or tilt would carry over into the next expectation.
        globe.setView(10, 20, c.startRange, 25, -50);
        c.move();
        // The getters are read only after the camera has settled, since a move may still be under
        // way when its call returns.
        ASSERT_TRUE(waitFor([&] { return globe.isSettled(); })) << c.name;
        EXPECT_NEAR(globe.latitude(), c.lat, 1e-6) << c.name;
        EXPECT_NEAR(globe.longitude(), c.lon, 1e-6) << c.name;
        // The range tolerance is relative because the rows run from 50 m to 40,000,000 m: one
        // millionth is 0.00005 m at the low clamp and 40 m at the high one.
        EXPECT_NEAR(globe.range(), c.range, c.range * 1e-6) << c.name;
        EXPECT_NEAR(globe.heading(), c.heading, 1e-6) << c.name;
        EXPECT_NEAR(globe.pitch(), c.pitch, 1e-6) << c.name;
    }
}

TEST_F(GlobeGl, FrameBoxCentresAndSizes)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    globe.resize(400, 400); // square: aspect 1
    // Boxes are given as south, west, north, east. The expected range is the box's extent in
    // metres × 1.25 / 0.54, with 111,320 m to a degree, so one degree gives about 257,685 m. A
    // single point has no extent and is framed as 300 m, about 694 m of range. For 175 to -165 the
    // width is 20 degrees and the centre is 185, which is -175.
    const struct {
        const char *name;
        GlobeView::GroundBox box;
        double startPitch, lat, lon, range, pitch;
    } cases[] = {
        {"a single point", {10, 20, 10, 20}, -80, 10, 20, 300 * 1.25 / 0.54, -80},
        {"1 by 1 degree at the equator", {-0.5, 9.5, 0.5, 10.5}, -80, 0, 10, 111'320 * 1.25 / 0.54, -80},
        {"a flat view is tipped to -60", {10, 20, 10, 20}, -30, 10, 20, 300 * 1.25 / 0.54, -60},
        {"across the antimeridian", {-0.5, 179.5, 0.5, -179.5}, -80, 0, 180, 111'320 * 1.25 / 0.54, -80},
        {"wide across the antimeridian", {-1, 170, 1, -170}, -80, 0, 180, 20 * 111'320 * 1.25 / 0.54, -80},
        {"off-centre across the antimeridian", {-1, 175, 1, -165}, -80, 0, -175, 20 * 111'320 * 1.25 / 0.54, -80},
    };
    for (const auto &c : cases) {
        // The starting range of 1,000 m differs from every expected range by far more than 1 m, so
        // the wait for the range below cannot succeed before the camera has flown.
        globe.setView(0, 0, 1'000, 0, c.startPitch);
        globe.frameBox(c.box);
        ASSERT_TRUE(waitFor([&] { return !globe.engine()->needsRedraw() || !globe.isVisible(); }));
        // Unshown: the camera flies on the engine's clock; wait for it to land.
        ASSERT_TRUE(waitFor([&] { return std::abs(globe.range() - std::clamp(c.range, 50.0, 4e7)) < 1; })) << c.name;
        EXPECT_NEAR(globe.latitude(), c.lat, 1e-6) << c.name;
        // The difference is folded into -180 to 180 before comparing, because 180 and -180 name
        // the same meridian: -180 - 180 = -360 folds to 0.
        EXPECT_NEAR(std::remainder(globe.longitude() - c.lon, 360.0), 0, 1e-6) << c.name << " " << globe.longitude();
        EXPECT_NEAR(globe.pitch(), c.pitch, 1e-6) << c.name;
    }
}

TEST_F(GlobeGl, ClicksDragsAndContextRequests)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    QSignalSpy clicked(&globe, &GlobeView::mapClicked);
    QSignalSpy context(&globe, &GlobeView::contextRequested);
    const QPoint at(200, 150);
    // The offsets show that the limit is the sum of the horizontal and vertical distance. {3, 1}
    // adds up to 4 and is a click; {3, 2} adds up to 5 and is a drag, although its straight-line
    // length is only about 3.6 px. The right button follows the same limit, with {2, 2} still a
    // click.
    const struct {
        const char *name;
        Qt::MouseButton button;
        QPoint releaseOffset;
        int clicks, contexts;
    } cases[] = {
        {"4 px is a click", Qt::LeftButton, {3, 1}, 1, 0},
        {"5 px is a drag", Qt::LeftButton, {3, 2}, 0, 0},
        {"right click asks for a menu", Qt::RightButton, {2, 2}, 0, 1},
        {"right drag asks nothing", Qt::RightButton, {5, 0}, 0, 0},
    };
    for (const auto &c : cases) {
        clicked.clear();
        context.clear();
        QTest::mousePress(&globe, c.button, Qt::NoModifier, at);
        QTest::mouseMove(&globe, at + c.releaseOffset);
        QTest::mouseRelease(&globe, c.button, Qt::NoModifier, at + c.releaseOffset);
        EXPECT_EQ(clicked.count(), c.clicks) << c.name;
        EXPECT_EQ(context.count(), c.contexts) << c.name;
        if (!clicked.isEmpty()) {
            // The spot under the pointer is close to the camera's centre at 10, 20, and the signal
            // carries latitude first, then longitude.
            EXPECT_NEAR(clicked[0][0].toDouble(), 10, 0.2) << c.name;
            EXPECT_NEAR(clicked[0][1].toDouble(), 20, 0.2) << c.name;
        }
        // A drag case may have shifted the map, so the view is put back over 10, 20, looking
        // straight down and settled, before the next press. The pan test after the loop relies on
        // this start as well.
        globe.setView(10, 20, 20'000, 0, -90);
        ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    }
    // A left drag pans: the ground under the pointer follows it.
    QTest::mousePress(&globe, Qt::LeftButton, Qt::NoModifier, at);
    for (int i = 1; i <= 10; ++i)
        QTest::mouseMove(&globe, at + QPoint(10 * i, 0));
    QTest::mouseRelease(&globe, Qt::LeftButton, Qt::NoModifier, at + QPoint(100, 0));
    EXPECT_LT(globe.longitude(), 20 - 0.01) << "dragging east moves the view west";
    // The spy was cleared before the last table row, which emits no click, so an empty spy here
    // speaks for the drag just made.
    EXPECT_TRUE(clicked.isEmpty());
}

TEST_F(GlobeGl, WheelAndDoubleClickZoom)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    // An angle delta of 120 is one wheel notch and multiplies the range by 0.8, taking 20,000 m to
    // 16,000 m.
    QWheelEvent notch(QPointF(200, 150), globe.mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&globe, &notch);
    EXPECT_TRUE(waitFor([&] { return std::abs(globe.range() - 20'000 * 0.8) < 20; }))
        << "one notch away from the user: " << globe.range();
    // Partial notches scale as a power: -15 is an eighth of a notch the other way, so the range is
    // divided by 0.8^0.125 and 16,000 m becomes about 16,453 m. That step is well above the 20 m
    // tolerance, so an ignored event would fail the check.
    QWheelEvent fine(QPointF(200, 150), globe.mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, -15), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&globe, &fine);
    EXPECT_TRUE(waitFor([&] { return std::abs(globe.range() - 20'000 * 0.8 / std::pow(0.8, 0.125)) < 20; }))
        << "an eighth of a notch towards the user: " << globe.range();

    // The range left by the wheel is replaced first, so the right double-click's doubling can be
    // measured from a round 20,000 m.
    globe.setView(10, 20, 20'000, 0, -90);
    QTest::mouseDClick(&globe, Qt::RightButton, Qt::NoModifier, QPoint(200, 150));
    EXPECT_TRUE(waitFor([&] { return std::abs(globe.range() - 40'000) < 40; })) << globe.range();
}

TEST_F(GlobeGl, CursorSignals)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    // From 20,000,000 m up the whole globe fits in the view with space around it, which gives the
    // test pixels that hit no ground. At this height a pixel covers much more ground, hence the
    // wider tolerance of 1 degree below.
    showOverGround(globe, 20'000'000);
    QSignalSpy moved(&globe, &GlobeView::cursorMoved);
    QSignalSpy left(&globe, &GlobeView::cursorLeft);
    vesk::test::movePointer(&globe, QPoint(200, 150));
    vesk::test::movePointer(&globe, QPoint(202, 150));
    ASSERT_EQ(moved.count(), 2);
    EXPECT_NEAR(moved[0][0].toDouble(), 10, 1);
    vesk::test::movePointer(&globe, QPoint(2, 2)); // space beyond the limb
    vesk::test::movePointer(&globe, QPoint(3, 2));
    // cursorLeft marks the change from ground to no ground, not each position off the map. Two
    // moves in space give one signal, and a Leave event while already off adds none. The pointer
    // has to return to the ground before leaving can be reported again.
    EXPECT_EQ(left.count(), 1);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&globe, &leave);
    EXPECT_EQ(left.count(), 1) << "already off the map";
    vesk::test::movePointer(&globe, QPoint(200, 150));
    QCoreApplication::sendEvent(&globe, &leave);
    EXPECT_EQ(left.count(), 2);
}

TEST_F(GlobeGl, ToolsTakeClicksKeysAndBoxes)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe, 20'000'000);
    QSignalSpy clicked(&globe, &GlobeView::mapClicked);
    QSignalSpy context(&globe, &GlobeView::contextRequested);
    QSignalSpy messages(&globe, &GlobeView::message);
    auto tool = std::make_shared<RecordingTool>();
    // The test keeps its own shared pointer, so the tool's counters can still be read after the
    // view has let go of it.
    globe.setInteraction(tool);

    QTest::mouseClick(&globe, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    ASSERT_EQ(tool->clicks.size(), 1u);
    EXPECT_NEAR(tool->clicks[0].lat, 10, 1);
    // This pixel looks past the globe's edge, so there is no ground point to hand over. The view
    // emits a message for the user instead, and the tool stays installed.
    QTest::mouseClick(&globe, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(tool->clicks.size(), 1u) << "the sky never reaches a tool";
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), QString::fromUtf8("That was sky — click the ground."));
    QTest::mouseClick(&globe, Qt::RightButton, Qt::NoModifier, QPoint(200, 150));
    EXPECT_EQ(context.count(), 0) << "no menu while a tool is installed";
    EXPECT_EQ(clicked.count(), 0);
    vesk::test::movePointer(&globe, QPoint(200, 151));
    // Only the latest hover is checked, because the earlier clicks, including the one on the sky,
    // may have recorded hovers of their own.
    ASSERT_FALSE(tool->hovers.empty());
    EXPECT_TRUE(tool->hovers.back());

    // Keys: Return and Backspace only when the tool can take them.
    QTest::keyClick(&globe, Qt::Key_Return);
    QTest::keyClick(&globe, Qt::Key_Backspace);
    EXPECT_EQ(tool->finishes, 0);
    EXPECT_EQ(tool->undos, 0);
    // The flags change on a tool that is already installed, so the keys work only if the view asks
    // canFinish and canUndo at each key press. Enter on the keypad has to act like Return.
    tool->finishable = tool->undoable = true;
    QTest::keyClick(&globe, Qt::Key_Enter);
    QTest::keyClick(&globe, Qt::Key_Backspace);
    EXPECT_EQ(tool->finishes, 1);
    EXPECT_EQ(tool->undos, 1);

    // A double-click finishes and its release is no second click; the map does not zoom.
    const size_t before = tool->clicks.size();
    const double range = globe.range();
    QTest::mouseDClick(&globe, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseRelease(&globe, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    EXPECT_EQ(tool->finishes, 2);
    // One more click is allowed because the first half of a double-click may arrive as an ordinary
    // click before the view can know that a second follows. Two more would mean that the closing
    // release had been taken for a click.
    EXPECT_LE(tool->clicks.size(), before + 1) << "the release after the double-click is swallowed";
    EXPECT_DOUBLE_EQ(globe.range(), range);

    // Escape puts the tool away, cancelling it once; a late change callback is harmless.
    QTest::keyClick(&globe, Qt::Key_Escape);
    EXPECT_EQ(globe.interaction(), nullptr);
    EXPECT_EQ(tool->cancels, 1);
    // The tool still exists through the test's pointer and reports a change after the view has
    // dropped it. The short wait runs the event loop, so anything queued is delivered before the
    // next click is tested.
    tool->changeNow();
    QTest::qWait(20);
    QTest::mouseClick(&globe, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    EXPECT_EQ(clicked.count(), 1) << "without a tool a click is a map click";
    QTest::mouseClick(&globe, Qt::RightButton, Qt::NoModifier, QPoint(200, 150));
    EXPECT_EQ(context.count(), 1);

    // A tool that is done after its click is removed at once, cancelled on the way out.
    auto once = std::make_shared<RecordingTool>();
    // The tool becomes done inside click without notifying, and the checks below do not wait. The
    // view therefore has to test isDone directly after the click and remove the tool in the same
    // event.
    once->doneAfterClicks = 1;
    globe.setInteraction(once);
    QTest::mouseClick(&globe, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    EXPECT_EQ(once->clicks.size(), 1u);
    EXPECT_EQ(once->cancels, 1);
    EXPECT_EQ(globe.interaction(), nullptr);

    // A change reported by the tool itself reaches the view queued.
    auto self = std::make_shared<RecordingTool>();
    globe.setInteraction(self);
    self->done = true;
    self->changeNow();
    // Still installed here, because the notification is handled only once the event loop runs.
    // This lets the tool's own call return before the view removes the tool, so callers must not
    // expect the removal to have happened when changeNow comes back.
    EXPECT_NE(globe.interaction(), nullptr);
    EXPECT_TRUE(waitFor([&] { return globe.interaction() == nullptr; }, 30000));
    EXPECT_EQ(self->cancels, 1);
}

TEST_F(GlobeGl, BoxDragToolsNeverPan)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    auto tool = std::make_shared<RecordingTool>();
    tool->boxes = true;
    globe.setInteraction(tool);
    const double lon = globe.longitude();
    QTest::mousePress(&globe, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(&globe, QPoint(150, 120));
    QTest::mouseMove(&globe, QPoint(200, 140));
    QTest::mouseRelease(&globe, Qt::LeftButton, Qt::NoModifier, QPoint(200, 140));
    // Two moves and the release make three reports. Each holds the box from the press point to the
    // current pointer, not the step since the last move, and only the release is final.
    ASSERT_EQ(tool->drags.size(), 3u);
    EXPECT_FALSE(tool->drags[0].final);
    EXPECT_TRUE(tool->drags[2].final);
    EXPECT_EQ(tool->drags[2].from, QPointF(100, 100));
    EXPECT_EQ(tool->drags[2].to, QPointF(200, 140));
    EXPECT_DOUBLE_EQ(globe.longitude(), lon) << "the map did not move";
    EXPECT_TRUE(tool->clicks.empty());
    // A press and release within 4 px is a click for the tool, not a box.
    QTest::mousePress(&globe, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    // The offset of 2 and 1 adds up to 3 px, under the drag limit, so the tool gets a click and
    // the number of drags stays at three.
    QTest::mouseRelease(&globe, Qt::LeftButton, Qt::NoModifier, QPoint(202, 151));
    EXPECT_EQ(tool->clicks.size(), 1u);
    EXPECT_EQ(tool->drags.size(), 3u);
}

// Touch: taps, drags, long presses and two-finger taps on a clock the test sets.
TEST_F(GlobeGl, TouchBecomesClicksAndGestures)
{
    // Declared before the globe because the services hold only a pointer to it: locals are
    // destroyed in reverse order, so the clock outlives the view that reads it.
    vesk::base::ManualClock clock;
    GlobeServices services = vesk::test::globeServicesWithOverlays();
    services.clock = &clock;
    GlobeView globe{services};
    showOverGround(globe);
    QPointingDevice *touch = QTest::createTouchDevice();
    QSignalSpy clicked(&globe, &GlobeView::mapClicked);
    QSignalSpy context(&globe, &GlobeView::contextRequested);

    // A touch sequence is sent when its temporary object ends, so each statement is one touch
    // event, and fingers chained in one statement act together. The manual clock moves only when
    // told, which makes the hold time exact however slowly the test runs.
    auto tap = [&](QPoint at, qint64 holdMs) {
        QTest::touchEvent(&globe, touch).press(0, at);
        clock.advanceMs(holdMs);
        QTest::touchEvent(&globe, touch).release(0, at);
    };
    tap(QPoint(200, 150), 50);
    EXPECT_EQ(clicked.count(), 1) << "a tap is a left click";

    // A finger moving 10 px is still a tap; 11 px starts a drag that pans.
    clicked.clear();
    QTest::touchEvent(&globe, touch).press(0, QPoint(200, 150));
    QTest::touchEvent(&globe, touch).move(0, QPoint(210, 150));
    QTest::touchEvent(&globe, touch).release(0, QPoint(210, 150));
    EXPECT_EQ(clicked.count(), 1);
    clicked.clear();
    const double lon = globe.longitude();
    QTest::touchEvent(&globe, touch).press(0, QPoint(200, 150));
    QTest::touchEvent(&globe, touch).move(0, QPoint(211, 150));
    QTest::touchEvent(&globe, touch).move(0, QPoint(260, 150));
    QTest::touchEvent(&globe, touch).release(0, QPoint(260, 150));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_LT(globe.longitude(), lon) << "the drag panned the map";

    // A long press is a right click.
    globe.setView(10, 20, 20'000, 0, -90);
    QTest::touchEvent(&globe, touch).press(0, QPoint(200, 150));
    // This wait is in real time while the manual clock stands still, so the long press is raised
    // by the running event loop and not by the clock the test sets. Advancing the clock instead of
    // waiting would not replace it.
    QTest::qWait(700);
    // After the long press the finger moves 40 px, far enough for a drag, and then lifts. Neither
    // may add a click or a second menu request.
    QTest::touchEvent(&globe, touch).move(0, QPoint(240, 150));
    QTest::touchEvent(&globe, touch).release(0, QPoint(240, 150));
    EXPECT_EQ(context.count(), 1);
    EXPECT_EQ(clicked.count(), 0) << "the rest of a long press is ignored";

    // Two fingers tapping within 300 ms zoom out; 301 ms is no tap.
    const struct {
        qint64 holdMs;
        double range;
    } taps[] = {{300, 40'000}, {301, 20'000}};
    // Both rows start from 20,000 m: a recognised tap doubles it to 40,000 m, and a hold of 301 ms
    // leaves it unchanged. The 1 percent tolerance is far smaller than that difference.
    for (const auto &t : taps) {
        globe.setView(10, 20, 20'000, 0, -90);
        ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
        QTest::touchEvent(&globe, touch).press(0, QPoint(180, 150)).press(1, QPoint(220, 150));
        clock.advanceMs(t.holdMs);
        // The fingers lift in two separate events, as they do on a real screen, with the second
        // reported as stationary while the first goes up. The clock does not advance between them,
        // so both releases fall at the same hold time.
        QTest::touchEvent(&globe, touch).release(0, QPoint(180, 150)).stationary(1);
        QTest::touchEvent(&globe, touch).release(1, QPoint(220, 150));
        ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
        EXPECT_NEAR(globe.range(), t.range, t.range * 0.01) << t.holdMs;
    }

    // Spreading two fingers zooms in.
    globe.setView(10, 20, 20'000, 0, -90);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    QTest::touchEvent(&globe, touch).press(0, QPoint(150, 150)).press(1, QPoint(250, 150));
    // Each finger moves outwards 5 px per step, so their distance grows from 100 px to 200 px. The
    // check asks only for a range under 16,000 m, not for an exact zoom factor.
    for (int i = 1; i <= 10; ++i)
        QTest::touchEvent(&globe, touch).move(0, QPoint(150 - 5 * i, 150)).move(1, QPoint(250 + 5 * i, 150));
    QTest::touchEvent(&globe, touch).release(0, QPoint(100, 150)).release(1, QPoint(300, 150));
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    EXPECT_LT(globe.range(), 20'000 * 0.8) << "the pinch zoomed in";
}

// A terrarium PMTiles archive of one zoom-0 tile holding one flat height.
std::filesystem::path writeTerrainArchive(const std::filesystem::path &dir, std::uint8_t tileType)
{
    // A tile type of 1 declares vector tiles, though the tile written below is a PNG in either
    // case. The refusal is thus tested on the declared type alone. The file name matters too: the
    // view derives the title "flat relief" from it.
    const auto path = dir / (tileType == 1 ? "roads.pmtiles" : "flat_relief.pmtiles");
    vesk::style::PmTilesWriter writer;
    vesk::style::PmTilesWriter::Options options = vesk::test::worldArchiveOptions(tileType, 0, 0, 85);
    // The markup is there on purpose: the view has to report the attribution as plain "Test
    // relief".
    options.attribution = "<b>Test relief</b>";
    std::string error;
    // Non-fatal checks are used because GoogleTest's ASSERT macros return without a value and so
    // cannot be used in a function that returns a path.
    EXPECT_TRUE(vesk::test::succeeded(writer.open(path, options), error)) << error;
    // terrarium: (R × 256 + G + B / 256) − 32768 = 1024 m
    EXPECT_TRUE(writer.addTile(0, 0, 0, vesk::test::solidPngTile(qRgb(128 + 4, 0, 0))));
    EXPECT_TRUE(vesk::test::optionalOf(writer.finish(), error)) << error;
    return path;
}

TEST_F(GlobeGl, TerrainArchives)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    QSignalSpy messages(&globe, &GlobeView::message);
    const auto dir = vesk::test::makeTempDir("terrain");

    EXPECT_FALSE(globe.openTerrainArchive(QString::fromStdString((dir / "missing.pmtiles").string())));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_TRUE(messages[0][0].toString().contains("could not be opened")) << messages[0][0].toString().toStdString();

    const auto vector = writeTerrainArchive(dir, 1);
    EXPECT_FALSE(globe.openTerrainArchive(QString::fromStdString(vector.string())));
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages[1][0].toString(),
              QString::fromUtf8("\"roads.pmtiles\" holds vector tiles, and a terrain archive holds terrarium images."));

    const QString relief = QString::fromStdString(writeTerrainArchive(dir, 2).string());
    const auto info = globe.openTerrainArchive(relief);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, "flat relief");
    EXPECT_TRUE(info->details.endsWith(QString::fromUtf8(" · z0–0 · png"))) << info->details.toStdString();
    EXPECT_EQ(info->attribution, "Test relief");
    // Opening the same file a second time succeeds and describes the archive in the same way, so
    // callers need not check whether it is already open.
    const auto again = globe.openTerrainArchive(relief);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->details, info->details);

    // Its heights reach the engine's samples.
    ASSERT_TRUE(waitFor([&] {
        // The sample is polled because the archive's tile may not be loaded yet; an empty answer
        // counts as not ready, not as a failure.
        const auto h = globe.engine()->sampleHeights({{10, 20, std::nullopt}}, 1000);
        return !h.empty() && std::abs(h[0] - 1024) < 1;
    })) << "the archive's flat 1024 m";
    globe.removeSource(relief);
    ASSERT_TRUE(waitFor([&] {
        const auto h = globe.engine()->sampleHeights({{10, 20, std::nullopt}}, 1000);
        // After removal, either no height or a different one is accepted, since what the engine
        // answers without this archive is not the point of the test.
        return h.empty() || !(std::abs(h[0] - 1024) < 1);
    })) << "removed again";
}

// A one-tile PNG map archive of one colour.
std::filesystem::path writeMapArchive(const std::filesystem::path &dir, const char *name, std::uint8_t tileType)
{
    const auto path = dir / name;
    vesk::style::PmTilesWriter writer;
    std::string error;
    EXPECT_TRUE(vesk::test::succeeded(writer.open(path, vesk::test::worldArchiveOptions(tileType, 0, 0, 85)), error)) << error;
    // The tile is a PNG whatever tileType says, so type 1 yields an archive that is vector in its
    // header only, which is enough for the refusal tested below.
    EXPECT_TRUE(writer.addTile(0, 0, 0, vesk::test::solidPngTile(qRgb(200, 40, 40))));
    EXPECT_TRUE(vesk::test::optionalOf(writer.finish(), error)) << error;
    return path;
}

TEST_F(GlobeGl, BasemapsFromTheCatalogueAndArchives)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    EXPECT_EQ(globe.basemapId(), "usgsTopoBase");
    EXPECT_EQ(globe.basemapLayer(), 0u) << "no layer before the GL context";
    showOverGround(globe);
    ASSERT_NE(globe.basemapLayer(), 0u) << "the default basemap is built with the context";
    QSignalSpy changed(&globe, &GlobeView::basemapChanged);
    QSignalSpy messages(&globe, &GlobeView::message);

    // Catalogue switching: a new layer replaces the old; the same id changes nothing.
    const quint64 topo = globe.basemapLayer();
    EXPECT_TRUE(globe.setBasemap("usgsImagery"));
    EXPECT_EQ(globe.basemapId(), "usgsImagery");
    EXPECT_NE(globe.basemapLayer(), topo);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toString(), "usgsImagery");
    const quint64 imagery = globe.basemapLayer();
    // The result says that the requested basemap is in force, not that a switch took place: it is
    // true here although the layer is kept and no signal is sent.
    EXPECT_TRUE(globe.setBasemap("usgsImagery"));
    EXPECT_EQ(globe.basemapLayer(), imagery);
    EXPECT_EQ(changed.count(), 1);

    // Ids of no known form change nothing and say nothing.
    for (const char *id :
         {"no-such-basemap", "", "vector:no-such-style", "archive:/nowhere.pmtiles", "vector:../../etc/passwd"}) {
        // The archive id has a valid form but names nothing that was registered. setBasemap does
        // not open files by itself; openMapArchive has to come first.
        EXPECT_FALSE(globe.setBasemap(QString::fromUtf8(id))) << id;
        EXPECT_EQ(globe.basemapId(), "usgsImagery") << id;
    }
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(messages.count(), 0);

    // A PNG map archive becomes the basemap, once.
    const auto dir = vesk::test::makeTempDir("maps");
    const QString red = QString::fromStdString(writeMapArchive(dir, "red_area.pmtiles", 2).string());
    const auto info = globe.openMapArchive(red, true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, "archive:" + red);
    EXPECT_FALSE(info->vector);
    EXPECT_EQ(info->title, "red area");
    EXPECT_EQ(globe.basemapId(), "archive:" + red);
    const quint64 archiveLayer = globe.basemapLayer();
    // Opening the current basemap again must not rebuild it, so the layer number has to stay the
    // same.
    const auto again = globe.openMapArchive(red, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->details, info->details);
    EXPECT_EQ(globe.basemapLayer(), archiveLayer);
    EXPECT_TRUE(globe.archiveInfo("archive:" + red));

    // A vector archive needs a built-in style, which this build's folder lacks.
    const QString roads = QString::fromStdString(writeMapArchive(dir, "roads.pmtiles", 1).string());
    // The refusal can occur only where the built-in style file is absent, so these checks are
    // skipped in a build that has it. The checks after this block hold either way.
    if (vectorStylePath("vector:versatiles-eclipse").isEmpty()) {
        EXPECT_FALSE(globe.openMapArchive(roads, true));
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages[0][0].toString(),
                  QString::fromUtf8("This build carries no vector style, so a vector archive cannot be drawn."));
        EXPECT_FALSE(globe.archiveInfo("archive:" + roads)) << "a refused archive is not kept";
        EXPECT_EQ(globe.basemapId(), "archive:" + red);
    }
    // Registered without use: kept, the basemap unchanged.
    const QString other = QString::fromStdString(writeMapArchive(dir, "other.pmtiles", 2).string());
    EXPECT_TRUE(globe.openMapArchive(other, false));
    EXPECT_EQ(globe.basemapId(), "archive:" + red);
    EXPECT_TRUE(globe.archiveInfo("archive:" + other));
    // A missing file: the reader's reason.
    EXPECT_FALSE(globe.openMapArchive(QString::fromStdString((dir / "gone.mbtiles").string()), true));
    EXPECT_EQ(globe.basemapId(), "archive:" + red);

    // Removing the archive that is the basemap switches to the default first.
    globe.removeSource(red);
    EXPECT_EQ(globe.basemapId(), "usgsTopoBase");
    EXPECT_FALSE(globe.archiveInfo("archive:" + red));
}

// A map archive is opened once, when it is registered: showing it later, and
// building it again, read that archive, so they work on after its file is gone.
TEST_F(GlobeGl, AShownArchiveIsTheOneOpenedWhenItWasRegistered)
{
    GlobeView globe{vesk::test::globeServicesWithOverlays()};
    showOverGround(globe);
    QSignalSpy messages(&globe, &GlobeView::message);
    const auto dir = vesk::test::makeTempDir("registered");
    const auto file = writeMapArchive(dir, "kept_area.pmtiles", 2);
    const QString path = QString::fromStdString(file.string());
    ASSERT_TRUE(globe.openMapArchive(path, false));
    // The file is deleted between registration and first use, so setBasemap can succeed only by
    // reading the archive that is already open. Opening it again by its path would fail.
    std::filesystem::remove(file);

    EXPECT_TRUE(globe.setBasemap("archive:" + path));
    EXPECT_EQ(globe.basemapId(), "archive:" + path);
    const quint64 shown = globe.basemapLayer();
    EXPECT_NE(shown, 0u);
    globe.setShowBorders(true); // the basemap is built again
    // A different layer number shows that the basemap really was rebuilt, and a non-zero one that
    // the rebuild worked without the file.
    EXPECT_NE(globe.basemapLayer(), shown);
    EXPECT_NE(globe.basemapLayer(), 0u);
    EXPECT_EQ(globe.archiveInfo("archive:" + path)->title, "kept area");
    EXPECT_EQ(messages.count(), 0) << (messages.isEmpty() ? "" : messages[0][0].toString().toStdString());
}

// Needs no GL fixture, since vectorStylePath only turns an id into a file path. It gives a path
// for the exact prefix "vector:", a plain name and an existing file, and an empty string for the
// other ids tried here.
TEST(GlobeStyles, StyleIdsNamePlainFilesOnly)
{
    // A style file next to the test program, where the view looks for styles.
    const QString folder = QCoreApplication::applicationDirPath() + "/data/styles";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + "/test-style_1.0.json";
    {
        // The inner block closes the file, so its content is written out before the lookup.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("{\"version\": 8, \"sources\": {}, \"layers\": []}");
    }
    // This file really exists one level above the styles folder. An empty answer for
    // "vector:../escapee" therefore means that the name was refused, not merely that no file was
    // found.
    QFile escapee(QCoreApplication::applicationDirPath() + "/data/escapee.json");
    ASSERT_TRUE(escapee.open(QIODevice::WriteOnly));
    escapee.close();

    EXPECT_EQ(vectorStylePath("vector:test-style_1.0"), file);
    // Several ids differ from the working one only by a trailing slash, a capital V or a missing
    // prefix. The file they hint at exists, so it is their form that has to be refused.
    for (const char *id : {"vector:../escapee", "vector:..", "vector:", "vector:/etc/passwd", "vector:a/b",
                           "vector:test-style_1.0/", "vector:.hidden", "vector:test style", "Vector:test-style_1.0",
                           "test-style_1.0", "vector:C:\\styles\\x", "vector:%2e%2e/escapee"})
        EXPECT_TRUE(vectorStylePath(QString::fromUtf8(id)).isEmpty()) << id;
    // Both files are removed so that nothing stays beside the test program. The last check also
    // shows that the file's existence is looked up on each call and not remembered.
    QFile::remove(file);
    escapee.remove();
    EXPECT_TRUE(vectorStylePath("vector:test-style_1.0").isEmpty()) << "gone with its file";
}

} // namespace

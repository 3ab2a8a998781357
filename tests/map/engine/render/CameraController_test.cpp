// The camera: limits, flights over a test clock, and gestures as sequences
// of pointer events with the cameras they lead to.
#include "map/engine/render/CameraController.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace vesk::map::engine;
using vesk::map::engine::Camera;
using vesk::map::engine::PointerEvent;
using Clock = CameraController::Clock;

struct TestClock {
    // Flights read the time through a function, so the tests move it by hand and no test waits.
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1000));
    void advance(double seconds) { now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); }
};

// The default pitch of -90 lies past the limit, so setCameraNow turns it into -89.9. The ground
// height is passed to the controller on its own.
Camera cam(double lat, double lon, double range, double heading = 0, double pitch = -90)
{
    Camera c;
    c.target.lat = lat;
    c.target.lon = lon;
    c.range = range;
    c.heading = heading;
    c.pitch = pitch;
    return c;
}

// Kinds as the tests use them: 0 press, 1 release, 2 move, 4 wheel, 5 the beginning of a gesture.
// button is the one that changed and buttons the mask of those held, so a right drag has 2 and 2
// on the press, 0 and 2 on a move, 2 and 0 on the release.
PointerEvent event(int kind, double x, double y, int button = 0, int buttons = 0, int modifiers = 0)
{
    PointerEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = button;
    e.buttons = buttons;
    e.modifiers = modifiers;
    return e;
}

// A pick that hits the ellipsoid sphere under the pixel, as the map does
// before any terrain is drawn.
CameraController::PickFunction spherePick(const FrameView &view)
{
    // The view is captured by value, so the pick keeps answering for the frame it was made from
    // after the camera has moved.
    return [view](double x, double y) -> std::optional<glm::dvec3> {
        return raySphere(view.eye, view.screenRay(x, y), 6'378'137.0);
    };
}

TEST(CameraController, SetCameraNowAppliesTheLimits)
{
    struct Case {
        Camera in;
        double lat, lon, heading, pitch, range;
    };
    // Latitude stops at 89.999 either way. Longitude and heading wrap into -180 up to but not
    // including 180, so 190 becomes -170, 180 becomes -180 and -540 becomes -180. Pitch is held
    // between -89.9 and -1, and range between 2 m and 50,000 km.
    const Case cases[] = {
        {cam(95, 0, 1000, 0, -45), 89.999, 0, 0, -45, 1000},         {cam(-120, 190, 1000, 0, -45), -89.999, -170, 0, -45, 1000},
        {cam(0, 180, 1000, 180, 10), 0, -180, -180, -1, 1000},       {cam(0, -540, 1, 350, -95), 0, -180, -10, -89.9, 2},
        {cam(10, 20, 9e9, -190, -30), 10, 20, 170, -30, 50'000'000},
    };
    for (const Case &c : cases) {
        CameraController controller;
        controller.setCameraNow(c.in, 12.0);
        const Camera &out = controller.camera();
        EXPECT_DOUBLE_EQ(out.target.lat, c.lat);
        EXPECT_DOUBLE_EQ(out.target.lon, c.lon);
        EXPECT_DOUBLE_EQ(out.heading, c.heading);
        EXPECT_DOUBLE_EQ(out.pitch, c.pitch);
        EXPECT_DOUBLE_EQ(out.range, c.range);
        EXPECT_EQ(out.target.height, 12.0);
        EXPECT_EQ(controller.groundHeight(), 12.0);
    }
    // Numbers that are not finite change nothing.
    CameraController controller;
    controller.setCameraNow(cam(10, 10, 5000), 0);
    controller.setCameraNow(cam(NAN, 0, 1000), 0);
    // Here the range alone is bad, yet the good latitude 0 is not taken either: a camera is
    // accepted or refused as a whole, and infinity is not cut to the largest range.
    controller.setCameraNow(cam(0, 0, INFINITY), 0);
    EXPECT_DOUBLE_EQ(controller.camera().target.lat, 10);
    EXPECT_DOUBLE_EQ(controller.camera().range, 5000);
}

TEST(CameraController, FlightsGlideHopAndTakeTheShortWay)
{
    TestClock clock;
    CameraController controller([&clock] { return clock.now; });

    // The arguments after the camera are the ground height at the goal and the kind of flight: 0
    // jumps, 1 glides, 2 hops.
    controller.flyTo(cam(5, 5, 3000), 0, 0);
    EXPECT_FALSE(controller.flight().has_value()) << "kind 0 jumps";
    EXPECT_DOUBLE_EQ(controller.camera().target.lat, 5);

    // A glide from longitude 170 to -170 crosses the antimeridian, heading 350 to 10 crosses north.
    controller.setCameraNow(cam(0, 170, 1000, 350, -45), 0);
    controller.flyTo(cam(0, -170, 1000, 10, -45), 100, 1);
    ASSERT_TRUE(controller.flight().has_value());
    clock.advance(0.4);
    EXPECT_TRUE(controller.stepFlight());
    // The way across is 20 degrees, not 340, and its middle may come out as 180 or -180, so the
    // sign is dropped.
    EXPECT_NEAR(std::abs(controller.camera().target.lon), 180.0, 1e-9);
    EXPECT_NEAR(std::abs(controller.camera().heading), 180.0 - 180.0, 1e-9) << "halfway between 350 and 10 is 0";
    EXPECT_NEAR(controller.groundHeight(), 50.0, 1e-9);
    clock.advance(0.4);
    // The step that lands still returns true and puts the camera on the goal; the call after it
    // finds no flight and returns false.
    EXPECT_TRUE(controller.stepFlight());
    EXPECT_FALSE(controller.flight().has_value()) << "a glide ends after 0.8 s";
    EXPECT_DOUBLE_EQ(controller.camera().target.lon, -170);
    EXPECT_DOUBLE_EQ(controller.groundHeight(), 100);
    EXPECT_FALSE(controller.stepFlight());

    // A hop of 10,000 km rises to 8,000 km: halfway the range is the Bezier midpoint in log-range.
    const double quarterCircle = 12'742'000.0 * std::asin(1.0) / 2.0; // 10,007 km along the equator
    controller.setCameraNow(cam(0, 0, 1000), 0);
    controller.flyTo(cam(0, 90, 2000), 0, 2);
    ASSERT_TRUE(controller.flight().has_value());
    EXPECT_TRUE(controller.flight()->hop);
    EXPECT_NEAR(controller.flight()->peakRange, 0.8 * quarterCircle, 1.0);
    // A hop lasts 2.5 s, so this is its middle.
    clock.advance(1.25);
    controller.stepFlight();
    // The midpoint of a quadratic Bezier is a quarter of each end plus half the control point; in
    // logarithms that makes the fourth root of the ends' product times the root of the peak. Here
    // it is about 106 km, far under the peak, which only pulls the curve.
    const double expected = std::pow(1000.0 * 2000.0, 0.25) * std::sqrt(0.8 * quarterCircle);
    EXPECT_NEAR(controller.camera().range, expected, 1.0);

    // A short hop's peak is the larger range, so its range moves one way only.
    controller.setCameraNow(cam(46, 7, 5000), 0);
    controller.flyTo(cam(46.01, 7.01, 50'000), 0, 2);
    // The places are about 1.4 km apart, and 0.8 of that is less than either range, so the larger
    // range takes over.
    EXPECT_DOUBLE_EQ(controller.flight()->peakRange, 50'000);
    double last = controller.camera().range;
    for (int i = 0; i < 10; ++i) {
        clock.advance(0.25);
        controller.stepFlight();
        EXPECT_GE(controller.camera().range, last - 1e-6);
        last = controller.camera().range;
    }
    EXPECT_DOUBLE_EQ(last, 50'000);
}

TEST(CameraController, WheelStepsZoomAndTiltTowardsStraightDownFarOut)
{
    CameraController controller;
    const FrameView view = controller.frameView(800, 600, 1.0, {});
    controller.setCameraNow(cam(0, 0, 10'000, 0, -45), 0);
    for (int i = 0; i < 3; ++i) {
        PointerEvent wheel = event(4, 400, 300);
        wheel.wheelSteps = 1;
        controller.handlePointer(wheel, view, {}, {});
    }
    // Each step multiplies the range by 0.8: 10,000 to 8,000 to 6,400 to 5,120.
    EXPECT_NEAR(controller.camera().range, 10'000 * 0.512, 1e-6);
    PointerEvent none = event(4, 400, 300);
    none.wheelSteps = 0;
    controller.handlePointer(none, view, {}, {});
    EXPECT_NEAR(controller.camera().range, 5120, 1e-6) << "a wheel of 0 steps changes nothing";

    // Zooming out past 500 km tilts toward straight down, reaching it at 5,000 km.
    controller.setCameraNow(cam(0, 0, 400'000, 0, -30), 0);
    controller.zoomToward(5'000'000.0 / 400'000.0, std::nullopt);
    EXPECT_DOUBLE_EQ(controller.camera().pitch, -89.9);
    controller.setCameraNow(cam(0, 0, 100'000, 0, -30), 0);
    controller.zoomToward(4.0, std::nullopt);
    EXPECT_DOUBLE_EQ(controller.camera().pitch, -30) << "below 500 km the pitch stays";

    // Zooming in toward a point draws the target by the same fraction.
    controller.setCameraNow(cam(0, 0, 10'000, 0, -89.9), 0);
    controller.zoomToward(0.5, geodeticToEcef(0.0, 1.0, 200.0));
    // A factor of 0.5 halves the range and so moves the target half the way to the point, from
    // longitude 0 to 0.5 and from ground height 0 to 100.
    EXPECT_NEAR(controller.camera().target.lon, 0.5, 1e-9);
    EXPECT_NEAR(controller.groundHeight(), 100.0, 1e-6);
}

TEST(CameraController, RotateDragTurnsFourLogicalPixelsPerDegreeAtAnyRatio)
{
    for (double ratio : {1.0, 2.0}) {
        CameraController controller;
        controller.setCameraNow(cam(46, 7, 5000, 0, -45), 0);
        const FrameView view = controller.frameView(800, 600, ratio, {});
        // Right button rotates; so does a left button with a modifier.
        controller.handlePointer(event(0, 100, 100, 2, 2), view, {}, {});
        EXPECT_EQ(controller.dragMode(), 2);
        controller.handlePointer(event(2, 140, 100, 0, 2), view, {}, {});
        // 40 pixels right at four to the degree turn the heading by 10; the next move goes 20
        // pixels up and tilts 5 degrees further down.
        EXPECT_NEAR(controller.camera().heading, 10.0, 1e-9) << "ratio " << ratio;
        controller.handlePointer(event(2, 140, 80, 0, 2), view, {}, {});
        EXPECT_NEAR(controller.camera().pitch, -50.0, 1e-9);
        controller.handlePointer(event(1, 140, 80, 2, 0), view, {}, {});
        EXPECT_EQ(controller.dragMode(), 0);
        controller.handlePointer(event(0, 10, 10, 1, 1, 2), view, {}, {});
        EXPECT_EQ(controller.dragMode(), 2) << "left press with a modifier";
    }
    // A left press on the sky starts nothing.
    CameraController controller;
    const FrameView view = controller.frameView(800, 600, 1.0, {});
    // A pan needs a point on the ground to hold, and this pick gives none, so the press leaves the
    // mode at 0.
    controller.handlePointer(event(0, 5, 5, 1, 1), view, [](double, double) { return std::nullopt; }, {});
    EXPECT_EQ(controller.dragMode(), 0);
}

TEST(CameraController, PanKeepsTheGrabbedPointUnderThePointer)
{
    CameraController controller;
    controller.setCameraNow(cam(46, 7, 200'000, 20, -60), 0);
    FrameView view = controller.frameView(800, 600, 1.0, {});
    const auto pick = spherePick(view);
    controller.handlePointer(event(0, 400, 300, 1, 1), view, pick, {});
    ASSERT_EQ(controller.dragMode(), 1);
    // Same view and same pixel as the press, so this is the point the controller took hold of.
    const auto grabbed = pick(400, 300);
    ASSERT_TRUE(grabbed);
    controller.handlePointer(event(2, 480, 350, 0, 1), view, pick, {});
    EXPECT_DOUBLE_EQ(controller.camera().heading, 20) << "a pan keeps heading, pitch and range";
    EXPECT_DOUBLE_EQ(controller.camera().pitch, -60);
    EXPECT_DOUBLE_EQ(controller.camera().range, 200'000);
    // After the move the grabbed point projects to where the pointer is.
    const FrameView after = controller.frameView(800, 600, 1.0, {});
    const auto screen = after.worldToScreen(*grabbed);
    ASSERT_TRUE(screen);
    EXPECT_NEAR(screen->x, 480, 1.0);
    EXPECT_NEAR(screen->y, 350, 1.0);
}

TEST(CameraController, PressesWheelsAndGestureBeginningsStopAFlightMovesDoNot)
{
    TestClock clock;
    struct Case {
        PointerEvent e;
        bool stops;
    };
    PointerEvent wheel = event(4, 10, 10);
    wheel.wheelSteps = 1;
    const Case cases[] = {{event(0, 10, 10, 1, 1), true},  {wheel, true},
                          {event(5, 10, 10), true},        {event(2, 12, 10), false},
                          {event(1, 10, 10, 1, 0), false}, {event(6, 10, 10), false}};
    for (const Case &c : cases) {
        // Each case gets its own controller, because a stopped flight cannot stop twice, and the
        // clock stands still, so time cannot end the flight.
        CameraController controller([&clock] { return clock.now; });
        controller.flyTo(cam(10, 10, 5000), 0, 2);
        const FrameView view = controller.frameView(400, 300, 1.0, {});
        controller.handlePointer(c.e, view, {}, {});
        EXPECT_EQ(!controller.flight().has_value(), c.stops) << "kind " << c.e.kind;
    }
}

TEST(CameraController, FrameViewKeepsTheEyeThreeMetresAboveTheGround)
{
    CameraController controller;
    controller.setCameraNow(cam(46, 7, 100, 0, -10), 1000);
    // Without a ground function nothing lifts the eye: it stays at 1,000 + 100 × sin 10°, about
    // 1,017 m, which is under the 1,020 m ground of the next view.
    const auto flatView = controller.frameView(800, 600, 1.0, {});
    // Ground rising to 1,020 m under the eye: the eye is lifted to 1,023 m.
    const auto view = controller.frameView(800, 600, 1.0, [](double, double) { return 1020.0; });
    const auto eye = ecefToGeoPoint(view.eye);
    ASSERT_TRUE(eye);
    EXPECT_NEAR(*eye->height, 1023.0, 1e-3);
    EXPECT_GT(*ecefToGeoPoint(view.eye)->height, *ecefToGeoPoint(flatView.eye)->height);
    // It still looks at the target, and the stored camera is unchanged.
    const glm::dvec3 target = geodeticToEcef(46, 7, 1000);
    EXPECT_NEAR(glm::dot(glm::normalize(target - view.eye), view.forward), 1.0, 1e-12);
    // The lift lives in the view alone; written back, it would change the camera that was set.
    EXPECT_DOUBLE_EQ(controller.camera().range, 100);
    EXPECT_DOUBLE_EQ(controller.camera().pitch, -10);
}

TEST(FrameView, ProjectionRaysAndDegenerateSizes)
{
    CameraController controller;
    controller.setCameraNow(cam(30, 40, 20'000, 30, -50), 0);
    const FrameView view = controller.frameView(1280, 720, 1.0, {});
    const glm::dvec3 centre = view.screenRay(640, 360);
    EXPECT_NEAR(glm::length(centre - view.forward), 0.0, 1e-12);
    // The target lies at the screen centre.
    const auto target = view.worldToScreen(geodeticToEcef(30, 40, 0));
    ASSERT_TRUE(target);
    EXPECT_NEAR(target->x, 640, 1e-6);
    EXPECT_NEAR(target->y, 360, 1e-6);
    // The eye itself projects to nothing; 1 m ahead has depth 1 / log2(1e9 + 1).
    EXPECT_FALSE(view.worldToScreen(view.eye));
    const auto ahead = view.worldToScreen(view.eye + view.forward);
    ASSERT_TRUE(ahead);
    // This is log2(1 + d) / log2(1e9 + 1) at d = 1, about 0.033.
    EXPECT_NEAR(ahead->depth, 1.0 / std::log2(1'000'000'001.0), 1e-12);
    // A ray through any pixel projects back to that pixel.
    const auto back = view.worldToScreen(view.eye + view.screenRay(100, 650) * 500.0);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, 100, 1e-6);
    EXPECT_NEAR(back->y, 650, 1e-6);

    // Width 0, height -4 and a ratio that is not a number each become 1, so the aspect stays
    // defined and tanX equals tanY. 15 degrees is half of a 30 degree vertical field of view.
    const FrameView tiny =
        FrameView::make(glm::dvec3(0, 0, 1e7), glm::dvec3(0, 0, -1), glm::dvec3(1, 0, 0), glm::dvec3(0, 1, 0), 0, -4, NAN);
    EXPECT_EQ(tiny.width, 1);
    EXPECT_EQ(tiny.height, 1);
    EXPECT_EQ(tiny.pixelRatio, 1.0);
    EXPECT_DOUBLE_EQ(tiny.tanX, tiny.tanY);
    EXPECT_DOUBLE_EQ(tiny.tanY, std::tan(15.0 * kPi / 180.0));
}

} // namespace

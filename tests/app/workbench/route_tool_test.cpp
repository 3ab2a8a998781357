// The route tool with a recording router: requests, replies in and out of
// order, replies after save, cancel and destruction, hints and sketches.
#include <gtest/gtest.h>

#include "app/workbench/tools/RouteInteraction.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "tests/app/workbench/RecordingSurface.h"

using namespace vesk::app::workbench;
using vesk::app::testing::RecordingSurface;
using vesk::gis::Coord;

namespace {

// The router here only records: it stores each request with its reply function, so a test decides
// when, in which order and whether a reply arrives. A click goes to the tool, which calls the
// router from two waypoints on; the stored reply leads back into the tool's route, sketch and
// hint. Until a reply comes, the tool holds the straight line through the waypoints. A reply
// counts only while its request is current, so it is dropped after a further click, an undo, a
// save, a cancel or the tool's destruction. Everything runs within the call, so effects are
// checked at once.
struct Request {
    std::vector<Coord> waypoints;
    RouteInteraction::Reply reply;
};

// The callbacks capture this, so a rig must stay where it was built and not be copied or moved.
// The tool is declared after the vectors its callbacks fill and is therefore destroyed before
// them.
struct Rig {
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
    std::vector<Request> requests;
    std::vector<RoutedPath> saved;
    std::shared_ptr<RouteInteraction> tool;
    int changes = 0;

    Rig()
    {
        tool = std::make_shared<RouteInteraction>(
            surface,
            [this](const std::vector<Coord> &w, RouteInteraction::Reply r) {
                // Both are stored as copies, so a test can still use them long after the router
                // call has returned.
                requests.push_back({w, r});
            },
            [this](RoutedPath p) { saved.push_back(std::move(p)); });
        tool->setChangeCallback([this] { ++changes; });
    }
    void click(double x, double y) { tool->click(RecordingSurface::ground(x, y), QPointF(x, y), Qt::NoModifier); }
};

// A trail between the waypoints: a detour through extra points.
RoutedPath trail(const std::vector<Coord> &waypoints, double length, std::optional<double> ascent)
{
    RoutedPath p;
    // Between neighbours goes a point at their middle longitude, 0.01 degrees north of the first.
    // Two waypoints give three points and n give 2n - 1, more than a straight line has.
    for (std::size_t i = 0; i < waypoints.size(); ++i) {
        p.path.push_back(waypoints[i]);
        if (i + 1 < waypoints.size())
            p.path.push_back(Coord{(waypoints[i].lon + waypoints[i + 1].lon) / 2, waypoints[i].lat + 0.01});
    }
    p.length = length;
    p.ascent = ascent;
    p.found = true;
    return p;
}

// The expected text comes from the shared formatter, so the tests pin the number and the sentence
// around it, not the units.
QString distance(double metres) { return QString::fromStdString(vesk::geo::formatDistance(metres, true)); }

} // namespace

TEST(RouteTool, WaypointsRequestsAndReplies)
{
    Rig rig;
    EXPECT_EQ(rig.tool->hint(), "Route: click waypoints to plan a route that follows trails");
    rig.click(0, 0);
    EXPECT_TRUE(rig.requests.empty()); // one waypoint asks nothing
    EXPECT_EQ(rig.tool->hint(), "Route: 1 waypoint — click another to route between them");
    auto sketch = rig.surface->current();
    ASSERT_TRUE(sketch.has_value());
    // Kind 0 goes with a single waypoint; from two waypoints on the sketch is of kind 1.
    EXPECT_EQ(sketch->kind, 0);
    EXPECT_TRUE(sketch->vertexMarkers);
    EXPECT_EQ(sketch->colour, kRouteColour);

    rig.click(100, 0);
    ASSERT_EQ(rig.requests.size(), 1u);
    EXPECT_EQ(rig.requests[0].waypoints.size(), 2u);
    // While the reply is pending the straight line is shown and measured.
    const double straight = vesk::gis::measures::haversineDistance(rig.tool->waypoints()[0], rig.tool->waypoints()[1]);
    // The hint says that no path was found even while the reply is pending: the wording follows
    // the route's found flag, not the state of the request.
    EXPECT_EQ(rig.tool->hint(),
              QStringLiteral("Route: 2 waypoints, %1 (straight — no path found)  ·  Enter to save").arg(distance(straight)));
    sketch = rig.surface->current();
    EXPECT_EQ(sketch->kind, 1);
    EXPECT_TRUE(sketch->vertexMarkers);

    const int before = rig.changes;
    rig.requests[0].reply(trail(rig.requests[0].waypoints, 15234.0, 321.6));
    EXPECT_EQ(rig.changes, before + 1);
    EXPECT_TRUE(rig.tool->route().found);
    // The ascent of 321.6 is shown rounded to 322.
    EXPECT_EQ(rig.tool->hint(), QStringLiteral("Route: 2 waypoints, %1 · ↑ 322 m  ·  Enter to save").arg(distance(15234.0)));
    sketch = rig.surface->current();
    EXPECT_EQ(sketch->points.size(), 3u);
    EXPECT_FALSE(sketch->vertexMarkers); // a detailed trail has no dots

    // The router gave up: straight fallback with as many points as waypoints.
    rig.click(100, 100);
    RoutedPath fallback;
    fallback.path = rig.requests.back().waypoints;
    rig.requests.back().reply(fallback);
    EXPECT_TRUE(rig.surface->current()->vertexMarkers);
    EXPECT_TRUE(rig.tool->hint().contains(" (straight — no path found)"));
}

TEST(RouteTool, OnlyTheLatestReplyCounts)
{
    Rig rig;
    rig.click(0, 0);
    rig.click(100, 0);
    rig.click(200, 0);
    ASSERT_EQ(rig.requests.size(), 2u);
    rig.requests[0].reply(trail(rig.requests[0].waypoints, 999.0, std::nullopt)); // late: dropped
    EXPECT_FALSE(rig.tool->route().found);
    // These are the three waypoints. The dropped trail for two waypoints would also have three
    // points, so the found flag above is what tells them apart.
    EXPECT_EQ(rig.tool->route().path.size(), 3u);
    rig.requests[1].reply(trail(rig.requests[1].waypoints, 2000.0, std::nullopt));
    EXPECT_TRUE(rig.tool->route().found);
    EXPECT_EQ(*rig.tool->route().length, 2000.0);

    // Undo sends a new request; undo to one waypoint shows a dot and asks nothing.
    rig.tool->undo();
    // Going from three waypoints to two asks again, as request 3; the next undo leaves one
    // waypoint, and the last leaves none and clears the sketch.
    EXPECT_EQ(rig.requests.size(), 3u);
    rig.tool->undo();
    EXPECT_EQ(rig.requests.size(), 3u);
    EXPECT_EQ(rig.surface->current()->kind, 0);
    rig.tool->undo();
    EXPECT_FALSE(rig.surface->current().has_value());
    EXPECT_FALSE(rig.tool->canUndo());
    // This request was made for two waypoints that are now undone, so its reply must not bring a
    // route back.
    rig.requests[2].reply(trail(rig.requests[2].waypoints, 5.0, std::nullopt));
    EXPECT_TRUE(rig.tool->route().path.empty());
}

TEST(RouteTool, SavingAndLateReplies)
{
    Rig rig;
    // The tool can be finished in principle but has nothing to save yet, so finish() without
    // waypoints saves nothing.
    EXPECT_TRUE(rig.tool->canFinish());
    EXPECT_FALSE(rig.tool->readyToFinish());
    rig.tool->finish();
    EXPECT_TRUE(rig.saved.empty());
    rig.click(0, 0);
    rig.click(100, 0);
    // Enter before any reply saves the straight route.
    rig.tool->finish();
    ASSERT_EQ(rig.saved.size(), 1u);
    EXPECT_FALSE(rig.saved[0].found);
    EXPECT_EQ(rig.saved[0].path.size(), 2u);
    EXPECT_TRUE(rig.tool->waypoints().empty());
    EXPECT_FALSE(rig.surface->current().has_value());

    // The reply to the saved route arrives while the next route is being planned.
    rig.click(300, 300);
    // One waypoint sends no request, so the saved route's request is still the newest. Comparing a
    // reply with the latest request would not be enough to drop this one.
    rig.requests[0].reply(trail(rig.requests[0].waypoints, 1.0, std::nullopt));
    EXPECT_FALSE(rig.tool->route().found);
    EXPECT_EQ(rig.tool->waypoints().size(), 1u);
    EXPECT_EQ(rig.surface->current()->points.size(), 1u);
}

TEST(RouteTool, RepliesAfterCancelOrDestruction)
{
    Rig rig;
    rig.click(0, 0);
    rig.click(100, 0);
    // From here on the tool has no change callback, which both the cancel and the late reply must
    // tolerate.
    rig.tool->setChangeCallback({});
    rig.tool->cancel();
    EXPECT_FALSE(rig.surface->current().has_value());
    // The number of recorded sketches shows that the late reply draws nothing at all, not even
    // another clear.
    const auto sketches = rig.surface->sketches.size();
    rig.requests[0].reply(trail(rig.requests[0].waypoints, 1.0, std::nullopt));
    EXPECT_FALSE(rig.tool->route().found);
    EXPECT_EQ(rig.surface->sketches.size(), sketches);

    Rig gone;
    gone.click(0, 0);
    gone.click(100, 0);
    // This copy outlives the tool, as a router's pending reply would.
    auto reply = gone.requests[0].reply;
    gone.requests.clear();
    // The rig's pointer is released here. A reply that owned the tool would keep it alive and its
    // sketch on the surface, so the cleared sketch shows that the tool is really gone.
    gone.tool.reset();
    EXPECT_FALSE(gone.surface->current().has_value());
    reply(trail({{0, 0}, {1, 1}}, 1.0, std::nullopt)); // must not reach the destroyed tool
    EXPECT_FALSE(gone.surface->current().has_value());
}

// The draw tool driven by clicks, hovers, drags and keys on a flat recording
// surface: the geometries handed on, their measures, the hints and sketches.
#include <gtest/gtest.h>

#include "app/workbench/tools/DrawInteraction.h"
#include "geo/Geodesy.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "tests/app/workbench/RecordingSurface.h"

using namespace vesk::app::workbench;
using vesk::app::testing::RecordingSurface;
using vesk::gis::GeometryKind;

namespace {

// One completed shape, stored with the three arguments of the tool's completion callback so that a
// test can inspect it after the click or drag that produced it.
struct Result {
    DrawKind kind;
    vesk::gis::Geometry geometry;
    // What this number means depends on the kind: a radius in metres for circles and sectors, a
    // length for lines, square metres for polygons, degrees for a bearing line, and 0 for a
    // rectangle.
    double measure = 0;
};

// Couples one tool with a recording surface and collects what its callbacks deliver. Both
// callbacks capture this, so a Rig has to stay where it was built: a copy would share the tool,
// whose callbacks would still write into the first Rig.
struct Rig {
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
    // Declared before the tool because members are destroyed in reverse order, so the vector the
    // completion callback writes to outlives the Rig's hold on the tool.
    std::vector<Result> results;
    std::shared_ptr<DrawInteraction> tool;
    int changes = 0;

    explicit Rig(DrawKind kind)
    {
        tool = std::make_shared<DrawInteraction>(surface, kind, [this](DrawKind k, vesk::gis::Geometry g, double m) {
            results.push_back({k, std::move(g), m});
        });
        // Attached after construction, so changes counts notifications from here on. Tests compare
        // it before and after one step rather than against an absolute number.
        tool->setChangeCallback([this] { ++changes; });
    }
    // Passes the same spot twice, as ground coordinates and as a pixel position, so the two cannot
    // disagree. One pixel is 0.001 degrees and y grows northwards: (300, 200) is longitude 0.3,
    // latitude 0.2.
    void click(double x, double y) { tool->click(RecordingSurface::ground(x, y), QPointF(x, y), Qt::NoModifier); }
    void hover(double x, double y) { tool->hover(RecordingSurface::ground(x, y)); }
};

double metresBetween(double x1, double y1, double x2, double y2)
{
    const auto a = RecordingSurface::ground(x1, y1);
    const auto b = RecordingSurface::ground(x2, y2);
    return vesk::geo::greatCircleMetres(a.lat, a.lon, b.lat, b.lon);
}

} // namespace

TEST(DrawKinds, NamesAndGroups)
{
    // Pins the numeric value of each kind as well as its name, so reordering the enumerators fails
    // here. The last two entries lie just outside the range 0 to 15 and must give an empty name.
    const std::vector<std::pair<int, QString>> names = {{0, "Point"},
                                                        {1, "Line"},
                                                        {2, "Polygon"},
                                                        {3, "Rectangle"},
                                                        {4, "Circle"},
                                                        {5, "Freehand Line"},
                                                        {6, "Freehand Area"},
                                                        {7, "Range Rings"},
                                                        {8, "Bearing Line"},
                                                        {9, "Sector"},
                                                        {10, "Highlight"},
                                                        {11, "Buffer"},
                                                        {12, "Assignment Line"},
                                                        {13, "Assignment Area"},
                                                        {14, "Clue"},
                                                        {15, "Scent Cone"},
                                                        {-1, ""},
                                                        {16, ""}};
    for (const auto &[value, name] : names)
        EXPECT_EQ(drawKindName(static_cast<DrawKind>(value)), name) << value;
    // Checks both groupings for each value, so a kind that slips into the wrong group is caught
    // too. The freehand kinds 5 and 6 belong to neither group, although they produce lines and
    // areas.
    for (int k = 0; k <= 15; ++k) {
        const auto kind = static_cast<DrawKind>(k);
        EXPECT_EQ(isLineKind(kind), k == 1 || k == 11 || k == 12) << k;
        EXPECT_EQ(isAreaKind(kind), k == 2 || k == 10 || k == 13) << k;
    }
}

TEST(DrawTool, KindsThatCompleteOnClicks)
{
    struct Case {
        DrawKind kind;
        std::vector<QPointF> clicks;
        GeometryKind expected;
        std::size_t completeAfter; // clicks before the result appears
    };
    const std::vector<Case> cases = {
        {DrawKind::Point, {{100, 100}}, GeometryKind::Point, 1},
        {DrawKind::RangeRings, {{100, 100}}, GeometryKind::Point, 1},
        {DrawKind::Clue, {{100, 100}}, GeometryKind::Point, 1},
        {DrawKind::ScentCone, {{100, 100}}, GeometryKind::Point, 1},
        {DrawKind::Rectangle, {{100, 100}, {300, 200}}, GeometryKind::Polygon, 2},
        {DrawKind::Circle, {{100, 100}, {200, 100}}, GeometryKind::Polygon, 2},
        {DrawKind::BearingLine, {{100, 100}, {200, 100}}, GeometryKind::Line, 2},
        {DrawKind::Sector, {{100, 100}, {100, 200}, {200, 100}}, GeometryKind::Polygon, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(drawKindName(c.kind).toStdString());
        Rig rig(c.kind);
        for (std::size_t i = 0; i < c.clicks.size(); ++i) {
            // Checked before each click, so a shape that completes too early fails here. A sector,
            // for instance, must still have delivered nothing when its third click is about to
            // come.
            EXPECT_TRUE(rig.results.empty());
            rig.click(c.clicks[i].x(), c.clicks[i].y());
        }
        // Exactly one result, and an ASSERT because the lines below index into the vector.
        ASSERT_EQ(rig.results.size(), 1u);
        EXPECT_EQ(rig.results[0].kind, c.kind);
        EXPECT_EQ(rig.results[0].geometry.kind, c.expected);
        // The points are cleared on completion, so the next click starts a new shape instead of
        // extending the old one.
        EXPECT_TRUE(rig.tool->points().empty());
        EXPECT_FALSE(rig.tool->canFinish());
        EXPECT_FALSE(rig.surface->current().has_value()); // the sketch goes with the result
    }
}

TEST(DrawTool, MeasuresOfTheCompletedShapes)
{
    {
        Rig rig(DrawKind::Circle);
        rig.click(100, 100);
        rig.click(200, 100);
        ASSERT_EQ(rig.results.size(), 1u);
        const double r = metresBetween(100, 100, 200, 100);
        // The measure is the radius from the centre to the second click, about 11.1 km here, so
        // the tolerance of 0.1 % is roughly 11 m.
        EXPECT_NEAR(rig.results[0].measure, r, r * 1e-3);
        const auto &ring = rig.results[0].geometry.polygons.at(0).at(0);
        EXPECT_GE(ring.size(), 72u);
        // Each ring point must lie one radius from the centre on the ground, within 0.5 %. The
        // literal 0.1, 0.1 is the first click at pixel (100, 100).
        for (const auto &c : ring)
            EXPECT_NEAR(vesk::geo::greatCircleMetres(0.1, 0.1, c.lat, c.lon), r, r * 5e-3);
    }
    {
        Rig rig(DrawKind::BearingLine);
        rig.click(100, 100);
        rig.click(100, 300); // due north
        ASSERT_EQ(rig.results.size(), 1u);
        // For this kind the measure is the direction and not the length: x stays at 100 while y
        // grows, which gives 0 degrees. A value just under 360 would fail, since the comparison
        // does not wrap.
        EXPECT_NEAR(rig.results[0].measure, 0.0, 1e-6);
        EXPECT_EQ(rig.results[0].geometry.parts.at(0).size(), 2u);
    }
    {
        Rig rig(DrawKind::Rectangle);
        rig.click(100, 100);
        rig.click(300, 200);
        const auto &ring = rig.results.at(0).geometry.polygons.at(0).at(0);
        // Four corners with no repeated closing point. Corner 1 takes its longitude from the
        // second click and its latitude from the first, giving (0.3, 0.1); corner 3 does the
        // reverse, giving (0.1, 0.2).
        ASSERT_EQ(ring.size(), 4u);
        EXPECT_DOUBLE_EQ(ring[1].lon, 0.3);
        EXPECT_DOUBLE_EQ(ring[1].lat, 0.1);
        EXPECT_DOUBLE_EQ(ring[3].lon, 0.1);
        EXPECT_DOUBLE_EQ(ring[3].lat, 0.2);
        EXPECT_EQ(rig.results[0].measure, 0.0);
    }
    {
        Rig rig(DrawKind::Sector);
        // The clicks are the centre, the start of the arc to the north and its end to the east.
        // The measure is compared with the distance from the centre to the second click.
        rig.click(100, 100);
        rig.click(100, 200);
        rig.click(200, 100);
        const double r = metresBetween(100, 100, 100, 200);
        EXPECT_NEAR(rig.results.at(0).measure, r, r * 1e-3);
        const auto &ring = rig.results[0].geometry.polygons.at(0).at(0);
        EXPECT_DOUBLE_EQ(ring.front().lon, 0.1); // the centre leads the ring
        EXPECT_DOUBLE_EQ(ring.front().lat, 0.1);
    }
}

TEST(DrawTool, LinesAndAreasFinishOnEnterOrDoubleClick)
{
    // A double-click reaches the tool as a click and then a finish.
    Rig line(DrawKind::Line);
    // True before any click: canFinish tells whether this kind is ended by hand at all, while
    // readyToFinish tells whether enough points have been placed.
    EXPECT_TRUE(line.tool->canFinish());
    line.click(0, 0);
    EXPECT_FALSE(line.tool->readyToFinish());
    line.tool->finish(); // not ready: nothing
    EXPECT_TRUE(line.results.empty());
    line.click(100, 0);
    line.click(100, 100);
    line.tool->finish();
    ASSERT_EQ(line.results.size(), 1u);
    const auto &coords = line.results[0].geometry.parts.at(0);
    ASSERT_EQ(coords.size(), 3u);
    EXPECT_DOUBLE_EQ(coords.back().lon, 0.1);
    EXPECT_DOUBLE_EQ(coords.back().lat, 0.1);
    // The sum of both legs, about 22.2 km. The straight line from first to last point would be
    // only about 15.7 km, far outside the tolerance.
    const double expected = metresBetween(0, 0, 100, 0) + metresBetween(100, 0, 100, 100);
    EXPECT_NEAR(line.results[0].measure, expected, expected * 1e-3);
    EXPECT_EQ(line.tool->hint(), "Line: click to start");

    Rig polygon(DrawKind::Polygon);
    polygon.click(0, 0);
    polygon.click(100, 0);
    // A refused finish must keep the two corners, because the single click that follows is
    // expected to make the polygon complete.
    polygon.tool->finish();
    EXPECT_TRUE(polygon.results.empty()); // two corners are no area
    EXPECT_EQ(polygon.tool->hint(), "Polygon: click the corners");
    polygon.click(0, 100);
    EXPECT_EQ(polygon.tool->hint(), "Polygon: double-click or Enter to close it");
    polygon.tool->finish();
    ASSERT_EQ(polygon.results.size(), 1u);
    // Three clicks give three coordinates; the ring is handed on without a repeated first corner.
    EXPECT_EQ(polygon.results[0].geometry.polygons.at(0).at(0).size(), 3u);
    // A right triangle with legs of about 11.1 km, so roughly 62 square kilometres; the tolerance
    // is 1 % of that.
    const double area = vesk::geo::polygonAreaSquareMetres({{0, 0}, {0, 0.1}, {0.1, 0}});
    EXPECT_NEAR(polygon.results[0].measure, area, area * 0.01);

    // None of these kinds waits for Enter. After one click each is still not ready, whether the
    // click completed the shape (Point), was ignored (FreehandLine) or left it waiting for more
    // clicks.
    for (DrawKind kind : {DrawKind::Point, DrawKind::Rectangle, DrawKind::Circle, DrawKind::BearingLine, DrawKind::Sector,
                          DrawKind::FreehandLine}) {
        Rig other(kind);
        EXPECT_FALSE(other.tool->canFinish()) << drawKindName(kind).toStdString();
        other.click(0, 0);
        EXPECT_FALSE(other.tool->readyToFinish());
    }
}

TEST(DrawTool, HintsFollowTheState)
{
    Rig circle(DrawKind::Circle);
    EXPECT_EQ(circle.tool->hint(), "Circle: click the center");
    circle.click(100, 100);
    EXPECT_EQ(circle.tool->hint(), "Circle: click the edge");
    // Taken after the click, so the comparison below sees just the notification caused by the
    // hover.
    const int before = circle.changes;
    circle.hover(200, 100);
    EXPECT_EQ(circle.changes, before + 1); // the live radius is in the hint
    // These coordinates list longitude first, so the pair runs from pixel (100, 100) to (200,
    // 100). Using the same formatter as the application's distance text keeps units and rounding
    // out of the expected string.
    const QString radius =
        QString::fromStdString(vesk::geo::formatDistance(vesk::gis::measures::haversineDistance({0.1, 0.1}, {0.2, 0.1}), true));
    EXPECT_EQ(circle.tool->hint(), QStringLiteral("Circle: radius %1 — click to set it").arg(radius));
    circle.click(200, 100);
    EXPECT_EQ(circle.tool->hint(), "Circle: click the center"); // the hover point went with the result

    Rig sector(DrawKind::Sector);
    sector.click(100, 100);
    sector.click(100, 200);
    EXPECT_EQ(sector.tool->hint(), "Sector: click where the arc ends");
    ASSERT_TRUE(sector.tool->canUndo());
    // Undo takes back one click, and the hint steps back with it from the end of the arc to its
    // start.
    sector.tool->undo();
    EXPECT_EQ(sector.tool->hint(), "Sector: click where the arc starts");

    // Bearings are whole degrees padded to three digits.
    struct Bearing {
        double degrees;
        QString text;
    };
    // Rounding comes before wrapping: 359.6 rounds to 360 and must read 000, not 360. 271.5 rounds
    // up to 272, and 5.4 goes down to 5 and is padded to 005.
    for (const auto &b : std::vector<Bearing>{{5.4, "005"}, {359.6, "000"}, {90.0, "090"}, {271.5, "272"}}) {
        Rig bearing(DrawKind::BearingLine);
        bearing.click(0, 0);
        // Works backwards from the wanted bearing: a point 5 km from the origin in that direction
        // becomes the hover position, so the tool has to recover the angle from two coordinates.
        const auto to = vesk::gis::measures::destinationPoint(0, 0, b.degrees, 5000);
        bearing.tool->hover(vesk::map::engine::GeoPoint{to.lat, to.lon, std::nullopt});
        const QString distance =
            QString::fromStdString(vesk::geo::formatDistance(vesk::gis::measures::haversineDistance({0, 0}, to), true));
        EXPECT_EQ(bearing.tool->hint(), QStringLiteral("Bearing Line: %1° true, %2 — click to end it").arg(b.text, distance));
        // An empty position stands for a pointer that is off the ground. The live reading must
        // vanish, and the hint falls back to its wording without numbers.
        bearing.tool->hover(std::nullopt);
        EXPECT_EQ(bearing.tool->hint(), "Bearing Line: click the end");
    }

    // Opening hints before any click. Buffer shares its wording with Line and AssignmentArea with
    // Polygon, apart from the name in front.
    const std::vector<std::pair<DrawKind, QString>> fixed = {
        {DrawKind::Point, "Point: click to place  ·  Esc to stop"},
        {DrawKind::FreehandArea, "Freehand Area: drag on the map to draw  ·  Esc to stop"},
        {DrawKind::RangeRings, "Range Rings: click the center"},
        {DrawKind::Clue, "Clue: click where it was found  ·  Esc to stop"},
        {DrawKind::ScentCone, "Scent Cone: click where the scent starts"},
        {DrawKind::Buffer, "Buffer: click to start"},
        {DrawKind::AssignmentArea, "Assignment Area: click the corners"},
        {DrawKind::Rectangle, "Rectangle: click one corner"},
    };
    for (const auto &[kind, hint] : fixed)
        EXPECT_EQ(Rig(kind).tool->hint(), hint);
}

TEST(DrawTool, SketchShowsThePreview)
{
    struct Case {
        DrawKind kind;
        std::vector<QPointF> clicks;
        // Expected sketch kind: 1 for the previews drawn as a line, 2 for those drawn as an area.
        // Sector appears twice because it changes from 1 to 2 once the start of its arc is set.
        int mode;
        bool dots;
        std::size_t points; // with a hover point at (400, 400)
    };
    const std::vector<Case> cases = {
        {DrawKind::Line, {{0, 0}, {100, 0}}, 1, true, 3},     {DrawKind::Polygon, {{0, 0}, {100, 0}}, 2, true, 3},
        {DrawKind::Rectangle, {{0, 0}}, 2, false, 4},         {DrawKind::Circle, {{0, 0}}, 2, false, 72},
        {DrawKind::BearingLine, {{0, 0}}, 1, true, 2},        {DrawKind::Sector, {{0, 0}}, 1, false, 2},
        {DrawKind::Sector, {{0, 0}, {0, 100}}, 2, false, 50},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(drawKindName(c.kind).toStdString() + " " + std::to_string(c.clicks.size()));
        Rig rig(c.kind);
        for (const auto &p : c.clicks)
            rig.click(p.x(), p.y());
        rig.hover(400, 400);
        const auto sketch = rig.surface->current();
        ASSERT_TRUE(sketch.has_value());
        EXPECT_EQ(sketch->kind, c.mode);
        EXPECT_EQ(sketch->vertexMarkers, c.dots);
        // A lower bound, since circles and sectors are approximated by many points whose exact
        // number is left open. For a line the count is exact and is checked below: two clicks plus
        // the hover point make 3.
        EXPECT_GE(sketch->points.size(), c.points);
        EXPECT_EQ(sketch->colour, kDrawColour);
        if (c.kind == DrawKind::Line) {
            EXPECT_EQ(sketch->points.size(), 3u);
            EXPECT_DOUBLE_EQ(sketch->points.back().lon, 0.4); // the rubber band to the pointer
            EXPECT_FALSE(sketch->points.back().height.has_value());
        }
    }

    // Undo down to nothing removes the sketch; cancel removes it and forgets the points.
    Rig line(DrawKind::Line);
    line.click(0, 0);
    line.tool->undo();
    EXPECT_FALSE(line.surface->current().has_value());
    EXPECT_FALSE(line.tool->canUndo());
    line.tool->undo(); // nothing to undo: harmless
    line.click(0, 0);
    line.click(50, 0);
    line.tool->cancel();
    EXPECT_FALSE(line.surface->current().has_value());
    EXPECT_TRUE(line.tool->points().empty());
    // Finishing after a cancel must deliver nothing, even though the two points placed before it
    // would have been enough for a line.
    line.tool->finish();
    EXPECT_TRUE(line.results.empty());

    // The tool takes its sketch with it when it goes.
    auto surface = std::make_shared<RecordingSurface>();
    {
        // The completion callback may be empty here because the line is never finished. The
        // surface is held outside the block, so it can still be examined once the tool is
        // destroyed.
        DrawInteraction tool(surface, DrawKind::Line, {});
        tool.click(RecordingSurface::ground(0, 0), {}, Qt::NoModifier);
        tool.click(RecordingSurface::ground(9, 0), {}, Qt::NoModifier);
        // Proves that a sketch was there, without which the check after the block would pass for
        // nothing.
        ASSERT_TRUE(surface->current().has_value());
    }
    EXPECT_FALSE(surface->current().has_value());
}

TEST(DrawTool, FreehandDragging)
{
    Rig rig(DrawKind::FreehandLine);
    EXPECT_TRUE(rig.tool->wantsBoxDrag());
    EXPECT_FALSE(Rig(DrawKind::Line).tool->wantsBoxDrag());
    rig.surface->mpp = 100.0; // a kept sample must lie more than 200 m (two pixels) from the last
    const QPointF from(0, 0);
    // One diagonal pixel is about 157 m on the ground. So 1 lies 157 m from the start and is
    // dropped, 3 lies about 470 m away and is kept, and 3.5 is only about 79 m beyond 3.
    for (double x : {1.0, 3.0, 3.5, 6.0, 10.0, 20.0}) {
        rig.tool->boxDragged(from, QPointF(x, x), false, Qt::NoModifier);
        EXPECT_TRUE(rig.results.empty());
    }
    // 0, then 3 (far enough), 6, 10, 20; 1 and 3.5 are too close to the last kept point.
    EXPECT_EQ(rig.tool->points().size(), 5u);
    // Collected samples are not undo steps, so undo stays unavailable even with five points held.
    EXPECT_FALSE(rig.tool->canUndo());
    // The third argument marks the end of the drag; this call, unlike the ones in the loop,
    // delivers the result.
    rig.tool->boxDragged(from, QPointF(30, 0), true, Qt::NoModifier);
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results[0].geometry.kind, GeometryKind::Line);
    EXPECT_NEAR(rig.results[0].measure, vesk::gis::measures::lineLength(rig.results[0].geometry), 1e-6);
    EXPECT_FALSE(rig.surface->current().has_value());

    // A drag that starts and ends over the sky (or keeps too few points) hands nothing on.
    Rig area(DrawKind::FreehandArea);
    area.tool->boxDragged(QPointF(-5, 0), QPointF(-10, 0), false, Qt::NoModifier);
    // The pointer crosses the ground once in mid-drag, which can leave a single sample at most.
    // That is too few for an area, and the release must discard it.
    area.tool->boxDragged(QPointF(-5, 0), QPointF(50, 0), false, Qt::NoModifier);
    area.tool->boxDragged(QPointF(-5, 0), QPointF(-20, 0), true, Qt::NoModifier);
    EXPECT_TRUE(area.results.empty());
    EXPECT_TRUE(area.tool->points().empty());
    EXPECT_FALSE(area.surface->current().has_value());

    // A freehand click produces nothing.
    area.click(10, 10);
    EXPECT_TRUE(area.results.empty());
    EXPECT_TRUE(area.tool->points().empty());
}

TEST(DrawTool, BadGroundIsIgnored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Rig rig(DrawKind::Line);
    // GeoPoint takes latitude, longitude, then height. One click has a NaN latitude and the next
    // an infinite longitude, so each coordinate is shown to be checked by itself.
    rig.tool->click(vesk::map::engine::GeoPoint{nan, 1.0, std::nullopt}, {}, Qt::NoModifier);
    rig.tool->click(vesk::map::engine::GeoPoint{1.0, std::numeric_limits<double>::infinity(), std::nullopt}, {}, Qt::NoModifier);
    EXPECT_TRUE(rig.tool->points().empty());
    // A NaN height is dropped with the height.
    rig.tool->click(vesk::map::engine::GeoPoint{0.5, 0.5, nan}, {}, Qt::NoModifier);
    ASSERT_EQ(rig.tool->points().size(), 1u);
    // Needs isnan, because NaN compares unequal even to itself. The point is kept at its position;
    // a bad height does not reject the click.
    EXPECT_TRUE(std::isnan(rig.tool->points()[0].alt));
    rig.tool->hover(vesk::map::engine::GeoPoint{nan, nan, std::nullopt});
    // Just the one accepted click; a preview segment to the hover position would make it 2.
    EXPECT_EQ(rig.surface->current()->points.size(), 1u); // no rubber band to a broken point
}

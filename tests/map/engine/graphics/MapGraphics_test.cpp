// The program's own graphics as draw lists: segment subdivision, the line
// list in drawing order with its colours and widths, the measured area's
// raster, symbol zoom curves, variants and label declutter.
#include "map/engine/graphics/MapGraphics.h"
#include "map/engine/render/FrameView.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::map::engine;

namespace {

GeoPoint at(double lat, double lon) { return GeoPoint{lat, lon, std::nullopt}; }
double flat(double, double) { return 0.0; }

TEST(Segments, OnePointPerHundredMetresCappedAt256)
{
    struct Case {
        GeoPoint from, to;
        size_t points;
    };
    const Case cases[] = {
        {at(45, 7), at(45 + 50.0 / 111'320.0, 7), 2},        // 50 m: one piece
        {at(0, 0), at(0, 1000.0 / 111'320.0), 11},           // 1 km: ten pieces
        {at(45, 7), at(45 + 100'000.0 / 111'320.0, 7), 257}, // 100 km: capped
        {at(10, 10), at(10, 10), 2},                         // a point: one piece
        {at(NAN, 10), at(10, 10), 0},                        // not finite: nothing
    };
    for (const Case &c : cases) {
        LineItem item;
        appendSegment(item, c.from, c.to, flat);
        EXPECT_EQ(item.points.size(), c.points) << c.from.lat << " -> " << c.to.lat;
    }
    // Joints are not doubled; the ground height lifts the points.
    LineItem item;
    const GroundHeight hill = [](double, double) { return 1000.0; };
    appendSegment(item, at(0, 0), at(0, 0.0005), hill);
    appendSegment(item, at(0, 0.0005), at(0, 0.001), hill);
    EXPECT_EQ(item.points.size(), 3u);
    EXPECT_NEAR(glm::length(item.points[1]), 6'378'137.0 + 1000.0, 1e-3);
    // Interpolated along Mercator rows: the midpoint of a long meridian
    // segment is not at the mean latitude.
    LineItem meridian;
    appendSegment(meridian, at(0, 0), at(60, 0), flat);
    const auto mid = ecefToGeoPoint(meridian.points[128]);
    ASSERT_TRUE(mid);
    EXPECT_GT(mid->lat, 30.5);
}

TEST(Lines, DrawingOrderColoursAndWidths)
{
    const std::optional<Ring> ring = Ring{at(10, 20), 1000.0};
    const std::optional<std::vector<GeoPoint>> measure = std::vector<GeoPoint>{at(10, 20), at(10.01, 20)};
    const std::vector<Graphic> graphics = {Graphic{{at(1, 1), at(1, 1.001)}, {255, 0, 0, 255}},
                                           Graphic{{at(2, 2)}, {0, 255, 0, 255}}};
    const std::optional<std::vector<GeoPoint>> outline = std::vector<GeoPoint>{at(0, 0), at(0, 0.001), at(0.001, 0)};
    const std::vector<Highlight> highlights = {Highlight{2, {{at(3, 3), at(3, 3.0005)}}},
                                               Highlight{0, {{at(4, 4), at(4, 4.001)}}},
                                               Highlight{2, {{at(5, 5), at(5, 5.001), at(5.001, 5)}, {at(6, 6)}}}};
    const std::optional<Sketch> sketch = Sketch{2, {at(7, 7), at(7, 7.001), at(7.001, 7)}, {1, 2, 3, 4}, true};
    LineScene scene;
    scene.ring = &ring;
    scene.measureLine = &measure;
    scene.graphics = &graphics;
    scene.areaOutline = &outline;
    scene.highlights = &highlights;
    scene.sketch = &sketch;
    const auto lines = collectLines(scene, flat);
    // ring, measure, graphic halo + line, outline halo + line, highlight 1
    // halo + line, highlight 3 halo + line, sketch halo + line.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0].colour, kRingColour);
    EXPECT_EQ(lines[0].width, 1.0f);
    EXPECT_EQ(lines[0].points.size(), 65u) << "a 1 km ring needs no subdivision";
    EXPECT_NEAR(glm::length(lines[0].points.front() - lines[0].points.back()), 0.0, 1e-6) << "closed";
    EXPECT_EQ(lines[1].colour, kMeasureColour);
    EXPECT_EQ(lines[1].dash, 12.0f);
    EXPECT_EQ(lines[1].gap, 8.0f);
    EXPECT_EQ(lines[2].colour, kHaloColour);
    EXPECT_EQ(lines[2].width, 4.5f);
    EXPECT_EQ(lines[3].colour, (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(lines[3].width, 2.5f);
    EXPECT_EQ(lines[4].width, 5.0f);
    EXPECT_EQ(lines[5].colour, kOutlineColour);
    EXPECT_EQ(lines[5].width, 3.0f);
    // A highlight of kind 2 with two points is an open line.
    EXPECT_EQ(lines[6].width, 6.0f);
    EXPECT_EQ(lines[7].colour, kHighlightColour);
    EXPECT_EQ(lines[7].points.size(), 2u);
    const auto &closedHighlight = lines[9].points;
    EXPECT_NEAR(glm::length(closedHighlight.front() - closedHighlight.back()), 0.0, 1e-6);
    EXPECT_EQ(lines[11].colour, (std::array<float, 4>{1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 4 / 255.0f}));

    // A sketch of kind 0 draws no line; the grids come first.
    const std::optional<Sketch> points = Sketch{0, {at(7, 7), at(7, 8)}, {1, 2, 3, 4}, true};
    LineScene grids;
    grids.graticule = true;
    grids.utmGrid = true;
    grids.cameraLat = 45;
    grids.cameraLon = 7;
    grids.cameraRange = 7'000'000;
    grids.sketch = &points;
    const auto gridLines = collectLines(grids, flat);
    ASSERT_FALSE(gridLines.empty());
    EXPECT_EQ(gridLines.front().colour, (std::array<float, 4>{1, 1, 1, 0.6f}));
    EXPECT_EQ(gridLines.back().colour, (std::array<float, 4>{1.0f, 0.69f, 0.13f, 0.9f}));
    EXPECT_EQ(gridLines.back().width, 1.5f);
}

TEST(Lines, MalformedInputDrawsNothingAndNaNPointsAreLeftOut)
{
    const std::optional<Ring> ring = Ring{at(NAN, 20), 1000.0};
    const std::vector<Graphic> graphics = {Graphic{{at(1, 1), at(NAN, 1), at(1, 1.001)}, {255, 0, 0, 255}},
                                           Graphic{{at(1, INFINITY), at(1, 1)}, {255, 0, 0, 255}}};
    const std::optional<std::vector<GeoPoint>> outline = std::vector<GeoPoint>{at(0, 0), at(0, 0.001)};
    LineScene scene;
    scene.ring = &ring;
    scene.graphics = &graphics;
    scene.areaOutline = &outline;
    const auto lines = collectLines(scene, flat);
    ASSERT_EQ(lines.size(), 2u) << "only the first graphic has two finite points";
    for (const auto &line : lines)
        for (const auto &p : line.points)
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

TEST(MeasureArea, RasterSizeAndFill)
{
    struct Case {
        std::vector<GeoPoint> points;
        int width, height;
    };
    const Case cases[] = {
        {{at(10, 10), at(10, 10.01), at(10, 10.02)}, 1024, 2},                  // one latitude
        {{at(0, 0), at(0, 10), at(0.001, 5)}, 1024, 2},                         // wide and flat
        {{at(0, 0), at(0, 0.01), at(0.01, 0.01), at(0.01, 0)}, 1024, 1024},     // square at the equator
        {{at(60, 0), at(60, 0.02), at(60.01, 0.02), at(60.01, 0)}, 1024, 1024}, // square on the ground at 60°
    };
    for (const Case &c : cases) {
        const auto drape = rasteriseArea(c.points);
        ASSERT_TRUE(drape);
        EXPECT_EQ(drape->width, c.width);
        EXPECT_EQ(drape->height, c.height);
        EXPECT_EQ(drape->rgba.size(), size_t(c.width) * size_t(c.height) * 4u);
    }
    EXPECT_LT(rasteriseArea({at(10, 10), at(10, 10.01), at(10, 10.02)})->north - 10.0, 2e-9);
    EXPECT_FALSE(rasteriseArea({at(0, 0), at(1, 1)}));
    EXPECT_FALSE(rasteriseArea({at(0, 0), at(1, 1), at(NAN, 1)}));

    // A triangle with its apex north: the bottom row is filled almost all
    // across, the rows near the apex only in the middle; outside stays transparent.
    const auto triangle = rasteriseArea({at(0, 0), at(0, 0.01), at(0.01, 0.005)});
    ASSERT_TRUE(triangle);
    const auto pixel = [&](int x, int y) { return &triangle->rgba[(size_t(y) * triangle->width + x) * 4]; };
    const int w = triangle->width, h = triangle->height;
    EXPECT_EQ(pixel(w / 2, h - 1)[3], 38);
    EXPECT_EQ(pixel(w / 2, h - 1)[0], 168);
    EXPECT_EQ(pixel(w / 2, h - 1)[1], 85);
    EXPECT_EQ(pixel(w / 2, h - 1)[2], 247);
    EXPECT_EQ(pixel(2, h - 1)[3], 38);
    EXPECT_EQ(pixel(w / 2, 3)[3], 38);
    EXPECT_EQ(pixel(10, 0)[3], 0);
    EXPECT_EQ(pixel(w - 10, 0)[3], 0);
    EXPECT_EQ(pixel(w / 4, h / 4)[3], 0) << "left of the west edge";
}

TEST(Symbols, SizeModesVariantsAndZoomAsTables)
{
    struct Scale {
        int mode;
        double zoom, scale;
    };
    const Scale scales[] = {
        {1, 3, 0.26},   {1, 6, 0.26},  {1, 8, 0.31},  {1, 11, 0.455}, {1, 13, 0.675}, {1, 16, 0.98}, {1, 20, 0.98}, {2, 5, 0.64},
        {2, 9.5, 0.71}, {2, 13, 0.84}, {2, 15, 0.96}, {2, 18, 0.96},  {0, 11, 1.0},   {3, 11, 1.0},  {-1, 2, 1.0},
    };
    for (const Scale &s : scales)
        EXPECT_NEAR(sizeModeScale(s.mode, s.zoom), s.scale, 1e-12) << s.mode << " @ " << s.zoom;

    const std::pair<double, int> variants[] = {{3, 0}, {9.99, 0}, {10, 1}, {12, 2}, {13.9, 2}, {14, 3}, {16, 4}, {22, 4}};
    for (const auto &[zoom, variant] : variants)
        EXPECT_EQ(variantForZoom(zoom), variant) << zoom;

    // At the equator, one logical pixel of 156,543 m is zoom 0; halving the
    // distance is one zoom level more.
    const double d0 = 156'543.03392 * 500.0 / (2.0 * 0.25);
    EXPECT_NEAR(zoomAtDistance(0, d0, 0.25, 500, 1), 0.0, 1e-9);
    EXPECT_NEAR(zoomAtDistance(0, d0 / 2, 0.25, 500, 1), 1.0, 1e-9);
    EXPECT_NEAR(zoomAtDistance(0, d0 / 2, 0.25, 1000, 2), 1.0, 1e-9) << "logical pixels";
    EXPECT_NEAR(zoomAtDistance(60, d0, 0.25, 500, 1), -1.0, 1e-9);
}

TEST(Symbols, DeclutterKeepsTheFirstOfOverlappingBoxes)
{
    DeclutterBoxes boxes;
    struct Case {
        double x0, y0, x1, y1;
        bool placed;
    };
    const Case cases[] = {
        {0, 0, 10, 10, true},  // first
        {5, 5, 15, 15, false}, // overlaps the first
        {10, 0, 20, 10, true}, // touches the first's edge only
        {0, 10, 10, 20, true}, // touches from below
        {9.9, 9.9, 10.1, 10.1, false}, {100, 100, 101, 101, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(boxes.place(c.x0, c.y0, c.x1, c.y1), c.placed) << c.x0 << "," << c.y0;

    // Across cell borders, off screen, and against a box of thousands of
    // pixels placed earlier and later.
    DeclutterBoxes more;
    const Case spread[] = {
        {60, 60, 70, 70, true},    {69, 69, 75, 75, false},     {-300, -300, -250, -250, true}, {-260, -260, -200, -200, false},
        {2000, 0, 9000, 40, true}, {8000, 30, 8010, 35, false}, {8000, 50, 8010, 55, true},     {-1e300, 0, -1e299, 1, true},
        {NAN, 0, 1, 1, false},     {100, 0, 2100, 45, false},
    };
    for (const Case &c : spread)
        EXPECT_EQ(more.place(c.x0, c.y0, c.x1, c.y1), c.placed) << c.x0 << "," << c.y0;
    // Many labels in a row: each one overlapping its left neighbour is dropped.
    DeclutterBoxes row;
    int placed = 0;
    for (int i = 0; i < 20'000; ++i)
        placed += row.place(i * 10.0, 0, i * 10.0 + 15.0, 10) ? 1 : 0;
    EXPECT_EQ(placed, 10'000);
}

} // namespace

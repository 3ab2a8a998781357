// What the runners do with their values beyond the default runs: units,
// selections, labels, styles, errors, and the terrain and density details.

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>
#include <limits>

#include "gis/measures/ColourRamps.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "geoprocessing/tools/ToolRunners.h"
#include "tests/geoprocessing/tools/HeightsEngine.h"
#include "tests/geoprocessing/tools/ToolFixtures.h"

using namespace vesk::geoprocessing::tools;
using vesk::gis::FeatureSet;
using vesk::gis::Value;

// Checks the geoprocessing runners without any user interface, by comparing the layers, rasters,
// styles, messages and errors they return with values worked out by hand. The helper run() looks a
// tool up by id, starts from the defaults of the shared fixtures, lays the test's own values and
// selections over them and calls the tool. Feature values are then read through number() and
// text(), which turn a missing or mistyped value into something no expectation matches. Terrain
// tests replace the height function of a HeightsEngine, so the expected result follows from a
// simple formula for the ground. Each test builds its own layers and engine, so none depends on
// another having run.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
// Googletest finds PrintTo by argument-dependent lookup, so the overload has to sit in the
// namespace QString was declared in, which these macros open when Qt is built with one. Elsewhere
// a failed comparison would not print the string as readable text.
QT_END_NAMESPACE

namespace {

// Runs one tool synchronously on the calling thread. The layers are passed as pointers and stay
// owned by the test, so they must outlive the call. The id must be registered, since the lookup
// result is dereferenced unchecked.
ToolOutput run(const char *id, const std::map<QString, FeatureSet *> &layers, const std::map<QString, QVariant> &values = {},
               vesk::map::engine::MapFacade *engine = nullptr, const std::map<QString, std::vector<size_t>> &selections = {},
               std::optional<vesk::gis::Bounds> view = std::nullopt)
{
    const ToolSpec *tool = findTool(QString::fromLatin1(id));
    ToolInput in = vesk::test::defaultInput(*tool, layers);
    // Overrides come after the defaults, so a test names just the values it is about. A key the
    // defaults do not hold is added rather than refused.
    for (const auto &[k, v] : values)
        in.values[k] = v;
    for (const auto &[k, s] : selections)
        in.selections[k] = s;
    in.engine = engine;
    in.viewExtent = view;
    return tool->run(in);
}

// Takes the edges in the order west, south, east, north and checks nothing. The grid test needs
// that: it passes reversed, NaN and infinite boxes through here.
vesk::gis::Bounds bounds(double w, double s, double e, double n)
{
    vesk::gis::Bounds b;
    b.minX = w;
    b.minY = s;
    b.maxX = e;
    b.maxY = n;
    return b;
}

// NaN stands for a value that is null or not numeric. NaN equals nothing and lies within no
// tolerance, so EXPECT_EQ and EXPECT_NEAR both fail on it instead of mistaking a missing value for
// 0.
double number(const Value &v) { return vesk::gis::toNumber(v).value_or(std::nan("")); }
// Returns "?" for a value that holds no text, so a wrong type shows up as a failed comparison and
// not as an exception from std::get.
std::string text(const Value &v) { return std::holds_alternative<vesk::gis::Text>(v) ? std::get<vesk::gis::Text>(v).str() : "?"; }

} // namespace

TEST(OverlayRunners, BufferUnitsAndSelection)
{
    FeatureSet points = vesk::test::pointLayer();
    // Pairs of unit index and the metres that a distance of 2 comes to: 2 × 0.3048 = 0.6096 for
    // index 2, 2 × 1609.344 = 3218.688 for index 3, 2 × 1852 = 3704 for index 4. Index 9 is no
    // known unit and counts as metres.
    const std::vector<std::pair<int, double>> units = {{0, 2}, {1, 2000}, {2, 0.6096}, {3, 3218.688}, {4, 3704}, {9, 2}};
    for (const auto &[unit, metres] : units) {
        const ToolOutput out = run("buffer", {{"input", &points}}, {{"distance", 2.0}, {"unit", unit}});
        ASSERT_EQ(out.layers.size(), 1u) << out.error.toStdString();
        // The distance is written to the features in metres whatever unit was entered, so the
        // field name can carry a fixed unit.
        const int f = out.layers[0].fieldIndex("buffer_m");
        EXPECT_NEAR(number(out.layers[0].features[0].values[f]), metres, 1e-9) << unit;
        ASSERT_EQ(out.styles.size(), 1u);
        EXPECT_EQ(out.styles[0].stroke, QColor(56, 189, 248));
        EXPECT_EQ(out.styles[0].fill.alpha(), 60);
    }
    // Selections hold positions in the feature list, not ids. Positions 1 and 3 are the features
    // with ids 2 and 4, and the results keep those ids.
    const ToolOutput some = run("buffer", {{"input", &points}}, {}, nullptr, {{"input", {1, 3}}});
    ASSERT_EQ(some.layers.size(), 1u);
    ASSERT_EQ(some.layers[0].features.size(), 2u);
    EXPECT_EQ(some.layers[0].features[0].id, 2);
    EXPECT_EQ(some.layers[0].features[1].id, 4);
    // The engine refuses a distance of zero; its text passes through.
    const ToolOutput zero = run("buffer", {{"input", &points}}, {{"distance", 0.0}});
    // A failed run gives an error and no layer, so a caller can tell the outcome from either one.
    EXPECT_FALSE(zero.error.isEmpty());
    EXPECT_TRUE(zero.layers.empty());
}

// Clip and erase read the selection of the second layer, the one that cuts, and work on the whole
// input whatever is selected there.
TEST(OverlayRunners, ClipHonoursOnlyTheClipSelection)
{
    FeatureSet points = vesk::test::pointLayer();
    FeatureSet areas = vesk::test::areaLayer();
    // Input selection ignored: all four points inside A or B.
    EXPECT_EQ(
        run("clip", {{"input", &points}, {"clip", &areas}}, {}, nullptr, {{"input", {0, 1, 2}}}).layers.at(0).features.size(),
        4u);
    // Only area B selected: p3 and p4.
    const ToolOutput onlyB = run("clip", {{"input", &points}, {"clip", &areas}}, {}, nullptr, {{"clip", {1}}});
    ASSERT_EQ(onlyB.layers.at(0).features.size(), 2u);
    EXPECT_EQ(onlyB.layers[0].features[0].id, 3);
    EXPECT_EQ(onlyB.layers[0].features[1].id, 4);
    // Erase is the complement of clip: of the five points, the two in area B go and three remain.
    const ToolOutput eraseB = run("erase", {{"input", &points}, {"erase", &areas}}, {}, nullptr, {{"erase", {1}}});
    EXPECT_EQ(eraseB.layers.at(0).features.size(), 3u);
    // A clip layer of points is refused by the engine.
    const ToolOutput wrong = run("clip", {{"input", &areas}, {"clip", &points}});
    EXPECT_FALSE(wrong.error.isEmpty());
}

TEST(OverlayRunners, MergeDissolveAndCount)
{
    // Both layers come from the same fixture, so just the name tells them apart. The result is
    // named after the first of them, "a".
    FeatureSet a = vesk::test::lineLayer();
    FeatureSet b = vesk::test::lineLayer();
    a.name = "roads";
    const ToolOutput merged = run("merge", {{"a", &a}, {"b", &b}});
    EXPECT_EQ(merged.layers.at(0).name, "roads merged");
    FeatureSet points = vesk::test::pointLayer();
    // Lines and points cannot share a layer, because a feature set has a single geometry kind.
    EXPECT_EQ(run("merge", {{"a", &a}, {"b", &points}}).error, QStringLiteral("the layers must hold the same kind of geometry"));

    // The field is called "name" in the layer, so this also shows that the lookup ignores case.
    // The five points have five different names, hence nothing is joined.
    const ToolOutput byName = run("dissolve", {{"input", &points}}, {{"field", QStringLiteral("NAME")}});
    EXPECT_EQ(byName.layers.at(0).features.size(), 5u);
    // Without a field there is nothing to group by and the whole layer becomes one feature.
    EXPECT_EQ(run("dissolve", {{"input", &points}}).layers.at(0).features.size(), 1u);

    FeatureSet areas = vesk::test::areaLayer();
    const ToolOutput counts = run("countpoints", {{"areas", &areas}, {"points", &points}});
    ASSERT_EQ(counts.layers.size(), 1u);
    // The count is a new field on a copy of the areas. Its position depends on the fields the
    // areas had, so it is looked up by name. Two points fall in each area and the fifth in
    // neither.
    const int f = counts.layers[0].fieldIndex("point_count");
    EXPECT_EQ(number(counts.layers[0].features[0].values[f]), 2);
    EXPECT_EQ(number(counts.layers[0].features[1].values[f]), 2);
    ASSERT_EQ(counts.styles.size(), 1u);
    // Renderer 2 goes with a field and a colour ramp; the contours further down use 1 with a list
    // of categories.
    EXPECT_EQ(counts.styles[0].renderer, 2);
    EXPECT_EQ(counts.styles[0].field, QStringLiteral("point_count"));
    EXPECT_EQ(counts.styles[0].ramp, QStringLiteral("Yellow-Orange-Red"));
    EXPECT_EQ(counts.styles[0].stroke, QColor(249, 115, 22));
    EXPECT_EQ(counts.styles[0].fill.alpha(), 150);
}

TEST(OverlayRunners, Near)
{
    FeatureSet points = vesk::test::pointLayer();
    FeatureSet empty = vesk::test::areaLayer();
    // The near layer keeps its kind but has no features, so there is nothing to measure to. That
    // is not an error: the points come back with both new fields null.
    empty.features.clear();
    const ToolOutput none = run("near", {{"input", &points}, {"near", &empty}});
    ASSERT_EQ(none.layers.size(), 1u);
    EXPECT_EQ(none.layers[0].name, "posts near");
    for (const auto &f : none.layers[0].features) {
        // The points have three fields of their own, so the nearest feature's id lands at position
        // 3 and the distance at 4.
        EXPECT_TRUE(vesk::gis::isNull(f.values[3]));
        EXPECT_TRUE(vesk::gis::isNull(f.values[4]));
    }

    // Inside area A: distance 0 and A's id; p5 is nearest to A's north edge
    // (13 m less) rather than B; two equally near features: the first wins.
    FeatureSet areas = vesk::test::areaLayer();
    // Ids far from the list positions make sure the result names the feature's id and not its
    // index.
    areas.features[0].id = 70;
    areas.features[1].id = 80;
    const ToolOutput out = run("near", {{"input", &points}, {"near", &areas}});
    const auto &fs = out.layers.at(0).features;
    EXPECT_EQ(number(fs[0].values[3]), 70);
    EXPECT_EQ(number(fs[0].values[4]), 0);
    EXPECT_EQ(number(fs[3].values[3]), 80);

    // Two features at the very same place force a tie. The id 5 comes first in the list and has to
    // win.
    FeatureSet twins;
    twins.kind = vesk::gis::GeometryKind::Point;
    twins.features.push_back({5, vesk::gis::makePoint(10.0, 50.0), {}});
    twins.features.push_back({6, vesk::gis::makePoint(10.0, 50.0), {}});
    FeatureSet one;
    one.kind = vesk::gis::GeometryKind::Point;
    // The input already has a text field whose name differs from "near_m" just in case. It is
    // taken over, and its "old" is replaced by a number, so the id is the one field added and ends
    // up at position 1.
    one.fields = {{"Near_M", vesk::gis::FieldType::Text}};
    one.features.push_back({1, vesk::gis::makePoint(10.001, 50.0), {std::string("old")}});
    const ToolOutput tie = run("near", {{"input", &one}, {"near", &twins}});
    const auto &t = tie.layers.at(0);
    ASSERT_EQ(t.fields.size(), 2u); // "near_m" reuses "Near_M"
    EXPECT_EQ(number(t.features[0].values[1]), 5);
    // 0.001° of longitude at 50° north is 0.001 × 111,320 × cos 50° ≈ 71.6 m.
    EXPECT_NEAR(number(t.features[0].values[0]), 71.6, 0.5);
    EXPECT_EQ(one.features[0].values.size(), 1u); // the input copy is untouched
}

TEST(GeometryRunners, HullsSimplifyAndMeasures)
{
    FeatureSet points = vesk::test::pointLayer();
    // The hull honours the selection: its first value is the number of points it was made from,
    // three here and not five.
    const ToolOutput hull = run("convexhull", {{"input", &points}}, {}, nullptr, {{"input", {0, 2, 4}}});
    ASSERT_EQ(hull.layers.size(), 1u);
    EXPECT_EQ(number(hull.layers[0].features[0].values[0]), 3);
    // Centroids ignore the selection: one point is selected and all five come back.
    EXPECT_EQ(run("centroids", {{"input", &points}}, {}, nullptr, {{"input", {0}}}).layers.at(0).features.size(), 5u);
    FeatureSet two = vesk::test::pointLayer();
    // Two points can at best span a line, so the hull has no area and the run ends in an error.
    two.features.resize(2);
    EXPECT_EQ(run("convexhull", {{"input", &two}}).error,
              QStringLiteral("the hull encloses no area; it needs at least three points not in a line"));

    // An empty layer is valid input for simplify. The result is an empty layer with its usual
    // name, and the vertex counts are both 0.
    FeatureSet empty = vesk::test::lineLayer();
    empty.features.clear();
    const ToolOutput s = run("simplify", {{"input", &empty}});
    EXPECT_EQ(s.layers.at(0).name, "tracks simplified");
    EXPECT_EQ(s.message, QStringLiteral("0 vertices became 0"));

    // A zigzag of 50 vertices a few metres off a straight line thins to its ends.
    FeatureSet zig = vesk::test::lineLayer();
    // The message adds up the vertices of the whole layer, so the other features have to go for
    // the count of 50 to hold.
    zig.features.resize(1);
    std::vector<vesk::gis::Coord> coords;
    for (int i = 0; i < 50; ++i)
        coords.push_back({10.0 + i * 0.001, 50.0 + (i % 2) * 0.00001});
    zig.features[0].geometry = vesk::gis::makeLine(coords);
    // The zigzag swings by 0.00001° of latitude, about 1.1 m. That is well under the tolerance of
    // 10 m, so no inner vertex is worth keeping.
    const ToolOutput z = run("simplify", {{"input", &zig}}, {{"tolerance", 10.0}});
    EXPECT_EQ(z.message, QStringLiteral("50 vertices became 2"));

    FeatureSet areas = vesk::test::areaLayer();
    // Index 5 gives the same acre field as index 1. The field sits at position 1, right behind the
    // name, which is the areas' one field of their own.
    for (int index : {1, 5}) {
        const ToolOutput imperial = run("geomattrs", {{"input", &areas}}, {{"system", index}});
        EXPECT_EQ(imperial.layers.at(0).fieldIndex("area_acres"), 1);
    }
}

TEST(CreateRunners, Grid)
{
    const auto view = bounds(10.0, 50.0, 10.02, 50.02);
    // Neither a layer nor a view is given, so the grid has no extent to take.
    EXPECT_EQ(run("grid", {}).error, QStringLiteral("there is no area to cover"));
    // A view box that is none (west beyond east, NaN) is no area either.
    EXPECT_EQ(run("grid", {}, {}, nullptr, {}, bounds(10.02, 50.0, 10.0, 50.02)).error,
              QStringLiteral("there is no area to cover"));
    vesk::test::HeightsEngine engine;
    // Nor is one with an infinite edge: no grid is ever asked for over it.
    const double inf = std::numeric_limits<double>::infinity();
    // A NaN or infinite edge would make the number of samples meaningless, so such a box must be
    // turned down before any heights are requested.
    for (const auto &box :
         {bounds(std::nan(""), 50.0, 10.0, 50.02), bounds(-inf, 50.0, 10.0, 50.02), bounds(10.0, 50.0, 10.02, inf)})
        EXPECT_EQ(run("slope", {}, {}, &engine, {}, box).error,
                  QStringLiteral("the view shows no ground to analyze; tilt down or zoom in"));
    EXPECT_EQ(run("grid", {}, {}, nullptr, {}, bounds(10.0, -inf, 10.02, 50.02)).error,
              QStringLiteral("there is no area to cover"));
    // The engine would have recorded a request. An empty list shows that the boxes were refused up
    // front and not after a failed read.
    EXPECT_TRUE(engine.requests().empty());
    // The view is fine here, so the size is what is refused. Zero would otherwise divide the
    // extent into endless cells.
    EXPECT_EQ(run("grid", {}, {{"size", 0.0}}, nullptr, {}, view).error, QStringLiteral("the cell size must be more than zero"));
    const ToolOutput km = run("grid", {}, {{"size", 1.0}, {"unit", 1}}, nullptr, {}, view);
    ASSERT_EQ(km.layers.size(), 1u) << km.error.toStdString();
    // Cells of 1 km are rounded up to cover the box: 1.43 km needs two columns and 2.22 km needs
    // three rows.
    EXPECT_EQ(km.layers[0].features.size(), 2u * 3u); // 1.43 km wide, 2.22 km high
    ASSERT_EQ(km.styles.size(), 1u);
    EXPECT_EQ(km.styles[0].labelField, QStringLiteral("cell"));
    EXPECT_EQ(km.styles[0].labelSize, 11);
    EXPECT_EQ(km.styles[0].fill.alpha(), 0);
    EXPECT_EQ(km.styles[0].stroke, QColor(250, 204, 21));
    // Unit 2 is feet. Cells of one foot over the same view would be roughly 4,700 × 7,300, some 34
    // million, so the limit has to be checked before cells are built.
    EXPECT_EQ(run("grid", {}, {{"size", 1.0}, {"unit", 2}}, nullptr, {}, view).error,
              QStringLiteral("that makes more than 40,000 cells; choose a larger cell"));
    const ToolOutput hex = run("grid", {}, {{"size", 1.0}, {"unit", 1}, {"shape", 1}}, nullptr, {}, view);
    // A ring lists each corner once and does not repeat the first at the end, so a hexagon has 6
    // points and a square 4.
    EXPECT_EQ(hex.layers.at(0).features.at(0).geometry.polygons.at(0).at(0).size(), 6u);
    // Shape 3 gives four-cornered cells, unlike shape 1.
    const ToolOutput square = run("grid", {}, {{"size", 1.0}, {"unit", 1}, {"shape", 3}}, nullptr, {}, view);
    EXPECT_EQ(square.layers.at(0).features.at(0).geometry.polygons.at(0).at(0).size(), 4u);
    // A chosen layer without features leaves the view to cover.
    FeatureSet empty = vesk::test::areaLayer();
    empty.features.clear();
    // Six cells, the same as for the view alone: an empty layer has no extent and must not turn
    // the run into an error.
    EXPECT_EQ(run("grid", {{"extent", &empty}}, {{"size", 1.0}, {"unit", 1}}, nullptr, {}, view).layers.at(0).features.size(),
              6u);
}

TEST(CreateRunners, RingsLabelsAndErrors)
{
    // One run of the rings tool. The metres and labels stand in the order in which the radii were
    // typed, which is the order of the resulting features.
    struct Case {
        QString radii;
        int unit;
        std::vector<double> metres;
        std::vector<std::string> labels;
    };
    // Radii may be separated by commas or by spaces. The labels show the number as entered with
    // the unit in the plural, even for 1, and keep six significant digits: 1234567 becomes
    // 1.23457e+06. The metres next to it stay exact.
    const std::vector<Case> cases = {
        {"1, 2, 5", 3, {1609.344, 3218.688, 8046.72}, {"1 miles", "2 miles", "5 miles"}},
        {"1", 4, {1852}, {"1 nautical miles"}},
        {"1500 1234567", 0, {1500, 1234567}, {"1500 meters", "1.23457e+06 meters"}},
        {"0.5", 1, {500}, {"0.5 kilometers"}},
    };
    for (const Case &c : cases) {
        const ToolOutput out = run("rings", {}, {{"centre", QStringLiteral("47.5, 8.25")}, {"radii", c.radii}, {"unit", c.unit}});
        ASSERT_EQ(out.layers.size(), 1u) << out.error.toStdString();
        const auto &set = out.layers[0];
        // Stops the test if the number of rings is off, since the loop below indexes features by
        // the expected count.
        ASSERT_EQ(set.features.size(), c.metres.size());
        for (size_t i = 0; i < c.metres.size(); ++i) {
            EXPECT_NEAR(number(set.features[i].values[0]), c.metres[i], 1e-6);
            EXPECT_EQ(text(set.features[i].values[1]), c.labels[i]);
        }
        EXPECT_EQ(out.styles.at(0).labelField, QStringLiteral("label"));
        EXPECT_EQ(out.styles.at(0).stroke, QColor(232, 121, 249));
        EXPECT_EQ(out.styles.at(0).width, 2.0);
    }
    // Zero, a negative number and a word are skipped one by one rather than reported. As nothing
    // is left, the error speaks of a missing radius.
    EXPECT_EQ(run("rings", {}, {{"centre", QStringLiteral("47.5, 8.25")}, {"radii", QStringLiteral("0, -3, x")}}).error,
              QStringLiteral("give at least one radius"));
    // Both inputs are bad here. The error names the center, so it is examined before the radii.
    EXPECT_EQ(run("rings", {}, {{"centre", QStringLiteral("north")}, {"radii", QStringLiteral("x")}}).error,
              QStringLiteral("the center is not a coordinate"));
    FeatureSet lines = vesk::test::lineLayer();
    // The tool works on points. Given lines, it reports an error and adds no layer.
    const ToolOutput tri = run("delaunay", {{"input", &lines}});
    EXPECT_FALSE(tri.error.isEmpty());
    EXPECT_TRUE(tri.layers.empty());
}

// Pins which of the missing things is reported. The wording differs between tools: the hillshade
// speaks of ground "to analyze", while contours and tint do not.
TEST(TerrainRunners, MissingEngineOrGround)
{
    vesk::test::HeightsEngine engine;
    const auto view = bounds(10.0, 50.0, 10.02, 50.02);
    const QString noGround = QStringLiteral("the view shows no ground; tilt down or zoom in");
    EXPECT_EQ(run("hillshade", {}, {}, &engine).error,
              QStringLiteral("the view shows no ground to analyze; tilt down or zoom in"));
    EXPECT_EQ(run("contours", {}, {}, &engine).error, noGround);
    EXPECT_EQ(run("tint", {}, {}, &engine).error, noGround);
    // With a view but no engine, slope reports the missing elevation. Tint, below, gives the same
    // text as for a missing view.
    EXPECT_EQ(run("slope", {}, {}, nullptr, {}, view).error, QStringLiteral("no elevation is available"));
    EXPECT_EQ(run("tint", {}, {}, nullptr, {}, view).error, noGround);
    FeatureSet areas = vesk::test::areaLayer();
    // Zonal statistics and cut and fill take their extent from the areas, so they need no view and
    // fail on the engine alone.
    EXPECT_EQ(run("zonal", {{"input", &areas}}).error, QStringLiteral("no elevation is available"));
    EXPECT_EQ(run("cutfill", {{"input", &areas}}).error, QStringLiteral("no elevation is available"));
    // No height anywhere, or a reply of the wrong size.
    engine.height = [](double, double) { return std::nanf(""); };
    EXPECT_EQ(run("aspect", {}, {}, &engine, {}, view).error, QStringLiteral("no elevation could be read for the area"));
    engine.height = [](double, double) { return 5.0f; };
    // The heights are valid now, but the reply has the wrong number of samples. It has to be
    // rejected as unreadable, because positions in it could not be trusted to match the grid.
    engine.shortBy = 1;
    EXPECT_EQ(run("contours", {}, {}, &engine, {}, view).error, QStringLiteral("no elevation could be read for the area"));
}

TEST(TerrainRunners, HillshadeShading)
{
    // Flat ground: brightness = sin(sun altitude) × 255.
    vesk::test::HeightsEngine engine;
    // The western half has no heights and the eastern half is flat, so one image shows both the
    // shading and the gap.
    engine.height = [](double lon, double) { return lon < 10.01 ? std::nanf("") : 100.0f; };
    const auto view = bounds(10.0, 50.0, 10.02, 50.02);
    struct Case {
        double altitude;
        int r, a;
    };
    // At 90° the sine is 1 and the ground is fully lit: white with alpha 90. At 30° it is 0.5,
    // half of 255, and the pixel is black with alpha 60. The image is thus a light or dark veil of
    // varying strength, not a gray picture.
    for (const Case c : {Case{90, 255, 90}, Case{30, 0, 60}}) {
        const ToolOutput out = run("hillshade", {}, {{"altitude", c.altitude}, {"resolution", 0}}, &engine, {}, view);
        ASSERT_EQ(out.rasters.size(), 1u) << out.error.toStdString();
        const RasterOutput &r = out.rasters[0];
        EXPECT_EQ(r.ramp, QStringLiteral("Grays"));
        EXPECT_EQ(r.high, 255);
        ASSERT_EQ(r.image.width, 256);
        // Pixels are stored row by row with four bytes each. This is row 128 and the last column,
        // at the eastern edge; adding 3 gives the alpha. Column 0 of the same row lies in the part
        // without heights.
        const size_t east = (size_t(128) * 256 + 255) * 4;
        EXPECT_EQ(r.image.pixels[east], c.r);
        EXPECT_EQ(r.image.pixels[east + 3], c.a);
        EXPECT_EQ(r.image.pixels[(size_t(128) * 256) * 4 + 3], 0); // no height: transparent
    }
}

TEST(TerrainRunners, AspectRuggednessAndExaggeration)
{
    vesk::test::HeightsEngine engine;
    const auto view = bounds(10.0, 50.0, 10.02, 50.02);
    // Ground falling to the east faces east; falling to the north faces north.
    engine.height = [](double lon, double) { return float(1000.0 - (lon - 10.0) * 10000.0); };
    // The ground drops 10,000 m per degree of longitude, 200 m across the view. A plane has one
    // aspect throughout, so one pixel away from the edges is enough to check.
    ToolOutput east = run("aspect", {}, {{"resolution", 0}}, &engine, {}, view);
    ASSERT_EQ(east.rasters.size(), 1u);
    EXPECT_EQ(east.rasters[0].ramp, QStringLiteral("Compass"));
    // Points into the image held by the result above, so that result has to stay alive while px is
    // read.
    const uint8_t *px = &east.rasters[0].image.pixels[(size_t(100) * 256 + 100) * 4];
    EXPECT_EQ(std::vector<int>(px, px + 4), (std::vector<int>{240, 225, 70, 220}));
    engine.height = [](double, double lat) { return float(1000.0 - (lat - 50.0) * 10000.0); };
    ToolOutput north = run("aspect", {}, {{"resolution", 0}}, &engine, {}, view);
    px = &north.rasters[0].image.pixels[(size_t(100) * 256 + 100) * 4];
    EXPECT_EQ(std::vector<int>(px, px + 3), (std::vector<int>{230, 60, 60}));

    // The ground is still the plane falling to the north. Its neighbouring heights differ, so the
    // ruggedness is above zero.
    const ToolOutput rugged = run("roughness", {}, {{"resolution", 0}}, &engine, {}, view);
    ASSERT_EQ(rugged.rasters.size(), 1u);
    EXPECT_EQ(rugged.rasters[0].name, QStringLiteral("Terrain Ruggedness"));
    EXPECT_EQ(rugged.rasters[0].ramp, QStringLiteral("Magma"));
    EXPECT_EQ(rugged.rasters[0].units, QStringLiteral("m"));
    EXPECT_EQ(rugged.rasters[0].low, 0);
    EXPECT_GT(rugged.rasters[0].high, 0);

    // A zFactor of 2 doubles the ruggedness; 0 counts as 0.01.
    const ToolOutput twice = run("roughness", {}, {{"resolution", 0}, {"zFactor", 2.0}}, &engine, {}, view);
    // The tolerance is a thousandth of the plain result, so it scales with whatever the ground
    // gives.
    EXPECT_NEAR(twice.rasters[0].high, 2 * rugged.rasters[0].high, 1e-3 * rugged.rasters[0].high);
    const ToolOutput flat = run("roughness", {}, {{"resolution", 0}, {"zFactor", 0.0}}, &engine, {}, view);
    EXPECT_NEAR(flat.rasters[0].high, 0.01 * rugged.rasters[0].high, 1e-3 * rugged.rasters[0].high);

    const ToolOutput tpi = run("tpi", {}, {{"resolution", 0}}, &engine, {}, view);
    EXPECT_EQ(tpi.rasters.at(0).ramp, QStringLiteral("Red-Blue"));
    // The range is symmetric about zero, which puts zero in the middle of a ramp with two opposite
    // colours.
    EXPECT_EQ(tpi.rasters.at(0).low, -tpi.rasters.at(0).high);
    EXPECT_EQ(run("curvature", {}, {{"resolution", 0}}, &engine, {}, view).rasters.at(0).units, QString());
    // The plane drops 200 m in about 2.2 km, a slope of some 5°. The upper end is 60 all the same,
    // so it is fixed and not taken from the data.
    EXPECT_EQ(run("slope", {}, {{"resolution", 0}}, &engine, {}, view).rasters.at(0).high, 60);
}

TEST(TerrainRunners, ContoursInFeetAndTint)
{
    vesk::test::HeightsEngine engine;
    const auto view = bounds(10.0, 50.0, 10.02, 50.02);
    engine.height = [](double, double lat) { return float((lat - 50.0) / 0.02 * 100.0); };
    // The ground rises from 0 m in the south to 100 m in the north, which is about 328 ft. With an
    // interval of 50 ft the levels run from 50 to 300, and none may exceed 330.
    const ToolOutput feet = run("contours", {}, {{"interval", 50.0}, {"unit", 1}}, &engine, {}, view);
    ASSERT_EQ(feet.layers.size(), 1u) << feet.error.toStdString();
    const FeatureSet &lines = feet.layers[0];
    EXPECT_EQ(lines.name, "Contours (ft)");
    EXPECT_EQ(lines.fields.at(0).name, "elev_ft");
    // A level can be made of several lines, so the set reduces them to distinct values.
    std::set<double> levels;
    for (const auto &f : lines.features)
        levels.insert(number(f.values[0]));
    EXPECT_TRUE(levels.count(50) && levels.count(300)) << levels.size();
    EXPECT_LE(*levels.rbegin(), 330);
    ASSERT_EQ(feet.styles.size(), 1u);
    EXPECT_EQ(feet.styles[0].renderer, 1);
    EXPECT_EQ(feet.styles[0].field, QStringLiteral("kind"));
    // The index contours come first and are opaque. The others follow in a lighter brown with
    // alpha 200.
    ASSERT_EQ(feet.styles[0].categories.size(), 2u);
    EXPECT_EQ(feet.styles[0].categories[0].label, QStringLiteral("Index"));
    EXPECT_EQ(feet.styles[0].categories[0].colour, QColor(139, 69, 19));
    EXPECT_EQ(feet.styles[0].categories[1].colour, QColor(192, 122, 69, 200));
    EXPECT_EQ(run("contours", {}, {{"interval", 0.0}}, &engine, {}, view).error,
              QStringLiteral("contours need elevation and an interval above zero"));

    // Two flat halves make the range known exactly: 12.4 m and 830.6 m are rounded to 12 and 831
    // in the message.
    engine.height = [](double lon, double) { return lon < 10.01 ? 12.4f : 830.6f; };
    const ToolOutput tint = run("tint", {}, {{"ramp", 3}}, &engine, {}, view);
    EXPECT_EQ(tint.message, QStringLiteral("Elevation 12 m to 831 m"));
    EXPECT_EQ(tint.rasters.at(0).ramp, QStringLiteral("Magma"));
    EXPECT_EQ(tint.rasters.at(0).units, QStringLiteral("m"));
    // Ramp 9 is not in the list. The run still succeeds, with an empty ramp name.
    EXPECT_EQ(run("tint", {}, {{"ramp", 9}}, &engine, {}, view).rasters.at(0).ramp, QString());
}

TEST(TerrainRunners, ZonalAndCutFillLeaveUnknownHeightsEmpty)
{
    vesk::test::HeightsEngine engine;
    // Heights only west of 10.0055: all of A, the western edge of B.
    engine.height = [](double lon, double) { return lon < 10.0055 ? 100.0f : std::nanf(""); };
    FeatureSet areas = vesk::test::areaLayer();
    // C lies entirely where no height is known; a fourth feature is empty.
    areas.features.push_back({3, vesk::test::box(10.02, 50.0, 10.03, 50.01), {std::string("C")}});
    areas.features.push_back({4, vesk::gis::Geometry{vesk::gis::GeometryKind::Polygon, {}, {}}, {std::string("D")}});

    const ToolOutput zonal = run("zonal", {{"input", &areas}}, {}, &engine);
    const auto &z = zonal.layers.at(0).features;
    // Position 0 is the area's name and the four statistics follow. On level ground at 100 m the
    // first of them is 100 and the last 0.
    EXPECT_EQ(number(z[0].values[1]), 100);
    EXPECT_EQ(number(z[0].values[4]), 0);
    // Just a strip of B has heights. The statistics use that strip and do not count the missing
    // samples as 0, which would pull the value below 100.
    EXPECT_EQ(number(z[1].values[1]), 100);
    for (int i : {2, 3})
        for (int f = 1; f <= 4; ++f)
            EXPECT_TRUE(vesk::gis::isNull(z[i].values[f])) << i;

    // Uses a fixed level of 90 m in place of each area's mean. The three new values are the cut
    // volume, the fill volume and the level.
    const ToolOutput cut = run("cutfill", {{"input", &areas}}, {{"mean", false}, {"level", 90.0}}, &engine);
    const auto &c = cut.layers.at(0).features;
    EXPECT_GT(number(c[0].values[1]), 0); // ground 10 m above the level
    EXPECT_EQ(number(c[0].values[2]), 0);
    EXPECT_EQ(number(c[0].values[3]), 90);
    for (int i : {2, 3})
        for (int f = 1; f <= 3; ++f)
            EXPECT_TRUE(vesk::gis::isNull(c[i].values[f])) << i; // never 0
    // The message formats its numbers with the default locale, so the expected text has to do the
    // same to hold on any machine.
    const QLocale locale;
    // A and B alone make up the total. The values of C and D are null, and number() would turn the
    // sum into NaN. B is the area with heights in part of it and C the one without; D, having no
    // geometry, is in neither count.
    const double total = number(c[0].values[1]) + number(c[1].values[1]);
    EXPECT_EQ(cut.message, QStringLiteral("Cut %1 m³, fill 0 m³\nHeights were missing in part of 1 areas; their "
                                          "volumes count only the ground with heights.\nNo heights were known in 1 "
                                          "areas; their fields are left empty.")
                               .arg(locale.toString(total, 'f', 0)));

    // Levelled at its own mean, an area without heights still gets no numbers.
    const ToolOutput meanless = run("cutfill", {{"input", &areas}}, {}, &engine);
    for (int f = 1; f <= 3; ++f)
        EXPECT_TRUE(vesk::gis::isNull(meanless.layers.at(0).features[2].values[f]));
    // The ground under A is level at 100 m, so its mean is 100.
    EXPECT_EQ(number(meanless.layers.at(0).features[0].values[3]), 100);

    // A point holds no cell: no statistics.
    FeatureSet pointy = vesk::test::areaLayer();
    // The point replaces the polygon of the first area just in this copy. B must still get its
    // statistics, since one unusable feature does not end the run.
    pointy.features[0].geometry = vesk::gis::makePoint(10.001, 50.001);
    const ToolOutput zp = run("zonal", {{"input", &pointy}}, {}, &engine);
    EXPECT_TRUE(vesk::gis::isNull(zp.layers.at(0).features[0].values[1]));
    EXPECT_EQ(number(zp.layers.at(0).features[1].values[1]), 100);

    // Each area levelled at its own mean.
    engine.height = [](double lon, double) { return float((lon - 10.0) * 10000.0); };
    const ToolOutput mean = run("cutfill", {{"input", &areas}}, {}, &engine);
    const auto &m = mean.layers.at(0).features;
    // Heights are 10,000 m per degree east of 10°, so a mean of 25 m belongs to an area centred on
    // 10.0025° and 95 m to one centred on 10.0095°. The tolerance of 1 m leaves room for the cells
    // that fall on an edge.
    EXPECT_NEAR(number(m[0].values[3]), 25, 1);
    EXPECT_NEAR(number(m[1].values[3]), 95, 1);
    EXPECT_TRUE(mean.message.startsWith(QStringLiteral("Cut ")));
}

TEST(DensityRunners, BoxesErrorsAndTheFaintMargin)
{
    FeatureSet one;
    one.name = "p";
    one.kind = vesk::gis::GeometryKind::Point;
    one.fields = {{"w", vesk::gis::FieldType::Double}};
    // The weight is 0, which makes no difference until the field is chosen as the weight near the
    // end.
    one.features.push_back({1, vesk::gis::makePoint(0, 0), {0.0}});
    ToolOutput d = run("density", {{"input", &one}});
    ASSERT_EQ(d.rasters.size(), 1u) << d.error.toStdString();
    // The box reaches 1000 m beyond the point on each side, at 111,320 m to a degree. On the
    // equator a degree of longitude is as long as one of latitude, so both edges agree.
    EXPECT_NEAR(d.rasters[0].grid.bounds.maxY, 1000 / 111320.0, 1e-12);
    EXPECT_NEAR(d.rasters[0].grid.bounds.maxX, 1000 / 111320.0, 1e-12);
    EXPECT_EQ(d.rasters[0].grid.columns, 256);
    EXPECT_EQ(d.rasters[0].units, QStringLiteral("per km²"));
    EXPECT_EQ(d.rasters[0].ramp, QStringLiteral("Heat"));
    const double high = d.rasters[0].high;
    // Counts the cells that have a value, because the check in the loop would pass without testing
    // anything if the whole grid were NaN.
    size_t kept = 0;
    for (float v : d.rasters[0].grid.samples) {
        if (!std::isnan(v)) {
            ++kept;
            // Cells at or below 2 % of the peak are set to NaN, so the outer margin of the surface
            // is not drawn.
            EXPECT_GT(v, 0.02 * high);
        }
    }
    EXPECT_GT(kept, 0u);
    one.features[0].geometry = vesk::gis::makePoint(0, 60);
    d = run("density", {{"input", &one}}, {{"resolution", 2}});
    EXPECT_EQ(d.rasters.at(0).grid.columns, 1024);
    const auto &b = d.rasters[0].grid.bounds;
    // At 60° north a degree of longitude is half as long (cos 60° = 0.5). The box must span twice
    // as many degrees across as up to be square on the ground.
    EXPECT_NEAR((b.maxX - b.minX) / (b.maxY - b.minY), 2.0, 1e-9);
    // The single point weighs 0, so the sum is 0 everywhere and there is nothing to draw.
    EXPECT_EQ(run("density", {{"input", &one}}, {{"weight", QStringLiteral("w")}}).error, QStringLiteral("the density is empty"));
    FeatureSet none = one;
    none.features.clear();
    EXPECT_EQ(run("density", {{"input", &none}}).error, QStringLiteral("the layer has no points"));
    EXPECT_EQ(run("idw", {{"input", &none}}).error, QStringLiteral("the layer has no points"));

    FeatureSet depth = vesk::test::pointLayer();
    // Renaming the field shows that the raster's name comes from the chosen field.
    depth.fields[1].name = "depth";
    const ToolOutput idw = run("idw", {{"input", &depth}}, {{"value", QStringLiteral("depth")}});
    ASSERT_EQ(idw.rasters.size(), 1u) << idw.error.toStdString();
    EXPECT_EQ(idw.rasters[0].name, QStringLiteral("Interpolated depth"));
    // The lattice's nodes miss the points slightly: the range is that of the values, nearly.
    EXPECT_NEAR(idw.rasters[0].low, 1, 0.01);
    EXPECT_NEAR(idw.rasters[0].high, 5, 0.01);
    // With so small a radius no node of the lattice has a point within reach. All cells stay
    // empty, and that is an error rather than a blank raster.
    EXPECT_EQ(run("idw", {{"input", &depth}}, {{"value", QStringLiteral("depth")}, {"radius", 0.001}}).error,
              QStringLiteral("the surface is empty"));
}

TEST(SelectionRunners, AttributesLocationAndSummary)
{
    FeatureSet points = vesk::test::pointLayer();
    const ToolOutput three = run("selattr", {{"input", &points}}, {{"where", QStringLiteral("value > 2")}});
    EXPECT_EQ(three.message, QStringLiteral("3 features selected"));
    // The result lists positions, not ids: the points with values 3, 4 and 5 are at 2, 3 and 4.
    EXPECT_EQ(three.selections.at("input"), (std::vector<size_t>{2, 3, 4}));
    // An expression that does not parse leaves no entry in the selections. An empty list under
    // "input" would instead say that nothing matched.
    const ToolOutput bad = run("selattr", {{"input", &points}}, {{"where", QStringLiteral("value >>> ")}});
    EXPECT_FALSE(bad.error.isEmpty());
    EXPECT_TRUE(bad.selections.empty());

    FeatureSet areas = vesk::test::areaLayer();
    // Both areas touch p3 (A's corner is not near it, B holds it); it is listed once.
    const ToolOutput touch = run("selloc", {{"target", &points}, {"source", &areas}});
    EXPECT_EQ(touch.selections.at("target"), (std::vector<size_t>{0, 1, 2, 3}));
    // The source layer's selection counts. With A alone, the points in B drop out.
    const ToolOutput onlyA = run("selloc", {{"target", &points}, {"source", &areas}}, {}, nullptr, {{"source", {0}}});
    EXPECT_EQ(onlyA.selections.at("target"), (std::vector<size_t>{0, 1}));
    // p3 lies 72 m east of A: within 100 m of it, not within 50 m.
    EXPECT_EQ(run("selloc", {{"target", &points}, {"source", &areas}}, {{"distance", 100.0}}, nullptr, {{"source", {0}}})
                  .selections.at("target"),
              (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(run("selloc", {{"target", &points}, {"source", &areas}}, {{"distance", 50.0}}, nullptr, {{"source", {0}}})
                  .selections.at("target"),
              (std::vector<size_t>{0, 1}));

    const ToolOutput names = run("summary", {{"input", &points}}, {{"field", QStringLiteral("name")}});
    // A text field gets the counts alone; the numeric lines are left out.
    EXPECT_EQ(names.message, QStringLiteral("name\nCount 5   Null 0   Unique 5"));
    // Positions 0 and 3 hold the values 1 and 4. Both lie 1.5 from the mean of 2.5, and the
    // deviation is 1.5 because the squares are divided by the number of values; dividing by one
    // less would give about 2.12.
    const ToolOutput two =
        run("summary", {{"input", &points}}, {{"field", QStringLiteral("value")}}, nullptr, {{"input", {0, 3}}});
    // de_DE: decimal commas.
    EXPECT_EQ(two.message, QStringLiteral("value\nCount 2   Null 0   Unique 2\nMin 1   Max 4\nSum 5\nMean 2,5   "
                                          "Median 2,5\nStd dev 1,5"));
    // An unknown field is no error. The summary reports zero values, though the layer has five
    // features.
    EXPECT_EQ(run("summary", {{"input", &points}}, {{"field", QStringLiteral("nothing")}}).message,
              QStringLiteral("nothing\nCount 0   Null 0   Unique 0"));
}

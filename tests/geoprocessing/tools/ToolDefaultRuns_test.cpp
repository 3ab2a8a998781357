// Every tool of the catalogue run with its defaults on the small fixture
// layers: what it makes (layers, features, fields, rasters) and what it says.

#include <gtest/gtest.h>

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

#include "geoprocessing/tools/ToolRegistry.h"
#include "tests/geoprocessing/tools/HeightsEngine.h"
#include "tests/geoprocessing/tools/ToolFixtures.h"

using namespace vesk::geoprocessing::tools;
using vesk::gis::FeatureSet;
using vesk::test::fieldNames;

namespace {

// One expected run. The raster and names entries decide how it is checked: a raster name means one
// picture, field names mean one layer, and neither means that the tool only selects or reports.
struct Row {
    const char *id;
    std::vector<std::pair<const char *, char>> layers; // key → 'p' points, 'a' areas, 'c' other areas, 'l' lines
    std::map<QString, QString> fields;
    size_t features;                // over the first output layer; ignored for raster runs
    std::vector<std::string> names; // fields of the first output layer
    QString raster;                 // name of the one raster, or empty for a layer run
    QString message;                // exact, or the start of it when it ends in "…"
};

// Heights rising north from 10 m at 50° N to 390 m at 50.02° N.
float plane(double, double lat) { return float(10.0 + 380.0 * (lat - 50.0) / 0.02); }

// Every tool of the catalogue with the layers it runs on and what it makes.
const std::vector<Row> &catalogue()
{
    // The columns of the point layer. Tools that pass the points through keep exactly these, and
    // others add their own after them.
    const std::vector<std::string> pf{"name", "value", "pop"};
    // Built once and shared by two tests. The counts hang together: four of the five points lie in
    // the areas, so clip and intersect keep 4, erase keeps 1, and merging two point layers gives
    // 10. A change to the fixture layers shifts several rows at once.
    static const std::vector<Row> rows = {
        {"buffer", {{"input", 'p'}}, {}, 5, {"name", "value", "pop", "buffer_m"}, {}, {}},
        {"clip", {{"input", 'p'}, {"clip", 'a'}}, {}, 4, pf, {}, {}},
        {"erase", {{"input", 'p'}, {"erase", 'a'}}, {}, 1, pf, {}, {}},
        {"intersect", {{"a", 'p'}, {"b", 'a'}}, {}, 4, {"name", "value", "pop", "name_2"}, {}, {}},
        {"union", {{"a", 'a'}, {"b", 'c'}}, {}, 4, {"name", "name_2"}, {}, {}},
        {"dissolve", {{"input", 'p'}}, {}, 1, {"count"}, {}, {}},
        {"merge", {{"a", 'p'}, {"b", 'p'}}, {}, 10, {"name", "value", "pop", "source"}, {}, {}},
        {"spatialjoin", {{"target", 'p'}, {"join", 'a'}}, {}, 5, {"name", "value", "pop", "name_2", "join_count"}, {}, {}},
        {"countpoints", {{"areas", 'a'}, {"points", 'p'}}, {}, 2, {"name", "point_count"}, {}, {}},
        {"near", {{"input", 'p'}, {"near", 'a'}}, {}, 5, {"name", "value", "pop", "near_fid", "near_m"}, {}, {}},
        {"convexhull", {{"input", 'p'}}, {}, 1, {"count"}, {}, {}},
        {"concavehull", {{"input", 'p'}}, {}, 1, {"points"}, {}, {}},
        {"centroids", {{"input", 'a'}}, {}, 2, {"name"}, {}, {}},
        {"envelopes", {{"input", 'l'}}, {}, 2, {"name"}, {}, {}},
        {"vertices", {{"input", 'l'}}, {}, 5, {"name", "vertex"}, {}, {}},
        {"polytolines", {{"input", 'a'}}, {}, 2, {"name"}, {}, {}},
        {"linestopolys", {{"input", 'l'}}, {}, 1, {"name"}, {}, {}},
        {"explode", {{"input", 'l'}}, {}, 2, {"name"}, {}, {}},
        {"simplify", {{"input", 'l'}}, {}, 2, {"name"}, {}, "5 vertices became 5"},
        {"densify", {{"input", 'l'}}, {}, 2, {"name"}, {}, {}},
        {"repair", {{"input", 'a'}}, {}, 2, {"name"}, {}, "0 geometries repaired\n"},
        {"geomattrs", {{"input", 'a'}}, {}, 2, {"name", "area_km2", "perim_km", "x_lon", "y_lat"}, {}, {}},
        {"grid", {{"extent", 'a'}}, {}, 12, {"cell", "row", "col"}, {}, {}},
        {"rings", {}, {}, 4, {"radius_m", "label"}, {}, {}},
        {"delaunay", {{"input", 'p'}}, {}, 4, {"triangle"}, {}, {}},
        {"thiessen", {{"input", 'p'}}, {}, 5, pf, {}, {}},
        {"contours", {}, {}, 19, {"elev_m", "kind"}, {}, {}},
        {"hillshade", {}, {}, 0, {}, "Hillshade", {}},
        {"slope", {}, {}, 0, {}, "Slope", {}},
        {"aspect", {}, {}, 0, {}, "Aspect", {}},
        {"roughness", {}, {}, 0, {}, "Terrain Ruggedness", {}},
        {"tpi", {}, {}, 0, {}, "Topographic Position", {}},
        {"curvature", {}, {}, 0, {}, "Curvature", {}},
        {"tint", {}, {}, 0, {}, "Elevation", "Elevation 10 m to 390 m"},
        {"zonal", {{"input", 'a'}}, {}, 2, {"name", "elev_min", "elev_max", "elev_mean", "relief_m"}, {}, {}},
        {"cutfill", {{"input", 'a'}}, {}, 2, {"name", "cut_m3", "fill_m3", "level_m"}, {}, "Cut …"},
        {"density", {{"input", 'p'}}, {}, 0, {}, "Density", {}},
        {"idw", {{"input", 'p'}}, {{"value", "value"}}, 0, {}, "Interpolated value", {}},
        {"selattr", {{"input", 'p'}}, {}, 0, {}, {}, "5 features selected"},
        {"selloc", {{"target", 'p'}, {"source", 'a'}}, {}, 0, {}, {}, "4 features selected"},
        {"summary", {{"input", 'p'}}, {{"field", "name"}}, 0, {}, {}, "name\nCount 5   Null 0   Unique 5"},
    };
    return rows;
}

} // namespace

TEST(ToolDefaultRuns, EveryToolWithItsDefaults)
{
    const std::vector<Row> &rows = catalogue();
    // A tool added to the registry without a row here fails at once, so the table cannot fall
    // behind.
    ASSERT_EQ(rows.size(), toolRegistry().size());

    vesk::test::HeightsEngine engine;
    engine.height = plane;
    // The square covers exactly the latitudes over which the plane rises from 10 m to 390 m. The
    // range in the tint tool's message depends on it.
    vesk::gis::Bounds view;
    view.minX = 10.0;
    view.minY = 50.0;
    view.maxX = 10.02;
    view.maxY = 50.02;

    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        const ToolSpec *tool = findTool(QString::fromLatin1(row.id));
        ASSERT_NE(tool, nullptr);
        // The layers are made afresh for each row, so that a tool that changed its input could not
        // affect the rows after it.
        FeatureSet points = vesk::test::pointLayer();
        FeatureSet points2 = vesk::test::pointLayer();
        FeatureSet areas = vesk::test::areaLayer();
        FeatureSet others = vesk::test::otherAreaLayer();
        FeatureSet lines = vesk::test::lineLayer();
        std::map<QString, FeatureSet *> layers;
        for (const auto &[key, which] : row.layers) {
            // When a tool takes points twice, the second layer must be a separate object. For
            // merge, "a" is already in the map when "b" is reached, so "b" gets points2. This
            // relies on "a" being listed before "b" in the row.
            FeatureSet *set = which == 'p'   ? (layers.count(QStringLiteral("a")) ? &points2 : &points)
                              : which == 'a' ? &areas
                              : which == 'c' ? &others
                                             : &lines;
            layers[QString::fromLatin1(key)] = set;
        }
        ToolInput in = vesk::test::defaultInput(*tool, layers, row.fields);
        in.viewExtent = view;
        // The engine is handed to each tool, whether or not it reads heights, so the loop needs no
        // list of terrain tools.
        in.engine = &engine;
        // The rings tool has no input layer to take a place from, so it is given a centre,
        // latitude first. This one is the middle of the view.
        if (tool->id == QLatin1String("rings"))
            in.values[QStringLiteral("centre")] = QStringLiteral("50.01, 10.01");
        const ToolOutput out = tool->run(in);
        ASSERT_TRUE(out.error.isEmpty()) << out.error.toStdString();
        if (!row.raster.isEmpty()) {
            // An assertion rather than an expectation, because the checks below index the first
            // raster.
            ASSERT_EQ(out.rasters.size(), 1u);
            EXPECT_TRUE(out.layers.empty());
            EXPECT_EQ(out.rasters[0].name, row.raster);
            EXPECT_GT(out.rasters[0].image.width, 0);
            // Four bytes per pixel and no padding between rows.
            EXPECT_EQ(out.rasters[0].image.pixels.size(),
                      size_t(out.rasters[0].image.width) * size_t(out.rasters[0].image.height) * 4);
            EXPECT_EQ(out.rasters[0].opacity, 1.0);
        } else if (row.names.empty()) {
            // Selection and statistics tools answer with a message or a selection and must not
            // leave an empty layer behind.
            EXPECT_TRUE(out.layers.empty());
            EXPECT_TRUE(out.rasters.empty());
        } else {
            ASSERT_EQ(out.layers.size(), 1u);
            EXPECT_TRUE(out.rasters.empty());
            EXPECT_EQ(out.layers[0].features.size(), row.features);
            // Compares the order of the columns as well as their names.
            EXPECT_EQ(fieldNames(out.layers[0]), row.names);
        }
        // The ellipsis is one character, so chopping one leaves the prefix: "Cut …" is checked as
        // "Cut ". Other rows must match in full, and an empty entry means that the tool has to
        // stay silent.
        if (row.message.endsWith(QStringLiteral("…")))
            EXPECT_TRUE(out.message.startsWith(row.message.chopped(1))) << out.message.toStdString();
        else
            EXPECT_EQ(out.message, row.message);
        // The input layers are never changed by a run.
        EXPECT_EQ(points.features.size(), 5u);
        // Tools such as buffer and near add columns to their result. If they wrote into the layer
        // they were given, a fourth field would show up here.
        EXPECT_EQ(points.fields.size(), 3u);
        EXPECT_EQ(areas.fields.size(), 1u);
    }
}

// Checks the name each tool gives its result: the input layer's name with a suffix, or a fixed
// name.
TEST(ToolDefaultRuns, ResultLayersAreNamedAfterTheirInput)
{
    struct Case {
        const char *id;
        std::string name;
    };
    // The prefixes show which fixture was the input: "posts" for points, "tracks" for lines and
    // "zones" for areas. Rings and grid have fixed names, even though grid is given an extent
    // layer here.
    const std::vector<Case> cases = {{"merge", "posts merged"},         {"near", "posts near"},
                                     {"simplify", "tracks simplified"}, {"densify", "tracks densified"},
                                     {"zonal", "zones elevation"},      {"cutfill", "zones cut fill"},
                                     {"rings", "Range rings"},          {"grid", "Grid"}};
    vesk::test::HeightsEngine engine;
    engine.height = plane;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const ToolSpec *tool = findTool(QString::fromLatin1(c.id));
        FeatureSet points = vesk::test::pointLayer();
        FeatureSet points2 = vesk::test::pointLayer();
        FeatureSet areas = vesk::test::areaLayer();
        FeatureSet lines = vesk::test::lineLayer();
        // One map serves all cases, with the points as the usual input. Merge finds its two layers
        // under "a" and "b", and its result is named after the first.
        std::map<QString, FeatureSet *> layers = {
            {"input", &points}, {"a", &points}, {"b", &points2}, {"near", &areas}, {"extent", &areas}};
        // These two work on lines, so the points are replaced under the same key. The next
        // condition does the same with areas.
        if (tool->id == QLatin1String("simplify") || tool->id == QLatin1String("densify"))
            layers[QStringLiteral("input")] = &lines;
        if (tool->id == QLatin1String("zonal") || tool->id == QLatin1String("cutfill"))
            layers[QStringLiteral("input")] = &areas;
        ToolInput in = vesk::test::defaultInput(*tool, layers);
        in.engine = &engine;
        // Set for each case to keep the loop simple, though it is the rings tool that needs it.
        in.values[QStringLiteral("centre")] = QStringLiteral("50, 10");
        const ToolOutput out = tool->run(in);
        // The error text goes into the failure, since a tool that refused its input would show up
        // here as a missing layer.
        ASSERT_EQ(out.layers.size(), 1u) << out.error.toStdString();
        EXPECT_EQ(out.layers[0].name, c.name);
    }
}

// Gives each registered tool input that it may not be able to use. The results are not fixed: a
// tool may refuse or produce something, but either answer has to be well formed.
TEST(ToolDefaultRuns, EmptyAndWrongKindLayersGiveResultsOrPlainErrors)
{
    vesk::test::HeightsEngine engine;
    engine.height = plane;
    // The usual fields and kind with no features, which leaves a tool without bounds or a first
    // feature to start from.
    FeatureSet emptyPoints = vesk::test::pointLayer();
    emptyPoints.features.clear();
    // Features with attributes but no geometry. The numeric field lets the tools that need a value
    // column get past their field check and meet the missing shapes.
    FeatureSet table;
    table.name = "table";
    table.fields = {{"value", vesk::gis::FieldType::Double}};
    table.features.push_back({1, {}, {1.0}});
    table.features.push_back({2, {}, {2.0}});
    FeatureSet lines = vesk::test::lineLayer();
    // Three layers times the whole registry, so a new tool is covered as soon as it is registered.
    for (FeatureSet *given : {&emptyPoints, &table, &lines}) {
        for (const ToolSpec &tool : toolRegistry()) {
            SCOPED_TRACE(tool.id.toStdString() + " on " + given->name);
            std::map<QString, FeatureSet *> layers;
            // The same layer goes under each layer key, so a tool with two inputs gets one object
            // twice.
            for (const ToolParam &p : tool.params)
                if (p.kind == ToolParamKind::Layer)
                    layers[p.key] = given;
            // The empty points and the table have a "value" field, but the lines have only "name".
            // For the lines these settings therefore name a field that does not exist.
            ToolInput in = vesk::test::defaultInput(tool, layers, {{"value", "value"}, {"field", "value"}});
            in.engine = &engine;
            in.values[QStringLiteral("centre")] = QStringLiteral("50, 10");
            const ToolOutput out = tool.run(in);
            // A refusal must be complete: no half-made layer or raster beside the error, and a
            // message without a full stop at its end.
            if (!out.error.isEmpty()) {
                EXPECT_TRUE(out.layers.empty() && out.rasters.empty());
                EXPECT_FALSE(out.error.endsWith('.')) << out.error.toStdString();
            }
            // A feature may have fewer values than there are fields, but a surplus value would
            // belong to no column.
            for (const FeatureSet &layer : out.layers)
                for (const auto &f : layer.features)
                    EXPECT_LE(f.values.size(), layer.fields.size());
        }
    }
}

namespace {

// One vertex that is no place among the good ones of a fixture layer: a
// sixth point at (inf, 46), a NaN longitude inside the line L1, an infinite
// latitude inside the ring of area A (C for the other areas).
void addNonFiniteVertex(FeatureSet &set, char which)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The letters are those of the catalogue rows, so a row tells both which layer to use and how
    // to spoil it.
    switch (which) {
    // A point is a single vertex, so the bad one comes as a feature of its own. Its three values
    // follow the types of name, value and pop, so the position is the only thing wrong with it.
    case 'p': {
        vesk::gis::Feature bad;
        bad.id = 6;
        bad.geometry = vesk::gis::makePoint(inf, 46);
        bad.values = {std::string("p6"), 6.0, int64_t(60)};
        set.features.push_back(std::move(bad));
        break;
    }
    // Goes in as the second vertex, leaving the line's ends as they were. The latitude is good:
    // one non-finite coordinate is enough to rule a vertex out.
    case 'l': {
        auto &part = set.features[0].geometry.parts[0];
        part.insert(part.begin() + 1, vesk::gis::Coord{nan, 50.01, nan});
        break;
    }
    // Covers both area layers, 'a' and 'c'. The vertex goes in third, inside the outer ring, so
    // the ring's first and last vertices stay in place. Here the latitude is the bad one, unlike
    // in the other two cases.
    default: {
        auto &ring = set.features[0].geometry.polygons[0][0];
        ring.insert(ring.begin() + 2, vesk::gis::Coord{10.002, inf, nan});
        break;
    }
    }
}

// Looks at both places where geometry keeps vertices, the parts of points and lines and the rings
// of polygons. Only longitude and latitude are checked. A set without vertices passes.
bool allFinite(const FeatureSet &set)
{
    for (const auto &f : set.features) {
        for (const auto &part : f.geometry.parts)
            for (const auto &c : part)
                if (!std::isfinite(c.lon) || !std::isfinite(c.lat))
                    return false;
        for (const auto &polygon : f.geometry.polygons)
            for (const auto &ring : polygon)
                for (const auto &c : ring)
                    if (!std::isfinite(c.lon) || !std::isfinite(c.lat))
                        return false;
    }
    return true;
}

} // namespace

TEST(ToolDefaultRuns, ANonFiniteVertexIsSkippedAndCounted)
{
    // Every tool that reads a layer, run on the fixture layers and again with
    // one non-finite vertex added to each: the second run succeeds, says how
    // many vertices it skipped, puts no such coordinate in any result, and
    // covers the same ground as the first.
    vesk::test::HeightsEngine engine;
    // Both runs read the same terrain, so a difference between them can come only from the added
    // vertex.
    engine.height = plane;
    vesk::gis::Bounds view;
    view.minX = 10.0;
    view.minY = 50.0;
    view.maxX = 10.02;
    view.maxY = 50.02;

    for (const Row &row : catalogue()) {
        SCOPED_TRACE(row.id);
        const ToolSpec *tool = findTool(QString::fromLatin1(row.id));
        ASSERT_NE(tool, nullptr);
        // A copy, because the catalogue is shared and the loop below may add an entry to it.
        std::vector<std::pair<const char *, char>> given = row.layers;
        // The terrain tools take their area from an optional layer: points.
        for (const ToolParam &p : tool->params) {
            // The grid tool already lists its extent in the catalogue. Without this check it would
            // be listed twice and one vertex too many would be expected.
            const bool listed =
                std::any_of(given.begin(), given.end(), [&](const auto &g) { return p.key == QLatin1String(g.first); });
            // Tools such as slope have no layer in their row and would otherwise be skipped.
            // Giving them the points as extent brings them into the test.
            if (p.kind == ToolParamKind::Layer && p.key == QLatin1String("extent") && !listed)
                given.emplace_back("extent", 'p');
        }
        // The rings tool ends up here, which is why no centre is set in this test.
        if (given.empty())
            continue; // no layer to hold a vertex
        // Builds all layers anew on each call, so the vertex added for the second run cannot reach
        // the first.
        const auto run = [&](bool poisoned) {
            FeatureSet points = vesk::test::pointLayer();
            FeatureSet points2 = vesk::test::pointLayer();
            FeatureSet areas = vesk::test::areaLayer();
            FeatureSet others = vesk::test::otherAreaLayer();
            FeatureSet lines = vesk::test::lineLayer();
            std::map<QString, FeatureSet *> layers;
            for (const auto &[key, which] : given) {
                // Separate point layers matter for the count too: with one object under both keys,
                // merge would have two bad vertices in the same layer, which it would then read
                // twice.
                FeatureSet *set = which == 'p'   ? (layers.count(QStringLiteral("a")) ? &points2 : &points)
                                  : which == 'a' ? &areas
                                  : which == 'c' ? &others
                                                 : &lines;
                if (poisoned)
                    addNonFiniteVertex(*set, which);
                layers[QString::fromLatin1(key)] = set;
            }
            ToolInput in = vesk::test::defaultInput(*tool, layers, row.fields);
            in.viewExtent = view;
            in.engine = &engine;
            return tool->run(in);
        };
        // The untouched run is the yardstick. Its own success is asserted first, so that a general
        // failure is not blamed on the vertex.
        const ToolOutput clean = run(false);
        const ToolOutput out = run(true);
        ASSERT_TRUE(clean.error.isEmpty()) << clean.error.toStdString();
        ASSERT_TRUE(out.error.isEmpty()) << out.error.toStdString();
        // Each given layer got exactly one bad vertex, so the number of layers is the number
        // skipped. Buffer reads one layer and needs the singular; clip reads two and must say "2
        // vertices".
        const QString note = given.size() == 1
                                 ? QStringLiteral("1 vertex without a finite position skipped")
                                 : QStringLiteral("%1 vertices without a finite position skipped").arg(given.size());
        // Only the end is compared, because some tools have a message of their own, such as the
        // vertex count of simplify, and the note comes after it.
        EXPECT_TRUE(out.message.endsWith(note)) << out.message.toStdString();
        // Without a bad vertex there must be no note, not even one that counts zero.
        EXPECT_FALSE(clean.message.contains(QStringLiteral("skipped"))) << clean.message.toStdString();

        ASSERT_EQ(out.layers.size(), clean.layers.size());
        for (std::size_t i = 0; i < out.layers.size(); ++i) {
            EXPECT_TRUE(allFinite(out.layers[i]));
            // The bounds show whether the vertex leaked into the result: the infinite longitude of
            // the sixth point would push maxX out to infinity. Feature counts are not compared.
            const vesk::gis::Bounds a = clean.layers[i].bounds();
            const vesk::gis::Bounds b = out.layers[i].bounds();
            // A result without any extent is allowed, but then in both runs. The corners are
            // compared only when both have one.
            EXPECT_EQ(a.isValid(), b.isValid());
            if (a.isValid() && b.isValid()) {
                EXPECT_DOUBLE_EQ(a.minX, b.minX);
                EXPECT_DOUBLE_EQ(a.minY, b.minY);
                EXPECT_DOUBLE_EQ(a.maxX, b.maxX);
                EXPECT_DOUBLE_EQ(a.maxY, b.maxY);
            }
        }
        // For rasters, the extent and the size of the grid are compared but not the samples. An
        // infinite position taken into the extent would change both or make the grid invalid.
        ASSERT_EQ(out.rasters.size(), clean.rasters.size());
        for (std::size_t i = 0; i < out.rasters.size(); ++i) {
            const vesk::geoprocessing::Grid &a = clean.rasters[i].grid;
            const vesk::geoprocessing::Grid &b = out.rasters[i].grid;
            EXPECT_TRUE(b.isValid());
            EXPECT_EQ(b.columns, a.columns);
            EXPECT_EQ(b.rows, a.rows);
            EXPECT_DOUBLE_EQ(b.bounds.minX, a.bounds.minX);
            EXPECT_DOUBLE_EQ(b.bounds.minY, a.bounds.minY);
            EXPECT_DOUBLE_EQ(b.bounds.maxX, a.bounds.maxX);
            EXPECT_DOUBLE_EQ(b.bounds.maxY, a.bounds.maxY);
        }
    }
}

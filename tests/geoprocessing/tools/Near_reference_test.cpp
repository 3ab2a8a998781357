// The Near tool against @turf/turf (pinned under tests/reference): for
// scattered points, the nearest of several lines and of several areas, and
// the distance to it.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "geoprocessing/tools/ToolRegistry.h"
#include "tests/geoprocessing/tools/ToolFixtures.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis::document;
using nlohmann::json;
using vesk::gis::FeatureSet;

namespace {

// The folder is used twice: to see whether turf is installed, and as the argument that tells the
// node script where to load it from.
std::filesystem::path modules() { return vesk::test::sourceDir() / "tests" / "reference" / "geoprocessing" / "node_modules"; }

// Writes vertices as GeoJSON positions, longitude first. A GeoJSON ring must end on its first
// position, so close repeats it for areas. Lines pass false, or they would gain a segment back to
// their start. With close set, the vertices must not be empty.
template <class Coords>
json coords(const Coords &cs, bool close)
{
    json out = json::array();
    for (const auto &c : cs)
        out.push_back({c.lon, c.lat});
    if (close)
        out.push_back({cs.front().lon, cs.front().lat});
    return out;
}

} // namespace

TEST(NearReference, NearestFeatureAndDistanceAgreeWithTurf)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("node") && std::filesystem::exists(modules() / "@turf" / "turf"),
                      "node and @turf/turf (scripts/setup installs them)");
    // The fixed seed repeats the same shapes on each run, so a failure can be reproduced. Adding
    // or reordering draws changes all the shapes that come after.
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> lon(10.0, 10.1), lat(50.0, 50.1), step(-0.02, 0.02);
    FeatureSet points;
    points.name = "points";
    points.kind = vesk::gis::GeometryKind::Point;
    for (int i = 0; i < 40; ++i)
        points.features.push_back({i + 1, vesk::gis::makePoint(lon(rng), lat(rng)), {}});
    FeatureSet lines;
    lines.kind = vesk::gis::GeometryKind::Line;
    // Each line starts at a random place and takes three steps of at most 0.02 degrees either way,
    // giving four vertices. Lines have ids from 100 and areas from 200, so an id cannot be
    // mistaken for an index or for a point's id.
    for (int i = 0; i < 6; ++i) {
        std::vector<vesk::gis::Coord> cs{{lon(rng), lat(rng)}};
        for (int k = 0; k < 3; ++k)
            cs.push_back({cs.back().lon + step(rng), cs.back().lat + step(rng)});
        lines.features.push_back({100 + i, vesk::gis::makeLine(cs), {}});
    }
    FeatureSet areas;
    areas.kind = vesk::gis::GeometryKind::Polygon;
    // The corners are kept apart from the polygons so that containment can be counted below with
    // plain comparisons, without either library.
    struct Box {
        double west, south, east, north;
    };
    std::vector<Box> boxes;
    for (int i = 0; i < 4; ++i) {
        const double w = lon(rng), s = lat(rng);
        boxes.push_back({w, s, w + 0.01, s + 0.007});
        areas.features.push_back({200 + i, vesk::test::box(w, s, w + 0.01, s + 0.007), {}});
    }
    // A point inside each area, so the inside case is always there.
    for (const Box &b : boxes)
        points.features.push_back(
            {int64_t(points.features.size() + 1), vesk::gis::makePoint((b.west + b.east) / 2, (b.south + b.north) / 2), {}});
    // Counts points strictly inside at least one box. A point in two overlapping boxes counts
    // once, just as its distance is 0 only once.
    int insideBoxes = 0;
    for (const auto &f : points.features) {
        const auto &p = f.geometry.parts[0][0];
        bool in = false;
        for (const Box &b : boxes)
            in = in || (p.lon > b.west && p.lon < b.east && p.lat > b.south && p.lat < b.north);
        insideBoxes += in;
    }

    for (const FeatureSet *near : {&lines, &areas}) {
        SCOPED_TRACE(near == &lines ? "lines" : "areas");
        json request;
        for (const auto &f : points.features)
            request["points"].push_back({f.geometry.parts[0][0].lon, f.geometry.parts[0][0].lat});
        // Features go out in layer order, because the replies are matched to them by index.
        for (const auto &f : near->features) {
            if (near == &lines)
                request["features"].push_back({{"type", "LineString"}, {"coordinates", coords(f.geometry.parts[0], false)}});
            else
                request["features"].push_back(
                    {{"type", "Polygon"}, {"coordinates", json::array({coords(f.geometry.polygons[0][0], true)})}});
        }
        const auto dir = vesk::test::makeTempDir("near");
        vesk::test::writeFile(dir / "in.json", request.dump());
        std::string out;
        const std::string command =
            "node " +
            vesk::test::shellQuote(
                (vesk::test::sourceDir() / "tests" / "geoprocessing" / "tools" / "near_reference.cjs").string()) +
            " " + vesk::test::shellQuote(modules().string()) + " < " + vesk::test::shellQuote((dir / "in.json").string());
        // The script's output is added to the failure text, so an error from node can be read in
        // the test log.
        ASSERT_EQ(vesk::test::runCommand(command, &out), 0) << out;
        const json turf = json::parse(out);
        // One row per point, and in each row one distance per feature.
        ASSERT_EQ(turf.size(), points.features.size());

        // The tool input takes pointers to non-const layers, while the loop holds const ones, so
        // the tool gets a copy.
        FeatureSet nearCopy = *near;
        vesk::geoprocessing::tools::ToolInput in =
            vesk::test::defaultInput(*vesk::geoprocessing::tools::findTool("near"), {{"input", &points}, {"near", &nearCopy}});
        const vesk::geoprocessing::tools::ToolOutput result = vesk::geoprocessing::tools::findTool("near")->run(in);
        ASSERT_EQ(result.layers.size(), 1u);
        const FeatureSet &got = result.layers[0];
        int inside = 0;
        int insideOurs = 0;
        for (size_t i = 0; i < got.features.size(); ++i) {
            const auto &row = turf[i];
            // Finds the smallest distance in turf's row. The strict comparison keeps the first of
            // equal ones, so a tie between overlapping areas settles on the lower index.
            size_t best = 0;
            for (size_t k = 1; k < row.size(); ++k)
                if (row[k].get<double>() < row[best].get<double>())
                    best = k;
            const double want = row[best].get<double>();
            // The points have no fields of their own, so the tool's id and distance are values 0
            // and 1. A missing distance becomes -1, which fails even where 0 is expected, since
            // the tolerance there is only 0.5.
            const double metres = vesk::gis::toNumber(got.features[i].values[1]).value_or(-1);
            const int64_t id = int64_t(vesk::gis::toNumber(got.features[i].values[0]).value_or(-1));
            // Half a metre plus half a percent: at 1000 m the two may differ by 5.5 m.
            EXPECT_NEAR(metres, want, 0.5 + 0.005 * want) << "point " << i;
            // A different nearest feature only where turf finds the two about equally near.
            if (id != near->features[best].id) {
                // Looks up the feature our tool chose, to compare turf's distance to it with
                // turf's best. An id that is not in the layer, such as the -1 of a missing value,
                // runs to the end and stops the test at the assertion.
                size_t chosen = 0;
                while (chosen < near->features.size() && near->features[chosen].id != id)
                    ++chosen;
                ASSERT_LT(chosen, near->features.size());
                EXPECT_NEAR(row[chosen].get<double>(), want, 0.5 + 0.005 * want) << "point " << i;
            }
            inside += want == 0.0;
            insideOurs += metres == 0.0;
        }
        // A point inside an area is at 0 m from it, for turf and for us.
        EXPECT_EQ(insideOurs, inside);
        if (near == &areas) {
            // Each box has its own centre among the points, so there are at least four. The
            // equality below then ties turf's zeros to the independent count.
            EXPECT_GE(insideBoxes, int(boxes.size()));
            EXPECT_EQ(inside, insideBoxes);
        }
    }
}

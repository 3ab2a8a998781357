// The county lines' shared borders against topojson: after loading, the
// edges of all pieces are exactly the edges of topojson-server's topology as
// topojson-client meshes it, each edge once, and every border two areas
// share stays with the area that comes first. Checked on a small grid of
// areas and on the boundaries file the build makes.

#include "app/reference/CountyOverlays.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include <gtest/gtest.h>

using nlohmann::json;
using vesk::app::reference::CountyOverlays;
using vesk::app::reference::CountyShape;
using Point = std::pair<double, double>;
using Edge = std::pair<Point, Point>;

namespace {

std::filesystem::path referenceFolder() { return vesk::test::sourceDir() / "tests" / "reference" / "geoprocessing"; }

bool haveReference()
{
    const auto modules = referenceFolder() / "node_modules";
    return vesk::test::haveProgram("node") && std::filesystem::exists(modules / "topojson-server" / "package.json") &&
           std::filesystem::exists(modules / "topojson-client" / "package.json");
}

Edge edgeOf(const Point &a, const Point &b) { return a < b ? Edge{a, b} : Edge{b, a}; }

// The meshes of the file: every arc ("all") and the arcs between two
// different areas ("shared"), as edges.
std::optional<std::pair<std::set<Edge>, std::set<Edge>>> meshOf(const std::filesystem::path &file)
{
    std::string out;
    const std::string command = "node " + vesk::test::shellQuote((referenceFolder() / "mesh.cjs").string()) + " < " +
                                vesk::test::shellQuote(file.string());
    if (vesk::test::runCommand(command, &out) != 0)
        return std::nullopt;
    const json answer = json::parse(out);
    auto edges = [](const json &lines) {
        std::set<Edge> set;
        for (const json &line : lines)
            for (std::size_t i = 1; i < line.size(); ++i) {
                const Point a{line[i - 1][0].get<double>(), line[i - 1][1].get<double>()};
                const Point b{line[i][0].get<double>(), line[i][1].get<double>()};
                if (a != b)
                    set.insert(edgeOf(a, b));
            }
        return set;
    };
    return std::pair{edges(answer.at("all")), edges(answer.at("shared"))};
}

// Loads the file as the overlay does and checks its pieces against the mesh.
void checkAgainstMesh(const std::filesystem::path &file)
{
    QFile in(QString::fromStdString(file.string()));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const std::vector<CountyShape> before = CountyOverlays::readCounties(in.readAll());
    ASSERT_FALSE(before.empty());
    std::vector<CountyShape> after = before;
    CountyOverlays::removeSharedEdges(after);

    const auto mesh = meshOf(file);
    ASSERT_TRUE(mesh.has_value()) << "mesh.cjs failed";
    const auto &[all, shared] = *mesh;
    ASSERT_FALSE(shared.empty());

    // Each edge in our pieces once, and together exactly the mesh.
    std::map<Edge, std::size_t> owner; // edge → area index holding it after the pass
    std::size_t repeats = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
        for (const auto &piece : after[i].pieces) {
            EXPECT_GE(piece.size(), 2u);
            for (std::size_t k = 1; k < piece.size(); ++k) {
                EXPECT_NE(piece[k - 1], piece[k]);
                if (!owner.emplace(edgeOf(piece[k - 1], piece[k]), i).second)
                    ++repeats;
            }
        }
    EXPECT_EQ(repeats, 0u);
    std::set<Edge> ours;
    for (const auto &[edge, area] : owner)
        ours.insert(edge);
    std::size_t missing = 0, extra = 0;
    for (const Edge &e : all)
        missing += ours.count(e) ? 0 : 1;
    for (const Edge &e : ours)
        extra += all.count(e) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "mesh edges not in our pieces";
    EXPECT_EQ(extra, 0u) << "our edges not in the mesh";

    // A shared border stays with the first area that has it.
    std::map<Edge, std::size_t> firstHolder;
    for (std::size_t i = 0; i < before.size(); ++i)
        for (const auto &ring : before[i].pieces)
            for (std::size_t k = 1; k < ring.size(); ++k)
                if (ring[k - 1] != ring[k])
                    firstHolder.emplace(edgeOf(ring[k - 1], ring[k]), i);
    std::size_t wrongOwner = 0;
    for (const Edge &e : shared) {
        const auto it = owner.find(e);
        ASSERT_NE(it, owner.end());
        // `after` has the same areas in the same order (none emptied here).
        if (after[it->second].name != before[firstHolder.at(e)].name)
            ++wrongOwner;
    }
    EXPECT_EQ(wrongOwner, 0u);
}

#define REQUIRE_REFERENCE()                                                                                                      \
    if (!haveReference())                                                                                                        \
    VESK_MISSING_TOOL() << "node or topojson-server/topojson-client are missing (scripts/setup installs them)"

} // namespace

TEST(CountyMeshReference, GridOfAreasWithHolesAndIslands)
{
    REQUIRE_REFERENCE();
    // A 4 × 3 grid of areas with borders of several points each (so the
    // rings meet along runs, not single edges), written from varied start
    // corners and directions, one with a hole, one with an island, one
    // with a repeated point.
    json features = json::array();
    const double step = 0.25;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) {
            const double x0 = col, y0 = row;
            std::vector<json> ring;
            for (int i = 0; i < 4; ++i)
                ring.push_back(json::array({x0 + i * step, y0}));
            for (int i = 0; i < 4; ++i)
                ring.push_back(json::array({x0 + 1, y0 + i * step}));
            for (int i = 0; i < 4; ++i)
                ring.push_back(json::array({x0 + 1 - i * step, y0 + 1}));
            for (int i = 0; i < 4; ++i)
                ring.push_back(json::array({x0, y0 + 1 - i * step}));
            const int index = row * 4 + col;
            std::rotate(ring.begin(), ring.begin() + (index * 5) % ring.size(), ring.end());
            if (index % 2)
                std::reverse(ring.begin(), ring.end());
            if (index == 6)
                ring.insert(ring.begin() + 3, ring[3]);
            ring.push_back(ring.front());
            json rings = json::array({ring});
            if (index == 5)
                rings.push_back(json::array({json::array({x0 + 0.4, y0 + 0.4}), json::array({x0 + 0.6, y0 + 0.4}),
                                             json::array({x0 + 0.6, y0 + 0.6}), json::array({x0 + 0.4, y0 + 0.4})}));
            json geometry = {{"type", "Polygon"}, {"coordinates", rings}};
            if (index == 9)
                geometry = {
                    {"type", "MultiPolygon"},
                    {"coordinates",
                     json::array(
                         {rings, json::array({json::array({json::array({x0 + 0.5, -1.0}), json::array({x0 + 0.7, -1.0}),
                                                           json::array({x0 + 0.6, -0.8}), json::array({x0 + 0.5, -1.0})})})})}};
            features.push_back(
                {{"type", "Feature"}, {"properties", {{"County", "Area " + std::to_string(index)}}}, {"geometry", geometry}});
        }
    const auto file = vesk::test::makeTempDir("county-mesh") / "grid.geojson";
    vesk::test::writeFile(file, json{{"type", "FeatureCollection"}, {"features", features}}.dump());
    checkAgainstMesh(file);
}

TEST(CountyMeshReference, BoundariesTheBuildMakes)
{
    REQUIRE_REFERENCE();
    const auto file = vesk::test::buildDir() / "app" / "data" / "boundaries.geojson";
    VESK_REQUIRE_TOOL(std::filesystem::exists(file),
                      "boundaries.geojson (made from data/counties-package and the Debian package gmt-dcw)");
    checkAgainstMesh(file);
    // US counties as "<county>, <state>", Canadian provinces by their
    // English names, each area once.
    QFile in(QString::fromStdString(file.string()));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    std::set<QString> names;
    const std::vector<CountyShape> areas = CountyOverlays::readCounties(in.readAll());
    for (const CountyShape &c : areas)
        names.insert(c.name);
    for (const char *name : {"Teton, Wyoming", "Denver, Colorado", "Honolulu, Hawaii",
                             "District of Columbia, District of Columbia", "Quebec", "Nunavut"})
        EXPECT_TRUE(names.count(QString::fromLatin1(name))) << name;
    EXPECT_EQ(names.size(), areas.size());
}

// Scene tiles built per second for a dense city tile (GeoJSON decoded,
// footprints clipped, roofs triangulated, walls built, glTF made), roof
// triangulation throughput against npm earcut on the same polygons (ratio
// ours / earcut), and 3D Tiles b3dm content read per second.
#include "base/WebMercator.h"
#include "map/engine/scenes/BuildingGeometry.h"
#include "map/engine/scenes/FeatureLoader.h"
#include "map/engine/scenes/SceneFeature.h"
#include "map/engine/scenes/Triangulator.h"
#include "map/engine/scenes/TreePlacement.h"
#include "map/engine/terrain/TerrainLoader.h"
#include "map/tiles/tiles3d/Tiles3dLoader.h"
#include "tests/map/engine/scenes/SceneTile.h"
#include "tests/support/GlbFixtures.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>

using namespace vesk::map::engine;

namespace {

using namespace vesk::map::engine::test;

// 2,500 buildings on a 50 × 50 grid of blocks, every fifth an L shape and
// every seventh with a courtyard, heights 6 to 60 m.
std::string denseCityTile()
{
    // A fixed seed gives the same heights, and so the same tile bytes, in every run.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> height(6, 60);
    std::string out = R"({"type":"FeatureCollection","features":[)";
    auto pt = [](double u, double v) { return "[" + tileLon(u) + "," + tileLat(v) + "]"; };
    int n = 0;
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 50; ++j, ++n) {
            // Each block takes 1/50 of the tile and its building the middle 80 percent, so the
            // first spans 0.002 to 0.018 and neighbours never touch.
            const double u = (i + 0.1) / 50, v = (j + 0.1) / 50, s = 0.8 / 50;
            std::string ring;
            if (n % 5 == 0)
                ring = "[" + pt(u, v) + "," + pt(u + s, v) + "," + pt(u + s, v + s / 2) + "," + pt(u + s / 2, v + s / 2) + "," +
                       pt(u + s / 2, v + s) + "," + pt(u, v + s) + "," + pt(u, v) + "]";
            else
                ring = "[" + pt(u, v) + "," + pt(u + s, v) + "," + pt(u + s, v + s) + "," + pt(u, v + s) + "," + pt(u, v) + "]";
            // L shapes are left out because their missing quarter begins at s / 2, and a courtyard
            // from s / 3 to 2 * s / 3 would cut through that corner. That leaves 286 buildings
            // with a hole, whose ring is wound against the outer one.
            if (n % 7 == 0 && n % 5 != 0)
                ring += ",[" + pt(u + s / 3, v + s / 3) + "," + pt(u + s / 3, v + 2 * s / 3) + "," +
                        pt(u + 2 * s / 3, v + 2 * s / 3) + "," + pt(u + 2 * s / 3, v + s / 3) + "," + pt(u + s / 3, v + s / 3) +
                        "]";
            out += std::string(n ? "," : "") + R"({"type":"Feature","properties":{"height":)" + number(height(rng)) +
                   R"(},"geometry":{"type":"Polygon","coordinates":[)" + ring + "]}}";
        }
    return out + "]}";
}

void BM_DenseCityTile(benchmark::State &state)
{
    const std::string tile = denseCityTile();
    const auto bytes = std::as_bytes(std::span(tile.data(), tile.size()));
    const double lon = vesk::base::tileColumnToLon(kX + 0.5, kZ), lat = vesk::base::tileRowToLat(kY + 0.5, kZ);
    // Origin for the mesh, taken at the middle of the tile (hence the + 0.5 on column and row) and
    // at height 0.
    const glm::dvec3 centre = enuFrame(lat, lon, 0).origin;
    const auto rect = tileRectangle(kZ, kX, kY);
    size_t vertices = 0;
    for (auto _ : state) {
        const auto features = decodeGeoJsonScene(bytes);
        const auto buildings = extractBuildings(kZ, kX, kY, *features);
        // Every terrain sample the buildings ask for is answered with 100.0, so no terrain is
        // loaded and only the scene work is timed.
        const SceneMesh mesh =
            buildBuildingMesh(kZ, kX, kY, buildings, std::vector<double>(buildings.samples.size(), 100.0), centre);
        auto result = modelTileResult(mesh, rect, nullptr);
        benchmark::DoNotOptimize(result);
        vertices = mesh.mesh.positions.size() / 3;
    }
    state.counters["tiles_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["vertices"] = double(vertices);
}

// Vertices sit at evenly spaced rising angles with a random distance between r0 and r1, so the
// ring runs once around its centre and cannot cross itself for n of 3 or more. The first vertex is
// not repeated at the end.
std::vector<Triangulator::Ring> star(std::mt19937 &rng, int n, double cx, double cy, double r0, double r1)
{
    std::uniform_real_distribution<double> radius(r0, r1);
    Triangulator::Ring ring;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n, d = radius(rng);
        ring.push_back({cx + d * std::cos(a), cy + d * std::sin(a)});
    }
    return {ring};
}

// Building-like polygons: 2,000 of 4 to 200 vertices, one in four with holes.
std::vector<std::vector<Triangulator::Ring>> roofPolygons()
{
    std::mt19937 rng(11);
    std::vector<std::vector<Triangulator::Ring>> out;
    for (int i = 0; i < 2000; ++i) {
        // As 197 is prime, i * 37 % 197 passes through all remainders, so every size from 4 to 200
        // comes up once in each 197 polygons.
        const int n = 4 + (i * 37) % 197;
        auto polygon = star(rng, n, 0, 0, 60, 100);
        // Three hexagonal holes, about 120 degrees apart (2.1 rad), centred 30 from the middle and
        // reaching at most 40 out. The outer ring stays clear of them even with 4 vertices, as its
        // edges are then at least 60 * cos 45° = 42.4 away.
        if (i % 4 == 0)
            for (int h = 0; h < 3; ++h)
                polygon.push_back(star(rng, 6, 30 * std::cos(h * 2.1), 30 * std::sin(h * 2.1), 5, 10)[0]);
        out.push_back(std::move(polygon));
    }
    return out;
}

std::string toJson(const std::vector<Triangulator::Ring> &rings)
{
    std::string out = "[";
    for (size_t r = 0; r < rings.size(); ++r) {
        out += r ? ",[" : "[";
        for (size_t i = 0; i < rings[r].size(); ++i)
            out += (i ? ",[" : "[") + number(rings[r][i][0]) + "," + number(rings[r][i][1]) + "]";
        out += "]";
    }
    return out + "]";
}

// earcut's best time for the polygons, from node; 0 when it cannot run.
double earcutSeconds(const std::vector<std::vector<Triangulator::Ring>> &polygons)
{
    const auto input = std::filesystem::temp_directory_path() / "vesk-roofs.jsonl";
    {
        // The block closes the stream, which flushes the polygons to disk before node reads them.
        std::ofstream out(input);
        for (const auto &p : polygons)
            out << toJson(p) << '\n';
    }
    const std::string command =
        std::string("node '") + VESK_SCENES_REFERENCE + "/triangulate_time.mjs' < '" + input.string() + "'";
    FILE *pipe = popen(command.c_str(), "r");
    double seconds = 0;
    if (pipe) {
        char line[256] = {};
        // Without a numeric first line seconds keeps its 0, which the caller takes as no result.
        if (std::fgets(line, sizeof line, pipe))
            std::from_chars(line, line + std::strlen(line), seconds);
        pclose(pipe);
    }
    std::filesystem::remove(input);
    return seconds;
}

void BM_TriangulateAgainstEarcut(benchmark::State &state)
{
    const auto polygons = roofPolygons();
    double best = 1e30;
    size_t triangles = 0;
    for (auto _ : state) {
        // Timed by hand because the ratio needs the fastest single pass, to set against earcut's
        // best time, and not the framework's mean.
        const auto start = std::chrono::steady_clock::now();
        triangles = 0;
        for (const auto &p : polygons)
            triangles += Triangulator::triangulate(p).size() / 3;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Runs after the timed loop, so starting node does not count towards the benchmark.
    const double peer = earcutSeconds(polygons);
    state.counters["ours_s"] = best;
    state.counters["triangles"] = double(triangles);
    state.counters["polygons_per_s"] = double(polygons.size()) / best;
    state.counters["earcut_s"] = peer;
    // A ratio below 1 means this triangulator was faster; with no time from earcut the counter is
    // left out instead of dividing by 0.
    if (peer > 0)
        state.counters["ratio"] = best / peer;
}

// A b3dm around a glb of a 200 × 200 grid (40,000 vertices, 79,202 triangles).
std::string gridB3dm()
{
    const int n = 200;
    vesk::test::GlbMesh grid;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            grid.positions.insert(grid.positions.end(), {float(i), 0.0f, float(j)});
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            // a is the vertex at column i, row j, since the positions were added row by row. For a
            // = 0 the two triangles are 0, 200, 1 and 1, 200, 201, sharing the edge from 1 to 200.
            const uint32_t a = uint32_t(j * n + i);
            grid.indices.insert(grid.indices.end(), {a, a + uint32_t(n), a + 1, a + 1, a + uint32_t(n), a + uint32_t(n) + 1});
        }
    return vesk::test::b3dmOf(vesk::test::glbOf(grid), R"({"BATCH_LENGTH":0,"RTC_CENTER":[1,2,3]})");
}

void BM_Tiles3dContent(benchmark::State &state)
{
    const std::string content = gridB3dm();
    const auto bytes = std::as_bytes(std::span(content.data(), content.size()));
    for (auto _ : state) {
        auto decoded = vesk::map::tiles::decodeTileContent(bytes);
        if (!std::holds_alternative<tinygltf::Model>(decoded))
            state.SkipWithError("content not read");
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["tiles_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(content.size()) / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_DenseCityTile)->Unit(benchmark::kMillisecond);
// A fixed count keeps the framework from calling the function repeatedly to settle on one, which
// would start node each time.
BENCHMARK(BM_TriangulateAgainstEarcut)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Tiles3dContent)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

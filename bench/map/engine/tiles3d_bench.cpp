// 3D Tiles content read and staged for the GPU on one thread: 100 Draco
// tiles of 10,000 vertices and 100 point clouds of 10,000 points (1 M points
// in all of each), and the frame time of a settled view of instanced
// models and of a point cloud at 1280 x 720 on Mesa llvmpipe, beside a
// settled frame of the bare globe at the same place (compare with
// BM_SettledGlobeFrame of bench_map_engine_globe_gl).
#include "bench/map/engine/MapFrames.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Staging.h"
#include "map/tiles/tiles3d/TileFormats.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/TilesetFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace vesk::map::engine;

// Measures two separate costs of 3D Tiles: turning content into staged draws on the CPU, and
// drawing a settled view. The first two benchmarks pass tiles already held in memory through
// decodeTileContent and stageModel, without a GL context. The others start a CesiumMap, add a
// one-tile tileset written around a fixture unless the globe is to stay bare, and time frames once
// the view has settled. Cases that read fixture files skip with an error when those could not be
// made, while the point clouds of the staging benchmark are built in memory here.
constexpr double kLat = 10.0;
constexpr double kLon = 20.0;

// The fixtures of tests/reference/tiles3d, written once; empty without
// node and its packages.
const fs::path &fixtures()
{
    // The lambda runs on the first call only, so a failure is kept as an empty path and not tried
    // again. The process id in the folder name keeps runs at the same time apart.
    static const fs::path folder = [] {
        const fs::path reference = fs::path(VESK_SOURCE_DIR) / "tests" / "reference" / "tiles3d";
        const fs::path out = fs::temp_directory_path() / ("vesk-bench-tiles3d-" + std::to_string(::getpid()));
        const std::string command =
            "cd '" + reference.string() + "' && node make-fixtures.mjs '" + out.string() + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0 ? out : fs::path();
    }();
    return folder;
}

std::vector<std::byte> fileBytes(const fs::path &file)
{
    // A file that can't be opened gives an empty vector rather than an error.
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto *p = reinterpret_cast<const std::byte *>(text.data());
    return {p, p + text.size()};
}

// A point cloud of `count` points with colours, as a pnts.
std::vector<std::byte> pointCloud(uint32_t count, uint32_t seed)
{
    // Offsets count from the start of the binary part. A position takes 12 bytes, so with 10,000
    // points the colours begin at byte 120,000.
    const std::string table = "{\"POINTS_LENGTH\":" + std::to_string(count) +
                              ",\"POSITION\":{\"byteOffset\":0},\"RGB\":{\"byteOffset\":" + std::to_string(count * 12) + "}}";
    std::string ft = table;
    // The JSON is padded so that the binary part starts on a multiple of 8 bytes, counting the 28
    // bytes of header before it. Spaces are used because a JSON reader ignores them.
    while ((28 + ft.size()) % 8)
        ft.push_back(' ');
    // Each point needs 15 bytes: three floats and three colour bytes.
    std::string binary(size_t(count) * 15, '\0');
    for (uint32_t i = 0; i < count; ++i) {
        // The remainders scatter the points without a random generator, the same in each run. The
        // seed shifts x only: point 1 lies at (919, 729, 1) with seed 0 and at (920, 729, 1) with
        // seed 1.
        const float p[3] = {float((i * 7919 + seed) % 1000), float((i * 104729) % 1000), float(i % 37)};
        std::memcpy(binary.data() + size_t(i) * 12, p, 12);
        // Only the red byte is written, from the low 8 bits of i, so it repeats every 256 points;
        // green and blue stay 0.
        binary[size_t(count) * 12 + size_t(i) * 3] = char(i);
    }
    while (binary.size() % 8)
        binary.push_back('\0');
    std::string out = "pnts";
    // After the 4 magic bytes come the version, the length of the whole file, the lengths of the
    // feature table's JSON and binary parts, and two zeros for an absent batch table. Both lengths
    // include the padding, so this must follow the two loops above.
    const uint32_t header[6] = {1, uint32_t(28 + ft.size() + binary.size()), uint32_t(ft.size()), uint32_t(binary.size()), 0, 0};
    out.append(reinterpret_cast<const char *>(header), sizeof header);
    out += ft + binary;
    const auto *p = reinterpret_cast<const std::byte *>(out.data());
    return {p, p + out.size()};
}

void decodeAndStage(benchmark::State &state, const std::vector<std::vector<std::byte>> &tiles)
{
    for (auto _ : state) {
        for (const auto &tile : tiles) {
            // The result holds either a model or an error text; a tile without a model ends the
            // benchmark with that text.
            auto decoded = vesk::map::tiles::decodeTileContent(tile);
            auto *model = std::get_if<tinygltf::Model>(&decoded);
            if (!model) {
                state.SkipWithError(std::get<std::string>(decoded).c_str());
                return;
            }
            // A fresh StagedTile for each tile keeps draws from piling up over the iterations, and
            // the identity matrix stages the model without moving it.
            StagedTile staged;
            stageModel(*model, glm::dmat4(1.0), staged);
            benchmark::DoNotOptimize(staged.draws.data());
        }
    }
    state.counters["tiles"] = double(tiles.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(tiles.size()));
}

void BM_DecodeAndStage100DracoTiles(benchmark::State &state)
{
    if (fixtures().empty()) {
        state.SkipWithError("node with the packages of tests/reference/tiles3d is missing");
        return;
    }
    const std::vector<std::byte> tile = fileBytes(fixtures() / "grid-draco.glb");
    // One file is read once and copied 100 times, so disk reads stay outside the timing.
    decodeAndStage(state, std::vector<std::vector<std::byte>>(100, tile));
    state.counters["points"] = 100 * 10'000;
}
BENCHMARK(BM_DecodeAndStage100DracoTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeAndStage100PointClouds(benchmark::State &state)
{
    std::vector<std::vector<std::byte>> tiles;
    // The index serves as the seed, so the clouds differ from one another.
    for (uint32_t i = 0; i < 100; ++i)
        tiles.push_back(pointCloud(10'000, i));
    decodeAndStage(state, tiles);
    state.counters["points"] = 100 * 10'000;
}
BENCHMARK(BM_DecodeAndStage100PointClouds)->Unit(benchmark::kMillisecond)->UseRealTime();

// A settled frame over the fixture `content` (nothing: the bare globe)
// seen from 1500 m at 40° down.
void BM_SettledTilesetFrame(benchmark::State &state, const char *content)
{
    if (*content && fixtures().empty()) {
        state.SkipWithError("node with the packages of tests/reference/tiles3d is missing");
        return;
    }
    // The context is declared before the map and so is destroyed after it.
    vesk::test::OffscreenGl gl(1280, 720);
    CesiumMap map{vesk::test::engineServicesWithOverlays()};
    if (!vesk::bench::startMap(state, map, gl, 1280, 720))
        return;
    if (*content) {
        // The tileset is written beside its content, which it names by file name alone, for
        // example points.pnts.tileset.json for points.pnts.
        const fs::path tileset = fixtures() / (std::string(content) + ".tileset.json");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // addLayer receives its path.
        std::ofstream(tileset) << vesk::test::oneTileTilesetJson(kLat, kLon, 400.0, content);
        map.addLayer(LayerKind::Tiles3D, "model", tileset.string(), {});
    }
    map.setCamera(vesk::bench::cameraAt(kLat, kLon, 1500, -40), 0);
    vesk::bench::timeSettledFrames(state, map, gl);
}
BENCHMARK_CAPTURE(BM_SettledTilesetFrame, bare, "")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SettledTilesetFrame, instanced, "instances.i3dm")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SettledTilesetFrame, gpu_instanced, "instanced.glb")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SettledTilesetFrame, point_cloud, "points.pnts")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) { return vesk::bench::runWithGuiApplication(argc, argv); }

// Terrain tiles built per second: the 65-column mesh with skirts, shading
// and its glTF model, from one source's height tile already in memory.
#include "map/engine/terrain/TerrainLoader.h"
#include "map/engine/io/AssetContext.h"
#include "base/WebMercator.h"
#include "tests/support/EngineServicesFixture.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace vesk::map::engine;
using namespace vesk::base;

// Times buildTerrainMesh for a single level 12 tile at latitude 46, longitude 10. The height tile,
// the elevation stack and the job are prepared once before the loop, so an iteration covers the
// mesh build alone and starts from the same inputs each time.
void BM_TerrainTileBuild(benchmark::State &state)
{
    const int32_t level = 12;
    // The cast drops the fraction: 190 / 360 × 4096 is about 2161.8, which gives column 2161.
    const int64_t x = int64_t(lonToTileColumn(10.0, level));
    const int64_t y = int64_t(latToTileRow(46.0, level));
    // A 256-pixel tile of rolling hills.
    auto tile = std::make_shared<HeightTile>();
    tile->id = {level, x, y};
    tile->size = 256;
    tile->heights.resize(256 * 256);
    // Heights are stored row by row and stay between 1200 and 1800.
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c)
            tile->heights[size_t(r) * 256 + size_t(c)] = float(1500.0 + 300.0 * std::sin(r * 0.05) * std::cos(c * 0.07));
    auto stack = std::make_shared<ElevationStack>();
    // The heights reach the build through the tiles vector below; the .invalid host is a reserved
    // name that never resolves.
    stack->sources.push_back(ElevationSource::fromTemplate("https://dem.invalid/{z}/{x}/{y}.png", 0, 14, kTerrariumEncoding,
                                                           vesk::test::engineServices()));

    TerrainTileJob job;
    job.level = level;
    job.x = x;
    job.y = y;
    const auto rect = tileRectangle(level, x, y);
    job.rectangle = {rect.getWest(), rect.getSouth(), rect.getEast(), rect.getNorth()};
    job.geometricError = terrainGeometricError(level, rect);
    job.elevation = stack;
    const auto centre = rect.computeCenter();
    // Column 3 of a glm matrix is its translation, here the tile's centre on the ellipsoid at
    // height 0.
    job.transform[3] =
        glm::dvec4(vesk::map::tiles::Ellipsoid::WGS84.cartographicToCartesian({centre.longitude, centre.latitude, 0.0}), 1.0);
    const std::vector<std::shared_ptr<const HeightTile>> tiles{tile};
    for (auto _ : state) {
        auto result = buildTerrainMesh(job, tiles);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_TerrainTileBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

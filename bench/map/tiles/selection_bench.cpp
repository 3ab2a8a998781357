// Time of one Tileset::updateView over 10,000 and 100,000 candidate tiles,
// all loaded: a root with a 100 × 100 or 400 × 250 grid of leaf tiles, seen
// whole from above or with the view's sides culling most of them.
#include "map/tiles/tileset/Tileset.h"
#include "tests/map/tiles/TestTaskProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <numbers>

namespace {

using namespace vesk::tiles;

// Hands out the same small in-memory content at once, so no tile waits on a disk or network.
struct GridLoader final : vesk::map::tiles::TilesetContentLoader {
    vesk::map::tiles::Future<vesk::map::tiles::TileLoadResult>
    loadTileContent(const vesk::map::tiles::TileLoadInput &input) override
    {
        // One 256-byte buffer and no meshes: enough to count as a loaded model, with nothing
        // costly in it.
        tinygltf::Model model;
        model.buffers.emplace_back();
        model.buffers[0].data.resize(256);
        vesk::map::tiles::TileLoadResult result;
        result.contentKind = std::move(model);
        return input.asyncSystem.createResolvedFuture(std::move(result));
    }
    // Failed yields no children, so the tree stays at the two levels that gridTileset builds by
    // hand.
    vesk::map::tiles::TileChildrenResult createTileChildren(const vesk::map::tiles::Tile &,
                                                            const vesk::map::tiles::Ellipsoid &) override
    {
        vesk::map::tiles::TileChildrenResult result;
        result.state = vesk::map::tiles::TileLoadResultState::Failed;
        return result;
    }
};

// The tiles hold the loader as a raw pointer, so it has to live as long as they do. Moving the
// unique_ptr into the Tileset together with the root keeps the loader at the same address and
// gives both one owner.
std::unique_ptr<vesk::map::tiles::Tileset> gridTileset(const vesk::map::tiles::AsyncSystem &async, int columns, int rows)
{
    auto loader = std::make_unique<GridLoader>();
    auto root = std::make_unique<vesk::map::tiles::Tile>(loader.get(), vesk::map::tiles::TileEmptyContent{});
    // The sphere must enclose all leaves. For 100 × 100 its radius is 1500, while the farthest
    // leaf centre lies about 1414 from the origin and adds its own 14.2.
    root->setBoundingVolume(vesk::map::tiles::BoundingSphere(glm::dvec3(0.0), std::max(columns, rows) * 10.0 * 1.5));
    // So large an error makes the root too coarse for the view, which sends the selection down to
    // the leaves.
    root->setGeometricError(1e9);
    std::vector<vesk::map::tiles::Tile> children;
    children.reserve(size_t(columns) * size_t(rows));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            // Made without content, unlike the root, so each leaf goes through loadTileContent.
            vesk::map::tiles::Tile tile(loader.get());
            tile.setTileID(vesk::map::tiles::QuadtreeTileID(1, uint32_t(x), uint32_t(y)));
            // Centres are 20 apart, and 14.2 is just over the half diagonal of a 20 × 20 square
            // (14.14), so the spheres leave no gaps. With 100 columns x runs from -1000 to 980.
            tile.setBoundingVolume(
                vesk::map::tiles::BoundingSphere(glm::dvec3((x - columns / 2) * 20.0, (y - rows / 2) * 20.0, 0.0), 14.2));
            tile.setGeometricError(1.0);
            children.push_back(std::move(tile));
        }
    root->createChildTiles(std::move(children));
    vesk::map::tiles::TilesetOptions options;
    // Equals the leaf count of the 400 × 250 grid, so the limit does not hold back the warm-up.
    options.maximumSimultaneousTileLoads = 100000;
    return std::make_unique<vesk::map::tiles::Tileset>(vesk::map::tiles::TilesetExternals{nullptr, nullptr, async, nullptr},
                                                       std::move(loader), std::move(root), options);
}

void runSelection(benchmark::State &state, double fov)
{
    vesk::map::tiles::AsyncSystem async(std::make_shared<test::TestTaskProcessor>(2));
    const int columns = int(state.range(0)), rows = int(state.range(1));
    auto tileset = gridTileset(async, columns, rows);
    // High enough to see the whole grid through the wide field of view.
    const double height = 3000.0 * std::max(columns, rows) / 100.0;
    // Looks straight down. At 100 × 100 the height is 3000: a field of view of 0.2 covers about
    // 301 to each side of a grid reaching 1000, roughly a tenth of the tiles.
    const auto view = vesk::map::tiles::ViewState::create({0, 0, height}, {0, 0, -1}, {0, 1, 0}, {1920, 1080}, fov, fov);
    // Every wanted tile loaded before the clock starts, so the figure is
    // the selection alone.
    bool settled = false;
    // Bounded, so a load that hangs ends as an error after about four seconds of sleeping instead
    // of blocking the run.
    for (int i = 0; i < 2000 && !settled; ++i) {
        const vesk::map::tiles::ViewUpdateResult &warm = tileset->updateView({view});
        // Zeros count only from the fifth update on, so an early update that reports nothing
        // pending cannot end the warm-up.
        settled = i >= 4 && warm.tilesLoading == 0 && warm.workerThreadTileLoadQueueLength == 0 &&
                  warm.mainThreadTileLoadQueueLength == 0;
        if (!settled)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!settled) {
        state.SkipWithError("the tiles did not finish loading");
        return;
    }
    size_t rendered = 0;
    for (auto _ : state) {
        const vesk::map::tiles::ViewUpdateResult &result = tileset->updateView({view});
        rendered = result.tilesToRenderThisFrame.size();
        benchmark::DoNotOptimize(rendered);
    }
    state.counters["rendered"] = double(rendered);
    state.counters["candidates"] = double(columns * rows);
    // Counts candidates, not rendered tiles, so the rates of both views compare directly.
    state.SetItemsProcessed(state.iterations() * columns * rows);
}

void BM_SelectionAllVisible(benchmark::State &state) { runSelection(state, std::numbers::pi * 0.6); }
void BM_SelectionMostlyCulled(benchmark::State &state) { runSelection(state, 0.2); }

} // namespace

BENCHMARK(BM_SelectionAllVisible)->Args({100, 100})->Args({400, 250})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectionMostlyCulled)->Args({100, 100})->Args({400, 250})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

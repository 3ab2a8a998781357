// Overlay tiles composited per second by the quadtree provider: each
// overlay tile straddles four 256 × 256 source tiles that sit in the
// sub-tile cache, so the figure is the cropping and compositing itself.
#include "map/tiles/raster/QuadtreeRasterOverlayTileProvider.h"
#include "tests/map/tiles/TestTaskProcessor.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace vesk::map::tiles;

// The whole web mercator square in projected units. The provider and the benchmark both build
// their tiling scheme from it, so a tile ID means the same area in both.
Rectangle square() { return projectRectangleSimple(WebMercatorProjection(), WebMercatorProjection::MAXIMUM_GLOBE_RECTANGLE); }

class Overlay final : public RasterOverlay {
public:
    Overlay()
        : RasterOverlay("bench", [] {
              RasterOverlayOptions options;
              options.maximumScreenSpaceError = 1.0;
              options.maximumSimultaneousTileLoads = 1000;
              return options;
          }())
    {}
    Future<CreateTileProviderResult>
    createTileProvider(const CreateRasterOverlayTileProviderParameters &parameters) const override
    {
        // The benchmark constructs Provider itself, so this override only satisfies the interface
        // and reports a failure.
        return parameters.asyncSystem.createResolvedFuture(CreateTileProviderResult(RasterOverlayLoadFailureDetails{}));
    }
};

class Provider final : public QuadtreeRasterOverlayTileProvider {
public:
    Provider(std::shared_ptr<const RasterOverlay> owner, const CreateRasterOverlayTileProviderParameters &parameters)
        : QuadtreeRasterOverlayTileProvider(std::move(owner), parameters, WebMercatorProjection(),
                                            QuadtreeTilingScheme(square(), 1, 1), square(), 0, 18, 256, 256)
    {}

protected:
    Future<LoadedRasterOverlayImage> loadQuadtreeTileImage(const QuadtreeTileID &id) override
    {
        LoadedRasterOverlayImage loaded;
        loaded.rectangle = getTilingScheme().tileToRectangle(id);
        ImageAsset image;
        image.width = image.height = 256;
        // One flat value per tile, reduced to the low byte: a step in x adds 7 and a step in y
        // adds 1, so the four sources of an overlay tile differ.
        image.pixelData.assign(256 * 256 * 4, std::byte(id.x * 7 + id.y));
        loaded.image = std::move(image);
        return getAsyncSystem().createResolvedFuture(std::move(loaded));
    }
};

void BM_CompositeStraddlingOverlayTiles(benchmark::State &state)
{
    AsyncSystem async(std::make_shared<vesk::tiles::test::TestTaskProcessor>(int(state.range(0))));
    auto provider = std::make_shared<Provider>(
        std::make_shared<Overlay>(), CreateRasterOverlayTileProviderParameters{async, nullptr, nullptr, nullptr, nullptr});
    const QuadtreeTilingScheme scheme(square(), 1, 1);
    // The batch is 8 columns by 4 rows, and the half-tile shift widens that to 9 by 5 sources. At
    // 256 KiB each, the 45 take 11.25 MiB.
    constexpr int kBatch = 32; // 45 source tiles: all stay in the 16 MiB cache
    for (auto _ : state) {
        // New overlay tiles in every iteration make the compositing run again, while the provider
        // lives on across iterations.
        std::vector<std::shared_ptr<RasterOverlayTile>> tiles;
        for (int i = 0; i < kBatch; ++i) {
            // A level-10 tile's size, shifted half a tile so it covers four.
            Rectangle r = scheme.tileToRectangle(QuadtreeTileID(10, 500 + i % 8, 500 + i / 8));
            const double dx = r.computeWidth() / 2, dy = r.computeHeight() / 2;
            r = Rectangle(r.minimumX + dx, r.minimumY + dy, r.maximumX + dx, r.maximumY + dy);
            tiles.push_back(provider->getTile(r, {256, 256}));
            provider->loadTile(tiles.back());
        }
        // Continuations meant for the main thread run only when this thread dispatches them, so it
        // has to keep dispatching while it waits.
        while (provider->getNumberOfTilesLoading() > 0) {
            async.dispatchMainThreadTasks();
            std::this_thread::yield();
        }
        benchmark::DoNotOptimize(tiles.back()->getImage().pixelData.data());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
// The argument is the pool size. Work done on pool threads would not show in the main thread's CPU
// time, so wall time is measured.
BENCHMARK(BM_CompositeStraddlingOverlayTiles)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

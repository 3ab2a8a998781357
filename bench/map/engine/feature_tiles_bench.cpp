// Feature overlay tiles painted per second (256 × 256) for a layer of
// 10,000 filled and outlined polygons, for a tile holding the whole layer
// and for a tile of a sixteenth of it; a layer of 1,000 for comparison.
#include "map/engine/scenes/FeatureScene.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using namespace vesk::map::engine;

std::shared_ptr<const FeatureScene> polygons(int count)
{
    static std::vector<MapFeature> features;
    features.clear();
    const int side = int(std::ceil(std::sqrt(double(count))));
    const double cell = 1.0 / side;
    for (int i = 0; i < count; ++i) {
        const double lat = 45.0 + (i / side) * cell, lon = 7.0 + (i % side) * cell;
        MapFeature f;
        f.parts.push_back(FeaturePart{2,
                                      {{GeoPoint{lat, lon, {}}, GeoPoint{lat, lon + cell * 0.7, {}},
                                        GeoPoint{lat + cell * 0.7, lon + cell * 0.7, {}}, GeoPoint{lat + cell * 0.7, lon, {}}}}});
        features.push_back(std::move(f));
    }
    return buildFeatureScene({FeatureLayerPaint{&features, 0.8}});
}

void paint(benchmark::State &state, double span)
{
    const auto scene = polygons(int(state.range(0)));
    const auto tile = vesk::map::tiles::GlobeRectangle::fromDegrees(7.0, 45.0, 7.0 + span, 45.0 + span);
    for (auto _ : state) {
        auto painted = paintFeatureTile(*scene, tile, 256, 256);
        benchmark::DoNotOptimize(painted.image.pixelData.data());
    }
    state.counters["tiles/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WholeLayerTile(benchmark::State &state) { paint(state, 1.0); }
void BM_SixteenthTile(benchmark::State &state) { paint(state, 0.25); }
BENCHMARK(BM_WholeLayerTile)->Arg(10'000)->Arg(1'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenthTile)->Arg(10'000)->Arg(1'000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

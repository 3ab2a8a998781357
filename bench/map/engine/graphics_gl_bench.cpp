// Frame time at 1280 x 720 on Mesa llvmpipe with the map's own graphics:
// 10,000 line vertices (100 workbench graphics of 100 points) and 1,000
// symbols of a feature layer, against the same view drawn bare.
#include "bench/map/engine/MapFrames.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/facade/CesiumMap.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/support/EngineServicesFixture.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vesk::map::engine;

void frames(benchmark::State &state, bool graphics)
{
    vesk::test::OffscreenGl gl(1280, 720);
    CesiumMap map{vesk::test::engineServices()};
    if (!vesk::bench::startMap(state, map, gl, 1280, 720))
        return;
    map.setCamera(vesk::bench::cameraAt(45.0, 7.0, 30'000, -90), 0);
    if (graphics) {
        // Points 50 m apart: every segment is one piece, 100 vertices a line.
        std::vector<Graphic> lines;
        const double step = 50.0 / 111'320.0;
        for (int l = 0; l < 100; ++l) {
            Graphic g;
            g.colour = {uint8_t(l * 2), 80, 200, 255};
            for (int i = 0; i < 100; ++i)
                g.points.push_back(GeoPoint{44.96 + l * 0.0008, 6.98 + i * step, std::nullopt});
            lines.push_back(std::move(g));
        }
        map.setGraphics(std::move(lines));
        MapIcon icon;
        icon.width = icon.height = 16;
        icon.pixels.assign(16 * 16 * 4, 200);
        const int32_t id = map.addIcon(icon);
        std::vector<MapFeature> features;
        for (int i = 0; i < 1000; ++i) {
            MapFeature f;
            f.parts.push_back(FeaturePart{0, {{GeoPoint{44.95 + (i / 40) * 0.004, 6.95 + (i % 40) * 0.0025, std::nullopt}}}});
            f.icon = id;
            features.push_back(std::move(f));
        }
        map.addFeatureLayer("Symbols", std::move(features));
    }
    vesk::bench::timeSettledFrames(state, map, gl);
}

void BM_FrameBare(benchmark::State &state) { frames(state, false); }
void BM_FrameWithLinesAndSymbols(benchmark::State &state) { frames(state, true); }
BENCHMARK(BM_FrameBare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameWithLinesAndSymbols)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) { return vesk::bench::runWithGuiApplication(argc, argv); }

// The globe view on Mesa llvmpipe: seconds from start-up to the first
// settled picture in picture mode with a local terrain archive and map
// archive, and frames per second while the map is dragged at 1280 x 720.
#include "bench/BenchMain.h"
#include "app/globe/GlobeView.h"
#include "map/overlays/OverlayFactories.h"
#include "bench/app/PictureRuns.h"
#include "tests/support/GlobeServicesFixture.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QSurfaceFormat>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void BM_PictureStartUpWithLocalArchives(benchmark::State &state)
{
    vesk::bench::timePictureRuns(state, VESK_PROGRAM, "vesk-bench-globe-home", "");
}
BENCHMARK(BM_PictureStartUpWithLocalArchives)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// One frame per drag step: the mouse moves with the left button held and the
// view is repainted at once.
void BM_PanFrames1280x720(benchmark::State &state)
{
    vesk::app::globe::GlobeView globe{vesk::test::globeServicesWithOverlays()};
    globe.resize(1280, 720);
    globe.show();
    if (!QTest::qWaitForWindowExposed(&globe) || !globe.glReady()) {
        state.SkipWithError("no OpenGL 4.1 context");
        return;
    }
    globe.setView(46, 7, 200'000, 0, -60);
    for (int i = 0; i < 200 && !globe.isSettled(); ++i)
        QTest::qWait(20);
    QPoint at(640, 360);
    QTest::mousePress(&globe, Qt::LeftButton, Qt::NoModifier, at);
    int step = 0;
    for (auto _ : state) {
        at += QPoint((step++ / 40) % 2 ? -8 : 8, 0);
        QTest::mouseMove(&globe, at);
        globe.repaint();
    }
    QTest::mouseRelease(&globe, Qt::LeftButton, Qt::NoModifier, at);
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PanFrames1280x720)->Iterations(400)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QSurfaceFormat::setDefaultFormat(vesk::app::globe::EngineView::surfaceFormat());
    QApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}

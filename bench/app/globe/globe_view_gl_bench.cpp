// The globe view on Mesa llvmpipe: seconds from start-up to the first
// settled picture in picture mode with a local terrain archive and map
// archive, and frames per second while the map is dragged at 1280 x 720.
#include "app/globe/GlobeView.h"
#include "map/overlays/OverlayFactories.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ArchiveFixtures.h"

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

namespace fs = std::filesystem;

// A whole-world archive of zoom 0 to 2 with tiles of one colour.
fs::path writeArchive(const fs::path &path, QRgb colour)
{
    vesk::offline::PmTilesWriter writer;
    writer.open(path, vesk::test::worldArchiveOptions(2, 0, 2, 85), nullptr);
    const std::string png = vesk::test::solidPngTile(colour);
    for (int z = 0; z <= 2; ++z)
        for (int x = 0; x < (1 << z); ++x)
            for (int y = 0; y < (1 << z); ++y)
                writer.addTile(z, x, y, png);
    writer.finish(nullptr);
    return path;
}

std::string quote(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void BM_PictureStartUpWithLocalArchives(benchmark::State &state)
{
    const fs::path home = fs::temp_directory_path() / "vesk-bench-globe-home";
    fs::create_directories(home / "config");
    fs::create_directories(home / "data");
    fs::create_directories(home / "cache");
    const fs::path terrain = writeArchive(home / "relief.pmtiles", qRgb(130, 0, 0));
    const fs::path map = writeArchive(home / "map.pmtiles", qRgb(40, 160, 60));
    const std::string command =
        "cd " + quote(home.string()) + " && env HOME=" + quote(home.string()) + " XDG_CONFIG_HOME=" +
        quote((home / "config").string()) + " XDG_DATA_HOME=" + quote((home / "data").string()) +
        " XDG_CACHE_HOME=" + quote((home / "cache").string()) +
        " VESK_NO_SUPERVISOR=1 VESK_NO_UPDATE=1 VESK_NO_START_LOCATION=1"
        " VESK_TERRAIN_URL='http://127.0.0.1:9/{z}/{x}/{y}.webp' " +
        quote(VESK_PROGRAM) + " --shot out.png --shot-size 1280x720 --map-archive " + quote(map.string()) +
        " --terrain-archive " + quote(terrain.string()) + " --goto '46, 7' --range 200000 >/dev/null 2>&1";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status != 0) {
            state.SkipWithError("the picture run failed");
            break;
        }
    }
    fs::remove_all(home);
}
BENCHMARK(BM_PictureStartUpWithLocalArchives)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// One frame per drag step: the mouse moves with the left button held and the
// view is repainted at once.
void BM_PanFrames1280x720(benchmark::State &state)
{
    vesk::app::GlobeView globe;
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
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setVersion(4, 1);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    vesk::map::engine::registerImageryFactories();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The main window: milliseconds to construct it (and destroy it again), and
// seconds from start-up to the first settled picture of the full window in
// picture mode, with a local terrain archive and map archive and the side
// panel open.
#include "app/kit/StyleSheet.h"
#include "app/mainwindow/MainWindow.h"
#include "map/overlays/OverlayFactories.h"
#include "style/pmtiles/PmTilesWriter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTemporaryDir>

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
    vesk::offline::PmTilesWriter::Options options;
    options.tileType = 2;
    options.minZoom = 0;
    options.maxZoom = 2;
    options.south = -85;
    options.west = -180;
    options.north = 85;
    options.east = 180;
    writer.open(path, options, nullptr);
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    for (int z = 0; z <= 2; ++z)
        for (int x = 0; x < (1 << z); ++x)
            for (int y = 0; y < (1 << z); ++y)
                writer.addTile(z, x, y, std::string_view(png.constData(), size_t(png.size())));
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

void BM_WindowConstruction(benchmark::State &state)
{
    for (auto _ : state) {
        vesk::app::MainWindow window;
        benchmark::DoNotOptimize(window.ribbon());
    }
}
BENCHMARK(BM_WindowConstruction)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_FullWindowPictureWithLocalArchives(benchmark::State &state)
{
    const fs::path home = fs::temp_directory_path() / "vesk-bench-window-home";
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
        " --terrain-archive " + quote(terrain.string()) +
        " --goto '46, 7' --range 200000 --panel basemaps --tab view >/dev/null 2>&1";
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
BENCHMARK(BM_FullWindowPictureWithLocalArchives)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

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
    qputenv("VESK_NO_START_LOCATION", "1");
    QApplication app(argc, argv);
    // The window reads and writes settings: keep them in a folder of the run's own.
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    app.setStyleSheet(vesk::app::applicationStyleSheet());
    vesk::map::engine::registerImageryFactories();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

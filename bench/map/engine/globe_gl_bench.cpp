// Globe frames at 1280 x 720 for a settled view over an elevation archive
// (drawn in full, with a 3D tileset in view, and the repeated frames a
// settled map leaves as they are) and for a view panning over it, where
// each pass of a settled frame spends its GPU time and fragments, the time
// from an empty cache to a settled view of an archive basemap, the renderer's
// texture upload throughput, and the relief scene against CesiumJS, on Mesa
// llvmpipe. Every frame row says the share of its frames that drew, the
// machine's load and the rasterising threads (run with LP_NUM_THREADS=4 for
// the four-thread rows), and what a frame cost the drawing thread and the
// rasterising threads in CPU and in pages taken from the system.
#include "base/WebMercator.h"
#include "bench/map/engine/GlPassProfile.h"
#include "map/engine/io/AssetContext.h"
#include "bench/map/engine/MapFrames.h"
#include "bench/ShellCommands.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "map/overlays/OverlayFactories.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/engine/terrain/TerrariumArchive.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/GlbFixtures.h"
#include "tests/support/TilesetFixtures.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QOpenGLFunctions>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace {

using namespace vesk::map::engine;

// The relief archive, written once a run.
std::string reliefArchive()
{
    static const std::string archive = [] {
        using namespace vesk::test::terrain;
        const auto path = std::filesystem::temp_directory_path() / "vesk-bench-relief.pmtiles";
        writeTerrariumArchive(path, 6, DetailArea{5, 44, 10, 47}, [](int z, int x, int y) { return planeTile(z, x, y, 64); });
        return path.string();
    }();
    return archive;
}

// A one-tile 3D tileset at 45.8° N, 7.5° E: a grid of 100 x 100 quads
// 20 km a side with normals and a colour, in a folder of its own; the
// folder's path. The folder is removed when the program ends.
std::string tilesetFolder()
{
    struct RemovedAtExit {
        std::string path;
        ~RemovedAtExit()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const RemovedAtExit folder{[] {
        const auto dir = std::filesystem::temp_directory_path() / ("vesk-bench-globe-tileset-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        constexpr int kCells = 100;
        constexpr float kHalf = 10'000.0f;
        vesk::test::GlbMesh grid;
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i) {
                const float x = -kHalf + 2.0f * kHalf * float(i) / kCells, z = -kHalf + 2.0f * kHalf * float(j) / kCells;
                grid.positions.insert(grid.positions.end(), {x, 300.0f * std::sin(x / 1500.0f), z});
            }
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                const uint32_t a = uint32_t(j * (kCells + 1) + i), b = a + 1, c = a + kCells + 1, d = c + 1;
                grid.indices.insert(grid.indices.end(), {a, c, b, b, c, d});
            }
        grid.colour = {0.8, 0.3, 0.1, 1.0};
        std::ofstream(dir / "grid.glb", std::ios::binary) << vesk::test::glbOf(grid);
        std::ofstream(dir / "tileset.json") << vesk::test::oneTileTilesetJson(45.8, 7.5, kHalf, "grid.glb");
        return dir.string();
    }()};
    return folder.path;
}

// The map of the settled and repeated frames: the relief archive at
// 1280 x 720, seen from 150 km at 40° down over the Alps; with a 3D
// tileset in the middle of the view when `tileset` is set.
bool startReliefMap(benchmark::State &state, CesiumMap &map, vesk::test::OffscreenGl &gl, bool tileset = false)
{
    if (!vesk::bench::startMap(state, map, gl, 1280, 720))
        return false;
    LayerOptions options;
    options.elevationEncoding = "terrarium";
    map.addLayer(LayerKind::Elevation, "Relief", reliefArchive(), options);
    if (tileset)
        map.addLayer(LayerKind::Tiles3D, "Model", tilesetFolder() + "/tileset.json", {});
    map.setCamera(vesk::bench::cameraAt(45.8, 7.5, 150'000, -40), 0);
    return true;
}

// A settled frame drawn in full, as the map draws one after every change.
void BM_SettledGlobeFrame(benchmark::State &state)
{
    vesk::test::OffscreenGl gl(1280, 720);
    CesiumMap map{vesk::test::engineServicesWithOverlays()};
    if (startReliefMap(state, map, gl))
        vesk::bench::timeSettledFrames(state, map, gl);
}
BENCHMARK(BM_SettledGlobeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frames a settled map is still owed, which leave its picture in the
// framebuffer without drawing.
void BM_RepeatedGlobeFrame(benchmark::State &state)
{
    vesk::test::OffscreenGl gl(1280, 720);
    CesiumMap map{vesk::test::engineServicesWithOverlays()};
    if (startReliefMap(state, map, gl))
        vesk::bench::timeRepeatedFrames(state, map, gl);
}
BENCHMARK(BM_RepeatedGlobeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The settled frame with a 3D tileset in view: a coloured, unlit mesh of
// 20,000 triangles over 20 km in the middle of the picture.
void BM_SettledGlobeFrameWithTileset(benchmark::State &state)
{
    vesk::test::OffscreenGl gl(1280, 720);
    CesiumMap map{vesk::test::engineServicesWithOverlays()};
    if (startReliefMap(state, map, gl, true))
        vesk::bench::timeSettledFrames(state, map, gl);
}
BENCHMARK(BM_SettledGlobeFrameWithTileset)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same view panned east and back by a few pixels a frame, every tile
// of the way loaded beforehand: the frames a second while a user drags.
void BM_PanGlobeFrame(benchmark::State &state)
{
    vesk::test::OffscreenGl gl(1280, 720);
    CesiumMap map{vesk::test::engineServicesWithOverlays()};
    if (startReliefMap(state, map, gl))
        vesk::bench::timePanFrames(state, map, gl, vesk::bench::cameraAt(45.8, 7.5, 150'000, -40));
}
BENCHMARK(BM_PanGlobeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The figures of one CesiumJS run of the relief scene (bench/cesium), by
// the names its harness prints them under; empty, with what it said in
// `output`, when it failed.
std::map<std::string, std::string> cesiumRun(const std::string &archive, int frames, double screenSpaceError, std::string &output)
{
    const auto harness = std::filesystem::path(VESK_SOURCE_DIR) / "bench" / "cesium" / "run.mjs";
    const std::string command = "node " + vesk::bench::shellQuoted(harness.string()) + " --archive " +
                                vesk::bench::shellQuoted(archive) + " --frames " + std::to_string(frames) + " --sse " +
                                std::to_string(screenSpaceError) + " 2>&1";
    std::map<std::string, std::string> figures;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return figures;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        output += line;
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const auto space = text.find(' ');
        if (space != std::string::npos && space > 0)
            figures[text.substr(0, space)] = text.substr(space + 1);
    }
    if (::pclose(pipe) != 0)
        figures.clear();
    return figures;
}

// The map's terrain refines to 4 pixels of screen-space error over a
// geometric error that shrinks with the cosine of a tile's latitude, as Web
// Mercator tiles shrink on the ground; CesiumJS gives the same tiles the
// same geometric error without that factor. At the scene's latitude its
// screen-space error of 4 / cos(latitude) selects the map's tiles.
double matchedCesiumScreenSpaceError() { return 4.0 / std::cos(45.8 * std::acos(-1.0) / 180.0); }

// Milliseconds a frame, on the steady clock, of `frames` frames drawn by
// `draw(frame)`, each finished on the GPU.
template <typename Draw>
double meanFrameMilliseconds(vesk::test::OffscreenGl &gl, int frames, Draw draw)
{
    auto *f = gl.context().functions();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        draw(i);
        f->glFinish();
    }
    return vesk::bench::secondsSince(start) * 1000.0 / double(frames);
}

// The relief scene timed here and in CesiumJS one after the other in this
// run, on the same clock and the same Mesa driver: CesiumJS in headless
// Chromium drawing WebGL through ANGLE, over the same archive's heights on
// the same Web Mercator tiles of 65 x 65 heights, at matched detail, the
// globe plain grey, fog off, no imagery and no network. For each side: the
// time from a new map to its settled picture, the mean settled frame drawn
// in full and the mean panning frame over tiles loaded beforehand; the
// ratios are CesiumJS's time over ours. Skipped where Chromium or the
// harness's npm packages are missing.
void BM_AgainstCesiumJs(benchmark::State &state)
{
    const auto packages = std::filesystem::path(VESK_SOURCE_DIR) / "bench" / "cesium" / "node_modules" / "cesium";
    if (!std::filesystem::exists(packages)) {
        state.SkipWithError("no CesiumJS in bench/cesium (npm ci there)");
        return;
    }
    if (!vesk::bench::runQuietly("command -v chromium")) {
        state.SkipWithError("chromium is not installed (Debian package chromium): no CesiumJS pairing");
        return;
    }
    vesk::test::OffscreenGl gl(1280, 720);
    if (!gl.ready()) {
        state.SkipWithError("no OpenGL 4.1 core context");
        return;
    }
    constexpr int kFrames = 60;
    const std::string archive = reliefArchive();
    const vesk::map::engine::Camera view = vesk::bench::cameraAt(45.8, 7.5, 150'000, -40);
    double ours[3] = {}, theirs[3] = {};
    std::string label;
    for (auto _ : state) {
        {
            const auto start = std::chrono::steady_clock::now();
            CesiumMap map{vesk::test::engineServicesWithOverlays()};
            if (!startReliefMap(state, map, gl))
                return;
            vesk::bench::settleMap(map, gl);
            ours[0] = vesk::bench::secondsSince(start) * 1000.0;
            if (map.needsRedraw()) {
                state.SkipWithError("the map did not settle");
                return;
            }
            ours[1] = meanFrameMilliseconds(gl, kFrames, [&](int) {
                map.drawNextFrameInFull();
                map.render(gl.framebuffer());
            });
            vesk::bench::loadPanRoute(map, gl, view);
            ours[2] = meanFrameMilliseconds(gl, kFrames, [&](int frame) {
                map.setCamera(vesk::bench::panCameraAt(view, frame), 0);
                map.render(gl.framebuffer());
            });
        }
        std::string output;
        const auto figures = cesiumRun(archive, kFrames, matchedCesiumScreenSpaceError(), output);
        const auto text = [&](const char *key) {
            const auto it = figures.find(key);
            return it == figures.end() ? std::string() : it->second;
        };
        const auto number = [&](const char *key) { return std::atof(text(key).c_str()); };
        theirs[0] = number("start_to_settled_ms");
        theirs[1] = number("settled_frame_ms");
        theirs[2] = number("pan_frame_ms");
        if (!(theirs[0] > 0.0 && theirs[1] > 0.0 && theirs[2] > 0.0)) {
            const std::string why = "the CesiumJS run failed: " + output.substr(0, 600);
            state.SkipWithError(why.c_str());
            return;
        }
        if (text("canvas") != "1280x720") {
            const std::string why = "CesiumJS drew at " + text("canvas") + ", not 1280x720";
            state.SkipWithError(why.c_str());
            return;
        }
        label = "CesiumJS " + text("cesium_version") + " on " + text("renderer");
    }
    const char *names[3] = {"start_ms", "settled_ms", "pan_ms"};
    const char *ratios[3] = {"speedup_start", "speedup_settled", "speedup_pan"};
    for (int i = 0; i < 3; ++i) {
        state.counters[std::string("ours_") + names[i]] = ours[i];
        state.counters[std::string("cesium_") + names[i]] = theirs[i];
        state.counters[ratios[i]] = theirs[i] / ours[i];
    }
    state.counters["cesium_sse"] = matchedCesiumScreenSpaceError();
    state.counters["load"] = vesk::bench::loadAverage();
    state.SetLabel(label);
}
BENCHMARK(BM_AgainstCesiumJs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// An image basemap of levels 0 to 6, every tile a distinct picture (its
// column and row in the colour, a stripe per tile), as PNG.
std::string imageryArchive()
{
    const auto path = std::filesystem::temp_directory_path() / "vesk-bench-imagery.pmtiles";
    vesk::style::PmTilesWriter writer;
    if (writer.open(path, vesk::test::worldArchiveOptions(2, 0, 6)).failed())
        return {};
    for (int z = 0; z <= 6; ++z)
        for (int x = 0; x < (1 << z); ++x)
            for (int y = 0; y < (1 << z); ++y) {
                QImage image(256, 256, QImage::Format_RGB32);
                image.fill(qRgb((x * 37 + z * 11) & 255, (y * 53) & 255, (x ^ y) * 7 & 255));
                for (int row = (x + y) % 256, i = 0; i < 8; ++i)
                    for (int column = 0; column < 256; ++column)
                        image.setPixel(column, (row + i) % 256, qRgb(255 - z * 20, 255, 255));
                if (!writer.addTile(z, x, y, vesk::test::pngBytes(image)))
                    return {};
            }
    if (writer.finish().failed())
        return {};
    return path.string();
}

// A new map (nothing cached) over the basemap archive, drawn at 1280 x 720
// until it settles: the wait a user has before the map is complete.
void BM_ArchiveBasemapFromEmptyCacheToSettled(benchmark::State &state)
{
    vesk::test::OffscreenGl gl(1280, 720);
    if (!gl.ready()) {
        state.SkipWithError("no OpenGL 4.1 core context");
        return;
    }
    static const std::string archive = imageryArchive();
    if (archive.empty()) {
        state.SkipWithError("the basemap archive could not be written");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        CesiumMap map{vesk::test::engineServicesWithOverlays()};
        map.initializeGL(gl.resolver());
        map.resize(1280, 720, 1.0);
        map.addLayer(LayerKind::Imagery, "Basemap", archive, {});
        map.setCamera(vesk::bench::cameraAt(46.0, 8.0, 2'500'000, -60), 0);
        for (int i = 0; i < 20000 && map.needsRedraw(); ++i, ++frames)
            map.render(gl.framebuffer());
        if (map.needsRedraw())
            state.SkipWithError("the map did not settle");
    }
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ArchiveBasemapFromEmptyCacheToSettled)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Where the settled frame's time and fragments go, pass by pass, over the
// relief alone (argument 0) and with an image basemap over it (1): GPU
// milliseconds a frame, fragments shaded a frame, fragments that passed
// the depth test a frame and the drawing thread's CPU milliseconds inside
// the pass's draw calls a frame (submit_ms), per pass.
void BM_SettledGlobePasses(benchmark::State &state)
{
    vesk::test::OffscreenGl gl(1280, 720);
    CesiumMap map{vesk::test::engineServicesWithOverlays()};
    if (!vesk::bench::startMap(state, map, gl, 1280, 720))
        return;
    LayerOptions options;
    options.elevationEncoding = "terrarium";
    map.addLayer(LayerKind::Elevation, "Relief", reliefArchive(), options);
    if (state.range(0) == 1) {
        static const std::string archive = imageryArchive();
        map.addLayer(LayerKind::Imagery, "Basemap", archive, {});
    }
    map.setCamera(vesk::bench::cameraAt(45.8, 7.5, 150'000, -40), 0);
    vesk::bench::settleMap(map, gl);
    vesk::bench::GlPassProfile profile;
    auto *f = gl.context().functions();
    profile.record(true);
    int64_t drawn = 0;
    const vesk::bench::ThreadMark mark = vesk::bench::threadMark();
    const double cpu = vesk::bench::processCpuSeconds();
    for (auto _ : state) {
        map.drawNextFrameInFull();
        map.render(gl.framebuffer());
        f->glFinish();
        drawn += map.lastFrameDrawn() ? 1 : 0;
    }
    vesk::bench::frameCounters(state, cpu);
    vesk::bench::threadCounters(state, mark);
    vesk::bench::drawnCounter(state, drawn);
    profile.record(false);
    profile.collect();
    const double frames = double(state.iterations());
    for (int pass = 0; pass < vesk::bench::GlPassProfile::PassCount; ++pass) {
        const auto &figures = profile.figures(vesk::bench::GlPassProfile::Pass(pass));
        const std::string name = vesk::bench::GlPassProfile::kNames[size_t(pass)];
        if (figures.milliseconds == 0.0 && figures.samplesPassed == 0.0)
            continue;
        state.counters[name + "_ms"] = figures.milliseconds / frames;
        state.counters[name + "_passed"] = figures.samplesPassed / frames;
        if (profile.countsShading())
            state.counters[name + "_shaded"] = figures.shaded / frames;
        state.counters[name + "_draws"] = figures.draws / frames;
        state.counters[name + "_vertices"] = figures.vertices / frames;
        state.counters[name + "_submit_ms"] = figures.submitMilliseconds / frames;
    }
}
BENCHMARK(BM_SettledGlobePasses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextureUpload(benchmark::State &state)
{
    vesk::test::OffscreenGl gl(64, 64);
    vesk::map::engine::Renderer renderer;
    if (!gl.ready() || !renderer.initialize(gl.resolver()).ok()) {
        state.SkipWithError("no OpenGL 4.1 core context");
        return;
    }
    vesk::map::tiles::ImageAsset image;
    image.width = 256;
    image.height = 256;
    image.pixelData.resize(256 * 256 * 4);
    for (size_t i = 0; i < image.pixelData.size(); ++i)
        image.pixelData[i] = std::byte(i * 31);
    auto *f = gl.context().functions();
    for (auto _ : state) {
        GLuint texture = vesk::map::engine::uploadTexture(image, 0x812F, 0x812F, 1.0f);
        f->glFinish();
        f->glDeleteTextures(1, &texture);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.pixelData.size()));
}
BENCHMARK(BM_TextureUpload)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) { return vesk::bench::runWithGuiApplication(argc, argv); }

// Globe frames at 1280 x 720 for a settled view over an elevation archive,
// and the renderer's texture upload throughput, on Mesa llvmpipe.
#include "base/WebMercator.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/map/engine/terrain/TerrariumArchive.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOpenGLFunctions>

#include <cmath>
#include <filesystem>

namespace {

using namespace vesk::map;

std::string reliefArchive()
{
    using namespace vesk::test::terrain;
    const auto path = std::filesystem::temp_directory_path() / "vesk-bench-relief.pmtiles";
    writeTerrariumArchive(path, 6, DetailArea{5, 44, 10, 47}, [](int z, int x, int y) { return planeTile(z, x, y, 64); });
    return path.string();
}

void BM_SettledGlobeFrame(benchmark::State &state)
{
    vesk::test::OffscreenGl gl(1280, 720);
    if (!gl.ready()) {
        state.SkipWithError("no OpenGL 4.1 core context");
        return;
    }
    CesiumMap map;
    map.initializeGL(gl.resolver());
    map.resize(1280, 720, 1.0);
    LayerOptions options;
    options.elevationEncoding = "terrarium";
    map.addLayer(LayerKind::Elevation, "Relief", reliefArchive(), options);
    Camera camera;
    camera.target.lat = 45.8;
    camera.target.lon = 7.5;
    camera.target.height = 0.0;
    camera.range = 150'000;
    camera.pitch = -40;
    map.setCamera(camera, 0);
    for (int i = 0; i < 2000 && map.needsRedraw(); ++i)
        map.render(gl.framebuffer());
    auto *f = gl.context().functions();
    for (auto _ : state) {
        map.render(gl.framebuffer());
        f->glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SettledGlobeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextureUpload(benchmark::State &state)
{
    vesk::test::OffscreenGl gl(64, 64);
    vesk::map::engine::Renderer renderer;
    std::string error;
    if (!gl.ready() || !renderer.initialize(gl.resolver(), error)) {
        state.SkipWithError("no OpenGL 4.1 core context");
        return;
    }
    vesk::tiles::ImageAsset image;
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

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

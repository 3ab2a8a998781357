// The symbol pass alone on Mesa llvmpipe: 100,000 point symbols of a
// layer's round marker (28 × 28 texels at pixel scale 2, drawn 14 × 14
// pixels) in a dense band of a 900 × 570 view with four samples a pixel,
// as a tilted view of a big point layer gives them. One pass an iteration,
// finished; cpu_ms counts every thread of the process (the driver's
// rasterising threads too).
#include "bench/map/engine/MapFrames.h"
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstring>

namespace {

using namespace vesk::map::engine;

constexpr int kWidth = 900;
constexpr int kHeight = 570;

// A round marker as the layers draw it: a filled disc with a 1.6 pixel
// outline, antialiased, at twice the screen's pixels.
SpriteImage marker()
{
    const int n = 28;
    QImage image(n, n, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(2.0, 2.0);
    p.translate(7.0, 7.0);
    p.setPen(QPen(QColor(255, 255, 255), 1.6));
    p.setBrush(QColor(22, 115, 249));
    p.drawEllipse(QPointF(0.0, 0.0), 5.0, 5.0);
    p.end();
    SpriteImage sprite;
    sprite.width = n;
    sprite.height = n;
    sprite.pixelScale = 2.0;
    sprite.rgba.resize(size_t(n) * size_t(n) * 4);
    for (int y = 0; y < n; ++y)
        std::memcpy(sprite.rgba.data() + size_t(y) * size_t(n) * 4, image.constScanLine(y), size_t(n) * 4);
    return sprite;
}

// The view whose matrices are the identity but for w = 1 - z, so that a
// place is given in screen pixels.
FrameView screenView()
{
    FrameView view;
    view.width = kWidth;
    view.height = kHeight;
    view.projection[2][3] = -1.0;
    return view;
}

glm::dvec3 atScreen(double x, double y) { return {x / kWidth * 2.0 - 1.0, 1.0 - y / kHeight * 2.0, 0.0}; }

void BM_HundredThousandSymbols(benchmark::State &state)
{
    vesk::test::OffscreenGl gl(kWidth, kHeight, 4);
    if (!gl.ready()) {
        state.SkipWithError("no OpenGL 4.1 core context");
        return;
    }
    Renderer renderer;
    if (!renderer.initialize(gl.resolver()).ok()) {
        state.SkipWithError("the renderer did not start");
        return;
    }
    const int icon = renderer.addIcon(marker());
    // A grid of 1,000 × 100 points seen from the side: 0.6 pixels apart
    // along a row, rows 0.45 pixels apart and each a little wider than the
    // one behind it.
    std::vector<SpriteItem> items;
    items.reserve(100'000);
    for (int row = 0; row < 100; ++row) {
        const double widen = 1.0 + row * 0.002;
        for (int column = 0; column < 1000; ++column)
            items.push_back({atScreen(450.0 + (column - 500) * 0.6 * widen, 375.0 + row * 0.45), icon, 0.0f, 1.0f});
    }
    const FrameView view = screenView();
    auto *f = gl.context().functions();
    const auto pass = [&] {
        renderer.beginFrame(gl.framebuffer(), view, {0.85f, 0.85f, 0.85f});
        renderer.drawSprites(view, items);
        renderer.restoreGlState();
        f->glFinish();
    };
    pass(); // the driver builds its shader variants
    const double cpu = vesk::bench::processCpuSeconds();
    for (auto _ : state)
        pass();
    vesk::bench::frameCounters(state, cpu);
    state.counters["drawn"] = double(renderer.symbolsDrawn());
}
BENCHMARK(BM_HundredThousandSymbols)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv) { return vesk::bench::runWithGuiApplication(argc, argv); }

#pragma once

// Pieces the engine's OpenGL benchmarks share: a map on an offscreen
// context, a camera, timing settled frames and a main that gives the
// benchmarks a GUI application.

#include "bench/BenchMain.h"
#include "map/engine/facade/CesiumMap.h"
#include "tests/map/engine/OffscreenGl.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOpenGLFunctions>

namespace vesk::bench {

// Readies `map` to draw on `gl` at `width` x `height`; false (and the
// benchmark skipped) when there is no OpenGL 4.1 core context.
inline bool startMap(benchmark::State &state, vesk::map::CesiumMap &map, vesk::test::OffscreenGl &gl, int width, int height)
{
    if (!gl.ready()) {
        state.SkipWithError("no OpenGL 4.1 core context");
        return false;
    }
    map.initializeGL(gl.resolver());
    map.resize(width, height, 1.0);
    return true;
}

// Looking at (`lat`, `lon`) at height 0 from `range` metres, tilted by `pitch`.
inline vesk::map::Camera cameraAt(double lat, double lon, double range, double pitch)
{
    vesk::map::Camera camera;
    camera.target.lat = lat;
    camera.target.lon = lon;
    camera.target.height = 0.0;
    camera.range = range;
    camera.pitch = pitch;
    return camera;
}

// Draws until the map settles (at most 2,000 frames), then times one
// finished frame an iteration, with the frames a second as a counter.
inline void timeSettledFrames(benchmark::State &state, vesk::map::CesiumMap &map, vesk::test::OffscreenGl &gl)
{
    for (int i = 0; i < 2000 && map.needsRedraw(); ++i)
        map.render(gl.framebuffer());
    auto *f = gl.context().functions();
    for (auto _ : state) {
        map.render(gl.framebuffer());
        f->glFinish();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Runs the benchmarks asked for on the command line inside a GUI application.
inline int runWithGuiApplication(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}

} // namespace vesk::bench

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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vesk::bench {

// Readies `map` to draw on `gl` at `width` x `height`; false (and the
// benchmark skipped) when there is no OpenGL 4.1 core context.
inline bool startMap(benchmark::State &state, vesk::map::engine::CesiumMap &map, vesk::test::OffscreenGl &gl, int width,
                     int height)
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
inline vesk::map::engine::Camera cameraAt(double lat, double lon, double range, double pitch)
{
    vesk::map::engine::Camera camera;
    camera.target.lat = lat;
    camera.target.lon = lon;
    camera.target.height = 0.0;
    camera.range = range;
    camera.pitch = pitch;
    return camera;
}

// CPU seconds used so far by every thread of the process: on a software
// OpenGL driver the rasterising threads' work, which a loaded machine's
// wall clock hides.
inline double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The machine's load average over the last minute (0 when unknown).
inline double loadAverage()
{
    double load = 0.0;
    if (std::FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0.0;
        std::fclose(file);
    }
    return load;
}

// Frames a second, and the CPU milliseconds of all threads a frame since
// `cpuStart`, as the benchmark's counters.
inline void frameCounters(benchmark::State &state, double cpuStart)
{
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_ms"] = (processCpuSeconds() - cpuStart) * 1000.0 / double(std::max<int64_t>(state.iterations(), 1));
    // What the figures were measured under: the machine's load over the
    // last minute and the rasterising threads llvmpipe was given (0: its
    // default, one a core).
    state.counters["load"] = loadAverage();
    const char *threads = std::getenv("LP_NUM_THREADS");
    state.counters["lp_threads"] = threads ? std::atof(threads) : 0.0;
}

// Draws until the map settles (at most 2,000 frames).
inline void settleMap(vesk::map::engine::CesiumMap &map, vesk::test::OffscreenGl &gl)
{
    for (int i = 0; i < 2000 && map.needsRedraw(); ++i)
        map.render(gl.framebuffer());
}

// The share of the timed frames that the map drew (1: every one), as the
// counter "drawn".
inline void drawnCounter(benchmark::State &state, int64_t drawn)
{
    state.counters["drawn"] = double(drawn) / double(std::max<int64_t>(state.iterations(), 1));
}

// Settles the map, then times one settled frame an iteration, each asked
// to be drawn in full (a settled map would otherwise leave the picture it
// drew in the framebuffer), with the frames a second, the CPU a frame and
// the share of frames drawn as counters.
inline void timeSettledFrames(benchmark::State &state, vesk::map::engine::CesiumMap &map, vesk::test::OffscreenGl &gl)
{
    settleMap(map, gl);
    auto *f = gl.context().functions();
    int64_t drawn = 0;
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
        map.drawNextFrameInFull();
        map.render(gl.framebuffer());
        f->glFinish();
        drawn += map.lastFrameDrawn() ? 1 : 0;
    }
    frameCounters(state, cpu);
    drawnCounter(state, drawn);
}

// Settles the map, then times the frames a settled map is still owed and
// draws nothing for (its picture stands in the framebuffer): one an
// iteration, with the share drawn as a counter (0: none).
inline void timeRepeatedFrames(benchmark::State &state, vesk::map::engine::CesiumMap &map, vesk::test::OffscreenGl &gl)
{
    settleMap(map, gl);
    auto *f = gl.context().functions();
    int64_t drawn = 0;
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
        map.render(gl.framebuffer());
        f->glFinish();
        drawn += map.lastFrameDrawn() ? 1 : 0;
    }
    frameCounters(state, cpu);
    drawnCounter(state, drawn);
}

// The pan of the panning frames: from `start` east and back again, 40
// frames each way, by 0.004 degrees of longitude a frame (a few pixels at a
// regional view); the camera of frame `frame`.
inline constexpr int kPanSteps = 40;
inline vesk::map::engine::Camera panCameraAt(const vesk::map::engine::Camera &start, int frame)
{
    const int phase = frame % (2 * kPanSteps);
    vesk::map::engine::Camera camera = start;
    camera.target.lon += 0.004 * double(phase < kPanSteps ? phase : 2 * kPanSteps - phase);
    return camera;
}

// Draws the pan's first round trip, each position until every tile on the
// way has loaded.
inline void loadPanRoute(vesk::map::engine::CesiumMap &map, vesk::test::OffscreenGl &gl, const vesk::map::engine::Camera &start)
{
    for (int frame = 0; frame < 2 * kPanSteps; ++frame) {
        map.setCamera(panCameraAt(start, frame), 0);
        map.render(gl.framebuffer());
        for (int i = 0; i < 2000 && map.pendingLoads() > 0; ++i)
            map.render(gl.framebuffer());
    }
}

// Loads the pan's round trip, then times one frame an iteration, each at
// the next camera position.
inline void timePanFrames(benchmark::State &state, vesk::map::engine::CesiumMap &map, vesk::test::OffscreenGl &gl,
                          const vesk::map::engine::Camera &start)
{
    loadPanRoute(map, gl, start);
    auto *f = gl.context().functions();
    int frame = 0;
    int64_t drawn = 0;
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
        map.setCamera(panCameraAt(start, frame++), 0);
        map.render(gl.framebuffer());
        f->glFinish();
        drawn += map.lastFrameDrawn() ? 1 : 0;
    }
    frameCounters(state, cpu);
    drawnCounter(state, drawn);
}

// Runs the benchmarks asked for on the command line inside a GUI application.
inline int runWithGuiApplication(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}

} // namespace vesk::bench

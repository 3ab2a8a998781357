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
#include <cstring>
#include <ctime>
#include <string>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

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

// What the process has spent so far: the CPU seconds of the calling
// thread (the one that issues the GL calls; on llvmpipe it also shades
// vertices and bins triangles), those of llvmpipe's rasterising threads
// together, and the pages taken from the system (minor faults: memory
// mapped or touched for the first time).
struct ThreadMark {
    double glThreadSeconds = 0.0;
    double rasterSeconds = 0.0;
    long pageFaults = 0;
};

// The CPU seconds of the process's threads named "llvmpipe-N", read from
// /proc (in clock ticks).
inline double rasterThreadSeconds()
{
    double seconds = 0.0;
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return seconds;
    const double tick = double(sysconf(_SC_CLK_TCK));
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        const std::string folder = std::string("/proc/self/task/") + task->d_name;
        char name[64] = {};
        char stat[1024] = {};
        if (std::FILE *file = std::fopen((folder + "/comm").c_str(), "r")) {
            if (!std::fgets(name, sizeof name, file))
                name[0] = 0;
            std::fclose(file);
        }
        if (std::strncmp(name, "llvmpipe", 8) != 0)
            continue;
        if (std::FILE *file = std::fopen((folder + "/stat").c_str(), "r")) {
            if (!std::fgets(stat, sizeof stat, file))
                stat[0] = 0;
            std::fclose(file);
        }
        // The fields after the name in parentheses; user and system time
        // are the 12th and 13th of them.
        const char *fields = std::strrchr(stat, ')');
        unsigned long user = 0, system = 0;
        if (fields && std::sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) == 2)
            seconds += double(user + system) / tick;
    }
    closedir(tasks);
    return seconds;
}

inline ThreadMark threadMark()
{
    ThreadMark mark;
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    mark.glThreadSeconds = double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    mark.rasterSeconds = rasterThreadSeconds();
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        mark.pageFaults = usage.ru_minflt;
    return mark;
}

// Since `start`, a frame: the drawing thread's CPU milliseconds
// (gl_cpu_ms), the rasterising threads' (raster_cpu_ms) and the pages
// taken from the system (faults), as counters.
inline void threadCounters(benchmark::State &state, const ThreadMark &start)
{
    const ThreadMark now = threadMark();
    const double frames = double(std::max<int64_t>(state.iterations(), 1));
    state.counters["gl_cpu_ms"] = (now.glThreadSeconds - start.glThreadSeconds) * 1000.0 / frames;
    state.counters["raster_cpu_ms"] = (now.rasterSeconds - start.rasterSeconds) * 1000.0 / frames;
    state.counters["faults"] = double(now.pageFaults - start.pageFaults) / frames;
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

// Draws until the map settles (at most 2,000 frames) and waits for the
// driver to finish them: the frames timed next start with nothing of the
// settling queued (on llvmpipe, unfinished loading frames would otherwise
// rasterise inside the first timed frame, a wait that weighs on short
// runs).
inline void settleMap(vesk::map::engine::CesiumMap &map, vesk::test::OffscreenGl &gl)
{
    for (int i = 0; i < 2000 && map.needsRedraw(); ++i)
        map.render(gl.framebuffer());
    gl.context().functions()->glFinish();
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
    const ThreadMark mark = threadMark();
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
        map.drawNextFrameInFull();
        map.render(gl.framebuffer());
        f->glFinish();
        drawn += map.lastFrameDrawn() ? 1 : 0;
    }
    frameCounters(state, cpu);
    threadCounters(state, mark);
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
    const ThreadMark mark = threadMark();
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
        map.render(gl.framebuffer());
        f->glFinish();
        drawn += map.lastFrameDrawn() ? 1 : 0;
    }
    frameCounters(state, cpu);
    threadCounters(state, mark);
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
// way has loaded, and waits for the driver to finish those frames.
inline void loadPanRoute(vesk::map::engine::CesiumMap &map, vesk::test::OffscreenGl &gl, const vesk::map::engine::Camera &start)
{
    for (int frame = 0; frame < 2 * kPanSteps; ++frame) {
        map.setCamera(panCameraAt(start, frame), 0);
        map.render(gl.framebuffer());
        for (int i = 0; i < 2000 && map.pendingLoads() > 0; ++i)
            map.render(gl.framebuffer());
    }
    gl.context().functions()->glFinish();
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
    const ThreadMark mark = threadMark();
    const double cpu = processCpuSeconds();
    for (auto _ : state) {
        map.setCamera(panCameraAt(start, frame++), 0);
        map.render(gl.framebuffer());
        f->glFinish();
        drawn += map.lastFrameDrawn() ? 1 : 0;
    }
    frameCounters(state, cpu);
    threadCounters(state, mark);
    drawnCounter(state, drawn);
}

// Runs the benchmarks asked for on the command line inside a GUI application.
inline int runWithGuiApplication(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    return runBenchmarks(argc, argv);
}

} // namespace vesk::bench

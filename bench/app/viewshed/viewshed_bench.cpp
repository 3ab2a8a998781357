// The viewshed's line of sight on a 256 × 256 grid of rolling hills beside
// gdal_viewshed on the same grid and observer (its time is one whole run of
// the program, start-up included, best of three), and the sampling and
// summary of a 1,000-point elevation profile.
#include "app/globe/Profile.h"
#include "app/globe/Viewshed.h"
#include "geo/Geodesy.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kN = 256;
constexpr double kCell = 30.0;

const std::vector<float> &hills()
{
    static const std::vector<float> grid = [] {
        std::vector<float> g(std::size_t(kN) * kN);
        for (int r = 0; r < kN; ++r)
            for (int c = 0; c < kN; ++c)
                g[std::size_t(r) * kN + c] =
                    float(300.0 + 40.0 * std::sin(r * 0.11) * std::cos(c * 0.07) + 15.0 * std::sin(c * 0.23 + r * 0.05));
        return g;
    }();
    return grid;
}

std::string number(double v)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

fs::path workDir()
{
    const fs::path dir = fs::temp_directory_path() / ("vesk-viewshed-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// Seconds of the best of three runs of gdal_viewshed; negative when it failed.
double gdalSeconds()
{
    static const double seconds = [] {
        const fs::path dir = workDir();
        std::ofstream asc(dir / "dem.asc");
        asc << "ncols " << kN << "\nnrows " << kN << "\nxllcorner 500000\nyllcorner 5000000\ncellsize " << kCell
            << "\n";
        const auto &g = hills();
        for (int r = 0; r < kN; ++r) {
            for (int c = 0; c < kN; ++c)
                asc << number(g[std::size_t(r) * kN + c]) << (c + 1 < kN ? ' ' : '\n');
        }
        asc.close();
        const std::string d = dir.string();
        if (std::system(("gdal_translate -q -a_srs EPSG:32633 " + d + "/dem.asc " + d + "/dem.tif >/dev/null 2>&1")
                            .c_str()) != 0)
            return -1.0;
        const int centre = kN / 2;
        const std::string command = "gdal_viewshed -q -ox " + number(500000 + (centre + 0.5) * kCell) + " -oy " +
                                    number(5000000 + (kN - centre - 0.5) * kCell) + " -oz 2 -cc 1 " + d +
                                    "/dem.tif " + d + "/seen.tif >/dev/null 2>&1";
        double best = -1.0;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (std::system(command.c_str()) != 0)
                return -1.0;
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = best < 0 ? s : std::min(best, s);
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        return best;
    }();
    return seconds;
}

void BM_Viewshed256(benchmark::State &state)
{
    const auto &g = hills();
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto mask = vesk::app::computeViewshed(g, kN, {kCell, kCell, 2.0, 0.0, false});
        benchmark::DoNotOptimize(mask);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double ours = total / double(state.iterations());
    state.counters["ms"] = ours * 1000;
    const double peer = gdalSeconds();
    if (peer > 0) {
        state.counters["gdal_ms"] = peer * 1000;
        state.counters["speedup_vs_gdal"] = peer / ours;
    }
}
BENCHMARK(BM_Viewshed256)->Unit(benchmark::kMillisecond);

void BM_Profile1000(benchmark::State &state)
{
    const std::vector<vesk::geo::LatLon> line = {{46.0, 7.0}, {46.1, 7.2}, {46.05, 7.4}};
    for (auto _ : state) {
        const auto samples = vesk::geo::samplePathEvenly(line, 999);
        std::vector<std::pair<double, double>> pairs;
        pairs.reserve(samples->size());
        for (const auto &s : *samples)
            pairs.emplace_back(s.distance, 1500.0 + 300.0 * std::sin(s.lat * 40.0) * std::cos(s.lon * 25.0));
        auto summary = vesk::terrain::summarizeProfile(pairs);
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(BM_Profile1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

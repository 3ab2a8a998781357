// Terrain products and contours on a 4,096 × 4,096 elevation grid, each
// beside gdaldem or gdal_contour doing the same work on the same grid once
// (the tool's time includes reading the grid from and writing its result to
// a local file); inverse-distance interpolation and kernel density of
// 100,000 points onto a 512 × 512 grid (search and kernel radius 2 km and
// 1.5 km).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <gdal_priv.h>

#include "bench/BenchMain.h"
#include "bench/ShellCommands.h"
#include "geoprocessing/engine/Contours.h"
#include "geoprocessing/engine/Interpolation.h"
#include "geoprocessing/engine/TerrainProducts.h"
#include "gis/GdalSetup.h"

namespace {

using vesk::geoprocessing::Grid;
namespace fs = std::filesystem;

// Samples along each edge, so the grid holds 16,777,216 floats, or 64 MiB.
constexpr int side = 4096;

// Built on the first call and then shared by both elevation benchmarks and writeGrid(), so the
// GDAL tools read the same samples as the engine.
Grid &elevation()
{
    static Grid g = [] {
        Grid grid;
        grid.columns = side;
        grid.rows = side;
        // The bounds run from the first sample to the last, not to outer cell edges: 4,096 samples
        // span 4,095 steps of 0.0004° by 0.0003°. writeGrid() divides by columns - 1 and rows - 1
        // for the same reason.
        grid.bounds = {7.0, 46.0, 7.0 + 0.0004 * (side - 1), 46.0 + 0.0003 * (side - 1)};
        grid.samples.reserve(std::size_t(side) * side);
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) {
                const double x = c / double(side), y = r / double(side);
                // A sum of waves with no random part. The amplitudes 600, 90 and 15 keep every
                // height between 495 and 1905.
                grid.samples.push_back(float(1200 + 600 * std::sin(9 * x) * std::cos(7 * y) + 90 * std::sin(60 * x * y) +
                                             15 * std::cos(210 * x + 130 * y)));
            }
        return grid;
    }();
    return g;
}

// The process id in the name keeps simultaneous runs apart. The folder is made only on the first
// call, so nothing may write to it after main() has removed it.
fs::path &workDir()
{
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("vesk-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

using vesk::bench::shellQuoted;
using vesk::bench::timeOnce;

// The grid as a GeoTIFF in metres (for gdaldem) or degrees (for gdal_contour).
fs::path writeGrid(bool metres)
{
    const Grid &g = elevation();
    const fs::path path = workDir() / (metres ? "dem_m.tif" : "dem_deg.tif");
    // Each variant is written once per process; later repetitions reuse the file.
    if (fs::exists(path))
        return path;
    vesk::gis::ensureGdalSetup();
    GDALDataset *d =
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), g.columns, g.rows, 1, GDT_Float32, nullptr);
    const double w = (g.bounds.maxX - g.bounds.minX) / (g.columns - 1);
    const double h = (g.bounds.maxY - g.bounds.minY) / (g.rows - 1);
    double metresTransform[6] = {0, g.cellWidthMetres(), 0, 0, 0, -g.cellHeightMetres()};
    // GDAL's origin is the outer corner of the top-left cell, while the bounds pass through sample
    // centres, hence the half-cell shift: 7.0 - 0.0004 / 2 = 6.9998. The negative height makes row
    // 0 the northernmost.
    double degreeTransform[6] = {g.bounds.minX - w / 2, w, 0, g.bounds.maxY + h / 2, 0, -h};
    d->SetGeoTransform(metres ? metresTransform : degreeTransform);
    // RasterIO takes a non-const buffer even when writing, and g is const.
    std::vector<float> copy = g.samples;
    (void)d->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, g.columns, g.rows, copy.data(), g.columns, g.rows, GDT_Float32, 0, 0,
                                        nullptr);
    // Closing flushes the GeoTIFF to disk, which must happen before an outside tool opens it.
    GDALClose(d);
    return path;
}

std::map<std::string, double> &peerSeconds()
{
    static std::map<std::string, double> times;
    return times;
}

// Runs a command once per key and returns the remembered time afterwards, so three repetitions
// cost one run of the tool. Only the key is compared: a different command needs a different key.
double peer(const std::string &key, const std::string &command)
{
    auto &times = peerSeconds();
    const auto found = times.find(key);
    if (found != times.end())
        return found->second;
    return times[key] = timeOnce(command);
}

// Takes seconds and reports milliseconds. A peer time of zero or less leaves out both GDAL
// counters; 0.2 s against 1 s gives a speedup of 5.
void reportRatio(benchmark::State &state, double ourSeconds, double peerTime)
{
    state.counters["ms"] = ourSeconds * 1000;
    if (peerTime > 0) {
        state.counters["gdal_ms"] = peerTime * 1000;
        state.counters["speedup_vs_gdal"] = peerTime / ourSeconds;
    }
}

void BM_TerrainProduct(benchmark::State &state)
{
    const int kind = int(state.range(0));
    // Indexed by the product kind, so the order must match terrainProduct(). Each string is both
    // the key for peer() and the unquoted gdaldem arguments, which lets "TRI -alg Wilson" carry
    // its option. The null entry marks a kind timed without a peer.
    static const char *const tool[] = {"hillshade", "slope", "aspect", "roughness", "TRI -alg Wilson", "TPI", nullptr};
    // Fetched before the loop so that building the grid is not timed.
    const Grid &dem = elevation();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // gdaldem is given no light options and so uses its defaults, azimuth 315 and altitude 45,
        // the same numbers as here.
        Grid out = vesk::geoprocessing::terrainProduct(dem, kind, 315, 45, 1).takeValue().value_or(Grid{});
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out.samples.data());
    }
    state.SetLabel(vesk::geoprocessing::terrainProductName(kind));
    double peerTime = -1;
    if (tool[kind]) {
        const fs::path input = writeGrid(true);
        peerTime = peer(tool[kind], std::string("gdaldem ") + tool[kind] + " -q " + shellQuoted(input.string()) + " " +
                                        shellQuoted((workDir() / ("out" + std::to_string(kind) + ".tif")).string()));
    }
    reportRatio(state, seconds, peerTime);
}

void BM_Contours(benchmark::State &state)
{
    const Grid &dem = elevation();
    double seconds = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The interval of 20 must stay equal to the -i 20 given to gdal_contour below.
        const vesk::gis::FeatureSet out = vesk::geoprocessing::contours(dem, 20, 0, 5).valueOrDefault();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        lines = out.features.size();
    }
    state.counters["lines"] = double(lines);
    const fs::path input = writeGrid(false);
    const fs::path output = workDir() / "contours.gpkg";
    std::error_code ignored;
    // peer() runs the tool in the first repetition only, so later ones just delete its output
    // here. The error_code overload keeps a failed removal from throwing.
    fs::remove(output, ignored);
    reportRatio(
        state, seconds,
        peer("contour", "gdal_contour -q -i 20 -a elev " + shellQuoted(input.string()) + " " + shellQuoted(output.string())));
}

vesk::gis::FeatureSet &points()
{
    static vesk::gis::FeatureSet set = [] {
        vesk::gis::FeatureSet s;
        s.kind = vesk::gis::GeometryKind::Point;
        s.fields = {{"value", vesk::gis::FieldType::Double}};
        s.features.reserve(100000);
        // Fixed, so every run draws the same sequence. It must not be zero, since the shifts and
        // XORs below would then yield zero for ever.
        uint64_t state = 88172645463325252ull;
        const auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // Dropping 11 of 64 bits leaves 53, which a double holds exactly, so the result lies
            // in [0, 1).
            return double(state >> 11) / double(1ull << 53);
        };
        for (int i = 0; i < 100000; ++i) {
            vesk::gis::Feature f;
            f.id = i + 1;
            f.geometry = vesk::gis::makePoint(5 + next() * 0.5, 45 + next() * 0.4);
            f.values = {vesk::gis::Value(next() * 100)};
            s.features.push_back(std::move(f));
        }
        return s;
    }();
    return set;
}

void BM_Idw(benchmark::State &state)
{
    // The same extent points() draws from, so the output grid covers every point; change them
    // together.
    const vesk::gis::Bounds box{5, 45, 5.5, 45.4};
    for (auto _ : state) {
        // A search radius of 2 km (about 18 points in reach of a cell): with
        // no radius GDAL's nearest-neighbour search visits every point for
        // every cell.
        Grid g = vesk::geoprocessing::interpolateIdw(points(), 0, box, 512, 512, 2, 2000).takeValue().value_or(Grid{});
        benchmark::DoNotOptimize(g.samples.data());
    }
    // A literal that has to follow the loop count in points().
    state.counters["points"] = 100000;
}

void BM_KernelDensity(benchmark::State &state)
{
    const vesk::gis::Bounds box{5, 45, 5.5, 45.4};
    for (auto _ : state) {
        Grid g = vesk::geoprocessing::kernelDensity(points(), 0, box, 512, 512, 1500);
        benchmark::DoNotOptimize(g.samples.data());
    }
    state.counters["points"] = 100000;
}

} // namespace

// Both ends of the range are included, giving kinds 0 to 6, one for each of the seven entries in
// the tool table. A wider range would read past its end.
BENCHMARK(BM_TerrainProduct)
    ->DenseRange(0, 6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);
BENCHMARK(BM_Contours)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);
BENCHMARK(BM_Idw)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", vesk::bench::smallest);
BENCHMARK(BM_KernelDensity)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);

int main(int argc, char **argv)
{
    const int status = vesk::bench::runBenchmarks(argc, argv);
    std::error_code ignored;
    // Runs after the last benchmark, since the inputs are shared between repetitions. A failed
    // removal is ignored and leaves the exit status as the benchmarks set it.
    fs::remove_all(workDir(), ignored);
    return status;
}

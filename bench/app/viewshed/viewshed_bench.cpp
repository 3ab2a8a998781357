// The viewshed's line of sight on square grids of rolling hills (256², 1024²
// and 4096² cells of 30 m) beside GDAL's own viewshed (GDALViewshedGenerate,
// called in this process on the same grid in memory, same observer, eye
// height, target height, radius and earth curvature; its time is the best of
// three calls, the result written to a MEM raster), and the sampling and
// summary of a 1,000-point elevation profile.
#include "app/globe/Profile.h"
#include "app/globe/Viewshed.h"
#include "geo/Geodesy.h"

#include <benchmark/benchmark.h>

#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <vector>

namespace {

constexpr double kCell = 30.0;
constexpr double kEyeM = 2.0;

const std::vector<float> &hills(int n)
{
    static std::map<int, std::vector<float>> grids;
    auto [at, added] = grids.try_emplace(n);
    if (added) {
        std::vector<float> &g = at->second;
        g.resize(std::size_t(n) * n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                g[std::size_t(r) * n + c] =
                    float(300.0 + 40.0 * std::sin(r * 0.11) * std::cos(c * 0.07) + 15.0 * std::sin(c * 0.23 + r * 0.05));
    }
    return at->second;
}

// The radius the window asks for: the grid's half width, as the globe lays
// its height grid around the observer.
double radiusM(int n) { return (n / 2) * kCell; }

// Seconds of the best of three calls of GDALViewshedGenerate on the grid;
// negative when GDAL failed.
double gdalSeconds(int n)
{
    static std::map<int, double> cached;
    if (auto it = cached.find(n); it != cached.end())
        return it->second;
    double best = -1.0;
    GDALAllRegister();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDatasetH dem = mem ? GDALCreate(mem, "", n, n, 1, GDT_Float32, nullptr) : nullptr;
    if (dem) {
        // UTM zone 33 north, so the tool knows the earth's radius for its curvature.
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(srs, 32633);
        char *wkt = nullptr;
        OSRExportToWkt(srs, &wkt);
        GDALSetProjection(dem, wkt);
        CPLFree(wkt);
        OSRDestroySpatialReference(srs);
        double transform[6] = {500000.0, kCell, 0.0, 5000000.0 + n * kCell, 0.0, -kCell};
        GDALSetGeoTransform(dem, transform);
        GDALRasterBandH band = GDALGetRasterBand(dem, 1);
        auto &g = const_cast<std::vector<float> &>(hills(n));
        if (GDALRasterIO(band, GF_Write, 0, 0, n, n, g.data(), n, n, GDT_Float32, 0, 0) == CE_None) {
            const int centre = n / 2;
            const double x = 500000.0 + (centre + 0.5) * kCell;
            const double y = 5000000.0 + (n - centre - 0.5) * kCell;
            for (int i = 0; i < 3; ++i) {
                const auto start = std::chrono::steady_clock::now();
                GDALDatasetH seen = GDALViewshedGenerate(band, "MEM", "", nullptr, x, y, kEyeM, 0.0, 1.0, 0.0, 0.0,
                                                         -1.0, 1.0, GVM_Edge, radiusM(n), nullptr, nullptr,
                                                         GVOT_NORMAL, nullptr);
                if (!seen) {
                    best = -1.0;
                    break;
                }
                GDALClose(seen);
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                best = best < 0 ? s : std::min(best, s);
            }
        }
        GDALClose(dem);
    }
    cached[n] = best;
    return best;
}

void BM_Viewshed(benchmark::State &state)
{
    const int n = int(state.range(0));
    const auto &g = hills(n);
    const vesk::app::ViewshedParams params{kCell, kCell, kEyeM, 0.0, false};
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto mask = vesk::app::computeViewshed(g, n, params);
        benchmark::DoNotOptimize(mask);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double ours = total / double(state.iterations());
    state.counters["ms"] = ours * 1000;
    const double peer = gdalSeconds(n);
    if (peer > 0) {
        state.counters["gdal_ms"] = peer * 1000;
        state.counters["speedup_vs_gdal"] = peer / ours;
    }
}
BENCHMARK(BM_Viewshed)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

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

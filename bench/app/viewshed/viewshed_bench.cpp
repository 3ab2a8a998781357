// The viewshed's line of sight on square grids of rolling hills (256², 1024²
// and 4096² cells of 30 m; with the widest instructions the processor has, up
// to AVX2, and without AVX2) beside GDAL's own viewshed (GDALViewshedGenerate,
// called in this process on the same grid in memory, same observer, eye
// height, target height, radius and earth curvature, the result written to a
// MEM raster; the two take turns, seven calls each, and their medians are
// compared), and the sampling and summary of a 1,000-point elevation profile.
#include "app/globe/Profile.h"
#include "geoprocessing/engine/Viewshed.h"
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
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

using vesk::app::globe::summarizeProfile;
using vesk::geoprocessing::computeViewshed;
using vesk::geoprocessing::computeViewshedUpTo;
using vesk::geoprocessing::ViewshedInstructions;
using vesk::geoprocessing::ViewshedParams;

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

// GDAL's viewshed over the same grid, held in a MEM dataset for the whole run.
class GdalPeer {
public:
    explicit GdalPeer(int n) : m_n(n)
    {
        GDALAllRegister();
        GDALDriverH mem = GDALGetDriverByName("MEM");
        m_dem = mem ? GDALCreate(mem, "", n, n, 1, GDT_Float32, nullptr) : nullptr;
        if (!m_dem)
            return;
        // UTM zone 33 north, so the tool knows the earth's radius for its curvature.
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(srs, 32633);
        char *wkt = nullptr;
        OSRExportToWkt(srs, &wkt);
        GDALSetProjection(m_dem, wkt);
        CPLFree(wkt);
        OSRDestroySpatialReference(srs);
        double transform[6] = {500000.0, kCell, 0.0, 5000000.0 + n * kCell, 0.0, -kCell};
        GDALSetGeoTransform(m_dem, transform);
        m_band = GDALGetRasterBand(m_dem, 1);
        auto &g = const_cast<std::vector<float> &>(hills(n));
        if (GDALRasterIO(m_band, GF_Write, 0, 0, n, n, g.data(), n, n, GDT_Float32, 0, 0) != CE_None)
            m_band = nullptr;
    }
    ~GdalPeer()
    {
        if (m_dem)
            GDALClose(m_dem);
    }
    GdalPeer(const GdalPeer &) = delete;
    GdalPeer &operator=(const GdalPeer &) = delete;

    // Seconds of one call of GDALViewshedGenerate, the result written to a
    // MEM raster; negative when GDAL failed.
    double once() const
    {
        if (!m_band)
            return -1.0;
        const int centre = m_n / 2;
        const double x = 500000.0 + (centre + 0.5) * kCell;
        const double y = 5000000.0 + (m_n - centre - 0.5) * kCell;
        const auto start = std::chrono::steady_clock::now();
        GDALDatasetH seen = GDALViewshedGenerate(m_band, "MEM", "", nullptr, x, y, kEyeM, 0.0, 1.0, 0.0, 0.0, -1.0, 1.0, GVM_Edge,
                                                 radiusM(m_n), nullptr, nullptr, GVOT_NORMAL, nullptr);
        if (!seen)
            return -1.0;
        GDALClose(seen);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    int m_n;
    GDALDatasetH m_dem = nullptr;
    GDALRasterBandH m_band = nullptr;
};

const GdalPeer &gdalPeer(int n)
{
    static std::map<int, std::unique_ptr<GdalPeer>> peers;
    auto &peer = peers[n];
    if (!peer)
        peer = std::make_unique<GdalPeer>(n);
    return *peer;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Ours over the benchmark's iterations (ms), then seven rounds that each time
// one call of ours and one of GDAL's, so that both meet the same load; the
// ratio is that of the two medians.
template <auto Compute>
void viewshedAgainstGdal(benchmark::State &state)
{
    const int n = int(state.range(0));
    const auto &g = hills(n);
    const ViewshedParams params{kCell, kCell, kEyeM, 0.0, false};
    auto oursOnce = [&] {
        const auto start = std::chrono::steady_clock::now();
        auto mask = Compute(g, n, params);
        benchmark::DoNotOptimize(mask);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double total = 0;
    for (auto _ : state)
        total += oursOnce();
    state.counters["ms"] = total / double(state.iterations()) * 1000;
    const GdalPeer &peer = gdalPeer(n);
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int round = 0; round < 7; ++round) {
        ours.push_back(oursOnce());
        const double s = peer.once();
        if (s < 0)
            return;
        theirs.push_back(s);
    }
    state.counters["ms_median"] = median(ours) * 1000;
    state.counters["gdal_ms"] = median(theirs) * 1000;
    state.counters["speedup_vs_gdal"] = median(theirs) / median(ours);
}
void BM_Viewshed(benchmark::State &state) { viewshedAgainstGdal<computeViewshed>(state); }
BENCHMARK(BM_Viewshed)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// The same as on processors with AVX2 and no AVX-512.
std::optional<std::vector<std::uint8_t>> upToAvx2(std::span<const float> heights, int n, const ViewshedParams &params)
{
    return computeViewshedUpTo(ViewshedInstructions::Avx2, heights, n, params);
}
void BM_ViewshedUpToAvx2(benchmark::State &state) { viewshedAgainstGdal<upToAvx2>(state); }
BENCHMARK(BM_ViewshedUpToAvx2)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// The same as on processors without AVX2 (two rays to a vector with SSE2).
std::optional<std::vector<std::uint8_t>> withoutAvx2(std::span<const float> heights, int n, const ViewshedParams &params)
{
    return computeViewshedUpTo(ViewshedInstructions::Baseline, heights, n, params);
}
void BM_ViewshedWithoutAvx2(benchmark::State &state) { viewshedAgainstGdal<withoutAvx2>(state); }
BENCHMARK(BM_ViewshedWithoutAvx2)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_Profile1000(benchmark::State &state)
{
    const std::vector<vesk::geo::LatLon> line = {{46.0, 7.0}, {46.1, 7.2}, {46.05, 7.4}};
    for (auto _ : state) {
        const auto samples = vesk::geo::samplePathEvenly(line, 999);
        std::vector<std::pair<double, double>> pairs;
        pairs.reserve(samples->size());
        for (const auto &s : *samples)
            pairs.emplace_back(s.distance, 1500.0 + 300.0 * std::sin(s.lat * 40.0) * std::cos(s.lon * 25.0));
        auto summary = summarizeProfile(pairs);
        benchmark::DoNotOptimize(summary);
    }
}
BENCHMARK(BM_Profile1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

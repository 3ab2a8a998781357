// The UAS pane's own arithmetic: one camera footprint worked out (five rays
// of 160 samples each and their ground hits on flat terrain, as the pane
// does once a second), and the search lines laid over a 10 km² area.
#include "uas/CameraModel.h"
#include "uas/SurveyLines.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr double kMetresPerDegree = 111195.0802335329;

void BM_FootprintComputation(benchmark::State &state)
{
    vesk::uas::CameraView view;
    view.latitude = 47.3977;
    view.longitude = 8.5456;
    view.altitude = 600;
    view.heading = 37;
    view.tilt = -35;
    double checksum = 0;
    for (auto _ : state) {
        const auto rays = vesk::uas::footprintRays(view);
        for (const auto &ray : rays) {
            const double range =
                ray.elevation < -1 ? std::clamp(3 * 100 / std::sin(-ray.elevation * M_PI / 180), 300.0, 8000.0) : 8000.0;
            const auto samples = vesk::uas::raySamples(view.latitude, view.longitude, view.altitude, ray, range, 160);
            const std::vector<double> terrain(samples.size(), 500.0);
            if (const auto hit = vesk::uas::groundHit(view.latitude, view.longitude, samples, terrain))
                checksum += hit->slantRange;
        }
        view.heading = std::fmod(view.heading + 1, 360.0);
    }
    benchmark::DoNotOptimize(checksum);
    state.counters["footprints_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FootprintComputation);

void BM_SurveyLayout10Km2(benchmark::State &state)
{
    // A square of 3,162 m on a side (10 km²), tilted 20 degrees, lines at the
    // default camera spacing (60 m, 66 degrees, 30 % overlap).
    const double lat0 = 47.0, lon0 = 8.0, half = std::sqrt(10e6) / 2;
    const double a = 20 * M_PI / 180;
    std::vector<std::pair<double, double>> area;
    for (const auto &[n, e] : {std::pair{-half, -half}, {half, -half}, {half, half}, {-half, half}}) {
        const double north = n * std::cos(a) - e * std::sin(a), east = n * std::sin(a) + e * std::cos(a);
        area.emplace_back(lat0 + north / kMetresPerDegree, lon0 + east / (kMetresPerDegree * std::cos(lat0 * M_PI / 180)));
    }
    const double spacing = vesk::uas::surveyLineSpacing(60, 66, 0.3);
    size_t points = 0;
    for (auto _ : state) {
        const auto route = vesk::uas::surveyLines(area, spacing, 20);
        points = route.size();
        benchmark::DoNotOptimize(route.data());
    }
    state.counters["route_points"] = double(points);
    state.counters["layouts_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SurveyLayout10Km2);

} // namespace

BENCHMARK_MAIN();

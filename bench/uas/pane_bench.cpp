// The UAS pane's own arithmetic: one camera footprint worked out (five rays
// of 160 samples each and their ground hits on flat terrain, as the pane
// does once a second), and the search lines laid over a 10 km² area. Then
// the route against the scripted vehicle over UDP loopback: a 500-item
// survey from Send Route to the aircraft's acceptance, and the read-back of
// the same route to its verdict.
#include "bench/BenchMain.h"
#include "uas/CameraModel.h"
#include "uas/MavLink.h"
#include "uas/RouteUpload.h"
#include "uas/SurveyLines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Two of the benchmarks here are plain computation on fixed inputs, while the third drives a Node
// child process through a real link. That link, its socket and the process all report through Qt
// signals on this thread, so each wait goes through spinUntil, which keeps the event loop turning.
// The upload benchmark starts the vehicle, builds the items for its target, and pauses the timer
// while it brings the link back to a known state.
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
            // The ray is sampled to three times the distance at which it would meet ground 100
            // below, the gap between altitude 600 and terrain 500. At -35 degrees that is 300 /
            // 0.574, about 523; at -1.5 degrees it would be about 11,460 and is capped at 8,000.
            // Rays at -1 degree or higher skip the division, where the sine nears zero or turns
            // negative.
            const double range =
                ray.elevation < -1 ? std::clamp(3 * 100 / std::sin(-ray.elevation * M_PI / 180), 300.0, 8000.0) : 8000.0;
            const auto samples = vesk::uas::raySamples(view.latitude, view.longitude, view.altitude, ray, range, 160);
            const std::vector<double> terrain(samples.size(), 500.0);
            if (const auto hit = vesk::uas::groundHit(view.latitude, view.longitude, samples, terrain))
                checksum += hit->slantRange;
        }
        // Turning one degree a pass, with 359 wrapping to 0, gives successive passes different
        // input.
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
    // Each corner is rotated in metres and then turned into degrees. The first, (-1581, -1581),
    // becomes about 945 m south and 2,027 m west, or 46.9915, 7.9733. Longitude is also divided by
    // the cosine of the latitude, because a degree east is only about 75.8 km here.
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

// Runs the event loop until `done` holds or `timeoutMs` passes.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // handling events, and one met in the last slice still counts.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The scripted vehicle sending to a listening link, its output drained.
struct VehicleOnLoopback {
    QProcess process;
    vesk::uas::MavLink link{vesk::base::systemClock()};
    QByteArray output;
    bool ready = false;

    bool start()
    {
        const std::filesystem::path folder = std::filesystem::path(VESK_SOURCE_DIR) / "tests/reference/uas";
        if (!std::filesystem::exists(folder / "node_modules/node-mavlink"))
            return false;
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        // Binding to port 0 lets the system pick a free port. The number is needed twice, for the
        // link and for the script's arguments, and the probe is closed first so the link can bind
        // it.
        const quint16 port = probe.localPort();
        probe.close();
        link.listenUdp(port);
        // Connected before the process starts, so the start line cannot be missed. The ready flag
        // stays set after the output is cleared.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            output += process.readAllStandardOutput();
            if (!ready && output.contains("ready "))
                ready = true;
            // Only the start line matters; one JSON line per packet follows.
            if (output.size() > (1 << 16))
                output.clear();
        });
        process.setWorkingDirectory(QString::fromStdString(folder.string()));
        process.start(QStringLiteral("node"), {QStringLiteral("vehicle.cjs"), QStringLiteral("--udp-send"), QString::number(port),
                                               QStringLiteral("--interval"), QStringLiteral("200")});
        // The second wait begins only once the first succeeds, so start can take up to about 40
        // seconds to fail. It also lets a route read already under way finish before a benchmark
        // uses the link.
        return spinUntil([this] { return ready && link.state() == vesk::uas::MavLink::Connected; }, 20000) &&
               spinUntil([this] { return link.vehicle().home.has_value() && !link.isReadingRoute(); }, 20000);
    }
    ~VehicleOnLoopback()
    {
        link.close();
        process.closeWriteChannel();
        if (!process.waitForFinished(3000))
            process.kill();
    }
};

std::vector<vesk::uas::MissionItem> survey500(const vesk::uas::VehicleTarget &target)
{
    // Integer division puts two points on each row: i = 0 and 1 share latitude 47.39 at longitudes
    // 8.54 and 8.55, and i = 2 starts the next row at 47.3905.
    vesk::uas::RoutePlan plan;
    // 496 waypoints and the home, take-off, speed and return items: 500.
    for (int i = 0; i < 496; ++i)
        plan.points.push_back({47.39 + (i / 2) * 0.0005, 8.54 + (i % 2) * 0.01, 60});
    plan.takeoffAltitude = 30;
    plan.speed = 8;
    plan.home = std::make_pair(47.3977, 8.5456);
    return vesk::uas::buildMissionItems(target, plan);
}

void BM_SurveyUploadAndReadBack500(benchmark::State &state)
{
    const bool readBack = state.range(0) == 1;
    VehicleOnLoopback vehicle;
    if (!vehicle.start()) {
        state.SkipWithError("node and the pinned node-mavlink packages are needed (scripts/setup installs them)");
        return;
    }
    const auto items = survey500(vehicle.link.vehicle().target());
    if (items.size() != 500) {
        state.SkipWithError("the survey is not 500 items");
        return;
    }
    bool accepted = false;
    int verdict = -1;
    QObject::connect(&vehicle.link, &vesk::uas::MavLink::routeFinished, [&](bool ok, const QString &) { accepted = ok; });
    QObject::connect(&vehicle.link, &vesk::uas::MavLink::routeChecked, [&](int v, const QString &) { verdict = v; });
    for (auto _ : state) {
        if (readBack) {
            state.PauseTiming();
            // Each argument gets its own vehicle, so the read-back run cannot rely on the upload
            // run and sends the route itself, untimed.
            if (vehicle.link.uploadedItems().size() != 500) {
                accepted = false;
                vehicle.link.startRoute(items);
                spinUntil([&] { return accepted; }, 60000);
            }
            spinUntil([&] { return !vehicle.link.isReadingRoute(); }, 60000);
            // Reset after the wait above, since a verdict left from an earlier read would end the
            // timed wait at once.
            verdict = -1;
            state.ResumeTiming();
            vehicle.link.readBackRoute();
            if (!spinUntil([&] { return verdict >= 0; }, 60000) || verdict != vesk::uas::MissionReadBack::Drawn) {
                state.SkipWithError("the read-back did not find the uploaded route");
                return;
            }
        } else {
            state.PauseTiming();
            spinUntil([&] { return !vehicle.link.isReadingRoute(); }, 60000);
            // A true left from the previous pass would end the wait immediately. A refusal leaves
            // this false, so it shows up as the 60-second wait running out.
            accepted = false;
            state.ResumeTiming();
            vehicle.link.startRoute(items);
            if (!spinUntil([&] { return accepted; }, 60000)) {
                state.SkipWithError("the vehicle did not accept the survey");
                return;
            }
        }
    }
    state.counters["items"] = 500;
    state.counters["items_per_second"] = benchmark::Counter(500.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is used because the vehicle works in another process, whose CPU time is not counted
// here.
BENCHMARK(BM_SurveyUploadAndReadBack500)
    ->ArgName("readback")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the benchmarks run, as the event loop, process and sockets depend on it.
    QCoreApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}

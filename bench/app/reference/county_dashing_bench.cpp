// County lines in a dense view: a file of 3,000 areas (a 60 × 50 grid of
// half-degree squares with a point every 1.4 km along their borders, about
// as many areas as the US has counties), loaded with its shared-border pass,
// and the refresh of a zoom 7 view over about 300 of them: bounds test,
// dashing at 3.5 px on and 3 px off, and the two layers handed over; and
// the boundaries file the build makes, read at switch-on: the whole read on
// its worker, and what the GUI thread spends on it (the switch-on call and
// the longest single turn of its event loop until the lines are drawn).
#include "app/reference/CountyOverlays.h"
#include "bench/BenchMain.h"
#include "tests/app/reference/CountyGrid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <fstream>

using namespace vesk::app::reference;

namespace {

constexpr double kPi = 3.14159265358979;
constexpr int kColumns = 60, kRows = 50, kPointsPerSide = 40;
constexpr double kSide = 0.5, kWest = -110.0, kSouth = 30.0;

struct File {
    QTemporaryDir dir;
    QString path;
    File()
    {
        path = dir.filePath("boundaries.geojson");
        std::ofstream(path.toStdString()) << vesk::test::countyGridGeoJson(kColumns, kRows, kPointsPerSide, kSide, kWest, kSouth);
    }
};

struct View {
    double lat = kSouth + kRows * kSide / 2, lon = kWest + kColumns * kSide / 2;
    double mpp = std::cos(lat * kPi / 180.0) * 156543.03392 / std::pow(2.0, 7.0);
    std::size_t dashes = 0, lines = 0;
    OverlayHooks hooks()
    {
        OverlayHooks h;
        h.metresPerPixel = [this] { return mpp; };
        h.target = [this] { return std::pair{lat, lon}; };
        // About 1,900 × 1,000 pixels at zoom 7 here.
        h.groundBox = [this]() -> std::optional<vesk::base::GeoBox> {
            return vesk::base::GeoBox{lat - 4.0, lon - 5.3, lat + 4.0, lon + 5.3};
        };
        h.setLiveLines = [this](const QString &, const std::vector<vesk::gis::document::LiveLine> &l, const QColor &, double,
                                bool) {
            lines = l.size();
            dashes = 0;
            for (const vesk::gis::document::LiveLine &line : l)
                dashes += line.paths.size();
        };
        h.setLivePoints = [](const QString &, const std::vector<vesk::gis::document::LivePoint> &, bool, double, int, bool) {};
        h.removeLiveLayer = [](const QString &) {};
        return h;
    }
};

File &file()
{
    static File f;
    return f;
}

// Runs the event loop until the areas have arrived; the longest single turn
// of it, in seconds.
double waitLoaded(CountyOverlays &counties)
{
    double longest = 0.0;
    while (counties.isLoading()) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents();
        longest = std::max(longest, double(turn.nsecsElapsed()) * 1e-9);
        QThread::usleep(100);
    }
    return longest;
}

void BM_CountyLoadOf3000Areas(benchmark::State &state)
{
    View view;
    std::size_t kept = 0;
    for (auto _ : state) {
        CountyOverlays counties(view.hooks(), file().path, nullptr);
        counties.setEnabled(true);
        waitLoaded(counties);
        kept = counties.counties().size();
    }
    state.counters["areas"] = double(kept);
}

void BM_CountyDashingDenseView(benchmark::State &state)
{
    View view;
    CountyOverlays counties(view.hooks(), file().path, nullptr);
    counties.setEnabled(true);
    waitLoaded(counties);
    for (auto _ : state)
        counties.setEnabled(true); // already on: redrawn at once
    state.counters["areas_drawn"] = double(view.lines);
    state.counters["dashes"] = double(view.dashes);
}

// The boundaries file the build makes (US states, Canadian provinces), read
// as switching the lines on reads it.
void BM_CountyLoadOfShippedBoundaries(benchmark::State &state)
{
    if (!QFileInfo::exists(QStringLiteral(VESK_SHIPPED_BOUNDARIES))) {
        state.SkipWithError("boundaries.geojson was not made (gmt-dcw or the county package missing)");
        return;
    }
    View view;
    std::size_t kept = 0;
    for (auto _ : state) {
        CountyOverlays counties(view.hooks(), QStringLiteral(VESK_SHIPPED_BOUNDARIES), nullptr);
        counties.setEnabled(true);
        waitLoaded(counties);
        kept = counties.counties().size();
    }
    state.counters["areas"] = double(kept);
}

// What the GUI thread spends while the same file is read: the switch-on
// call itself (the time measured), and the longest turn of its event loop
// until the lines are drawn, which holds handing the areas over and the
// first refresh.
void BM_CountySwitchOnOfShippedBoundaries(benchmark::State &state)
{
    if (!QFileInfo::exists(QStringLiteral(VESK_SHIPPED_BOUNDARIES))) {
        state.SkipWithError("boundaries.geojson was not made (gmt-dcw or the county package missing)");
        return;
    }
    View view;
    double longestTurn = 0.0;
    for (auto _ : state) {
        CountyOverlays counties(view.hooks(), QStringLiteral(VESK_SHIPPED_BOUNDARIES), nullptr);
        QElapsedTimer call;
        call.start();
        counties.setEnabled(true);
        state.SetIterationTime(double(call.nsecsElapsed()) * 1e-9);
        longestTurn = std::max(longestTurn, waitLoaded(counties));
    }
    state.counters["longest_gui_turn_ms"] = longestTurn * 1e3;
}

BENCHMARK(BM_CountyLoadOf3000Areas)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);
BENCHMARK(BM_CountyLoadOfShippedBoundaries)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);
// A fixed number of reads: the call measured is far shorter than the read
// it starts.
BENCHMARK(BM_CountySwitchOnOfShippedBoundaries)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);
BENCHMARK(BM_CountyDashingDenseView)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}

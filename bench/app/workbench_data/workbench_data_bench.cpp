// Adding a 100,000-feature GeoPackage to the document and the globe, and
// Calculate Field over it, each with GDAL's command-line tools as the peer
// on the same file: `ogrinfo -al -q` reading every feature, and
// `ogr2ogr -dialect SQLite` evaluating the same expression into a file.
// And how long the window's thread is held while a CSV of points is read:
// the longest gap between two ticks of a 5 ms timer (HoldMeter) from the
// moment the table is given until its layer is in (or its refusal said),
// with the read on the window's thread (openDataFile called there) or on the
// workbench's worker (addDataFile). Arguments: the number of points, then 0
// for the window's thread or 1 for the worker. The 20,000,000-point table
// goes past the 1 GB an import may hold and is refused, as in the program.
#include "bench/WidgetBenchMain.h"
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchResults.h"
#include "gis/VectorExport.h"
#include "gis/VectorImport.h"
#include "gis/document/GisDocument.h"
#include "tests/support/GlobeServicesFixture.h"
#include "tests/support/HoldMeter.h"
#include "tests/support/DataFileWait.h"

using namespace vesk::app::workbench;

namespace {

// Writes one GeoPackage of points, then times the workbench adding it and calculating a field over
// it, next to GDAL's tools run on the same file. The file, the globe and the parent widget live in
// a shared fixture, built at the first call of fixture() and before a timed loop starts.
// Workbenches are made from it as needed: a new one per round for adding, a single one for the
// field calculation. The peers go through the shell by way of runPeer.
constexpr int featureCount = 100'000;

struct Fixture {
    QTemporaryDir dir;
    std::string gpkg;
    std::unique_ptr<vesk::app::globe::GlobeView> globe;
    std::unique_ptr<QWidget> parent;

    Fixture()
    {
        vesk::gis::FeatureSet set;
        set.name = "points";
        set.kind = vesk::gis::GeometryKind::Point;
        set.fields = {
            {"name", vesk::gis::FieldType::Text}, {"pop", vesk::gis::FieldType::Integer}, {"area", vesk::gis::FieldType::Double}};
        set.features.reserve(featureCount);
        // A grid of 400 columns and 250 rows, 0.1° apart, from 20° west and 30° north. The values
        // follow from i alone: i = 10,000 gets pop 27 and area 1.25, so pop * 2 + area is 55.25.
        for (int i = 0; i < featureCount; ++i)
            set.features.push_back({i + 1,
                                    vesk::gis::makePoint(-20.0 + (i % 400) * 0.1, 30.0 + (i / 400) * 0.1),
                                    {"p" + std::to_string(i), std::int64_t(i % 9973), 1.0 + (i % 101) * 0.25}});
        gpkg = dir.filePath("points.gpkg").toStdString();
        // Every benchmark here reads this file, so without it the run ends at once.
        if (vesk::gis::exportFeatureSet(gpkg, set).failed())
            std::abort();
        globe = std::make_unique<vesk::app::globe::GlobeView>(vesk::test::globeServices());
        parent = std::make_unique<QWidget>();
    }

    // Each call gives a separate workbench on the same globe and parent. It gets plain pointers to
    // both, so it has to be gone before the fixture is.
    std::unique_ptr<GisWorkbench> workbench()
    {
        WorkbenchHost host;
        // The host's panes, status line and log do nothing, so their display adds nothing to the
        // measured time.
        host.showSidePane = [](QWidget *) {};
        host.showTaskPane = [](QWidget *) {};
        host.setStatus = [](const QString &) {};
        host.log = [](const QString &) {};
        return std::make_unique<GisWorkbench>(globe.get(), parent.get(), std::move(host));
    }
};

Fixture &fixture()
{
    // Made inside a function so that it waits for the first benchmark: a QWidget can't be created
    // before the application object exists.
    static Fixture f;
    return f;
}

void runPeer(benchmark::State &state, const std::string &command)
{
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("the GDAL tool failed");
}

void BM_AddGeoPackage(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = f.workbench();
        state.ResumeTiming();
        if (!vesk::test::addDataFileAndWait(*bench, QString::fromStdString(f.gpkg)))
            state.SkipWithError("the file was not added");
        QCoreApplication::processEvents();
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
}

void BM_AddGeoPackage_OgrinfoPeer(benchmark::State &state)
{
    runPeer(state, "ogrinfo -ro -al -q '" + fixture().gpkg + "' > /dev/null 2>&1");
}

void BM_CalculateField(benchmark::State &state)
{
    Fixture &f = fixture();
    auto bench = f.workbench();
    if (!vesk::test::addDataFileAndWait(*bench, QString::fromStdString(f.gpkg))) {
        state.SkipWithError("the file was not added");
        return;
    }
    const uint64_t id = bench->document()->activeId();
    for (auto _ : state)
        if (!bench->parts().results->calculateFieldValues(id, QStringLiteral("v"), QStringLiteral("pop * 2 + area")))
            state.SkipWithError("the calculation failed");
}

void BM_CalculateField_Ogr2ogrPeer(benchmark::State &state)
{
    const std::string out = fixture().dir.filePath("peer.csv").toStdString();
    // The old output is removed first, so each round writes a new file. The query's table name has
    // to match the exported set, which is named points like its file.
    runPeer(state, "rm -f '" + out + "' && ogr2ogr -f CSV '" + out + "' '" + fixture().gpkg +
                       "' -dialect SQLite -sql 'SELECT pop * 2 + area AS v FROM points' > /dev/null 2>&1");
}

// Fixed at three rounds for both sides; otherwise the library would choose a count for each by its
// speed.
BENCHMARK(BM_AddGeoPackage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AddGeoPackage_OgrinfoPeer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CalculateField)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CalculateField_Ogr2ogrPeer)->Unit(benchmark::kMillisecond)->Iterations(3);

// A CSV of `points` points in a grid, written once per size.
std::string tableOf(long points)
{
    static QTemporaryDir dir;
    static std::map<long, std::string> made;
    if (const auto found = made.find(points); found != made.end())
        return found->second;
    const std::string path = dir.filePath(QStringLiteral("points-%1.csv").arg(points)).toStdString();
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (!out)
        std::abort();
    std::fputs("lon,lat\n", out);
    for (long i = 0; i < points; ++i)
        std::fprintf(out, "%.5f,%.5f\n", 5.0 + double(i % 4000) * 1e-5, 45.0 + double(i / 4000) * 1e-5);
    std::fclose(out);
    return made[points] = path;
}

void BM_WindowHoldWhileReading(benchmark::State &state)
{
    const long points = long(state.range(0));
    const bool onWorker = state.range(1) != 0;
    const QString path = QString::fromStdString(tableOf(points));
    for (auto _ : state) {
        auto bench = fixture().workbench();
        vesk::test::HoldMeter meter;
        meter.start();
        QElapsedTimer clock;
        clock.start();
        if (onWorker) {
            bench->addDataFile(path);
            vesk::test::waitForDataFiles(*bench, 600000);
        } else {
            vesk::gis::ImportResult result = vesk::gis::openDataFile(QDir::toNativeSeparators(path).toStdString());
            if (result.hasValue())
                for (vesk::gis::FeatureSet &layer : *result.value())
                    bench->addFeatures(std::move(layer), path, std::nullopt);
        }
        QCoreApplication::processEvents();
        const qint64 hold = meter.stop();
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
        state.counters["hold_ms"] = double(hold);
        state.counters["layers"] = double(bench->document()->layers().size());
    }
}

BENCHMARK(BM_WindowHoldWhileReading)
    ->Args({200000, 0})
    ->Args({200000, 1})
    ->Args({20000000, 0})
    ->Args({20000000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The environment has to be set before the application object is made, as Qt picks its
    // platform plugin then. The temporary home keeps settings and data of the run out of the
    // user's own folders and outlasts the application call below.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    return vesk::bench::runWithWidgetApplication(argc, argv);
}

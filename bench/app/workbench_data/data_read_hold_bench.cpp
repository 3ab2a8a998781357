// How long the window's thread is held while a data file is read: the
// longest gap between two ticks of a 5 ms timer (HoldMeter) from the moment
// a CSV of points is given until its layer is in (or its refusal said), and
// the time that took. Two ways: the read on the window's thread, as
// openDataFile is called synchronously, and the workbench's addDataFile,
// which reads on its worker. Arguments: the number of points, then 0 for the
// window's thread or 1 for the worker. The 20,000,000-point table goes past
// the 1 GB an import may hold and is refused, as in the program.
#include "bench/WidgetBenchMain.h"
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchResults.h"
#include "gis/VectorImport.h"
#include "gis/document/GisDocument.h"
#include "tests/support/DataFileWait.h"
#include "tests/support/GlobeServicesFixture.h"
#include "tests/support/HoldMeter.h"

using namespace vesk::app::workbench;

namespace {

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
    vesk::app::globe::GlobeView globe(vesk::test::globeServices());
    QWidget parent;
    qint64 hold = 0;
    for (auto _ : state) {
        WorkbenchHost host;
        host.showSidePane = [](QWidget *) {};
        host.showTaskPane = [](QWidget *) {};
        host.setStatus = [](const QString &) {};
        host.log = [](const QString &) {};
        auto bench = std::make_unique<GisWorkbench>(&globe, &parent, std::move(host));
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
        hold = meter.stop();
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    return vesk::bench::runWithWidgetApplication(argc, argv);
}

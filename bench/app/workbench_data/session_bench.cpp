// The session save of a work holding one drawn layer of 1,000,000 points:
// what the first ask costs the interface (the snapshot taken on the GUI
// thread before the worker encodes and writes), and what asking again costs
// while that save still runs, which must start nothing and return at once.
#include "bench/BenchMain.h"
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "tests/support/GlobeServicesFixture.h"

using namespace vesk::app::workbench;

namespace {

constexpr int pointCount = 1'000'000;

struct Fixture {
    std::unique_ptr<vesk::app::globe::GlobeView> globe;
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<GisWorkbench> bench;

    Fixture()
    {
        globe = std::make_unique<vesk::app::globe::GlobeView>(vesk::test::globeServices());
        parent = std::make_unique<QWidget>();
        WorkbenchHost host;
        host.showSidePane = [](QWidget *) {};
        host.showTaskPane = [](QWidget *) {};
        host.setStatus = [](const QString &) {};
        host.log = [](const QString &) {};
        bench = std::make_unique<GisWorkbench>(globe.get(), parent.get(), std::move(host));
        vesk::gis::document::GisLayer drawn;
        drawn.name = QStringLiteral("Million");
        drawn.editable = true;
        drawn.features.name = "Million";
        drawn.features.kind = vesk::gis::GeometryKind::Point;
        drawn.features.fields = {{"name", vesk::gis::FieldType::Text}};
        drawn.features.features.reserve(pointCount);
        for (int i = 0; i < pointCount; ++i)
            drawn.features.features.push_back({i + 1, vesk::gis::makePoint(-170.0 + (i % 3400) * 0.1, -80.0 + (i / 3400) * 0.5),
                                               {"p" + std::to_string(i)}});
        bench->document()->addLayer(std::move(drawn));
    }
};

// Made on first use, and gone before the application object.
std::unique_ptr<Fixture> made;

Fixture &fixture()
{
    if (!made)
        made = std::make_unique<Fixture>();
    return *made;
}

// The first ask: returns once the snapshot is taken and the worker runs.
void BM_SessionSaveFirstAsk(benchmark::State &state)
{
    GisWorkbench &bench = *fixture().bench;
    for (auto _ : state) {
        bench.saveSession();
        state.PauseTiming();
        if (!bench.sessionSaveRunning())
            state.SkipWithError("the save did not run on the worker");
        if (!bench.waitForSessionSave())
            state.SkipWithError("the session was not written");
        state.ResumeTiming();
    }
}

// Asked again while the first save runs.
void BM_SessionSaveAskedAgain(benchmark::State &state)
{
    GisWorkbench &bench = *fixture().bench;
    for (auto _ : state) {
        state.PauseTiming();
        bench.saveSession();
        state.ResumeTiming();
        bench.saveSession();
        state.PauseTiming();
        if (!bench.sessionSaveRunning())
            state.SkipWithError("the first save had ended before it was asked again");
        if (!bench.waitForSessionSave())
            state.SkipWithError("the session was not written");
        state.ResumeTiming();
    }
}

BENCHMARK(BM_SessionSaveFirstAsk)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SessionSaveAskedAgain)->Unit(benchmark::kMicrosecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int result = vesk::bench::runBenchmarks(argc, argv);
    made.reset();
    return result;
}

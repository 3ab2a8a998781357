// The session save of a work holding one drawn layer of 1,000,000 points:
// what the first ask costs the interface (the first slice of the snapshot,
// copied on the GUI thread between turns of its event loop before the
// worker encodes and writes), what asking again costs while that save still
// runs, which must start nothing and return at once, and the snapshot's
// longest slice against a copy of the whole document at once.
#include "bench/BenchMain.h"
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchProjectFiles.h"
#include "gis/document/GisDocument.h"
#include "gis/document/SlicedSnapshot.h"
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
            drawn.features.features.push_back(
                {i + 1, vesk::gis::makePoint(-170.0 + (i % 3400) * 0.1, -80.0 + (i / 3400) * 0.5), {"p" + std::to_string(i)}});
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
        if (!bench.parts().projectFiles->sessionSaveRunning())
            state.SkipWithError("the save did not run on the worker");
        if (!bench.parts().projectFiles->waitForSessionSave())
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
        if (!bench.parts().projectFiles->sessionSaveRunning())
            state.SkipWithError("the first save had ended before it was asked again");
        if (!bench.parts().projectFiles->waitForSessionSave())
            state.SkipWithError("the session was not written");
        state.ResumeTiming();
    }
}

// The whole document copied at once: what one turn of the GUI thread would
// take if the snapshot were not sliced.
void BM_SessionSnapshotWhole(benchmark::State &state)
{
    const vesk::gis::document::GisDocument &document = *fixture().bench->document();
    for (auto _ : state)
        benchmark::DoNotOptimize(document.snapshot());
}

// The longest slice of a sliced copy of the same document (8 ms of
// budget, as the session save gives it).
void BM_SessionSnapshotLongestSlice(benchmark::State &state)
{
    const vesk::gis::document::GisDocument &document = *fixture().bench->document();
    for (auto _ : state) {
        state.PauseTiming();
        vesk::gis::document::SlicedSnapshot slices(document);
        double longest = 0.0;
        int count = 0;
        for (bool done = false; !done; ++count) {
            const auto start = std::chrono::steady_clock::now();
            done = slices.step(std::chrono::milliseconds(8));
            longest =
                std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        benchmark::DoNotOptimize(slices.take());
        state.counters["longest_ms"] = longest;
        state.counters["slices"] = count;
        state.ResumeTiming();
    }
}

BENCHMARK(BM_SessionSnapshotWhole)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SessionSnapshotLongestSlice)->Unit(benchmark::kMillisecond)->Iterations(3);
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

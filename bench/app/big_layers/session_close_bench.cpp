// The session saved at close: a drawn layer of three million points (about
// 620 MB of session file), saved the way the window's close saves it (a
// periodic save may still run; the final save follows and is waited for),
// timed against the watchdog's shut-down limit. The counters give the
// seconds of the close, the limit, and the file's size.
#include "app/globe/GlobeView.h"
#include "app/shell/ProcessHealth.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchProjectFiles.h"
#include "bench/WidgetBenchMain.h"
#include "gis/document/GisDocument.h"
#include "tests/support/GlobeServicesFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using vesk::app::workbench::GisWorkbench;
using vesk::gis::document::GisLayer;

vesk::gis::FeatureSet drawnPoints(int count)
{
    vesk::gis::FeatureSet set;
    set.name = "Drawn";
    set.kind = vesk::gis::GeometryKind::Point;
    set.fields = {{"name", vesk::gis::FieldType::Text}, {"note", vesk::gis::FieldType::Text}};
    set.features.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        vesk::gis::Feature feature;
        feature.id = i + 1;
        feature.geometry = vesk::gis::makePoint(7.0 + (i % 2000) * 0.0005, 46.0 + (i / 2000) * 0.0005);
        feature.values = {std::string("Waypoint ") + std::to_string(i), std::string("checked")};
        set.features.push_back(std::move(feature));
    }
    return set;
}

void BM_SessionSaveAtClose(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    vesk::app::globe::GlobeView globe{vesk::test::globeServices()};
    QWidget parent;
    GisWorkbench bench(&globe, &parent, vesk::app::workbench::WorkbenchHost{});
    GisLayer layer;
    layer.name = QStringLiteral("Drawn");
    layer.editable = true;
    layer.features = drawnPoints(count);
    const uint64_t id = bench.document()->addLayer(std::move(layer));
    double lastSeconds = 0.0;
    for (auto _ : state) {
        // The periodic save of the whole document is under way when the
        // window closes; one more point was drawn since.
        bench.saveSession();
        vesk::gis::Feature extra;
        extra.geometry = vesk::gis::makePoint(8.0, 47.0);
        extra.values = {std::string("last"), std::string("new")};
        bench.document()->addFeature(id, std::move(extra));
        const auto start = std::chrono::steady_clock::now();
        bench.parts().projectFiles->waitForSessionSave();
        bench.saveSession();
        const bool saved = bench.parts().projectFiles->waitForSessionSave();
        lastSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(lastSeconds);
        if (!saved) {
            state.SkipWithError("the session was not saved");
            break;
        }
    }
    state.counters["close_s"] = lastSeconds;
    state.counters["limit_s"] = double(vesk::app::shell::WatchdogTiming{}.shutdownLimitMs) / 1000.0;
    state.counters["file_MB"] = double(QFileInfo(GisWorkbench::sessionPath()).size()) / 1e6;
}
BENCHMARK(BM_SessionSaveAtClose)->Arg(3000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) { return vesk::bench::runWithWidgetApplication(argc, argv); }

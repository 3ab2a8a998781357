// The main window: milliseconds to construct it (and destroy it again), the
// style work of one construction (widgets, polishes, style changes), and
// seconds from start-up to the first settled picture of the full window in
// picture mode, with a local terrain archive and map archive and the side
// panel open.
#include "bench/BenchMain.h"
#include "app/globe/EngineView.h"
#include "app/kit/StyleSheet.h"
#include "app/mainwindow/MainWindow.h"
#include "map/overlays/OverlayFactories.h"
#include "bench/app/PictureRuns.h"
#include "tests/support/EngineServicesFixture.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void BM_WindowConstruction(benchmark::State &state)
{
    for (auto _ : state) {
        vesk::app::mainwindow::MainWindow window{vesk::test::engineServicesWithOverlays()};
        benchmark::DoNotOptimize(window.shell().ribbon);
    }
}
// CPU of the whole process (every thread) a window, in three repetitions.
BENCHMARK(BM_WindowConstruction)->Iterations(20)->Repetitions(3)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// What one window's construction asks of the style sheet: the widgets it
// makes, how often a widget is polished (styled from the sheet) and how
// many style-change events reach widgets (each move of a built tree into
// another parent sends one to every widget in it).
class StyleWork : public QObject {
public:
    int polishes = 0;
    int styleChanges = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched->isWidgetType()) {
            if (event->type() == QEvent::Polish)
                ++polishes;
            else if (event->type() == QEvent::StyleChange)
                ++styleChanges;
        }
        return false;
    }
};

void BM_WindowConstructionStyleWork(benchmark::State &state)
{
    for (auto _ : state) {
        StyleWork work;
        qApp->installEventFilter(&work);
        vesk::app::mainwindow::MainWindow window{vesk::test::engineServicesWithOverlays()};
        qApp->removeEventFilter(&work);
        state.counters["widgets"] = double(window.findChildren<QWidget *>().size());
        state.counters["polishes"] = work.polishes;
        state.counters["styleChanges"] = work.styleChanges;
    }
}
BENCHMARK(BM_WindowConstructionStyleWork)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FullWindowPictureWithLocalArchives(benchmark::State &state)
{
    vesk::bench::timePictureRuns(state, VESK_PROGRAM, "vesk-bench-window-home", " --panel basemaps --tab view");
}
BENCHMARK(BM_FullWindowPictureWithLocalArchives)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QSurfaceFormat::setDefaultFormat(vesk::app::globe::EngineView::surfaceFormat());
    qputenv("VESK_NO_START_LOCATION", "1");
    QApplication app(argc, argv);
    // The window reads and writes settings: keep them in a folder of the run's own.
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    app.setStyleSheet(vesk::app::kit::applicationStyleSheet());
    return vesk::bench::runBenchmarks(argc, argv);
}

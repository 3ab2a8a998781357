// Start-up costs of the shell widgets, offscreen: the style sheet filled from
// its tables and installed on the application, and the first show of the
// command bar and of a side panel with five pages, each with the application
// sheet and with no sheet (Qt's own style) as the peer on the same widgets.
#include "bench/WidgetBenchMain.h"
#include "app/kit/CommandBar.h"
#include "ui/kit/Kit.h"
#include "app/kit/SidePanel.h"
#include "app/kit/StyleSheet.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <benchmark/benchmark.h>

#include <memory>

using namespace vesk::app::kit;

namespace {

// Measures what the application style sheet costs: building its text, installing it, and showing a
// command bar or side panel with and without it. The two widget benchmarks take 1 or 0 as their
// argument and call this function before they build anything, so the switch is not timed and the
// widgets are styled under the right sheet. The text is built once and kept. The sheet is set only
// when the wanted state differs from the present one: with on = true and a sheet already
// installed, false == true fails and nothing happens.
void useSheet(bool on)
{
    static const QString sheet = applicationStyleSheet();
    if (qApp->styleSheet().isEmpty() == on)
        qApp->setStyleSheet(on ? sheet : QString());
}

void BM_StyleSheetFill(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(applicationStyleSheet());
}
BENCHMARK(BM_StyleSheetFill);

void BM_StyleSheetInstall(benchmark::State &state)
{
    // Built outside the loop, so that only the installation is timed.
    const QString sheet = applicationStyleSheet();
    for (auto _ : state) {
        qApp->setStyleSheet(sheet);
        // Removing the sheet is not timed, but it must happen so that the next pass again goes
        // from no sheet to the full one.
        state.PauseTiming();
        qApp->setStyleSheet(QString());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StyleSheetInstall)->Unit(benchmark::kMicrosecond);

void BM_CommandBarFirstShow(benchmark::State &state)
{
    useSheet(state.range(0) != 0);
    QMenu menu;
    for (auto _ : state) {
        auto bar = std::make_unique<CommandBar>(&menu, &menu);
        bar->resize(1600, 36);
        bar->show();
        // Handles the events that show() has queued, so their work falls inside the measured time.
        QApplication::processEvents();
        state.PauseTiming();
        // Both widgets are reached through the bar, so they have to be deleted while it still
        // exists.
        delete bar->connectedButton();
        delete bar->clockLabel();
        bar.reset();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) ? "application sheet" : "no sheet (peer)");
}
BENCHMARK(BM_CommandBarFirstShow)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_SidePanelFirstShow(benchmark::State &state)
{
    useSheet(state.range(0) != 0);
    for (auto _ : state) {
        auto panel = std::make_unique<SidePanel>(QStringLiteral("close"));
        // Each page has ten form rows: a section row, eight captions with line edits, and a
        // button. The whole panel thus holds 40 line edits.
        for (int p = 0; p < 5; ++p) {
            auto *page = new QWidget;
            auto *form = new QFormLayout(page);
            form->addRow(vesk::ui::kit::makeSectionRow(QStringLiteral("Section %1").arg(p)));
            for (int r = 0; r < 8; ++r)
                form->addRow(vesk::ui::kit::makeCaptionLabel(QStringLiteral("Caption %1").arg(r)), new QLineEdit);
            form->addRow(new QPushButton(QStringLiteral("Apply")));
            panel->addPage(QStringLiteral("Page %1").arg(p), page, QStringLiteral("layers"));
        }
        panel->resize(320, 800);
        panel->show();
        QApplication::processEvents();
        // Taking the panel down is left out of the time, which covers building, filling and
        // showing it.
        state.PauseTiming();
        panel.reset();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) ? "application sheet" : "no sheet (peer)");
}
BENCHMARK(BM_SidePanelFirstShow)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) { return vesk::bench::runWithWidgetApplication(argc, argv); }

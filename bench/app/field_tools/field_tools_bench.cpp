// An Arch D map page at 300 dpi from a 1920 × 1080 frame with its legend,
// an ICS 204 list of 500 assignments (several pages, every cell wrapped),
// and setLivePoints with 10,000 points on an existing live layer. No
// outside program does the same work, so there is no peer.
#include "bench/WidgetBenchMain.h"
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/LiveItems.h"
#include "app/workbench/Ics204.h"
#include "app/workbench/PrintLayout.h"
#include "gis/document/GisDocument.h"
#include "tests/support/GlobeServicesFixture.h"

using namespace vesk::app::workbench;

namespace {

// Times three workbench jobs: painting a print page to PDF, writing an assignment list to PDF and
// setting the points of a live layer. The three benchmarks borrow one workbench, with its document
// and temporary folder, from fixture(), and prepare their input before the timed loop. What one of
// them leaves in the document is therefore still there for the next. The members are declared in
// the order they depend on each other: bench is given raw pointers to globe and parent, so it must
// come after them to be destroyed first.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<vesk::app::globe::GlobeView> globe =
        std::make_unique<vesk::app::globe::GlobeView>(vesk::test::globeServices());
    std::unique_ptr<QWidget> parent = std::make_unique<QWidget>();
    std::unique_ptr<GisWorkbench> bench;

    Fixture()
    {
        WorkbenchHost host;
        host.showSidePane = [](QWidget *) {};
        host.showTaskPane = [](QWidget *) {};
        host.setStatus = [](const QString &) {};
        host.log = [](const QString &) {};
        bench = std::make_unique<GisWorkbench>(globe.get(), parent.get(), std::move(host));
        // This layer has a name and a kind but no features, so the document has an entry to list
        // without geometry to draw.
        vesk::gis::document::GisLayer roads;
        roads.name = QStringLiteral("Roads");
        roads.features.kind = vesk::gis::GeometryKind::Line;
        bench->document()->addLayer(std::move(roads));
    }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
};

Fixture &fixture()
{
    // Built at the first call rather than at program load, because the widgets inside need a
    // running QApplication.
    static Fixture f;
    return f;
}

void BM_PrintPageArchD(benchmark::State &state)
{
    Fixture &f = fixture();
    PrintFrame frame;
    frame.image = QImage(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&frame.image);
    painter.fillRect(frame.image.rect(), QColor(40, 110, 60));
    // Draws 48 stripes, each 2 pixels wide, at x = 0, 40 and so on up to 1880, so the picture is
    // not one flat colour.
    for (int x = 0; x < 1920; x += 40)
        painter.fillRect(x, 0, 2, 1080, QColor(220, 220, 200));
    // The painter has to let go of the image before the frame is handed on for printing.
    painter.end();
    frame.latitude = 45.5;
    frame.longitude = 10.25;
    // At this scale the frame covers 1920 × 12.5 = 24,000 m by 1080 × 12.5 = 13,500 m.
    frame.metresPerPixel = 12.5;
    frame.attribution = QStringLiteral("© Bench Tiles");
    for (auto _ : state)
        if (!paintPrintPage(f.path("page.pdf"), frame, f.bench->document(), f.bench->gisMap(), QStringLiteral("Map"),
                            QStringLiteral("Notes"), QStringLiteral("Arch D (24 × 36 in)"), true, true))
            state.SkipWithError("the page was not written");
}

void BM_Ics204List500(benchmark::State &state)
{
    std::vector<Ics204Row> rows(500);
    for (int i = 0; i < 500; ++i) {
        // Only the first two cells vary: i = 13 gives "Assignment 14" and "Team 1", as the team
        // numbers run from 0 to 11.
        const QString parts[9] = {QStringLiteral("Assignment %1").arg(i + 1),
                                  QStringLiteral("Team %1").arg(i % 12),
                                  QStringLiteral("Ground"),
                                  QStringLiteral("4"),
                                  QStringLiteral("High"),
                                  QStringLiteral("Assigned to Team 3, not acknowledged yet"),
                                  QStringLiteral("155.160 / 155.205"),
                                  QStringLiteral("Truck"),
                                  QStringLiteral("Grid the meadow north of the creek in lines ten metres apart. "
                                                 "Clues: Boot, Glove")};
        for (int j = 0; j < 9; ++j)
            rows[std::size_t(i)].cells[j] = parts[j];
    }
    Fixture &f = fixture();
    for (auto _ : state)
        if (!writeIcs204Pdf(rows, QStringLiteral("Day 1"), f.path("list.pdf")).ok())
            state.SkipWithError("the list was not written");
}

void BM_SetLivePoints10k(benchmark::State &state)
{
    Fixture &f = fixture();
    std::vector<vesk::gis::document::LivePoint> points(10'000);
    for (int i = 0; i < 10'000; ++i) {
        vesk::gis::document::LivePoint &p = points[std::size_t(i)];
        // Lays the points out as a 100 × 100 grid with steps of 0.01 degrees: i = 1234 is row 12,
        // column 34, so latitude 40.12 and longitude 10.34.
        p.lat = 40.0 + (i / 100) * 0.01;
        p.lon = 10.0 + (i % 100) * 0.01;
        p.label = QStringLiteral("Contact %1").arg(i);
        p.colour = QStringLiteral("#22c55e");
        // Every third point, starting with the first, has an empty symbol, so both cases are
        // measured.
        p.symbol = i % 3 ? QStringLiteral("drone") : QString();
        p.heading = double(i % 360);
    }
    // This untimed call puts the layer in place, so that even the first timed call meets an
    // existing one.
    f.bench->setLivePoints(QStringLiteral("Contacts"), points, true, 14, 12, true);
    for (auto _ : state)
        f.bench->setLivePoints(QStringLiteral("Contacts"), points, true, 14, 12, true);
}

BENCHMARK(BM_PrintPageArchD)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ics204List500)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SetLivePoints10k)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The environment must be set before the application object exists. The home folder is
    // declared here so that it lasts until the run has returned.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    return vesk::bench::runWithWidgetApplication(argc, argv);
}

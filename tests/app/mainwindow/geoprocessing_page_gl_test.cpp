// The window's Geoprocessing page: a tool opened by id, shown with
// `--panel tools`, and a run asked for before the globe has settled that
// starts only once it has, its result taken into the document.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/owners/StatusBarOwner.h"

#include "app/globe/GlobeView.h"
#include "app/kit/SidePanel.h"
#include "app/workbench/GisWorkbench.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "gis/document/GisDocument.h"
#include "map/overlays/OverlayFactories.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QTest>

using namespace vesk::app::mainwindow;

namespace {

// A one-tile image archive, so the globe's basemap needs no network.
std::string localBasemap()
{
    const auto path = vesk::test::makeTempDir("tools-basemap") / "grey.pmtiles";
    vesk::style::PmTilesWriter writer;
    vesk::style::PmTilesWriter::Options options;
    options.tileType = 2;
    // The bounds cover the whole world as Web Mercator shows it, which ends near 85 degrees north
    // and south, so the single tile at zoom 0 serves any view.
    options.south = -85;
    options.west = -180;
    options.north = 85;
    options.east = 180;
    EXPECT_TRUE(writer.open(path, options).ok());
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(qRgb(90, 90, 90));
    // The image is encoded to PNG in memory. The view handed to addTile points into this array, so
    // the array must stay alive and unchanged during that call.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    EXPECT_TRUE(writer.addTile(0, 0, 0, std::string_view(png.constData(), size_t(png.size()))));
    // The archive must be finished before its path is returned for opening. These checks are
    // EXPECTs because gtest's ASSERT macros need a function returning void.
    EXPECT_TRUE(writer.finish().value());
    return path.string();
}

TEST(GeoprocessingPage, ARunAskedForEarlyStartsOnceTheGlobeHasSettled)
{
    // Every outside service on a closed local port.
    qputenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp");
    // Both addresses are set before the window is built, so that it starts with them.
    qputenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet");
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.keepSettings = false;
    window.resize(1200, 800);
    window.show();
    QTest::qWait(300);
    ASSERT_TRUE(window.globe()->openMapArchive(QString::fromStdString(localBasemap()), true));
    vesk::gis::document::GisDocument *document = window.workbench()->document();
    ASSERT_TRUE(document);
    vesk::gis::document::GisLayer points;
    points.name = "Stations";
    points.features.kind = vesk::gis::GeometryKind::Point;
    // The points zigzag, with latitudes 45.000, 45.011, 45.004, 45.019 and 45.016, so they are not
    // on one line and their convex hull has an area.
    for (int i = 0; i < 5; ++i)
        points.features.features.push_back(
            {i + 1, vesk::gis::makePoint(10.0 + i * 0.01, 45.0 + (i % 2) * 0.01 + i * i * 0.001), {}});
    document->addLayer(points);
    // Counted after the input layer is added, so one layer more can only be something added later,
    // here the tool's result.
    const size_t before = document->layers().size();

    auto *pane = window.findChild<vesk::geoprocessing::ui::GeoprocessingPane *>(QStringLiteral("GeoprocessingPane"));
    ASSERT_TRUE(pane);
    EXPECT_TRUE(window.showPane(QStringLiteral("tools")));
    EXPECT_FALSE(window.shell().sidePanel->isHidden());
    EXPECT_TRUE(window.shell().sidePanel->isAncestorOf(pane));

    // An unknown id opens nothing.
    window.commands().openTool(QStringLiteral("no-such-tool"), false);
    EXPECT_EQ(pane->currentTool(), nullptr);

    // The second argument asks for a run as well; the call above passed false and only tried to
    // open a tool.
    window.commands().openTool(QStringLiteral("convexhull"), true);
    ASSERT_TRUE(pane->currentTool());
    EXPECT_EQ(pane->currentTool()->id, "convexhull");
    // The event loop has not run since the request. Were the map already settled here, the
    // unchanged layer count would not show that the run waits.
    EXPECT_FALSE(window.isMapSettled()) << "a run waits for the globe";
    EXPECT_EQ(document->layers().size(), before) << "nothing runs before the globe has settled";

    QElapsedTimer clock;
    clock.start();
    // Each wait runs the event loop, which lets the globe load and the run start and finish. The
    // loop ends at the first new layer or after a minute.
    while (document->layers().size() == before && clock.elapsed() < 60000)
        QTest::qWait(50);
    ASSERT_EQ(document->layers().size(), before + 1)
        << "the run's result became a layer; globe settled " << window.globe()->isSettled() << ", pending "
        << window.globe()->engine()->pendingLoads() << ", pane: " << pane->statusLabel()->text().toStdString()
        << ", status: " << window.statusBarOwner()->statusText().toStdString();
    // The clock is not restarted, so 90 seconds count from the same start and leave about 30 more
    // if the result took the full minute.
    while (!window.isMapSettled() && clock.elapsed() < 90000)
        QTest::qWait(50);
    EXPECT_TRUE(window.isMapSettled());
    EXPECT_FALSE(pane->isRunning());
}

} // namespace

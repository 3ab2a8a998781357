// A GIS layer of well separated points, added from a file and seen straight
// down over plain offline ground: every point leaves one mark, no mark is
// left where there is no point, and each mark's centre lies within a pixel
// of where the camera puts its point, worked out with the plain formulas of
// tests/support/PointMarks.h from the camera's target, range and pitch (not
// with the engine's own projection).
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/PointMarks.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTest>

#include <cmath>
#include <string>
#include <vector>
#include "tests/support/DataFileWait.h"

using namespace vesk::app::mainwindow;

namespace {

constexpr QRgb kGround = qRgb(90, 90, 90);

bool writeFile(const QString &path, const std::string &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.flush();
}

struct ViewCase {
    const char *name;
    double lat;
    double lon;
    double range;
};

class PointLayerPositions : public ::testing::TestWithParam<ViewCase> {};

TEST_P(PointLayerPositions, EveryPointIsOneMarkWithinAPixelOfWhereTheCameraPutsIt)
{
    const ViewCase c = GetParam();
    // Every outside service on a closed local port; the ground is one
    // plain tile from a local archive.
    qputenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp");
    qputenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet");
    const auto dir = vesk::test::makeTempDir("point-layer-positions");
    const auto archive = dir / "ground.pmtiles";
    ASSERT_EQ(vesk::test::writeOneTileArchive(archive, 2, kGround), "");

    MainWindow window{vesk::test::engineServicesWithOverlays()};
    window.keepSettings = false;
    window.resize(1100, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    vesk::app::globe::GlobeView &globe = *window.globe();
    ASSERT_TRUE(window.openMapArchiveFile(QString::fromStdString(archive.string())));

    // The camera's lowest pitch, as near straight down as it looks.
    constexpr double kPitch = -89.9;
    vesk::test::LookDownView view;
    view.lat = c.lat;
    view.lon = c.lon;
    view.range = c.range;
    view.pitch = kPitch;
    const qreal ratio = globe.devicePixelRatioF();
    view.width = int(std::lround(globe.width() * ratio));
    view.height = int(std::lround(globe.height() * ratio));
    ASSERT_GT(view.height, 300);
    const std::vector<vesk::test::GeoPosition> points = vesk::test::lookDownGrid(view, 30, 16, 16.0);
    const QString file = QString::fromStdString((dir / "grid.geojson").string());
    ASSERT_TRUE(writeFile(file, vesk::test::pointsGeoJson(points)));
    ASSERT_TRUE(vesk::test::addDataFileAndWait(*window.workbench(), file));

    // Adding the layer frames it; then the view of the case, and the map
    // once it has settled on it.
    QElapsedTimer clock;
    clock.start();
    while (!(globe.glReady() && window.isMapSettled()) && clock.elapsed() < 60000)
        QTest::qWait(20);
    globe.setView(c.lat, c.lon, c.range, 0, kPitch);
    QTest::qWait(50);
    clock.restart();
    while (!window.isMapSettled() && clock.elapsed() < 60000)
        QTest::qWait(20);
    ASSERT_TRUE(window.isMapSettled());
    const vesk::map::engine::Camera camera = globe.camera();
    ASSERT_NEAR(camera.target.lat, c.lat, 1e-9);
    ASSERT_NEAR(camera.target.lon, c.lon, 1e-9);
    ASSERT_NEAR(camera.range, c.range, 1e-6);
    ASSERT_NEAR(camera.pitch, kPitch, 1e-9);
    ASSERT_EQ(camera.heading, 0.0);

    const QImage frame = globe.grabFramebuffer();
    ASSERT_EQ(frame.width(), view.width);
    ASSERT_EQ(frame.height(), view.height);
    const std::vector<vesk::test::PointMark> marks = vesk::test::findPointMarks(frame, kGround, frame.rect());
    std::vector<std::optional<vesk::test::ScreenPoint>> expected;
    for (const vesk::test::GeoPosition &p : points) {
        expected.push_back(view.screen(p.lat, p.lon));
        ASSERT_TRUE(expected.back());
        // The grid stays clear of the picture's edges.
        ASSERT_GT(expected.back()->x, 20.0);
        ASSERT_LT(expected.back()->x, view.width - 20.0);
        ASSERT_GT(expected.back()->y, 20.0);
        ASSERT_LT(expected.back()->y, view.height - 20.0);
    }
    // Reach: half the spacing, so that a mark is never taken by a neighbour.
    const vesk::test::MarkMatching m = vesk::test::matchMarks(expected, marks, 8.0);
    EXPECT_EQ(m.missing, 0) << m.text();
    EXPECT_EQ(m.extra, 0) << m.text();
    EXPECT_LE(m.worstPx, 1.0) << m.text();
    // Marks of one symbol are alike: none cut short or doubled.
    int smallest = 1 << 30, largest = 0;
    for (const vesk::test::PointMark &mark : marks) {
        smallest = std::min(smallest, mark.pixels);
        largest = std::max(largest, mark.pixels);
    }
    EXPECT_GE(smallest, 9) << m.text();
    EXPECT_LE(largest, 2 * smallest) << m.text();
}

INSTANTIATE_TEST_SUITE_P(Views, PointLayerPositions,
                         ::testing::Values(ViewCase{"MidLatitude", 40.5, -35.0, 5000.0},
                                           ViewCase{"NearTheEquator", 0.3, 20.0, 5000.0},
                                           ViewCase{"HighLatitudeCloser", 62.0, 10.0, 2000.0}),
                         [](const ::testing::TestParamInfo<ViewCase> &info) { return std::string(info.param.name); });

} // namespace

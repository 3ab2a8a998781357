// The world overview lies under every basemap that may leave part of the
// globe empty, and is not made under one that covers the whole Earth (where
// it would load its images without a pixel of them showing), nor twice when
// it is the basemap itself; it comes back, under the new basemap, when a
// covering one gives way.
#include "app/globe/GlobeView.h"
#include "app/mainwindow/MainWindow.h"
#include "map/engine/facade/CesiumMap.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using vesk::app::globe::GlobeView;
using vesk::app::mainwindow::MainWindow;

// The overview layers under the window's globe, by their drawing order, and
// whether each lies under the basemap.
struct Overviews {
    int count = 0;
    bool allUnderBasemap = true;
};

Overviews overviewsOf(MainWindow &window)
{
    auto *map = dynamic_cast<vesk::map::engine::CesiumMap *>(window.globe()->engine());
    Overviews found;
    if (!map)
        return found;
    const auto &layers = map->layerRegistry().layers();
    const auto basemap = layers.find(window.globe()->basemapLayer());
    for (const auto &[id, layer] : layers) {
        if (id == window.globe()->basemapLayer() || layer.name != GlobeView::worldOverviewTitle().toStdString())
            continue;
        ++found.count;
        if (basemap == layers.end() || !(layer.order < basemap->second.order))
            found.allUnderBasemap = false;
    }
    return found;
}

} // namespace

TEST(GlobeWorldOverview, LiesUnderEveryBasemapThatDoesNotCoverTheEarth)
{
    VESK_REQUIRE_TOOL(!GlobeView::worldOverviewPath().isEmpty(), "world.pmtiles (made from the Debian package gmt-gshhg-low)");
    const fs::path home = vesk::test::makeTempDir("overview");
    const fs::path world = home / "world-imagery.pmtiles";
    const fs::path alps = home / "alps-imagery.pmtiles";
    const fs::path fromZoom2 = home / "world-from-zoom-2.pmtiles";
    ASSERT_EQ(vesk::test::writeOneTileArchive(world, 2, qRgb(40, 170, 60)), "");
    ASSERT_EQ(vesk::test::writeTerrariumArchive(alps, 45.0, 5.5, 47.0, 8.5, 2, 3, [](double, double) { return 1500.0; }), "");
    ASSERT_EQ(
        vesk::test::writeTerrariumArchive(fromZoom2, -85.0, -180.0, 85.0, 179.999, 2, 2, [](double, double) { return 0.0; }), "");

    MainWindow window{vesk::test::engineServicesWithOverlays()};
    GlobeView &globe = *window.globe();
    struct Step {
        const char *what;
        std::function<bool()> choose;
        int overviews;
    } steps[] = {
        {"an online basemap", [&] { return globe.setBasemap(QStringLiteral("topo")); }, 1},
        {"an image archive of the whole Earth",
         [&] { return globe.openMapArchive(QString::fromStdString(world.string()), true).has_value(); }, 0},
        {"an online basemap after the covering archive", [&] { return globe.setBasemap(QStringLiteral("topo")); }, 1},
        {"an image archive of the Alps",
         [&] { return globe.openMapArchive(QString::fromStdString(alps.string()), true).has_value(); }, 1},
        {"an image archive of the whole Earth from zoom 2 only",
         [&] { return globe.openMapArchive(QString::fromStdString(fromZoom2.string()), true).has_value(); }, 1},
        {"the world overview itself", [&] { return globe.setBasemap(GlobeView::worldOverviewId()); }, 0},
        {"an image archive of the Alps after the overview",
         [&] { return globe.openMapArchive(QString::fromStdString(alps.string()), true).has_value(); }, 1},
    };
    for (const Step &step : steps) {
        ASSERT_TRUE(step.choose()) << step.what;
        const Overviews found = overviewsOf(window);
        EXPECT_EQ(found.count, step.overviews) << step.what;
        EXPECT_TRUE(found.allUnderBasemap) << step.what;
    }
}

// A basemap that cannot be made leaves the one that stays as it was: no
// overview made for the refused one lies over a covering archive.
TEST(GlobeWorldOverview, ARefusedBasemapLeavesNoOverviewOverACoveringOne)
{
    VESK_REQUIRE_TOOL(!GlobeView::worldOverviewPath().isEmpty(), "world.pmtiles (made from the Debian package gmt-gshhg-low)");
    const fs::path home = vesk::test::makeTempDir("overview");
    const fs::path world = home / "world-imagery.pmtiles";
    ASSERT_EQ(vesk::test::writeOneTileArchive(world, 2, qRgb(40, 170, 60)), "");
    MainWindow window{vesk::test::engineServicesWithOverlays()};
    GlobeView &globe = *window.globe();
    ASSERT_TRUE(globe.openMapArchive(QString::fromStdString(world.string()), true).has_value());
    EXPECT_FALSE(globe.setBasemap(QStringLiteral("vector:no-such-style")));
    EXPECT_EQ(globe.basemapId(), QStringLiteral("archive:") + QString::fromStdString(world.string()));
    EXPECT_EQ(overviewsOf(window).count, 0);
}

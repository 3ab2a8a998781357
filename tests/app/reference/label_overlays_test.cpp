// The place and ocean label overlay over small archives written here: the
// thinning of crowded labels, classes and colours, the tiles around a view,
// and switching layers.

#include "tests/app/reference/LabelOverlaysFixture.h"
#include "tests/support/EventLoopWait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vesk::test::labeloverlays;

TEST(LabelOverlays, ThinningDropsALabelWithinItsOwnTextBoxOfOneKeptBefore)
{
    // At 100 m a pixel and label size 10 a five-letter label reaches
    // 2 × (5 × 10 × 0.32 + 18) × 100 = 6,800 m east and west and
    // 2 × (10 + 10) × 100 = 4,000 m north and south of a label kept before.
    struct Case {
        const char *what;
        double northMetres, eastMetres, lat;
        const char *text;
        bool kept;
    };
    const Case cases[] = {
        {"6,679 m east", 0, 6679, 0, "Bravo", false},
        {"6,902 m east", 0, 6902, 0, "Bravo", true},
        {"6,679 m west", 0, -6679, 0, "Bravo", false},
        {"3,990 m north", 3990, 0, 0, "Bravo", false},
        {"4,010 m north", 4010, 0, 0, "Bravo", true},
        {"4,010 m north and 10 m east", 4010, 10, 0, "Bravo", true},
        {"short text: 6,679 m east of a one-letter label", 0, 6679, 0, "B", true},
        {"short text: 4,200 m east of a one-letter label", 0, 4200, 0, "B", false},
        {"at 60°, 12,000 m of degrees are 6,000 m", 0, 12000, 60, "Bravo", false},
        {"at 60°, 14,000 m of degrees are 7,000 m", 0, 14000, 60, "Bravo", true},
        {"near the pole, 130,000 m of degrees count 6,500 m", 0, 130000, 89.99, "Bravo", false},
        {"near the pole, 140,000 m of degrees count 7,000 m", 0, 140000, 89.99, "Bravo", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Distances as degrees of 111,320 m; away from the equator a degree
        // of longitude counts cos(latitude) of that, and never below 5 %.
        const double lat = c.lat + c.northMetres / kMetresPerDegree;
        const double lon = 20.0 + c.eastMetres / kMetresPerDegree;
        // The second label comes first in the list but has the larger priority.
        const auto kept = declutterLabels(100.0, {candidate(2, lat, lon, c.text), candidate(1, c.lat, 20.0, "Alpha")}, 10);
        std::vector<QString> want = {QStringLiteral("Alpha")};
        if (c.kept)
            want.push_back(QString::fromUtf8(c.text));
        EXPECT_EQ(labelsOf(kept), want);
    }
}

TEST(LabelOverlays, ThinningWalksByPriorityAndComparesWithKeptLabelsOnly)
{
    // B is crowded out by A; C lies within reach of B but not of A, so it is kept.
    const double step = 5000.0 / kMetresPerDegree;
    const auto kept = declutterLabels(
        100.0, {candidate(3, 0, 2 * step, "Gamma"), candidate(2, 0, step, "Bravo"), candidate(1, 0, 0, "Alpha")}, 10);
    EXPECT_EQ(labelsOf(kept), (std::vector<QString>{"Alpha", "Gamma"}));
    // A larger label size reaches further.
    const auto larger =
        declutterLabels(100.0, {candidate(1, 0, 0, "Alpha"), candidate(2, 0, 7000.0 / kMetresPerDegree, "Bravo")}, 11);
    EXPECT_EQ(labelsOf(larger), (std::vector<QString>{"Alpha"}));
    EXPECT_TRUE(declutterLabels(100.0, {}, 10).empty());
}

TEST(LabelOverlays, OceanClassesGiveTheirColourAndSymbol)
{
    struct Case {
        const char *cls;
        const char *colour;
        const char *symbol;
    };
    const Case cases[] = {
        {"ocean", "#7dd3fc", "kq-ico-sea-ocean"},       {"sea", "#7dd3fc", "kq-ico-sea-sea"},
        {"undersea", "#60a5fa", "kq-ico-sea-undersea"}, {"gulf", "#38bdf8", "kq-ico-sea-gulf"},
        {"bay", "#38bdf8", "kq-ico-sea-bay"},           {"strait", "#38bdf8", "kq-ico-sea-strait"},
        {"channel", "#38bdf8", "kq-ico-sea-channel"},   {"river", "#38bdf8", "kq-ico-sea-river"},
        {"sound", "#38bdf8", "kq-ico-sea-sound"},       {"water", "#38bdf8", "kq-ico-sea-water"},
        {"reef", "#38bdf8", "kq-ico-sea-reef"},         {"fjord", "#38bdf8", "kq-ico-sea-fjord"},
        {"inlet", "#38bdf8", "kq-ico-sea-inlet"},       {"lagoon", "#38bdf8", "kq-ico-sea-lagoon"},
        {"pond", "#38bdf8", "kq-ico-sea-water"},        {"", "#38bdf8", "kq-ico-sea-water"},
        {"Ocean", "#38bdf8", "kq-ico-sea-water"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cls);
        EXPECT_EQ(oceanLabelColour(QString::fromUtf8(c.cls)), QString::fromUtf8(c.colour));
        EXPECT_EQ(oceanLabelSymbol(QString::fromUtf8(c.cls)), QString::fromUtf8(c.symbol));
    }
}

TEST(LabelOverlays, RefreshCollectsTheLabelsOfTheViewZoomOncePerNameAndLatitude)
{
    // Tiles of zoom 4 around (10, 10); the view at zoom 5 uses them. Labels
    // lie degrees apart, so thinning keeps them all.
    const std::vector<TileFeatureSpec> places = {
        point(2, 2, {{"name", std::string("Small")}, {"mz", 3.0}, {"pop", 100.0}, {"cls", std::string("town")}}),
        point(6, 6, {{"name", std::string("Large")}, {"mz", 3.0}, {"pop", 5000.0}, {"cls", std::string("city")}}),
        point(10, 2, {{"name", std::string("Always")}}),
        point(14, 6, {{"name", std::string("Closer")}, {"mz", 6.0}, {"pop", 1e7}}),
        point(18, 2, {{"name", std::string("AtFive")}, {"mz", 5.0}}),
        point(2, 14, {{"cls", std::string("city")}, {"mz", 1.0}}),
        TileFeatureSpec{2, {{2, 18}, {6, 18}}, {{"name", std::string("Line")}}},
        // The same name at the same latitude in the tile to the west: shown once.
        point(22, 10, {{"name", std::string("Twice")}, {"mz", 4.0}}),
        point(-1, 10, {{"name", std::string("Twice")}, {"mz", 4.0}}),
        // The same name at another latitude is another label.
        point(18, 18, {{"name", std::string("Twice")}, {"mz", 4.0}}),
    };
    const std::vector<TileFeatureSpec> waters = {
        point(2, 20, {{"name", std::string("Wide Ocean")}, {"cls", std::string("ocean")}, {"mz", 2.0}}),
        point(10, 20, {{"name", std::string("Deep")}, {"cls", std::string("undersea")}, {"mz", 4.0}}),
        point(18, 14, {{"name", std::string("Pond")}, {"cls", std::string("pond")}, {"mz", 5.0}}),
        point(6, 14, {{"name", std::string("Unnamed class")}}),
        point(14, 14, {{"name", std::string("Too deep")}, {"cls", std::string("sea")}, {"mz", 5.5}}),
    };
    auto tiles = tilesOf(4, {{"place", places}, {"ocean", waters}});
    // The duplicate's copy in the western tile lies in that tile; keep both
    // tiles in the view.
    Overlay overlay(archiveOf(tiles, 2, 4));
    ASSERT_TRUE(overlay.labels->archive().isValid());
    overlay.at(10, 10, 5.5);
    overlay.halfSpan = 12;
    overlay.labels->setLayerVisible("placeNames", true);
    overlay.labels->setLayerVisible("oceanNames", true);

    const LiveLayer &placesShown = overlay.layers["Place names"];
    EXPECT_FALSE(placesShown.listed);
    EXPECT_EQ(placesShown.size, 6.0);
    EXPECT_EQ(placesShown.labelSize, 10);
    EXPECT_FALSE(placesShown.halo);
    // Smaller "mz" first, then the larger population.
    EXPECT_EQ(overlay.names("Place names"), (std::vector<QString>{"Always", "Large", "Small", "Twice", "Twice", "AtFive"}));
    for (const LivePoint &p : placesShown.points) {
        EXPECT_EQ(p.colour, "#e2e8f0");
        EXPECT_TRUE(p.symbol.isEmpty());
        EXPECT_FALSE(p.heading);
    }
    EXPECT_EQ(placesShown.points[1].detail, "city");
    EXPECT_NEAR(placesShown.points[1].lat, 6.0, 0.01);
    EXPECT_NEAR(placesShown.points[1].lon, 6.0, 0.01);

    const LiveLayer &watersShown = overlay.layers["Ocean & sea names"];
    EXPECT_FALSE(watersShown.listed);
    EXPECT_EQ(watersShown.size, 1.0);
    EXPECT_EQ(watersShown.labelSize, 11);
    EXPECT_TRUE(watersShown.halo);
    ASSERT_EQ(overlay.names("Ocean & sea names"), (std::vector<QString>{"Unnamed class", "Wide Ocean", "Deep", "Pond"}));
    const std::vector<std::pair<QString, QString>> styles = {{"#38bdf8", "kq-ico-sea-water"},
                                                             {"#7dd3fc", "kq-ico-sea-ocean"},
                                                             {"#60a5fa", "kq-ico-sea-undersea"},
                                                             {"#38bdf8", "kq-ico-sea-water"}};
    for (std::size_t i = 0; i < styles.size(); ++i) {
        EXPECT_EQ(watersShown.points[i].colour, styles[i].first) << i;
        EXPECT_EQ(watersShown.points[i].symbol, styles[i].second) << i;
    }
    EXPECT_EQ(watersShown.points[1].detail, "ocean");

    // One zoom closer, "Closer" (mz 6) shows, first among the mz-6 labels.
    overlay.at(10, 10, 6.2);
    overlay.labels->refresh();
    const auto closer = overlay.names("Place names");
    EXPECT_NE(std::find(closer.begin(), closer.end(), QStringLiteral("Closer")), closer.end());
}

TEST(LabelOverlays, TileZoomFollowsTheViewWithinTheArchiveZooms)
{
    std::map<std::tuple<int, int, int>, std::string> tiles;
    for (int z = 2; z <= 5; ++z) {
        const auto [x, y] = tileOf(10, 10, z);
        tiles[{z, x, y}] =
            tileBytes({tileLayer("place",
                                 {point(10, 10, {{"name", std::string("Z") + std::to_string(z)}}),
                                  point(10.001, 10.2, {{"name", std::string("Deep") + std::to_string(z)}, {"mz", 23.0}}),
                                  point(10.001, 9.8, {{"name", std::string("Nine") + std::to_string(z)}, {"mz", 9.0}})},
                                 z, x, y)});
    }
    const auto path = archiveOf(tiles, 2, 5);
    struct Case {
        double zoom;
        int viewZoom, tileZoom;
        std::vector<QString> shown;
    };
    const std::vector<Case> cases = {
        {0.5, 0, 2, {"Z2"}},
        {3.2, 3, 2, {"Z2"}},
        {4.9, 4, 3, {"Z3"}},
        {6.0, 6, 5, {"Z5"}},
        {9.5, 9, 5, {"Z5", "Nine5"}},
        // A label whose "mz" is above 22 never shows.
        {25.0, 22, 5, {"Z5", "Nine5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zoom);
        Overlay overlay(path);
        overlay.at(10, 10, c.zoom);
        overlay.halfSpan = 0.001;
        const auto window = overlay.labels->archive().tileWindow(overlay.mpp, overlay.lat, overlay.lon,
                                                                 vesk::base::GeoBox{9.999, 9.999, 10.001, 10.001}, -1, 24);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->viewZoom, c.viewZoom);
        ASSERT_EQ(window->tiles.size(), 1u);
        EXPECT_EQ(window->tiles.front().zoom, c.tileZoom);
        overlay.labels->setLayerVisible("placeNames", true);
        auto shown = overlay.names("Place names");
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(LabelOverlays, OnlyTheTwentyFourTilesNearestTheCentreAreRead)
{
    // One label in each tile of zoom 5 over a wide box; the view at zoom 6.
    std::map<std::tuple<int, int, int>, std::string> tiles;
    const int z = 5;
    for (int x = 10; x < 22; ++x)
        for (int y = 10; y < 22; ++y)
            tiles[{z, x, y}] = placeTile(z, x, y, ("T" + std::to_string(x) + "_" + std::to_string(y)).c_str());
    Overlay overlay(archiveOf(tiles, 5, 5));
    overlay.at(0.0, 0.0, 6.5);
    overlay.halfSpan = 60;
    const auto window = overlay.labels->archive().tileWindow(overlay.mpp, 0.0, 0.0, vesk::base::GeoBox{-60, -60, 60, 60}, -1, 24);
    ASSERT_TRUE(window);
    ASSERT_EQ(window->tiles.size(), 24u);
    // Every tile not chosen lies at least as far from the centre as every chosen one.
    const double cx = 16.0, cy = 16.5;
    double farthestChosen = 0;
    std::set<TileKey> chosen(window->tiles.begin(), window->tiles.end());
    for (const TileKey &t : window->tiles)
        farthestChosen = std::max(farthestChosen, std::hypot(t.column + 0.5 - cx, t.row + 0.5 - cy));
    for (int x = 10; x < 22; ++x)
        for (int y = 10; y < 22; ++y)
            if (!chosen.count({z, x, y}))
                EXPECT_GE(std::hypot(x + 0.5 - cx, y + 0.5 - cy), farthestChosen) << x << "," << y;
    overlay.labels->setLayerVisible("placeNames", true);
    EXPECT_EQ(overlay.layers["Place names"].points.size(), 24u);
    std::set<QString> shown;
    for (const LivePoint &p : overlay.layers["Place names"].points)
        shown.insert(p.label);
    for (const TileKey &t : window->tiles)
        EXPECT_TRUE(shown.count(QString("T%1_%2").arg(t.column).arg(t.row)));
}

TEST(LabelOverlays, SwitchingRecordsKeysRefreshesAndRemovesLiveLayers)
{
    const auto [x, y] = tileOf(10, 10, 4);
    Overlay overlay(archiveOf({{{4, x, y}, placeTile(4, x, y, "Only")}}, 4, 4));
    overlay.at(10, 10, 5.0);
    QSignalSpy messages(overlay.labels.get(), &LabelOverlays::message);

    // Nothing visible: view changes start no timer.
    overlay.labels->scheduleRefresh();
    EXPECT_FALSE(overlay.labels->isRefreshPending());

    overlay.labels->setLayerVisible("placeNames", true);
    overlay.labels->setLayerVisible("placeNames", true);
    EXPECT_EQ(overlay.handOvers, 2);
    EXPECT_EQ(overlay.labels->visibleLayers(), (std::set<QString>{"placeNames"}));
    EXPECT_EQ(overlay.names("Place names"), (std::vector<QString>{"Only"}));
    // Ocean names on: both layers are recomputed, the ocean one empty.
    overlay.labels->setLayerVisible("oceanNames", true);
    EXPECT_EQ(overlay.handOvers, 4);
    EXPECT_TRUE(overlay.layers.count("Ocean & sea names"));
    EXPECT_TRUE(overlay.layers["Ocean & sea names"].points.empty());

    // A view change refreshes 350 ms after the last of a burst.
    overlay.labels->scheduleRefresh();
    EXPECT_TRUE(overlay.labels->isRefreshPending());
    EXPECT_TRUE(vesk::test::waitUntil([&] { return overlay.handOvers == 6; }, 5000));

    // No ground under the centre, or no box: nothing changes.
    overlay.mpp = 0;
    overlay.labels->refresh();
    overlay.at(10, 10, 5.0);
    overlay.hasBox = false;
    overlay.labels->refresh();
    EXPECT_EQ(overlay.handOvers, 6);
    EXPECT_EQ(overlay.names("Place names"), (std::vector<QString>{"Only"}));

    overlay.labels->setLayerVisible("placeNames", false);
    EXPECT_EQ(overlay.removed, (std::vector<QString>{"Place names"}));
    EXPECT_EQ(overlay.labels->visibleLayers(), (std::set<QString>{"oceanNames"}));
    // Off again, and an unknown key: the live layer is removed by name anyway; unknown keys do nothing.
    overlay.labels->setLayerVisible("placeNames", false);
    overlay.labels->setLayerVisible("roads", true);
    EXPECT_EQ(overlay.removed, (std::vector<QString>{"Place names", "Place names"}));
    EXPECT_EQ(messages.count(), 0);
}

TEST(LabelOverlays, AMissingArchiveIsReportedOnceAndShowsNothing)
{
    const auto path = vesk::test::makeTempDir("none") / "labels.pmtiles";
    Overlay overlay(path);
    overlay.at(10, 10, 5.0);
    QSignalSpy messages(overlay.labels.get(), &LabelOverlays::message);
    for (const char *key : {"oceanNames", "placeNames"}) {
        overlay.labels->setLayerVisible(key, true);
        overlay.labels->setLayerVisible(key, false);
        overlay.labels->setLayerVisible(key, true);
    }
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.front().front().toString(),
              QString("Offline labels are not installed: %1 is missing.").arg(QString::fromStdString(path.string())));
    EXPECT_TRUE(overlay.labels->visibleLayers().empty());
    EXPECT_EQ(overlay.handOvers, 0);
    EXPECT_EQ(overlay.removed, (std::vector<QString>{"Ocean & sea names", "Place names"}));
    overlay.labels->scheduleRefresh();
    EXPECT_FALSE(overlay.labels->isRefreshPending());
}

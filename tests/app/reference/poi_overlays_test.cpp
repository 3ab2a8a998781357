// The points-of-interest overlay over synthetic archives: the tiles a view
// wants, duplicates across tiles, thinning, the category rules, switching
// categories, and the held-tile limit.

#include "app/reference/PoiOverlays.h"
#include "tests/app/reference/ArchiveServer.h"
#include "tests/app/reference/PoiTiles.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QSignalSpy>

#include <cmath>

#include <gtest/gtest.h>

using vesk::app::reference::OverlayHooks;

using vesk::app::reference::PoiOverlays;
using vesk::app::reference::RangeArchive;
using vesk::gis::document::LivePoint;
using namespace vesk::test::reference;
using TileKey = PoiOverlays::TileKey;

namespace {

// Feeds the points-of-interest overlay with synthetic tile archives and records the layers it
// publishes. A test places the view, then enables a category; enabling one that is already on
// rebuilds its layer at once, and the tests use that as their way to apply a moved view. From the
// view the overlay derives the wanted tiles, reads and holds them, drops repeated features, thins
// the points and hands the result to the hooks. With a local archive this is finished when the
// call returns, whereas the remote case has to wait on the event loop.
constexpr double kPi = 3.14159265358979;

// Holds the last content published under each layer name. Removal erases the entry, so a removed
// layer can be told from one that was published empty, provided the lookup uses count and not the
// inserting brackets.
struct Layers {
    std::map<QString, std::vector<LivePoint>> points;
    std::map<QString, std::vector<vesk::gis::document::LiveLine>> lines;
    std::map<QString, QColor> lineColours;
    std::vector<QString> removed;
};

// The view the hooks report. Until a scale is set mpp is 0, for which the overlay wants no tiles;
// halfSpan is in degrees and applies to latitude and longitude alike.
struct View {
    double lat = 46.5, lon = 8.0, mpp = 0.0;
    double halfSpan = 0.05;
};

double mppAtZoom(double lat, double zoom) { return std::cos(lat * kPi / 180.0) * 156543.03392 / std::pow(2.0, zoom); }

// Joins a view, a record of layers and the overlay under test. The hooks keep this, so the object
// must not be moved, and poi comes last so that it is destroyed before the state it reports to.
// The hooks read the view when they are called, so changes take effect at the overlay's next
// rebuild.
struct Overlay {
    Layers layers;
    View view;
    std::unique_ptr<PoiOverlays> poi;

    explicit Overlay(const std::filesystem::path &archive, const QString &url = QString())
    {
        OverlayHooks hooks;
        hooks.metresPerPixel = [this] { return view.mpp; };
        hooks.target = [this] { return std::pair{view.lat, view.lon}; };
        hooks.groundBox = [this]() -> std::optional<vesk::base::GeoBox> {
            return vesk::base::GeoBox{view.lat - view.halfSpan, view.lon - view.halfSpan, view.lat + view.halfSpan,
                                      view.lon + view.halfSpan};
        };
        // The drawing parameters are checked inside the hook, so a wrong size or halo fails in
        // whichever test happens to publish points.
        hooks.setLivePoints = [this](const QString &name, const std::vector<LivePoint> &points, bool listed, double size,
                                     int labelSize, bool halo) {
            EXPECT_FALSE(listed);
            EXPECT_EQ(size, 11.0);
            EXPECT_EQ(labelSize, 11);
            EXPECT_TRUE(halo);
            layers.points[name] = points;
        };
        hooks.setLiveLines = [this](const QString &name, const std::vector<vesk::gis::document::LiveLine> &lines,
                                    const QColor &colour, double width, bool listed) {
            EXPECT_EQ(width, 2.0);
            layers.lines[name] = lines;
            layers.lineColours[name] = colour;
        };
        hooks.removeLiveLayer = [this](const QString &name) {
            layers.removed.push_back(name);
            layers.points.erase(name);
            layers.lines.erase(name);
        };
        RangeArchive::Settings settings;
        settings.localPath = QString::fromStdString(archive.string());
        // A fresh cache folder for each Overlay keeps pieces stored by one test from answering the
        // requests of another.
        settings.cacheRoot = QString::fromStdString(vesk::test::makeTempDir("poi-cache").string());
        settings.url = QUrl(url);
        settings.unavailableMessage = "unavailable";
        poi = std::make_unique<PoiOverlays>(hooks, settings, nullptr);
    }
    // Moves the view without telling the overlay; the caller has to trigger a rebuild afterwards.
    // The scale is worked out again here because it depends on the latitude as well as the zoom.
    void at(double lat, double lon, double zoom)
    {
        view.lat = lat;
        view.lon = lon;
        view.mpp = mppAtZoom(lat, zoom);
    }
    // Returns a copy of what is published for a category key. An unknown key, a removed layer and
    // an empty layer all give an empty list. The brackets also insert an entry for a known key, so
    // a test for removal has to look into the map itself.
    std::vector<LivePoint> shown(const char *key)
    {
        for (const auto &c : PoiOverlays::categories())
            if (c.key == key)
                return layers.points[PoiOverlays::layerName(c)];
        return {};
    }
};

// The zoom range goes into the archive independently of the tiles, so an archive can claim zooms 3
// to 12 while holding tiles of one zoom. The tile keys are zoom, column, row.
std::filesystem::path archiveOf(const std::map<std::tuple<int, int, int>, std::string> &tiles, int minZoom = 3, int maxZoom = 12)
{
    const auto path = vesk::test::makeTempDir("pois") / "pois.pmtiles";
    writeTileArchive(path, tiles, minZoom, maxZoom);
    return path;
}

TileFeatureSpec point(double lon, double lat, std::map<std::string, std::variant<std::string, double>> props = {})
{
    return TileFeatureSpec{1, {{lon, lat}}, std::move(props)};
}

} // namespace

TEST(PoiOverlays, CategoryTableAndLayerNames)
{
    // Other tests here take categories by position, such as the last one for power lines, so the
    // size and both ends of the table are pinned down.
    const auto &table = PoiOverlays::categories();
    ASSERT_EQ(table.size(), 13u);
    EXPECT_EQ(table.front().key, "peaks");
    EXPECT_EQ(table.back().key, "powerlines");
    EXPECT_TRUE(table.back().lines);
    EXPECT_TRUE(table[11].needsLabel);
    EXPECT_EQ(PoiOverlays::layerName(table[5]), QString::fromUtf8("POI · SAR: shelters, rescue, lookouts & SOS"));
}

TEST(PoiOverlays, ViewZoomChoosesTheTileZoom)
{
    struct Case {
        double viewZoom;
        int minZoom;
        int expected; // -1: nothing wanted
    };
    // The expected values fit the whole part of the view zoom minus one, held between the
    // archive's limits: 10.7 gives 9, 20.0 would give 19 and is held at 12, and 6.0 would give 5
    // but is raised to 7. Below 6 nothing is wanted. The exact 6.0 sits on that edge and reaches
    // the overlay as a scale, so a small rounding error there would show as an empty list.
    const std::vector<Case> cases = {{10.7, 3, 9}, {6.0, 3, 5}, {6.0, 7, 7}, {5.9, 3, -1}, {20.0, 3, 12}, {12.0, 0, 11}};
    for (const Case &c : cases) {
        Overlay o(archiveOf({{{c.minZoom, 0, 0}, tileBytes({tileLayer("peaks", {}, c.minZoom, 0, 0)})}}, c.minZoom, 12));
        ASSERT_TRUE(vesk::test::waitUntil(
            [&] {
                bool done = false;
                o.poi->archive().withDirectories([&] { done = true; });
                return done;
            },
            2000));
        o.at(46.5, 8.0, c.viewZoom);
        const auto wanted = o.poi->wantedTiles();
        if (c.expected < 0) {
            EXPECT_TRUE(wanted.empty()) << c.viewZoom;
            continue;
        }
        ASSERT_FALSE(wanted.empty()) << c.viewZoom;
        // However large the view is, one request list stays within 24 tiles. The centre's tile
        // leading the list means the middle of the map survives such a cut.
        EXPECT_LE(wanted.size(), 24u);
        for (const TileKey &k : wanted)
            EXPECT_EQ(k.z, c.expected) << c.viewZoom;
        const auto [cx, cy] = tileOf(8.0, 46.5, c.expected);
        EXPECT_EQ(wanted.front().x, cx) << "the centre's tile comes first";
        EXPECT_EQ(wanted.front().y, cy);
    }
    Overlay o(archiveOf({{{3, 0, 0}, tileBytes({tileLayer("peaks", {}, 3, 0, 0)})}}));
    o.at(46.5, 8.0, 10.0);
    // No zoom can be derived from a scale of zero, so the answer has to be an empty list.
    o.view.mpp = 0;
    EXPECT_TRUE(o.poi->wantedTiles().empty());
}

TEST(PoiOverlays, FeaturesInSeveralTilesAreShownOnceAndTheRulesOfEachCategoryHold)
{
    const int z = 9;
    const double lat = 46.5, lon = 8.0;
    const auto [x, y] = tileOf(lon, lat, z);
    std::map<std::tuple<int, int, int>, std::string> tiles;
    // Fills a block of two by two tiles, columns 267 and 268 and rows 181 and 182, with largely
    // the same features. This imitates tiles that repeat features near their shared edges.
    for (int dx = 0; dx <= 1; ++dx)
        for (int dy = 0; dy <= 1; ++dy) {
            std::vector<TileFeatureSpec> peaks = {
                // The copies lie apart, so thinning alone would keep them all.
                point(lon + 0.03 * (2 * dx + dy), lat + 0.03,
                      {{"_oid", 1234567.0}, {"name", std::string("Shared Peak")}, {"kind", std::string("peak")}}),
                point(lon + 0.02, lat, {{"_oid", 1234568.0}, {"name", std::string("Neighbour")}}),
            };
            // These go into one tile because two of them have no id, and further copies would blur
            // what is being counted.
            if (dx == 0 && dy == 0) {
                peaks.push_back(point(lon - 0.02, lat - 0.01)); // no name, no id
                peaks.push_back(point(lon - 0.02, lat + 0.015, {{"color", std::string("#ff00ff")}}));
                peaks.push_back(TileFeatureSpec{2, {{lon, lat}, {lon + 0.01, lat + 0.01}}, {}}); // a line: ignored
            }
            std::vector<TileFeatureSpec> parks = {
                point(lon + 0.01, lat - 0.02, {{"name", std::string("Labelled Park")}, {"label", std::string("yes")}}),
                point(lon - 0.01, lat - 0.02, {{"name", std::string("Unlabelled Park")}}),
            };
            std::vector<TileFeatureSpec> power = {
                TileFeatureSpec{2, {{lon - 0.03, lat}, {lon + 0.03, lat + 0.01}}, {{"_oid", std::string("p1")}}},
                point(lon, lat),
            };
            tiles[{z, x + dx, y + dy}] =
                tileBytes({tileLayer("peaks", peaks, z, x + dx, y + dy), tileLayer("parks", parks, z, x + dx, y + dy),
                           tileLayer("powerlines", power, z, x + dx, y + dy)});
        }
    Overlay o(archiveOf(tiles));
    // Tile 267 reaches from about 7.73° to 8.44° east, so a half span of 0.05 would stay inside
    // it. With 0.6 the box reaches 8.6° east and 45.9° north and so takes in all four tiles.
    o.view.halfSpan = 0.6;
    o.at(lat, lon, 10.7);
    for (int dx = 0; dx <= 1; ++dx)
        for (int dy = 0; dy <= 1; ++dy) {
            const auto wanted = o.poi->wantedTiles();
            ASSERT_NE(std::find(wanted.begin(), wanted.end(), TileKey{z, x + dx, y + dy}), wanted.end());
        }
    o.poi->setCategoryEnabled("peaks", true);
    o.poi->setCategoryEnabled("parks", true);
    o.poi->setCategoryEnabled("powerlines", true);
    // A key that is in no category must be ignored without disturbing the three that are on.
    o.poi->setCategoryEnabled("nonsense", true);
    const auto peaks = o.shown("peaks");
    // The four are the merged shared peak, its neighbour, the nameless point and the magenta one.
    // They lie more than 16 pixels apart, so thinning removes none of them.
    ASSERT_EQ(peaks.size(), 4u);
    int shared = 0;
    for (const LivePoint &p : peaks) {
        EXPECT_EQ(p.detail, "Mountain peaks & summits");
        if (p.label == "Shared Peak")
            ++shared;
    }
    EXPECT_EQ(shared, 1) << "a feature in four tiles is shown once";
    EXPECT_TRUE(std::any_of(peaks.begin(), peaks.end(), [](const LivePoint &p) { return p.label == "Neighbour"; }))
        << "ids that print alike in six digits are still distinct";
    EXPECT_TRUE(std::any_of(peaks.begin(), peaks.end(), [](const LivePoint &p) { return p.label.isEmpty(); }))
        << "a point without a name is shown without a label";
    EXPECT_TRUE(std::any_of(peaks.begin(), peaks.end(), [](const LivePoint &p) { return p.colour == "#ff00ff"; }));
    EXPECT_TRUE(std::all_of(peaks.begin(), peaks.end(),
                            [](const LivePoint &p) { return p.colour == "#ff00ff" || p.colour == "#7c2d12"; }));

    const auto parks = o.shown("parks");
    ASSERT_EQ(parks.size(), 1u) << "parks without a label are left out; the labelled one's copies thinned";
    for (const LivePoint &p : parks)
        EXPECT_EQ(p.label, "Labelled Park");

    const QString powerName = PoiOverlays::layerName(PoiOverlays::categories().back());
    ASSERT_EQ(o.layers.lines[powerName].size(), 1u) << "one line, and the point in the line layer ignored";
    EXPECT_EQ(o.layers.lineColours[powerName], QColor("#e8590c"));

    // Off: removed at once and left alone by later rebuilds.
    o.poi->setCategoryEnabled("peaks", false);
    EXPECT_EQ(o.layers.removed.size(), 1u);
    o.at(lat, lon + 0.001, 10.7);
    o.poi->scheduleRefresh();
    // The condition never holds, so this simply runs the event loop for 700 ms, long enough for a
    // scheduled refresh to fire and wrongly bring the layer back.
    vesk::test::waitUntil([&] { return false; }, 700);
    EXPECT_EQ(o.layers.points.count(PoiOverlays::layerName(PoiOverlays::categories().front())), 0u);

    // Zoomed out below 6: layers emptied, tiles kept; back in: shown again.
    const std::size_t held = o.poi->heldTileCount();
    o.at(lat, lon, 5.5);
    // Parks are already on; the call is repeated to rebuild for the new zoom without waiting for
    // the timer.
    o.poi->setCategoryEnabled("parks", true);
    EXPECT_TRUE(o.shown("parks").empty());
    EXPECT_EQ(o.poi->heldTileCount(), held);
    o.at(lat, lon, 10.7);
    o.poi->setCategoryEnabled("parks", true);
    EXPECT_EQ(o.shown("parks").size(), 1u);
}

TEST(PoiOverlays, ThinningKeepsNamedAndNearerPointsApartBySixteenPixels)
{
    const auto pt = [](double lat, double lon, const char *label) {
        LivePoint p;
        p.lat = lat;
        p.lon = lon;
        p.label = label;
        return p;
    };
    // Sixteen pixels at 10 metres each make 160 metres. One step of 100 metres is therefore too
    // close and two steps are far enough. Working at the equator keeps the longitude scale free of
    // a cosine.
    const double mpp = 10.0;              // 160 m cells
    const double step = 100.0 / 110540.0; // 100 m north
    struct Case {
        const char *what;
        std::vector<LivePoint> in;
        double mpp;
        std::vector<QString> kept;
    };
    // A name outranks position in the list; among equals the earlier point stays. With a scale of
    // zero there is no distance to thin by, so even two points on one spot are both kept.
    const std::vector<Case> cases = {
        {"named wins over unnamed", {pt(0, 0, ""), pt(step, 0, "named")}, mpp, {"named"}},
        {"the earlier named wins", {pt(0, 0, "first"), pt(step, 0, "second")}, mpp, {"first"}},
        {"far enough apart", {pt(0, 0, "a"), pt(2 * step, 0, "b")}, mpp, {"a", "b"}},
        {"single point", {pt(0, 0, "")}, mpp, {""}},
        {"no scale", {pt(0, 0, "a"), pt(0, 0, "b")}, 0.0, {"a", "b"}},
        {"same place without names", {pt(0, 0, ""), pt(0, 0, "")}, mpp, {""}},
    };
    for (const Case &c : cases) {
        const auto kept = PoiOverlays::thinPoints(c.in, c.mpp);
        ASSERT_EQ(kept.size(), c.kept.size()) << c.what;
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(kept[i].label, c.kept[i]) << c.what;
    }
    // A dense field keeps one point per 16-pixel neighbourhood at most.
    std::vector<LivePoint> dense;
    // Ten thousand points about 10 metres apart cover a square of roughly 990 metres. A plain grid
    // at 160 metres would fit 7 by 7, or 49, which lies between the two limits below.
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j)
            dense.push_back(pt(i * step / 10, j * step / 10, ""));
    const auto kept = PoiOverlays::thinPoints(dense, mpp);
    EXPECT_GE(kept.size(), 20u);
    EXPECT_LT(kept.size(), 100u);
    // Compares all pairs, since two kept points could be too close across a cell border. The small
    // allowance absorbs rounding in the conversion from degrees to metres.
    for (std::size_t i = 0; i < kept.size(); ++i)
        for (std::size_t j = i + 1; j < kept.size(); ++j)
            ASSERT_GE(std::hypot((kept[i].lat - kept[j].lat) * 110540.0, (kept[i].lon - kept[j].lon) * 111320.0), 160.0 - 1e-6);
}

TEST(PoiOverlays, HeldTilesStopAtOneHundredSixtyAndWantedOnesStay)
{
    const int z = 9;
    std::map<std::tuple<int, int, int>, std::string> tiles;
    // Forty columns by ten rows make 400 tiles, well beyond the limit, so the walk has to push old
    // ones out. The point inside them is unimportant; being held is what counts.
    for (int x = 200; x < 240; ++x)
        for (int y = 150; y < 160; ++y)
            tiles[{z, x, y}] = tileBytes({tileLayer("peaks", {point(0, 0)}, z, x, y)});
    Overlay o(archiveOf(tiles));
    o.view.halfSpan = 2.0;
    o.poi->setCategoryEnabled("peaks", true);
    // Walk the view east over the block of tiles.
    const auto centreOf = [&](int x, int y) {
        const double n = std::pow(2.0, z);
        const double lon = (x + 0.5) / n * 360.0 - 180.0;
        const double lat = std::atan(std::sinh(kPi * (1 - 2 * (y + 0.5) / n))) * 180.0 / kPi;
        return std::pair{lat, lon};
    };
    for (int x = 202; x < 240; x += 3) {
        const auto [lat, lon] = centreOf(x, 155);
        o.at(lat, lon, 10.5);
        o.poi->setCategoryEnabled("peaks", true);
        EXPECT_LE(o.poi->heldTileCount(), 160u);
        // The view may also want tiles beyond the block, which the archive lacks, so those it does
        // contain are the ones checked. Dropping a tile that is still wanted would leave a gap in
        // the current view.
        for (const TileKey &k : o.poi->wantedTiles())
            if (tiles.count({k.z, k.x, k.y}))
                EXPECT_TRUE(o.poi->isHeld(k)) << k.x << "/" << k.y;
    }
    EXPECT_EQ(o.poi->heldTileCount(), 160u);
    EXPECT_FALSE(o.poi->isHeld({z, 200, 150})) << "the smallest keys went first";
    EXPECT_TRUE(o.poi->isHeld({z, 239, 155}));
}

TEST(PoiOverlays, RemoteArchiveIsAskedOnceAndAbsentTilesNeverAgain)
{
    const int z = 9;
    const auto [x, y] = tileOf(8.0, 46.5, z);
    const auto path = archiveOf({{{z, x, y}, tileBytes({tileLayer("peaks", {point(8.0, 46.5)}, z, x, y)})}});
    ArchiveServer server(vesk::test::readFile(path));
    // The local path does not exist, which makes the overlay turn to the server's address.
    Overlay o(std::filesystem::path("/nonexistent/pois.pmtiles"), server.url());
    o.at(46.5, 8.0, 10.7);
    o.view.halfSpan = 0.01;
    o.poi->setCategoryEnabled("peaks", true);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return o.shown("peaks").size() == 1; }, 5000));
    // Taken once the point is shown, so it includes at least the head and the tile. The repeated
    // enabling and the short pause below would reveal a late or repeated request.
    const size_t asked = server.requestCount();
    EXPECT_GE(asked, 2u);
    o.poi->setCategoryEnabled("peaks", true);
    vesk::test::waitUntil([&] { return false; }, 100);
    EXPECT_EQ(server.requestCount(), asked) << "held and absent tiles are not asked for again";
}

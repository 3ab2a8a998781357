// The place and ocean label overlay over small archives written here: the
// thinning of crowded labels, classes and colours, the tiles around a view,
// switching layers, and the local archive reader's refusals of damaged
// archives (each without a crash and without reading past the file).

#include "app/reference/LabelOverlays.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "style/pmtiles/TileId.h"
#include "tests/app/reference/PoiTiles.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QSignalSpy>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

using vesk::app::reference::OverlayHooks;
using vesk::app::reference::oceanLabelColour;
using vesk::app::reference::oceanLabelSymbol;

using vesk::app::reference::declutterLabels;
using vesk::app::reference::LabelCandidate;
using vesk::app::reference::LabelOverlays;
using vesk::gis::document::LivePoint;
using vesk::app::reference::OverlayArchive;
using vesk::style::DirectoryEntry;
using vesk::style::PmTilesWriter;
using namespace vesk::test::reference;
using TileKey = OverlayArchive::TileKey;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMetresPerDegree = 111320.0;

double mppAtZoom(double lat, double zoom) { return std::cos(lat * kPi / 180.0) * 156543.03392 / std::pow(2.0, zoom); }

struct LiveLayer {
    std::vector<LivePoint> points;
    bool listed = true;
    double size = 0;
    int labelSize = 0;
    bool halo = false;
};

// An overlay over hooks that record what it hands to the workbench.
struct Overlay {
    double lat = 10.0, lon = 10.0, mpp = 0.0, halfSpan = 5.0;
    bool hasBox = true;
    std::map<QString, LiveLayer> layers;
    std::vector<QString> removed;
    int handOvers = 0;
    std::unique_ptr<LabelOverlays> labels;

    explicit Overlay(const std::filesystem::path &archive)
    {
        OverlayHooks hooks;
        hooks.metresPerPixel = [this] { return mpp; };
        hooks.target = [this] { return std::pair{lat, lon}; };
        hooks.groundBox = [this]() -> std::optional<vesk::base::GeoBox> {
            if (!hasBox)
                return std::nullopt;
            return vesk::base::GeoBox{lat - halfSpan, lon - halfSpan, lat + halfSpan, lon + halfSpan};
        };
        hooks.setLivePoints = [this](const QString &name, const std::vector<LivePoint> &points, bool listed,
                                     double size, int labelSize, bool halo) {
            ++handOvers;
            layers[name] = LiveLayer{points, listed, size, labelSize, halo};
        };
        hooks.removeLiveLayer = [this](const QString &name) {
            removed.push_back(name);
            layers.erase(name);
        };
        labels = std::make_unique<LabelOverlays>(hooks, QString::fromStdString(archive.string()), nullptr);
    }
    void at(double atLat, double atLon, double zoom)
    {
        lat = atLat;
        lon = atLon;
        mpp = mppAtZoom(atLat, zoom);
    }
    std::vector<QString> names(const char *layer)
    {
        std::vector<QString> out;
        for (const LivePoint &p : layers[layer].points)
            out.push_back(p.label);
        return out;
    }
};

using Props = std::map<std::string, std::variant<std::string, double>>;

TileFeatureSpec point(double lon, double lat, Props props) { return TileFeatureSpec{1, {{lon, lat}}, std::move(props)}; }

// Layers of features placed into the tiles of zoom z that hold them.
std::map<std::tuple<int, int, int>, std::string> tilesOf(
    int z, const std::vector<std::pair<std::string, std::vector<TileFeatureSpec>>> &layers)
{
    std::map<std::tuple<int, int, int>, std::map<std::string, std::vector<TileFeatureSpec>>> byTile;
    for (const auto &[name, features] : layers)
        for (const TileFeatureSpec &f : features) {
            const auto [x, y] = tileOf(f.lonLat.front().first, f.lonLat.front().second, z);
            byTile[{z, x, y}][name].push_back(f);
        }
    std::map<std::tuple<int, int, int>, std::string> tiles;
    for (const auto &[key, named] : byTile) {
        std::vector<vesk::style::test::ProtobufWriter> encoded;
        for (const auto &[name, features] : named)
            encoded.push_back(tileLayer(name, features, std::get<0>(key), std::get<1>(key), std::get<2>(key)));
        tiles[key] = tileBytes(encoded);
    }
    return tiles;
}

std::filesystem::path archiveOf(const std::map<std::tuple<int, int, int>, std::string> &tiles, int minZoom,
                                int maxZoom, bool gzip = true)
{
    const auto path = vesk::test::makeTempDir("labels") / "labels.pmtiles";
    writeTileArchive(path, tiles, minZoom, maxZoom, gzip);
    return path;
}

LabelCandidate candidate(double priority, double lat, double lon, const char *label)
{
    LabelCandidate c;
    c.priority = priority;
    c.point.lat = lat;
    c.point.lon = lon;
    c.point.label = QString::fromUtf8(label);
    return c;
}

std::vector<QString> labelsOf(const std::vector<LivePoint> &points)
{
    std::vector<QString> out;
    for (const LivePoint &p : points)
        out.push_back(p.label);
    return out;
}

void putLittleEndian(std::string &bytes, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + std::size_t(i)] = char((value >> (8 * i)) & 0xff);
}

// A PMTiles header by hand, for archives the writer would never make.
struct HandHeader {
    std::uint64_t rootOffset = 127, rootLength = 0, leafOffset = 16384, leafLength = 0, tileOffset = 16384,
                  tileLength = 0;
    std::uint8_t internal = 1, tile = 1;
    int minZoom = 0, maxZoom = 4;
    std::string magic = "PMTiles";
    int version = 3;
};

std::string headerBytes(const HandHeader &h)
{
    std::string bytes(127, '\0');
    std::memcpy(bytes.data(), h.magic.data(), std::min<std::size_t>(7, h.magic.size()));
    bytes[7] = char(h.version);
    putLittleEndian(bytes, 8, h.rootOffset, 8);
    putLittleEndian(bytes, 16, h.rootLength, 8);
    putLittleEndian(bytes, 24, 0, 8);
    putLittleEndian(bytes, 32, 0, 8);
    putLittleEndian(bytes, 40, h.leafOffset, 8);
    putLittleEndian(bytes, 48, h.leafLength, 8);
    putLittleEndian(bytes, 56, h.tileOffset, 8);
    putLittleEndian(bytes, 64, h.tileLength, 8);
    bytes[97] = char(h.internal);
    bytes[98] = char(h.tile);
    bytes[99] = 1;
    bytes[100] = char(h.minZoom);
    bytes[101] = char(h.maxZoom);
    return bytes;
}

// An archive whose one tile (z, x, y) sits below a chain of `leaves` leaf
// directories (0: in the root), with the given stored tile bytes.
std::string chainedArchive(int leaves, int z, int x, int y, const std::string &tile, HandHeader h = {})
{
    const std::uint64_t id = vesk::style::zxyToTileId(z, x, y);
    const std::string deepest = PmTilesWriter::encodeDirectory({DirectoryEntry{id, 1, 0, tile.size()}});
    // The leaves lie one after another in chain order, each but the last
    // pointing at the next; entry sizes depend on offsets, so the layout is
    // repeated until it holds still.
    std::vector<std::string> chain(static_cast<std::size_t>(leaves));
    if (leaves > 0)
        chain.back() = deepest;
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<std::uint64_t> offsets;
        std::uint64_t offset = 0;
        for (const std::string &leaf : chain) {
            offsets.push_back(offset);
            offset += leaf.size();
        }
        for (int level = 0; level + 1 < leaves; ++level)
            chain[std::size_t(level)] = PmTilesWriter::encodeDirectory(
                {DirectoryEntry{0, 0, offsets[std::size_t(level) + 1], chain[std::size_t(level) + 1].size()}});
    }
    std::string section;
    for (const std::string &leaf : chain)
        section += leaf;
    const std::string root =
        leaves == 0 ? deepest : PmTilesWriter::encodeDirectory({DirectoryEntry{0, 0, 0, chain.front().size()}});
    h.rootLength = root.size();
    h.leafLength = section.size();
    h.tileOffset = h.leafOffset + section.size();
    h.tileLength = tile.size();
    std::string bytes = headerBytes(h) + root;
    bytes.resize(16384, '\0');
    bytes += section;
    bytes += tile;
    return bytes;
}

std::filesystem::path fileOf(const std::string &bytes)
{
    const auto path = vesk::test::makeTempDir("archive") / "labels.pmtiles";
    vesk::test::writeFile(path, bytes);
    return path;
}

std::string placeTile(int z, int x, int y, const char *name)
{
    const double lon = (x + 0.5) / std::pow(2.0, z) * 360.0 - 180.0;
    const double lat = std::atan(std::sinh(kPi * (1 - 2 * (y + 0.5) / std::pow(2.0, z)))) * 180.0 / kPi;
    return tileBytes({tileLayer("place", {point(lon, lat, {{"name", std::string(name)}})}, z, x, y)});
}

} // namespace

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
        const auto kept = declutterLabels(100.0, {candidate(2, lat, lon, c.text), candidate(1, c.lat, 20.0, "Alpha")},
                                          10);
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
        {"ocean", "#7dd3fc", "kq-ico-sea-ocean"},     {"sea", "#7dd3fc", "kq-ico-sea-sea"},
        {"undersea", "#60a5fa", "kq-ico-sea-undersea"}, {"gulf", "#38bdf8", "kq-ico-sea-gulf"},
        {"bay", "#38bdf8", "kq-ico-sea-bay"},         {"strait", "#38bdf8", "kq-ico-sea-strait"},
        {"channel", "#38bdf8", "kq-ico-sea-channel"}, {"river", "#38bdf8", "kq-ico-sea-river"},
        {"sound", "#38bdf8", "kq-ico-sea-sound"},     {"water", "#38bdf8", "kq-ico-sea-water"},
        {"reef", "#38bdf8", "kq-ico-sea-reef"},       {"fjord", "#38bdf8", "kq-ico-sea-fjord"},
        {"inlet", "#38bdf8", "kq-ico-sea-inlet"},     {"lagoon", "#38bdf8", "kq-ico-sea-lagoon"},
        {"pond", "#38bdf8", "kq-ico-sea-water"},      {"", "#38bdf8", "kq-ico-sea-water"},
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
    EXPECT_EQ(overlay.names("Place names"),
              (std::vector<QString>{"Always", "Large", "Small", "Twice", "Twice", "AtFive"}));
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
    ASSERT_EQ(overlay.names("Ocean & sea names"),
              (std::vector<QString>{"Unnamed class", "Wide Ocean", "Deep", "Pond"}));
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
        tiles[{z, x, y}] = tileBytes({tileLayer(
            "place",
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
        const auto window =
            overlay.labels->archive().tileWindow(overlay.mpp, overlay.lat, overlay.lon,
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
    const auto window =
        overlay.labels->archive().tileWindow(overlay.mpp, 0.0, 0.0, vesk::base::GeoBox{-60, -60, 60, 60}, -1, 24);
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

TEST(OverlayArchive, DamagedArchivesAreNotOpened)
{
    const auto [x, y] = tileOf(10, 10, 3);
    const std::string tile = placeTile(3, x, y, "Here");
    const std::string good = chainedArchive(0, 3, x, y, tile);
    struct Case {
        const char *what;
        std::string bytes;
        bool valid;
    };
    std::vector<Case> cases;
    cases.push_back({"a sound archive", good, true});
    cases.push_back({"shorter than 16,384 bytes", good.substr(0, 16000), false});
    cases.push_back({"empty", std::string(), false});
    std::string magic = good;
    magic[0] = 'X';
    cases.push_back({"wrong magic", magic, false});
    std::string version = good;
    version[7] = 2;
    cases.push_back({"version 2", version, false});
    HandHeader deep;
    deep.maxZoom = 27;
    cases.push_back({"zoom 27", chainedArchive(0, 3, x, y, tile, deep), false});
    HandHeader inverted;
    inverted.minZoom = 5;
    inverted.maxZoom = 3;
    cases.push_back({"minimum above maximum", chainedArchive(0, 3, x, y, tile, inverted), false});
    std::string pastHead = good;
    putLittleEndian(pastHead, 8, 16385, 8);
    cases.push_back({"root past the first 16,384 bytes", pastHead, false});
    std::string longRoot = good;
    putLittleEndian(longRoot, 16, 16384, 8);
    cases.push_back({"root running past the first 16,384 bytes", longRoot, false});
    std::string bogusRoot = good;
    for (std::size_t i = 127; i < 160; ++i)
        bogusRoot[i] = char(0xff);
    cases.push_back({"root of eleven-byte varints", bogusRoot, false});
    HandHeader gzipRoot;
    gzipRoot.internal = 2;
    cases.push_back({"root said to be gzip but stored plain", chainedArchive(0, 3, x, y, tile, gzipRoot), false});
    HandHeader brotli;
    brotli.internal = 3;
    cases.push_back({"root compressed with an unknown code", chainedArchive(0, 3, x, y, tile, brotli), false});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OverlayArchive archive;
        EXPECT_EQ(archive.open(QString::fromStdString(fileOf(c.bytes).string())), c.valid);
        EXPECT_EQ(archive.isValid(), c.valid);
        EXPECT_EQ(archive.minZoom(), 0);
        EXPECT_EQ(archive.maxZoom(), c.valid ? 4 : 0);
        EXPECT_EQ(archive.tile({3, x, y}) != nullptr, c.valid);
    }
    OverlayArchive absent;
    EXPECT_FALSE(absent.open(QString::fromStdString((vesk::test::makeTempDir() / "nothing.pmtiles").string())));
    EXPECT_FALSE(absent.readAt(0, 1).has_value());
}

TEST(OverlayArchive, UnreadableTilesAreRememberedAsMissing)
{
    const auto [x, y] = tileOf(10, 10, 3);
    const std::string tile = placeTile(3, x, y, "Here");
    // A gzip member that inflates to 32 MiB of zeros.
    const std::string bomb = vesk::test::pmtiles::gzipBytes(std::string(std::size_t(32) << 20, '\0'));
    // A layer whose feature's geometry holds only an unknown command, and
    // one whose MoveTo promises a million points and holds one.
    vesk::style::test::ProtobufWriter unknownCommand;
    {
        vesk::style::test::ProtobufWriter feature, layer;
        feature.packed(2, std::vector<std::uint32_t>{0, 0});
        feature.varint(3, 1);
        feature.packed(4, std::vector<std::uint32_t>{(1u << 3) | 5u, 10, 10});
        layer.varint(15, 2);
        layer.bytes(1, "place");
        layer.message(2, feature);
        layer.bytes(3, "name");
        vesk::style::test::ProtobufWriter value;
        value.bytes(1, "Bogus");
        layer.message(4, value);
        layer.varint(5, 4096);
        unknownCommand = layer;
    }
    struct Case {
        const char *what;
        std::string archive;
        bool readable;
    };
    std::vector<Case> cases;
    cases.push_back({"in the root", chainedArchive(0, 3, x, y, tile), true});
    cases.push_back({"three leaves deep", chainedArchive(3, 3, x, y, tile), true});
    cases.push_back({"four leaves deep", chainedArchive(4, 3, x, y, tile), false});
    cases.push_back({"truncated tile data", chainedArchive(0, 3, x, y, tile).substr(0, 16384 + tile.size() - 3), false});
    HandHeader gz;
    gz.tile = 2;
    cases.push_back({"gzip bomb", chainedArchive(0, 3, x, y, bomb, gz), false});
    cases.push_back({"gzip said, plain stored", chainedArchive(0, 3, x, y, tile, gz), false});
    cases.push_back({"not a tile", chainedArchive(0, 3, x, y, std::string("\x0f\xff\xff\xff", 4)), false});
    std::string truncatedLeaf = chainedArchive(2, 3, x, y, tile);
    truncatedLeaf.resize(16384 + 2);
    cases.push_back({"leaf cut short", truncatedLeaf, false});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OverlayArchive archive;
        ASSERT_TRUE(archive.open(QString::fromStdString(fileOf(c.archive).string())));
        const auto *layers = archive.tile({3, x, y});
        EXPECT_EQ(layers != nullptr, c.readable);
        EXPECT_EQ(archive.isMissing({3, x, y}), !c.readable);
        if (layers)
            EXPECT_EQ(vesk::style::propertyText(layers->at("place").front(), "name"), "Here");
        // Asked again: the same answer from the caches.
        EXPECT_EQ(archive.tile({3, x, y}) != nullptr, c.readable);
        // Tiles outside the tiling or not in the archive are missing.
        EXPECT_EQ(archive.tile({3, x + 1, y}), nullptr);
        EXPECT_EQ(archive.tile({40, 0, 0}), nullptr);
        EXPECT_EQ(archive.tile({3, -1, 0}), nullptr);
        EXPECT_EQ(archive.tile({3, 8, 0}), nullptr);
    }

    // Geometry commands that make no point: the feature is skipped.
    const std::string bogus = tileBytes({unknownCommand});
    Overlay overlay(fileOf(chainedArchive(0, 3, x, y, bogus)));
    overlay.at(10, 10, 4.5);
    overlay.labels->setLayerVisible("placeNames", true);
    ASSERT_TRUE(overlay.layers.count("Place names"));
    EXPECT_TRUE(overlay.layers["Place names"].points.empty());
}

TEST(OverlayArchive, TheDecodedTileCacheIsEmptiedPastOneHundredTwenty)
{
    std::map<std::tuple<int, int, int>, std::string> tiles;
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 8; ++y)
            tiles[{4, x, y}] = placeTile(4, x, y, "T");
    OverlayArchive archive;
    ASSERT_TRUE(archive.open(QString::fromStdString(archiveOf(tiles, 4, 4).string())));
    int read = 0;
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 8; ++y) {
            ASSERT_NE(archive.tile({4, x, y}), nullptr);
            ++read;
            // 121 tiles at most: the 122nd finds 121 held and empties the cache first.
            EXPECT_EQ(archive.cachedTileCount(), std::size_t(read <= 121 ? read : read - 121));
        }
}

TEST(OverlayArchive, TheTileWindowOfAnInvertedOrHugeBoxStaysSmall)
{
    std::map<std::tuple<int, int, int>, std::string> shallow, deep;
    const auto [x4, y4] = tileOf(10, 10, 4);
    shallow[{4, x4, y4}] = placeTile(4, x4, y4, "Shallow");
    const auto [x20, y20] = tileOf(10, 10, 20);
    deep[{20, x20, y20}] = placeTile(20, x20, y20, "Deep");
    OverlayArchive small, fine;
    ASSERT_TRUE(small.open(QString::fromStdString(archiveOf(shallow, 0, 4).string())));
    ASSERT_TRUE(fine.open(QString::fromStdString(archiveOf(deep, 20, 22).string())));
    const double mpp = mppAtZoom(10, 3.5);

    // East and west swapped, or south and north, across tiles: no tile at all.
    const auto inverted = small.tileWindow(mpp, 10, 10, vesk::base::GeoBox{0, 40, 20, -40}, -1, 24);
    ASSERT_TRUE(inverted);
    EXPECT_EQ(inverted->viewZoom, 3);
    EXPECT_TRUE(inverted->tiles.empty());
    EXPECT_TRUE(small.tileWindow(mpp, 10, 10, vesk::base::GeoBox{40, 0, -40, 20}, -1, 24)->tiles.empty());
    // Not a number anywhere: still an answer, and a small one.
    const double nan = std::nan("");
    const auto unknown = small.tileWindow(mpp, nan, nan, vesk::base::GeoBox{nan, nan, nan, nan}, -1, 24);
    ASSERT_TRUE(unknown);
    EXPECT_LE(unknown->tiles.size(), 24u);

    // A whole-world view over an archive of zoom 20 and up: the window holds
    // the 24 tiles nearest the centre, found without listing 2^40 tiles.
    const auto world = fine.tileWindow(mpp, 10, 10, vesk::base::GeoBox{-85, -180, 85, 180}, -1, 24);
    ASSERT_TRUE(world);
    ASSERT_EQ(world->tiles.size(), 24u);
    EXPECT_EQ(world->tiles.front(), (TileKey{20, x20, y20}));
    for (const TileKey &t : world->tiles) {
        EXPECT_EQ(t.zoom, 20);
        EXPECT_LE(std::abs(t.column - x20), 3);
        EXPECT_LE(std::abs(t.row - y20), 3);
    }
    Overlay overlay(archiveOf(deep, 20, 22));
    overlay.at(10, 10, 3.5);
    overlay.halfSpan = 80;
    overlay.labels->setLayerVisible("placeNames", true);
    EXPECT_EQ(overlay.names("Place names"), (std::vector<QString>{"Deep"}));
}

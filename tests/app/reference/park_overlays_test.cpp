// The park overlay's switch and its bad archives: the missing-archive line
// said once, switching off without an archive, the national classes, and
// archives that are cut short, of the wrong kind or hold broken tiles.

#include "app/reference/ParkOverlays.h"
#include "tests/app/reference/PoiTiles.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QSignalSpy>

#include <cmath>

#include <gtest/gtest.h>

using vesk::app::reference::isNationalParkClass;
using vesk::app::reference::OverlayHooks;

using vesk::app::reference::ParkOverlays;
using vesk::gis::document::LiveLine;
using vesk::gis::document::LivePoint;
using namespace vesk::test::reference;
namespace fs = std::filesystem;

namespace {

// Runs the park overlay against small tile archives written to temporary folders and checks what
// it would draw. The overlay pulls scale, target and ground box from hooks and pushes layers back
// through others, so the tests compare recorded calls, labels and colours instead of pixels.
// Switching the overlay on draws before the call returns, which is why results are read straight
// after it. The delayed refresh at the very end is the one step that needs the event loop. Message
// spies have to be attached before the overlay is switched on, since that is when a bad archive is
// reported.
constexpr double kPi = 3.14159265358979;

// Plays the map for one overlay: it answers the view questions and records the layer calls in
// order. The hooks capture this, so a Parks must stay where it was built; moving it would leave
// them pointing at the old object. The overlay is the last member and is therefore destroyed
// first, while the fields its hooks use still exist.
struct Parks {
    std::vector<QString> calls; // "set <layer> <count>" and "remove <layer>"
    std::vector<LivePoint> names;
    // The scale of a zoom 10 view at this latitude: cos 46.5° is about 0.688, and 156543 / 1024 is
    // about 152.9, giving roughly 105 metres per pixel. It is computed once, so a test that
    // changes lat has to set mpp as well.
    double lat = 46.5, lon = 8.0, mpp = std::cos(46.5 * kPi / 180.0) * 156543.03392 / 1024.0;
    std::unique_ptr<ParkOverlays> overlay;

    explicit Parks(const fs::path &archive)
    {
        OverlayHooks hooks;
        hooks.metresPerPixel = [this] { return mpp; };
        hooks.target = [this] { return std::pair{lat, lon}; };
        hooks.groundBox = [this]() -> std::optional<vesk::base::GeoBox> {
            return vesk::base::GeoBox{lat - 0.1, lon - 0.1, lat + 0.1, lon + 0.1};
        };
        hooks.setLiveLines = [this](const QString &name, const std::vector<LiveLine> &lines, const QColor &, double, bool) {
            calls.push_back("set " + name + " " + QString::number(lines.size()));
        };
        // Names are replaced, not appended, so after a refresh they show what the overlay last
        // published, and an empty publish empties them.
        hooks.setLivePoints = [this](const QString &name, const std::vector<LivePoint> &points, bool, double, int, bool) {
            calls.push_back("set " + name + " " + QString::number(points.size()));
            names = points;
        };
        hooks.removeLiveLayer = [this](const QString &name) { calls.push_back("remove " + name); };
        overlay = std::make_unique<ParkOverlays>(hooks, QString::fromStdString(archive.string()), nullptr);
    }
};

// An archive of zoom 10 whose tile at the view holds one park name, padded
// with a long name so that the tile data lies well past the first 16 KiB.
fs::path goodArchive(const fs::path &dir)
{
    // Longitude comes first here, as it does in the feature points, while the hooks give latitude
    // first. In the usual web tile scheme this place falls in tile 534/362 at zoom 10.
    const auto [x, y] = tileOf(8.0, 46.5, 10);
    const std::string padding(40000, 'p');
    // The first point has a national class and the second has none, so one archive shows both
    // label colours. The padding sits in the second name, which leaves the first label short
    // enough to compare.
    const std::string tile =
        tileBytes({tileLayer("park_label",
                             {TileFeatureSpec{1, {{8.0, 46.5}}, {{"name", std::string("Alp Park")}, {"cls", std::string("np")}}},
                              TileFeatureSpec{1, {{8.01, 46.51}}, {{"name", padding}}}},
                             10, x, y)});
    const fs::path path = dir / "parks.pmtiles";
    writeTileArchive(path, {{{10, x, y}, tile}}, 10, 10);
    return path;
}

} // namespace

TEST(ParkOverlays, NationalClassesAreWholeAndCaseSensitive)
{
    // The codes count as national when they match exactly; the list below tries near misses such
    // as a trailing space, a longer word and a shared first letter.
    for (const char *cls : {"np", "nm", "nls", "nra"})
        EXPECT_TRUE(isNationalParkClass(cls)) << cls;
    for (const char *cls : {"", "NP", "np ", " nm", "nps", "n", "sp", "state"})
        EXPECT_FALSE(isNationalParkClass(cls)) << cls;
}

TEST(ParkOverlays, MissingArchiveIsSaidOnceAndOffStillRemovesTheLayers)
{
    // Neither the data folder nor the file is created, so the overlay meets a path that does not
    // exist at all.
    const fs::path path = vesk::test::makeTempDir("parks-missing") / "data" / "parks.pmtiles";
    Parks parks(path);
    QSignalSpy said(parks.overlay.get(), &ParkOverlays::message);
    EXPECT_FALSE(parks.overlay->archive().isValid());
    EXPECT_EQ(said.count(), 0); // nothing at construction
    // Switching on fails and leaves the overlay disabled, but the line it emits here uses up the
    // single report: the second attempt below stays silent.
    parks.overlay->setLayerVisible(true);
    EXPECT_FALSE(parks.overlay->isEnabled());
    parks.overlay->setLayerVisible(false);
    parks.overlay->setLayerVisible(true);
    ASSERT_EQ(said.count(), 1);
    EXPECT_EQ(said.at(0).at(0).toString(), QStringLiteral("Park boundaries are not installed: %1 is missing.")
                                               .arg(QDir::toNativeSeparators(QString::fromStdString(path.string()))));
    // The list is compared whole, so it also proves that neither failed attempt set a layer. The
    // three removals come from switching off, even though nothing had been drawn.
    EXPECT_EQ(parks.calls,
              (std::vector<QString>{"remove National parks & monuments", "remove State parks", "remove Park names"}));
    // A disabled overlay must not start its timer, or view changes would keep waking an overlay
    // that has nothing to show.
    parks.overlay->scheduleRefresh();
    EXPECT_FALSE(parks.overlay->isRefreshPending());
}

TEST(ParkOverlays, BadArchivesAreMissingAndBrokenTilesSkipped)
{
    const fs::path dir = vesk::test::makeTempDir("parks-bad");
    const fs::path good = goodArchive(dir);
    const std::string bytes = vesk::test::readFile(good);
    // Guards the cuts made below: if the padding had been squeezed out by compression, the archive
    // would be far smaller and the cut lengths would hit other sections than intended.
    ASSERT_GT(bytes.size(), 40000u);
    {
        Parks parks(good);
        ASSERT_TRUE(parks.overlay->archive().isValid());
        parks.overlay->setLayerVisible(true);
        ASSERT_EQ(parks.names.size(), 2u);
        EXPECT_EQ(parks.names[0].label, "Alp Park");
        EXPECT_EQ(parks.names[0].colour, "#bbf7d0");
        EXPECT_EQ(parks.names[1].colour, "#dcfce7");
    }
    struct Case {
        const char *what;
        std::string bytes;
    };
    std::string wrongMagic = bytes;
    // Both replacements are seven bytes long, so the rest of the header keeps its place. The
    // choice between them makes sure the result differs from whatever the archive begins with.
    wrongMagic.replace(0, 7, "PMTiles" == bytes.substr(0, 7) ? "NOTILES" : "PMTILES");
    std::string wrongVersion = bytes;
    wrongVersion[7] = 2;
    // The lengths are picked around the 16384 bytes of the head: 16000 and 127 fall short of it,
    // whereas 20000 zero bytes are long enough, so that case has to be refused for its content.
    const std::vector<Case> unusable = {
        {"empty", ""},
        {"shorter than 16 KiB", bytes.substr(0, 16000)},
        {"header only", bytes.substr(0, 127)},
        {"wrong magic", wrongMagic},
        {"version 2", wrongVersion},
        {"zeros", std::string(20000, '\0')},
    };
    for (const Case &c : unusable) {
        SCOPED_TRACE(c.what);
        const fs::path path = vesk::test::makeTempDir("parks-case") / "parks.pmtiles";
        vesk::test::writeFile(path, c.bytes);
        Parks parks(path);
        QSignalSpy said(parks.overlay.get(), &ParkOverlays::message);
        EXPECT_FALSE(parks.overlay->archive().isValid());
        parks.overlay->setLayerVisible(true);
        EXPECT_EQ(said.count(), 1);
        // A failed switch-on touches no layer, neither setting nor removing one.
        EXPECT_TRUE(parks.calls.empty());
    }

    // Cut inside the tile data, or the tile's bytes spoiled: the archive
    // opens, the tile is skipped without a word, and the layers are emptied.
    // The tile data section's offset: the little-endian number at byte 56.
    std::uint64_t tileData = 0;
    // Starts at the highest byte, 63, and shifts down to byte 56. Bytes 00 40 followed by six
    // zeros would give 0x4000, that is 16384. The cast to an unsigned byte matters: a negative
    // char would smear ones over the higher bits.
    for (int i = 7; i >= 0; --i)
        tileData = (tileData << 8) | std::uint8_t(bytes[56 + i]);
    ASSERT_LT(tileData + 64, bytes.size());
    // Overwriting the start of the tile data leaves header and directories as they were, so the
    // archive still opens and the failure appears when the tile is decoded.
    std::string spoiled = bytes;
    for (std::uint64_t i = tileData; i < tileData + 64; ++i)
        spoiled[i] = char(0xff);
    const std::vector<Case> brokenTile = {
        {"cut in the tile", bytes.substr(0, bytes.size() - 100)},
        {"spoiled tile", spoiled},
    };
    for (const Case &c : brokenTile) {
        SCOPED_TRACE(c.what);
        const fs::path path = vesk::test::makeTempDir("parks-tile") / "parks.pmtiles";
        vesk::test::writeFile(path, c.bytes);
        Parks parks(path);
        QSignalSpy said(parks.overlay.get(), &ParkOverlays::message);
        ASSERT_TRUE(parks.overlay->archive().isValid());
        parks.overlay->setLayerVisible(true);
        // The explicit refresh repeats the reading of the broken tile, so the zero message count
        // covers a second attempt too.
        parks.overlay->refresh();
        EXPECT_EQ(said.count(), 0);
        EXPECT_TRUE(parks.names.empty());
        // The names are published last, and with a count of 0: a skipped tile still leads to a
        // publish, which clears whatever was on the map before.
        EXPECT_EQ(parks.calls.back(), "set Park names 0");
    }
}

TEST(ParkOverlays, RingsAreClosedAndOtherGeometriesSkipped)
{
    const auto [x, y] = tileOf(8.0, 46.5, 10);
    using Props = std::map<std::string, std::variant<std::string, double>>;
    // Shapes are coded 1 for points, 2 for lines and 3 for polygons. Each layer mixes in shapes it
    // should not draw, and each of those has its own name, so a stray one would be recognisable in
    // a failure.
    const std::string tile =
        tileBytes({tileLayer("park",
                             {TileFeatureSpec{3,
                                              {{8.0, 46.5}, {8.05, 46.5}, {8.02, 46.55}},
                                              Props{{"name", std::string("Tri")}, {"cls", std::string("np")}}},
                              TileFeatureSpec{3,
                                              {{8.1, 46.4}, {8.15, 46.4}, {8.15, 46.45}, {8.1, 46.45}, {8.1, 46.4}},
                                              Props{{"name", std::string("Closed")}}},
                              TileFeatureSpec{3, {{8.0, 46.4}}, Props{{"name", std::string("One point")}}},
                              TileFeatureSpec{2, {{8.0, 46.3}, {8.1, 46.3}}, Props{{"name", std::string("A line")}}},
                              TileFeatureSpec{1, {{8.0, 46.3}}, Props{{"name", std::string("A point")}}}},
                             10, x, y),
                   tileLayer("park_label",
                             {TileFeatureSpec{1, {{8.02, 46.52}}, Props{{"cls", std::string("np")}}},
                              TileFeatureSpec{2, {{8.0, 46.3}, {8.1, 46.3}}, Props{{"name", std::string("Line label")}}},
                              TileFeatureSpec{1, {{8.12, 46.42}}, Props{{"name", std::string("Closed")}}}},
                             10, x, y)});
    const fs::path path = vesk::test::makeTempDir("parks-rings") / "parks.pmtiles";
    writeTileArchive(path, {{{10, x, y}, tile}}, 10, 10);

    // The maps and lists filled by the hooks are declared before the overlay, so they outlive it.
    // Keeping lines by layer name separates national from state parks.
    std::map<QString, std::vector<LiveLine>> lines;
    OverlayHooks hooks;
    const double mpp = std::cos(46.5 * kPi / 180.0) * 156543.03392 / 1024.0;
    hooks.metresPerPixel = [mpp] { return mpp; };
    hooks.target = [] { return std::pair{46.5, 8.0}; };
    hooks.groundBox = []() -> std::optional<vesk::base::GeoBox> { return vesk::base::GeoBox{46.4, 7.9, 46.6, 8.1}; };
    hooks.setLiveLines = [&lines](const QString &name, const std::vector<LiveLine> &l, const QColor &, double, bool) {
        lines[name] = l;
    };
    std::vector<LivePoint> names;
    hooks.setLivePoints = [&names](const QString &, const std::vector<LivePoint> &p, bool, double, int, bool) { names = p; };
    hooks.removeLiveLayer = [](const QString &) {};
    ParkOverlays parks(hooks, QString::fromStdString(path.string()), nullptr);
    parks.setLayerVisible(true);

    const auto &national = lines["National parks & monuments"];
    // The class decides the layer: the triangle has np and goes here, while the square without a
    // class ends up among the state parks.
    ASSERT_EQ(national.size(), 1u);
    EXPECT_EQ(national[0].label, "Tri");
    ASSERT_EQ(national[0].paths.size(), 1u);
    // The tile's ClosePath already repeats the first point (four points from
    // three); the first point is appended all the same.
    ASSERT_EQ(national[0].paths[0].size(), 5u);
    EXPECT_EQ(national[0].paths[0][3], national[0].paths[0][0]);
    EXPECT_EQ(national[0].paths[0][4], national[0].paths[0][0]);
    const auto &state = lines["State parks"];
    ASSERT_EQ(state.size(), 1u) << "only the square: a one-point ring, lines and points add nothing";
    EXPECT_EQ(state[0].label, "Closed");
    // Written closed (five points), closed again by the tile (six), then
    // the first point once more.
    ASSERT_EQ(state[0].paths[0].size(), 7u);
    EXPECT_EQ(state[0].paths[0][6], state[0].paths[0][0]);
    // Names: the unnamed point and the line are skipped.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].label, "Closed");
    EXPECT_TRUE(names[0].detail.isEmpty());
    EXPECT_EQ(names[0].colour, "#dcfce7");

    // View changes coalesce into one refresh 350 ms after the last.
    names.clear();
    parks.scheduleRefresh();
    EXPECT_TRUE(parks.isRefreshPending());
    EXPECT_TRUE(vesk::test::waitUntil([&] { return !names.empty(); }, 5000));
    EXPECT_FALSE(parks.isRefreshPending());
}

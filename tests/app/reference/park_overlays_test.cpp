// The park overlay's switch and its bad archives: the missing-archive line
// said once, switching off without an archive, the national classes, and
// archives that are cut short, of the wrong kind or hold broken tiles.

#include "app/reference/ParkOverlays.h"
#include "tests/app/reference/PoiTiles.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QSignalSpy>

#include <cmath>

#include <gtest/gtest.h>

using vesk::app::LiveLine;
using vesk::app::LivePoint;
using vesk::app::ParkOverlays;
using namespace vesk::test::reference;
namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979;

struct Parks {
    std::vector<QString> calls; // "set <layer> <count>" and "remove <layer>"
    std::vector<LivePoint> names;
    double lat = 46.5, lon = 8.0, mpp = std::cos(46.5 * kPi / 180.0) * 156543.03392 / 1024.0;
    std::unique_ptr<ParkOverlays> overlay;

    explicit Parks(const fs::path &archive)
    {
        vesk::app::OverlayHooks hooks;
        hooks.metresPerPixel = [this] { return mpp; };
        hooks.target = [this] { return std::pair{lat, lon}; };
        hooks.groundBox = [this]() -> std::optional<vesk::base::GeoBox> {
            return vesk::base::GeoBox{lat - 0.1, lon - 0.1, lat + 0.1, lon + 0.1};
        };
        hooks.setLiveLines = [this](const QString &name, const std::vector<LiveLine> &lines, const QColor &, double,
                                    bool) { calls.push_back("set " + name + " " + QString::number(lines.size())); };
        hooks.setLivePoints = [this](const QString &name, const std::vector<LivePoint> &points, bool, double, int,
                                     bool) {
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
    const auto [x, y] = tileOf(8.0, 46.5, 10);
    const std::string padding(40000, 'p');
    const std::string tile = tileBytes({tileLayer(
        "park_label",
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
    for (const char *cls : {"np", "nm", "nls", "nra"})
        EXPECT_TRUE(vesk::app::isNationalParkClass(cls)) << cls;
    for (const char *cls : {"", "NP", "np ", " nm", "nps", "n", "sp", "state"})
        EXPECT_FALSE(vesk::app::isNationalParkClass(cls)) << cls;
}

TEST(ParkOverlays, MissingArchiveIsSaidOnceAndOffStillRemovesTheLayers)
{
    const fs::path path = vesk::test::makeTempDir("parks-missing") / "data" / "parks.pmtiles";
    Parks parks(path);
    QSignalSpy said(parks.overlay.get(), &ParkOverlays::message);
    EXPECT_FALSE(parks.overlay->archive().isValid());
    EXPECT_EQ(said.count(), 0); // nothing at construction
    parks.overlay->setLayerVisible(true);
    EXPECT_FALSE(parks.overlay->isEnabled());
    parks.overlay->setLayerVisible(false);
    parks.overlay->setLayerVisible(true);
    ASSERT_EQ(said.count(), 1);
    EXPECT_EQ(said.at(0).at(0).toString(),
              QStringLiteral("Park boundaries are not installed: %1 is missing.")
                  .arg(QDir::toNativeSeparators(QString::fromStdString(path.string()))));
    EXPECT_EQ(parks.calls, (std::vector<QString>{"remove National parks & monuments", "remove State parks",
                                                 "remove Park names"}));
    parks.overlay->scheduleRefresh();
    EXPECT_FALSE(parks.overlay->isRefreshPending());
}

TEST(ParkOverlays, BadArchivesAreMissingAndBrokenTilesSkipped)
{
    const fs::path dir = vesk::test::makeTempDir("parks-bad");
    const fs::path good = goodArchive(dir);
    const std::string bytes = vesk::test::readFile(good);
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
    wrongMagic.replace(0, 7, "PMTiles" == bytes.substr(0, 7) ? "NOTILES" : "PMTILES");
    std::string wrongVersion = bytes;
    wrongVersion[7] = 2;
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
        EXPECT_TRUE(parks.calls.empty());
    }

    // Cut inside the tile data, or the tile's bytes spoiled: the archive
    // opens, the tile is skipped without a word, and the layers are emptied.
    // The tile data section's offset: the little-endian number at byte 56.
    std::uint64_t tileData = 0;
    for (int i = 7; i >= 0; --i)
        tileData = (tileData << 8) | std::uint8_t(bytes[56 + i]);
    ASSERT_LT(tileData + 64, bytes.size());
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
        parks.overlay->refresh();
        EXPECT_EQ(said.count(), 0);
        EXPECT_TRUE(parks.names.empty());
        EXPECT_EQ(parks.calls.back(), "set Park names 0");
    }
}

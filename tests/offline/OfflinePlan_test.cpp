// The numbers and texts of an offline area before anything is fetched.

#include "gis/TileMath.h"
#include "offline/OfflinePlan.h"
#include "offline/OfflineServices.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QLocale>
#include <QString>

#include <gtest/gtest.h>

using namespace vesk::offline;

namespace {

// Checks what is worked out for an offline area before a download: tile counts, the estimate and
// confirmation texts, archive paths and the jobs to run. Most tests compare plain inputs with
// fixed results, and many share this box, written as south, west, north, east. The default locale
// and the tile host variable belong to the whole process, so tests that change them put them back.
// Path tests work in temporary folders, because the chosen name depends on which files already
// exist there.
const GroundBox kAlps{46.5, 7.0, 47.0, 8.0};

// Numbers in the estimate follow the default locale; these texts are the
// English ones.
class EnglishLocale : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

QString tempFolder() { return QString::fromStdString(vesk::test::makeTempDir("plan").string()); }

// One byte is enough, since archivePath() is tested on whether the name is taken, not on the
// content.
void touch(const QString &path) { vesk::test::writeFile(path.toStdString(), "x"); }

} // namespace

TEST(OfflinePlan, SizeTextSteps)
{
    // Units step at powers of 1024, with one decimal for KB and MB and two for GB. The unit is
    // chosen before rounding, so 1048575 bytes is 1023.999 KB and shows as "1024.0 KB", not "1.0
    // MB".
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0 B"},          {1023, "1023 B"},    {1024, "1.0 KB"},        {1048575, "1024.0 KB"},    {1048576, "1.0 MB"},
        {1572864, "1.5 MB"}, {2918400, "2.8 MB"}, {1073741824, "1.00 GB"}, {5368709120LL, "5.00 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(OfflinePlan, AreaText)
{
    EXPECT_EQ(areaText(std::nullopt), QStringLiteral("No area yet."));
    // Width comes before height. The width shrinks with the cosine of the middle latitude: one
    // degree at 46.75° is about 111.32 × 0.685 = 76.3 km, while half a degree of latitude is 55.7
    // km. The next box is centred on the equator, where nothing shrinks.
    EXPECT_EQ(areaText(kAlps), QStringLiteral("SW  46.5000, 7.0000\nNE  47.0000, 8.0000\n76.3 × 55.7 km"));
    EXPECT_EQ(areaText(GroundBox{-10.25, -20.125, 10.25, 20.125}),
              QStringLiteral("SW  -10.2500, -20.1250\nNE  10.2500, 20.1250\n4480.6 × 2282.1 km"));
}

TEST(OfflinePlan, TileCounts)
{
    // Terrain counts run from zoom 0 up to the given zoom, which is why terrain to 14 equals the
    // map from 0 to 14. A missing area or a switched-off part counts 0.
    EXPECT_EQ(planTerrainTiles(kAlps, true, 12), 180);
    EXPECT_EQ(planTerrainTiles(kAlps, true, 14), 2186);
    EXPECT_EQ(planTerrainTiles(kAlps, false, 14), 0);
    EXPECT_EQ(planTerrainTiles(std::nullopt, true, 14), 0);
    EXPECT_EQ(planMapTiles(kAlps, false, 0, 14), 0);
    EXPECT_EQ(planMapTiles(std::nullopt, true, 0, 14), 0);
    EXPECT_EQ(planMapTiles(kAlps, true, 0, 14), 2186);
    // To below From counts From alone.
    EXPECT_EQ(planMapTiles(kAlps, true, 5, 3), vesk::gis::countTiles(kAlps, 5, 5));
}

TEST(OfflinePlan, TileRequestOrderAndAddresses)
{
    // The box straddles the origin, so it touches all four tiles of zoom 1 and the middle four of
    // zoom 2. The host letter follows (x + y) mod 3 over a, b, c: tile 2/1/2 gives 3 mod 3 = 0, so
    // "a". {r} is replaced by nothing.
    const auto tiles =
        vesk::gis::tileRequests(GroundBox{-1.0, -1.0, 1.0, 1.0}, 1, 2, "https://{s}.tiles.test/{z}/{x}/{y}{r}.png");
    // Zoom ascending; columns west to east; rows north to south.
    const struct {
        int z, x, y;
        const char *url;
    } expected[] = {
        {1, 0, 0, "https://a.tiles.test/1/0/0.png"}, {1, 0, 1, "https://b.tiles.test/1/0/1.png"},
        {1, 1, 0, "https://b.tiles.test/1/1/0.png"}, {1, 1, 1, "https://c.tiles.test/1/1/1.png"},
        {2, 1, 1, "https://c.tiles.test/2/1/1.png"}, {2, 1, 2, "https://a.tiles.test/2/1/2.png"},
        {2, 2, 1, "https://a.tiles.test/2/2/1.png"}, {2, 2, 2, "https://b.tiles.test/2/2/2.png"},
    };
    // Must hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(tiles.size(), std::size(expected));
    for (size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(tiles[i].z, expected[i].z) << i;
        EXPECT_EQ(tiles[i].x, expected[i].x) << i;
        EXPECT_EQ(tiles[i].y, expected[i].y) << i;
        EXPECT_EQ(tiles[i].url, expected[i].url) << i;
    }
}

TEST_F(EnglishLocale, EstimateTexts)
{
    // The sizes come to 12 KB for a map tile, 60 KB for terrain and 90 KB for an address tile:
    // 1200 + 1200 + 450 = 2850 KB, or 2.8 MB. Address tiles add to the size but not to the bold
    // count.
    EXPECT_EQ(estimateText(100, 20, 5, true),
              QStringLiteral("<b>120</b> tiles · about <b>2.8 MB</b><br>100 map, 20 terrain<br>plus 5 address tiles"));
    EXPECT_EQ(estimateText(0, 0, 0, false), QStringLiteral("Draw an area first."));
    EXPECT_EQ(estimateText(0, 0, 0, true), QStringLiteral("Choose a basemap or terrain to save."));
    EXPECT_EQ(estimateText(0, 0, 7, true), QStringLiteral("<b>0</b> tiles · about <b>630.0 KB</b><br>plus 7 address tiles"));
    // A total of 50,000 carries no warning; 50,001 in the next case does. The split into map and
    // terrain is left out here because there is no terrain.
    EXPECT_EQ(estimateText(50000, 0, 0, true), QStringLiteral("<b>50,000</b> tiles · about <b>585.9 MB</b>"));
    EXPECT_EQ(estimateText(40000, 10001, 0, true),
              QStringLiteral("<b>50,001</b> tiles · about <b>1.03 GB</b><br>40,000 map, 10,001 terrain<br>"
                             "<span style=\"color:#b29462\">Large download — several minutes and significant data "
                             "and storage.</span>"));
}

TEST_F(EnglishLocale, ConfirmationTexts)
{
    // The terrain zoom of 12 is passed in, but with no terrain tiles the text has no terrain line.
    // The last case drops the map line in the same way.
    EXPECT_EQ(confirmationText(QStringLiteral("OpenStreetMap"), 3, 9, 12, 1000, 0, 0),
              QStringLiteral("Download the selected area?\n\n1,000 tiles (about 11.7 MB)\nMap: OpenStreetMap, zoom 3–9"
                             "\n\nIt downloads in the background; you can keep using the map."));
    // Address points stay out of this size, unlike in the estimate: 10 × 12 + 180 × 60 = 10920 KB,
    // or 10.7 MB. They get a line of their own at the end.
    EXPECT_EQ(confirmationText(QStringLiteral("OpenStreetMap"), 0, 10, 12, 10, 180, 3),
              QStringLiteral("Download the selected area?\n\n190 tiles (about 10.7 MB)\nMap: OpenStreetMap, zoom 0–10"
                             "\nTerrain: zoom 0–12\n\nIt downloads in the background; you can keep using the map."
                             "\n\nAlso saves address points: 3 tiles."));
    EXPECT_EQ(confirmationText(QStringLiteral("x"), 0, 0, 14, 0, 2186, 0),
              QStringLiteral("Download the selected area?\n\n2,186 tiles (about 128.1 MB)\nTerrain: zoom 0–14"
                             "\n\nIt downloads in the background; you can keep using the map."));
}

TEST(OfflinePlan, NumbersFollowTheLocale)
{
    // Set by hand because this test does not use the English fixture. The count is grouped the
    // German way, as 1.500, while the size keeps its decimal point.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(estimateText(1500, 0, 0, true), QStringLiteral("<b>1.500</b> tiles · about <b>17.6 MB</b>"));
    QLocale::setDefault(QLocale::system());
}

TEST(OfflinePlan, AutomaticName)
{
    EXPECT_EQ(automaticAreaName(QStringLiteral("OpenStreetMap"), 0, 15), QStringLiteral("OpenStreetMap · area · z0–15"));
    EXPECT_EQ(automaticAreaName(QStringLiteral("Terrain"), 4, 4), QStringLiteral("Terrain · area · z4–4"));
}

TEST(OfflinePlan, ArchivePaths)
{
    const QString folder = tempFolder();
    const QDir dir(folder);
    // Outer blanks are trimmed and an empty result becomes "Offline area". Each slash, backslash,
    // colon or other character unfit for a file name turns into its own dash, so the five in a row
    // before z give five dashes. Dots stay, and without slashes "../../etc/passwd" is one plain
    // file name in the folder.
    const struct {
        const char *name;
        const char *file;
    } cases[] = {
        {"a/b:c", "a-b-c.pmtiles"},
        {"   ", "Offline area.pmtiles"},
        {"", "Offline area.pmtiles"},
        {"  Alps  ", "Alps.pmtiles"},
        {"..", "...pmtiles"},
        {"../../etc/passwd", "..-..-etc-passwd.pmtiles"},
        {"w\\x*y?\"<>|z", "w-x-y-----z.pmtiles"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(archivePath(folder, QString::fromUtf8(c.name)), dir.filePath(QString::fromUtf8(c.file))) << c.name;

    // A taken name gets a number from 2 upwards, and the count goes on while the numbered name is
    // taken as well, so an existing archive is not overwritten.
    touch(dir.filePath(QStringLiteral("Alps.pmtiles")));
    EXPECT_EQ(archivePath(folder, QStringLiteral("Alps")), dir.filePath(QStringLiteral("Alps (2).pmtiles")));
    touch(dir.filePath(QStringLiteral("Alps (2).pmtiles")));
    EXPECT_EQ(archivePath(folder, QStringLiteral("Alps")), dir.filePath(QStringLiteral("Alps (3).pmtiles")));
}

TEST(OfflinePlan, Jobs)
{
    const QString folder = tempFolder();
    const QDir dir(folder);
    const PlanBasemap osm{QStringLiteral("OpenStreetMap"), QStringLiteral("https://tile.test/{z}/{x}/{y}.png"),
                          QStringLiteral("© OSM")};
    // The highest zoom, 4, lies below the lowest, 6, so the job covers zoom 6 alone, the same rule
    // as in planMapTiles().
    const DownloadJob map = mapDownloadJob(QStringLiteral("Alps"), kAlps, 6, 4, osm, folder);
    EXPECT_EQ(map.name, QStringLiteral("Alps"));
    EXPECT_EQ(map.urlTemplate, osm.urlTemplate);
    EXPECT_EQ(map.attribution, osm.attribution);
    EXPECT_EQ(map.minZoom, 6);
    EXPECT_EQ(map.maxZoom, 6);
    EXPECT_EQ(map.path, dir.filePath(QStringLiteral("Alps.pmtiles")));
    EXPECT_FALSE(map.terrain);
    EXPECT_EQ(map.tileType, 0);

    // The flag says that a map job goes with this one. The terrain file then takes the area's name
    // plus " terrain", which keeps the two paths apart; without a map it is named after the dated
    // terrain title.
    const DownloadJob afterMap =
        terrainDownloadJob(QStringLiteral("Alps"), true, kAlps, 12, QStringLiteral("2026-03-07"), folder);
    EXPECT_EQ(afterMap.name, QStringLiteral("Terrain DEM 2026-03-07"));
    EXPECT_EQ(afterMap.path, dir.filePath(QStringLiteral("Alps terrain.pmtiles")));
    EXPECT_EQ(afterMap.attribution, QStringLiteral("© Mapterhorn DEM"));
    EXPECT_EQ(afterMap.minZoom, 0);
    EXPECT_EQ(afterMap.maxZoom, 12);
    EXPECT_TRUE(afterMap.terrain);
    EXPECT_EQ(afterMap.tileType, 4);
    EXPECT_TRUE(afterMap.urlTemplate.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(afterMap.urlTemplate.endsWith(QStringLiteral("/{z}/{x}/{y}.webp")));

    const DownloadJob alone =
        terrainDownloadJob(QStringLiteral("Whatever"), false, kAlps, 12, QStringLiteral("2026-03-07"), folder);
    EXPECT_EQ(alone.path, dir.filePath(QStringLiteral("Terrain DEM 2026-03-07.pmtiles")));

    // The file name's clean-up leaves the archive's own name alone.
    const DownloadJob colon = mapDownloadJob(QStringLiteral("North: East"), kAlps, 0, 1, osm, folder);
    EXPECT_EQ(colon.name, QStringLiteral("North: East"));
    EXPECT_EQ(colon.path, dir.filePath(QStringLiteral("North- East.pmtiles")));
}

TEST(OfflinePlan, TileHostOverride)
{
    qputenv("VESK_AREA_TILE_HOST", "http://127.0.0.1:8123");
    // Scheme, host and port are swapped, while the path and its placeholders stay unescaped. The
    // variable is read on each call, since clearing it brings the original address back within the
    // same run.
    EXPECT_EQ(areaTileTemplate(QStringLiteral("https://tile.example.org/osm/{z}/{x}/{y}.png")),
              QStringLiteral("http://127.0.0.1:8123/osm/{z}/{x}/{y}.png"));
    qunsetenv("VESK_AREA_TILE_HOST");
    EXPECT_EQ(areaTileTemplate(QStringLiteral("https://tile.example.org/osm/{z}/{x}/{y}.png")),
              QStringLiteral("https://tile.example.org/osm/{z}/{x}/{y}.png"));
}

// The window opened on the command line with a terrain archive, a map
// archive and a place to go to, in picture mode: the run settles and exits 0
// with the Earth in the picture; bad archives and places are not fatal.
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ResultReading.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using vesk::test::freshProgramHome;
using vesk::test::ProgramRun;

ProgramRun runProgram(const fs::path &home, const std::vector<std::string> &args)
{
    return vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv);
}

// A one-tile PMTiles archive: a flat terrarium height of 1024 m, or vector bytes.
fs::path writeArchive(const fs::path &dir, const char *name, std::uint8_t tileType, QRgb colour)
{
    const fs::path path = dir / name;
    EXPECT_EQ(vesk::test::writeOneTileArchive(path, tileType, colour), "");
    return path;
}

TEST(GlobeArchivesE2E, TerrainMapArchiveAndGoTo)
{
    const auto home = freshProgramHome();
    const fs::path terrain = writeArchive(home, "flat_relief.pmtiles", 2, qRgb(132, 0, 0));
    const fs::path map = writeArchive(home, "red-area.pmtiles", 2, qRgb(200, 30, 30));
    const ProgramRun r = runProgram(home, {"--shot", "out.png", "--shot-size", "640x480", "--map-archive", map.string(),
                                           "--terrain-archive", terrain.string(), "--goto", "10, 20", "--range", "20000000",
                                           "--panel", "none"}); // the map takes the window's width
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const QImage picture(QString::fromStdString((home / "out.png").string()));
    ASSERT_FALSE(picture.isNull());
    // From 20,000 km the Earth is a disc: the top corners of the map are
    // space (below the command row and the ribbon, which end at y = 125;
    // a ribbon page wider than the window shows its lighter scroll chevron
    // at the right edge), the middle of the lower half is ground.
    int dark = 0;
    for (const QPoint corner : {QPoint(4, 140), QPoint(635, 140), QPoint(8, 160), QPoint(630, 160)}) {
        const QRgb p = picture.pixel(corner);
        if (qRed(p) + qGreen(p) + qBlue(p) < 120)
            ++dark;
    }
    EXPECT_GE(dark, 3) << "space beyond the limb (a star may light one point)";
    // The map archive is the basemap: the ground shows its red.
    const QRgb ground = picture.pixel(320, 330);
    EXPECT_GT(qRed(ground), 100) << "the lit Earth";
    EXPECT_GT(qRed(ground), 2 * qGreen(ground)) << "the map archive's red";
    EXPECT_GT(qRed(ground), 2 * qBlue(ground)) << "the map archive's red";
}

// A world whose west half is red and east half blue, as a 512-pixel Web
// Mercator picture.
QImage halvesPicture()
{
    QImage world(512, 512, QImage::Format_RGB32);
    for (int column = 0; column < 512; ++column)
        for (int row = 0; row < 512; ++row)
            world.setPixel(column, row, column < 256 ? qRgb(210, 30, 30) : qRgb(30, 30, 210));
    return world;
}

// The halves as a PMTiles archive of levels 0 and 1 from our writer.
fs::path halvesPmTiles(const fs::path &dir)
{
    const fs::path path = dir / "halves.pmtiles";
    vesk::style::PmTilesWriter writer;
    std::string error;
    EXPECT_TRUE(vesk::test::succeeded(writer.open(path, vesk::test::worldArchiveOptions(2, 0, 1)), error)) << error;
    const QImage world = halvesPicture();
    for (int z = 0; z <= 1; ++z)
        for (int x = 0; x < (1 << z); ++x)
            for (int y = 0; y < (1 << z); ++y) {
                const int side = 512 >> z;
                const QImage tile = world.copy(x * side, y * side, side, side).scaled(256, 256);
                EXPECT_TRUE(writer.addTile(z, x, y, vesk::test::pngBytes(tile)));
            }
    EXPECT_TRUE(vesk::test::optionalOf(writer.finish(), error)) << error;
    return path;
}

// The halves as an MBTiles archive made by GDAL; empty when gdal_translate is missing.
fs::path halvesMbTiles(const fs::path &dir)
{
    const QString tool = QStandardPaths::findExecutable("gdal_translate");
    if (tool.isEmpty())
        return {};
    const fs::path png = dir / "world.png";
    EXPECT_TRUE(halvesPicture().save(QString::fromStdString(png.string()), "PNG"));
    const fs::path out = dir / "halves.mbtiles";
    QProcess gdal;
    gdal.start(tool, {"-q", "-of", "MBTiles", "-a_srs", "EPSG:3857", "-a_ullr", "-20037508.34", "20037508.34", "20037508.34",
                      "-20037508.34", QString::fromStdString(png.string()), QString::fromStdString(out.string())});
    EXPECT_TRUE(gdal.waitForFinished(60000));
    EXPECT_EQ(gdal.exitCode(), 0) << gdal.readAllStandardError().toStdString();
    return out;
}

// Each archive of both makers, for a place in each half: the ground in the
// middle of the map shows that half's colour (the window's log lines of
// the same commands are checked by the globe command tests).
TEST(GlobeArchivesE2E, EachHalfOfAMapArchiveShowsWhereItBelongs)
{
    const auto home = freshProgramHome();
    const fs::path terrain = writeArchive(home, "flat_relief.pmtiles", 2, qRgb(132, 0, 0));
    std::vector<std::pair<std::string, fs::path>> archives = {{"pmtiles", halvesPmTiles(home)}};
    const fs::path mbtiles = halvesMbTiles(home);
    if (mbtiles.empty())
        ADD_FAILURE() << "gdal_translate is missing (scripts/packages.txt lists gdal-bin)";
    else
        archives.emplace_back("mbtiles", mbtiles);
    struct Place {
        const char *text;
        bool west;
    };
    for (const auto &[kind, archive] : archives) {
        for (const Place place : {Place{"0, -60", true}, Place{"0, 60", false}}) {
            SCOPED_TRACE(kind + " at " + place.text);
            const ProgramRun r = runProgram(home, {"--shot", "out.png", "--shot-size", "640x480", "--map-archive",
                                                   archive.string(), "--terrain-archive", terrain.string(), "--goto", place.text,
                                                   "--range", "2000000", "--panel", "none"});
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const QImage picture(QString::fromStdString((home / "out.png").string()));
            ASSERT_FALSE(picture.isNull());
            const QRgb ground = picture.pixel(320, 330);
            const int wanted = place.west ? qRed(ground) : qBlue(ground);
            const int other = place.west ? qBlue(ground) : qRed(ground);
            EXPECT_GT(wanted, 90) << qRed(ground) << "," << qGreen(ground) << "," << qBlue(ground);
            EXPECT_GT(wanted, 2 * other) << qRed(ground) << "," << qGreen(ground) << "," << qBlue(ground);
        }
    }
}

TEST(GlobeArchivesE2E, BadArchivesAndPlacesAreToldNotFatal)
{
    const auto home = freshProgramHome();
    const fs::path vector = writeArchive(home, "roads.pmtiles", 1, qRgb(0, 0, 0));
    const ProgramRun r =
        runProgram(home, {"--shot", "out.png", "--shot-size", "320x240", "--terrain-archive", (home / "missing.pmtiles").string(),
                          "--terrain-archive", vector.string(), "--goto", "somewhere nice"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(home / "out.png"));
}

// An archive whose head was never written (what a writer stopped half way
// leaves), opened by hand as map or as terrain: the picture is still made,
// and the program says which file is no archive.
TEST(GlobeArchivesE2E, AHalfWrittenArchiveIsToldByName)
{
    for (const char *option : {"--map-archive", "--terrain-archive"}) {
        const auto home = freshProgramHome();
        const fs::path half = home / "Area z10-15.pmtiles";
        vesk::test::writeFile(half, std::string(81920, '\0') + std::string(5000, 't'));
        const ProgramRun r = runProgram(home, {"--shot", "out.png", "--shot-size", "320x240", option, half.string()});
        ASSERT_EQ(r.exitCode, 0) << option << ": " << r.output;
        EXPECT_TRUE(fs::exists(home / "out.png")) << option;
        EXPECT_NE(r.output.find("\"" + half.string() + "\" is not a PMTiles archive (version 3)"), std::string::npos)
            << option << ": " << r.output;
    }
}

} // namespace

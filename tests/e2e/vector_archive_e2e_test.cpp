// A map archive of vector tiles on the command line, in picture mode: it
// is painted with the built-in eclipse style, its ocean on the western half
// of the world and the style's dark land colour on the eastern half.
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/map/overlays/VectorTileFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>

namespace fs = std::filesystem;
namespace vt = vesk::test::vector;

namespace {

struct Result {
    int exitCode = -1;
    std::string output;
};

Result runProgram(const fs::path &home, const std::vector<std::string> &args)
{
    using vesk::test::shellQuote;
    std::string command = "cd " + shellQuote(home.string()) + " && env HOME=" + shellQuote(home.string()) +
                          " XDG_CONFIG_HOME=" + shellQuote((home / "config").string()) +
                          " XDG_DATA_HOME=" + shellQuote((home / "data").string()) +
                          " XDG_CACHE_HOME=" + shellQuote((home / "cache").string()) +
                          " LIBGL_ALWAYS_SOFTWARE=1 VESK_NO_SUPERVISOR=1 VESK_NO_UPDATE=1 VESK_NO_START_LOCATION=1 "
                          "VESK_TERRAIN_URL='http://127.0.0.1:9/{z}/{x}/{y}.webp' "
                          "VESK_OPENFREEMAP_URL='http://127.0.0.1:9/planet' ";
    if (!std::getenv("DISPLAY"))
        command += "xvfb-run -a -s '-screen 0 1920x1080x24' ";
    command += shellQuote(VESK_PROGRAM);
    for (const auto &a : args)
        command += " " + shellQuote(a);
    command += " 2>&1";
    Result r;
    r.exitCode = vesk::test::runCommand(command, &r.output);
    return r;
}

fs::path freshHome()
{
    auto home = vesk::test::makeTempDir("home");
    for (const char *sub : {"config", "data", "cache"})
        fs::create_directories(home / sub);
    return home;
}

vt::Feature block(int x0, int x1) { return {3, {{{x0, -64}, {x1, -64}, {x1, 4160}, {x0, 4160}, {x0, -64}}}, {}}; }

fs::path oceanArchive(const fs::path &dir)
{
    const fs::path path = dir / "west-ocean.pmtiles";
    vesk::offline::PmTilesWriter writer;
    vesk::offline::PmTilesWriter::Options options;
    options.tileType = 1;
    options.minZoom = 0;
    options.maxZoom = 1;
    options.south = -85;
    options.west = -180;
    options.north = 85;
    options.east = 180;
    std::string error;
    EXPECT_TRUE(writer.open(path, options, &error)) << error;
    EXPECT_TRUE(writer.addTile(0, 0, 0, vt::encodeTile({{"ocean", {block(-64, 2048)}}})));
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            EXPECT_TRUE(writer.addTile(1, x, y, vt::encodeTile({{"ocean", x == 0 ? std::vector<vt::Feature>{block(-64, 4160)} : std::vector<vt::Feature>{}}})));
    EXPECT_TRUE(writer.finish(&error)) << error;
    return path;
}

TEST(VectorArchiveE2E, MapArchiveOfVectorTilesIsPaintedWithTheEclipseStyle)
{
    const fs::path styles = fs::path(VESK_BUILD_DIR) / "app/data/styles/versatiles-eclipse.json";
    if (!fs::exists(styles))
        VESK_MISSING_TOOL() << "the VersaTiles styles were not generated (scripts/setup installs data/styles-package)";
    const auto home = freshHome();
    const fs::path map = oceanArchive(home);
    const Result r = runProgram(home, {"--shot", "out.png", "--shot-size", "640x480", "--map-archive", map.string(), "--goto", "0, 0",
                                       "--range", "20000000", "--panel", "none"}); // the map takes the window's width
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const QImage picture(QString::fromStdString((home / "out.png").string()));
    ASSERT_FALSE(picture.isNull());
    // West of the centre the ocean's blue, east of it the brown-black land.
    const QRgb west = picture.pixel(220, 260), east = picture.pixel(420, 260);
    EXPECT_GT(qBlue(west), qRed(west) + 15) << qRed(west) << "," << qGreen(west) << "," << qBlue(west);
    EXPECT_GT(qBlue(west), qBlue(east) + 15) << qRed(east) << "," << qGreen(east) << "," << qBlue(east);
    EXPECT_GE(qRed(east), qBlue(east)) << qRed(east) << "," << qGreen(east) << "," << qBlue(east);
}

} // namespace

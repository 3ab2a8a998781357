// A map archive of vector tiles on the command line, in picture mode: it
// is painted with the built-in eclipse style, its ocean on the western half
// of the world and the style's dark land colour on the eastern half.
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ResultReading.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/map/overlays/VectorTileFixtures.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>

namespace fs = std::filesystem;
namespace vt = vesk::test::vector;

namespace {

using vesk::test::freshProgramHome;
using vesk::test::ProgramRun;

ProgramRun runProgram(const fs::path &home, const std::vector<std::string> &args)
{
    return vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv);
}

vt::Feature block(int x0, int x1) { return {3, {{{x0, -64}, {x1, -64}, {x1, 4160}, {x0, 4160}, {x0, -64}}}, {}}; }

fs::path oceanArchive(const fs::path &dir)
{
    const fs::path path = dir / "west-ocean.pmtiles";
    vesk::style::PmTilesWriter writer;
    std::string error;
    EXPECT_TRUE(vesk::test::succeeded(writer.open(path, vesk::test::worldArchiveOptions(1, 0, 1, 85)), error)) << error;
    EXPECT_TRUE(writer.addTile(0, 0, 0, vt::encodeTile({{"ocean", {block(-64, 2048)}}})));
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            EXPECT_TRUE(writer.addTile(
                1, x, y,
                vt::encodeTile({{"ocean", x == 0 ? std::vector<vt::Feature>{block(-64, 4160)} : std::vector<vt::Feature>{}}})));
    EXPECT_TRUE(vesk::test::optionalOf(writer.finish(), error)) << error;
    return path;
}

TEST(VectorArchiveE2E, MapArchiveOfVectorTilesIsPaintedWithTheEclipseStyle)
{
    const fs::path styles = fs::path(VESK_BUILD_DIR) / "app/data/styles/versatiles-eclipse.json";
    if (!fs::exists(styles))
        VESK_MISSING_TOOL() << "the VersaTiles styles were not generated (scripts/setup installs data/styles-package)";
    const auto home = freshProgramHome();
    const fs::path map = oceanArchive(home);
    const ProgramRun r = runProgram(home, {"--shot", "out.png", "--shot-size", "640x480", "--map-archive", map.string(), "--goto",
                                           "0, 0", "--range", "20000000", "--panel", "none"}); // the map takes the window's width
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

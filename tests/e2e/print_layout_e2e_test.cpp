// The print layout of picture mode: with --print the run also writes the
// map page, one Letter landscape page titled "Map" showing the map archive's
// ground; a page that cannot be written fails the run.
#include "tests/app/workbench/PopplerTools.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using vesk::test::freshProgramHome;
using vesk::test::ProgramRun;
using vesk::test::poppler::infoField;
using vesk::test::poppler::run;

ProgramRun runProgram(const fs::path &home, const std::vector<std::string> &args)
{
    return vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv);
}

} // namespace

TEST(PrintLayoutE2E, PictureModeWritesTheMapPage)
{
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("pdfinfo"), "pdfinfo (poppler-utils)");
    const auto home = freshProgramHome();
    const fs::path map = home / "red-area.pmtiles";
    ASSERT_EQ(vesk::test::writeOneTileArchive(map, 2, qRgb(200, 30, 30)), "");
    const ProgramRun r = runProgram(home, {"--shot", "out.png", "--shot-size", "640x480", "--print", "out.pdf", "--map-archive",
                                           map.string(), "--goto", "10, 20", "--range", "20000000", "--panel", "none"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string pdf = (home / "out.pdf").string();
    ASSERT_TRUE(fs::exists(pdf)) << r.output;
    const std::string info = run("pdfinfo " + vesk::test::shellQuote(pdf));
    EXPECT_EQ(infoField(info, "Pages"), "1");
    EXPECT_EQ(infoField(info, "Title"), "Map");
    EXPECT_EQ(infoField(info, "Page size").substr(0, 13), "792 x 612 pts") << "Letter, landscape";

    // The middle of the map frame shows the archive's red ground.
    run("pdftoppm -r 50 -png -singlefile " + vesk::test::shellQuote(pdf) + " " +
        vesk::test::shellQuote((home / "page").string()));
    const QImage page(QString::fromStdString((home / "page.png").string()));
    ASSERT_FALSE(page.isNull());
    const QRgb middle = page.pixel(int(page.width() * 0.40), int(page.height() * 0.48));
    EXPECT_GT(qRed(middle), 120) << qRed(middle) << " " << qGreen(middle) << " " << qBlue(middle);
    EXPECT_LT(qGreen(middle), 100);
    const std::string text = run("pdftotext -layout " + vesk::test::shellQuote(pdf) + " -");
    EXPECT_NE(text.find("Center 10.00000°, 20.00000°"), std::string::npos) << text;
}

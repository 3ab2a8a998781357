// The contents panel in picture mode with sun shade and custom terrain
// colouring switched on: the run settles, and the panel shows the time row
// and the band row under their toggles (the picture differs from the same
// run without them only in the side column, below its top).
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

QImage shoot(const fs::path &home, const std::string &name, const std::vector<std::string> &extra)
{
    std::vector<std::string> args{"--shot", name, "--shot-size", "1200x1400", "--shot-delay", "0",
                                  "--panel", "contents", "--goto", "46.5, 8.0", "--range", "40000"};
    args.insert(args.end(), extra.begin(), extra.end());
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return QImage(QString::fromStdString((home / name).string())).convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(TintRowsPicture, ContentsPanelShowsTheTimeAndBandRowsWhileTheirTintsAreOn)
{
    const fs::path home = vesk::test::freshProgramHome();
    const QImage plain = shoot(home, "plain.png", {});
    const QImage tinted = shoot(home, "tinted.png", {"--overlay", "sunShade", "--overlay", "terrainBands"});
    ASSERT_FALSE(plain.isNull());
    ASSERT_EQ(plain.size(), tinted.size());
    // Where the two pictures differ in the side column (its right third).
    QRect side;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = plain.width() * 2 / 3; x < plain.width(); ++x)
            if (plain.pixel(x, y) != tinted.pixel(x, y))
                side |= QRect(x, y, 1, 1);
    ASSERT_FALSE(side.isEmpty());
    // The shown rows: toggles checked, opacity sliders and the two rows
    // span the panel's width and several rows' height.
    EXPECT_GT(side.width(), 200);
    EXPECT_GT(side.height(), 120);
}

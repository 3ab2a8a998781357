// The county and provincial lines in the window, in picture mode: switched
// on with --overlay, the county borders the build's boundaries file holds
// are drawn over the map as dashes with a dark casing, following the view
// that --goto and --range set.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

QImage shoot(const std::vector<std::string> &extra)
{
    const fs::path home = vesk::test::freshProgramHome();
    // Straight down on the Colorado–Wyoming–Nebraska corner, 41° N 104° W.
    std::vector<std::string> args{"--shot", "out.png",      "--shot-size", "1200x800", "--shot-delay", "1500",
                                  "--goto", "41.0, -104.5", "--range",     "400000",   "--pitch",      "-90"};
    args.insert(args.end(), extra.begin(), extra.end());
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return QImage(QString::fromStdString((home / "out.png").string())).convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(CountyLinesPicture, CountyBordersAreDashedOverTheMap)
{
    const fs::path boundaries = vesk::test::buildDir() / "app" / "data" / "boundaries.geojson";
    VESK_REQUIRE_TOOL(fs::exists(boundaries),
                      "boundaries.geojson (made from data/counties-package and the Debian package gmt-dcw)");
    const QImage plain = shoot({});
    const QImage lines = shoot({"--overlay", "countylines"});
    ASSERT_FALSE(plain.isNull());
    ASSERT_EQ(plain.size(), lines.size());

    // The map area: below the ribbon, above the status bar, left of the
    // window's right edge controls.
    const int top = 140, bottom = plain.height() - 60, right = plain.width() - 120;
    // Pixels the lines' casing darkened well below the map's grey (the
    // near-black text of the counties' names left out); the row with most
    // of them lies along a border drawn across (41° N, the Colorado–Wyoming
    // line, among others).
    // The names' letters are near-black with grey edges; pixels within two
    // of a letter's core are theirs, not the casing's.
    auto nearText = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (qGray(lines.pixel(std::clamp(x + dx, 0, lines.width() - 1), std::clamp(y + dy, 0, lines.height() - 1))) <= 80)
                    return true;
        return false;
    };
    auto darkened = [&](int x, int y) {
        const int now = qGray(lines.pixel(x, y));
        return now < qGray(plain.pixel(x, y)) - 65 && now > 80 && !nearText(x, y);
    };
    int bestRow = -1, bestCount = 0;
    long changed = 0;
    for (int y = top; y < bottom; ++y) {
        int count = 0;
        for (int x = 10; x < right; ++x) {
            changed += plain.pixel(x, y) != lines.pixel(x, y) ? 1 : 0;
            count += darkened(x, y) ? 1 : 0;
        }
        if (count > bestCount) {
            bestCount = count;
            bestRow = y;
        }
    }
    ASSERT_GT(changed, 1000) << "no lines drawn";
    ASSERT_GT(bestCount, 100);
    // Along that row the dark casing shows only between the white dashes:
    // many short runs, some 6.5 pixels apart. An undashed line would darken
    // its edge rows all along. (Where the world overview's own state line
    // runs beneath the same row, a few runs join across a dash.)
    int runs = 0, longest = 0, run = 0, inShort = 0, inAll = 0;
    for (int x = 10; x <= right; ++x) {
        if (x < right && darkened(x, bestRow)) {
            ++run;
        } else if (run > 0) {
            ++runs;
            longest = std::max(longest, run);
            inAll += run;
            inShort += run < 12 ? run : 0;
            run = 0;
        }
    }
    EXPECT_GT(runs, 30) << "row " << bestRow;
    EXPECT_GT(inShort, inAll * 3 / 4) << "row " << bestRow << ", " << runs << " runs, longest " << longest;
}

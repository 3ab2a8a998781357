// A fresh start with no network at all, in picture mode: the globe shows
// the world overview the build ships under the unreachable default
// basemap, with land, sea and lakes where they are on the Earth, and the
// shipped place names over it; the log says which host did not answer.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The overview's own colours, with room for the globe's shading.
bool seaLike(QRgb p) { return qBlue(p) > qRed(p) + 30 && qBlue(p) > 170; }
bool landLike(QRgb p) { return qRed(p) > 200 && qGreen(p) > 195 && qBlue(p) > 170 && qRed(p) > qBlue(p) + 8; }
bool textLike(QRgb p) { return qGray(p) < 90; }

struct Shot {
    vesk::test::ProgramRun run;
    QImage picture;
};

Shot shoot(const std::string &at, const std::string &range, const std::vector<std::string> &extra = {})
{
    const fs::path home = vesk::test::freshProgramHome();
    std::vector<std::string> args{"--shot", "out.png", "--shot-size", "1000x700", "--panel", "none",
                                  "--goto", at,        "--range",     range,      "--pitch", "-90"};
    args.insert(args.end(), extra.begin(), extra.end());
    Shot shot;
    shot.run = vesk::test::runProgramToEnd(home, args, vesk::test::kOfflineProgramEnv, "unshare -n");
    shot.picture = QImage(QString::fromStdString((home / "out.png").string())).convertToFormat(QImage::Format_RGB32);
    return shot;
}

struct Counts {
    double sea = 0, land = 0, text = 0;
};

// Shares of the map area (below the ribbon, above the status bar, left of
// the map's corner controls).
Counts countMap(const QImage &picture)
{
    long sea = 0, land = 0, text = 0, all = 0;
    for (int y = 140; y < picture.height() - 40; y += 2)
        for (int x = 10; x < picture.width() - 110; x += 2) {
            const QRgb p = picture.pixel(x, y);
            sea += seaLike(p);
            land += landLike(p);
            text += textLike(p);
            ++all;
        }
    return {double(sea) / all, double(land) / all, double(text) / all};
}

QRgb centre(const QImage &picture) { return picture.pixel(picture.width() / 2, 124 + (picture.height() - 124 - 24) / 2); }

} // namespace

TEST(WorldOverviewPicture, TheEarthShowsOfflineFromTheFirstStart)
{
    VESK_REQUIRE_TOOL(fs::exists(vesk::test::buildDir() / "app" / "data" / "world.pmtiles"),
                      "world.pmtiles (made from the Debian package gmt-gshhg-low)");
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("unshare") && vesk::test::runCommand("unshare -n true") == 0,
                      "a private network namespace (unshare -n, util-linux; needs root or CAP_SYS_ADMIN)");
    struct View {
        const char *name;
        const char *at;
        const char *range;
        bool centreIsWater;
        double leastSea, leastLand;
    };
    const std::vector<View> views = {
        // The whole disc over the Gulf of Guinea: Africa and the Atlantic.
        {"Africa and the Atlantic", "0, 0", "20000000", true, 0.25, 0.10},
        // Central Europe: land with the Alpine lakes and the seas at its edges.
        {"the Alps", "46.0, 8.0", "2000000", false, 0.02, 0.55},
        // Lake Huron: a lake drawn as water inside the land.
        {"Lake Huron", "44.8, -82.4", "900000", true, 0.25, 0.20},
    };
    for (const View &view : views) {
        const Shot shot = shoot(view.at, view.range);
        ASSERT_EQ(shot.run.exitCode, 0) << view.name << "\n" << shot.run.output;
        ASSERT_FALSE(shot.picture.isNull()) << view.name;
        const Counts counts = countMap(shot.picture);
        EXPECT_GT(counts.sea, view.leastSea) << view.name;
        EXPECT_GT(counts.land, view.leastLand) << view.name;
        const QRgb middle = centre(shot.picture);
        EXPECT_EQ(seaLike(middle), view.centreIsWater)
            << view.name << " centre " << qRed(middle) << "," << qGreen(middle) << "," << qBlue(middle);
        EXPECT_EQ(landLike(middle), !view.centreIsWater) << view.name;
        // Said in the log: the default basemap's host did not answer.
        EXPECT_NE(shot.run.output.find("is not answering"), std::string::npos) << view.name << "\n" << shot.run.output;
    }
    // The shipped place names over it.
    const Shot plain = shoot("46.0, 8.0", "2000000");
    const Shot named = shoot("46.0, 8.0", "2000000", {"--overlay", "placeNames"});
    ASSERT_EQ(named.run.exitCode, 0) << named.run.output;
    EXPECT_GT(countMap(named.picture).text, countMap(plain.picture).text + 0.002);
}

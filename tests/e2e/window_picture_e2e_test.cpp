// Picture mode of the whole window: the command row, ribbon, panes and
// status bar at their sizes and colours, and --tab, --panel and --open-link
// acting on what the picture shows.
#include "tests/e2e/PictureCompare.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>

namespace fs = std::filesystem;

namespace {

struct Shot {
    int exitCode = -1;
    std::string output;
    QImage picture;
};

Shot shoot(const fs::path &home, const std::string &name, const std::vector<std::string> &extra)
{
    const fs::path own = home / name; // each run has its own home
    for (const char *sub : {"config", "data", "cache", "runtime"})
        fs::create_directories(own / sub);
    std::string command = "cd " + vesk::test::shellQuote(own.string()) + " && env HOME=" + vesk::test::shellQuote(own.string()) +
                          " XDG_CONFIG_HOME=" + vesk::test::shellQuote((own / "config").string()) +
                          " XDG_DATA_HOME=" + vesk::test::shellQuote((own / "data").string()) +
                          " XDG_CACHE_HOME=" + vesk::test::shellQuote((own / "cache").string()) +
                          " XDG_RUNTIME_DIR=" + vesk::test::shellQuote((own / "runtime").string()) +
                          " LIBGL_ALWAYS_SOFTWARE=1 VESK_NO_SUPERVISOR=1 VESK_NO_START_LOCATION=1 ";
    if (!std::getenv("DISPLAY"))
        command += vesk::test::xvfbRun();
    command += vesk::test::shellQuote(VESK_PROGRAM);
    std::vector<std::string> args{"--shot", "shot.png", "--shot-size", "800x600", "--shot-delay", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const auto &a : args)
        command += " " + vesk::test::shellQuote(a);
    command += " 2>&1";
    Shot shot;
    shot.exitCode = vesk::test::runCommand(command, &shot.output);
    shot.picture = QImage(QString::fromStdString((own / "shot.png").string())).convertToFormat(QImage::Format_RGB32);
    return shot;
}

// Share of a row's pixels that have exactly this colour.
double rowShare(const QImage &image, int y, QRgb colour)
{
    int hits = 0;
    for (int x = 0; x < image.width(); ++x)
        hits += (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return double(hits) / image.width();
}

using vesk::test::sameRegion;

} // namespace

TEST(WindowPictureE2E, ShellAtItsSizesAndColoursAndCommandsActing)
{
    const fs::path home = vesk::test::makeTempDir("window");
    const std::map<std::string, std::vector<std::string>> runs = {
        {"plain", {}},
        {"view", {"--tab", "view"}},
        {"basemaps", {"--panel", "basemaps"}},
        {"none", {"--panel", "none"}},
        {"teamsync", {"--panel", "teamsync"}},
        {"invite", {"--open-link", "quorvale://sync?code=ABC123"}},
        {"link", {"--open-link", "geo:10,20"}},
        {"goto", {"--goto", "10, 20"}},
    };
    std::map<std::string, std::future<Shot>> pending;
    for (const auto &[name, extra] : runs)
        pending[name] = std::async(std::launch::async, shoot, home, name, extra);
    std::map<std::string, Shot> shots;
    for (auto &[name, future] : pending) {
        shots[name] = future.get();
        ASSERT_EQ(shots[name].exitCode, 0) << name << "\n" << shots[name].output;
        ASSERT_EQ(shots[name].picture.size(), QSize(800, 600)) << name;
    }
    const QImage &plain = shots["plain"].picture;
    const QRgb title = qRgb(0x0e, 0x11, 0x14);
    const QRgb panel = qRgb(0x20, 0x25, 0x2a);
    const QRgb outline = qRgb(0, 0, 0);

    // The command row: 36 px in the title colour, the ribbon's page below it.
    EXPECT_GT(rowShare(plain, 18, title), 0.4);
    EXPECT_GT(rowShare(plain, 60, panel), 0.4);
    // The status bar: 28 px at the bottom in the title colour under a black rule.
    EXPECT_GT(rowShare(plain, 600 - 28, outline), 0.9);
    EXPECT_GT(rowShare(plain, 600 - 3, title), 0.3);

    // --tab view shows another ribbon page; the command row stays as it was
    // apart from the tab that is open.
    const QRect ribbonPage(0, 40, 800, 70);
    EXPECT_FALSE(sameRegion(plain, shots["view"].picture, ribbonPage));

    // --panel: the Basemaps page opens in the side column; none leaves the
    // map the whole width.
    const QRect sideColumn(800 - 200, 200, 150, 150);
    EXPECT_FALSE(sameRegion(shots["basemaps"].picture, plain, QRect(800 - 280, 140, 260, 30)));
    EXPECT_FALSE(sameRegion(shots["none"].picture, plain, sideColumn));
    // --panel teamsync opens the Team Sync page; a session invite opens the
    // same page, with its code in the form (the header rows are the same).
    const QRect sideHeader(800 - 280, 140, 260, 30);
    EXPECT_FALSE(sameRegion(shots["teamsync"].picture, plain, sideHeader));
    EXPECT_FALSE(sameRegion(shots["teamsync"].picture, shots["basemaps"].picture, sideHeader));
    EXPECT_TRUE(sameRegion(shots["invite"].picture, shots["teamsync"].picture, sideHeader));

    // --open-link with a point: the camera goes there as --goto takes it, so
    // the centre read-out of the status bar is the same, and not the start's.
    const QRect readout(0, 600 - 26, 380, 24);
    EXPECT_TRUE(sameRegion(shots["link"].picture, shots["goto"].picture, readout));
    EXPECT_FALSE(sameRegion(shots["link"].picture, plain, readout));
}

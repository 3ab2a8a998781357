// Picture mode with the measuring, profile, viewshed and point commands over
// a flat terrain archive made here: every run settles and exits 0, and the
// picture shows what each asked for (the purple measured line, the profile
// chart in the task area, the viewshed's green drape, the Point Info page),
// and --panel opens the Viewshed and Point Info pages by name.
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <functional>
#include <future>
#include <map>

namespace fs = std::filesystem;

namespace {

using vesk::test::ProgramRun;

// A one-tile archive of one colour: terrarium heights or a basemap picture.
fs::path oneTileArchive(const fs::path &dir, const char *name, QRgb colour)
{
    const fs::path path = dir / name;
    EXPECT_EQ(vesk::test::writeOneTileArchive(path, 2, colour), "");
    return path;
}

struct Shot {
    ProgramRun run;
    QImage picture;
};

Shot shoot(const fs::path &home, const std::vector<std::string> &args)
{
    // Terrain, basemap, weather and tide services all at a closed local port.
    const std::string env = std::string(vesk::test::kOfflineProgramEnv) +
                            " VESK_OPEN_METEO_URL='http://127.0.0.1:9' VESK_MET_NORWAY_URL='http://127.0.0.1:9'"
                            " VESK_MARINE_URL='http://127.0.0.1:9'";
    Shot shot;
    shot.run = vesk::test::runProgramToEnd(home, args, env);
    shot.picture = QImage(QString::fromStdString((home / "shot.png").string())).convertToFormat(QImage::Format_RGB32);
    return shot;
}

int countPixels(const QImage &picture, const QRect &area, const std::function<bool(QRgb)> &wanted)
{
    int count = 0;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += wanted(picture.pixel(x, y));
    return count;
}

// The viewshed drape (46, 204, 113 at a third) over the grey basemap.
bool drapeGreen(QRgb p) { return qGreen(p) > qRed(p) + 25 && qGreen(p) > qBlue(p) + 10; }
// The measured line, #a855f7.
bool measurePurple(QRgb p) { return qBlue(p) > 190 && qRed(p) > 130 && qRed(p) < 210 && qGreen(p) < 130; }
// The profile chart's line #d97824 and its fill of #f97316 over the panel.
bool chartOrange(QRgb p) { return qRed(p) > 2 * qBlue(p) + 20 && qRed(p) > qGreen(p) + 20 && qRed(p) > 50; }

int differingPixels(const QImage &a, const QImage &b, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

} // namespace

TEST(AnalysisHooksE2E, EachCommandSettlesAndShowsItsResult)
{
    const fs::path shared = vesk::test::makeTempDir("analysis-archives");
    const fs::path terrain = oneTileArchive(shared, "flat_relief.pmtiles", qRgb(132, 0, 0)); // 1024 m
    const fs::path basemap = oneTileArchive(shared, "grey.pmtiles", qRgb(90, 90, 90));
    const std::vector<std::string> common = {"--shot",
                                             "shot.png",
                                             "--shot-size",
                                             "1000x700",
                                             "--shot-delay",
                                             "0",
                                             "--map-archive",
                                             basemap.string(),
                                             "--terrain-archive",
                                             terrain.string(),
                                             "--goto",
                                             "10, 20",
                                             "--range",
                                             "30000",
                                             "--pitch",
                                             "-90"};
    const std::map<std::string, std::vector<std::string>> runs = {
        {"plain", {"--panel", "none"}},
        {"viewshed", {"--panel", "none", "--viewshed", "10, 20"}},
        {"measure", {"--panel", "none", "--measure", "distance; 10, 19.9; 10, 20.1"}},
        {"profile", {"--panel", "none", "--profile", "10, 19.96; 10, 20.04"}},
        {"point", {"--panel", "none", "--point-info", "10.001, 20.001"}},
        {"viewshed page", {"--panel", "viewshed"}},
        {"point page", {"--panel", "pointinfo"}},
    };
    std::map<std::string, std::future<Shot>> pending;
    for (const auto &[name, extra] : runs) {
        const fs::path home = vesk::test::freshProgramHome();
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        pending[name] = std::async(std::launch::async, shoot, home, args);
    }
    std::map<std::string, Shot> shots;
    for (auto &[name, future] : pending) {
        SCOPED_TRACE(name);
        shots[name] = future.get();
        const Shot &shot = shots[name];
        // Exit 0 in picture mode: the map settled and the picture was written.
        ASSERT_EQ(shot.run.exitCode, 0) << shot.run.output;
        EXPECT_EQ(shot.run.output.find("still loading"), std::string::npos) << shot.run.output;
        ASSERT_EQ(shot.picture.size(), QSize(1000, 700));
    }
    const QImage &plain = shots["plain"].picture;
    // The map: below the command row and ribbon, above the status bar, and
    // left of the side column the point run opens.
    const QRect map(0, 160, 640, 700 - 160 - 40);

    // The viewshed from the middle of the view: a 2 m eye over flat ground
    // sees about 5 km around, a green disc in a 30 km wide view.
    const int plainGreen = countPixels(plain, map, drapeGreen);
    const int viewshedGreen = countPixels(shots["viewshed"].picture, map, drapeGreen);
    EXPECT_GT(viewshedGreen, plainGreen + map.width() * map.height() / 50) << plainGreen << " " << viewshedGreen;

    // The measured line crosses the view from west to east.
    const int plainPurple = countPixels(plain, map, measurePurple);
    const int measured = countPixels(shots["measure"].picture, map, measurePurple);
    EXPECT_GT(measured, plainPurple + 200) << plainPurple << " " << measured;

    // The profile opens the task area under the map: the panel's own
    // background, and across it the chart's line (level over flat ground).
    const QRect lower(0, 350, 1000, 700 - 350 - 28);
    const auto panelBackground = [](QRgb p) { return (p & 0xffffff) == 0x20252a; };
    const int plainPanel = countPixels(plain, lower, panelBackground);
    const int panel = countPixels(shots["profile"].picture, lower, panelBackground);
    EXPECT_GT(panel, plainPanel + lower.width() * 80) << plainPanel << " " << panel;
    const int plainOrange = countPixels(plain, lower, chartOrange);
    const int chart = countPixels(shots["profile"].picture, lower, chartOrange);
    EXPECT_GT(chart, plainOrange + 1500) << plainOrange << " " << chart;

    // Point Info opens the side column at the right, which the plain run,
    // with every pane closed, leaves to the map.
    const QRect side(1000 - 250, 180, 230, 220);
    EXPECT_GT(differingPixels(plain, shots["point"].picture, side), side.width() * side.height() / 3);
    // The others leave the side column closed.
    for (const char *name : {"viewshed", "measure", "profile"})
        EXPECT_LT(differingPixels(plain, shots[name].picture, side), side.width() * side.height() / 3) << name;
    // --panel opens either page by name, each a page of its own where the
    // plain run shows the map.
    const QImage &viewshedPage = shots["viewshed page"].picture;
    const QImage &pointPage = shots["point page"].picture;
    EXPECT_GT(differingPixels(plain, viewshedPage, side), side.width() * side.height() / 3);
    EXPECT_GT(differingPixels(plain, pointPage, side), side.width() * side.height() / 3);
    EXPECT_GT(differingPixels(viewshedPage, pointPage, side), 500);
}

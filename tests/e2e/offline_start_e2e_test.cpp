// Picture mode on a machine that cannot reach any outside host, with only
// local archives to show: a host name that does not resolve, a port that
// refuses, and a server that takes connections and never answers. Each run
// must settle and exit 0 with the archive's imagery in the picture; a
// tilted view over a terrain archive must show its relief.
#include "tests/support/SilentPort.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <iostream>

#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using vesk::test::freshProgramHome;
using vesk::test::LoopbackHttpServer;
using vesk::test::ProgramRun;

constexpr QRgb kMeadow = qRgb(40, 170, 60);

using vesk::test::SilentPort;

// Environment words that send every outside service of the program to
// `base` ("http://host:port"), libcurl's and Qt's proxies included, so even
// a host the program knows by name meets the same dead end.
std::string deadEndEnv(const std::string &base)
{
    std::string env = "VESK_NO_UPDATE=1 VESK_NO_START_LOCATION=1";
    env += " VESK_TERRAIN_URL='" + base + "/{z}/{x}/{y}.webp'";
    for (const char *name :
         {"VESK_OPENFREEMAP_URL", "VESK_STYLE_TWEAKS_URL", "VESK_API_BASE", "VESK_PACKAGE_INDEX", "VESK_PLUGIN_CATALOG",
          "VESK_PLACE_SEARCH_URL", "VESK_OPEN_METEO_URL", "VESK_MET_NORWAY_URL", "VESK_MARINE_URL", "VESK_WHEREAMI_URL"})
        env += std::string(" ") + name + "='" + base + "/service'";
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        env += std::string(" ") + name + "='" + base + "'";
    env += " no_proxy= NO_PROXY=";
    return env;
}

// Metres of a range of ridges 1,000 m high on a 1,500 m plateau, about 8 km apart.
double ridges(double lat, double lon) { return 1500.0 + 1000.0 * std::sin(lat * 80.0) * std::cos(lon * 60.0); }

struct Archives {
    fs::path map;
    fs::path terrain;
};

Archives writeArchives(const fs::path &home, bool relief)
{
    Archives a{home / "meadow.pmtiles", home / (relief ? "ridges.pmtiles" : "plateau.pmtiles")};
    EXPECT_EQ(vesk::test::writeOneTileArchive(a.map, 2, kMeadow), "");
    const auto height = relief ? std::function<double(double, double)>(ridges)
                               : std::function<double(double, double)>([](double, double) { return 1500.0; });
    EXPECT_EQ(vesk::test::writeTerrariumArchive(a.terrain, 45.9, 7.3, 47.0, 8.7, 6, 10, height), "");
    return a;
}

struct TimedRun {
    ProgramRun run;
    double seconds = 0;
    QImage picture;
};

TimedRun shoot(const fs::path &home, const Archives &archives, const std::string &env, const std::vector<std::string> &camera,
               const std::string &launcher = {})
{
    std::vector<std::string> args{
        "--shot", "out.png",       "--shot-size",         "640x480",           "--panel",
        "none",   "--map-archive", archives.map.string(), "--terrain-archive", archives.terrain.string()};
    args.insert(args.end(), camera.begin(), camera.end());
    fs::remove(home / "out.png");
    const auto start = std::chrono::steady_clock::now();
    TimedRun timed;
    timed.run = vesk::test::runProgramToEnd(home, args, env, launcher);
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timed.picture = QImage(QString::fromStdString((home / "out.png").string()));
    return timed;
}

bool meadowLike(QRgb p) { return qGreen(p) > 60 && qGreen(p) > qRed(p) + 30 && qGreen(p) > qBlue(p) + 30; }

// The spread of brightness over the ground pixels of a band of rows: a lit
// relief shades the one-colour imagery, a flat plateau leaves it even.
double groundBrightnessSpread(const QImage &picture, int top, int bottom)
{
    double sum = 0, squares = 0;
    int count = 0;
    for (int y = top; y < bottom; y += 2)
        for (int x = 20; x < picture.width() - 20; x += 2) {
            const QRgb p = picture.pixel(x, y);
            if (!meadowLike(p))
                continue;
            const double v = qGreen(p);
            sum += v;
            squares += v * v;
            ++count;
        }
    if (count < 100)
        return 0;
    const double mean = sum / count;
    return std::sqrt(std::max(0.0, squares / count - mean * mean));
}

const std::vector<std::string> kStraightDown{"--goto", "46.45, 8.0", "--range", "45000"};
const std::vector<std::string> kTilted{"--goto", "46.45, 8.0", "--range", "45000", "--pitch", "-25"};

TEST(OfflineStartE2E, LocalArchivesSettleWhateverTheOutsideHostsDo)
{
    // A name that does not resolve is looked up in a network of the run's
    // own, with no interface up: the resolver fails at once and no query
    // leaves the machine.
    VESK_REQUIRE_TOOL(vesk::test::haveProgram("unshare") && vesk::test::runCommand("unshare -n true") == 0,
                      "a private network namespace (unshare -n, util-linux; needs root or CAP_SYS_ADMIN)");
    const auto home = freshProgramHome();
    const Archives archives = writeArchives(home, false);
    const SilentPort hanging;
    ASSERT_NE(hanging.port(), 0);
    // Every answer 200 and nothing a tile: text, or the start of a PNG
    // that goes on as filler (and as a proxy, the same to every request).
    std::atomic<int> answers{0};
    LoopbackHttpServer garbage([&](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        if (answers++ % 2 == 0) {
            response.headers = {{"Content-Type", "text/html"}};
            response.body = "<html><body>Service temporarily moved</body></html>";
        } else {
            response.headers = {{"Content-Type", "image/png"}};
            response.body = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'x');
        }
        return response;
    });
    struct Case {
        const char *name;
        std::string base;
        double withinSeconds; // the request time-outs and the capture delay
        const char *launcher;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:9", 60, ""},
        {"name that does not resolve", "http://tiles.invalid", 60, "unshare -n"},
        {"hanging", "http://127.0.0.1:" + std::to_string(hanging.port()), 110, ""},
        {"answers that are no tiles", garbage.url(""), 60, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TimedRun timed = shoot(home, archives, deadEndEnv(c.base), kStraightDown, c.launcher);
        std::cout << c.name << ": settled and written in " << timed.seconds << " s\n";
        EXPECT_EQ(timed.run.exitCode, 0) << timed.run.output;
        EXPECT_EQ(timed.run.output.find("still loading"), std::string::npos) << timed.run.output;
        EXPECT_LT(timed.seconds, c.withinSeconds);
        ASSERT_FALSE(timed.picture.isNull()) << timed.run.output;
        const QRgb centre = timed.picture.pixel(320, 300);
        EXPECT_TRUE(meadowLike(centre)) << qRed(centre) << "," << qGreen(centre) << "," << qBlue(centre);
    }
    EXPECT_GT(answers.load(), 0) << "the program asked the garbage server nothing";
}

TEST(OfflineStartE2E, TiltedViewShowsTheArchivesImageryAndRelief)
{
    const auto home = freshProgramHome();
    const TimedRun flat = shoot(home, writeArchives(home, false), deadEndEnv("http://127.0.0.1:9"), kTilted);
    ASSERT_EQ(flat.run.exitCode, 0) << flat.run.output;
    ASSERT_FALSE(flat.picture.isNull());
    // The relief under hosts that never answer: the terrain's tiles must not
    // wait for them for ever (a grey globe that never settles).
    const SilentPort hanging;
    ASSERT_NE(hanging.port(), 0);
    const TimedRun relief =
        shoot(home, writeArchives(home, true), deadEndEnv("http://127.0.0.1:" + std::to_string(hanging.port())), kTilted);
    EXPECT_EQ(relief.run.output.find("still loading"), std::string::npos) << relief.run.output;
    ASSERT_EQ(relief.run.exitCode, 0) << relief.run.output;
    ASSERT_FALSE(relief.picture.isNull());

    // Below the horizon the ground shows the meadow's imagery, not the
    // grey of a globe without it.
    int meadow = 0, ground = 0;
    for (int y = 330; y < 470; y += 4)
        for (int x = 20; x < 620; x += 4, ++ground)
            meadow += meadowLike(relief.picture.pixel(x, y)) ? 1 : 0;
    EXPECT_GT(meadow, ground * 3 / 4) << meadow << " of " << ground;
    // The ridges shade it; the plateau does not.
    const double flatSpread = groundBrightnessSpread(flat.picture, 330, 470);
    const double reliefSpread = groundBrightnessSpread(relief.picture, 330, 470);
    EXPECT_GT(reliefSpread, 8.0) << "flat " << flatSpread;
    EXPECT_GT(reliefSpread, 3.0 * flatSpread + 2.0) << "flat " << flatSpread << ", relief " << reliefSpread;
}

TEST(OfflineStartE2E, HostsThatNeverAnswerAreGivenUpSoonAndNamed)
{
    // Captive portals and dead links take the connection and say nothing.
    // The terrain beyond the archive's zoom levels is asked of the online
    // host: the run gives it up after a bounded silence, settles with the
    // archive's picture and names the host that did not answer.
    const auto home = freshProgramHome();
    const Archives archives = writeArchives(home, true);
    const SilentPort hanging;
    ASSERT_NE(hanging.port(), 0);
    const std::string host = "127.0.0.1:" + std::to_string(hanging.port());
    const TimedRun timed = shoot(home, archives, deadEndEnv("http://" + host), kTilted);
    std::cout << "hanging hosts: settled and written in " << timed.seconds << " s\n";
    EXPECT_EQ(timed.run.exitCode, 0) << timed.run.output;
    EXPECT_EQ(timed.run.output.find("still loading"), std::string::npos) << timed.run.output;
    // Ten seconds of silence, the capture delay and a busy machine's start;
    // far below the minute a transfer used to wait.
    EXPECT_LT(timed.seconds, 40.0);
    EXPECT_NE(timed.run.output.find("The tile host " + host + " is not answering"), std::string::npos) << timed.run.output;
    ASSERT_FALSE(timed.picture.isNull());
    EXPECT_TRUE(meadowLike(timed.picture.pixel(320, 400)));
}

TEST(OfflineStartE2E, WithoutADisplayOneSentenceAndExitOne)
{
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"picture mode, no display", {{"DISPLAY", ""}}, {"--shot", "out.png"}},
        {"plain start under the supervisor, no display", {{"DISPLAY", ""}, {"VESK_NO_SUPERVISOR", ""}}, {}},
        {"display that cannot be opened", {{"DISPLAY", ":987"}}, {"--shot", "out.png"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto home = freshProgramHome(); // each run's output in a file of its own
        vesk::test::RunningProgram program(home, c.args, c.env);
        const vesk::test::ProgramEnd end = program.waitForEnd(std::chrono::seconds(60));
        ASSERT_TRUE(end.ended);
        EXPECT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(end.exitCode, 1);
        const std::string out = program.output();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(out.rfind("VESKGIS ", 0), 0u) << out;
        EXPECT_NE(out.find("xvfb-run"), std::string::npos) << out;
    }
}

} // namespace

// The whole program in picture mode against what hostile or broken sources
// do: a download whose every tile is an error message, a stop signal in the
// middle of a run, a left-over settings folder of a run that was killed,
// and a replay log that is a pipe.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vesk::test::LoopbackHttpServer;

namespace {

// Matches on the name prefix alone, so a folder counts whichever process made it. The order of the
// names is whatever the directory gives; callers should rely on the count, or on an index only
// when one name is left. A missing `tmp` makes the iterator throw.
std::vector<std::string> shotSettingsFolders(const fs::path &tmp)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().rfind("veskgis-shot-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// The id of a process that has ended and been reaped.
pid_t goneProcessId()
{
    // The child leaves through _exit, which skips the exit handlers and the flushing of stdio
    // buffers it copied from the test process.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    // Until it is reaped, an ended child stays a zombie whose id still counts as existing, so a
    // check for a live process would find it.
    waitpid(child, &status, 0);
    return child;
}

} // namespace

TEST(HostileHostsE2E, ADownloadOfErrorMessagesSavesNothingAndFailsThePictureRun)
{
    // The header promises a WebP image while the body is JSON, so the content type alone does not
    // give the error away.
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response r;
        r.headers = {{"Content-Type", "image/webp"}};
        r.body = R"({"error":"over quota"})";
        return r;
    });
    const fs::path home = vesk::test::freshProgramHome();
    const fs::path saved = home / "saved";
    // With the base map set to none and addresses off, terrain is the one kind of tile left to
    // download, and its address points at the server above.
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(
        home,
        {"--shot", "out/d.png", "--shot-size", "640x480", "--shot-delay", "0", "--download-area", "46.0,7.0,46.02,7.03",
         "--download-basemap", "none", "--download-terrain", "3", "--download-addresses", "off", "--download-to", saved.string()},
        "VESK_NO_UPDATE=1 VESK_NO_START_LOCATION=1 VESK_OPENFREEMAP_URL='http://127.0.0.1:9/planet' VESK_TERRAIN_URL=" +
            vesk::test::shellQuote(server.url("/{z}/{x}/{y}.webp")));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("No tiles downloaded"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("the download failed; the run counts as failed"), std::string::npos) << run.output;
    // A missing folder and an empty one both pass; a file or subfolder inside is reported by its
    // path.
    if (fs::exists(saved))
        for (const auto &entry : fs::recursive_directory_iterator(saved))
            ADD_FAILURE() << "left behind: " << entry.path();
    // Without a request the checks above could pass on a download that never reached the error
    // messages.
    EXPECT_GT(server.requestCount(), 0u);
}

TEST(HostileHostsE2E, PictureRunsLeaveNoSettingsFolderWhenStoppedOrKilled)
{
    const fs::path home = vesk::test::freshProgramHome();
    const fs::path tmp = home / "tmp";
    fs::create_directories(tmp);
    // What a killed run left, and a folder of a process that still runs.
    const fs::path stale = tmp / ("veskgis-shot-" + std::to_string(goneProcessId()) + "-a1b2c3");
    const fs::path live = tmp / ("veskgis-shot-" + std::to_string(getpid()) + "-d4e5f6");
    fs::create_directories(stale);
    // A file two levels down means the stale folder goes only if its contents are removed too.
    vesk::test::writeFile(stale / "QUORVALE" / "VESKGIS.ini", "[a]\nb=1\n");
    fs::create_directories(live);

    // TMPDIR puts the run's own folder beside the two made here, and the long delay keeps the run
    // waiting when the signal comes.
    vesk::test::RunningProgram program(home, {"--shot", "out/s.png", "--shot-delay", "600000"},
                                       {{"TMPDIR", tmp.string()},
                                        {"VESK_NO_UPDATE", "1"},
                                        {"VESK_NO_START_LOCATION", "1"},
                                        {"VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp"}});
    ASSERT_TRUE(program.waitForWindow(std::chrono::seconds(60))) << program.output();
    EXPECT_FALSE(fs::exists(stale)) << "the folder of a run that is gone is removed";
    EXPECT_TRUE(fs::exists(live)) << "a running process keeps its folder";
    EXPECT_EQ(shotSettingsFolders(tmp).size(), 2u) << "this run's own and the live one";

    program.sendSignal(SIGTERM);
    const vesk::test::ProgramEnd end = program.waitForEnd(std::chrono::seconds(30));
    ASSERT_TRUE(end.ended) << program.output();
    EXPECT_TRUE(end.exited) << "killed by signal " << end.signal;
    // SIGTERM is 15, so the code is 143, returned by a normal exit rather than by death from the
    // signal.
    EXPECT_EQ(end.exitCode, 128 + SIGTERM) << program.output();
    EXPECT_FALSE(fs::exists(home / "out" / "s.png"));
    const auto left = shotSettingsFolders(tmp);
    // Must stop the test on failure, as the next line reads the first element.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(tmp / left[0], live);
}

TEST(HostileHostsE2E, ReplayOfAPipeIsRefusedAtOnce)
{
    const fs::path home = vesk::test::freshProgramHome();
    const fs::path fifo = home / "live.nmea";
    // Nothing writes to this pipe, so a plain blocking open for reading would wait for ever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    const vesk::test::ProgramRun run = vesk::test::runProgramToEnd(
        home, {"--shot", "out/r.png", "--shot-delay", "0", "--gnss-replay", fifo.string()}, vesk::test::kOfflineProgramEnv);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A refused replay leaves the picture run successful, unlike the failed download above, which
    // exits 1.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("live.nmea is not a regular file; only a recorded log file can be replayed"), std::string::npos)
        << run.output;
    EXPECT_LT(seconds, 90.0);
}

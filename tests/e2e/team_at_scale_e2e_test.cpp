// The whole program with a crowd on its TAK server: a relay built from
// `ws` and @tak-ps/node-cot sends hundreds of devices' reports (or a flood
// of devices never heard before) while the window must keep answering,
// show every device, send its own report every 4 s, and close and save at
// once when told to.
#include "tests/app/team/TakCrowd.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <functional>
#include <iostream>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::test::ProgramEnd;
using vesk::test::RunningProgram;
using vesk::test::TakCrowd;

namespace {

constexpr auto kWindowWait = std::chrono::seconds(180);
// The start of the program (first paint, the globe's set-up) is not part of
// the measure of the GUI thread's stalls.
constexpr int kWarmUpMs = 6000;

// A home whose settings give the user a callsign and a position set on the
// map, so the program reports itself from the start.
fs::path teamHome()
{
    const fs::path home = vesk::test::freshProgramHome();
    vesk::test::writeFile(home / "config" / "QUORVALE" / "VESKGIS.conf",
                          "[gps]\nmanualLat=40.25\nmanualLon=-120.25\n\n[team]\ncallsign=Base\nlocalMesh=false\n");
    return home;
}

// The number after `key` on the last log line holding it; -1 when none.
long long logNumber(const std::string &log, const std::string &key)
{
    const std::size_t at = log.rfind(key);
    if (at == std::string::npos)
        return -1;
    return std::strtoll(log.c_str() + at + key.size(), nullptr, 10);
}

struct Walk {
    long long longestStallMs = -1; // what the GUI thread itself spent in its longest late turn
    long long longestWaitMs = -1;  // the longest late turn by the wall clock
    long long rosterRows = -1;
    long long onMap = -1;
    long long connected = -1;
    std::vector<double> reportGapsMs;
    double closeSeconds = 0;
    bool sessionWritten = false;
    long peakKiB = 0;
    std::string output;
};

// Runs the program on the crowd until the crowd is done, then stops it as
// a supervisor would (SIGTERM) and reads what it logged.
Walk walk(int contacts, int rate, int seconds, bool fresh)
{
    Walk result;
    TakCrowd crowd(contacts, rate, seconds, fresh);
    EXPECT_TRUE(crowd.waitFor([&] { return crowd.port() > 0; }, 30s)) << "the relay did not start";
    if (crowd.port() <= 0)
        return result;
    const fs::path home = teamHome();
    const fs::path session = vesk::test::programDataFolder(home) / "session.veskproj";
    RunningProgram program(home, {"--tak", "ws://127.0.0.1:" + std::to_string(crowd.port())},
                           {{"VESK_STALL_WATCH", std::to_string(kWarmUpMs)}, {"VESK_NO_LOCAL_MESH", "1"}});
    EXPECT_TRUE(program.waitForWindow(kWindowWait)) << program.output();
    EXPECT_TRUE(crowd.waitFor([&] { return crowd.done(); }, std::chrono::seconds(seconds + 120))) << "the crowd did not finish";
    // The peak while the program still runs (its /proc entry goes with it).
    result.peakKiB = program.peakMemoryKiB();
    std::error_code ec;
    fs::remove(session, ec);
    const auto stopAt = std::chrono::steady_clock::now();
    program.sendSignal(SIGTERM);
    const ProgramEnd end = program.waitForEnd(30s);
    result.closeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
    EXPECT_TRUE(end.ended && end.exited) << program.output();
    result.sessionWritten = fs::exists(session);
    crowd.poll(0);
    result.output = program.output();
    // The figures go to the program's standard error (and its log file).
    const std::string log = result.output;
    result.longestStallMs = logNumber(log, "GUI thread: longest stall ");
    result.longestWaitMs = logNumber(log, "(longest wait ");
    result.rosterRows = logNumber(log, "Team at quit: ");
    result.onMap = logNumber(log, " roster rows, ");
    result.connected = logNumber(log, " on the map, ");
    for (std::size_t i = 1; i < crowd.reports().size(); ++i)
        result.reportGapsMs.push_back(crowd.reports()[i] - crowd.reports()[i - 1]);
    double farthestMs = 0;
    for (std::size_t i = 1; i < result.reportGapsMs.size(); ++i)
        farthestMs = std::max(farthestMs, std::abs(result.reportGapsMs[i] - 4000.0));
    std::cout << "report gaps within " << farthestMs << " ms of 4 s" << std::endl;
    std::cout << "stall " << result.longestStallMs << " ms (wait " << result.longestWaitMs << " ms), roster " << result.rosterRows
              << ", map " << result.onMap << ", connected " << result.connected << ", reports " << crowd.reports().size()
              << ", close " << result.closeSeconds << " s, peak " << result.peakKiB / 1024 << " MiB" << std::endl;
    return result;
}

bool requireCrowd() { return TakCrowd::available(); }

// The own reports: each 4 s after the one before, give or take 0.5 s. They
// come from a thread of their own, so the GUI thread's stalls do not move
// them (the first report goes out when the link opens, off the beat).
void expectSteadyReports(const Walk &w, std::size_t atLeast)
{
    ASSERT_GE(w.reportGapsMs.size(), atLeast + 1) << w.output;
    for (std::size_t i = 1; i < w.reportGapsMs.size(); ++i) {
        EXPECT_GE(w.reportGapsMs[i], 3500.0) << "report " << i;
        EXPECT_LE(w.reportGapsMs[i], 4500.0) << "report " << i;
    }
}

// The GUI thread's longest stall allowed here (what the thread itself
// spent in its longest late turn). A window on a shared machine with a
// software renderer measures about 55 ms at 500 contacts and 80-95 ms at
// 2,000 (the map paints new labels a few milliseconds per turn); a crowd
// that is handled per event holds it for seconds.
constexpr long long kLongestStallMs = 1000;

// A crowd of `contacts` reporting at 1 Hz: every contact in the roster and
// counted while it reports, at least `onMapAtLeast` of them on the map, the
// own reports on time, a prompt close that saves, bounded memory.
void expectLiveCrowd(const Walk &w, long long contacts, long long onMapAtLeast)
{
    EXPECT_GE(w.longestStallMs, 0) << w.output;
    EXPECT_LE(w.longestStallMs, kLongestStallMs);
    EXPECT_EQ(w.rosterRows, contacts);
    EXPECT_GE(w.onMap, onMapAtLeast);
    EXPECT_LE(w.onMap, contacts);
    EXPECT_EQ(w.connected, contacts) << "every contact that reports counts as connected";
    expectSteadyReports(w, 4);
    EXPECT_LE(w.closeSeconds, 2.0);
    EXPECT_TRUE(w.sessionWritten);
    // A window with a handful of contacts takes about 450 MiB here.
    EXPECT_LT(w.peakKiB, 800L * 1024) << "peak resident memory in KiB";
}

} // namespace

TEST(TeamAtScaleE2E, FiveHundredContactsAtOneHertzStayLiveAndTheWindowAnswers)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    VESK_REQUIRE_TOOL(requireCrowd(), "@tak-ps/node-cot (tests/reference/links)");
    expectLiveCrowd(walk(500, 500, 25, false), 500, 500);
}

TEST(TeamAtScaleE2E, TwoThousandContactsAtOneHertzStayLiveAndTheWindowAnswers)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    VESK_REQUIRE_TOOL(requireCrowd(), "@tak-ps/node-cot (tests/reference/links)");
    // New contacts join the map in steps; their labels follow as the map
    // paints them between the window's other work (each label several
    // milliseconds): on a loaded machine not all 2,000 within the walk.
    expectLiveCrowd(walk(2000, 2000, 25, false), 2000, 400);
}

TEST(TeamAtScaleE2E, TwoHundredEventsASecondOverAThousandContacts)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    VESK_REQUIRE_TOOL(requireCrowd(), "@tak-ps/node-cot (tests/reference/links)");
    // A thousand devices heard once each within 5 s, then 200 a second.
    const Walk w = walk(1000, 200, 25, false);
    EXPECT_LE(w.longestStallMs, kLongestStallMs) << w.output;
    EXPECT_EQ(w.rosterRows, 1000);
    EXPECT_EQ(w.onMap, 1000);
    expectSteadyReports(w, 4);
    EXPECT_LE(w.closeSeconds, 2.0);
    EXPECT_TRUE(w.sessionWritten);
}

TEST(TeamAtScaleE2E, AFloodOfNewDevicesIsBoundedAndTheWindowClosesAndSaves)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    VESK_REQUIRE_TOOL(requireCrowd(), "@tak-ps/node-cot (tests/reference/links)");
    // 5,000 new uids a second for 15 s: far past the contact table's bound.
    const Walk w = walk(0, 5000, 15, true);
    EXPECT_LE(w.rosterRows, 20000) << w.output;
    EXPECT_GT(w.rosterRows, 1000);
    EXPECT_LE(w.closeSeconds, 2.0);
    EXPECT_TRUE(w.sessionWritten);
    EXPECT_GT(w.peakKiB, 0);
    EXPECT_LT(w.peakKiB, 1536L * 1024) << "peak resident memory in KiB";
}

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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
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

// The team's figures on a line "<prefix>R roster rows, M on the map, C
// connected" at `at` in the log.
struct TeamCounts {
    long long rosterRows = -1;
    long long onMap = -1;
    long long connected = -1;
};

TeamCounts teamCountsAt(const std::string &log, std::size_t at, std::size_t prefix)
{
    TeamCounts counts;
    const std::string line = log.substr(at + prefix, log.find('\n', at) - at - prefix);
    counts.rosterRows = std::strtoll(line.c_str(), nullptr, 10);
    counts.onMap = logNumber(line, " roster rows, ");
    counts.connected = logNumber(line, " on the map, ");
    return counts;
}

// Every "Team now: …" line of the log, in order.
std::vector<TeamCounts> teamSamples(const std::string &log)
{
    const std::string key = "Team now: ";
    std::vector<TeamCounts> samples;
    for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + key.size()))
        samples.push_back(teamCountsAt(log, at, key.size()));
    return samples;
}

struct Walk {
    long long longestStallMs = -1; // what the GUI thread itself spent in its longest late turn
    long long longestWaitMs = -1;  // the longest late turn by the wall clock
    long long rosterRows = -1;
    long long onMap = -1;
    long long connected = -1;
    // What the window showed every few seconds while the crowd reported.
    std::vector<TeamCounts> samples;
    std::vector<double> reportGapsMs;
    double closeSeconds = 0;
    bool sessionWritten = false;
    long peakKiB = 0;
    // Resident memory once the crowd is on the map (two thirds of the way)
    // and at its end.
    long settledKiB = 0;
    long endKiB = 0;
    std::string output;
};

// Resident memory of a running process in KiB (VmRSS), 0 when unknown.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// One window joined to its own crowd; several may run side by side.
struct Run {
    Run(int contacts, int rate, int seconds, bool fresh) : crowd(contacts, rate, seconds, fresh), seconds(seconds)
    {
        EXPECT_TRUE(crowd.waitFor([&] { return crowd.port() > 0; }, 30s)) << "the relay did not start";
        if (crowd.port() <= 0)
            return;
        const fs::path home = teamHome();
        session = vesk::test::programDataFolder(home) / "session.veskproj";
        program = std::make_unique<RunningProgram>(
            home, std::vector<std::string>{"--tak", "ws://127.0.0.1:" + std::to_string(crowd.port())},
            std::map<std::string, std::string>{{"VESK_STALL_WATCH", std::to_string(kWarmUpMs)}, {"VESK_NO_LOCAL_MESH", "1"}});
    }
    TakCrowd crowd;
    int seconds;
    fs::path session;
    std::unique_ptr<RunningProgram> program;
    Walk result;
};

// Waits for the windows, then for their crowds to end, reading each
// window's memory as its crowd goes; then stops each as a supervisor would
// (SIGTERM) and reads what it logged.
void walkAll(const std::vector<Run *> &runs)
{
    for (Run *run : runs)
        if (run->program)
            EXPECT_TRUE(run->program->waitForWindow(kWindowWait)) << run->program->output();
    const auto began = std::chrono::steady_clock::now();
    const auto deadline = began + std::chrono::seconds(runs.front()->seconds + 120);
    for (bool waiting = true; waiting && std::chrono::steady_clock::now() < deadline;) {
        waiting = false;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        for (Run *run : runs) {
            run->crowd.poll(run == runs.front() ? 100 : 0);
            if (!run->program || run->crowd.done() || !run->crowd.running())
                continue;
            waiting = true;
            const long kib = residentKiB(run->program->pid());
            if (run->result.settledKiB == 0 && elapsed >= run->seconds * 2.0 / 3.0)
                run->result.settledKiB = kib;
            if (kib > 0)
                run->result.endKiB = kib;
        }
    }
    for (Run *run : runs) {
        EXPECT_TRUE(run->crowd.done()) << "the crowd did not finish";
        if (!run->program)
            continue;
        Walk &result = run->result;
        // The peak while the program still runs (its /proc entry goes with it).
        result.peakKiB = run->program->peakMemoryKiB();
        std::error_code ec;
        fs::remove(run->session, ec);
        const auto stopAt = std::chrono::steady_clock::now();
        run->program->sendSignal(SIGTERM);
        const ProgramEnd end = run->program->waitForEnd(30s);
        result.closeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
        EXPECT_TRUE(end.ended && end.exited) << run->program->output();
        result.sessionWritten = fs::exists(run->session);
        run->crowd.poll(0);
        result.output = run->program->output();
        // The figures go to the program's standard error (and its log file).
        const std::string &log = result.output;
        result.longestStallMs = logNumber(log, "GUI thread: longest stall ");
        result.longestWaitMs = logNumber(log, "(longest wait ");
        const std::string atQuit = "Team at quit: ";
        if (const std::size_t at = log.rfind(atQuit); at != std::string::npos) {
            const TeamCounts counts = teamCountsAt(log, at, atQuit.size());
            result.rosterRows = counts.rosterRows;
            result.onMap = counts.onMap;
            result.connected = counts.connected;
        }
        result.samples = teamSamples(log);
        const auto &reports = run->crowd.reports();
        for (std::size_t i = 1; i < reports.size(); ++i)
            result.reportGapsMs.push_back(reports[i] - reports[i - 1]);
        double farthestMs = 0;
        for (std::size_t i = 1; i < result.reportGapsMs.size(); ++i)
            farthestMs = std::max(farthestMs, std::abs(result.reportGapsMs[i] - 4000.0));
        std::cout << "report gaps within " << farthestMs << " ms of 4 s" << std::endl;
        std::cout << "stall " << result.longestStallMs << " ms (wait " << result.longestWaitMs << " ms), roster "
                  << result.rosterRows << ", map " << result.onMap << ", connected " << result.connected << ", reports "
                  << reports.size() << ", close " << result.closeSeconds << " s, peak " << result.peakKiB / 1024
                  << " MiB, resident " << result.settledKiB / 1024 << " -> " << result.endKiB / 1024 << " MiB" << std::endl;
    }
}

// One window on its own crowd.
Walk walk(int contacts, int rate, int seconds, bool fresh)
{
    Run run(contacts, rate, seconds, fresh);
    walkAll({&run});
    return run.result;
}

// A window on a crowd of `contacts` at 1 Hz beside a window on a team of
// 20, both for `seconds` on the same machine at once: the small window's
// figures take the machine's load out of the crowd's.
std::pair<Walk, Walk> walkBeside(int contacts, int seconds)
{
    Run crowd(contacts, contacts, seconds, false);
    Run small(20, 20, seconds, false);
    walkAll({&crowd, &small});
    return {crowd.result, small.result};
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

// The GUI thread's longest stall allowed on its own (what the thread itself
// spent in its longest late turn): a window on a shared machine with a
// software renderer measures about 55 ms at 500 contacts and 80-95 ms at
// 2,000 (the map paints new labels a few milliseconds per turn); a crowd
// that is handled per event holds it for seconds.
constexpr long long kLongestStallMs = 1000;
// Beside a 20-contact window: the crowd's longest stall (the longest a
// roster click can wait for its answer) at most this much longer, its
// memory at most this much more.
constexpr long long kStallOverSmallMs = 200;
constexpr long kMemoryOverSmallKiB = 300L * 1024;
// Flat: resident memory over the walk's last third, once a crowd's
// markers have all reached the map (they are added a few dozen at a time
// at first). Beside a few MiB of allocator noise, a software renderer
// keeps up to 64 MiB of freed heap resident (its trim threshold), so
// growth below that is the allocator's, not the team's.
constexpr long kGrowthKiB = (64L + 32L) * 1024;

bool receiveQueueDropped(const Walk &w) { return w.output.find("receive queue full") != std::string::npos; }

// The 20-contact window beside the crowd was itself kept this long from a
// processor: the machine had no core to give (a CI run's load keeps it
// well below; a machine shared with several builds passes it).
constexpr long long kNoCoreWaitMs = 1000;

// Every drop the receive queue logged was of an older position of a
// device whose newest was kept: "N dropped (N of them older positions…".
bool onlyOlderPositionsDropped(const Walk &w)
{
    const std::string key = " dropped (";
    for (std::size_t at = w.output.find(key); at != std::string::npos; at = w.output.find(key, at + key.size())) {
        const std::size_t begin = w.output.rfind(": ", at);
        if (begin == std::string::npos || std::strtoll(w.output.c_str() + begin + 2, nullptr, 10) !=
                                              std::strtoll(w.output.c_str() + at + key.size(), nullptr, 10))
            return false;
    }
    return true;
}

// A crowd of `contacts` reporting at 1 Hz: every contact in the roster and
// counted while it reports, none dropped on the way, at least
// `onMapAtLeast` of them on the map, the own reports on time, a prompt
// close that saves; against the 20-contact window beside it, the stall and
// the memory within their allowances, and the memory flat.
void expectLiveCrowd(const Walk &w, const Walk &small, long long contacts, long long onMapAtLeast)
{
    EXPECT_GE(w.longestStallMs, 0) << w.output;
    EXPECT_GE(small.longestStallMs, 0) << small.output;
    EXPECT_LE(w.longestStallMs, std::max(small.longestStallMs, 0LL) + kStallOverSmallMs)
        << "the 20-contact window beside it stalled " << small.longestStallMs << " ms";
    // Nothing dropped while the machine has a core to give; past that,
    // only older positions of devices whose newest is kept.
    if (small.longestWaitMs <= kNoCoreWaitMs)
        EXPECT_FALSE(receiveQueueDropped(w)) << w.output;
    else
        std::cout << "the 20-contact window waited " << small.longestWaitMs << " ms for a processor" << std::endl;
    EXPECT_TRUE(onlyOlderPositionsDropped(w)) << w.output;
    EXPECT_EQ(w.rosterRows, contacts);
    EXPECT_GE(w.onMap, onMapAtLeast);
    EXPECT_LE(w.onMap, contacts);
    EXPECT_EQ(w.connected, contacts) << "every contact that reports counts as connected, none stale";
    // Once the whole crowd has been heard, nobody goes stale while it
    // reports: every later sample counts all of them connected.
    const auto heard =
        std::find_if(w.samples.begin(), w.samples.end(), [contacts](const TeamCounts &c) { return c.rosterRows == contacts; });
    ASSERT_NE(heard, w.samples.end()) << w.output;
    EXPECT_GE(w.samples.end() - heard, 3) << "samples while the whole crowd reported";
    for (auto c = heard; c != w.samples.end(); ++c)
        EXPECT_EQ(c->connected, contacts) << "sample " << (c - w.samples.begin()) << " of " << w.samples.size();
    EXPECT_EQ(small.connected, 20);
    expectSteadyReports(w, 4);
    EXPECT_LE(w.closeSeconds, 2.0);
    EXPECT_TRUE(w.sessionWritten);
    EXPECT_GT(small.peakKiB, 0);
    EXPECT_LT(w.peakKiB - small.peakKiB, kMemoryOverSmallKiB)
        << "peak resident memory in KiB; the 20-contact window's " << small.peakKiB;
    EXPECT_GT(w.settledKiB, 0);
    EXPECT_LT(w.endKiB - w.settledKiB, kGrowthKiB) << "memory grows while the same devices keep reporting";
}

} // namespace

TEST(TeamAtScaleE2E, FiveHundredContactsAtOneHertzStayLiveAndTheWindowAnswers)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    VESK_REQUIRE_TOOL(requireCrowd(), "@tak-ps/node-cot (tests/reference/links)");
    const auto [crowd, small] = walkBeside(500, 45);
    expectLiveCrowd(crowd, small, 500, 500);
}

TEST(TeamAtScaleE2E, TwoThousandContactsAtOneHertzStayLiveAndTheWindowAnswers)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    VESK_REQUIRE_TOOL(requireCrowd(), "@tak-ps/node-cot (tests/reference/links)");
    // New contacts join the map in steps; their labels follow as the map
    // paints them between the window's other work (each label several
    // milliseconds): on a loaded machine not all 2,000 within the walk.
    // Ten minutes of an incident, scaled to a minute and a half.
    const auto [crowd, small] = walkBeside(2000, 90);
    expectLiveCrowd(crowd, small, 2000, 400);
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

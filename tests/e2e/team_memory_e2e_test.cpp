// The whole program's memory with a team on its TAK server: the same window
// with 20 and with 500 devices reporting at 1 Hz over a relay built from
// `ws` and @tak-ps/node-cot. The crowd may cost what its contacts, rows and
// markers take, never more than 300 MB over the small team, and nothing
// may grow while the same devices keep reporting.
#include "tests/app/team/TakCrowd.h"
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::test::RunningProgram;
using vesk::test::TakCrowd;

namespace {

// Resident memory of a running process in KiB (VmRSS), 0 when unknown.
long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

struct Sample {
    double seconds = 0; // since the crowd began
    long kib = 0;
};

// The program joined to a crowd of `contacts` reporting at 1 Hz for
// `seconds`, its resident memory read every 5 s.
std::vector<Sample> walk(int contacts, int seconds)
{
    std::vector<Sample> samples;
    TakCrowd crowd(contacts, contacts, seconds);
    EXPECT_TRUE(crowd.waitFor([&] { return crowd.port() > 0; }, 30s)) << "the relay did not start";
    if (crowd.port() <= 0)
        return samples;
    const fs::path home = vesk::test::freshProgramHome();
    vesk::test::writeFile(home / "config" / "QUORVALE" / "VESKGIS.conf",
                          "[gps]\nmanualLat=40.25\nmanualLon=-120.25\n\n[team]\ncallsign=Base\nlocalMesh=false\n");
    RunningProgram program(home, {"--tak", crowd.url().toStdString()}, {{"VESK_NO_LOCAL_MESH", "1"}});
    EXPECT_TRUE(program.waitForWindow(180s)) << program.output();
    EXPECT_TRUE(crowd.waitFor([&] { return crowd.opens() > 0; }, 60s)) << "the window did not join";
    const auto began = std::chrono::steady_clock::now();
    auto next = began;
    while (!crowd.done() && crowd.running() && program.running()) {
        if (std::chrono::steady_clock::now() >= next) {
            samples.push_back(
                {std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), residentKiB(program.pid())});
            next += 5s;
        }
        crowd.poll(200);
    }
    EXPECT_TRUE(crowd.done()) << program.output();
    program.sendSignal(SIGTERM);
    EXPECT_TRUE(program.waitForEnd(30s).ended);
    std::cout << contacts << " contacts, resident MiB every 5 s:";
    for (const Sample &s : samples)
        std::cout << ' ' << s.kib / 1024;
    std::cout << std::endl;
    return samples;
}

// The mean of the samples taken from `from` s to `to` s.
double meanKiB(const std::vector<Sample> &samples, double from, double to)
{
    double sum = 0;
    int n = 0;
    for (const Sample &s : samples) {
        if (s.seconds >= from && s.seconds < to) {
            sum += double(s.kib);
            ++n;
        }
    }
    return n > 0 ? sum / n : 0;
}

} // namespace

TEST(TeamMemoryE2E, FiveHundredContactsCostLittleOverTwentyAndDoNotGrow)
{
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    VESK_REQUIRE_TOOL(TakCrowd::available(), "node with ws and @tak-ps/node-cot in tests/reference/links");
    // The first half minute is the window settling (the globe's first
    // tiles, the crowd joining the map); what follows is the steady state.
    const std::vector<Sample> small = walk(20, 45);
    const std::vector<Sample> crowd = walk(500, 150);
    ASSERT_FALSE(small.empty());
    ASSERT_FALSE(crowd.empty());
    const double smallKiB = meanKiB(small, 30, 1e9);
    const double early = meanKiB(crowd, 30, 60);
    const double late = meanKiB(crowd, 120, 1e9);
    long crowdPeak = 0;
    for (const Sample &s : crowd)
        crowdPeak = std::max(crowdPeak, s.kib);
    std::cout << "20 contacts " << smallKiB / 1024 << " MiB; 500 contacts " << early / 1024 << " MiB at 30-60 s, " << late / 1024
              << " MiB from 120 s, peak " << crowdPeak / 1024 << " MiB" << std::endl;
    ASSERT_GT(smallKiB, 0);
    ASSERT_GT(early, 0);
    ASSERT_GT(late, 0);
    EXPECT_LT(double(crowdPeak) - smallKiB, 300.0 * 1024) << "the crowd costs at most 300 MB over a small team";
    // Flat: the same devices reporting for another minute and a half add
    // next to nothing (allocator noise is a few MiB).
    EXPECT_LT(late - early, 32.0 * 1024) << "memory grows while the same devices keep reporting";
}

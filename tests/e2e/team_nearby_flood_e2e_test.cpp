// The whole program joined to nearby TAK while the network floods it with
// devices never heard before, over the situation-awareness group (UDP
// 6969) and the direct TCP port 4242 that anyone on the network may write
// to: it must keep painting, answer a stop within 2 s and save its session.
// The test runs itself again inside `unshare -n`, where a veth pair is the
// only network, so the flood never leaves the test.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/PrivateLan.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::test::ProgramEnd;
using vesk::test::RunningProgram;

namespace {

bool inside() { return qEnvironmentVariableIsSet("VESK_TEAM_FLOOD_NETNS"); }

struct FloodRun {
    double closeSeconds = 0;
    bool ended = false;
    bool sessionWritten = false;
    long peakKiB = 0;
    std::string output;
};

// The program on nearby TAK, flooded by tests/reference/links/nearby-flood.mjs
// with `floodArgs`, stopped with SIGTERM while the flood goes on.
FloodRun floodedRun(const QStringList &floodArgs)
{
    FloodRun run;
    const fs::path home = vesk::test::freshProgramHome();
    vesk::test::writeFile(home / "config" / "QUORVALE" / "VESKGIS.conf",
                          "[gps]\nmanualLat=46.95\nmanualLon=7.45\n\n[team]\ncallsign=Base\nlocalMesh=true\n");
    const fs::path session = vesk::test::programDataFolder(home) / "session.veskproj";
    RunningProgram program(home, {}, {{"VESK_NO_LOCAL_MESH", ""}});
    EXPECT_TRUE(program.waitForWindow(std::chrono::seconds(180))) << program.output();
    // Nearby TAK is joined once the window runs; its TCP port is open then.
    std::this_thread::sleep_for(3s);
    QProcess flood;
    flood.setWorkingDirectory(QString::fromStdString((vesk::test::sourceDir() / "tests/reference/links").string()));
    flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    flood.start(QStringLiteral("node"), QStringList{QStringLiteral("nearby-flood.mjs")} + floodArgs);
    EXPECT_TRUE(flood.waitForStarted(10000));
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(flood.state(), QProcess::Running) << "the flood still runs while the program is stopped";
    run.peakKiB = program.peakMemoryKiB();
    std::error_code ec;
    fs::remove(session, ec);
    const auto stopAt = std::chrono::steady_clock::now();
    program.sendSignal(SIGTERM);
    const ProgramEnd end = program.waitForEnd(30s);
    run.closeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
    run.ended = end.ended && end.exited;
    run.sessionWritten = fs::exists(session);
    run.output = program.output();
    flood.kill();
    flood.waitForFinished(5000);
    std::cout << "close " << run.closeSeconds << " s, peak " << run.peakKiB / 1024 << " MiB" << std::endl;
    return run;
}

void expectAnsweredAndSaved(const FloodRun &run)
{
    EXPECT_TRUE(run.ended) << run.output;
    EXPECT_LE(run.closeSeconds, 2.0);
    EXPECT_TRUE(run.sessionWritten);
    EXPECT_GT(run.peakKiB, 0);
    EXPECT_LT(run.peakKiB, 1536L * 1024) << "peak resident memory in KiB";
}

} // namespace

TEST(TeamNearbyFloodE2E, RunsInsideAPrivateNetwork)
{
    ASSERT_FALSE(inside());
    VESK_REQUIRE_PROGRAM("node", "nodejs");
    if (!vesk::test::haveProgram("unshare") || !vesk::test::haveProgram("ip"))
        VESK_MISSING_TOOL() << "unshare or ip is missing (scripts/packages.txt lists util-linux, iproute2)";
    VESK_REQUIRE_TOOL(vesk::test::shellSucceeds("unshare -n true"),
                      "a private network namespace (unshare -n needs root or CAP_SYS_ADMIN)");
    VESK_REQUIRE_TOOL(fs::exists(vesk::test::sourceDir() / "tests/reference/links/node_modules/@tak-ps/node-cot/package.json"),
                      "@tak-ps/node-cot (tests/reference/links)");
    std::string out;
    const int status = vesk::test::runCommand(
        "VESK_TEAM_FLOOD_NETNS=1 unshare -n sh -c 'ip link set lo up && exec \"$0\" --gtest_also_run_disabled_tests "
        "--gtest_filter=TeamNearbyFloodInside.*' " +
            vesk::test::shellQuote(vesk::test::ownProgram()) + " 2>&1",
        &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 2 tests."), std::string::npos) << out;
    std::cout << out << std::endl;
}

TEST(TeamNearbyFloodInside, DISABLED_AMulticastFloodOfNewDevices)
{
    ASSERT_TRUE(inside());
    vesk::test::ensurePrivateLan();
    expectAnsweredAndSaved(floodedRun({"--udp", "239.2.3.1:6969", "--from", "10.77.0.2", "--rate", "20000", "--seconds", "60"}));
}

TEST(TeamNearbyFloodInside, DISABLED_ADirectTcpFloodOfNewDevices)
{
    ASSERT_TRUE(inside());
    vesk::test::ensurePrivateLan();
    expectAnsweredAndSaved(floodedRun({"--tcp", "127.0.0.1:4242", "--rate", "20000", "--seconds", "60"}));
}

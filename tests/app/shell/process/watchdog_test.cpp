/*
 * Checks hang and graphics-fault recovery from the inside out. The first tests feed made-up
 * millisecond times to watchdogStep and ProcessHealth::noteFault, so the limits are tested exactly
 * without waiting. The next ones cover the message filter and the process-wide ProcessHealth
 * object behind the detector and the direct log. The rest run a real child program through
 * runShellChild and judge it by exit code, recorded starts, events and log text.
 */
#include "app/shell/GraphicsFaultDetector.h"
#include "app/shell/ProcessHealth.h"
#include "app/shell/UiWatchdog.h"

#include "SupervisorRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QtGlobal>

#include <gtest/gtest.h>

using namespace vesk::app::shell;
using namespace vesk::test;

namespace {

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Both texts start with the space after the time stamp and end with the newline, so a match covers
// the rest of a log line. The hang text says 30 s even in the child runs, where the limit is
// scaled to 600 ms.
const char *const kHangLine = " critical the interface stopped responding for 30 s; restarting to recover\n";
const char *const kShutdownLine = " critical shutting down for a restart took too long; ending the process\n";

} // namespace

TEST(WatchdogTest, EachCheckDecidesByTheLimits)
{
    using End = WatchdogVerdict::End;
    const WatchdogTiming t; // 30 s hang, 15 s shut-down, 5 s own pause
    struct Case {
        const char *name;
        // All are in milliseconds. A zero heartbeat or shutdownStart means "not yet", so heartbeat
        // 0 at 200000 is no hang.
        std::int64_t now, previous, heartbeat, shutdownStart;
        bool supervised;
        bool reset;
        End end;
    };
    // A limit is passed only by strictly more: 130000 - 100000 is exactly 30000 and allowed,
    // 130001 is a hang. The step from previous to now is the watchdog's own pause: 3000000 ms is
    // over 5000, so the stale heartbeat is reset instead of judged. Once a shut-down has started,
    // its limit replaces the hang check and applies unsupervised and after a pause too.
    const std::vector<Case> cases{
        {"fresh heartbeat", 100000, 99000, 99500, 0, true, false, End::None},
        {"30 s exactly is not yet a hang", 130000, 129000, 100000, 0, true, false, End::None},
        {"more than 30 s", 130001, 129001, 100000, 0, true, false, End::Hang},
        {"unsupervised hang is left alone", 200000, 199000, 100000, 0, false, false, End::None},
        {"no heartbeat yet", 200000, 199000, 0, 0, true, false, End::None},
        {"own pause resets the heartbeat", 4000000, 1000000, 1000000, 0, true, true, End::None},
        {"own pause of exactly 5 s does not", 136000, 131000, 100000, 0, true, false, End::Hang},
        {"shut-down within 15 s", 115000, 114000, 0, 100000, true, false, End::None},
        {"shut-down over 15 s", 115001, 114001, 0, 100000, false, false, End::Shutdown},
        {"shut-down stops the hang check", 140000, 139000, 100000, 130000, true, false, End::None},
        {"sleep during shut-down still ends it", 4000000, 1000000, 0, 1000000, true, true, End::Shutdown},
    };
    for (const auto &c : cases) {
        const WatchdogVerdict v = watchdogStep(c.now, c.previous, c.heartbeat, c.shutdownStart, c.supervised, t);
        EXPECT_EQ(v.resetHeartbeat, c.reset) << c.name;
        EXPECT_EQ(v.end, c.end) << c.name;
    }
}

TEST(WatchdogTest, FaultBurstFiresOnceForASustainedBurst)
{
    struct Case {
        const char *name;
        std::vector<std::int64_t> times;
        int firesAt; // index of the message that fires, -1 for none
    };
    std::vector<std::int64_t> every3500;
    for (std::int64_t t = 0; t <= 60000; t += 3500)
        every3500.push_back(t);
    std::vector<std::int64_t> tenInOneSecond;
    for (int i = 0; i < 10; ++i)
        tenInOneSecond.push_back(100 * i);
    // A message fires when it is at least the fifth of its burst and at least 4000 ms after the
    // burst's first; a gap over 3000 ms starts a new burst. In the long-gap case the count
    // restarts at 7000, so 11000 is the fifth message and fires at index 8. In the span case 2000
    // and 3999 come too early, and 4000 fires at index 6.
    const std::vector<Case> cases{
        {"one per second for 5 s", {0, 1000, 2000, 3000, 4000}, 4},
        {"ten within one second", tenInOneSecond, -1},
        {"every 3.5 s never fires", every3500, -1},
        {"gaps of exactly 3 s keep the burst", {0, 3000, 6000, 9000, 12000}, 4},
        {"a long gap starts a new burst", {0, 1000, 2000, 3000, 7000, 8000, 9000, 10000, 11000}, 8},
        {"the count needs five", {0, 2000, 4000, 6000}, -1},
        {"span reached only later", {0, 500, 1000, 1500, 2000, 3999, 4000}, 6},
        {"fires once", {0, 1000, 2000, 3000, 4000, 5000, 6000, 20000, 21000, 22000, 23000, 24000}, 4},
    };
    for (const auto &c : cases) {
        // Each case needs a new object, because one that has fired stays quiet for later bursts,
        // as the last case shows with its second burst from 20000.
        ProcessHealth health;
        int fired = -1;
        int fireCount = 0;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            if (health.noteFault(c.times[i])) {
                ++fireCount;
                if (fired < 0)
                    fired = static_cast<int>(i);
            }
        }
        EXPECT_EQ(fired, c.firesAt) << c.name;
        EXPECT_LE(fireCount, 1) << c.name;
    }
}

TEST(WatchdogTest, RecognisesFaultMessages)
{
    // Matching is case-sensitive. The context message must stand at the very start, so one leading
    // space rejects it, while the swapchain message may have text before it and a word such as RHI
    // inside it.
    const std::vector<std::pair<QString, bool>> cases{
        {"QRhiGles2: Failed to make context current. Expect bad things to happen.", true},
        {"QRhiGles2: Context is lost.", true},
        {"Failed to create swapchain", true},
        {"Failed to create swapchain: 0x1", true},
        {"warning: Failed to create RHI swapchain for the window, retrying", true},
        {"QRhiGles2: context is lost.", false},
        {"qrhigles2: Context is lost.", false},
        {" QRhiGles2: Context is lost.", false},
        {"the map failed to create swapchain", false},
        {"", false},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(GraphicsFaultDetector::isFaultMessage(text), expected) << qPrintable(text);
}

// These eleven messages, one second apart, would fire a burst at the fifth if they were counted,
// so the zero count shows that they were dropped.
TEST(WatchdogTest, DetectorIgnoresEverythingUntilArmed)
{
    // The watchdog was never started in this process: the detector is unarmed.
    for (std::int64_t t = 0; t <= 10000; t += 1000)
        GraphicsFaultDetector::feedAt(QStringLiteral("QRhiGles2: Context is lost."), t);
    QCoreApplication::processEvents();
    auto &health = processHealth();
    std::lock_guard lock(health.faultMutex);
    EXPECT_EQ(health.faultCount, 0);
    EXPECT_FALSE(health.faultTriggered);
}

TEST(WatchdogTest, LogsDirectlyInTheHandlersLineForm)
{
    const auto dir = makeTempDir("direct");
    auto &health = processHealth();
    const std::string saved = health.logPath;
    health.logPath = (dir / "veskgis.log").string();
    UiWatchdog::logDirect("first words");
    UiWatchdog::logDirect("second words");
    health.logPath = (dir / "missing" / "veskgis.log").string(); // cannot be opened: dropped silently
    UiWatchdog::logDirect("lost words");
    health.logPath.clear();
    UiWatchdog::logDirect("no path");
    // The path is put back before the first ASSERT, which leaves the test on failure and would
    // otherwise keep the process-wide path changed for later tests.
    health.logPath = saved;

    const auto lines = linesOf(readFile(dir / "veskgis.log"));
    ASSERT_EQ(lines.size(), 2u);
    for (const auto &line : lines) {
        // The time stamp takes 20 characters; a shorter line must stop the test here, because
        // substr(20) below throws on it.
        ASSERT_GE(line.size(), 21u);
        // 2025-03-04T05:06:07Z critical ...
        const QDateTime time = QDateTime::fromString(QString::fromStdString(line.substr(0, 20)), Qt::ISODate);
        EXPECT_TRUE(time.isValid()) << line;
        EXPECT_EQ(time.timeSpec(), Qt::UTC) << line;
        EXPECT_LE(std::llabs(time.secsTo(QDateTime::currentDateTimeUtc())), 60) << line;
    }
    EXPECT_EQ(lines[0].substr(20), " critical first words");
    EXPECT_EQ(lines[1].substr(20), " critical second words");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// The watchdog in a real program, its limits scaled down to 1/50.
TEST(WatchdogTest, HungSupervisedProgramIsEndedWithSeventySixAndRestarted)
{
    const ShellChildRun run = runShellChild({"hang", "exit 0"});
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exitCode, 0);
    ASSERT_EQ(run.starts.size(), 2u);
    EXPECT_EQ(reasonOf(run.starts[1]), "hang");
    EXPECT_TRUE(contains(run.log, kHangLine)) << run.log;
}

TEST(WatchdogTest, HungUnsupervisedProgramIsLeftAlone)
{
    // Blocked for twice the hang limit, then it recovers and quits by itself.
    const ShellChildRun run = runShellChild({"block-then-quit 1200"}, {}, {{"VESK_NO_SUPERVISOR", "1"}});
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exitCode, 0);
    // The program reaches the end of its own loop although it was blocked for 1200 ms, twice the
    // scaled 600 ms limit.
    EXPECT_EQ(run.events, std::vector<std::string>{"loop ended 0"});
    EXPECT_FALSE(contains(run.log, "stopped responding")) << run.log;
}

TEST(WatchdogTest, GraphicsFaultRestartsASupervisedProgramWithSeventyFive)
{
    const ShellChildRun run = runShellChild({"graphics", "exit 0"});
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exitCode, 0);
    ASSERT_EQ(run.starts.size(), 2u);
    EXPECT_EQ(reasonOf(run.starts[1]), "graphics");
    // the window's closing work runs before the loop ends with the restart code
    EXPECT_EQ(run.events, (std::vector<std::string>{"beforeExit", "loop ended 75"}));
    EXPECT_TRUE(contains(run.log, " critical the map window can no longer draw; restarting VESK Dididovevov to recover\n"))
        << run.log;
}

TEST(WatchdogTest, GraphicsFaultRestartsEvenWithoutTheWatchdogThread)
{
    // The restart after a graphics fault does not depend on the watchdog thread, so switching that
    // off must not prevent the second start.
    const ShellChildRun run = runShellChild({"graphics", "exit 0"}, {}, {{"VESK_NO_WATCHDOG", "1"}});
    ASSERT_EQ(run.starts.size(), 2u);
    EXPECT_EQ(reasonOf(run.starts[1]), "graphics");
}

TEST(WatchdogTest, GraphicsFaultOnlyTellsAnUnsupervisedUser)
{
    const ShellChildRun run = runShellChild({"graphics"}, {}, {{"VESK_NO_SUPERVISOR", "1"}});
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.events, std::vector<std::string>{"loop ended 0"});
    EXPECT_TRUE(contains(run.log, " critical the map window can no longer draw; close and reopen VESK Dididovevov to recover\n"))
        << run.log;
    EXPECT_FALSE(contains(run.log, "restarting VESK"));
}

TEST(WatchdogTest, RestartWhoseWindowClosingHangsIsCutShortWithItsCode)
{
    const ShellChildRun run = runShellChild({"graphics-stuck-close", "exit 0"});
    ASSERT_TRUE(run.result.exited);
    ASSERT_EQ(run.starts.size(), 2u);
    // The reason is still graphics although the program was ended while closing: the forced end
    // keeps the restart code already chosen and does not count as a hang.
    EXPECT_EQ(reasonOf(run.starts[1]), "graphics");
    EXPECT_TRUE(contains(run.log, kShutdownLine)) << run.log;
}

TEST(WatchdogTest, SlowQuitIsCutShortWithZero)
{
    // The quit's clean-up would take 4 s; the scaled limit is 300 ms.
    const ShellChildRun run = runShellChild({"slow-quit 4000"}, {}, {{"VESK_NO_SUPERVISOR", "1"}});
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exitCode, 0); // not the 9 that main would have returned
    EXPECT_TRUE(run.events.empty());
    EXPECT_TRUE(contains(run.log, kShutdownLine)) << run.log;

    // Without the watchdog thread the clean-up runs to its end.
    const ShellChildRun unguarded =
        runShellChild({"slow-quit 400"}, {}, {{"VESK_NO_SUPERVISOR", "1"}, {"VESK_NO_WATCHDOG", "1"}});
    ASSERT_TRUE(unguarded.result.exited);
    // The 400 ms clean-up is over the scaled 300 ms limit, so a guarded program would be cut
    // short; here main gets to return its own 9.
    EXPECT_EQ(unguarded.result.exitCode, 9);
    EXPECT_FALSE(contains(unguarded.log, "took too long"));
}

/*
 * Checks a supervisor that runs the program as a child process, judges how it ended and starts it
 * again after a crash, a hang or a graphics fault. The first tests cover the decisions alone: exit
 * codes, wait statuses, the restart budget and whether to supervise. The later ones start real
 * processes, mostly through runShellChild(), where a plan says how the child ends and a trace
 * records its starts. The child reports through its exit code, and the supervisor passes its state
 * down in VESK_SUPERVISED and VESK_RECOVERED. The environment belongs to the whole process, so
 * tests that change it here go through ScopedEnv.
 */
#include "app/shell/ProcessSupervisor.h"

#include "SupervisorRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace vesk::app::shell;
using namespace vesk::test;
using namespace std::chrono;

namespace {

// Sets or removes environment variables for one test and puts them back.
class ScopedEnv {
public:
    // A null value removes the variable, which differs from setting it to "": for some switches an
    // empty value still counts as set.
    void set(const char *name, const char *value)
    {
        // Has to come before the change, or the new value would be saved as the old one.
        remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void remember(const char *name)
    {
        // Keeps the first value seen, so setting a name twice in one test still restores what was
        // there before the test.
        if (m_saved.count(name))
            return;
        const char *v = std::getenv(name);
        // The value is copied because a later setenv may invalidate the pointer from getenv.
        // nullopt records "was unset", so the destructor can tell it from empty.
        m_saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Turns seconds into a point on the steady clock, counted from its epoch. Fractions are kept as
// clock ticks, so 600.001 stays later than 600.
steady_clock::time_point at(double seconds)
{
    return steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(seconds)));
}

} // namespace

TEST(ProcessSupervisorTest, ClassifiesExitCodes)
{
    // Codes 3, 75 and 76 ask for a restart, and their neighbours 2, 74 and 77 do not. From
    // 0xC0000000 upwards a code counts as a crash, with 0xC000013A as the exception; 0xBFFFFFFF
    // lies just below that limit.
    const std::vector<std::pair<std::uint32_t, RestartReason>> cases{
        {0, RestartReason::None},
        {1, RestartReason::None},
        {2, RestartReason::None},
        {74, RestartReason::None},
        {75, RestartReason::Graphics},
        {76, RestartReason::Hang},
        {77, RestartReason::None},
        {3, RestartReason::Crash},
        {0xC0000005u, RestartReason::Crash},
        {0xC0000000u, RestartReason::Crash},
        {0xFFFFFFFFu, RestartReason::Crash},
        {0xC000013Au, RestartReason::None},
        {0x80000003u, RestartReason::None},
        {0xBFFFFFFFu, RestartReason::None},
    };
    for (const auto &[code, reason] : cases)
        EXPECT_EQ(ProcessSupervisor::classifyExit(code), reason) << std::hex << code;
}

TEST(ProcessSupervisorTest, ClassifiesWaitStatuses)
{
    struct Case {
        int status;
        int exitCode;
        RestartReason reason;
    };
    // W_EXITCODE(75, 0) builds the status of a normal exit with code 75, while a bare signal
    // number is the status of a child killed by that signal. Such a child gets 128 plus the signal
    // as its code, so SIGSEGV, 11 on Linux, gives 139. The 0x80 bit marks a core dump and must not
    // change the result. Faults are restarted; SIGINT, SIGTERM and SIGKILL are not, since they are
    // requests to end the program.
    const std::vector<Case> cases{
        {W_EXITCODE(0, 0), 0, RestartReason::None},     {W_EXITCODE(75, 0), 75, RestartReason::Graphics},
        {W_EXITCODE(76, 0), 76, RestartReason::Hang},   {W_EXITCODE(3, 0), 3, RestartReason::Crash},
        {W_EXITCODE(9, 0), 9, RestartReason::None},     {SIGSEGV, 128 + SIGSEGV, RestartReason::Crash},
        {SIGABRT, 128 + SIGABRT, RestartReason::Crash}, {SIGBUS, 128 + SIGBUS, RestartReason::Crash},
        {SIGILL, 128 + SIGILL, RestartReason::Crash},   {SIGFPE, 128 + SIGFPE, RestartReason::Crash},
        {SIGINT, 128 + SIGINT, RestartReason::None},    {SIGTERM, 128 + SIGTERM, RestartReason::None},
        {SIGKILL, 128 + SIGKILL, RestartReason::None},  {SIGSEGV | 0x80, 128 + SIGSEGV, RestartReason::Crash},
    };
    for (const auto &c : cases) {
        const ChildExit exit = ProcessSupervisor::classifyWaitStatus(c.status);
        EXPECT_EQ(exit.exitCode, c.exitCode) << c.status;
        EXPECT_EQ(exit.reason, c.reason) << c.status;
    }
}

TEST(ProcessSupervisorTest, DecidesWhetherToSupervise)
{
    struct Case {
        std::vector<const char *> args;
        const char *noSupervisor;
        const char *supervised;
        bool expected;
    };
    // An argument after the program name that starts with a dash switches supervision off,
    // wherever it stands. For the two variables presence decides, not the value, so "no" works
    // like "1".
    const std::vector<Case> cases{
        {{"VESKGIS"}, nullptr, nullptr, true},
        {{"VESKGIS", "quorvale://go/1"}, nullptr, nullptr, true},
        {{"VESKGIS", "/data/a.geojson", "b.kml"}, nullptr, nullptr, true},
        {{"VESKGIS", "--shot", "x.png"}, nullptr, nullptr, false},
        {{"VESKGIS", "file.kml", "-v"}, nullptr, nullptr, false},
        {{"VESKGIS", "-"}, nullptr, nullptr, false},
        {{"-starts-with-dash"}, nullptr, nullptr, true}, // the program name itself does not count
        {{"VESKGIS"}, "1", nullptr, false},
        {{"VESKGIS"}, "", nullptr, false}, // set to the empty value still counts
        {{"VESKGIS"}, nullptr, "1", false},
        {{"VESKGIS"}, nullptr, "no", false},
    };
    for (const auto &c : cases) {
        // Lives for one pass of the loop, so its destructor undoes the variables before the next
        // case sets its own.
        ScopedEnv env;
        env.set("VESK_NO_SUPERVISOR", c.noSupervisor);
        env.set("VESK_SUPERVISED", c.supervised);
        std::vector<char *> argv;
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        // The array has no closing null pointer, so the callee has to go by argc. It must not
        // write to the strings either, since they are literals.
        EXPECT_EQ(ProcessSupervisor::shouldSupervise(static_cast<int>(argv.size()), argv.data()), c.expected)
            << c.args.size() << " " << (c.args.size() > 1 ? c.args[1] : "");
    }
}

TEST(ProcessSupervisorTest, RestartBudgetAllowsThreeWithinSixHundredSeconds)
{
    struct Case {
        std::vector<double> crashTimes;
        std::vector<bool> allowed;
    };
    // A restart is allowed while fewer than three allowed ones lie within the last 600 s. Refused
    // crashes do not use up the budget: in the fifth row, at 615 s the window starts at 15 s and
    // holds the restart at 20 s. If the refusals at 30 and 40 s counted too, there would be three
    // and the answer would be false.
    const std::vector<Case> cases{
        {{0, 10, 20, 30}, {true, true, true, false}},
        {{0, 10, 20, 700}, {true, true, true, true}},
        {{0, 10, 20, 600}, {true, true, true, false}},    // exactly 600 s old still counts
        {{0, 10, 20, 600.001}, {true, true, true, true}}, // just older falls out
        {{0, 10, 20, 30, 40, 615}, {true, true, true, false, false, true}},
        {{0, 1, 2, 3, 1000, 1001, 1002, 1003}, {true, true, true, false, true, true, true, false}},
    };
    for (const auto &c : cases) {
        // The budget remembers earlier restarts, so each case needs a new one and its times must
        // be given in order.
        RestartBudget budget;
        for (std::size_t i = 0; i < c.crashTimes.size(); ++i)
            EXPECT_EQ(budget.allowRestart(at(c.crashTimes[i])), c.allowed[i]) << "crash at " << c.crashTimes[i];
    }
}

TEST(ProcessSupervisorTest, AdoptsAndRemovesTheProtocolVariables)
{
    struct Case {
        const char *supervised;
        const char *recovered;
        bool isSupervised;
        RestartReason reason;
    };
    // Being set makes the process supervised, so "0" counts as well. The reason must match a known
    // word exactly: "Crash" with a capital gives None, but the process still counts as supervised.
    const std::vector<Case> cases{
        {"1", "crash", true, RestartReason::Crash},     {"1", "graphics", true, RestartReason::Graphics},
        {"1", "hang", true, RestartReason::Hang},       {"1", "Crash", true, RestartReason::None},
        {"1", "", true, RestartReason::None},           {"0", "hang", true, RestartReason::Hang},
        {nullptr, nullptr, false, RestartReason::None}, {nullptr, "crash ", false, RestartReason::None},
    };
    for (const auto &c : cases) {
        ScopedEnv env;
        env.set("VESK_SUPERVISED", c.supervised);
        env.set("VESK_RECOVERED", c.recovered);
        ProcessSupervisor::adoptEnvironment();
        // The values are kept inside the process and the variables removed, so that programs
        // started from it do not inherit them.
        EXPECT_EQ(std::getenv("VESK_SUPERVISED"), nullptr);
        EXPECT_EQ(std::getenv("VESK_RECOVERED"), nullptr);
        EXPECT_EQ(ProcessSupervisor::isSupervised(), c.isSupervised);
        EXPECT_EQ(ProcessSupervisor::recoveredReason(), c.reason) << (c.recovered ? c.recovered : "(unset)");
    }
    // The adopted values outlive the loop. Adopting once more with both variables unset leaves
    // later tests with an unsupervised process and no reason.
    ScopedEnv env;
    env.set("VESK_SUPERVISED", nullptr);
    env.set("VESK_RECOVERED", nullptr);
    ProcessSupervisor::adoptEnvironment();
}

TEST(ProcessSupervisorTest, ReasonNamesAndNotices)
{
    // These are the words that adoptEnvironment() accepts in VESK_RECOVERED, so a change to one
    // has to be made on both sides.
    EXPECT_EQ(ProcessSupervisor::reasonName(RestartReason::Crash), "crash");
    EXPECT_EQ(ProcessSupervisor::reasonName(RestartReason::Graphics), "graphics");
    EXPECT_EQ(ProcessSupervisor::reasonName(RestartReason::Hang), "hang");
    EXPECT_EQ(ProcessSupervisor::reasonName(RestartReason::None), "");
    // A value outside the enum has to give an empty name, like None.
    EXPECT_EQ(ProcessSupervisor::reasonName(static_cast<RestartReason>(9)), "");
    EXPECT_EQ(ProcessSupervisor::recoveredNotice(RestartReason::Crash),
              "VESK Dididovevov closed unexpectedly and was restarted. The last saved session was restored.");
    EXPECT_EQ(ProcessSupervisor::recoveredNotice(RestartReason::Graphics),
              "VESK Dididovevov restarted to recover from a graphics driver fault. The last saved session was restored.");
    EXPECT_EQ(ProcessSupervisor::recoveredNotice(RestartReason::Hang),
              "VESK Dididovevov stopped responding and was restarted. The last saved session was restored.");
    EXPECT_EQ(ProcessSupervisor::recoveredNotice(RestartReason::None), "");
}

// The supervisor with a real child.
TEST(ProcessSupervisorTest, RestartsRestartableExitsAndPassesOtherCodesThrough)
{
    struct Case {
        std::vector<std::string> plan;
        int exitCode;
        std::vector<std::string> reasons; // one per start
    };
    // A plan gives one step per start, and its last step repeats when the starts outnumber the
    // steps. So {"segv"} crashes four times: the first start and three restarts, after which the
    // budget is used up and the supervisor ends with 128 + SIGSEGV. A code that asks for no
    // restart is passed on, even after earlier restarts, as with "exit 7".
    const std::vector<Case> cases{
        {{"exit 0"}, 0, {""}},
        {{"exit 1"}, 1, {""}},
        {{"exit 2"}, 2, {""}},
        {{"exit 75", "exit 0"}, 0, {"", "graphics"}},
        {{"exit 76", "exit 0"}, 0, {"", "hang"}},
        {{"exit 3", "exit 0"}, 0, {"", "crash"}},
        {{"segv", "exit 0"}, 0, {"", "crash"}},
        {{"throw-runtime", "exit 0"}, 0, {"", "crash"}},
        {{"exit 75", "exit 7"}, 7, {"", "graphics"}},
        {{"exit 75", "exit 76", "segv", "exit 0"}, 0, {"", "graphics", "hang", "crash"}},
        // the fourth restartable exit within 600 s ends the supervisor with its code
        {{"exit 75", "exit 76", "exit 3", "exit 75"}, 75, {"", "graphics", "hang", "crash"}},
        {{"segv"}, 128 + SIGSEGV, {"", "crash", "crash", "crash"}},
    };
    for (const auto &c : cases) {
        const ShellChildRun run = runShellChild(c.plan);
        ASSERT_TRUE(run.result.finished) << c.plan.front();
        ASSERT_TRUE(run.result.exited) << c.plan.front();
        EXPECT_EQ(run.result.exitCode, c.exitCode) << c.plan.front();
        // The counts must agree before the loop uses one index for both lists.
        ASSERT_EQ(run.starts.size(), c.reasons.size()) << c.plan.front();
        for (std::size_t i = 0; i < run.starts.size(); ++i) {
            EXPECT_EQ(reasonOf(run.starts[i]), c.reasons[i]) << run.starts[i];
            // every child is supervised, and the variables are gone from its environment
            EXPECT_NE(run.starts[i].find("supervised=1 "), std::string::npos) << run.starts[i];
            EXPECT_NE(run.starts[i].find("envSupervised=unset envRecovered=unset"), std::string::npos);
        }
    }
}

TEST(ProcessSupervisorTest, OldRestartsFallOutOfTheBudgetWindow)
{
    // The supervisor's clock reads 0 s, 10 s, 20 s and 700 s at the four crashes.
    const ShellChildRun run =
        runShellChild({"exit 3", "exit 3", "exit 3", "exit 3", "exit 0"}, {}, {{"SHELLCHILD_CLOCK", "0,10,20,700"}});
    // At 700 s the window reaches back to 100 s, so the first three restarts are out of it. The
    // fourth crash is restarted, and the fifth start ends with 0.
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.starts.size(), 5u);

    // Here the fourth crash, at 30 s, still finds three restarts in the window, so the supervisor
    // gives up after four starts and returns the child's 3.
    const ShellChildRun tight = runShellChild({"exit 3"}, {}, {{"SHELLCHILD_CLOCK", "0,10,20,30"}});
    ASSERT_TRUE(tight.result.exited);
    EXPECT_EQ(tight.result.exitCode, 3);
    EXPECT_EQ(tight.starts.size(), 4u);
}

TEST(ProcessSupervisorTest, RestartedChildGetsTheProgramPathAlone)
{
    const ShellChildRun run = runShellChild({"exit 3", "exit 0"}, {"quorvale://go/abc", "/tmp/x.geojson"});
    ASSERT_EQ(run.starts.size(), 2u);
    EXPECT_EQ(argsOf(run.starts[0]), "quorvale://go/abc /tmp/x.geojson");
    // The link and the file are handed to the first child alone, so a restart does not open them
    // again.
    EXPECT_EQ(argsOf(run.starts[1]), "");
}

TEST(ProcessSupervisorTest, FirstChildNeverInheritsARecoveredReason)
{
    // The variable is set in the supervisor's own environment. It must be kept from the first
    // child, which has recovered from nothing, while the second gets "hang" because of exit code
    // 76.
    const ShellChildRun run = runShellChild({"exit 76", "exit 0"}, {}, {{"VESK_RECOVERED", "crash"}});
    ASSERT_EQ(run.starts.size(), 2u);
    EXPECT_EQ(reasonOf(run.starts[0]), "");
    EXPECT_EQ(reasonOf(run.starts[1]), "hang");
}

TEST(ProcessSupervisorTest, RunsUnsupervisedWhenToldTo)
{
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    };
    const std::vector<Case> cases{
        {{"--shot", "out.png"}, {}},
        {{"link", "-x"}, {}},
        {{}, {{"VESK_NO_SUPERVISOR", "1"}}},
        {{}, {{"VESK_SUPERVISED", "1"}}},
    };
    for (const auto &c : cases) {
        const ShellChildRun run = runShellChild({"exit 75"}, c.args, c.env);
        ASSERT_TRUE(run.result.exited);
        EXPECT_EQ(run.result.exitCode, 75); // no restart: the program ran in the first process
        ASSERT_EQ(run.starts.size(), 1u);
        // With VESK_SUPERVISED set from outside, the program takes itself for a child and reports
        // supervised=1, although no supervisor is running.
        const bool supervisedByEnv = c.env.count("VESK_SUPERVISED") > 0;
        EXPECT_NE(run.starts[0].find(supervisedByEnv ? "supervised=1 " : "supervised=0 "), std::string::npos) << run.starts[0];
    }
}

TEST(ProcessSupervisorTest, AStopSignalIsPassedToTheChildAndEndsTheSupervisor)
{
    // Started by hand rather than with runShellChild(), because the test needs the supervisor's
    // process id to signal it.
    const auto dir = makeTempDir("stop");
    writeFile(dir / "plan", "block-then-quit 60000\n");
    auto env = environmentWith({{"VESK_NO_SUPERVISOR", ""},
                                {"VESK_SUPERVISED", ""},
                                {"VESK_NO_WATCHDOG", "1"},
                                {"SHELLCHILD_PLAN", (dir / "plan").string()},
                                {"SHELLCHILD_TRACE", (dir / "trace").string()},
                                {"XDG_DATA_HOME", (dir / "data").string()}});
    // These pointers lead into the strings of env, so env must stay alive and unchanged until
    // posix_spawn returns. The list ends with a null pointer, as the call requires.
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = SHELL_CHILD_PATH;
    char *argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // Wait until the child has started, then stop the supervisor.
    for (int i = 0; i < 1000 && readFile(dir / "trace").empty(); ++i)
        std::this_thread::sleep_for(milliseconds(5));
    // The wait above gives up after 1000 rounds of 5 ms. Without a trace there is no running
    // child, and the signal would test something else.
    ASSERT_FALSE(readFile(dir / "trace").empty());
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The supervisor has to exit normally with 128 + 15 = 143, not die from the signal itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM); // the child's own end, not restarted
    EXPECT_EQ(linesOf(readFile(dir / "trace")).size(), 1u);
}

TEST(ProcessSupervisorTest, ChildThatCannotBeStartedFallsBackOrEndsWithOne)
{
    ScopedEnv env;
    env.set("VESK_NO_SUPERVISOR", nullptr);
    env.set("VESK_SUPERVISED", nullptr);
    char name[] = "VESKGIS";
    char *argv[] = {name, nullptr};

    // The first child cannot be started: this process runs the program itself.
    SupervisorOptions missing;
    // run() returns nullopt when the caller should run the program itself, and an exit code when
    // supervision has ended.
    missing.programPath = (makeTempDir("missing") / "no-such-program").string();
    EXPECT_EQ(ProcessSupervisor::run(1, argv, missing), std::nullopt);

    // A restart cannot be started: the supervisor ends with 1. The program
    // removes itself and asks for a restart.
    const auto dir = makeTempDir("vanishing");
    const auto program = dir / "vanishing-program";
    // The script deletes its own file and exits with 75, which asks for a restart. The second
    // start then finds no program.
    writeFile(program, "#!/bin/sh\nrm -f -- \"$0\"\nexit 75\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    SupervisorOptions vanishing;
    vanishing.programPath = program.string();
    vanishing.restartPause = milliseconds(1);
    EXPECT_EQ(ProcessSupervisor::run(1, argv, vanishing), std::optional<int>(1));
    EXPECT_FALSE(std::filesystem::exists(program));

    // Supervision not wanted: none, and nothing is started.
    env.set("VESK_NO_SUPERVISOR", "1");
    // Written again because the script above deleted itself. A failed first start gives nullopt
    // too, so the ".ran" marker is needed to show that nothing was started.
    writeFile(program, "#!/bin/sh\ntouch \"$0.ran\"\nexit 0\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    EXPECT_EQ(ProcessSupervisor::run(1, argv, vanishing), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(program.string() + ".ran"));
}

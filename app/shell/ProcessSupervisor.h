#pragma once

// The process supervisor: the first thing main does. Unless told otherwise,
// the process the user started becomes a small supervisor that runs the real
// program as a child copy of itself, waits for it and starts it again after a
// graphics fault, a hang or a crash. The child learns from the environment that
// it is supervised and why it was restarted.

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace vesk::app::shell {

enum class RestartReason : int { None = 0, Crash = 1, Graphics = 2, Hang = 3 };

// Knobs of the supervisor side. The defaults are those of the shipped program;
// tests scale the pause and replace the clock and the program that is started.
struct SupervisorOptions {
    // The program each child runs; empty means the running executable.
    std::string programPath;
    // Pause before a restart.
    std::chrono::milliseconds restartPause{1000};
    // The steady clock of the restart budget; empty means std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// At most 3 restarts within any 600 s.
class RestartBudget {
public:
    static constexpr int maxRestarts = 3;
    static constexpr std::chrono::seconds window{600};

    // Drops restart times more than 600 s before now (a time exactly 600 s old
    // still counts); false when 3 or more remain, otherwise records now.
    bool allowRestart(std::chrono::steady_clock::time_point now);

private:
    std::deque<std::chrono::steady_clock::time_point> m_times;
};

// How a child ended, in the supervisor's terms.
struct ChildExit {
    int exitCode = 0; // what the supervisor ends with
    RestartReason reason = RestartReason::None;
};

class ProcessSupervisor {
public:
    // Called first in main with main's own arguments. An exit code means this
    // process acted as the supervisor and main returns it at once; none means
    // main runs the program in this process (the environment has been adopted).
    static std::optional<int> startOrAdopt(int argc, char **argv);
    static std::optional<int> startOrAdopt(int argc, char **argv, const SupervisorOptions &options);

    // The supervisor loop; none when this process should run the program itself.
    static std::optional<int> run(int argc, char **argv, const SupervisorOptions &options = {});

    // False when VESK_SUPERVISED or VESK_NO_SUPERVISOR is set, or any argument
    // after the program name begins with "-".
    static bool shouldSupervise(int argc, char **argv);

    // The decision table on an exit code taken as an unsigned 32-bit value.
    static RestartReason classifyExit(std::uint32_t exitCode);
    // A waitpid status: a normal exit goes through classifyExit; death by
    // SIGSEGV, SIGABRT, SIGBUS, SIGILL or SIGFPE is a crash; any other signal
    // (SIGINT and SIGTERM are the user's own stop) is not restarted. A death
    // by signal N is passed on as exit code 128 + N.
    static ChildExit classifyWaitStatus(int status);

    static QString reasonName(RestartReason reason);

    // Child side: remembers VESK_SUPERVISED and VESK_RECOVERED, then removes
    // both from the environment.
    static void adoptEnvironment();
    static bool isSupervised();
    static RestartReason recoveredReason();
    static QString recoveredNotice(RestartReason reason);
};

} // namespace vesk::app::shell

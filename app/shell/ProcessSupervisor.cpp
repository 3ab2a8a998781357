/*
 * Runs the program as a child process and starts it again after a crash, a hang or a graphics
 * fault. startOrAdopt returns an exit code in the supervising process, and no value in the process
 * that is to run the program itself. The two sides talk through environment variables: the
 * supervisor sets them for the child, which reads and clears them at its start. The child's pid
 * and the stop flag are shared between the supervising loop and the signal handler.
 */
#include "app/shell/ProcessSupervisor.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace vesk::app::shell {
namespace {

constexpr const char *kSupervisedVar = "VESK_SUPERVISED";
constexpr const char *kRecoveredVar = "VESK_RECOVERED";
constexpr const char *kNoSupervisorVar = "VESK_NO_SUPERVISOR";
constexpr std::size_t kProgramPathBuffer = 32768;

// Filled by adoptEnvironment; until then the process counts as unsupervised with no restart
// reason.
struct SupervisorState {
    bool supervised = false;
    std::string restartReasonText;
};

SupervisorState &supervisorState()
{
    static SupervisorState state;
    return state;
}

// The child the supervisor waits for; the stop signals are passed on to it.
std::atomic<pid_t> currentChild{0};
std::atomic<bool> stopRequested{false};

void forwardStopSignal(int sig)
{
    // The flag is set before the pid is read. While no child is known the signal cannot be passed
    // on, and the flag is what lets run() act on it later.
    stopRequested.store(true);
    const pid_t child = currentChild.load();
    if (child > 0)
        kill(child, sig);
}

// Installs the forwarding handlers for the supervisor's life and puts the
// previous ones back when it ends.
class StopSignalForwarding {
public:
    StopSignalForwarding()
    {
        struct sigaction action {};
        action.sa_handler = forwardStopSignal;
        sigemptyset(&action.sa_mask);
        // System calls that can be resumed, such as the wait for the child, go on after the
        // handler instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &action, &m_previous[i]);
    }
    ~StopSignalForwarding()
    {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    StopSignalForwarding(const StopSignalForwarding &) = delete;
    StopSignalForwarding &operator=(const StopSignalForwarding &) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    // Entry i belongs to kSignals[i], both when saving and when restoring.
    struct sigaction m_previous[std::size(kSignals)]{};
};

std::optional<std::string> runningProgramPath()
{
    std::vector<char> buffer(kProgramPathBuffer);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path without an error and adds no end mark, so a completely filled
    // buffer is taken as cut off.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Whether an environment entry ("NAME=value") sets the variable `name`.
bool setsVariable(std::string_view entry, std::string_view name)
{
    // The "=" must follow at once, so "VESK_SUPERVISED_X=1" does not count as setting
    // "VESK_SUPERVISED".
    return entry.starts_with(name) && entry.substr(name.size()).starts_with('=');
}

// The environment a child receives: the supervisor's own, with the two
// protocol variables set afresh.
std::vector<std::string> childEnvironment(RestartReason previous)
{
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) {
        // Inherited values are left out, so the child sees neither a duplicate entry nor the
        // reason of an older restart.
        if (setsVariable(*e, kSupervisedVar) || setsVariable(*e, kRecoveredVar))
            continue;
        env.emplace_back(*e);
    }
    env.push_back(std::string(kSupervisedVar) + "=1");
    if (previous != RestartReason::None)
        env.push_back(std::string(kRecoveredVar) + "=" + ProcessSupervisor::reasonName(previous).toStdString());
    return env;
}

// The pointers borrow the strings' own buffers: the vector must outlive the result and must not be
// changed meanwhile. The closing null is what execve needs to find the end.
std::vector<char *> pointersTo(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    out.reserve(strings.size() + 1);
    for (auto &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts one child; its pid, or none when it could not be started (the exec
// failure comes back through a close-on-exec pipe).
std::optional<pid_t> startChild(const std::string &program, std::vector<std::string> args, std::vector<std::string> env)
{
    // Both arrays are built before the fork, because allocating memory is not allowed between fork
    // and exec when other threads may exist.
    std::vector<char *> argv = pointersTo(args);
    std::vector<char *> envp = pointersTo(env);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        close(pipeFds[0]);
        // Has the kernel kill the child when the supervisor dies. If the supervisor died before
        // this call, the signal would never come, so the parent's pid is compared afterwards.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve failed. The error number goes to the parent through the pipe,
        // and _exit leaves without running the exit handlers copied from the parent.
        const int err = errno;
        [[maybe_unused]] ssize_t w = write(pipeFds[1], &err, sizeof err);
        _exit(127);
    }
    // The parent's copy of the write end has to be closed, or the read below would never see the
    // end of the pipe.
    close(pipeFds[1]);
    int err = 0;
    ssize_t got;
    do {
        got = read(pipeFds[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(pipeFds[0]);
    // A successful exec closes the pipe and the read gives 0 bytes. Any bytes are the error number
    // of a failed exec, and the child is then waited for so that it does not stay behind as a
    // zombie.
    if (got > 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }
    return pid;
}

int waitForChild(pid_t pid)
{
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, 0);
        if (r == pid)
            return status;
        if (r < 0 && errno != EINTR)
            return 0; // the status cannot be read: counts as exit code 0
    }
}

} // namespace

// Counts restarts in a sliding window. With maxRestarts at 3, a fourth restart is refused until
// the oldest of the three is more than `window` old. Refused attempts are not recorded, so they do
// not prolong the block.
bool RestartBudget::allowRestart(std::chrono::steady_clock::time_point now)
{
    while (!m_times.empty() && now - m_times.front() > window)
        m_times.pop_front();
    if (static_cast<int>(m_times.size()) >= maxRestarts)
        return false;
    m_times.push_back(now);
    return true;
}

std::optional<int> ProcessSupervisor::startOrAdopt(int argc, char **argv)
{
    return startOrAdopt(argc, argv, SupervisorOptions{});
}

std::optional<int> ProcessSupervisor::startOrAdopt(int argc, char **argv, const SupervisorOptions &options)
{
    // run() has to come first: it recognises a supervised child by the variable that
    // adoptEnvironment removes.
    if (auto code = run(argc, argv, options))
        return code;
    adoptEnvironment();
    return std::nullopt;
}

std::optional<int> ProcessSupervisor::run(int argc, char **argv, const SupervisorOptions &options)
{
    if (!shouldSupervise(argc, argv))
        return std::nullopt;
    std::string program = options.programPath;
    if (program.empty()) {
        auto own = runningProgramPath();
        if (!own)
            return std::nullopt;
        program = *own;
    }
    // The clock can be replaced through the options; it serves only the restart budget.
    auto now = [&options] { return options.now ? options.now() : std::chrono::steady_clock::now(); };

    // The first child gets the supervisor's own arguments; a restarted one
    // gets the program path alone, so a link or file of the first start is
    // not applied again.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    if (args.empty())
        args.push_back(program);

    StopSignalForwarding forwarding;
    stopRequested.store(false);
    RestartBudget budget;
    RestartReason previous = RestartReason::None;
    for (;;) {
        auto pid = startChild(program, args, childEnvironment(previous));
        if (!pid) {
            // When the very first child cannot be started, the caller gets no value and runs the
            // program itself, unsupervised. After a restart that way is closed, and the supervisor
            // ends with 1.
            if (previous == RestartReason::None)
                return std::nullopt;
            return 1;
        }
        currentChild.store(*pid);
        if (stopRequested.load())
            kill(*pid, SIGTERM); // a stop that came while the child was being started
        const int status = waitForChild(*pid);
        // Cleared once the child has been waited for, as the system may give its pid to another
        // process, which a later stop signal would then hit.
        currentChild.store(0);

        const ChildExit exit = classifyWaitStatus(status);
        if (exit.reason == RestartReason::None)
            return exit.exitCode;
        // With the budget used up, the child's last exit code becomes the supervisor's own, so the
        // caller still sees how the run ended.
        if (!budget.allowRestart(now()))
            return exit.exitCode;
        args.assign(1, program);
        std::this_thread::sleep_for(options.restartPause);
        // During the pause there is no child to pass a signal to; the handler only sets the flag,
        // and this check keeps a new child from starting after the user asked to stop.
        if (stopRequested.load())
            return exit.exitCode;
        previous = exit.reason;
    }
}

// The presence of either variable is enough, even with an empty value. So is one argument that
// starts with "-": such a run stays a single process. argv[0] is not looked at.
bool ProcessSupervisor::shouldSupervise(int argc, char **argv)
{
    if (std::getenv(kSupervisedVar) || std::getenv(kNoSupervisorVar))
        return false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && argv[i][0] == '-')
            return false;
    }
    return true;
}

// Only the codes listed here lead to a restart. An ordinary failure such as exit code 1 gives None
// and ends the supervisor with the same code.
RestartReason ProcessSupervisor::classifyExit(std::uint32_t exitCode)
{
    if (exitCode == 75)
        return RestartReason::Graphics;
    if (exitCode == 76)
        return RestartReason::Hang;
    if (exitCode == 3)
        return RestartReason::Crash;
    if (exitCode >= 0xC0000000u && exitCode != 0xC000013Au)
        return RestartReason::Crash;
    return RestartReason::None;
}

ChildExit ProcessSupervisor::classifyWaitStatus(int status)
{
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        return {code, classifyExit(static_cast<std::uint32_t>(code))};
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const bool crash = sig == SIGSEGV || sig == SIGABRT || sig == SIGBUS || sig == SIGILL || sig == SIGFPE;
        // Follows the shells' custom of 128 plus the signal number: SIGSEGV (11) gives 139 and a
        // restart, SIGTERM (15) gives 143 and none. SIGKILL is not in the crash list either, so a
        // killed child stays ended.
        return {128 + sig, crash ? RestartReason::Crash : RestartReason::None};
    }
    return {0, RestartReason::None};
}

// recoveredReason compares against these same words in the restarted child, so a change here needs
// the same change there.
QString ProcessSupervisor::reasonName(RestartReason reason)
{
    switch (reason) {
    case RestartReason::Crash: return QStringLiteral("crash");
    case RestartReason::Graphics: return QStringLiteral("graphics");
    case RestartReason::Hang: return QStringLiteral("hang");
    default: return QString();
    }
}

// Copies both values before removing the variables, because the pointers from getenv may not
// outlive unsetenv. The removal keeps programs started from here from taking themselves for
// supervised. It changes the process-wide environment, so it belongs before other threads start.
void ProcessSupervisor::adoptEnvironment()
{
    auto &state = supervisorState();
    state.supervised = std::getenv(kSupervisedVar) != nullptr;
    const char *recovered = std::getenv(kRecoveredVar);
    state.restartReasonText = recovered ? recovered : "";
    unsetenv(kSupervisedVar);
    unsetenv(kRecoveredVar);
}

bool ProcessSupervisor::isSupervised() { return supervisorState().supervised; }

// An empty or unknown text counts as a normal start.
RestartReason ProcessSupervisor::recoveredReason()
{
    const std::string &text = supervisorState().restartReasonText;
    if (text == "crash")
        return RestartReason::Crash;
    if (text == "graphics")
        return RestartReason::Graphics;
    if (text == "hang")
        return RestartReason::Hang;
    return RestartReason::None;
}

// None gives an empty text, meaning there is nothing to tell the user.
QString ProcessSupervisor::recoveredNotice(RestartReason reason)
{
    switch (reason) {
    case RestartReason::Crash:
        return QStringLiteral("VESK Dididovevov closed unexpectedly and was restarted. The last saved session was restored.");
    case RestartReason::Graphics:
        return QStringLiteral(
            "VESK Dididovevov restarted to recover from a graphics driver fault. The last saved session was restored.");
    case RestartReason::Hang:
        return QStringLiteral("VESK Dididovevov stopped responding and was restarted. The last saved session was restored.");
    default: return QString();
    }
}

} // namespace vesk::app::shell

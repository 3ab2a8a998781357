/*
 * Runs the whole program for tests in two ways: through the shell to its end with the output
 * collected, or as a child process that a test can watch and signal. The second way shows its
 * windows on one Xvfb per test process, started on first request and ended at exit. A child's exit
 * status can be collected only once, so running() stores it in m_end, and the waiting and
 * signalling methods all go through running() first.
 */
#include "tests/e2e/RunningProgram.h"

#include "tests/support/TestEnvironment.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace vesk::test {
namespace {

// Must be -1 whenever no server is ours to end: endXvfb also runs at exit, and a stale number
// could by then belong to another process.
pid_t xvfbPid = -1;

void endXvfb()
{
    if (xvfbPid > 0) {
        kill(xvfbPid, SIGTERM);
        waitpid(xvfbPid, nullptr, 0);
    }
}

// Whether an X server answers on the display's local socket.
bool displayAnswers(const std::string &number)
{
    const std::string path = "/tmp/.X11-unix/X" + number;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // A connection that is accepted is enough; no X request is sent.
    const bool connected = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

std::string startXvfbOnce()
{
    // Carries the display number from Xvfb. It is made without close-on-exec because the server
    // must inherit the write end.
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // With -displayfd the server picks a free display itself and writes its number once it is
        // ready. With -noreset it stays up when its last client leaves, so one program after
        // another can use it.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    // Without closing this copy of the write end, the read below would never see end of file when
    // Xvfb fails to start.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    xvfbPid = pid;
    // A static initialiser runs once, so further attempts do not register the handler again.
    static const bool registered = (std::atexit(endXvfb), true);
    (void)registered;
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return {};
    // The server said it is ready; on a loaded machine make sure it answers
    // on its socket (and is still there) before programs are pointed at it.
    for (int i = 0; i < 100; ++i) {
        if (displayAnswers(number))
            return ":" + number;
        // The server has ended and is reaped here, so its number must be forgotten at once.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            xvfbPid = -1;
            return {};
        }
        usleep(50 * 1000);
    }
    return {};
}

std::string startXvfb()
{
    // A server that started but never answered within its 100 tries of 50 ms is ended before the
    // next attempt.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string display = startXvfbOnce();
        if (!display.empty())
            return display;
        endXvfb();
        xvfbPid = -1;
    }
    return {};
}

} // namespace

const std::string &privateDisplay()
{
    // The result is kept for the whole process, also an empty one after three failed attempts.
    static const std::string display = startXvfb();
    return display;
}

fs::path freshProgramHome()
{
    const fs::path home = makeTempDir("home");
    for (const char *sub : {"config", "data", "cache"})
        fs::create_directories(home / sub);
    return home;
}

ProgramRun runProgramToEnd(const fs::path &home, const std::vector<std::string> &args, const std::string &programEnv,
                           const std::string &launcher)
{
    std::string command =
        "cd " + shellQuote(home.string()) + " && env HOME=" + shellQuote(home.string()) +
        " XDG_CONFIG_HOME=" + shellQuote((home / "config").string()) + " XDG_DATA_HOME=" + shellQuote((home / "data").string()) +
        " XDG_CACHE_HOME=" + shellQuote((home / "cache").string()) + " LIBGL_ALWAYS_SOFTWARE=1 VESK_NO_SUPERVISOR=1 ";
    if (!std::getenv("DISPLAY"))
        command += xvfbRun();
    // The variables follow the X wrapper so that only the program gets them. They and the launcher
    // stay unquoted because the shell has to split them into words.
    command += "env " + programEnv + " " + launcher + " " + shellQuote(VESK_PROGRAM);
    for (const auto &a : args)
        command += " " + shellQuote(a);
    command += " 2>&1";
    ProgramRun run;
    run.exitCode = runCommand(command, &run.output);
    return run;
}

fs::path programDataFolder(const fs::path &home) { return home / "data" / "QUORVALE" / "VESKGIS"; }

RunningProgram::RunningProgram(const fs::path &home, const std::vector<std::string> &args,
                               const std::map<std::string, std::string> &extraEnv)
{
    // Keyed by name so that a later setting replaces the inherited one instead of standing beside
    // it. Entries are split at the first "=", so "A=b=c" gives A the value "b=c".
    std::map<std::string, std::string> env;
    for (char **e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / "config").string();
    env["XDG_DATA_HOME"] = (home / "data").string();
    env["XDG_CACHE_HOME"] = (home / "cache").string();
    env["DISPLAY"] = privateDisplay();
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    env["VESK_NO_SUPERVISOR"] = "1";
    env["VESK_NO_UPDATE"] = "1";
    env["VESK_NO_START_LOCATION"] = "1";
    env.erase("QT_QPA_PLATFORM");
    env.erase("WAYLAND_DISPLAY");
    // Applied last, so a test can replace or remove any setting made above.
    for (const auto &[name, value] : extraEnv) {
        if (value.empty())
            env.erase(name);
        else
            env[name] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto &[name, value] : env)
        envStrings.push_back(name + "=" + value);
    std::vector<std::string> argStrings{VESK_PROGRAM};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // These point into the strings above, which must not change until execve. All of it is built
    // before the fork, leaving the child only a few system calls to make.
    std::vector<char *> argv, envp;
    for (auto &a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    m_outputPath = home / "program-output.txt";
    // Appending keeps the output of earlier runs from the same home. The copies made by dup2 do
    // not inherit close-on-exec, so the program keeps its two streams.
    const int out = open(m_outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::string folder = home.string();
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out);
}

RunningProgram::~RunningProgram()
{
    // Once m_end is set the child has been reaped and its number may be in use again, so it must
    // not be signalled.
    if (m_pid > 0 && !m_end) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool RunningProgram::running()
{
    if (m_end)
        return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        ProgramEnd end;
        end.ended = true;
        end.exited = WIFEXITED(status);
        // Exit code 3 gives exited, 3 and signal 0; an end by SIGKILL gives not exited, -1 and
        // signal 9.
        end.exitCode = end.exited ? WEXITSTATUS(status) : -1;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        m_end = end;
        return false;
    }
    return r == 0;
}

bool RunningProgram::waitForWindow(std::chrono::milliseconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    const std::string display = shellQuote(privateDisplay());
    // The main window's title on the display, owned by this process.
    const std::string command = "for w in $(DISPLAY=" + display +
                                " xwininfo -root -tree 2>/dev/null | "
                                "grep 'VESK Dididovevov' | awk '{print $1}'); do "
                                "DISPLAY=" +
                                display + " xprop -id $w _NET_WM_PID 2>/dev/null; done";
    while (std::chrono::steady_clock::now() < until) {
        if (!running())
            return false;
        std::string out;
        runCommand(command, &out);
        // xprop prints a line ending in "= 1234". Matching the newline too keeps process 123 from
        // being taken for 1234.
        if (out.find("= " + std::to_string(m_pid) + "\n") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void RunningProgram::sendSignal(int signalNumber)
{
    if (running())
        kill(m_pid, signalNumber);
}

ProgramEnd RunningProgram::waitForEnd(std::chrono::milliseconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The end is checked before the deadline, so a zero deadline still reports a program that has
    // already ended. At the deadline the program is left running.
    while (running()) {
        if (std::chrono::steady_clock::now() >= until)
            return ProgramEnd{};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return *m_end;
}

std::string RunningProgram::output() const { return readFile(m_outputPath); }

long RunningProgram::peakMemoryKiB() const
{
    std::istringstream status(readFile("/proc/" + std::to_string(m_pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // The number starts after the 6 characters of "VmHWM:"; strtol skips the blanks and stops
        // at the unit, so "VmHWM:  81234 kB" gives 81234.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

} // namespace vesk::test

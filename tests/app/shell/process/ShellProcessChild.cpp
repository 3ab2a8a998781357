// A stand-in for the program under its supervisor. Each start appends one
// line to the trace file and then does what the plan file's line for that
// start says (the last line repeats):
//   exit N | segv | throw-runtime | throw-int | throw-long N | terminate | fatal N |
//   fatal-then-terminate | frame-nowhere |
//   hang | block-then-quit MS | graphics | graphics-stuck-close | slow-quit MS
// Environment: SHELLCHILD_PLAN, SHELLCHILD_TRACE, SHELLCHILD_PAUSE_MS (the
// supervisor's restart pause), SHELLCHILD_CLOCK (seconds of the supervisor's
// clock, one per reading), SHELLCHILD_VERSION (the application version, "none" for none),
// SHELLCHILD_SCALE_MS (the watchdog's poll interval; its limits scale with it).
#include "app/shell/CrashHooks.h"
#include "app/shell/ErrorReporter.h"
#include "app/shell/GraphicsFaultDetector.h"
#include "app/shell/LogFile.h"
#include "app/shell/ProcessSupervisor.h"
#include "app/shell/UiWatchdog.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vesk::app::shell;

namespace {

// The fallback stands in for an unset variable; one that is set but empty yields an empty string.
std::string env(const char *name, const std::string &fallback = {})
{
    const char *v = std::getenv(name);
    return v ? v : fallback;
}

// A file that cannot be opened gives an empty list, so the first start, which has no trace yet,
// counts as index 0.
std::vector<std::string> readLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

SupervisorOptions supervisorOptions()
{
    SupervisorOptions options;
    options.restartPause = std::chrono::milliseconds(std::stoi(env("SHELLCHILD_PAUSE_MS", "1000")));
    const std::string clock = env("SHELLCHILD_CLOCK");
    if (!clock.empty()) {
        // The readings and the position are shared, so copies of the clock function go on from one
        // another instead of starting again. After the last reading it repeats: "0,5" gives 0, 5,
        // 5 and so on.
        auto readings = std::make_shared<std::vector<long long>>();
        std::stringstream in(clock);
        for (std::string item; std::getline(in, item, ',');)
            readings->push_back(std::stoll(item));
        auto next = std::make_shared<std::size_t>(0);
        options.now = [readings, next] {
            const std::size_t i = std::min(*next, readings->size() - 1);
            ++*next;
            return std::chrono::steady_clock::time_point(std::chrono::seconds(readings->at(i)));
        };
    }
    return options;
}

// With the default unit of 20 this gives a poll every 20 ms, a heartbeat every 10, and limits of
// 600 for a hang, 300 for shutdown and 100 for the own pause. A unit of 1 would halve to 0, so the
// heartbeat is kept at 1 at least.
WatchdogTiming scaledTiming()
{
    const std::int64_t unit = std::stoll(env("SHELLCHILD_SCALE_MS", "20"));
    WatchdogTiming timing;
    timing.pollIntervalMs = unit;
    timing.heartbeatIntervalMs = unit / 2 > 0 ? unit / 2 : 1;
    timing.hangLimitMs = unit * 30;
    timing.shutdownLimitMs = unit * 15;
    timing.ownPauseLimitMs = unit * 5;
    return timing;
}

// Kept out of line so that the faulting address belongs to a function of this name, which the
// crash test looks up with addr2line.
[[gnu::noinline]] void crashHere()
{
    static int *volatile nowhere = nullptr; // read at run time, so the store really faults
    *nowhere = 1;
}

// pause() returns after a handled signal, hence the loop.
[[noreturn]] void blockForever()
{
    for (;;)
        pause();
}

// Opens and closes the file for each line, so the line is written out before a crash that follows,
// and appending keeps the lines of earlier starts.
void traceLine(const std::string &tracePath, const std::string &line)
{
    std::ofstream out(tracePath, std::ios::app);
    out << line << "\n";
}

} // namespace

int main(int argc, char **argv)
{
    // When a code comes back, main ends before anything is traced, so that process leaves no start
    // line and does not use up a line of the plan.
    if (auto code = ProcessSupervisor::startOrAdopt(argc, argv, supervisorOptions()))
        return *code;

    const std::string tracePath = env("SHELLCHILD_TRACE");
    const auto plan = readLines(env("SHELLCHILD_PLAN"));
    // The trace has one line per earlier start, so it must be counted before this start adds its
    // own. With a plan of two lines, the third start has index 2, which is cut to 1 and repeats
    // the last line.
    const std::size_t startIndex = readLines(tracePath).size();
    const std::string action = plan.empty() ? "exit 0" : plan.at(std::min(startIndex, plan.size() - 1));

    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(i > 1 ? " " : "") + argv[i];
    // args comes last because it may contain spaces; the reader takes everything after "args=".
    // The two environment flags show what is still set after startOrAdopt.
    traceLine(tracePath, "start supervised=" + std::to_string(ProcessSupervisor::isSupervised()) +
                             " reason=" + ProcessSupervisor::reasonName(ProcessSupervisor::recoveredReason()).toStdString() +
                             " envSupervised=" + (std::getenv("VESK_SUPERVISED") ? "set" : "unset") +
                             " envRecovered=" + (std::getenv("VESK_RECOVERED") ? "set" : "unset") + " args=" + args);

    QCoreApplication app(argc, argv);
    // Tests look for the log and the crash file under QUORVALE/VESKGIS in the data home, so these
    // names must match theirs.
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
    const std::string version = env("SHELLCHILD_VERSION", "1.1.17");
    QCoreApplication::setApplicationVersion(version == "none" ? QString() : QString::fromStdString(version));
    installLogFile();
    vesk::app::shell::logging::setMessageHooks(&GraphicsFaultDetector::feed, &reportMessageHook);
    installCrashHooks();

    std::istringstream words(action);
    std::string verb;
    long long number = 0;
    // An action without a number leaves number at 0, so a bare "exit" returns 0.
    words >> verb >> number;

    if (verb == "exit")
        return static_cast<int>(number);
    if (verb == "segv")
        crashHere();
    if (verb == "throw-runtime")
        throw std::runtime_error("boom");
    if (verb == "throw-int")
        throw 42;
    if (verb == "throw-long") {
        // N two-byte characters: the header line is longer than a line may be
        std::string text;
        for (long long i = 0; i < number; ++i)
            text += "\xC3\xA9";
        throw std::runtime_error(text);
    }
    if (verb == "fatal-then-terminate") {
        recordFatalMessage(QStringLiteral("first words"));
        std::terminate();
    }
    // The address is a made-up one outside any loaded module, and the process returns normally, so
    // the file holds just the header and this frame.
    if (verb == "frame-nowhere") {
        if (beginCrashRecord("probe"))
            writeCrashFrame(reinterpret_cast<const void *>(std::uintptr_t{0x1a2b0}));
        return 0;
    }
    if (verb == "terminate")
        std::terminate();
    if (verb == "fatal")
        qFatal("%s", std::string(static_cast<std::size_t>(number), 'x').c_str());

    // Events go to a file of their own, because a line in the trace would be counted as another
    // start.
    std::function<void()> beforeExit = [tracePath] { traceLine(tracePath + ".events", "beforeExit"); };
    if (verb == "graphics-stuck-close")
        beforeExit = [] { blockForever(); };
    UiWatchdog::start(beforeExit, scaledTiming());

    // The zero timer fires once exec() runs, so the block happens inside the event loop and not
    // before it.
    if (verb == "hang")
        QTimer::singleShot(0, [] { blockForever(); });
    if (verb == "block-then-quit") {
        QTimer::singleShot(0, [number] {
            std::this_thread::sleep_for(std::chrono::milliseconds(number));
            QCoreApplication::exit(0);
        });
    }
    if (verb == "graphics" || verb == "graphics-stuck-close") {
        // The times are passed in by hand, five messages one second apart, so the detector sees
        // four seconds of faults at once.
        QTimer::singleShot(0, [] {
            for (std::int64_t t : {1000, 2000, 3000, 4000, 5000})
                GraphicsFaultDetector::feedAt(QStringLiteral("QRhiGles2: Context is lost."), t);
        });
        // Unsupervised, the detector only tells the user; the run then ends normally.
        QTimer::singleShot(500, [] { QCoreApplication::exit(0); });
    }
    if (verb == "slow-quit") {
        // aboutToQuit is emitted when the loop is ending, so the sleep delays the shutdown and not
        // the running loop.
        QObject::connect(&app, &QCoreApplication::aboutToQuit,
                         [number] { std::this_thread::sleep_for(std::chrono::milliseconds(number)); });
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    }
    const int result = app.exec();
    traceLine(tracePath + ".events", "loop ended " + std::to_string(result));
    // The 9 marks a slow quit that reached the end of main by itself, since a plain quit would
    // give 0.
    return verb == "slow-quit" ? 9 : result;
}

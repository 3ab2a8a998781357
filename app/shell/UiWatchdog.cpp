/*
 * Ends a process that is stuck, from a thread that does not depend on the event loop. start()
 * fills the shared ProcessHealth and begins a timer that stamps the heartbeat; watchLoop() polls
 * those stamps, lets watchdogStep() judge them and calls endNow() when the verdict asks for it.
 * requestRestart(), beginShutdown() and aboutToQuit start the shut-down clock, and from then on
 * that clock is judged in place of the heartbeat. watchdogStep() takes its times as arguments and
 * touches no shared state.
 */
#include "app/shell/UiWatchdog.h"

#include "app/shell/LogFile.h"
#include "app/shell/ProcessSupervisor.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace vesk::app::shell {
namespace {

constexpr const char *kHangLine = "the interface stopped responding for 30 s; restarting to recover";
constexpr const char *kShutdownLine = "shutting down for a restart took too long; ending the process";

std::atomic<bool> started{false};

[[noreturn]] void endNow(const char *line, int exitCode)
{
    UiWatchdog::logDirect(line);
    // _exit() runs no destructors or exit handlers that a stuck thread could block, and so leaves
    // stdio buffers unwritten unless they are flushed here.
    std::fflush(nullptr);
    _exit(exitCode);
}

} // namespace

std::int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// With maxGapMs 1000, minCount 3 and minSpanMs 500, faults at 0, 300 and 600 return true at the
// third: the count is 3 and the span 600. A gap above 1000 starts a new burst. After the first
// true, faultTriggered keeps later calls at false.
bool ProcessHealth::noteFault(std::int64_t nowMs, const FaultBurstRule &rule)
{
    std::lock_guard lock(faultMutex);
    if (faultCount == 0 || nowMs - lastFaultMs > rule.maxGapMs) {
        burstStartMs = nowMs;
        faultCount = 0;
    }
    ++faultCount;
    lastFaultMs = nowMs;
    if (!faultTriggered && faultCount >= rule.minCount && nowMs - burstStartMs >= rule.minSpanMs) {
        faultTriggered = true;
        return true;
    }
    return false;
}

ProcessHealth &processHealth()
{
    // The detached watchdog thread may still read this while static objects are destroyed at exit,
    // so it has to outlive them.
    static auto *health = new ProcessHealth; // never destroyed
    return *health;
}

WatchdogVerdict watchdogStep(std::int64_t now, std::int64_t previous, std::int64_t heartbeat, std::int64_t shutdownStart,
                             bool supervised, const WatchdogTiming &timing)
{
    WatchdogVerdict verdict;
    if (now - previous > timing.ownPauseLimitMs) {
        verdict.resetHeartbeat = true;
        // The local copy changes too, so the same check does not take the pause for a hang.
        heartbeat = now;
    }
    if (shutdownStart != 0) {
        if (now - shutdownStart > timing.shutdownLimitMs)
            verdict.end = WatchdogVerdict::End::Shutdown;
    } else if (heartbeat != 0 && now - heartbeat > timing.hangLimitMs && supervised) {
        verdict.end = WatchdogVerdict::End::Hang;
    }
    return verdict;
}

void UiWatchdog::start(std::function<void()> beforeExit) { start(std::move(beforeExit), WatchdogTiming{}); }

void UiWatchdog::start(std::function<void()> beforeExit, const WatchdogTiming &timing)
{
    if (started.exchange(true))
        return;
    // What the thread reads is set before it starts; the log path is worked out here because
    // logDirect() must not allocate.
    auto &health = processHealth();
    health.beforeExit = std::move(beforeExit);
    health.logPath = logFilePath().toUtf8().toStdString();
    health.timing = timing;
    health.heartbeatMs = timing.now();
    health.faultWatchArmed = true;

    if (auto *app = QCoreApplication::instance()) {
        auto *heartbeat = new QTimer(app);
        heartbeat->setInterval(static_cast<int>(timing.heartbeatIntervalMs));
        QObject::connect(heartbeat, &QTimer::timeout, app, [] { processHealth().heartbeatMs = processHealth().timing.now(); });
        heartbeat->start();
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
            auto &h = processHealth();
            // A restart that already set its exit code keeps it; a plain quit ends with 0.
            if (h.shutdownStartMs.load() == 0) {
                h.shutdownExitCode = 0;
                h.shutdownStartMs = h.timing.now();
            }
        });
    }

    if (!qEnvironmentVariableIsSet("VESK_NO_WATCHDOG"))
        std::thread(&UiWatchdog::watchLoop).detach();
}

void UiWatchdog::beginShutdown(int exitCode)
{
    auto &health = processHealth();
    if (health.shutdownStartMs.load() != 0)
        return;
    health.shutdownExitCode = exitCode; // before the start time: the thread never sees a stale code
    health.shutdownStartMs = health.timing.now();
}

void UiWatchdog::requestRestart(int exitCode)
{
    auto &health = processHealth();
    health.shutdownExitCode = exitCode; // before the start time: the thread never sees a stale code
    // The clock starts before beforeExit runs, so a callback that hangs is cut off as well.
    health.shutdownStartMs = health.timing.now();
    if (health.beforeExit)
        health.beforeExit();
    QCoreApplication::exit(exitCode);
}

void UiWatchdog::watchLoop()
{
    auto &health = processHealth();
    const WatchdogTiming timing = health.timing;
    std::int64_t previous = timing.now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timing.pollIntervalMs));
        const std::int64_t now = timing.now();
        const WatchdogVerdict verdict = watchdogStep(now, previous, health.heartbeatMs.load(), health.shutdownStartMs.load(),
                                                     ProcessSupervisor::isSupervised(), timing);
        if (verdict.resetHeartbeat)
            health.heartbeatMs = now;
        if (verdict.end == WatchdogVerdict::End::Shutdown)
            endNow(kShutdownLine, health.shutdownExitCode.load());
        if (verdict.end == WatchdogVerdict::End::Hang)
            endNow(kHangLine, 76);
        previous = now;
    }
}

void UiWatchdog::logDirect(const char *text)
{
    const std::string &path = processHealth().logPath;
    if (path.empty())
        return;
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm utc {};
    gmtime_r(&ts.tv_sec, &utc);
    char line[1024];
    const int n = std::snprintf(line, sizeof line, "%04d-%02d-%02dT%02d:%02d:%02dZ critical %s\n", utc.tm_year + 1900,
                                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, text);
    if (n <= 0)
        return;
    // snprintf returns the untruncated length: a result of 1500 gives a length of 1023, and the
    // newline replaces the byte at index 1022.
    std::size_t length = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
    line[length - 1] = '\n'; // a cut line still ends the line
    // O_APPEND puts the line at the end of the file even when another writer has the log open.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    [[maybe_unused]] ssize_t w = write(fd, line, length);
    close(fd);
}

} // namespace vesk::app::shell

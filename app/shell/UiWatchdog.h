#pragma once

// The UI watchdog: the GUI thread stamps a heartbeat; a detached thread checks
// it and ends a supervised program whose interface stopped responding (exit
// code 76), and ends any shut-down that runs too long.

#include "app/shell/ProcessHealth.h"

#include <cstdint>
#include <functional>

namespace vesk::app::shell {

// What one check of the watchdog thread decides.
struct WatchdogVerdict {
    enum class End { None, Hang, Shutdown };
    bool resetHeartbeat = false; // the thread itself paused too long (the computer slept)
    End end = End::None;
};

// One check at now, previous being the time of the check before.
WatchdogVerdict watchdogStep(std::int64_t now, std::int64_t previous, std::int64_t heartbeat, std::int64_t shutdownStart,
                             bool supervised, const WatchdogTiming &timing);

class UiWatchdog {
public:
    // GUI thread, once, after the main window is shown (never in picture
    // mode). beforeExit runs before a restart ends the event loop.
    static void start(std::function<void()> beforeExit);
    static void start(std::function<void()> beforeExit, const WatchdogTiming &timing);

    // GUI thread: starts the shut-down clock, runs beforeExit and ends the
    // event loop with exitCode.
    static void requestRestart(int exitCode);

    // Starts the shut-down clock: a shut-down still running after the
    // cut-off ends the process with exitCode. The first call counts.
    static void beginShutdown(int exitCode);

    // Body of the watchdog thread.
    [[noreturn]] static void watchLoop();

    // Watchdog thread: one critical line appended to the log file, without
    // the message handler, its lock or any allocation.
    static void logDirect(const char *text);
};

} // namespace vesk::app::shell

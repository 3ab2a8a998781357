#pragma once

// The state shared by the UI watchdog, its thread and the graphics-fault
// detector. One per process, created on first use and never destroyed: the
// detached watchdog thread may still read it while the process ends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace vesk::app::shell {

// Milliseconds of the steady clock; only differences count.
std::int64_t monotonicMs();

// The limits of the watchdog. Tests scale them; the clock may be replaced.
struct WatchdogTiming {
    std::int64_t heartbeatIntervalMs = 500;
    std::int64_t pollIntervalMs = 1000;
    std::int64_t hangLimitMs = 30000;
    std::int64_t shutdownLimitMs = 15000;
    std::int64_t ownPauseLimitMs = 5000; // a longer pause of the thread itself is a sleep of the computer
    std::int64_t (*clock)() = nullptr;   // null: monotonicMs

    std::int64_t now() const { return clock ? clock() : monotonicMs(); }
};

// The graphics-fault burst rule: at least 5 fault messages, each at most 3 s
// after the one before, spanning at least 4 s; fires once per process.
struct FaultBurstRule {
    std::int64_t maxGapMs = 3000;
    int minCount = 5;
    std::int64_t minSpanMs = 4000;
};

struct ProcessHealth {
    std::atomic<std::int64_t> heartbeatMs{0};
    std::atomic<std::int64_t> shutdownStartMs{0};
    std::atomic<std::int32_t> shutdownExitCode{0};
    std::atomic<bool> faultWatchArmed{false};

    std::mutex faultMutex;
    std::int64_t burstStartMs = 0;
    std::int64_t lastFaultMs = 0;
    std::int32_t faultCount = 0;
    bool faultTriggered = false;

    std::function<void()> beforeExit;
    std::string logPath; // UTF-8, prepared at start for the watchdog thread's own lines
    WatchdogTiming timing;

    // Counts one fault message at nowMs; true exactly when this message makes
    // the detector fire.
    bool noteFault(std::int64_t nowMs, const FaultBurstRule &rule = {});
};

ProcessHealth &processHealth();

} // namespace vesk::app::shell

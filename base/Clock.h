#pragma once

// The program's one source of time. Code that reads the time is handed a
// `const Clock &` in the services record it is built from: the program hands
// in systemClock(), a test its own ManualClock, which it moves by hand. No
// part of the program reads the time any other way or sets a clock for
// everyone.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vesk::base {

class Clock {
public:
    virtual ~Clock() = default;

    // Wall time for what is shown, stored or sent: ms since 1970-01-01 UTC.
    virtual std::int64_t wallMs() const = 0;
    // Monotonic time for intervals and time limits: ms from a fixed start.
    virtual std::int64_t steadyMs() const = 0;

    std::chrono::system_clock::time_point wallTime() const
    {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(wallMs()));
    }
    std::chrono::steady_clock::time_point steadyTime() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steadyMs()));
    }
};

// The machine's clocks; lives as long as the program.
const Clock &systemClock();

// A clock that moves only when told to; safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t wallMs = 1'700'000'000'000, std::int64_t steadyMs = 1'000'000)
        : m_wall(wallMs), m_steady(steadyMs)
    {}

    std::int64_t wallMs() const override { return m_wall.load(std::memory_order_relaxed); }
    std::int64_t steadyMs() const override { return m_steady.load(std::memory_order_relaxed); }

    // Both clocks move on together, as real time does.
    void advanceMs(std::int64_t ms)
    {
        m_wall.fetch_add(ms, std::memory_order_relaxed);
        m_steady.fetch_add(ms, std::memory_order_relaxed);
    }
    // The wall clock alone is set (a clock corrected, a time zone trip).
    void setWallMs(std::int64_t ms) { m_wall.store(ms, std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> m_wall;
    std::atomic<std::int64_t> m_steady;
};

} // namespace vesk::base

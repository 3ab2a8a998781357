#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace vesk::map::overlays {

// Stops asking a failing tile server: six failures without a success
// between them block requests for five minutes. Shared by a provider and
// its tile tasks; lock-free (two tasks failing together may both trip it,
// which sets the same kind of block twice).
class SourceBreaker {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr int32_t kTripFailures = 6;
    static constexpr std::chrono::seconds kBlockTime{300};

    // `clock` gives the steady clock's now (tests hand in their own).
    explicit SourceBreaker(Clock clock = [] { return std::chrono::steady_clock::now(); }) : m_clock(std::move(clock)) {}

    bool isBlocked() const { return m_clock().time_since_epoch().count() < m_blockedUntil.load(); }
    void recordSuccess() { m_failures.store(0); }
    void recordFailure()
    {
        if (m_failures.fetch_add(1) + 1 >= kTripFailures) {
            m_failures.store(0);
            m_blockedUntil.store((m_clock() + kBlockTime).time_since_epoch().count());
        }
    }
    int32_t failures() const { return m_failures.load(); }

private:
    Clock m_clock;
    std::atomic<int32_t> m_failures{0};
    std::atomic<int64_t> m_blockedUntil{0}; // steady-clock ticks; 0 never blocked
};

} // namespace vesk::map::overlays

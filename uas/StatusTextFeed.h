#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The aircraft's status texts thinned for people. A vehicle may send
// thousands a second; what reaches the window is bounded whatever it sends:
// the status line shows the latest text, at most `maxLinesPerSecond` (10)
// texts a second go to the log, and at most one notification every
// `notifyGapMs` (5 s) is raised for the urgent ones (severity 0 to 3). The
// rest are counted, and the count is said in one log line when it is not
// zero. Memory is constant: nothing is kept beyond those bounds.
namespace vesk::uas {

class StatusTextFeed {
public:
    static constexpr int maxLinesPerSecond = 10;
    static constexpr int64_t notifyGapMs = 5000;

    struct Output {
        std::optional<std::string> statusLine;
        std::vector<std::string> logLines;
        std::optional<std::string> notification;
    };

    // One text as received; constant work.
    void add(int severity, const std::string &text, int64_t nowMs);
    // What to show now; the pending texts are taken.
    Output take(int64_t nowMs);
    bool hasPending() const { return m_latest.has_value() || m_urgent.has_value() || m_skipped > 0; }

private:
    std::optional<std::string> m_latest;
    std::vector<std::string> m_lines;
    int64_t m_windowStart = -1;
    int m_inWindow = 0;
    uint64_t m_skipped = 0;
    std::optional<std::string> m_urgent;
    uint64_t m_urgentSkipped = 0;
    int64_t m_lastNotified = -1;
};

} // namespace vesk::uas

/*
 * Thins a stream of aircraft status texts into what a display can take at intervals. add stores
 * the newest text, a limited number of log lines and the newest urgent text; take empties these
 * and reports how many were left out. Both need times from the same clock.
 */
#include "uas/StatusTextFeed.h"

#include <cstddef>

namespace vesk::uas {

void StatusTextFeed::add(int severity, const std::string &text, int64_t nowMs)
{
    m_latest = text;
    if (m_windowStart < 0 || nowMs - m_windowStart >= 1000) {
        m_windowStart = nowMs;
        m_inWindow = 0;
    }
    // The log lines wait for the next take; more than a few seconds' worth
    // are never held.
    if (m_inWindow < maxLinesPerSecond && m_lines.size() < 4 * std::size_t(maxLinesPerSecond)) {
        ++m_inWindow;
        m_lines.push_back(text);
    } else {
        ++m_skipped;
    }
    if (severity <= 3) {
        if (m_urgent)
            ++m_urgentSkipped;
        m_urgent = text;
    }
}

StatusTextFeed::Output StatusTextFeed::take(int64_t nowMs)
{
    Output out;
    out.statusLine = std::move(m_latest);
    // A moved-from optional still holds a value, so without the reset the next take would report a
    // status line again.
    m_latest.reset();
    out.logLines.swap(m_lines);
    if (m_skipped > 0) {
        out.logLines.push_back(std::to_string(m_skipped) + " more status texts from the aircraft were not listed (at most " +
                               std::to_string(maxLinesPerSecond) + " a second are).");
        m_skipped = 0;
    }
    // An urgent text inside the gap stays stored for a later take, where a newer one may have
    // replaced it and raised the count.
    if (m_urgent && (m_lastNotified < 0 || nowMs - m_lastNotified >= notifyGapMs)) {
        std::string text = std::move(*m_urgent);
        if (m_urgentSkipped > 0)
            text += " (and " + std::to_string(m_urgentSkipped) + " more urgent texts)";
        out.notification = std::move(text);
        m_urgent.reset();
        m_urgentSkipped = 0;
        m_lastNotified = nowMs;
    }
    return out;
}

} // namespace vesk::uas

/*
 * Holds at most kMaxLines records by discarding the oldest, then hands everything over at once,
 * resetting the count as well.
 */
#include "app/mainwindow/owners/EarlyLines.h"

#include <utility>

namespace vesk::app::mainwindow {

void EarlyLines::keep(qint64 wallMs, const QString &text, bool status)
{
    if (m_lines.size() >= kMaxLines) {
        m_lines.removeFirst();
        ++m_dropped;
    }
    m_lines.append({wallMs, text, status});
}

EarlyLines EarlyLines::take() { return std::exchange(*this, EarlyLines{}); }

} // namespace vesk::app::mainwindow

#pragma once

// The longest turn anything took from the event loop while the meter ran:
// the longest gap between two ticks of a 5 ms timer, less the interval, by
// the wall clock (so a thread blocked on a lock or a wait counts as well as
// one at work; StallProbe counts only the thread's own work).

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace vesk::test {

class HoldMeter {
public:
    HoldMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(kTickMs);
        QObject::connect(&m_ticker, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_sinceTick.restart() - kTickMs); });
    }
    void start()
    {
        m_longest = 0;
        m_sinceTick.start();
        m_ticker.start();
    }
    // The longest hold in ms, counting the wait up to now.
    qint64 stop()
    {
        m_longest = std::max(m_longest, m_sinceTick.elapsed() - kTickMs);
        m_ticker.stop();
        return m_longest;
    }

private:
    static constexpr int kTickMs = 5;
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};

} // namespace vesk::test

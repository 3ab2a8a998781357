#pragma once

// A timer that measures its own lateness: the longest time, beyond the
// interval it asked for, that the event loop of its thread left it waiting.
// That is the longest the thread could not answer anything else either.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace vesk::test {

class StallProbe {
public:
    explicit StallProbe(int everyMs = 10)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(everyMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_worst = 0;
        m_last = 0;
        m_clock.start();
        m_timer.start();
    }
    // Counts the wait up to now as well.
    void stop()
    {
        if (m_timer.isActive())
            tick();
        m_timer.stop();
    }
    qint64 worstMs() const { return m_worst; }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_worst = std::max(m_worst, now - m_last - m_timer.interval());
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

} // namespace vesk::test

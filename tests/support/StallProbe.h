#pragma once

// A timer that measures its own lateness: the longest time, beyond the
// interval it asked for, that the event loop of its thread left it waiting.
// That is the longest the thread could not answer anything else either.
// Only the part of a wait that the thread itself spent working counts (its
// CPU time over the wait): on a machine loaded by other programs the
// scheduler may hold the thread off the processor for longer than any work
// of ours, and that wait says nothing about the code under test. A thread
// blocked in a system call is not seen this way; the tests that use the
// probe flood in-process work, which is what it bounds.

#include "base/ThreadCpuTime.h"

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
        m_lastCpuMs = vesk::base::threadCpuMs();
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
        const qint64 cpu = vesk::base::threadCpuMs();
        const qint64 late = now - m_last - m_timer.interval();
        m_worst = std::max(m_worst, std::min(late, cpu - m_lastCpuMs));
        m_last = now;
        m_lastCpuMs = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_lastCpuMs = 0;
};

} // namespace vesk::test

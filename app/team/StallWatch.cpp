/*
 * Runs a 20 ms timer on the GUI thread and keeps the worst delay between two ticks, both as time
 * waited and as time worked. Each tick measures against the one before it, and report, reached
 * from aboutToQuit or the destructor, logs the totals once.
 */
#include "app/team/StallWatch.h"

#include "base/ThreadCpuTime.h"

#include <QCoreApplication>

#include <algorithm>

namespace vesk::app::team {

StallWatch::StallWatch(int warmUpMs, QObject *parent) : QObject(parent), m_warmUpMs(std::max(0, warmUpMs))
{
    m_clock.start();
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &StallWatch::tick);
    m_timer.start();
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &StallWatch::report);
}

StallWatch::~StallWatch() { report(); }

void StallWatch::tick()
{
    const std::int64_t now = m_clock.elapsed();
    const std::int64_t cpu = vesk::base::threadCpuMs();
    if (m_lastMs > m_warmUpMs) {
        // A tick 120 ms after the last is 100 ms late; if the thread used 30 ms of CPU time in
        // between, the wait is 100 and the stall 30.
        const std::int64_t late = now - m_lastMs - kTickMs;
        m_longestWaitMs = std::max(m_longestWaitMs, late);
        m_longestMs = std::max(m_longestMs, std::min(late, cpu - m_lastCpuMs));
    }
    m_lastMs = now;
    m_lastCpuMs = cpu;
    if (describe && now > m_warmUpMs && now - m_lastSampleMs >= kSampleMs) {
        m_lastSampleMs = now;
        qInfo("Team now: %s", qUtf8Printable(describe()));
    }
}

void StallWatch::report()
{
    if (m_reported)
        return;
    m_reported = true;
    // Counts a delay that is still going on at quit.
    tick();
    qInfo("GUI thread: longest stall %lld ms over %lld s (longest wait %lld ms)", static_cast<long long>(m_longestMs),
          static_cast<long long>(std::max<std::int64_t>(0, m_clock.elapsed() - m_warmUpMs) / 1000),
          static_cast<long long>(m_longestWaitMs));
    if (describe)
        qInfo("Team at quit: %s", qUtf8Printable(describe()));
}

} // namespace vesk::app::team

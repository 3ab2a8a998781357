#include "app/team/StallWatch.h"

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
    if (m_lastMs > m_warmUpMs)
        m_longestMs = std::max<std::int64_t>(m_longestMs, now - m_lastMs - kTickMs);
    m_lastMs = now;
}

void StallWatch::report()
{
    if (m_reported)
        return;
    m_reported = true;
    tick();
    qInfo("GUI thread: longest stall %lld ms over %lld s", static_cast<long long>(m_longestMs),
          static_cast<long long>(std::max<std::int64_t>(0, m_clock.elapsed() - m_warmUpMs) / 1000));
    if (describe)
        qInfo("Team at quit: %s", qUtf8Printable(describe()));
}

} // namespace vesk::app::team

#include "app/team/MarkerPacer.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace vesk::app::team {

void MarkerPacer::begin()
{
    m_next.clear();
    m_left = m_allowance;
    m_heldBack = false;
}

bool MarkerPacer::admit(const QString &key)
{
    if (m_shown.count(key) == 0) {
        if (m_left <= 0) {
            m_heldBack = true;
            return false;
        }
        --m_left;
    }
    m_next.insert(key);
    return true;
}

bool MarkerPacer::end()
{
    m_shown = std::move(m_next);
    m_next.clear();
    m_waiting = m_heldBack;
    return m_waiting;
}

void MarkerPacer::took(qint64 ms)
{
    if (ms > kBudgetMs)
        m_allowance = std::max(kMinNew, m_allowance / 2);
    else if (ms < kBudgetMs / 2)
        m_allowance = std::min(kMaxNew, m_allowance * 2);
}

PacedPoints::PacedPoints(Show show, int retryMs) : m_show(std::move(show))
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryMs);
    QObject::connect(&m_retry, &QTimer::timeout, [this] { showLast(); });
}

void PacedPoints::show(std::vector<vesk::gis::document::LivePoint> points)
{
    m_last = std::move(points);
    showLast();
}

void PacedPoints::showLast()
{
    std::vector<vesk::gis::document::LivePoint> now;
    now.reserve(m_last.size());
    m_pacer.begin();
    for (const vesk::gis::document::LivePoint &point : m_last)
        if (m_pacer.admit(point.label))
            now.push_back(point);
    const bool waiting = m_pacer.end();
    if (m_show) {
        QElapsedTimer took;
        took.start();
        m_show(now);
        m_pacer.took(took.elapsed());
    }
    if (waiting)
        m_retry.start();
    else
        m_retry.stop();
}

} // namespace vesk::app::team

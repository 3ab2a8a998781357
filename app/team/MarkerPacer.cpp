/*
 * Spreads new markers over several refreshes, and the refreshes of several layers over several
 * timer turns. A refresh runs begin, an admit per marker, end, then took with the time the map
 * needed, which sets the allowance of the next one. PacedPoints drives that cycle from showLast
 * and repeats it from its last list while markers are held back; with shared turns, HandOverTurns
 * decides when showLast runs.
 */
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
    if (m_shown.count(key) == 0 && !admitNew())
        return false;
    m_next.insert(key);
    return true;
}

bool MarkerPacer::admitNew()
{
    if (m_left <= 0) {
        m_heldBack = true;
        return false;
    }
    --m_left;
    return true;
}

bool MarkerPacer::end()
{
    // A key not admitted this time leaves the set, so a marker that goes and comes back counts as
    // new again.
    m_shown = std::move(m_next);
    m_next.clear();
    m_waiting = m_heldBack;
    return m_waiting;
}

void MarkerPacer::took(qint64 ms)
{
    // From 20 to 40 ms the allowance stays: at 64, a refresh of 41 ms makes it 32 and one of 19 ms
    // makes it 128.
    if (ms > kBudgetMs)
        m_allowance = std::max(kMinNew, m_allowance / 2);
    else if (ms < kBudgetMs / 2)
        m_allowance = std::min(kMaxNew, m_allowance * 2);
}

HandOverTurns::HandOverTurns()
{
    // A timer rather than a posted call: timers already due (a frame, the
    // input's) go first, so each hand-over starts a turn of its own.
    m_turn.setSingleShot(true);
    m_turn.setInterval(0);
    QObject::connect(&m_turn, &QTimer::timeout, [this] { next(); });
}

void HandOverTurns::ask(PacedPoints *layer)
{
    if (std::find(m_queue.begin(), m_queue.end(), layer) == m_queue.end())
        m_queue.push_back(layer);
    if (!m_turn.isActive())
        m_turn.start();
}

void HandOverTurns::forget(PacedPoints *layer)
{
    // The queue holds raw pointers, so a layer must leave it before it is destroyed.
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), layer), m_queue.end());
}

void HandOverTurns::next()
{
    if (m_queue.empty())
        return;
    PacedPoints *layer = m_queue.front();
    // Popped before it is shown, so a layer asked for again during its own hand-over queues anew.
    m_queue.pop_front();
    if (!m_queue.empty())
        m_turn.start();
    layer->showLast();
}

PacedPoints::PacedPoints(Show show, int retryMs, std::shared_ptr<HandOverTurns> turns)
    : m_show(std::move(show)), m_turns(std::move(turns))
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryMs);
    QObject::connect(&m_retry, &QTimer::timeout, [this] { handOver(); });
}

PacedPoints::~PacedPoints()
{
    if (m_turns)
        m_turns->forget(this);
}

void PacedPoints::show(std::vector<vesk::gis::document::LivePoint> points)
{
    m_last = std::move(points);
    // Emptying the layer draws nothing: it goes at once.
    if (m_turns && m_last.empty()) {
        // A turn still queued would only hand over the same empty list again.
        m_turns->forget(this);
        showLast();
        return;
    }
    handOver();
}

void PacedPoints::handOver()
{
    if (m_turns)
        m_turns->ask(this);
    else
        showLast();
}

void PacedPoints::showLast()
{
    std::vector<vesk::gis::document::LivePoint> now;
    now.reserve(m_last.size());
    // With 100 new labels, an allowance of 32 and quick refreshes, the passes hand over 32, then
    // 96, then all 100.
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

#pragma once

// How fast a crowd of new markers joins the map. The map draws each new
// label once, a few milliseconds with its halo on a software renderer, so a
// crowd heard at once would hold the window for seconds; markers new to
// the map join it at most an allowance at a time, and the allowance follows
// what the map took at the last refresh: halved (down to kMinNew) above
// kBudgetMs, doubled (up to kMaxNew) below half of it. Markers already on
// the map always stay. Every refresh hands the map its whole layer, so
// smaller steps would fill it more slowly.
//
// MarkerPacer decides which markers go at one refresh, by a key each
// (O(log n) a marker); PacedPoints keeps the last list a live layer was
// given and shows the rest a turn of its timer later, until all are shown.
//
// Not thread-safe: the GUI thread owns both.

#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <functional>
#include <set>
#include <vector>

#include "gis/document/LiveItems.h"

namespace vesk::app::team {

class MarkerPacer {
public:
    static constexpr qint64 kBudgetMs = 40;
    static constexpr int kMinNew = 32;
    static constexpr int kMaxNew = 1 << 20;

    // A refresh begins.
    void begin();
    // Whether the marker with this key goes to the map at this refresh: it
    // is on the map already, or a new one within the allowance.
    bool admit(const QString &key);
    // The refresh is over: what was admitted is on the map now. True when
    // some markers were held back.
    bool end();
    // The map took `ms` to take the refresh's markers.
    void took(qint64 ms);
    bool waiting() const { return m_waiting; }
    int allowance() const { return m_allowance; }

private:
    std::set<QString> m_shown;
    std::set<QString> m_next;
    int m_allowance = kMinNew;
    int m_left = 0;
    bool m_heldBack = false;
    bool m_waiting = false;
};

// A live point layer shown through a pacer, keyed by label: `show` hands
// the layer what may go now and, while markers are held back, shows the
// last list again every `retryMs` until all are on the map.
class PacedPoints {
public:
    using Show = std::function<void(const std::vector<vesk::gis::document::LivePoint> &points)>;
    explicit PacedPoints(Show show, int retryMs = 250);

    void show(std::vector<vesk::gis::document::LivePoint> points);
    const MarkerPacer &pacer() const { return m_pacer; }

private:
    void showLast();

    Show m_show;
    MarkerPacer m_pacer;
    std::vector<vesk::gis::document::LivePoint> m_last;
    QTimer m_retry;
};

} // namespace vesk::app::team

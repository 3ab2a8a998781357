#pragma once

// How fast a crowd of new markers joins the map. The map draws each new
// label once, a few milliseconds with its halo on a software renderer, so a
// crowd heard at once would hold the window for seconds; markers new to
// the map join it at most an allowance at a time, and the allowance follows
// what the map took at the last refresh: halved (down to kMinNew) above
// kBudgetMs, doubled (up to kMaxNew) below half of it. Markers already on
// the map always stay. A refresh hands the map what changed since the last
// one (the markers that stay cost little), so the allowance bounds what is
// new to draw.
//
// MarkerPacer decides which markers go at one refresh, by a key each
// (O(log n) a marker); PacedPoints keeps the last list a live layer was
// given and shows the rest a turn of its timer later, until all are shown.
// Layers that share HandOverTurns are handed over one a turn of the event
// loop, never two in one, nor in the turn of the pane that gave the list.
//
// Not thread-safe: the GUI thread owns both.

#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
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
    // Whether one more marker new to the map goes at this refresh, for an
    // owner that knows itself which markers are on the map (O(1)).
    bool admitNew();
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

class PacedPoints;

// Hand-overs of several layers, one a turn: a layer asked for goes at the
// next turn that has none, in the order asked; a layer asked for again
// while it waits keeps its place and goes once.
class HandOverTurns {
public:
    HandOverTurns();
    void ask(PacedPoints *layer);
    void forget(PacedPoints *layer);
    bool waiting() const { return !m_queue.empty(); }

private:
    void next();

    std::deque<PacedPoints *> m_queue;
    QTimer m_turn;
};

// A live point layer shown through a pacer, keyed by label: `show` hands
// the layer what may go now and, while markers are held back, shows the
// last list again every `retryMs` until all are on the map. With `turns`,
// each hand-over goes at a turn of its own (HandOverTurns) instead of in
// the call; an empty list still empties the layer at once.
class PacedPoints {
public:
    using Show = std::function<void(const std::vector<vesk::gis::document::LivePoint> &points)>;
    explicit PacedPoints(Show show, int retryMs = 250, std::shared_ptr<HandOverTurns> turns = nullptr);
    ~PacedPoints();
    PacedPoints(const PacedPoints &) = delete;
    PacedPoints &operator=(const PacedPoints &) = delete;

    void show(std::vector<vesk::gis::document::LivePoint> points);
    const MarkerPacer &pacer() const { return m_pacer; }

private:
    friend class HandOverTurns;
    void handOver();
    void showLast();

    Show m_show;
    MarkerPacer m_pacer;
    std::vector<vesk::gis::document::LivePoint> m_last;
    QTimer m_retry;
    std::shared_ptr<HandOverTurns> m_turns;
};

} // namespace vesk::app::team

#pragma once

// A measure of how long the GUI thread was kept from its event loop: a
// precise timer of kTickMs notes how late each of its ticks ran, and the
// longest lateness is logged when the program quits, as "GUI thread: longest
// stall N ms over M s (longest wait W ms)". The stall counts only what the
// thread itself spent working during a late tick (its CPU time), the wait
// the whole lateness, the scheduler's holding the thread off a loaded
// machine's processors included. Made only when the environment asks for it
// (VESK_STALL_WATCH, its value the ms to wait before measuring, so that the
// program's start is not counted), for load tests of the running program.
//
// The owner may add what the views show (`describe`), logged as "Team at
// quit: …" and, once the warm-up is over, every kSampleMs as "Team now: …",
// so that a load test sees whether anyone went stale while all reported.
//
// GUI thread only.

#include <QElapsedTimer>
#include <QString>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace vesk::app::team {

class StallWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 20;
    static constexpr int kSampleMs = 5000;

    explicit StallWatch(int warmUpMs, QObject *parent = nullptr);
    ~StallWatch() override;

    // The longest lateness of a tick so far, in ms.
    std::int64_t longestStallMs() const { return m_longestMs; }
    // The longest lateness of a tick by the wall clock, in ms.
    std::int64_t longestWaitMs() const { return m_longestWaitMs; }
    // Logs the figure once.
    void report();
    std::function<QString()> describe;

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    std::int64_t m_warmUpMs = 0;
    std::int64_t m_lastMs = 0;
    std::int64_t m_longestMs = 0;
    std::int64_t m_longestWaitMs = 0;
    std::int64_t m_lastCpuMs = 0;
    std::int64_t m_lastSampleMs = 0;
    bool m_reported = false;
};

} // namespace vesk::app::team

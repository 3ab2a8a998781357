#pragma once

// Waiting on the Qt event loop in tests for something that peers (child
// processes, sockets, timers) bring about.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>

namespace vesk::test {

// Runs the event loop until `done` holds or `timeoutMs` pass; whether it
// held. Sleeps a millisecond between rounds so a busy peer process gets the
// processor.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop as the program's own does, without pausing between
// rounds, until `done` holds (looked at every `everyMs`) or `timeoutMs`
// pass; whether it held. For measuring how fast and how smoothly the
// thread takes in a stream: a loop that sleeps between rounds would pace
// the stream itself.
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs, int everyMs = 20)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    // What held when the loop was told to quit: the events it still
    // handles before it returns may change it again.
    bool held = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!held && done()) {
            held = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(everyMs);
    loop.exec();
    return held || done();
}

} // namespace vesk::test

#pragma once

// Waiting on the Qt event loop in tests for something that peers (child
// processes, sockets, timers) bring about.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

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

} // namespace vesk::test

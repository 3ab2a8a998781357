#pragma once

// Waiting on the Qt event loop in tests, without sleeping through it.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace vesk::test {

inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Lets the event loop run for ms (to see that nothing more happens).
inline void runEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace vesk::test

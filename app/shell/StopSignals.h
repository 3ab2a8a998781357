#pragma once

// The polite stop signals (SIGTERM, SIGINT, SIGHUP: a `kill`, Ctrl+C, a
// closed terminal, a stop passed on by the supervisor) turned into an event
// of the GUI thread, so the program leaves through the window's own close
// path and saves what a closed window saves. The handler only writes one byte
// to a pipe that the event loop reads.
//
// A repeat of the stop within kStopRepeatGraceMs of the first counts as the
// same stop (Ctrl+C reaches the supervisor and the program at once, and the
// supervisor passes its copy on); a later one ends the process at once with
// the signal's default action.

#include <QObject>

#include <cstdint>

class QSocketNotifier;

namespace vesk::app::shell {

constexpr std::int64_t kStopRepeatGraceMs = 1000;

class StopSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for the life of the process (GUI thread, once,
    // after the application object exists). Null when the pipe could not be
    // made; the signals then keep their default action.
    static StopSignals *install(QObject *parent);

signals:
    // The first stop signal, on the GUI thread.
    void stopRequested(int signalNumber);

private:
    explicit StopSignals(int readFd, QObject *parent);
    void readPipe();

    int m_readFd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace vesk::app::shell

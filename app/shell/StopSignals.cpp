/*
 * Carries a signal from the handler to the event loop through a non-blocking pipe: onStopSignal()
 * stamps the time and writes the signal number, and readPipe() reads it back and emits
 * stopRequested. The two atomics are the state the handler shares with the rest. firstStopMs
 * decides whether a signal is the first, a repeat to ignore, or one that ends the process.
 */
#include "app/shell/StopSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vesk::app::shell {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> writeFd{-1};
// Monotonic milliseconds of the first stop; 0 while none came.
std::atomic<std::int64_t> firstStopMs{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "the handler needs a lock-free clock stamp");

std::int64_t nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts); // async-signal-safe
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void onStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    // Setting the lowest bit moves the stamp by at most 1 ms: 5000 becomes 5001, and 5001 stays.
    const std::int64_t now = nowMs() | 1; // never 0, the "no stop yet" mark
    std::int64_t expected = 0;
    // When the exchange fails, expected holds the time of the first stop, so the branch below
    // measures the gap from it.
    if (firstStopMs.compare_exchange_strong(expected, now)) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] ssize_t written = write(writeFd.load(), &byte, 1);
    } else if (now - expected > kStopRepeatGraceMs) {
        // The user insists: end now, as the signal would have without us.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
        raise(signalNumber); // delivered when this handler returns
    }
    errno = savedErrno;
}

} // namespace

StopSignals *StopSignals::install(QObject *parent)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    // Pipe and reader must be in place before the handlers, or an early signal would write to
    // descriptor -1 and be lost.
    writeFd.store(fds[1]);
    auto *stop = new StopSignals(fds[0], parent);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kStopSignals)
        sigaction(signalNumber, &action, nullptr);
    return stop;
}

StopSignals::StopSignals(int readFd, QObject *parent) : QObject(parent), m_readFd(readFd)
{
    m_notifier = new QSocketNotifier(readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readPipe);
}

void StopSignals::readPipe()
{
    unsigned char byte = 0;
    ssize_t got;
    do {
        got = read(m_readFd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) {
        m_notifier->setEnabled(false); // one stop per process
        emit stopRequested(int(byte));
    }
}

} // namespace vesk::app::shell

#pragma once

// Special files in the places where a plugin's files belong: a FIFO with no
// writer (opening it for reading blocks), a listening Unix socket, and a
// guard that unblocks any reader of the FIFOs after a while, so that a test
// of code that wrongly opens one fails on the time it took instead of
// hanging until the test runner gives up.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesk::test {

inline bool makeFifo(const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

// A Unix socket bound at `path`; the descriptor (to close at the end), or -1.
inline int makeSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// From `after` on, opens each FIFO for writing and closes it again, over and
// over, until destroyed: a reader blocked in open() then gets end of file.
class FifoUnblocker {
public:
    FifoUnblocker(QStringList fifos, std::chrono::milliseconds after)
        : m_fifos(std::move(fifos)), m_thread([this, after] { run(after); })
    {}
    ~FifoUnblocker()
    {
        m_stop = true;
        m_thread.join();
    }
    FifoUnblocker(const FifoUnblocker &) = delete;
    FifoUnblocker &operator=(const FifoUnblocker &) = delete;

private:
    void run(std::chrono::milliseconds after)
    {
        const auto until = std::chrono::steady_clock::now() + after;
        while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!m_stop) {
            for (const QString &fifo : m_fifos) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    const QStringList m_fifos;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace vesk::test

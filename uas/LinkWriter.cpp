/*
 * Writes frames to a stream or datagram descriptor for several threads at once and beats the
 * heartbeat from a thread that lives as long as the object. Descriptor, peer, sequence numbers and
 * unsent bytes are shared under m_mutex. Calls from outside and the heartbeat both end in
 * writeLocked(), which sends a datagram directly or passes stream bytes through m_pending.
 * Starting or stopping the heartbeat raises m_generation and signals m_wake, by which the loop
 * notices the change.
 */
#include "uas/LinkWriter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::uas {

LinkWriter::LinkWriter()
{
    // Started in the body, not the initialiser list, because the loop reads members that are
    // declared after m_thread.
    m_thread = std::thread([this] { heartbeatLoop(); });
}

LinkWriter::~LinkWriter()
{
    {
        // Setting the flag under the lock keeps the loop from missing the signal between testing
        // its condition and going to sleep.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void LinkWriter::attachStream(int descriptor) { attach(descriptor, false); }

void LinkWriter::attachDatagram(int descriptor) { attach(descriptor, true); }

void LinkWriter::attach(int descriptor, bool datagram)
{
    std::lock_guard lock(m_mutex);
    m_descriptor = descriptor;
    m_datagram = datagram;
    // The rest of a frame meant for the old descriptor would corrupt the start of the new stream.
    // The peer is kept.
    m_pending.clear();
    m_sender = MavlinkSender{};
}

void LinkWriter::setPeer(uint32_t address, uint16_t port)
{
    std::lock_guard lock(m_mutex);
    m_peer = sockaddr_in{};
    m_peer.sin_family = AF_INET;
    m_peer.sin_addr.s_addr = htonl(address);
    m_peer.sin_port = htons(port);
    m_peerKnown = true;
}

void LinkWriter::clearPeer()
{
    std::lock_guard lock(m_mutex);
    m_peerKnown = false;
}

void LinkWriter::detach()
{
    // Waits for a write in progress, so once detach() returns the caller can close the descriptor.
    std::lock_guard lock(m_mutex);
    m_descriptor = -1;
    m_peerKnown = false;
    m_pending.clear();
}

bool LinkWriter::send(const MavlinkOutMessage &message)
{
    std::lock_guard lock(m_mutex);
    if (m_descriptor < 0)
        return false;
    // Encoded and written under one lock, so sequence numbers leave in the order they were given
    // out.
    return writeLocked(mavlinkEncodeV2(m_sender, message.id, message.payload));
}

bool LinkWriter::writeFrame(const std::vector<uint8_t> &frame)
{
    std::lock_guard lock(m_mutex);
    return writeLocked(frame);
}

// The caller holds m_mutex.
bool LinkWriter::writeLocked(const std::vector<uint8_t> &frame)
{
    if (m_descriptor < 0 || frame.empty())
        return false;
    if (m_datagram) {
        if (!m_peerKnown)
            return false;
        // A datagram is sent now or dropped; nothing is kept for later.
        const ssize_t n = ::sendto(m_descriptor, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr *>(&m_peer), sizeof m_peer);
        if (n < 0)
            return false;
        ++m_frames;
        return true;
    }
    // Older bytes go first, which keeps the order and frees room before the limit is tested. A
    // frame that does not fit is refused whole, since part of one would spoil the stream: 262,100
    // waiting bytes and a 60 byte frame exceed 262,144.
    flushLocked();
    if (m_pending.size() + frame.size() > maxPending)
        return false;
    m_pending.insert(m_pending.end(), frame.begin(), frame.end());
    ++m_frames;
    flushLocked();
    return true;
}

void LinkWriter::flushLocked()
{
    std::size_t done = 0;
    while (done < m_pending.size()) {
        // send() for sockets (no SIGPIPE on a closed peer); write() for ports.
        ssize_t n = ::send(m_descriptor, m_pending.data() + done, m_pending.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(m_descriptor, m_pending.data() + done, m_pending.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // The kernel's buffer is full or the descriptor failed; what is left stays in m_pending
        // for the next attempt.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(done));
}

void LinkWriter::startHeartbeat(std::chrono::milliseconds period)
{
    {
        std::lock_guard lock(m_mutex);
        m_period = period;
        m_beating = true;
        // Raised even if the heartbeat already runs, so that the loop drops its old due time and
        // beats at once.
        ++m_generation;
    }
    m_wake.notify_all();
}

void LinkWriter::stopHeartbeat()
{
    {
        std::lock_guard lock(m_mutex);
        m_beating = false;
        ++m_generation;
    }
    m_wake.notify_all();
}

uint64_t LinkWriter::framesWritten() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

void LinkWriter::heartbeatLoop()
{
    const MavlinkOutMessage heartbeat = encodeHeartbeat();
    // Held throughout except while waiting, so the loop must call writeLocked() and not send(),
    // which would lock again.
    std::unique_lock lock(m_mutex);
    uint64_t seen = m_generation;
    auto next = std::chrono::steady_clock::now();
    while (!m_stop) {
        if (!m_beating) {
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            seen = m_generation;
            next = std::chrono::steady_clock::now();
            continue;
        }
        if (m_generation != seen) {
            seen = m_generation;
            next = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() >= next) {
            if (m_descriptor >= 0)
                writeLocked(mavlinkEncodeV2(m_sender, heartbeat.id, heartbeat.payload));
            // Counted from the due time, not from now, so delays do not add up: a beat due at 1000
            // and sent at 1003 is followed by one at 2000.
            next += m_period;
            // After a long stall (a suspended process) start afresh instead
            // of sending the missed beats in a burst.
            const auto now = std::chrono::steady_clock::now();
            if (next < now)
                next = now + m_period;
        }
        if (!m_pending.empty() && m_descriptor >= 0 && !m_datagram)
            flushLocked();
        // With bytes still unsent, the loop wakes after 20 ms at the latest to try them again.
        const auto wakeAt =
            m_pending.empty() ? next : std::min(next, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        m_wake.wait_until(lock, wakeAt, [&] { return m_stop || m_generation != seen; });
    }
}

} // namespace vesk::uas

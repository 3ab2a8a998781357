/*
 * Reads a UDP socket on its own thread and hands MAVLink frames to another thread through two
 * bounded queues. readLoop() waits in poll, feeds what arrives to a parser, and keep() sorts each
 * frame into the protocol or the telemetry queue under m_mutex. The wake callback then tells the
 * other side, which calls take() to get both queues merged by arrival. open() sets up the
 * descriptors before it starts the thread, and close() joins the thread before it closes them.
 */
#include "uas/DatagramReceiver.h"

#include "uas/MavlinkMessages.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::uas {

DatagramReceiver::DatagramReceiver(const base::Clock &clock) : m_clock(clock) {}

// close() joins the thread here, as destroying a std::thread that is still joinable ends the
// program.
DatagramReceiver::~DatagramReceiver() { close(); }

// Decides the queue in keep(). Heartbeats are not listed, so they wait with the telemetry and can
// be pushed out by it.
bool DatagramReceiver::isProtocolFrame(uint32_t messageId)
{
    switch (messageId) {
    case 39: // MISSION_ITEM
    case 40: // MISSION_REQUEST
    case 44: // MISSION_COUNT
    case 46: // MISSION_ITEM_REACHED
    case 47: // MISSION_ACK
    case 51: // MISSION_REQUEST_INT
    case 73: // MISSION_ITEM_INT
    case 77: // COMMAND_ACK
        return true;
    default: return false;
    }
}

std::string DatagramReceiver::open(uint16_t port, bool share)
{
    // The old thread must have ended before the members it reads are set again below.
    close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::strerror(errno);
    if (share) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // The text is taken before ::close, which may change errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        return why;
    }
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        return why;
    }
    // Set only once socket and eventfd both exist, so a failed open() leaves the receiver closed,
    // and before the thread starts, as it reads them without a lock.
    m_descriptor = fd;
    m_wakeDescriptor = wake;
    m_stop = false;
    m_wakePending = false;
    m_dropped = 0;
    // A follow() made before open() is forgotten here.
    m_followed = -1;
    m_lastHeartbeat = -1;
    m_thread = std::thread([this] { readLoop(); });
    return {};
}

void DatagramReceiver::close()
{
    if (m_thread.joinable()) {
        // Set before the write, so that the woken thread finds it true. The poll has no timeout,
        // and without the eventfd the join could wait for the next datagram.
        m_stop = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeDescriptor, &one, sizeof one);
        m_thread.join();
    }
    // Closed only after the join, since the thread might otherwise poll a number the system has
    // already given to something else.
    if (m_wakeDescriptor >= 0)
        ::close(m_wakeDescriptor);
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_wakeDescriptor = -1;
    m_descriptor = -1;
    std::lock_guard lock(m_mutex);
    m_telemetry.clear();
    m_protocol.clear();
}

uint16_t DatagramReceiver::localPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (m_descriptor < 0 || ::getsockname(m_descriptor, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Packs both ids into one atomic value, so the reading thread never sees half a change: system 1,
// component 1 gives 257.
void DatagramReceiver::follow(uint8_t systemId, uint8_t componentId) { m_followed = (int(systemId) << 8) | int(componentId); }

std::optional<int64_t> DatagramReceiver::lastHeartbeatMs() const
{
    const int64_t last = m_lastHeartbeat.load();
    return last < 0 ? std::nullopt : std::optional<int64_t>(last);
}

void DatagramReceiver::readLoop()
{
    // One datagram at most 64 KiB; every datagram is cut into frames by one
    // parser, as a stream would be, so that a frame split over two
    // datagrams by a bridge still arrives.
    std::vector<char> buffer(65536);
    MavlinkParser parser;
    while (!m_stop) {
        pollfd waits[2] = {{m_descriptor, POLLIN, 0}, {m_wakeDescriptor, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (m_stop || (waits[1].revents & POLLIN))
            return;
        // Empties the socket before waiting again. m_stop is tested after each datagram, so a
        // steady flood cannot hold up close().
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got =
                ::recvfrom(m_descriptor, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                break; // EAGAIN, or an error the next wait reports again
            }
            // A frame completed by a second datagram is given that datagram's sender.
            parser.feed(buffer.data(), static_cast<size_t>(got));
            for (MavlinkFrame &frame : parser.takeFrames())
                keep(std::move(frame), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
            if (m_stop)
                return;
        }
        // The exchange lets one wake through until take() clears the flag. waiting() is asked
        // first, so that a datagram without a whole frame does not use that wake up.
        if (waiting() > 0 && !m_wakePending.exchange(true) && m_wake)
            m_wake();
    }
}

void DatagramReceiver::keep(MavlinkFrame frame, uint32_t address, uint16_t port)
{
    // The heartbeat is noted before queueing, so it counts even if its frame is later pushed out.
    if (frame.messageId == 0) {
        const MavlinkMessage message = decodeMavlinkMessage(frame);
        const auto *heartbeat = message ? std::get_if<MavHeartbeat>(&*message) : nullptr;
        const int followed = m_followed.load();
        if (heartbeat && isVehicleHeartbeat(*heartbeat) &&
            (followed < 0 || followed == ((int(frame.systemId) << 8) | int(frame.componentId))))
            m_lastHeartbeat = m_clock.steadyMs();
    }
    const bool protocol = isProtocolFrame(frame.messageId);
    std::lock_guard lock(m_mutex);
    std::deque<Entry> &queue = protocol ? m_protocol : m_telemetry;
    // A full telemetry queue gives up its oldest frame, while a full protocol queue refuses the
    // new one and keeps those already waiting.
    if (queue.size() >= (protocol ? maxProtocol : maxTelemetry)) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        if (protocol)
            return;
        queue.pop_front();
    }
    // Both queues draw from one counter under the lock, which is what lets take() restore the
    // order of arrival.
    queue.push_back({m_order++, {std::move(frame), address, port}});
}

std::vector<DatagramReceiver::Received> DatagramReceiver::take(std::size_t most)
{
    // Cleared before the queues are read: a frame that comes in later then causes a new wake.
    // Cleared afterwards, a frame queued in between could lie unannounced. Frames left over beyond
    // `most` cause no wake by themselves.
    m_wakePending = false;
    std::vector<Received> out;
    std::lock_guard lock(m_mutex);
    out.reserve(std::min(most, m_telemetry.size() + m_protocol.size()));
    while (out.size() < most && (!m_telemetry.empty() || !m_protocol.empty())) {
        // Takes the older of the two fronts: telemetry 5 and 9 with protocol 7 come out as 5, 7,
        // 9.
        const bool fromProtocol =
            m_telemetry.empty() || (!m_protocol.empty() && m_protocol.front().order < m_telemetry.front().order);
        std::deque<Entry> &queue = fromProtocol ? m_protocol : m_telemetry;
        out.push_back(std::move(queue.front().received));
        queue.pop_front();
    }
    return out;
}

// Takes the lock itself, so it must not be called with m_mutex held.
std::size_t DatagramReceiver::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_telemetry.size() + m_protocol.size();
}

} // namespace vesk::uas

#pragma once

#include "base/Clock.h"
#include "uas/MavlinkFrame.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The UDP side of the aircraft link: a socket read and cut into MAVLink
// frames on a thread of its own, so that a flood of datagrams never holds
// the GUI thread, which takes the frames in batches of its choosing. The
// thread notes when it last received a heartbeat of the followed vehicle,
// so the link stays alive while the GUI thread works through a backlog.
//
// What waits is bounded: at most maxTelemetry (2,048) frames of telemetry
// and heartbeats, of which the oldest give way to new ones, and at most
// maxProtocol (1,024) frames of the mission and command protocol, which
// are never dropped for telemetry; protocol frames beyond that bound are
// dropped as they come. Drops are counted (dropped()) for the log.
namespace vesk::uas {

class DatagramReceiver {
public:
    static constexpr std::size_t maxTelemetry = 2048;
    static constexpr std::size_t maxProtocol = 1024;

    // A frame and the IPv4 address (host order) and port it came from.
    struct Received {
        MavlinkFrame frame;
        uint32_t address = 0;
        uint16_t port = 0;
    };

    explicit DatagramReceiver(const base::Clock &clock);
    ~DatagramReceiver();
    DatagramReceiver(const DatagramReceiver &) = delete;
    DatagramReceiver &operator=(const DatagramReceiver &) = delete;

    // Binds a socket to `port` on every IPv4 address (0: any free port;
    // `share` lets other sockets bind the same port) and starts reading.
    // Empty on success, else why it failed. A socket open before is closed.
    std::string open(uint16_t port, bool share);
    // Stops the thread and closes the socket; the waiting frames go.
    void close();
    bool isOpen() const { return m_descriptor >= 0; }
    // The socket, for writing datagrams from it; -1 when closed.
    int descriptor() const { return m_descriptor; }
    uint16_t localPort() const;

    // Called on the reading thread when frames wait and the last call has
    // not been answered by a take() yet; set before open().
    void setWake(std::function<void()> wake) { m_wake = std::move(wake); }

    // At most `most` waiting frames, in the order they were received.
    std::vector<Received> take(std::size_t most);
    std::size_t waiting() const;
    // Frames dropped because their queue was full, since open().
    uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

    // The vehicle whose heartbeats keep the link alive (before: any vehicle).
    void follow(uint8_t systemId, uint8_t componentId);
    // Steady time (the clock's ms) of the last heartbeat of the followed
    // vehicle the thread received, whether or not it was taken yet.
    std::optional<int64_t> lastHeartbeatMs() const;

    // Whether a frame belongs to the mission and command protocol, which
    // is never dropped for telemetry.
    static bool isProtocolFrame(uint32_t messageId);

private:
    void readLoop();
    void keep(MavlinkFrame frame, uint32_t address, uint16_t port);

    const base::Clock &m_clock;
    int m_descriptor = -1;
    int m_wakeDescriptor = -1; // an eventfd that ends the thread's wait
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::function<void()> m_wake;
    std::atomic<bool> m_wakePending{false};

    struct Entry {
        uint64_t order = 0;
        Received received;
    };
    mutable std::mutex m_mutex;
    std::deque<Entry> m_telemetry;
    std::deque<Entry> m_protocol;
    uint64_t m_order = 0;
    std::atomic<uint64_t> m_dropped{0};

    std::atomic<int> m_followed{-1}; // system id << 8 | component id, -1 for any
    std::atomic<int64_t> m_lastHeartbeat{-1};
};

} // namespace vesk::uas

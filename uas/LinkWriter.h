#pragma once

#include "uas/MavlinkFrame.h"
#include "uas/MavlinkMessages.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>

// The one path by which the link's frames reach its socket or port, usable
// from any thread, and the thread that sends this station's heartbeat on
// its own clock: whatever the GUI thread is doing, the heartbeat leaves on
// time. Frames are written straight to the descriptor (non-blocking); a
// stream keeps what the kernel did not take, at most `maxPending` bytes
// (256 KiB), and drops whole frames beyond that, so a stalled peer never
// grows memory.
namespace vesk::uas {

class LinkWriter {
public:
    static constexpr std::size_t maxPending = 256 * 1024;

    LinkWriter();
    ~LinkWriter();
    LinkWriter(const LinkWriter &) = delete;
    LinkWriter &operator=(const LinkWriter &) = delete;

    // A TCP socket or serial port (bytes in order) or a UDP socket (one
    // datagram per frame to the peer). The descriptor stays owned by the
    // caller; detach() before closing it.
    void attachStream(int descriptor);
    void attachDatagram(int descriptor);
    // The datagram peer (IPv4, host order address); none: datagrams wait.
    void setPeer(uint32_t address, uint16_t port);
    void clearPeer();
    void detach();

    // Encodes with this station's identity and the next sequence number
    // and writes; false when nothing is attached or the frame was dropped.
    bool send(const MavlinkOutMessage &message);
    bool writeFrame(const std::vector<uint8_t> &frame);

    // Starts (or re-times) the heartbeat: one at once, then every period.
    void startHeartbeat(std::chrono::milliseconds period);
    void stopHeartbeat();

    // Frames the writer accepted so far (for tests and the log).
    uint64_t framesWritten() const;

private:
    // A new descriptor, with nothing pending and a fresh sequence.
    void attach(int descriptor, bool datagram);
    bool writeLocked(const std::vector<uint8_t> &frame);
    void flushLocked();
    void heartbeatLoop();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_descriptor = -1;
    bool m_datagram = false;
    bool m_peerKnown = false;
    sockaddr_in m_peer{};
    MavlinkSender m_sender;
    std::vector<uint8_t> m_pending;
    uint64_t m_frames = 0;

    std::thread m_thread;
    bool m_stop = false;
    bool m_beating = false;
    std::chrono::milliseconds m_period{1000};
    uint64_t m_generation = 0;
};

} // namespace vesk::uas

#pragma once

// The client stream of a Meshtastic radio cut into frames: 0x94 0xC3, a
// 16-bit big-endian payload length of at most 512, then one protobuf
// message (FromRadio from the radio, ToRadio to it). Bytes that begin no
// frame (console text, a 0x94 without 0xC3, a header announcing more than
// 512) are skipped and counted; an incomplete frame waits for more bytes.
//
// Memory: after each feed the buffer holds at most one incomplete frame
// (516 bytes) or a trailing 0x94. One reader per link, one thread.

#include "links/meshtastic/MeshEvent.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::links::meshtastic {

inline constexpr size_t kMaxFramePayload = 512;

class FrameReader {
public:
    // Appends the bytes and decodes every complete frame into at most one
    // event each; a payload that decodes to nothing leaves no trace.
    void feed(const uint8_t *data, size_t size);
    void feed(const char *data, size_t size) { feed(reinterpret_cast<const uint8_t *>(data), size); }
    // The decoded events in arrival order; the list is left empty.
    std::vector<Event> takeEvents();
    // Forgets buffered bytes, pending events and the skipped count.
    void clear();

    size_t bufferedBytes() const { return m_buffer.size(); }
    uint64_t skippedBytes() const { return m_skipped; }

private:
    std::vector<uint8_t> m_buffer;
    std::vector<Event> m_events;
    uint64_t m_skipped = 0;
};

// 0x94 0xC3, the length's high and low bytes, the payload. Payloads longer
// than 512 bytes are the caller's fault (a reader drops them).
std::vector<uint8_t> frameToRadio(const std::vector<uint8_t> &payload);

} // namespace vesk::links::meshtastic

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// The byte layer of the aircraft link: the MAVLink checksum, the table of
// the message ids this station knows, the parser that cuts MAVLink 1 and 2
// frames out of a received byte stream and the MAVLink 2 encoder. No I/O:
// the link feeds received bytes in and writes the frames out.
namespace vesk::uas {

// One checksum step (CRC-16/MCRF4XX, MAVLink's "X.25" accumulate).
uint16_t mavlinkCrcAccumulate(uint8_t byte, uint16_t crc);

// The steps over `count` bytes, beginning with `start`.
uint16_t mavlinkCrc(const uint8_t *data, size_t count, uint16_t start = 0xFFFF);

struct MavlinkTableEntry {
    uint8_t crcExtra = 0;
    uint8_t length = 0; // full payload length, extension fields included
};

// The 25 known message ids, built once (thread-safe) and never changed.
const std::map<uint32_t, MavlinkTableEntry> &mavlinkMessageTable();

// The CRC_EXTRA byte of an id and whether the id is known.
std::pair<uint8_t, bool> mavlinkCrcExtra(uint32_t id);

// The full payload length of an id; 0 for an unknown id.
uint8_t mavlinkPayloadLength(uint32_t id);

// One received frame whose checksum was right.
struct MavlinkFrame {
    int version = 2;          // 1 or 2
    size_t payloadLength = 0; // the length byte as received, before zero extension
    uint8_t sequence = 0;
    uint8_t systemId = 0;
    uint8_t componentId = 0;
    uint32_t messageId = 0;
    std::vector<uint8_t> payload; // zero-extended to the table's length when shorter
};

// Cuts frames out of a byte stream. Frames with a bad checksum, unknown
// incompatibility flags or an unknown id are dropped and the scan resumes;
// signed frames are taken without checking the signature. At most
// `maxBuffered` (65,536) unconsumed bytes are kept: a longer backlog of
// bytes that never make a frame is thrown away whole.
class MavlinkParser {
public:
    static constexpr size_t maxBuffered = 65536;

    // Appends received bytes and moves every complete, checked frame into
    // the frame list.
    void feed(const char *bytes, size_t count);

    // The frames found so far, in arrival order; the list is left empty.
    std::vector<MavlinkFrame> takeFrames();

    size_t bufferedBytes() const { return m_buffer.size(); }

private:
    std::vector<uint8_t> m_buffer;
    std::vector<MavlinkFrame> m_frames;
};

// The station's own identity on the link and the sequence of its next frame.
struct MavlinkSender {
    uint8_t systemId = 255;
    uint8_t componentId = 190;
    uint8_t sequence = 0;
};

// One complete MAVLink 2 frame (unsigned, flags 0) for `payload`, whose
// trailing zeros are trimmed down to one byte; advances the sequence.
std::vector<uint8_t> mavlinkEncodeV2(MavlinkSender &sender, uint32_t id, const std::vector<uint8_t> &payload);

} // namespace vesk::uas

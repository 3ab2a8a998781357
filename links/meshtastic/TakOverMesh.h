#pragma once

// Mesh packet payloads turned into events: Meshtastic's own text (port 1),
// position (3) and user (4) ports, and the ATAK plugin's TAKPacket (72) and
// forwarded Cursor-on-Target XML, deflated or plain (257). Anything else is
// an IgnoredEvent carrying only the packet header.
//
// TAKPacket fields read: 1 is_compressed; 2 contact {1 callsign,
// 2 device_callsign}; 3 group {1 role, 2 team}; 4 status {1 battery};
// 5 pli {1 latitude_i, 2 longitude_i, 3 altitude, 4 speed, 5 course};
// 6 chat {1 message, 2 to}. A malformed nested message keeps what it read
// before the fault and the packet goes on.

#include "links/meshtastic/MeshEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::links::meshtastic {

inline constexpr uint32_t kTextPort = 1;
inline constexpr uint32_t kPositionPort = 3;
inline constexpr uint32_t kNodeInfoPort = 4;
inline constexpr uint32_t kAtakPluginPort = 72;
inline constexpr uint32_t kAtakPluginV2Port = 78;
inline constexpr uint32_t kAtakForwarderPort = 257;

// Largest inflated Cursor-on-Target text accepted from the forwarder port.
inline constexpr size_t kMaxForwarderText = 65536;

struct TakPacket {
    bool isCompressed = false;
    std::string callsign;
    std::string deviceCallsign;
    uint32_t role = 0;
    uint32_t team = 0;
    std::optional<uint32_t> battery;
    std::optional<TakPli> pli;   // the five numbers only
    std::optional<TakChat> chat; // message and room only
};

// Never fails: unusable input gives an IgnoredEvent with the header.
Event eventFromData(const PacketHeader &header, uint32_t port, const std::vector<uint8_t> &payload);

// None when the TAKPacket message itself is malformed.
std::optional<TakPacket> decodeTakPacket(const std::vector<uint8_t> &payload);

// The text before the first "|" and the rest after it; without a bar, the
// whole text and "".
std::pair<std::string, std::string> splitDeviceCallsign(const std::string &text);

// Cursor-on-Target text from a forwarder payload: a zlib stream, else a raw
// deflate stream, else the bytes as they are. Inflated text is capped at
// kMaxForwarderText bytes (a larger one is refused whole); a stream cut
// short is refused. The text must hold "<event" (and, taken plain, begin
// with "<"), at least 6 bytes.
std::optional<std::string> readForwarderCot(const std::vector<uint8_t> &payload);

// "!" and eight lower-case hexadecimal digits.
std::string nodeIdText(uint32_t node);

} // namespace vesk::links::meshtastic

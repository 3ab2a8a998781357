#pragma once

// Decoding of the FromRadio messages a radio sends, one per stream frame, on
// the way to one Event. Field numbers are those of the published Meshtastic
// definitions: FromRadio {2 packet, 3 my_info, 4 node_info,
// 7 config_complete_id}; MeshPacket {1 from, 2 to, 3 channel, 4 decoded,
// 5 encrypted, 6 id}; Data {1 portnum, 2 payload}; MyNodeInfo {1 my_node_num};
// NodeInfo {1 num, 2 user, 3 position}; User {1 id, 2 long_name,
// 3 short_name}; Position {1 latitude_i, 2 longitude_i, 3 altitude, 4 time,
// 15 ground_speed, 16 ground_track}. Other fields are passed over.
//
// Input: one frame payload (at most 512 bytes). Nothing throws or logs; bad
// input gives an empty optional or false.

#include "links/meshtastic/MeshEvent.h"
#include "base/ProtoReader.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::links::meshtastic {

// At most one event; none when the message is malformed anywhere or holds no
// field that makes one. When several fields make events, the last wins.
std::optional<Event> decodeFromRadio(const std::vector<uint8_t> &payload);
void readFromRadioField(std::optional<Event> &slot, const base::ProtoField &field);

// The header of the packet field; `encrypted` is set for an encrypted packet
// and for one without a decoded payload. None when the packet is malformed.
std::optional<PacketHeader> decodeMeshPacket(const base::ProtoField &field, uint32_t &port, std::vector<uint8_t> &payload,
                                             bool &encrypted);
// Port and payload (a payload field of another wire type is passed over).
bool decodeData(const uint8_t *data, size_t size, uint32_t &port, std::vector<uint8_t> &payload);
bool decodeMyNodeInfo(const uint8_t *data, size_t size, uint32_t &nodeNum);
bool decodeNodeInfo(const uint8_t *data, size_t size, NodeInfo &info);
std::optional<User> decodeUser(const std::vector<uint8_t> &bytes);
// A position without a fix is returned too; `hasFix` tells.
std::optional<Position> decodePosition(const std::vector<uint8_t> &bytes);

} // namespace vesk::links::meshtastic

#pragma once

// What the program sends to a Meshtastic radio (framed ToRadio messages:
// want_config_id 3, heartbeat 7, packet 1) and the ATAK plugin payloads it
// puts on the mesh (TAKPacket position report and chat for port 72), with
// the plugin's member role and team colour tables.
//
// Proto3 writing: a field equal to its default is left out where noted.
// Nothing here checks lengths: the link keeps packet payloads within 220
// bytes, so every frame stays within the 512 a reader accepts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::links::meshtastic {

using Bytes = std::vector<uint8_t>;

void writeVarint(Bytes &bytes, uint64_t v);
void writeKey(Bytes &bytes, uint32_t field, uint32_t wireType);
void writeUInt32Field(Bytes &bytes, uint32_t field, uint32_t v);            // left out when 0
void writeInt32Field(Bytes &bytes, uint32_t field, int32_t v);              // left out when 0; negative: 10 bytes
void writeUInt64Field(Bytes &bytes, uint32_t field, uint64_t v);            // always written
void writeFixed32Field(Bytes &bytes, uint32_t field, uint32_t v);           // left out when 0
void writeBytesField(Bytes &bytes, uint32_t field, const Bytes &data);      // always written
void writeStringField(Bytes &bytes, uint32_t field, std::string_view text); // left out when empty

struct OutgoingTakPli {
    std::string callsign;
    std::string uid;
    uint32_t role = 1;
    uint32_t team = 10;
    std::optional<uint32_t> battery;
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double speed = 0;
    std::optional<double> course;
};

struct OutgoingTakChat {
    std::string callsign;
    std::string uid;
    std::string messageId;
    std::string message;
};

Bytes encodeWantConfig(uint32_t configId);
Bytes encodeHeartbeat();
// A MeshPacket {to (fixed32, left out when 0), channel (left out when 0),
// decoded Data {portnum, payload}} and nothing else.
Bytes encodePacket(uint32_t port, const Bytes &payload, uint32_t channel, uint32_t to);
// Unframed TAKPacket bytes for port 72.
Bytes encodeTakPli(const OutgoingTakPli &pli);
Bytes encodeTakChat(const OutgoingTakChat &chat);

// Names of the tables; a number outside them gives "Team Member" / "Cyan".
std::string roleName(int number);
std::string teamName(int number);
// Spaces, "-" and "_" dropped, ASCII case ignored; unknown names give 1 / 10.
uint32_t roleFromName(std::string_view name);
uint32_t teamFromName(std::string_view name);

} // namespace vesk::links::meshtastic

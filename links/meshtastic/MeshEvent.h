#pragma once

// What a Meshtastic radio tells the program, as plain records. Every packet
// event begins with the header of the mesh packet that carried it; texts are
// the bytes received (the radio sends UTF-8; nothing here checks it).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vesk::links::meshtastic {

// The broadcast node number: a packet that names no destination goes to all.
inline constexpr uint32_t kBroadcast = 0xFFFFFFFFu;

struct PacketHeader {
    uint32_t from = 0;
    uint32_t to = kBroadcast;
    uint32_t channel = 0;
    uint32_t id = 0;
};

struct User {
    std::string id;
    std::string longName;
    std::string shortName;
};

struct Position {
    int32_t latitudeI = 0;  // 1e-7 degree
    int32_t longitudeI = 0; // 1e-7 degree
    // Both coordinates were sent and they are not both 0.
    bool hasFix = false;
    std::optional<int32_t> altitude;     // metres
    std::optional<uint32_t> time;        // seconds since 1970 UTC
    std::optional<uint32_t> groundSpeed; // metres per second
    std::optional<uint32_t> groundTrack; // 1e-5 degree
};

// A TAK user's position report from the ATAK plugin.
struct TakPli {
    std::string callsign;
    std::string uid;
    uint32_t role = 0; // see roleName
    uint32_t team = 0; // see teamName
    std::optional<uint32_t> battery;
    int32_t latitudeI = 0;
    int32_t longitudeI = 0;
    int32_t altitude = 0;
    uint32_t speed = 0;
    uint32_t course = 0;
};

// A TAK chat line from the ATAK plugin.
struct TakChat {
    std::string callsign;
    std::string uid;
    std::string messageId;
    std::string message;
    std::string room;
};

struct MyInfo {
    uint32_t nodeNum = 0;
};
struct NodeInfo {
    uint32_t nodeNum = 0;
    std::optional<User> user;
    std::optional<Position> position; // only ever a position with a fix
};
struct ConfigComplete {
    uint32_t configId = 0;
};
struct TakPliEvent {
    PacketHeader header;
    TakPli pli;
};
struct TakChatEvent {
    PacketHeader header;
    TakChat chat;
};
struct PositionEvent {
    PacketHeader header;
    Position position;
};
struct UserEvent {
    PacketHeader header;
    User user;
};
struct TextEvent {
    PacketHeader header;
    std::string text;
};
struct CotXmlEvent {
    PacketHeader header;
    std::string xml;
};
struct IgnoredEvent {
    PacketHeader header;
};

// The index order is part of the contract: consumers switch on it.
using Event = std::variant<MyInfo, NodeInfo, ConfigComplete, TakPliEvent, TakChatEvent, PositionEvent, UserEvent, TextEvent,
                           CotXmlEvent, IgnoredEvent>;

} // namespace vesk::links::meshtastic

/*
 * Decodes the protobuf payload of one frame into at most one Event. decodeFromRadio() passes each
 * top-level field to readFromRadioField(), which chooses a decoder by field number and writes the
 * result into a shared slot. Mesh packets go through decodeMeshPacket() and decodeData() before
 * eventFromData() interprets them; node records go through decodeNodeInfo() with its user and
 * position decoders.
 */
#include "links/meshtastic/FromRadio.h"

#include "links/meshtastic/TakOverMesh.h"

namespace vesk::links::meshtastic {

using base::fieldBytes;
using base::fieldInt32;
using base::fieldValue32;
using base::forEachField;
using base::ProtoField;
using base::readFieldsInto;
std::optional<Event> decodeFromRadio(const std::vector<uint8_t> &payload)
{
    std::optional<Event> slot;
    const bool read =
        forEachField(payload.data(), payload.size(), [&](const ProtoField &field) { readFromRadioField(slot, field); });
    // An event already in the slot is discarded when the message as a whole turns out malformed.
    if (!read)
        return std::nullopt;
    return slot;
}

// A later recognised field replaces the event of an earlier one. Unknown fields and packets that
// fail to decode leave the slot as it was.
void readFromRadioField(std::optional<Event> &slot, const ProtoField &field)
{
    switch (field.number) {
    case 2: {
        uint32_t port = 0;
        std::vector<uint8_t> payload;
        bool encrypted = false;
        const auto header = decodeMeshPacket(field, port, payload, encrypted);
        if (!header)
            return;
        if (encrypted)
            slot = IgnoredEvent{*header};
        else
            slot = eventFromData(*header, port, payload);
        return;
    }
    case 3: {
        uint32_t nodeNum = 0;
        decodeMyNodeInfo(field.data, static_cast<size_t>(field.size), nodeNum);
        slot = MyInfo{nodeNum};
        return;
    }
    case 4: {
        NodeInfo info;
        decodeNodeInfo(field.data, static_cast<size_t>(field.size), info);
        slot = std::move(info);
        return;
    }
    case 7: slot = ConfigComplete{fieldValue32(field)}; return;
    default: return;
    }
}

// `encrypted` is only ever set to true here, and `port` and `payload` are written only when their
// fields occur, so the caller must initialise all three.
std::optional<PacketHeader> decodeMeshPacket(const ProtoField &field, uint32_t &port, std::vector<uint8_t> &payload,
                                             bool &encrypted)
{
    PacketHeader header;
    bool sawDecoded = false;
    const bool read =
        readFieldsInto(field.data, static_cast<size_t>(field.size),
                       {{1, &header.from}, {2, &header.to}, {3, &header.channel}, {6, &header.id}}, [&](const ProtoField &f) {
                           if (f.number == 4) {
                               sawDecoded = true;
                               decodeData(f.data, static_cast<size_t>(f.size), port, payload);
                           } else if (f.number == 5) {
                               encrypted = true;
                           }
                       });
    if (!read)
        return std::nullopt;
    // A packet with neither form of content counts as encrypted, so it becomes an IgnoredEvent
    // instead of reaching eventFromData() with port 0 and no payload. If both forms occur,
    // encrypted wins too.
    if (!sawDecoded)
        encrypted = true;
    return header;
}

bool decodeData(const uint8_t *data, size_t size, uint32_t &port, std::vector<uint8_t> &payload)
{
    return forEachField(data, size, [&](const ProtoField &f) {
        if (f.number == 1)
            port = fieldValue32(f);
        else if (f.number == 2 && f.wireType == 2)
            payload.assign(f.data, f.data + f.size);
    });
}

bool decodeMyNodeInfo(const uint8_t *data, size_t size, uint32_t &nodeNum) { return readFieldsInto(data, size, {{1, &nodeNum}}); }

bool decodeNodeInfo(const uint8_t *data, size_t size, NodeInfo &info)
{
    return forEachField(data, size, [&](const ProtoField &f) {
        switch (f.number) {
        case 1: info.nodeNum = fieldValue32(f); break;
        case 2: info.user = decodeUser(fieldBytes(f)); break;
        case 3: {
            // A position that is malformed or has no fix is dropped, leaving info.position as it
            // was.
            auto position = decodePosition(fieldBytes(f));
            if (position && position->hasFix)
                info.position = std::move(position);
            break;
        }
        default: break;
        }
    });
}

std::optional<User> decodeUser(const std::vector<uint8_t> &bytes)
{
    User user;
    const bool read = readFieldsInto(bytes.data(), bytes.size(), {{1, &user.id}, {2, &user.longName}, {3, &user.shortName}});
    if (!read)
        return std::nullopt;
    return user;
}

std::optional<Position> decodePosition(const std::vector<uint8_t> &bytes)
{
    Position p;
    bool haveLatitude = false;
    bool haveLongitude = false;
    const bool read =
        readFieldsInto(bytes.data(), bytes.size(), {{3, &p.altitude}, {4, &p.time}, {15, &p.groundSpeed}, {16, &p.groundTrack}},
                       [&](const ProtoField &f) {
                           // The coordinates are handled outside the table so that their presence
                           // can be noted; a 0 in the struct alone would not show whether the
                           // field was sent.
                           if (f.number == 1) {
                               p.latitudeI = fieldInt32(f);
                               haveLatitude = true;
                           } else if (f.number == 2) {
                               p.longitudeI = fieldInt32(f);
                               haveLongitude = true;
                           }
                       });
    if (!read)
        return std::nullopt;
    // Both coordinates must be sent and not both be 0. Latitude 0 with longitude 5 is a fix; 0
    // with 0, or a latitude alone, is not.
    p.hasFix = haveLatitude && haveLongitude && (p.latitudeI != 0 || p.longitudeI != 0);
    return p;
}

} // namespace vesk::links::meshtastic

#include "links/meshtastic/FromRadio.h"

#include "links/meshtastic/TakOverMesh.h"

namespace vesk::links::meshtastic {

std::optional<Event> decodeFromRadio(const std::vector<uint8_t> &payload)
{
    std::optional<Event> slot;
    const bool read = forEachField(payload.data(), payload.size(),
                                   [&](const ProtoField &field) { readFromRadioField(slot, field); });
    if (!read)
        return std::nullopt;
    return slot;
}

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
    case 7:
        slot = ConfigComplete{fieldValue32(field)};
        return;
    default:
        return;
    }
}

std::optional<PacketHeader> decodeMeshPacket(const ProtoField &field, uint32_t &port, std::vector<uint8_t> &payload,
                                             bool &encrypted)
{
    PacketHeader header;
    bool sawDecoded = false;
    const bool read = forEachField(field.data, static_cast<size_t>(field.size), [&](const ProtoField &f) {
        switch (f.number) {
        case 1:
            header.from = fieldValue32(f);
            break;
        case 2:
            header.to = fieldValue32(f);
            break;
        case 3:
            header.channel = fieldValue32(f);
            break;
        case 4:
            sawDecoded = true;
            decodeData(f.data, static_cast<size_t>(f.size), port, payload);
            break;
        case 5:
            encrypted = true;
            break;
        case 6:
            header.id = fieldValue32(f);
            break;
        default:
            break;
        }
    });
    if (!read)
        return std::nullopt;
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

bool decodeMyNodeInfo(const uint8_t *data, size_t size, uint32_t &nodeNum)
{
    return forEachField(data, size, [&](const ProtoField &f) {
        if (f.number == 1)
            nodeNum = fieldValue32(f);
    });
}

bool decodeNodeInfo(const uint8_t *data, size_t size, NodeInfo &info)
{
    return forEachField(data, size, [&](const ProtoField &f) {
        switch (f.number) {
        case 1:
            info.nodeNum = fieldValue32(f);
            break;
        case 2:
            info.user = decodeUser(fieldBytes(f));
            break;
        case 3: {
            auto position = decodePosition(fieldBytes(f));
            if (position && position->hasFix)
                info.position = std::move(position);
            break;
        }
        default:
            break;
        }
    });
}

std::optional<User> decodeUser(const std::vector<uint8_t> &bytes)
{
    User user;
    const bool read = forEachField(bytes.data(), bytes.size(), [&](const ProtoField &f) {
        if (f.number == 1)
            user.id = fieldString(f);
        else if (f.number == 2)
            user.longName = fieldString(f);
        else if (f.number == 3)
            user.shortName = fieldString(f);
    });
    if (!read)
        return std::nullopt;
    return user;
}

std::optional<Position> decodePosition(const std::vector<uint8_t> &bytes)
{
    Position p;
    bool haveLatitude = false;
    bool haveLongitude = false;
    const bool read = forEachField(bytes.data(), bytes.size(), [&](const ProtoField &f) {
        switch (f.number) {
        case 1:
            p.latitudeI = fieldInt32(f);
            haveLatitude = true;
            break;
        case 2:
            p.longitudeI = fieldInt32(f);
            haveLongitude = true;
            break;
        case 3:
            p.altitude = fieldInt32(f);
            break;
        case 4:
            p.time = fieldValue32(f);
            break;
        case 15:
            p.groundSpeed = fieldValue32(f);
            break;
        case 16:
            p.groundTrack = fieldValue32(f);
            break;
        default:
            break;
        }
    });
    if (!read)
        return std::nullopt;
    p.hasFix = haveLatitude && haveLongitude && (p.latitudeI != 0 || p.longitudeI != 0);
    return p;
}

} // namespace vesk::links::meshtastic

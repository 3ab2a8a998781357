/*
 * Turns the payload of one mesh packet into one Event, chosen by the port number. eventFromData
 * branches on the port: text is copied as it is, positions and users go through the decoders
 * declared in FromRadio.h, forwarded XML is inflated or taken plain, and a TAKPacket is gathered
 * part by part into a TakPacket and then joined into a report or chat event. A payload that cannot
 * be used ends as an IgnoredEvent with the same header. No state is kept between calls.
 */
#include "links/meshtastic/TakOverMesh.h"

#include "links/meshtastic/FromRadio.h"
#include "base/ProtoReader.h"

#include <zlib.h>

#include <array>
#include <string_view>
#include <utility>

namespace vesk::links::meshtastic {

using base::forEachField;
using base::ProtoField;
using base::ProtoReader;
using base::readFieldsInto;
namespace {

void readContact(const ProtoField &field, TakPacket &packet)
{
    readFieldsInto(field.data, static_cast<size_t>(field.size), {{1, &packet.callsign}, {2, &packet.deviceCallsign}});
}

void readGroup(const ProtoField &field, TakPacket &packet)
{
    readFieldsInto(field.data, static_cast<size_t>(field.size), {{1, &packet.role}, {2, &packet.team}});
}

void readStatus(const ProtoField &field, TakPacket &packet)
{
    // A status part that leaves out its battery field means 0, the proto3 default, so the value is
    // set before reading. Without this line it would look like a packet with no status part.
    packet.battery = 0;
    readFieldsInto(field.data, static_cast<size_t>(field.size), {{1, &packet.battery}});
}

void readPli(const ProtoField &field, TakPacket &packet)
{
    // Read into a fresh record, so a repeated field replaces the earlier report whole. Callsign,
    // uid, role, team and battery keep their defaults until takPacketEvent joins them in.
    TakPli pli;
    readFieldsInto(field.data, static_cast<size_t>(field.size),
                   {{1, &pli.latitudeI}, {2, &pli.longitudeI}, {3, &pli.altitude}, {4, &pli.speed}, {5, &pli.course}});
    packet.pli = std::move(pli);
}

void readChat(const ProtoField &field, TakPacket &packet)
{
    TakChat chat;
    readFieldsInto(field.data, static_cast<size_t>(field.size), {{1, &chat.message}, {2, &chat.room}});
    packet.chat = std::move(chat);
}

// A report wins over a chat when a packet holds both. The callsign, role, team and battery are
// joined in here because their parts may arrive before or after the report or chat part.
Event takPacketEvent(const PacketHeader &header, const std::vector<uint8_t> &payload)
{
    const auto packet = decodeTakPacket(payload);
    if (!packet || packet->isCompressed)
        return IgnoredEvent{header};
    auto [uidPart, idPart] = splitDeviceCallsign(packet->deviceCallsign);
    // With device text "|m7", or none, the uid part is empty and the sender's node number stands
    // in: 0x1f gives !0000001f.
    std::string uid = uidPart.empty() ? nodeIdText(header.from) : std::move(uidPart);
    if (packet->pli) {
        TakPli pli = *packet->pli;
        pli.callsign = packet->callsign;
        pli.uid = std::move(uid);
        pli.role = packet->role;
        pli.team = packet->team;
        pli.battery = packet->battery;
        return TakPliEvent{header, std::move(pli)};
    }
    if (packet->chat) {
        TakChat chat = *packet->chat;
        chat.callsign = packet->callsign;
        chat.uid = std::move(uid);
        chat.messageId = std::move(idPart);
        return TakChatEvent{header, std::move(chat)};
    }
    return IgnoredEvent{header};
}

bool looksLikeEvent(std::string_view text) { return text.size() >= 6 && text.find("<event") != std::string_view::npos; }

// Inflates with the given window bits; none on any fault, on a dictionary
// request, on input that ends before the stream does, or past the cap.
std::optional<std::string> inflateCapped(const std::vector<uint8_t> &payload, int windowBits)
{
    // Zeroed so that zlib uses its own allocators; inflateInit2 reads those pointers.
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return std::nullopt;
    stream.next_in = const_cast<Bytef *>(payload.data());
    stream.avail_in = static_cast<uInt>(payload.size());
    std::array<unsigned char, 4096> step;
    std::string out;
    bool ended = false;
    bool failed = false;
    while (!failed) {
        stream.next_out = step.data();
        stream.avail_out = static_cast<uInt>(step.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = step.size() - stream.avail_out;
        if (result == Z_NEED_DICT || (result < 0 && result != Z_BUF_ERROR)) {
            failed = true;
            break;
        }
        // Checked before appending, so the text cannot grow past the cap: sixteen full steps of
        // 4096 bytes give exactly 65536 and pass, one more byte refuses the text.
        if (out.size() + produced > kMaxForwarderText) {
            failed = true;
            break;
        }
        out.append(reinterpret_cast<const char *>(step.data()), produced);
        if (result == Z_STREAM_END) {
            ended = true;
            break;
        }
        // No progress possible, or the input is used up with room to spare:
        // the stream was cut short.
        if (result == Z_BUF_ERROR || (stream.avail_in == 0 && stream.avail_out != 0))
            failed = true;
    }
    // The loop leaves by break or flag and not by return, so zlib's state is freed here on success
    // and failure alike.
    inflateEnd(&stream);
    if (failed || !ended)
        return std::nullopt;
    return out;
}

} // namespace

Event eventFromData(const PacketHeader &header, uint32_t port, const std::vector<uint8_t> &payload)
{
    switch (port) {
    case kTextPort: return TextEvent{header, std::string(payload.begin(), payload.end())};
    case kPositionPort: {
        auto position = decodePosition(payload);
        if (position && position->hasFix)
            return PositionEvent{header, std::move(*position)};
        return IgnoredEvent{header};
    }
    case kNodeInfoPort: {
        auto user = decodeUser(payload);
        if (user)
            return UserEvent{header, std::move(*user)};
        return IgnoredEvent{header};
    }
    case kAtakPluginPort: return takPacketEvent(header, payload);
    case kAtakForwarderPort: {
        auto xml = readForwarderCot(payload);
        if (xml)
            return CotXmlEvent{header, std::move(*xml)};
        return IgnoredEvent{header};
    }
    default: return IgnoredEvent{header};
    }
}

std::optional<TakPacket> decodeTakPacket(const std::vector<uint8_t> &payload)
{
    TakPacket packet;
    // The parts of the packet that are messages of their own, by field.
    static constexpr std::pair<uint32_t, void (*)(const ProtoField &, TakPacket &)> kParts[] = {
        {2, readContact}, {3, readGroup}, {4, readStatus}, {5, readPli}, {6, readChat}};
    // A fault at this level drops the packet even when some parts were read. A fault inside a part
    // does not show here, since the part readers return nothing.
    const bool read = forEachField(payload.data(), payload.size(), [&](const ProtoField &f) {
        if (f.number == 1)
            packet.isCompressed = f.value != 0;
        for (const auto &[number, readPart] : kParts) {
            if (number == f.number)
                readPart(f, packet);
        }
    });
    if (!read)
        return std::nullopt;
    return packet;
}

// Undoes the joining in encodeTakChat. Just the first bar divides: "A|m|2" gives "A" and "m|2".
std::pair<std::string, std::string> splitDeviceCallsign(const std::string &text)
{
    const size_t bar = text.find('|');
    if (bar == std::string::npos)
        return {text, std::string()};
    return {text.substr(0, bar), text.substr(bar + 1)};
}

std::optional<std::string> readForwarderCot(const std::vector<uint8_t> &payload)
{
    // 15 asks zlib for a stream with its header and checksum, -15 for raw deflate without them.
    // Text that inflates but holds no "<event" moves on to the next try rather than ending the
    // search.
    for (const int windowBits : {15, -15}) {
        auto text = inflateCapped(payload, windowBits);
        if (text && looksLikeEvent(*text))
            return text;
    }
    const std::string_view plain(reinterpret_cast<const char *>(payload.data()), payload.size());
    // front() needs a non-empty text, which looksLikeEvent has made sure of, so the order of the
    // two tests matters.
    if (looksLikeEvent(plain) && plain.front() == '<')
        return std::string(plain);
    return std::nullopt;
}

std::string nodeIdText(uint32_t node)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "!";
    for (int shift = 28; shift >= 0; shift -= 4)
        out.push_back(kDigits[(node >> shift) & 0xF]);
    return out;
}

} // namespace vesk::links::meshtastic

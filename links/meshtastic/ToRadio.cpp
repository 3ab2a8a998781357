/*
 * Builds protobuf bytes by hand, from varints and keys up to framed radio messages, and maps role
 * and team names to numbers and back. The field writers append to a byte vector; the encoders fill
 * an inner message first and then copy it into the outer one, because its length is written ahead
 * of it. encodeWantConfig, encodeHeartbeat and encodePacket end in frameToRadio, while
 * encodeTakPli and encodeTakChat return bare payloads for encodePacket to wrap.
 */
#include "links/meshtastic/ToRadio.h"

#include "base/AsciiText.h"
#include "links/meshtastic/FrameReader.h"

#include <array>
#include <cmath>

namespace vesk::links::meshtastic {

namespace {

// The position in the table is the number sent. Entry 0, the value a reader gets when the field is
// left out, repeats the name of entry 1.
constexpr std::array<const char *, 9> kRoles = {"Team Member", "Team Member",      "Team Lead", "HQ", "Sniper",
                                                "Medic",       "Forward Observer", "RTO",       "K9"};
// Entry 0 repeats Cyan, whose own number is 10.
constexpr std::array<const char *, 15> kTeams = {"Cyan", "White",  "Yellow", "Orange",     "Magenta",
                                                 "Red",  "Maroon", "Purple", "Dark Blue",  "Blue",
                                                 "Cyan", "Teal",   "Green",  "Dark Green", "Brown"};

std::string normalised(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == ' ' || c == '-' || c == '_')
            continue;
        out.push_back(vesk::base::lowerAscii(c));
    }
    return out;
}

template <size_t N>
uint32_t numberOf(const std::array<const char *, N> &table, std::string_view name, uint32_t fallback)
{
    const std::string wanted = normalised(name);
    // Starts at 1 because entry 0 repeats a later name: "Cyan" must give 10 and "team-member" 1,
    // not the 0 that writeUInt32Field leaves out.
    for (size_t i = 1; i < N; ++i) {
        if (normalised(table[i]) == wanted)
            return static_cast<uint32_t>(i);
    }
    return fallback;
}

void writeMessageField(Bytes &bytes, uint32_t field, const Bytes &message) { writeBytesField(bytes, field, message); }

// llround of a scaled coordinate, its low 32 bits.
uint32_t low32(long long v) { return static_cast<uint32_t>(static_cast<unsigned long long>(v)); }

} // namespace

// Seven bits a byte, lowest first, with the top bit set on each byte but the last: 300 becomes AC
// 02, and 0 still takes one byte.
void writeVarint(Bytes &bytes, uint64_t v)
{
    while (v >= 0x80) {
        bytes.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    bytes.push_back(static_cast<uint8_t>(v));
}

void writeKey(Bytes &bytes, uint32_t field, uint32_t wireType)
{
    writeVarint(bytes, static_cast<uint64_t>(field) * 8 + wireType);
}

void writeUInt32Field(Bytes &bytes, uint32_t field, uint32_t v)
{
    if (v != 0)
        writeUInt64Field(bytes, field, v);
}

void writeInt32Field(Bytes &bytes, uint32_t field, int32_t v)
{
    // A negative int32 goes out sign-extended to 64 bits, as protobuf sends it.
    if (v != 0)
        writeUInt64Field(bytes, field, static_cast<uint64_t>(static_cast<int64_t>(v)));
}

void writeUInt64Field(Bytes &bytes, uint32_t field, uint64_t v)
{
    writeKey(bytes, field, 0);
    writeVarint(bytes, v);
}

void writeFixed32Field(Bytes &bytes, uint32_t field, uint32_t v)
{
    if (v == 0)
        return;
    writeKey(bytes, field, 5);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// data must be another vector than bytes: inserting a vector's own range into itself is undefined.
void writeBytesField(Bytes &bytes, uint32_t field, const Bytes &data)
{
    writeKey(bytes, field, 2);
    writeVarint(bytes, data.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
}

void writeStringField(Bytes &bytes, uint32_t field, std::string_view text)
{
    if (text.empty())
        return;
    writeKey(bytes, field, 2);
    writeVarint(bytes, text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
}

Bytes encodeWantConfig(uint32_t configId)
{
    Bytes message;
    // The always-written form, so that an id of 0 still sends the field and the request is not an
    // empty message.
    writeUInt64Field(message, 3, configId);
    return frameToRadio(message);
}

Bytes encodeHeartbeat()
{
    Bytes message;
    // An empty message field gives 3A 00; the presence of field 7 is the whole heartbeat.
    writeMessageField(message, 7, {});
    return frameToRadio(message);
}

Bytes encodePacket(uint32_t port, const Bytes &payload, uint32_t channel, uint32_t to)
{
    Bytes data;
    writeUInt64Field(data, 1, port);
    writeBytesField(data, 2, payload);
    Bytes packet;
    writeFixed32Field(packet, 2, to);
    writeUInt32Field(packet, 3, channel);
    writeMessageField(packet, 4, data);
    Bytes message;
    writeMessageField(message, 1, packet);
    return frameToRadio(message);
}

Bytes encodeTakPli(const OutgoingTakPli &in)
{
    Bytes out;
    Bytes contact;
    writeStringField(contact, 1, in.callsign);
    writeStringField(contact, 2, in.uid);
    writeMessageField(out, 2, contact);

    Bytes group;
    writeUInt32Field(group, 1, in.role);
    writeUInt32Field(group, 2, in.team);
    if (!group.empty())
        writeMessageField(out, 3, group);

    // A known battery level of 0 gives an empty status part, which readStatus turns back into 0;
    // an unknown level writes no part.
    if (in.battery) {
        Bytes status;
        writeUInt32Field(status, 1, *in.battery);
        writeMessageField(out, 4, status);
    }

    Bytes pli;
    // 59.3293 degrees becomes 593293000. A negative value goes out as two's complement, -0.5
    // degrees as 0xFFB3B4C0.
    writeFixed32Field(pli, 1, low32(std::llround(in.latitude * 10000000.0)));
    writeFixed32Field(pli, 2, low32(std::llround(in.longitude * 10000000.0)));
    writeInt32Field(pli, 3, static_cast<int32_t>(low32(std::llround(in.altitude))));
    const double speed = std::isnan(in.speed) || in.speed < 0 ? 0.0 : std::round(in.speed);
    // The low 32 bits of the whole number (fmod keeps them for any value a
    // 64-bit integer holds, and keeps huge speeds from overflowing).
    writeUInt32Field(pli, 4, static_cast<uint32_t>(std::fmod(speed, 4294967296.0)));
    if (in.course) {
        // The added turn brings negative courses into range, -90 to 270. Rounding can still reach
        // 360, as 359.7 does, so the last remainder makes that 0, which is then left out like an
        // unknown course.
        const long long c = std::llround(std::fmod(std::fmod(*in.course, 360.0) + 360.0, 360.0));
        writeUInt32Field(pli, 5, static_cast<uint32_t>(c % 360));
    }
    writeMessageField(out, 5, pli);
    return out;
}

Bytes encodeTakChat(const OutgoingTakChat &in)
{
    Bytes out;
    Bytes contact;
    writeStringField(contact, 1, in.callsign);
    // uid must hold no bar, or splitDeviceCallsign at the receiver would cut it there and push the
    // rest into the message id.
    const std::string device = in.messageId.empty() ? in.uid : in.uid + "|" + in.messageId;
    writeStringField(contact, 2, device);
    writeMessageField(out, 2, contact);

    Bytes chat;
    writeStringField(chat, 1, in.message);
    writeStringField(chat, 2, "All Chat Rooms");
    writeMessageField(out, 6, chat);
    return out;
}

std::string roleName(int number)
{
    if (number < 0 || number >= static_cast<int>(kRoles.size()))
        return "Team Member";
    return kRoles[static_cast<size_t>(number)];
}

std::string teamName(int number)
{
    if (number < 0 || number >= static_cast<int>(kTeams.size()))
        return "Cyan";
    return kTeams[static_cast<size_t>(number)];
}

uint32_t roleFromName(std::string_view name) { return numberOf(kRoles, name, 1); }
uint32_t teamFromName(std::string_view name) { return numberOf(kTeams, name, 10); }

} // namespace vesk::links::meshtastic

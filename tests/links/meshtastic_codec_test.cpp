// The radio codec: stream frames, the lenient wire reader, FromRadio and
// TAK-over-mesh decoding, the forwarder's inflation cap, and the encoders'
// exact bytes. The vectors at the end were made with the published
// Meshtastic definitions (@meshtastic/protobufs with @bufbuild/protobuf).
#include "links/meshtastic/FrameReader.h"
#include "links/meshtastic/FromRadio.h"
#include "links/meshtastic/TakOverMesh.h"
#include "links/meshtastic/ToRadio.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <optional>
#include <random>

#include <string>
#include <vector>

using namespace vesk::links::meshtastic;
using vesk::base::forEachField;
using vesk::base::ProtoField;
using vesk::base::readFieldsInto;

namespace {

// Spaces are dropped before the digits are paired, so spaced literals such as "94 C3" and solid
// strings both work. A digit left over at the end is ignored, and an empty string gives no bytes.
Bytes hexBytes(const std::string &hex)
{
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes upper case with one space between bytes and none at the ends. Expected literals must have
// exactly this form, because the encoder tests compare text so that a failure prints readable
// bytes.
std::string hexOf(const Bytes &bytes)
{
    static const char *d = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ' ';
        out += d[bytes[i] >> 4];
        out += d[bytes[i] & 15];
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// FromRadio { config_complete_id = id }.
Bytes configFrame(uint32_t id)
{
    // With id 1 the message is 38 01 (tag 7 << 3 | 0 = 0x38), so the whole frame is 94 C3 00 02 38
    // 01.
    Bytes m;
    writeUInt64Field(m, 7, id);
    return frameToRadio(m);
}

// Events are taken once, after the whole chunk is in, so the result holds whatever the chunk
// completed, in stream order.
std::vector<Event> feedAll(FrameReader &reader, const Bytes &bytes)
{
    reader.feed(bytes.data(), bytes.size());
    return reader.takeEvents();
}

// The sign and size of windowBits choose the wrapper: 15 writes a zlib header and trailer, -15
// writes bare deflate data, and 31 writes gzip. The forwarder tests use all three on the same
// text.
Bytes deflated(const std::string &text, int windowBits)
{
    z_stream s{};
    deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // The output must be large enough for the whole result, since deflate is called once with
    // Z_FINISH and never given more room. deflateBound needs the initialised stream, so it comes
    // after deflateInit2.
    Bytes out(deflateBound(&s, text.size()) + 16);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    // total_out belongs to the stream, so the buffer is trimmed before deflateEnd releases it.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

Bytes asBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

} // namespace

// Each stream goes into a fresh reader in one chunk. The table gives the config ids that must come
// out and the number of bytes that must stay buffered for a frame still incomplete.
TEST(MeshFrames, StreamsAreCutIntoFramesAsTheTableSays)
{
    const Bytes a = configFrame(1), b = configFrame(2);
    struct Case {
        const char *name;
        Bytes stream;
        std::vector<uint32_t> ids;
        size_t kept;
    };
    // Resynchronising can be traced by hand. In 94 41 94 followed by a frame, the first 94 falls
    // because 41 follows it, the second falls because another 94 follows, and the frame then
    // starts cleanly. The length 02 01 is 2 * 256 + 1 = 513, one above the limit, so that header
    // is refused and the search goes on. The payload 07 carries field number 0: its frame is
    // consumed without an event and the next one still decodes.
    const std::vector<Case> cases = {
        {"empty frame", hexBytes("94 C3 00 00"), {}, 0},
        {"two frames in one chunk", concat({a, b}), {1, 2}, 0},
        {"text before a frame", concat({asBytes("INFO boot ok\r\n"), a}), {1}, 0},
        {"length 513 then a frame", concat({hexBytes("94 C3 02 01"), a}), {1}, 0},
        {"0x94 without 0xC3 dropped", concat({hexBytes("94 41 94"), a}), {1}, 0},
        {"lone 0x94 kept", hexBytes("41 94"), {}, 1},
        {"0x94 0xC3 kept", hexBytes("94 C3"), {}, 2},
        {"header kept", hexBytes("94 C3 00 05 01"), {}, 5},
        {"bad payload then a good frame", concat({frameToRadio(hexBytes("07")), b}), {2}, 0},
    };
    for (const Case &c : cases) {
        FrameReader reader;
        const auto events = feedAll(reader, c.stream);
        // This has to stop the test on a mismatch, because the loop below indexes c.ids by event
        // position.
        ASSERT_EQ(events.size(), c.ids.size()) << c.name;
        for (size_t i = 0; i < events.size(); ++i)
            EXPECT_EQ(std::get<ConfigComplete>(events[i]).configId, c.ids[i]) << c.name;
        EXPECT_EQ(reader.bufferedBytes(), c.kept) << c.name;
    }
}

// Incomplete input must wait without producing anything. The id 0x01020304 takes four varint
// bytes, so the frame is 4 + 1 + 4 = 9 bytes, and the event may appear at the ninth byte and no
// earlier.
TEST(MeshFrames, SplitFramesWaitAndLargestFrameIsAccepted)
{
    FrameReader reader;
    const Bytes frame = configFrame(0x01020304);
    for (size_t i = 0; i < frame.size(); ++i) {
        reader.feed(&frame[i], 1);
        EXPECT_EQ(reader.takeEvents().size(), i + 1 == frame.size() ? 1u : 0u) << "byte " << i;
    }
    // A kept lone 0x94 followed by another byte is dropped.
    reader.feed(hexBytes("94").data(), 1);
    EXPECT_EQ(reader.bufferedBytes(), 1u);
    // The reader still holds the 94 from before. The 00 shows it was no frame start, and the frame
    // right behind must not be lost with it.
    const Bytes next = concat({hexBytes("00"), configFrame(9)});
    EXPECT_EQ(feedAll(reader, next).size(), 1u);

    // 512 bytes: a config id padded with an unknown length-delimited field.
    Bytes big;
    writeUInt64Field(big, 7, 42);
    // The padding is sized to land on 512 exactly. The config field takes 2 bytes, the tag of
    // field 99 takes 2 and its length takes 2, which leaves 512 - 2 - 4 = 506 bytes of content.
    writeBytesField(big, 99, Bytes(512 - big.size() - 4, 0x55));
    ASSERT_EQ(big.size(), 512u);
    const Bytes bigFrame = frameToRadio(big);
    // The full frame is 4 + 512 = 516 bytes. Holding back the last one shows that 515 bytes are
    // kept whole and that the final byte releases the event and empties the buffer.
    reader.feed(bigFrame.data(), 515);
    EXPECT_TRUE(reader.takeEvents().empty());
    EXPECT_EQ(reader.bufferedBytes(), 515u);
    reader.feed(&bigFrame[515], 1);
    const auto events = reader.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ConfigComplete>(events[0]).configId, 42u);
    EXPECT_EQ(reader.bufferedBytes(), 0u);

    // The payload length is written high byte first, so three bytes give 00 03. An empty payload
    // still gets a complete header.
    EXPECT_EQ(hexOf(frameToRadio(hexBytes("18 2A 01"))), "94 C3 00 03 18 2A 01");
    EXPECT_EQ(hexOf(frameToRadio({})), "94 C3 00 00");
}

TEST(MeshFrames, JunkNeverGrowsTheBuffer)
{
    FrameReader reader;
    Bytes junk(100000);
    // The values run from 0 to 250, and 0x94 is replaced by 0x41. With no 0x94 anywhere, no frame
    // can start, so every byte fed is one the reader has to give up.
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<uint8_t>((i * 7919) % 251 == 0x94 ? 0x41 : (i * 7919) % 251);
    for (int round = 0; round < 20; ++round)
        reader.feed(junk.data(), junk.size());
    EXPECT_LE(reader.bufferedBytes(), 1u);
    // Each byte fed is either skipped or still buffered, so the two counts must add up to 20 *
    // 100000 = 2000000.
    EXPECT_EQ(reader.skippedBytes(), 20u * junk.size() - reader.bufferedBytes());
    // Clearing resets the skip counter as well as the buffer, so counts taken before and after a
    // clear cannot be added up from the reader alone.
    reader.clear();
    EXPECT_EQ(reader.skippedBytes(), 0u);
}

// The generator has a fixed seed, so a failing round comes up again on the next run. The same
// reader serves all rounds, which lets a damaged frame swallow or misalign the ones after it.
TEST(MeshFrames, RandomFramesOfRandomBytesStayBounded)
{
    // Frame headers with random lengths and random payloads (broken
    // varints, groups, lying lengths, nested garbage) in random chunks.
    std::mt19937 random(20240501);
    FrameReader reader;
    size_t events = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes payload(random() % 80);
        for (auto &b : payload)
            b = static_cast<uint8_t>(random());
        Bytes chunk = frameToRadio(payload);
        // Byte 2 is the high half of the length. A 1 there makes the reader wait for 256 bytes
        // more than were sent, so it eats into later frames, while 3 or more puts the length above
        // the limit.
        if (random() % 4 == 0)
            chunk[2] = static_cast<uint8_t>(random()); // a lying length
        // The cut may be 0 or the full size, so empty chunks are fed as well.
        const size_t cut = random() % (chunk.size() + 1);
        reader.feed(chunk.data(), cut);
        reader.feed(chunk.data() + cut, chunk.size() - cut);
        events += reader.takeEvents().size();
        // A header plus the largest payload is the most the reader may hold, since a frame of that
        // size is complete and must already have been consumed.
        ASSERT_LE(reader.bufferedBytes(), 4 + kMaxFramePayload);
    }
    EXPECT_GT(events, 0u); // some random payloads are well-formed FromRadio messages
}

// Every message is walked by forEachField. A good one must call back exactly once with the
// expected value, while for a faulty one the return value alone is checked.
TEST(MeshWire, VarintsAndFaultsFollowTheReaderRules)
{
    struct Case {
        const char *name;
        Bytes message;
        bool ok;
        uint64_t value;
    };
    // Each message holds one field number 1.
    const std::vector<Case> cases = {
        {"tenth byte 0x01", hexBytes("08 80 80 80 80 80 80 80 80 80 01"), true, 1ull << 63},
        {"tenth byte 0x7F", hexBytes("08 80 80 80 80 80 80 80 80 80 7F"), true, 1ull << 63},
        {"tenth byte 0x80", hexBytes("08 80 80 80 80 80 80 80 80 80 80 01"), false, 0},
        {"redundant continuation", hexBytes("08 80 00"), true, 0},
        {"varint past end", hexBytes("08 80"), false, 0},
        {"field number 0", hexBytes("00 01"), false, 0},
        {"group start", hexBytes("0B"), false, 0},
        {"group end", hexBytes("0C"), false, 0},
        {"wire type 6", hexBytes("0E 00"), false, 0},
        {"wire type 7", hexBytes("0F 00"), false, 0},
        {"32-bit short", hexBytes("0D 01 02 03"), false, 0},
        {"64-bit short", hexBytes("09 01 02 03 04 05 06 07"), false, 0},
        {"32-bit", hexBytes("0D 01 02 03 04"), true, 0x04030201},
        {"64-bit", hexBytes("09 01 02 03 04 05 06 07 08"), true, 0x0807060504030201ull},
        {"length one too long", hexBytes("0A 03 01 02"), false, 0},
        {"length equal to rest", hexBytes("0A 02 01 02"), true, 0},
    };
    for (const Case &c : cases) {
        uint64_t value = 0;
        int calls = 0;
        const bool ok = forEachField(c.message.data(), c.message.size(), [&](const ProtoField &f) {
            value = f.value;
            ++calls;
        });
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(calls, 1) << c.name;
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
    // A null pointer with length 0 is a valid empty message: the walk succeeds and the callback
    // must not run.
    EXPECT_TRUE(forEachField(nullptr, 0, [](const ProtoField &) { FAIL(); }));
}

TEST(MeshWire, FieldTablesStoreEachNamedFieldInItsSlot)
{
    // 1: a negative varint (sign-extended to ten bytes), 2: the same bytes
    // read unsigned, 3: a text, 4: given twice (the later wins), 5: named
    // nowhere, 6: a 32-bit value into an optional; 7 is named and never sent.
    Bytes m;
    // As 64 bits, -5 is 0xFFFFFFFFFFFFFFFB. The slots take the low 32 bits, which read as -5 in
    // the signed one and as 0xFFFFFFFB in the unsigned one.
    writeUInt64Field(m, 1, static_cast<uint64_t>(int64_t{-5}));
    writeUInt64Field(m, 2, static_cast<uint64_t>(int64_t{-5}));
    writeStringField(m, 3, "callsign");
    writeUInt64Field(m, 4, 7);
    writeUInt64Field(m, 4, 9);
    writeUInt64Field(m, 5, 42);
    // The tag 0x35 is 6 << 3 | 5, field 6 as a 32-bit value. It is appended by hand and read
    // little-endian as 0x04030201.
    m.insert(m.end(), {0x35, 0x01, 0x02, 0x03, 0x04});
    int32_t signedValue = 0;
    uint32_t unsignedValue = 0;
    std::string text;
    uint32_t repeated = 0;
    std::optional<uint32_t> fixed;
    std::optional<int32_t> absent;
    std::vector<uint32_t> others;
    EXPECT_TRUE(readFieldsInto(m.data(), m.size(),
                               {{1, &signedValue}, {2, &unsignedValue}, {3, &text}, {4, &repeated}, {6, &fixed}, {7, &absent}},
                               [&](const ProtoField &f) { others.push_back(f.number); }));
    EXPECT_EQ(signedValue, -5);
    EXPECT_EQ(unsignedValue, 0xFFFFFFFBu);
    EXPECT_EQ(text, "callsign");
    EXPECT_EQ(repeated, 9u);
    EXPECT_EQ(fixed, std::optional<uint32_t>(0x04030201u));
    EXPECT_FALSE(absent.has_value());
    // The callback receives fields that have no slot. Both copies of field 4 went to their slot,
    // so 5 is the single number seen here.
    EXPECT_EQ(others, std::vector<uint32_t>{5});

    // A text slot given a varint is left empty; what came before a fault
    // stays stored and the walk reports the fault.
    Bytes faulty;
    writeUInt64Field(faulty, 1, 3);
    writeUInt64Field(faulty, 2, 11);
    faulty.push_back(0x0B); // a group start
    // Starting from a non-empty text shows that the slot is really overwritten with an empty one
    // and not just passed over.
    std::string notText = "unchanged";
    uint32_t before = 0;
    EXPECT_FALSE(readFieldsInto(faulty.data(), faulty.size(), {{1, &notText}, {2, &before}}));
    EXPECT_EQ(notText, "");
    EXPECT_EQ(before, 11u);
}

// The decoder reads a known field whatever its wire type, and a value it cannot take from that
// type becomes 0 or empty. Faults at the top level give no event at all, while some inside nested
// messages cost less.
TEST(MeshFromRadio, FieldsDecodeLenientlyAndFaultsAreContained)
{
    // config_complete_id as a varint and length-delimited.
    auto ev = decodeFromRadio(hexBytes("38 FF FF FF FF 0F"));
    ASSERT_TRUE(ev);
    EXPECT_EQ(std::get<ConfigComplete>(*ev).configId, 4294967295u);
    // The tag 3A is field 7 again, now with wire type 2. The field counts as present, so an event
    // is made, but its number reads as 0 and not as the 05 inside.
    ev = decodeFromRadio(hexBytes("3A 01 05"));
    ASSERT_TRUE(ev);
    EXPECT_EQ(std::get<ConfigComplete>(*ev).configId, 0u);

    EXPECT_FALSE(decodeFromRadio({}));
    EXPECT_FALSE(decodeFromRadio(hexBytes("08 05 52 02 08 01"))); // id and a channel only
    // my_info then a truncated field: nothing; my_info then config: config.
    EXPECT_FALSE(decodeFromRadio(hexBytes("1A 02 08 07 0D 01")));
    ev = decodeFromRadio(hexBytes("1A 02 08 07 38 09"));
    ASSERT_TRUE(ev);
    EXPECT_EQ(std::get<ConfigComplete>(*ev).configId, 9u);
    // A packet field sent as a varint is an empty packet: ignored, default header.
    ev = decodeFromRadio(hexBytes("10 05"));
    ASSERT_TRUE(ev);
    ASSERT_EQ(ev->index(), 9u);
    EXPECT_EQ(std::get<IgnoredEvent>(*ev).header.from, 0u);
    EXPECT_EQ(std::get<IgnoredEvent>(*ev).header.to, 0xFFFFFFFFu);
    // Packets: neither decoded nor encrypted, both, and an empty decoded.
    EXPECT_EQ(decodeFromRadio(hexBytes("12 02 08 05"))->index(), 9u);
    // The decoded part alone would be a text on port 1. The encrypted field beside it makes the
    // packet ignored, even though that field is empty.
    EXPECT_EQ(decodeFromRadio(hexBytes("12 06 22 02 08 01 2A 00"))->index(), 9u);
    ev = decodeFromRadio(hexBytes("12 02 22 00"));
    EXPECT_EQ(ev->index(), 9u); // port 0 is not in the port table
    // Data payload as a varint stays empty; portnum length-delimited is 0.
    uint32_t port = 7;
    Bytes payload;
    // The temporary from hexBytes lives until the end of the full expression, so its data pointer
    // holds for the length of this call.
    EXPECT_TRUE(decodeData(hexBytes("08 01 10 05").data(), 4, port, payload));
    EXPECT_EQ(port, 1u);
    EXPECT_TRUE(payload.empty());
    EXPECT_TRUE(decodeData(hexBytes("0A 01 01").data(), 3, port, payload));
    EXPECT_EQ(port, 0u);
    // A port 1 packet with a text and the header fields.
    ev = decodeFromRadio(hexBytes("12 0F 08 2A 10 07 18 02 30 09 22 05 08 01 12 01 41"));
    ASSERT_TRUE(ev);
    const auto &text = std::get<TextEvent>(*ev);
    EXPECT_EQ(text.text, "A");
    EXPECT_EQ(text.header.from, 42u);
    EXPECT_EQ(text.header.to, 7u);
    EXPECT_EQ(text.header.channel, 2u);
    EXPECT_EQ(text.header.id, 9u);
}

TEST(MeshFromRadio, PositionsUsersAndNodeInfos)
{
    // latitude -1 degree as fixed32 and as a ten-byte varint.
    auto p = decodePosition(hexBytes("0D 80 69 67 FF 15 01 00 00 00"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->latitudeI, -10000000);
    EXPECT_TRUE(p->hasFix);
    p = decodePosition(hexBytes("08 80 D3 9D FB FF FF FF FF FF 01 10 00"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->latitudeI, -10000000);
    struct FixCase {
        const char *hex;
        bool fix;
    };
    // A fix is more than a decoded position. Latitude 0 with longitude 5 counts, but 0 and 0
    // together do not, and neither does a latitude with no longitude.
    for (const FixCase &c : std::vector<FixCase>{{"08 00 10 00", false}, {"08 05", false}, {"08 00 10 05", true}, {"", false}})
        EXPECT_EQ(decodePosition(hexBytes(c.hex))->hasFix, c.fix) << c.hex;
    // The tag of field 16 no longer fits in one byte: 16 << 3 is 128, written 80 01, and 0D is its
    // value 13.
    p = decodePosition(hexBytes("08 01 10 01 18 0A 20 0B 78 0C 80 01 0D"));
    EXPECT_EQ(*p->altitude, 10);
    EXPECT_EQ(*p->time, 11u);
    EXPECT_EQ(*p->groundSpeed, 12u);
    EXPECT_EQ(*p->groundTrack, 13u);

    auto u = decodeUser(hexBytes("0A 01 61 10 05 1A 01 63"));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->id, "a");
    EXPECT_EQ(u->longName, ""); // wire type 0 gives an empty text
    EXPECT_EQ(u->shortName, "c");

    NodeInfo info;
    // Good user, then a user with a cut-short varint: no user.
    EXPECT_TRUE(decodeNodeInfo(hexBytes("08 05 12 03 0A 01 61 12 02 08 80").data(), 11, info));
    EXPECT_EQ(info.nodeNum, 5u);
    EXPECT_FALSE(info.user);
    // Empty user gives a user with three empty texts; position with a fix,
    // then one without and one of length 0 keep the first.
    info = NodeInfo{};
    const Bytes withPositions = hexBytes("12 00 1A 04 08 02 10 03 1A 04 08 00 10 00 1A 00");
    EXPECT_TRUE(decodeNodeInfo(withPositions.data(), withPositions.size(), info));
    ASSERT_TRUE(info.user);
    EXPECT_TRUE(info.user->longName.empty());
    ASSERT_TRUE(info.position);
    EXPECT_EQ(info.position->latitudeI, 2);
    // A NodeInfo cut short after field 1 still makes its event.
    auto ev = decodeFromRadio(hexBytes("22 04 08 07 12 05"));
    ASSERT_TRUE(ev);
    EXPECT_EQ(std::get<NodeInfo>(*ev).nodeNum, 7u);
}

TEST(MeshTak, PacketsBecomeReportsAndChats)
{
    // The sender number 0x1234 matters below: it becomes the uid "!00001234" whenever a chat names
    // no device.
    const PacketHeader header{0x1234, kBroadcast, 0, 1};
    auto chatWith = [&](const std::string &device) {
        OutgoingTakChat c;
        c.callsign = "Bravo";
        c.message = "hi";
        Bytes bytes = encodeTakChat(c);
        // Replace the device callsign by writing it again in a second contact.
        Bytes contact;
        writeStringField(contact, 2, device);
        writeBytesField(bytes, 2, contact);
        return eventFromData(header, kAtakPluginPort, bytes);
    };
    struct ChatCase {
        std::string device, uid, id;
    };
    // The device callsign carries the uid and the message id joined by a bar. The split is at the
    // first bar, so "ANDROID-1|m7|x" gives the id "m7|x". With no bar the id is empty, and with
    // nothing before the bar the node id stands in as the uid.
    for (const ChatCase &c : std::vector<ChatCase>{{"ANDROID-1|m7", "ANDROID-1", "m7"},
                                                   {"ANDROID-1|m7|x", "ANDROID-1", "m7|x"},
                                                   {"|m7", "!00001234", "m7"},
                                                   {"ANDROID-1", "ANDROID-1", ""}}) {
        const Event ev = chatWith(c.device);
        ASSERT_EQ(ev.index(), 4u) << c.device;
        const auto &chat = std::get<TakChatEvent>(ev).chat;
        EXPECT_EQ(chat.uid, c.uid) << c.device;
        EXPECT_EQ(chat.messageId, c.id) << c.device;
        EXPECT_EQ(chat.callsign, "Bravo") << c.device; // later contact fields overwrite only what they carry
        EXPECT_EQ(chat.message, "hi");
        EXPECT_EQ(chat.room, "All Chat Rooms");
    }
    // No contact: empty callsign, node id as uid.
    auto ev = eventFromData(header, kAtakPluginPort, hexBytes("32 03 0A 01 78"));
    EXPECT_EQ(std::get<TakChatEvent>(ev).chat.uid, "!00001234");
    EXPECT_EQ(std::get<TakChatEvent>(ev).chat.callsign, "");

    // PLI and chat: only the report. Compressed: ignored. Neither: ignored.
    ev = eventFromData(header, kAtakPluginPort, hexBytes("2A 02 20 03 32 03 0A 01 78"));
    EXPECT_EQ(ev.index(), 3u);
    EXPECT_EQ(eventFromData(header, kAtakPluginPort, hexBytes("08 01 2A 02 20 03")).index(), 9u);
    EXPECT_EQ(eventFromData(header, kAtakPluginPort, hexBytes("12 00")).index(), 9u);
    EXPECT_EQ(eventFromData(header, kAtakPluginPort, hexBytes("12 05")).index(), 9u); // malformed packet
    // Two PLIs: the second replaces the first whole. Status without battery: 0.
    ev = eventFromData(header, kAtakPluginPort, hexBytes("2A 04 20 03 28 05 2A 02 28 07 22 00"));
    const auto &pli = std::get<TakPliEvent>(ev).pli;
    EXPECT_EQ(pli.speed, 0u);
    EXPECT_EQ(pli.course, 7u);
    ASSERT_TRUE(pli.battery);
    EXPECT_EQ(*pli.battery, 0u);
    // Without any status message the battery stays unset, so an unknown level can be told from a
    // level of 0.
    ev = eventFromData(header, kAtakPluginPort, hexBytes("2A 02 28 07"));
    EXPECT_FALSE(std::get<TakPliEvent>(ev).pli.battery);
    // A malformed nested group keeps what it read; the packet goes on.
    ev = eventFromData(header, kAtakPluginPort, hexBytes("1A 03 08 02 10 2A 02 28 07"));
    EXPECT_EQ(std::get<TakPliEvent>(ev).pli.role, 2u);
    EXPECT_EQ(std::get<TakPliEvent>(ev).pli.course, 7u);

    // Other ports.
    EXPECT_EQ(std::get<TextEvent>(eventFromData(header, kTextPort, {})).text, "");
    // A position without a fix gives no event of its own. The next line has both coordinates set
    // and becomes one.
    EXPECT_EQ(eventFromData(header, kPositionPort, hexBytes("08 00 10 00")).index(), 9u);
    EXPECT_EQ(eventFromData(header, kPositionPort, hexBytes("08 01 10 01")).index(), 5u);
    EXPECT_EQ(eventFromData(header, kNodeInfoPort, hexBytes("0A 05")).index(), 9u);
    EXPECT_EQ(eventFromData(header, kNodeInfoPort, hexBytes("0A 01 41")).index(), 6u);
    // These bytes make a report on the plugin port, so it is the port number that gets them
    // ignored here.
    EXPECT_EQ(eventFromData(header, kAtakPluginV2Port, hexBytes("2A 02 28 07")).index(), 9u);
    EXPECT_EQ(eventFromData(header, 5, hexBytes("08 01")).index(), 9u);
    EXPECT_EQ(nodeIdText(0x1234), "!00001234");
    EXPECT_EQ(nodeIdText(0xFFFFFFFF), "!ffffffff");
}

TEST(MeshTak, ForwarderPayloadsAreInflatedWithinTheCap)
{
    const std::string cot = R"(<?xml version="1.0"?><event uid="A" type="a-f-G"><point lat="1" lon="2"/></event>)";
    // The largest text accepted, and one byte more, made of compressible padding.
    std::string atCap = "<event>" + std::string(kMaxForwarderText - 7, ' ');
    std::string overCap = atCap + " ";
    Bytes cut = deflated(cot, 15);
    // The zlib trailer is a 4-byte checksum. Removing 6 bytes also takes two bytes of the
    // compressed data, so the stream cannot reach its end.
    cut.resize(cut.size() - 6);
    struct Case {
        const char *name;
        Bytes payload;
        std::optional<size_t> size;
    };
    // An unset size means the payload must be refused. The 50 MiB case is tiny when compressed, so
    // the limit has to act on the inflated size and not on what arrives over the radio.
    const std::vector<Case> cases = {
        {"plain", asBytes(cot), cot.size()},
        {"plain after a space", asBytes(" " + cot), std::nullopt},
        {"zlib", deflated(cot, 15), cot.size()},
        {"raw deflate", deflated(cot, -15), cot.size()},
        {"gzip is not read", deflated(cot, 31), std::nullopt},
        {"zlib at the cap", deflated(atCap, 15), atCap.size()},
        {"zlib one over the cap", deflated(overCap, 15), std::nullopt},
        {"zlib bomb", deflated(std::string(50 << 20, 'x'), 15), std::nullopt},
        {"cut short", cut, std::nullopt},
        {"too short", asBytes("<even"), std::nullopt},
        {"no event", deflated("<point/>", 15), std::nullopt},
    };
    for (const Case &c : cases) {
        const auto text = readForwarderCot(c.payload);
        ASSERT_EQ(text.has_value(), c.size.has_value()) << c.name;
        if (text)
            EXPECT_EQ(text->size(), *c.size) << c.name;
    }
    EXPECT_EQ(*readForwarderCot(deflated(cot, 15)), cot);
    // The same text is sent once through the port dispatch, as raw deflate, to show that
    // eventFromData hands back the inflated XML unchanged.
    const auto ev = eventFromData({}, kAtakForwarderPort, deflated(cot, -15));
    EXPECT_EQ(std::get<CotXmlEvent>(ev).xml, cot);
}

TEST(MeshEncoders, BytesAreExactlyAsSpecified)
{
    // The last two arguments are channel and destination. The packet is 12 bytes: the destination
    // as a fixed 32-bit value (15 FF FF FF FF), then data with port 72 (08 48) and the payload.
    // Channel 0 is left out, as is destination 0 further down.
    EXPECT_EQ(hexOf(encodePacket(72, {0xAA}, 0, 0xFFFFFFFF)), "94 C3 00 0E 0A 0C 15 FF FF FF FF 22 05 08 48 12 01 AA");
    EXPECT_EQ(hexOf(encodeWantConfig(0x12345678)), "94 C3 00 06 18 F8 AC D1 91 01");
    // Id 0 is still written as 18 00, because leaving out the zero would send an empty message
    // that asks for nothing.
    EXPECT_EQ(hexOf(encodeWantConfig(0)), "94 C3 00 02 18 00");
    EXPECT_EQ(hexOf(encodeHeartbeat()), "94 C3 00 02 3A 00");
    EXPECT_EQ(hexOf(encodePacket(1, {0x41}, 3, 0)), "94 C3 00 0B 0A 09 18 03 22 05 08 01 12 01 41");

    EXPECT_EQ(hexOf(encodeTakPli({})), "12 00 1A 04 08 01 10 0A 2A 00");
    struct PliCase {
        const char *name;
        OutgoingTakPli pli;
        std::string pliHex; // the PLI message's content
    };
    // Clearing role and team removes the whole group message, so each case below differs from an
    // empty report in one PLI field.
    auto with = [](auto f) {
        OutgoingTakPli p;
        p.role = 0;
        p.team = 0;
        f(p);
        return p;
    };
    // Out-of-range and zero values leave their field out. Speed 2.5 becomes 3. Course 359.6 rounds
    // to 360, which wraps to 0 and vanishes, while -90 wraps to 270, written 8E 02 (14 + 2 * 128).
    // Longitude -122.5 is -1225000000, or 0xB6FBFBC0, sent low byte first.
    const std::vector<PliCase> cases = {
        {"longitude", with([](auto &p) { p.longitude = -122.5; }), "15 C0 FB FB B6"},
        {"altitude", with([](auto &p) { p.altitude = -5; }), "18 FB FF FF FF FF FF FF FF FF 01"},
        {"negative speed", with([](auto &p) { p.speed = -3; }), ""},
        {"NaN speed", with([](auto &p) { p.speed = std::nan(""); }), ""},
        {"speed rounds half away", with([](auto &p) { p.speed = 2.5; }), "20 03"},
        {"course 360", with([](auto &p) { p.course = 360; }), ""},
        {"course -0.2", with([](auto &p) { p.course = -0.2; }), ""},
        {"course 359.6", with([](auto &p) { p.course = 359.6; }), ""},
        {"course -90", with([](auto &p) { p.course = -90; }), "28 8E 02"},
    };
    for (const PliCase &c : cases) {
        const Bytes expectedPli = hexBytes(c.pliHex);
        // The contact and the PLI are written even when empty, so a case with no PLI content
        // expects 12 00 2A 00.
        Bytes expected = hexBytes("12 00");
        writeBytesField(expected, 5, expectedPli);
        EXPECT_EQ(hexOf(encodeTakPli(c.pli)), hexOf(expected)) << c.name;
    }
    OutgoingTakPli battery = with([](auto &p) { p.battery = 0; });
    // A battery of 0 is sent as an empty status (22 00). The decoder reads that back as 0, whereas
    // a report without a status has no battery.
    EXPECT_EQ(hexOf(encodeTakPli(battery)), "12 00 22 00 2A 00");

    OutgoingTakChat chat{"Bravo", "U1", "", "hi"};
    auto decoded = decodeTakPacket(encodeTakChat(chat));
    // With no message id the uid stands alone, without a bar. In the second half the uid is empty
    // and the bar is kept, so the decoder can tell "m1" is an id.
    EXPECT_EQ(decoded->deviceCallsign, "U1");
    chat.uid = "";
    chat.messageId = "m1";
    chat.message = "";
    decoded = decodeTakPacket(encodeTakChat(chat));
    EXPECT_EQ(decoded->deviceCallsign, "|m1");
    // An empty message must still produce a chat, so its presence is checked before its content is
    // read.
    ASSERT_TRUE(decoded->chat);
    EXPECT_EQ(decoded->chat->room, "All Chat Rooms");
    EXPECT_EQ(decoded->chat->message, "");
}

TEST(MeshEncoders, RoleAndTeamTables)
{
    // Numbers outside the tables, negative ones included, fall back to "Team Member" and "Cyan".
    EXPECT_EQ(roleName(9), "Team Member");
    EXPECT_EQ(roleName(-1), "Team Member");
    EXPECT_EQ(roleName(6), "Forward Observer");
    EXPECT_EQ(teamName(15), "Cyan");
    EXPECT_EQ(teamName(8), "Dark Blue");
    struct Case {
        const char *name;
        uint32_t role, team;
    };
    // Every name goes through both lookups, so a role name also shows the team fallback and the
    // other way round. Case, hyphens, underscores and a trailing space make no difference. Unknown
    // names give role 1 and team 10.
    for (const Case &c : std::vector<Case>{{"team lead", 2, 10},
                                           {"TEAM-LEAD", 2, 10},
                                           {"Team_Lead", 2, 10},
                                           {"Medic ", 5, 10},
                                           {"dark blue", 1, 8},
                                           {"Pink", 1, 10},
                                           {"", 1, 10},
                                           {"cyan", 1, 10},
                                           {"k9", 8, 10}}) {
        EXPECT_EQ(roleFromName(c.name), c.role) << c.name;
        EXPECT_EQ(teamFromName(c.name), c.team) << c.name;
    }
}

TEST(MeshVectors, MessagesOfThePublishedDefinitionsDecode)
{
    auto decode = [](const char *hex) { return decodeFromRadio(hexBytes(hex)); };
    // The payload also carries field 8 (40 07), which the decoder has to step over to reach the
    // end of the message.
    auto ev = decode("1a0808effdb6f50d4007");
    EXPECT_EQ(std::get<MyInfo>(*ev).nodeNum, 0xdeadbeefu);
    EXPECT_EQ(std::get<ConfigComplete>(*decode("38feffffff0f")).configId, 0xfffffffeu);
    ev = decode("224908b424121e0a09213030303031323334120b4261736563616d7020c3841a02424328091a1a0d0008d0eb1548b5205a1"
                "8f4ffffffffffffffff012500f15365250000b0402d63000000");
    // This refers into ev, so all checks on it have to come before ev is assigned again. The same
    // holds for the references further down.
    const auto &node = std::get<NodeInfo>(*ev);
    EXPECT_EQ(node.nodeNum, 0x1234u);
    EXPECT_EQ(node.user->longName, "Basecamp \xC3\x84");
    EXPECT_EQ(node.user->shortName, "BC");
    EXPECT_EQ(node.position->latitudeI, -338688000);
    EXPECT_EQ(node.position->longitudeI, 1512093000);
    EXPECT_EQ(*node.position->altitude, -12);
    EXPECT_EQ(*node.position->time, 1700000000u);
    ev = decode("12280dd4c3b2a115ffffffff1802220e0801120a68656c6c6f206d657368354d000000450000a03f4803");
    const auto &text = std::get<TextEvent>(*ev);
    EXPECT_EQ(text.text, "hello mesh");
    EXPECT_EQ(text.header.from, 0xa1b2c3d4u);
    EXPECT_EQ(text.header.channel, 2u);
    EXPECT_EQ(text.header.id, 77u);
    ev = decode("122d0d0500000022210803121d0d0778161c15eb8713b718fa01258087ec65780c8001c0a8a5049801093506000000");
    const auto &pos = std::get<PositionEvent>(*ev).position;
    EXPECT_EQ(pos.latitudeI, 471234567);
    EXPECT_EQ(pos.longitudeI, -1223456789);
    EXPECT_EQ(*pos.groundSpeed, 12u);
    // The track is passed on as the raw integer from the message, with no scaling to degrees.
    EXPECT_EQ(*pos.groundTrack, 9000000u);
    ev = decode("12210d09000000221a080412160a09213030303030303039120552656c61791a02524c");
    EXPECT_EQ(std::get<UserEvent>(*ev).user.longName, "Relay");
    EXPECT_EQ(std::get<UserEvent>(*ev).header.from, 9u);
    ev = decode("12460d42000000223f0848123b12130a05427261766f120a414e44524f49442d37371a0408021008220208512a1a0d074be51a"
                "15c0fbfbb618fbffffffffffffffff012003288f02");
    const auto &pli = std::get<TakPliEvent>(*ev).pli;
    EXPECT_EQ(pli.callsign, "Bravo");
    EXPECT_EQ(pli.uid, "ANDROID-77");
    EXPECT_EQ(pli.role, 2u);
    EXPECT_EQ(pli.team, 8u);
    EXPECT_EQ(*pli.battery, 81u);
    EXPECT_EQ(pli.latitudeI, 451234567);
    EXPECT_EQ(pli.longitudeI, -1225000000);
    EXPECT_EQ(pli.altitude, -5);
    EXPECT_EQ(pli.speed, 3u);
    EXPECT_EQ(pli.course, 271u);
    ev = decode("12470d4300000022400848123c121d0a07436861726c69651212414e44524f49442d37387c6d73672d317c78321b0a096f6e"
                "206d7920776179120e416c6c204368617420526f6f6d73");
    const auto &chat = std::get<TakChatEvent>(*ev).chat;
    EXPECT_EQ(chat.uid, "ANDROID-78");
    // The device callsign in these bytes is "ANDROID-78|msg-1|x", so the id keeps its own bar.
    EXPECT_EQ(chat.messageId, "msg-1|x");
    EXPECT_EQ(chat.message, "on my way");
    // A packet that could not be read still reports who sent it.
    EXPECT_EQ(std::get<IgnoredEvent>(*decode("12090d030000002a020102")).header.from, 3u);
    EXPECT_FALSE(decode("080552020801"));
}

/*
 * Tests the MAVLink codec against hand-built bytes and fixed expected values, with no outside
 * tool. The helpers build frames at two levels: heartbeatFrame gives wire bytes for the parser
 * tests, while frameOf gives an already parsed frame, so decoder tests can set payload bytes
 * without a header or checksum. The parser tests cover splitting, rejection, signatures, padding
 * and the buffer cap, and the rest cover trimming, sequence numbers, scaling, absent values and
 * payload layouts.
 */
#include "uas/MavlinkFrame.h"
#include "uas/MavlinkMessages.h"

#include "tests/uas/UasTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>

using namespace vesk::uas;
using vesk::uas::test::vehicleFrame;

namespace {

// QByteArray holds char, so the iterator pair also converts each element to uint8_t, and bytes
// above 0x7F compare as unsigned values.
std::vector<uint8_t> bytesOf(const QByteArray &a) { return {a.begin(), a.end()}; }

// Parses everything in one feed with a new parser, so nothing is carried over between calls. Tests
// that depend on how input is divided, or on what stays buffered, use a MavlinkParser of their
// own.
std::vector<MavlinkFrame> parse(const std::vector<uint8_t> &bytes)
{
    MavlinkParser p;
    p.feed(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return p.takeFrames();
}

// The content is fixed and only the sequence varies, so tests use the sequence to tell which frame
// came through.
std::vector<uint8_t> heartbeatFrame(uint8_t seq = 0)
{
    return bytesOf(vehicleFrame(1, 1, 0, vesk::uas::test::heartbeatPayload(2, 3, 0x81, 5), seq));
}

// Writes the float's bits lowest byte first, as MAVLink does, whatever the byte order of the host:
// 1.0f is 0x3F800000 and is stored as 00 00 80 3F. The vector must already reach at + 4, since
// nothing is resized here.
void putF32(std::vector<uint8_t> &p, size_t at, float v)
{
    const auto u = std::bit_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k)
        p[at + k] = static_cast<uint8_t>(u >> (8 * k));
}

// Low byte first, so 35999, which is 0x8C9F, is stored as 9F 8C. Signed fields are cast to
// uint16_t by the caller, which keeps their bit pattern.
void putU16(std::vector<uint8_t> &p, size_t at, uint16_t v)
{
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Imitates what the parser hands over. The length is recorded before the padding, because the
// decoder uses it to tell a field that was sent as zero from one that was not sent. Padding never
// shortens: an id without a table entry has length 0 and keeps its payload as given.
MavlinkFrame frameOf(uint32_t id, std::vector<uint8_t> payload)
{
    MavlinkFrame f;
    f.messageId = id;
    f.payloadLength = payload.size();
    payload.resize(std::max<size_t>(payload.size(), mavlinkPayloadLength(id)), 0);
    f.payload = std::move(payload);
    return f;
}

} // namespace

TEST(MavlinkCrc, CheckValueAndTable)
{
    const std::string digits = "123456789";
    // 0x6F91 is the published check value of this CRC for the digits 1 to 9 with a start value of
    // 0xFFFF. It catches a wrong polynomial, bit order or final inversion on its own, without any
    // frame around it.
    EXPECT_EQ(mavlinkCrc(reinterpret_cast<const uint8_t *>(digits.data()), digits.size(), 0xFFFF), 0x6F91);
    EXPECT_EQ(mavlinkMessageTable().size(), 27u);
    EXPECT_EQ(mavlinkCrcExtra(0), std::make_pair(uint8_t(50), true));
    EXPECT_EQ(mavlinkCrcExtra(285), std::make_pair(uint8_t(137), true));
    EXPECT_EQ(mavlinkCrcExtra(2), std::make_pair(uint8_t(137), true));
    EXPECT_EQ(mavlinkCrcExtra(43), std::make_pair(uint8_t(132), true));
    // The second member is the answer to whether the id is known, and the length lookup reports an
    // unknown id as 0.
    EXPECT_FALSE(mavlinkCrcExtra(3).second);
    EXPECT_EQ(mavlinkPayloadLength(253), 54);
    EXPECT_EQ(mavlinkPayloadLength(9999), 0);
}

TEST(MavlinkParser, FrameSplitAcrossFeedsArrivesOnceComplete)
{
    const auto frame = heartbeatFrame();
    // Tries every place where both parts are non-empty, so the cut also falls inside the header,
    // the payload and the checksum.
    for (size_t cut = 1; cut < frame.size(); ++cut) {
        MavlinkParser p;
        p.feed(reinterpret_cast<const char *>(frame.data()), cut);
        EXPECT_TRUE(p.takeFrames().empty()) << cut;
        p.feed(reinterpret_cast<const char *>(frame.data()) + cut, frame.size() - cut);
        const auto frames = p.takeFrames();
        ASSERT_EQ(frames.size(), 1u) << cut;
        EXPECT_EQ(frames[0].systemId, 1);
        // The parser must let go of a frame's bytes once it is complete, or they would be scanned
        // again with the next feed.
        EXPECT_EQ(p.bufferedBytes(), 0u);
    }
}

TEST(MavlinkParser, DropsBadFramesAndResynchronises)
{
    const auto good = heartbeatFrame(7);
    struct Case {
        const char *name;
        std::vector<uint8_t> before;
    };
    // Changes the last byte, the high half of the checksum, and leaves the header intact, so the
    // parser gets as far as comparing checksums.
    auto badCrc = good;
    badCrc[badCrc.size() - 1] ^= 0x55;
    auto flags02 = good;
    flags02[2] = 0x02;
    // An unknown id (2) with a wrong checksum is skipped whole, so a start
    // byte inside it is never looked at.
    std::vector<uint8_t> unknown = {0xFD, 3, 0, 0, 0, 1, 1, 2, 0, 0, 0xFD, 0xFD, 0xFD, 0x12, 0x34};
    // In the second entry 0xFE 0x01 reads as a MAVLink 1 header with one payload byte, a frame of
    // 6 + 1 + 2 = 9 bytes. It ends inside the garbage, so it can be judged before the good frame
    // begins.
    const std::vector<Case> cases = {
        {"garbage", {0x00, 0x11, 0x22}},
        {"start byte inside garbage", {0x00, 0xFE, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}},
        {"bad checksum", badCrc},
        {"incompatibility flags 0x02", flags02},
        {"unknown id", unknown},
    };
    for (const auto &c : cases) {
        auto bytes = c.before;
        bytes.insert(bytes.end(), good.begin(), good.end());
        const auto frames = parse(bytes);
        // Some of the prefixes are altered copies of the good frame and carry sequence 7 as well,
        // so the count of one matters as much as the sequence.
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].sequence, 7) << c.name;
        EXPECT_EQ(frames[0].messageId, 0u) << c.name;
    }
}

TEST(MavlinkParser, SignedFramesAreTakenAndTheirSignatureConsumed)
{
    auto frame = heartbeatFrame(3);
    frame[2] = 0x01; // signed: the flags are part of the checksum
    // The checksum covers everything after the start byte and before the checksum itself, hence
    // size minus 3, and then the message's extra byte, 50 for a heartbeat. It is worked out again
    // because the flag byte changed.
    const uint16_t crc = mavlinkCrcAccumulate(50, mavlinkCrc(frame.data() + 1, frame.size() - 3));
    frame[frame.size() - 2] = static_cast<uint8_t>(crc);
    frame[frame.size() - 1] = static_cast<uint8_t>(crc >> 8);
    // A signature is 13 bytes long. This one begins with 0xFD, the MAVLink 2 start byte, so a
    // parser that failed to step over it would try to read a new frame there.
    for (int k = 0; k < 13; ++k)
        frame.push_back(static_cast<uint8_t>(0xFD - k));
    // Follows the signature directly, so it is found in its place only if exactly those 13 bytes
    // were consumed.
    const auto next = heartbeatFrame(4);
    frame.insert(frame.end(), next.begin(), next.end());
    const auto frames = parse(frame);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].sequence, 3);
    EXPECT_EQ(frames[1].sequence, 4);
}

TEST(MavlinkParser, TrimmedPayloadIsExtendedAndLengthKept)
{
    // Custom mode 5 and type 2 only: the rest trims away.
    const auto frames = parse(bytesOf(vehicleFrame(1, 1, 0, {5, 0, 0, 0, 2, 0, 0, 0, 0})));
    ASSERT_EQ(frames.size(), 1u);
    // The length stays at the 5 bytes that travelled while the payload is back to 9, so later code
    // can see what was really sent.
    EXPECT_EQ(frames[0].payloadLength, 5u);
    EXPECT_EQ(frames[0].payload, (std::vector<uint8_t>{5, 0, 0, 0, 2, 0, 0, 0, 0}));
}

TEST(MavlinkParser, MavlinkOneFrames)
{
    // The header is start byte, length, sequence, system, component and a one-byte id, with no
    // flag bytes.
    std::vector<uint8_t> v1 = {0xFE, 9, 42, 7, 1, 0};
    const auto payload = vesk::uas::test::heartbeatPayload(1, 3, 0, 10);
    v1.insert(v1.end(), payload.begin(), payload.end());
    // The checksum has not been appended yet, so only the start byte is left out, unlike the
    // signed frame above where two old checksum bytes are skipped as well.
    const uint16_t crc = mavlinkCrcAccumulate(50, mavlinkCrc(v1.data() + 1, v1.size() - 1));
    v1.push_back(static_cast<uint8_t>(crc));
    v1.push_back(static_cast<uint8_t>(crc >> 8));
    const auto frames = parse(v1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].version, 1);
    EXPECT_EQ(frames[0].sequence, 42);
    EXPECT_EQ(frames[0].systemId, 7);
    EXPECT_EQ(frames[0].payload, payload);
}

TEST(MavlinkParser, BufferIsCappedAndHostileInputNeverStalls)
{
    MavlinkParser p;
    // A header promising 255 bytes keeps the parser waiting; a flood of
    // filler behind a never-completing run of start bytes must not grow
    // the buffer past the cap.
    std::vector<char> junk(70000, static_cast<char>(0xFE));
    p.feed(junk.data(), junk.size());
    EXPECT_LE(p.bufferedBytes(), MavlinkParser::maxBuffered);
    // A bogus header left over may swallow what follows it, but the
    // parser resynchronises and finds the frames after it.
    const auto good = heartbeatFrame(9);
    for (int k = 0; k < 20; ++k)
        p.feed(reinterpret_cast<const char *>(good.data()), good.size());
    // Fewer than the 20 frames sent are demanded, because a 262-byte candidate can cover a dozen
    // or so heartbeats of at most 21 bytes.
    EXPECT_GE(p.takeFrames().size(), 5u);
    EXPECT_LT(p.bufferedBytes(), good.size());

    // The fixed seed makes the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    MavlinkParser q;
    size_t found = 0;
    for (int round = 0; round < 2000; ++round) {
        // The size runs from 0 to 599, so empty feeds occur too.
        std::vector<char> chunk(rng() % 600);
        // At least a quarter of the bytes are start bytes, which makes the parser begin many false
        // frames.
        for (auto &c : chunk)
            c = static_cast<char>(rng() % 4 == 0 ? 0xFD : rng() & 0xFF);
        q.feed(chunk.data(), chunk.size());
        EXPECT_LE(q.bufferedBytes(), MavlinkParser::maxBuffered + 1);
        // Adds a real frame in 20 of the 2000 rounds, since random bytes seldom pass the checksum
        // and the decoder would otherwise get little to do.
        if (round % 100 == 0) {
            q.feed(reinterpret_cast<const char *>(good.data()), good.size());
        }
        for (const auto &f : q.takeFrames()) {
            EXPECT_GE(f.payload.size(), mavlinkPayloadLength(f.messageId));
            decodeMavlinkMessage(f); // must not read out of bounds
            ++found;
        }
    }
    // Without a single frame the checks inside the loop would never have run.
    EXPECT_GT(found, 0u);
}

TEST(MavlinkEncoder, TrimsZerosKeepsOneAndWrapsSequence)
{
    MavlinkSender s;
    const auto zero = mavlinkEncodeV2(s, 0, std::vector<uint8_t>(9, 0));
    // Ten header bytes, the one payload byte that is kept and two checksum bytes.
    ASSERT_EQ(zero.size(), 13u);
    EXPECT_EQ(zero[1], 1);
    EXPECT_EQ(zero[10], 0);
    EXPECT_EQ(zero[4], 0);
    EXPECT_EQ(zero[5], 255);
    EXPECT_EQ(zero[6], 190);
    // Only zeros at the end are trimmed. The leading zero is followed by 7 and must stay, or the 7
    // would move to another field. The sequence is now 1 because the same sender is used.
    const auto full = mavlinkEncodeV2(s, 46, {0, 7});
    EXPECT_EQ(full.size(), 14u);
    EXPECT_EQ(full[4], 1);
    // An empty payload stays empty: the rule of keeping one byte applies to a payload that had
    // bytes to trim.
    EXPECT_TRUE(mavlinkEncodeV2(s, 45, {}).size() == 12u);
    // Our own frames parse back.
    const auto back = parse(full);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].payload, (std::vector<uint8_t>{0, 7}));

    MavlinkSender wrap;
    std::vector<uint8_t> last;
    // The sequences run from 0 to 255, and the 257th frame is back at 0.
    for (int i = 0; i < 257; ++i)
        last = mavlinkEncodeV2(wrap, 0, {1});
    EXPECT_EQ(last[4], 0);
    // Message id 285 travels as three bytes.
    const auto gimbal = mavlinkEncodeV2(wrap, 285, {1});
    // 285 is 0x00011D and goes out lowest byte first.
    EXPECT_EQ(gimbal[7], 0x1D);
    EXPECT_EQ(gimbal[8], 0x01);
    EXPECT_EQ(gimbal[9], 0x00);
}

TEST(MavlinkDecoder, OptionalFieldsScalingAndAngles)
{
    {
        std::vector<uint8_t> p(52, 0);
        // 65535 for eph and 255 for the satellite count mean unknown and must give empty
        // optionals, not 655.35 and 255.
        putU16(p, 20, 65535);
        p[28] = 3;
        p[29] = 255;
        p[8] = 0x80; // latitude bytes
        const auto m = std::get<MavGpsRaw>(*decodeMavlinkMessage(frameOf(24, p)));
        EXPECT_FALSE(m.hdop);
        EXPECT_FALSE(m.satellites);
        EXPECT_EQ(m.fixType, 3);
        EXPECT_DOUBLE_EQ(m.latitude, 128 / 1e7);
    }
    struct Battery {
        uint16_t mv;
        int16_t ca;
        int8_t pct;
        std::optional<double> volts;
        std::optional<double> amps;
        std::optional<int> percent;
    };
    // The rows sit on the edges of the absent values: 0 and 65535 millivolts are absent but 1 is
    // 0.001 volts, and a current of 0 is a real reading while -1 and -5 are absent.
    for (const auto &b : std::vector<Battery>{
             {0, -1, -1, {}, {}, {}}, {65535, 0, 0, {}, 0.0, 0}, {1, 250, 99, 0.001, 2.5, 99}, {12600, -5, 50, 12.6, {}, 50}}) {
        std::vector<uint8_t> p(43, 0);
        putU16(p, 14, b.mv);
        putU16(p, 16, static_cast<uint16_t>(b.ca));
        p[30] = static_cast<uint8_t>(b.pct);
        const auto m = std::get<MavSysStatus>(*decodeMavlinkMessage(frameOf(1, p)));
        EXPECT_EQ(m.batteryVoltage.has_value(), b.volts.has_value()) << b.mv;
        if (b.volts)
            EXPECT_NEAR(*m.batteryVoltage, *b.volts, 1e-12);
        EXPECT_EQ(m.batteryCurrent, b.amps) << b.ca;
        EXPECT_EQ(m.batteryRemaining, b.percent);
    }
    {
        std::vector<uint8_t> p(28, 0);
        putU16(p, 26, 65535);
        EXPECT_FALSE(std::get<MavGlobalPosition>(*decodeMavlinkMessage(frameOf(33, p))).heading);
        putU16(p, 26, 35999);
        EXPECT_DOUBLE_EQ(*std::get<MavGlobalPosition>(*decodeMavlinkMessage(frameOf(33, p))).heading, 359.99);
    }
    {
        std::vector<uint8_t> p(20, 0);
        // -90 is stored as 65446 and must be read as signed again before it is wrapped to 270.
        putU16(p, 16, static_cast<uint16_t>(-90));
        EXPECT_DOUBLE_EQ(std::get<MavVfrHud>(*decodeMavlinkMessage(frameOf(74, p))).heading, 270);
        std::vector<uint8_t> a(28, 0);
        // Yaw and roll get the same angle, so the results 270 and -90 show that only yaw is
        // wrapped.
        putF32(a, 4, static_cast<float>(-M_PI / 2));
        putF32(a, 12, static_cast<float>(-M_PI / 2));
        const auto att = std::get<MavAttitude>(*decodeMavlinkMessage(frameOf(30, a)));
        EXPECT_NEAR(att.yaw, 270, 1e-4);
        EXPECT_NEAR(att.roll, -90, 1e-4);
    }
    {
        // Total only when the declared length says it was sent.
        auto two = frameOf(42, {3, 0});
        EXPECT_FALSE(std::get<MavMissionCurrent>(*decodeMavlinkMessage(two)).total);
        auto four = frameOf(42, {3, 0, 9, 0});
        EXPECT_EQ(std::get<MavMissionCurrent>(*decodeMavlinkMessage(four)).total, 9);
    }
    {
        struct Gimbal {
            float w, x, y, z;
            uint16_t flags;
            double pitch;
            bool absolute;
        };
        // The first rows try the flag combinations with no rotation. In the last, 2 * w * y is
        // about 1.00000005 in double arithmetic, just outside the range of asin, which would
        // return NaN. The pitch must still come out as 90.
        for (const auto &g : std::vector<Gimbal>{{1, 0, 0, 0, 0x0010, 0, true},
                                                 {1, 0, 0, 0, 0x0030, 0, false},
                                                 {1, 0, 0, 0, 0x0070, 0, true},
                                                 {0.70710677f, 0, 0.70710683f, 0, 0, 90, false}}) {
            std::vector<uint8_t> p(49, 0);
            putF32(p, 4, g.w);
            putF32(p, 8, g.x);
            putF32(p, 12, g.y);
            putF32(p, 16, g.z);
            putU16(p, 36, g.flags);
            const auto m = std::get<MavGimbalAttitude>(*decodeMavlinkMessage(frameOf(285, p)));
            EXPECT_DOUBLE_EQ(m.pitch, g.pitch);
            EXPECT_EQ(m.yawAbsolute, g.absolute) << g.flags;
            EXPECT_FALSE(std::isnan(m.yaw));
        }
    }
    {
        // Byte 0 is the severity and the text takes at most the next 50 bytes. With no zero byte
        // in it the text ends there, and the last 3 of the 54 bytes are not part of it.
        std::vector<uint8_t> p(54, 'x');
        p[0] = 4;
        const auto st = std::get<MavStatusText>(*decodeMavlinkMessage(frameOf(253, p)));
        EXPECT_EQ(st.text, std::string(50, 'x'));
        EXPECT_EQ(st.severity, 4);
        // A zero byte ends the text early, so the Z behind it is dropped.
        std::vector<uint8_t> q = {6, 'H', 'i', 0, 'Z'};
        EXPECT_EQ(std::get<MavStatusText>(*decodeMavlinkMessage(frameOf(253, q))).text, "Hi");
    }
    for (uint32_t id : {41u, 45u, 66u, 75u, 76u, 86u})
        EXPECT_FALSE(decodeMavlinkMessage(frameOf(id, {1, 2, 3}))) << id;
    // A payload shorter than its table length (never from the parser) reads zeros.
    MavlinkFrame shortFrame;
    // Built by hand because frameOf would pad the payload to the table length.
    shortFrame.messageId = 285;
    shortFrame.payload = {1};
    EXPECT_TRUE(decodeMavlinkMessage(shortFrame));
}

TEST(MavlinkEncoders, PayloadLayouts)
{
    // The four-byte custom mode comes first, since MAVLink puts wider fields ahead of narrower
    // ones, and the single bytes follow.
    EXPECT_EQ(encodeHeartbeat().payload, (std::vector<uint8_t>{0, 0, 0, 0, 6, 8, 0, 4, 3}));
    const auto count = encodeMissionCount(1, 1, 7, 0);
    EXPECT_EQ(count.payload, (std::vector<uint8_t>{7, 0, 1, 1, 0}));
    EXPECT_FALSE(count.expectsAck);
    MavlinkSender s;
    // The encoder returns all 5 bytes, and the trailing zero for the mission type is trimmed only
    // when the frame is made.
    EXPECT_EQ(mavlinkEncodeV2(s, count.id, count.payload)[1], 4);

    const auto ci = encodeCommandInt(1, 2, 5, 195, 0, 0, 0, 0, -33.85, 151.2, 10);
    EXPECT_TRUE(ci.expectsAck);
    EXPECT_EQ(ci.command, 195);
    // The latitude follows four 4-byte parameters and so starts at byte 16.
    const int32_t x = int32_t(ci.payload[16] | ci.payload[17] << 8 | ci.payload[18] << 16 | ci.payload[19] << 24);
    EXPECT_EQ(x, -338500000);
    EXPECT_EQ(ci.payload.size(), 35u);

    const auto cl = encodeCommandLong(1, 1, 400, {1, 0, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(cl.payload.size(), 33u);
    // The command follows seven floats at byte 28, and 400 is 0x0190, low byte first.
    EXPECT_EQ(cl.payload[28], 0x90);
    EXPECT_EQ(cl.payload[29], 0x01);

    const auto sp = encodeSetPositionTargetGlobalInt(1, 1, 1, 2, 30);
    EXPECT_EQ(sp.payload.size(), 53u);
    // The type mask is 0x0DF8, or 3576, at bytes 48 and 49, and the coordinate frame is the last
    // byte.
    EXPECT_EQ(sp.payload[48], 0xF8);
    EXPECT_EQ(sp.payload[49], 0x0D);
    EXPECT_EQ(sp.payload[52], 6);

    // Out-of-range and NaN inputs are clamped.
    EXPECT_EQ(degreesE7(-33.85), -338500000);
    // 1e9 degrees times 1e7 does not fit in 32 bits, and converting such a value or NaN to an
    // integer directly is undefined in C++.
    EXPECT_EQ(degreesE7(1e9), INT32_MAX);
    EXPECT_EQ(degreesE7(std::nan("")), 0);
}

/*
 * Turns checked MAVLink frames into typed messages with units applied, and builds the payloads of
 * the messages the station sends. On the way in, decodeMavlinkMessage picks a layout by message id
 * and reads fixed byte offsets through Reader, leaving an optional empty where the sender marks a
 * value as unknown. On the way out, the encoders fill a zeroed Writer at fixed offsets and return
 * the bytes with their message id, ready for mavlinkEncodeV2 to add header and checksum. Nothing
 * is kept between calls, so they can come in any order.
 */
#include "uas/MavlinkMessages.h"

#include "base/Angles.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace vesk::uas {

namespace {

// Little-endian reads that give 0 for bytes past the end of the payload.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t> &bytes) : m_bytes(bytes) {}

    // The wider reads are all built on this one, so its bounds check covers them too.
    uint8_t u8(size_t at) const { return at < m_bytes.size() ? m_bytes[at] : 0; }
    int8_t i8(size_t at) const { return static_cast<int8_t>(u8(at)); }
    uint16_t u16(size_t at) const { return static_cast<uint16_t>(u8(at) | (u8(at + 1) << 8)); }
    int16_t i16(size_t at) const { return static_cast<int16_t>(u16(at)); }
    uint32_t u32(size_t at) const
    {
        // Each byte is widened before the shift, because a top byte of 0x80 or more shifted by 24
        // would not fit a signed int.
        return uint32_t(u8(at)) | (uint32_t(u8(at + 1)) << 8) | (uint32_t(u8(at + 2)) << 16) | (uint32_t(u8(at + 3)) << 24);
    }
    int32_t i32(size_t at) const { return static_cast<int32_t>(u32(at)); }
    float f32(size_t at) const { return std::bit_cast<float>(u32(at)); }

private:
    // Held by reference, so the payload must outlive the Reader.
    const std::vector<uint8_t> &m_bytes;
};

// Little-endian writes into a buffer that starts at the message's full length, all zeros, so a
// field that is not written goes out as 0. An offset past that length throws std::out_of_range
// instead of growing the buffer.
class Writer {
public:
    explicit Writer(size_t length) : bytes(length, 0) {}

    void u8(size_t at, uint8_t v) { bytes.at(at) = v; }
    void u16(size_t at, uint16_t v)
    {
        u8(at, static_cast<uint8_t>(v & 0xFF));
        u8(at + 1, static_cast<uint8_t>(v >> 8));
    }
    void u32(size_t at, uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            u8(at + k, static_cast<uint8_t>((v >> (8 * k)) & 0xFF));
    }
    void i32(size_t at, int32_t v) { u32(at, static_cast<uint32_t>(v)); }
    void f32(size_t at, float v) { u32(at, std::bit_cast<uint32_t>(v)); }
    // The system and component a message is for, in two bytes from `at`.
    void target(size_t at, uint8_t system, uint8_t component)
    {
        u8(at, system);
        u8(at + 1, component);
    }

    std::vector<uint8_t> bytes;
};

// A position as MAVLink sends it from `at`: latitude and longitude in 1e-7
// degrees, then the height in millimetres; into a message's degrees and
// metres.
template <class Message>
void readPosition(const Reader &r, size_t at, Message &m)
{
    // Dividing by a double keeps the fraction: 473977420 becomes 47.397742.
    m.latitude = r.i32(at) / 1e7;
    m.longitude = r.i32(at + 4) / 1e7;
    m.altitude = r.i32(at + 8) / 1000.0;
}

// Rounding can push a product just past 1, where asin would give NaN.
double clampedAsin(double x) { return std::asin(std::clamp(x, -1.0, 1.0)); }

} // namespace

double wrapDegrees360(double degrees)
{
    // fmod keeps the sign of its input: 725 gives 5, while -90 stays -90 and becomes 270 below.
    // NaN passes through unchanged.
    double r = std::fmod(degrees, 360.0);
    if (r < 0)
        r += 360.0;
    // A tiny negative remainder plus 360 rounds to 360 itself.
    return r >= 360.0 ? 0.0 : r;
}

int32_t degreesE7(double degrees)
{
    const double scaled = degrees * 10000000.0;
    // NaN would fail both range checks below and reach llround, whose result is then unspecified.
    if (std::isnan(scaled))
        return 0;
    constexpr double lo = std::numeric_limits<int32_t>::min();
    constexpr double hi = std::numeric_limits<int32_t>::max();
    // The clamp comes before rounding so that the cast always fits: 47.397742 gives 473977420,
    // while 215 degrees would be 2150000000 and is held at 2147483647.
    if (scaled <= lo)
        return std::numeric_limits<int32_t>::min();
    if (scaled >= hi)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::llround(scaled));
}

// Offsets follow the wire order, in which MAVLink puts wider fields first, so they can differ from
// the order of the struct members.
MavlinkMessage decodeMavlinkMessage(const MavlinkFrame &frame)
{
    const Reader r(frame.payload);
    switch (frame.messageId) {
    case 0: {
        MavHeartbeat m;
        m.customMode = r.u32(0);
        m.type = r.u8(4);
        m.autopilot = r.u8(5);
        m.baseMode = r.u8(6);
        m.systemStatus = r.u8(7);
        return m;
    }
    case 1: {
        MavSysStatus m;
        const uint16_t mv = r.u16(14);
        // Both 0 and 65535 count as no reading; 12600 millivolts becomes 12.6 volts.
        if (mv != 0 && mv != 65535)
            m.batteryVoltage = mv / 1000.0;
        const int16_t ca = r.i16(16);
        // A negative current or percentage leaves its optional empty; 1530 becomes 15.3 amperes.
        if (ca >= 0)
            m.batteryCurrent = ca / 100.0;
        const int8_t pct = r.i8(30);
        if (pct >= 0)
            m.batteryRemaining = pct;
        return m;
    }
    case 24: {
        MavGpsRaw m;
        readPosition(r, 8, m);
        const uint16_t eph = r.u16(20);
        if (eph != 65535)
            m.hdop = eph / 100.0;
        m.fixType = r.u8(28);
        const uint8_t sats = r.u8(29);
        if (sats != 255)
            m.satellites = sats;
        return m;
    }
    case 30: {
        MavAttitude m;
        m.roll = r.f32(4) * base::kDegreesPerRadian;
        m.pitch = r.f32(8) * base::kDegreesPerRadian;
        // Yaw arrives signed, so a quarter turn to the left becomes 270; roll and pitch keep their
        // sign.
        m.yaw = wrapDegrees360(r.f32(12) * base::kDegreesPerRadian);
        m.bootMs = r.u32(0);
        return m;
    }
    case 33: {
        MavGlobalPosition m;
        readPosition(r, 4, m);
        m.relativeAltitude = r.i32(16) / 1000.0;
        m.vx = r.i16(20) / 100.0;
        m.vy = r.i16(22) / 100.0;
        m.vz = r.i16(24) / 100.0;
        const uint16_t hdg = r.u16(26);
        // Hundredths of a degree, with 65535 for an unknown heading: 27000 becomes 270.
        if (hdg != 65535)
            m.heading = hdg / 100.0;
        m.bootMs = r.u32(0);
        return m;
    }
    case 74: {
        MavVfrHud m;
        m.airspeed = r.f32(0);
        m.groundSpeed = r.f32(4);
        m.climbRate = r.f32(12);
        m.heading = wrapDegrees360(r.i16(16));
        return m;
    }
    case 77: return MavCommandAck{r.u16(0), r.u8(2)};
    // Both request forms share this layout and give the same kind, so the caller cannot tell which
    // one arrived.
    case 40:
    case 51: return MavMissionRequest{r.u16(0), r.u8(4)};
    // The braces follow the struct, not the wire, where the target bytes come first. The table
    // gives this message 4 bytes, so the id at byte 4 is read only from a longer payload and is 0
    // otherwise.
    case 47: return MavMissionAck{r.u8(2), r.u8(3), r.u8(0), r.u8(1), r.u32(4)};
    case 42: {
        MavMissionCurrent m;
        m.sequence = r.u16(0);
        // The received length is tested because the parser has already zero-extended the payload
        // to 6 bytes. With 3 bytes 05 00 14 the sequence is 5 and the total 20, its high byte
        // coming from the extension.
        if (frame.payloadLength > 2)
            m.total = r.u16(2);
        m.missionId = r.u32(6);
        return m;
    }
    case 46: return MavMissionItemReached{r.u16(0)};
    case 242: {
        MavHomePosition m;
        readPosition(r, 0, m);
        return m;
    }
    case 245: return MavExtendedSysState{r.u8(1)};
    case 253: {
        MavStatusText m;
        m.severity = r.u8(0);
        // A text that fills all 50 bytes has no terminator, so the count ends it; a shorter one
        // ends at its first zero byte or at the end of the payload.
        for (size_t k = 1; k <= 50 && k < frame.payload.size(); ++k) {
            const uint8_t c = frame.payload[k];
            if (c == 0)
                break;
            m.text.push_back(static_cast<char>(c));
        }
        return m;
    }
    case 2: return MavSystemTime{r.u32(8)};
    case 44: return MavMissionCount{r.u16(0), r.u8(4), r.u8(2), r.u8(3), r.u32(5)};
    case 73: {
        // The offsets mirror encodeMissionItemInt; a change to one needs the same change in the
        // other.
        MavMissionItem m;
        m.item.param1 = r.f32(0);
        m.item.param2 = r.f32(4);
        m.item.param3 = r.f32(8);
        m.item.param4 = r.f32(12);
        m.item.latitude = r.i32(16) / 1e7;
        m.item.longitude = r.i32(20) / 1e7;
        m.item.altitude = r.f32(24);
        m.sequence = r.u16(28);
        m.item.command = r.u16(30);
        m.item.frame = r.u8(34);
        m.item.autocontinue = r.u8(36) != 0;
        m.missionType = r.u8(37);
        return m;
    }
    case 265: return MavMountOrientation{r.f32(8), r.f32(12)};
    case 285: {
        const double w = r.f32(4), x = r.f32(8), y = r.f32(12), z = r.f32(16);
        MavGimbalAttitude m;
        // Pitch and yaw from the quaternion w, x, y, z. With w and z at 0.7071 and x and y at 0,
        // yaw is atan2(1, 0), or 90 degrees, and pitch is 0. Yaw stays within -180 to 180 and is
        // not wrapped as in MavAttitude.
        m.pitch = clampedAsin(2.0 * (w * y - x * z)) * base::kDegreesPerRadian;
        m.yaw = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z)) * base::kDegreesPerRadian;
        const uint16_t flags = r.u16(36);
        // Bit 0x40 settles it alone; without it, 0x10 must be set and 0x20 clear. So 0x10 gives
        // true, 0x30 false and 0x70 true.
        m.yawAbsolute = (flags & 0x40) != 0 || (flags & 0x30) == 0x10;
        return m;
    }
    // Also reached by ids that are in the message table but have no decoder here, such as 75 and
    // 76.
    default: return std::nullopt;
    }
}

MavlinkOutMessage encodeHeartbeat()
{
    Writer w(9);
    w.u32(0, 0);
    // Type 6 and autopilot 8 are both values that isVehicleHeartbeat turns down, so a heartbeat
    // like this one is never taken for a vehicle's.
    w.u8(4, 6);
    w.u8(5, 8);
    w.u8(6, 0);
    w.u8(7, 4);
    w.u8(8, 3);
    return {0, std::move(w.bytes), 0, false};
}

MavlinkOutMessage encodeCommandLong(uint8_t targetSystem, uint8_t targetComponent, uint16_t command, const CommandParams &params,
                                    uint8_t confirmation)
{
    Writer w(33);
    for (size_t k = 0; k < 7; ++k)
        w.f32(4 * k, params[k]);
    w.u16(28, command);
    w.target(30, targetSystem, targetComponent);
    w.u8(32, confirmation);
    // The command is repeated beside the payload, so an acknowledgement can be matched to it
    // without parsing the bytes.
    return {76, std::move(w.bytes), command, true};
}

namespace {

// COMMAND_INT and MISSION_ITEM_INT open alike (bytes 0 to 27): four float
// parameters, the position in degrees E7 and a float height.
void writeParamsAndPosition(Writer &w, const std::array<float, 4> &params, double latitude, double longitude, float z)
{
    for (size_t k = 0; k < params.size(); ++k)
        w.f32(4 * k, params[k]);
    // Integers keep the position finer than a float could: near 47 degrees neighbouring floats lie
    // about 0.0000038 degrees apart, some 0.4 metres of latitude. A NaN coordinate becomes 0,
    // while a NaN parameter goes out as NaN.
    w.i32(16, degreesE7(latitude));
    w.i32(20, degreesE7(longitude));
    w.f32(24, z);
}

} // namespace

MavlinkOutMessage encodeCommandInt(uint8_t targetSystem, uint8_t targetComponent, uint8_t frame, uint16_t command, float p1,
                                   float p2, float p3, float p4, double latitude, double longitude, float z)
{
    Writer w(35);
    writeParamsAndPosition(w, {p1, p2, p3, p4}, latitude, longitude, z);
    w.u16(28, command);
    w.target(30, targetSystem, targetComponent);
    w.u8(32, frame);
    w.u8(33, 0);
    w.u8(34, 0);
    return {75, std::move(w.bytes), command, true};
}

namespace {

// MISSION_COUNT and MISSION_REQUEST_INT share one layout: a 16-bit number
// (count or sequence), the target and the mission type.
MavlinkOutMessage missionNumberMessage(uint32_t id, uint8_t targetSystem, uint8_t targetComponent, uint16_t number,
                                       uint8_t missionType)
{
    Writer w(5);
    w.u16(0, number);
    w.target(2, targetSystem, targetComponent);
    w.u8(4, missionType);
    return {id, std::move(w.bytes), 0, false};
}

} // namespace

MavlinkOutMessage encodeMissionCount(uint8_t targetSystem, uint8_t targetComponent, uint16_t count, uint8_t missionType)
{
    return missionNumberMessage(44, targetSystem, targetComponent, count, missionType);
}

MavlinkOutMessage encodeMissionItemInt(uint8_t targetSystem, uint8_t targetComponent, uint16_t sequence, const MissionItem &item,
                                       uint8_t missionType)
{
    Writer w(38);
    writeParamsAndPosition(w, {item.param1, item.param2, item.param3, item.param4}, item.latitude, item.longitude, item.altitude);
    w.u16(28, sequence);
    w.u16(30, item.command);
    // The target sits two bytes later than in encodeCommandInt, because both a sequence and a
    // command come before it.
    w.target(32, targetSystem, targetComponent);
    w.u8(34, item.frame);
    w.u8(35, 0);
    w.u8(36, item.autocontinue ? 1 : 0);
    w.u8(37, missionType);
    return {73, std::move(w.bytes), 0, false};
}

MavlinkOutMessage encodeMissionRequestList(uint8_t targetSystem, uint8_t targetComponent, uint8_t missionType)
{
    Writer w(3);
    w.target(0, targetSystem, targetComponent);
    // With mission type 0 this last byte is trimmed by the MAVLink 2 encoder, and the receiver
    // reads it back as 0.
    w.u8(2, missionType);
    return {43, std::move(w.bytes), 0, false};
}

MavlinkOutMessage encodeMissionRequestInt(uint8_t targetSystem, uint8_t targetComponent, uint16_t sequence, uint8_t missionType)
{
    return missionNumberMessage(51, targetSystem, targetComponent, sequence, missionType);
}

MavlinkOutMessage encodeMissionAck(uint8_t targetSystem, uint8_t targetComponent, uint8_t result, uint8_t missionType)
{
    Writer w(4);
    w.target(0, targetSystem, targetComponent);
    w.u8(2, result);
    w.u8(3, missionType);
    return {47, std::move(w.bytes), 0, false};
}

MavlinkOutMessage encodeRequestDataStream(uint8_t targetSystem, uint8_t targetComponent, uint8_t streamId, uint16_t rateHz,
                                          uint8_t startStop)
{
    Writer w(6);
    w.u16(0, rateHz);
    w.target(2, targetSystem, targetComponent);
    w.u8(4, streamId);
    w.u8(5, startStop);
    return {66, std::move(w.bytes), 0, false};
}

MavlinkOutMessage encodeSetPositionTargetGlobalInt(uint8_t targetSystem, uint8_t targetComponent, double latitude,
                                                   double longitude, float altitude)
{
    Writer w(53);
    w.u32(0, 0);
    w.i32(4, degreesE7(latitude));
    w.i32(8, degreesE7(longitude));
    w.f32(12, altitude);
    // In MAVLink's type mask a set bit means that a field is ignored. 0x0DF8 leaves bits 0 to 2
    // clear, so the position counts, and sets the bits for velocity, acceleration, yaw and yaw
    // rate, whose bytes 16 to 47 stay 0.
    w.u16(48, 0x0DF8);
    w.target(50, targetSystem, targetComponent);
    // Frame 6 makes the altitude a height above home, not above sea level.
    w.u8(52, 6);
    return {86, std::move(w.bytes), 0, false};
}

bool isVehicleHeartbeat(const MavHeartbeat &heartbeat)
{
    // Turned down whatever the type says; the list below then catches devices that do name an
    // autopilot. A type not listed counts as a vehicle, so type 2 with autopilot 3 passes and type
    // 26 with autopilot 3 does not.
    if (heartbeat.autopilot == 8)
        return false;
    switch (heartbeat.type) {
    case 6:
    case 18:
    case 26:
    case 27:
    case 30:
    case 31:
    case 36: return false;
    default: return true;
    }
}

} // namespace vesk::uas

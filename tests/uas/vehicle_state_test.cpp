/*
 * Checks both directions of vehicle traffic: incoming frames folded into a VehicleState, and
 * outgoing messages built for a VehicleTarget. The helpers build payloads byte by byte in
 * MAVLink's little-endian layout and read floats back from built messages at fixed offsets. The
 * first state test feeds one VehicleState step after step, so later expectations depend on the
 * values left by earlier frames and the order of its steps matters. The command test compares
 * lists of messages, including their order, then looks at single payload bytes that the short
 * summary leaves out.
 */
#include "uas/VehicleCommands.h"
#include "uas/VehicleState.h"

#include "tests/uas/UasTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace vesk::uas;

namespace {

MavlinkFrame frame(uint32_t id, std::vector<uint8_t> payload, uint8_t sys = 1, uint8_t comp = 1)
{
    MavlinkFrame f;
    f.messageId = id;
    f.systemId = sys;
    f.componentId = comp;
    // The length is taken before padding, so it records how many bytes the caller supplied and not
    // the padded size.
    f.payloadLength = payload.size();
    // MAVLink 2 senders drop trailing zero bytes, so a short payload is filled with zeros up to
    // the message's full length. The max keeps a longer payload from being cut.
    payload.resize(std::max<size_t>(payload.size(), mavlinkPayloadLength(id)), 0);
    f.payload = std::move(payload);
    return f;
}

// Decodes the frame first, because VehicleState::apply takes the raw frame and the decoded message
// side by side. The result tells whether the state took something from it.
bool apply(VehicleState &s, const MavlinkFrame &f, int64_t now = 1000) { return s.apply(f, decodeMavlinkMessage(f), now); }

// Writes the lowest byte first and does not grow the vector, so p must already reach at + 4.
void put32(std::vector<uint8_t> &p, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

float f32At(const std::vector<uint8_t> &p, size_t at)
{
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted
    // by 24 would not fit in an int. The bytes 0, 0, 0xC0, 0x7F give 0x7FC00000, a NaN.
    return std::bit_cast<float>(uint32_t(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24));
}

VehicleTarget target(AutopilotKind a, VehicleKind v, bool armed = false, std::optional<double> home = {})
{
    // System 3 and component 4 differ from each other and from the default system id of 1, so a
    // swapped or forgotten address shows up in the payload checks.
    VehicleTarget t;
    t.sysId = 3;
    t.compId = 4;
    t.autopilot = a;
    t.vehicle = v;
    t.armed = armed;
    t.homeAltitude = home;
    return t;
}

// (message id, command, param1, param2, param3) of each message.
std::vector<std::tuple<uint32_t, uint16_t, float, float, float>> summary(const std::vector<MavlinkOutMessage> &ms)
{
    std::vector<std::tuple<uint32_t, uint16_t, float, float, float>> out;
    for (const auto &m : ms) {
        uint16_t cmd = m.command;
        // Message 86 carries a position target and has no command number or parameters at the
        // start of its payload, so zeros stand in. For the others the first 12 bytes are read as
        // three floats, which means a shorter payload must not be passed in.
        if (m.id == 86)
            cmd = 0;
        if (m.id == 86)
            out.emplace_back(m.id, cmd, 0.0f, 0.0f, 0.0f);
        else
            out.emplace_back(m.id, cmd, f32At(m.payload, 0), f32At(m.payload, 4), f32At(m.payload, 8));
    }
    return out;
}

} // namespace

TEST(VehicleStateApply, HeartbeatArmingAndTelemetryRules)
{
    VehicleState s;
    // 0x81 combines the armed bit 0x80 with bit 0x01 for a custom mode, here 4. The state also
    // takes its system id from the frame.
    EXPECT_TRUE(apply(s, frame(0, vesk::uas::test::heartbeatPayload(2, 3, 0x81, 4), 7, 1), 5000));
    EXPECT_EQ(s.sysId, 7);
    EXPECT_EQ(s.modeName, "Guided");
    EXPECT_TRUE(s.armed);
    EXPECT_EQ(s.armedSince, 5000);
    // A further armed heartbeat must leave armedSince at 5000, or the armed time would start again
    // with each heartbeat. Clearing bit 0x80 in the next one removes the time altogether.
    apply(s, frame(0, vesk::uas::test::heartbeatPayload(2, 3, 0x81, 4), 7, 1), 9000);
    EXPECT_EQ(s.armedSince, 5000);
    apply(s, frame(0, vesk::uas::test::heartbeatPayload(2, 3, 0x01, 4), 7, 1), 9500);
    EXPECT_FALSE(s.armedSince);
    EXPECT_FALSE(s.armed);

    // A position at exactly 0, 0 changes nothing.
    EXPECT_FALSE(apply(s, frame(33, std::vector<uint8_t>(28, 0))));
    EXPECT_FALSE(s.latitude);

    // GPS sets the position only while none is known.
    std::vector<uint8_t> gps(52, 0);
    // Coordinates travel as whole numbers of 1e-7 degree, so 100000000 is 10 degrees.
    put32(gps, 8, 100000000);
    put32(gps, 12, 200000000);
    // Byte 28 is the fix type. With 1 there is no usable position, so the coordinates are ignored
    // until a 3 arrives.
    gps[28] = 1;
    apply(s, frame(24, gps));
    EXPECT_FALSE(s.latitude);
    gps[28] = 3;
    apply(s, frame(24, gps));
    EXPECT_DOUBLE_EQ(*s.latitude, 10);
    // Now 11 degrees, yet the state keeps 10: once a position is known, the raw GPS report no
    // longer moves it. The position message below does replace it.
    put32(gps, 8, 110000000);
    apply(s, frame(24, gps));
    EXPECT_DOUBLE_EQ(*s.latitude, 10);

    std::vector<uint8_t> pos(28, 0);
    put32(pos, 4, 120000000);
    put32(pos, 8, 1);
    // Relative altitude is sent in millimetres, so this is 2.5 m.
    put32(pos, 16, 2500);
    pos[20] = 44; // vx 0.44... set vx=300, vy=400 below
    pos[20] = 0x2C;
    // Low byte first, 0x012C is 300 cm/s for vx and 0x0190 is 400 for vy. Ground speed is the
    // length of the two, 5 m/s.
    pos[21] = 0x01;
    pos[22] = 0x90;
    pos[23] = 0x01;
    // 0xFFCE is -50 cm/s. The message counts downward speed as positive, so the climb rate comes
    // out as +0.5 m/s.
    pos[24] = 0xCE; // vz -50
    pos[25] = 0xFF;
    // A heading of 0xFFFF means unknown, so the field has to stay unset instead of becoming 655.35
    // degrees.
    pos[26] = 0xFF;
    pos[27] = 0xFF;
    EXPECT_TRUE(apply(s, frame(33, pos)));
    EXPECT_DOUBLE_EQ(*s.latitude, 12);
    EXPECT_DOUBLE_EQ(*s.groundSpeed, 5);
    EXPECT_DOUBLE_EQ(*s.climbRate, 0.5);
    EXPECT_FALSE(s.heading);
    EXPECT_DOUBLE_EQ(*s.relativeAltitude, 2.5);

    std::vector<uint8_t> sys(43, 0);
    sys[14] = 0x10;
    apply(s, frame(1, sys));
    EXPECT_TRUE(s.batteryVoltage);
    // A zero voltage clears the earlier reading, so an old value does not linger once the vehicle
    // stops reporting one.
    sys[14] = 0;
    apply(s, frame(1, sys));
    EXPECT_FALSE(s.batteryVoltage);

    // Command acknowledgements and status texts leave the vehicle state alone, so apply reports no
    // change for them.
    EXPECT_FALSE(apply(s, frame(77, {1, 2, 0})));
    EXPECT_FALSE(apply(s, frame(253, {1, 'a'})));

    // Current item 1 with a total of 0xFFFF, which means the total is not known.
    std::vector<uint8_t> mc = {1, 0, 0xFF, 0xFF};
    apply(s, frame(42, mc));
    EXPECT_EQ(s.missionCurrent, 1);
    EXPECT_FALSE(s.missionTotal);

    s.armed = true;
    EXPECT_TRUE(s.isFlying());
    // A reported landed state of 1, on the ground, wins over being armed. With 0, undefined, the
    // height decides instead, and half a metre is too low to count as flying.
    s.landedState = 1;
    EXPECT_FALSE(s.isFlying());
    s.landedState = 0;
    s.relativeAltitude = 0.5;
    EXPECT_FALSE(s.isFlying());

    s.home = VehicleHome{1, 2, 300};
    EXPECT_EQ(s.target().homeAltitude, 300);
    EXPECT_EQ(VehicleTarget{}.sysId, 1);
}

// The mount's report points the camera relative to the vehicle; the
// gimbal's says whether its yaw is a bearing. Each replaces the other's
// angles whole and stamps the gimbal's age.
TEST(VehicleStateApply, MountAndGimbalReportsPointTheCamera)
{
    VehicleState s;
    // The decoded message is passed in directly and one frame serves all three calls, so the type
    // of the message decides what is updated, not the frame's id.
    const MavlinkFrame f = frame(265, {});
    EXPECT_FALSE(s.gimbalPitch);
    EXPECT_TRUE(s.apply(f, MavGimbalAttitude{-30, 120, true}, 2000));
    EXPECT_DOUBLE_EQ(*s.gimbalPitch, -30);
    EXPECT_DOUBLE_EQ(*s.gimbalYaw, 120);
    EXPECT_TRUE(s.gimbalYawAbsolute);
    EXPECT_EQ(s.ages.gimbal, 2000);

    EXPECT_TRUE(s.apply(f, MavMountOrientation{-45, 10}, 3000));
    EXPECT_DOUBLE_EQ(*s.gimbalPitch, -45);
    EXPECT_DOUBLE_EQ(*s.gimbalYaw, 10);
    EXPECT_FALSE(s.gimbalYawAbsolute);
    EXPECT_EQ(s.ages.gimbal, 3000);

    EXPECT_TRUE(s.apply(f, MavGimbalAttitude{5, -20, false}, 4000));
    EXPECT_DOUBLE_EQ(*s.gimbalPitch, 5);
    EXPECT_DOUBLE_EQ(*s.gimbalYaw, -20);
    EXPECT_FALSE(s.gimbalYawAbsolute);
    EXPECT_EQ(s.ages.gimbal, 4000);
    EXPECT_EQ(s.ages.attitude, -1) << "the vehicle's own attitude is another report";
    EXPECT_FALSE(s.heading);
}

TEST(VehicleCommands, Catalogue)
{
    using A = AutopilotKind;
    using V = VehicleKind;
    using S = std::vector<std::tuple<uint32_t, uint16_t, float, float, float>>;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    (void)nan;
    struct Case {
        const char *name;
        std::vector<MavlinkOutMessage> messages;
        S expected;
    };
    // Only the px4 target has a home altitude, 100 m, which the altitude checks after the table
    // rely on.
    const auto copter = target(A::ArduPilot, V::Multirotor);
    const auto plane = target(A::ArduPilot, V::FixedWing);
    const auto px4 = target(A::Px4, V::Multirotor, false, 100.0);
    // Each expected entry is message id, command, then the first three parameters. Order matters:
    // an ArduPilot copter's route start goes to Guided, arms, switches to Auto and then starts the
    // mission, while an armed rover only changes mode. An empty list means that nothing is sent
    // when the mode or vehicle does not support the action.
    for (const auto &c : std::vector<Case>{
             {"arm", buildArm(copter, true), {{76, 400, 1, 0, 0}}},
             {"disarm", buildArm(copter, false), {{76, 400, 0, 0, 0}}},
             {"set mode", buildSetMode(px4, "Hold"), {{76, 176, 1, 4, 3}}},
             {"unknown mode", buildSetMode(px4, "Hover"), {}},
             {"hold plane", buildHold(plane), {{76, 176, 1, 12, 0}}},
             {"return sub", buildReturn(target(A::ArduPilot, V::Submarine)), {{76, 176, 1, 9, 0}}},
             {"land plane", buildLand(plane), {{76, 189, 0, 0, 0}}},
             {"land other", buildLand(target(A::Other, V::Multirotor)), {}},
             {"clear roi", buildClearRoi(copter), {{76, 197, 0, 0, 0}}},
             {"photo", buildTakePhoto(copter), {{76, 2000, 0, 0, 1}}},
             {"speed", buildSetSpeed(copter, 7.5), {{76, 178, 1, 7.5, -1}}},
             {"go to copter", buildGoTo(copter, 1, 2, 30), {{76, 176, 1, 4, 0}, {86, 0, 0, 0, 0}}},
             {"go to plane", buildGoTo(plane, 1, 2, 30), {{76, 176, 1, 15, 0}, {75, 192, -1, 1, 0}}},
             {"orbit ardu copter", buildOrbit(copter, 1, 2, 50, 30), {}},
             {"orbit px4 copter", buildOrbit(px4, 1, 2, 50, 30), {{75, 34, 50, f32At({0, 0, 0xC0, 0x7F}, 0), 0}}},
             {"orbit ardu plane", buildOrbit(plane, 1, 2, 50, 30), {{76, 176, 1, 15, 0}, {75, 192, -1, 1, 50}}},
             {"start route px4", buildStartRoute(px4), {{76, 176, 1, 4, 4}, {76, 400, 1, 0, 0}}},
             {"start route ardu copter",
              buildStartRoute(copter),
              {{76, 176, 1, 4, 0}, {76, 400, 1, 0, 0}, {76, 176, 1, 3, 0}, {76, 300, 0, 0, 0}}},
             {"start route ardu armed", buildStartRoute(target(A::ArduPilot, V::Rover, true)), {{76, 176, 1, 10, 0}}},
             {"start route ardu rover",
              buildStartRoute(target(A::ArduPilot, V::Rover)),
              {{76, 176, 1, 10, 0}, {76, 400, 1, 0, 0}}},
             {"takeoff boat", buildTakeoff(target(A::Px4, V::Boat), 10), {}},
             {"takeoff plane", buildTakeoff(plane, 10), {{76, 176, 1, 13, 0}, {76, 400, 1, 0, 0}}},
             {"takeoff copter",
              buildTakeoff(target(A::ArduPilot, V::Multirotor, true), 10),
              {{76, 176, 1, 4, 0}, {76, 22, 0, 0, 0}}},
             {"streams px4", buildStreamRequests(px4), {{76, 512, 242, 0, 0}}},
         }) {
        const auto got = summary(c.messages);
        // ASSERT and not EXPECT, because the loop below indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::get<0>(got[i]), std::get<0>(c.expected[i])) << c.name << " " << i;
            EXPECT_EQ(std::get<1>(got[i]), std::get<1>(c.expected[i])) << c.name << " " << i;
            for (int k : {2, 3, 4}) {
                const float a = k == 2 ? std::get<2>(got[i]) : k == 3 ? std::get<3>(got[i]) : std::get<4>(got[i]);
                const float b = k == 2   ? std::get<2>(c.expected[i])
                                : k == 3 ? std::get<3>(c.expected[i])
                                         : std::get<4>(c.expected[i]);
                // NaN is not equal to itself, so a plain comparison would fail even for the right
                // value. PX4's orbit has NaN as its second parameter.
                if (std::isnan(b))
                    EXPECT_TRUE(std::isnan(a)) << c.name << " " << i << " p" << k - 1;
                else
                    EXPECT_EQ(a, b) << c.name << " " << i << " p" << k - 1;
            }
        }
    }

    // PX4 positions: above sea level with a known home, else above home.
    const auto go = buildGoTo(px4, -33.85, 151.2, 30);
    ASSERT_EQ(go.size(), 1u);
    // Byte 32 is the coordinate frame: 5 measures altitude from sea level and 6 from home. With
    // home at 100 m the requested 30 m becomes 130; without a known home it is sent as 30.
    EXPECT_EQ(go[0].payload[32], 5);
    EXPECT_EQ(f32At(go[0].payload, 24), 130.0f);
    // Offset 12 is the fourth parameter, the yaw, where NaN leaves the heading to the autopilot.
    EXPECT_TRUE(std::isnan(f32At(go[0].payload, 12)));
    const auto goNoHome = buildGoTo(target(A::Px4, V::Multirotor), 1, 2, 30);
    EXPECT_EQ(goNoHome[0].payload[32], 6);
    EXPECT_EQ(f32At(goNoHome[0].payload, 24), 30.0f);
    EXPECT_EQ(go[0].payload[30], 3);
    EXPECT_EQ(go[0].payload[31], 4);

    const auto takeoff = buildTakeoff(px4, 20);
    ASSERT_EQ(takeoff.size(), 2u);
    // Takeoff adds the home altitude as well: 100 + 20. The value sits in the seventh parameter,
    // at offset 24 of the second message.
    EXPECT_EQ(f32At(takeoff[1].payload, 24), 120.0f);
    EXPECT_TRUE(std::isnan(f32At(takeoff[1].payload, 12)));
    const auto streams = buildStreamRequests(copter);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].id, 66u);
    // A rate of 4 as two bytes, then system 3, component 4, stream 0 and 1 for start. These six
    // bytes are too few for summary, so the message is compared whole.
    EXPECT_EQ(streams[0].payload, (std::vector<uint8_t>{4, 0, 3, 4, 0, 1}));
    EXPECT_FALSE(streams[1].expectsAck);
    EXPECT_TRUE(buildArm(copter, true)[0].expectsAck);
}

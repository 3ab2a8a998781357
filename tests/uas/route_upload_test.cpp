/*
 * Checks how a drawn route becomes a list of MAVLink mission items and how that list is handed to
 * the autopilot. The first test builds lists for several autopilots and vehicle kinds and compares
 * commands, frames and positions. The others drive the upload as the autopilot would: `start`
 * returns the item count, each accepted request returns one item, and an acknowledgement or too
 * much silence ends it. No link or timer is involved, as the tests call the timeout themselves.
 */
#include "uas/RouteUpload.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vesk::uas;

namespace {

VehicleTarget target(AutopilotKind a, VehicleKind v)
{
    VehicleTarget t;
    t.autopilot = a;
    t.vehicle = v;
    return t;
}

// An `end` of 0 returns, 1 lands and 2 holds. Home lies apart from the first point, so the tests
// can tell which of the two an item was placed at.
RoutePlan plan(int end, bool withHome = true)
{
    RoutePlan p;
    p.points = {{10, 20, 30}, {10.1, 20.1, 35}, {10.2, 20.2, 40}};
    p.takeoffAltitude = 40;
    p.speed = 8;
    p.endBehaviour = end;
    if (withHome)
        p.home = std::make_pair(9.9, 19.9);
    return p;
}

std::vector<uint16_t> commands(const std::vector<MissionItem> &items)
{
    std::vector<uint16_t> out;
    for (const auto &i : items)
        out.push_back(i.command);
    return out;
}

} // namespace

TEST(MissionItems, PerAutopilotAndKind)
{
    using A = AutopilotKind;
    using V = VehicleKind;
    // ArduPilot lists open with an extra 16, the home slot, which PX4 lists lack. The ending
    // depends on the vehicle too: an ArduPilot plane asked to land gets a return (20), and the
    // rover and submarine get no take-off and end in a loiter (17).
    struct Case {
        const char *name;
        A autopilot;
        V vehicle;
        int end;
        std::vector<uint16_t> commands;
    };
    for (const auto &c : std::vector<Case>{
             {"ArduPilot copter return", A::ArduPilot, V::Multirotor, 0, {16, 22, 178, 16, 16, 16, 20}},
             {"PX4 copter return", A::Px4, V::Multirotor, 0, {22, 178, 16, 16, 16, 20}},
             {"ArduPilot plane land", A::ArduPilot, V::FixedWing, 1, {16, 22, 178, 16, 16, 16, 20}},
             {"PX4 VTOL land", A::Px4, V::Vtol, 1, {84, 178, 16, 16, 16, 85}},
             {"ArduPilot rover land", A::ArduPilot, V::Rover, 1, {16, 178, 16, 16, 16, 17}},
             {"ArduPilot sub hold", A::ArduPilot, V::Submarine, 2, {16, 178, 16, 16, 16, 17}},
             {"PX4 helicopter land", A::Px4, V::Helicopter, 1, {22, 178, 16, 16, 16, 21}},
         }) {
        EXPECT_EQ(commands(buildMissionItems(target(c.autopilot, c.vehicle), plan(c.end))), c.commands) << c.name;
    }

    const auto plane = buildMissionItems(target(A::ArduPilot, V::FixedWing), plan(1));
    EXPECT_EQ(plane[0].frame, 0);
    EXPECT_DOUBLE_EQ(plane[0].latitude, 9.9);
    EXPECT_EQ(plane[0].altitude, 0);
    // For a take-off, param1 is the pitch in degrees. The place is left at 0, 0 and only the
    // height, 40, comes from the plan.
    EXPECT_EQ(plane[1].param1, 15);
    EXPECT_EQ(plane[1].latitude, 0);
    EXPECT_EQ(plane[1].longitude, 0);
    EXPECT_EQ(plane[1].altitude, 40);
    EXPECT_EQ(plane[1].frame, 6);
    EXPECT_EQ(plane[2].frame, 2);
    EXPECT_EQ(plane[2].param2, 8);
    EXPECT_EQ(plane[2].param3, -1);
    EXPECT_EQ(plane[3].param4, 0);

    const auto vtol = buildMissionItems(target(A::Px4, V::Vtol), plan(1));
    // The VTOL take-off is placed at the first point, 10, although this plan has a home at 9.9.
    EXPECT_DOUBLE_EQ(vtol[0].latitude, 10);
    EXPECT_TRUE(std::isnan(vtol[2].param4));
    EXPECT_DOUBLE_EQ(vtol.back().latitude, 10.2);
    EXPECT_EQ(vtol.back().altitude, 0);
    EXPECT_TRUE(std::isnan(vtol.back().param4));

    const auto rover = buildMissionItems(target(A::ArduPilot, V::Rover), plan(1));
    EXPECT_EQ(rover.back().altitude, 40);
    EXPECT_DOUBLE_EQ(rover.back().longitude, 20.2);

    // Without a home the PX4 takeoff sits at the first point.
    const auto px4 = buildMissionItems(target(A::Px4, V::Multirotor), plan(0, false));
    EXPECT_DOUBLE_EQ(px4[0].latitude, 10);
    EXPECT_DOUBLE_EQ(px4[0].longitude, 20);
    EXPECT_TRUE(std::isnan(px4[0].param4));
    for (const auto &item : px4)
        EXPECT_TRUE(item.autocontinue);

    RoutePlan empty;
    // Without points there is no list at all, not even a take-off or an ending.
    EXPECT_TRUE(buildMissionItems(target(A::ArduPilot, V::Multirotor), empty).empty());
}

TEST(RouteUploadMachine, RequestsAcksAndRefusals)
{
    RouteUpload up;
    const auto items = buildMissionItems(target(AutopilotKind::ArduPilot, VehicleKind::Multirotor), plan(0));
    ASSERT_EQ(items.size(), 7u);
    const auto count = up.start(VehicleTarget{}, items);
    ASSERT_TRUE(count);
    EXPECT_EQ(count->id, 44u);
    EXPECT_EQ(up.state(), RouteUpload::Sending);

    EXPECT_FALSE(up.onRequest({7, 0})); // past the list
    EXPECT_FALSE(up.onRequest({0, 1})); // fence
    const auto first = up.onRequest({0, 0});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 73u);
    // Bytes 28 and 29 of MISSION_ITEM_INT hold the sequence number, after seven four-byte fields.
    EXPECT_EQ(first->payload[28], 0);
    EXPECT_EQ(up.progress(), 1u);
    EXPECT_TRUE(up.onRequest({0, 0})); // repeated request answered again
    EXPECT_TRUE(up.onRequest({3, 0}));
    // Progress is the highest slot answered plus one: slot 3 gives 4, although 1 and 2 were never
    // requested.
    EXPECT_EQ(up.progress(), 4u);

    up.onAck({0, 2}); // rally: ignored
    EXPECT_EQ(up.state(), RouteUpload::Sending);
    up.onAck({0, 0});
    EXPECT_EQ(up.state(), RouteUpload::Done);
    EXPECT_EQ(up.progress(), 7u);
    up.cancel();
    EXPECT_EQ(up.state(), RouteUpload::Done);

    // An out-of-sequence answer to a duplicate item is not final while the
    // autopilot goes on asking; it is once an answer period passes silent.
    up.start(VehicleTarget{}, items);
    ASSERT_TRUE(up.onRequest({0, 0}));
    ASSERT_TRUE(up.onRequest({1, 0}));
    ASSERT_TRUE(up.onRequest({1, 0}));
    // Result 13 means an invalid sequence. The refusal is only remembered: the request for slot 2
    // clears it, so the next timeout resends, while the second refusal meets silence and becomes
    // final.
    up.onAck({13, 0});
    EXPECT_EQ(up.state(), RouteUpload::Sending);
    ASSERT_TRUE(up.onRequest({2, 0}));
    EXPECT_EQ(up.state(), RouteUpload::Sending);
    EXPECT_TRUE(up.onTimeout()); // the refusal was answered by a request: a plain resend
    up.onAck({13, 0});
    EXPECT_EQ(up.state(), RouteUpload::Sending);
    EXPECT_FALSE(up.onTimeout());
    EXPECT_EQ(up.state(), RouteUpload::Failed);
    EXPECT_EQ(up.message(), "The autopilot refused the route: points out of sequence.");

    // Any other refusal is final at once.
    up.start(VehicleTarget{}, items);
    // Result 4 means no space. Asking again would not help, so it fails without waiting for a
    // timeout.
    up.onAck({4, 0});
    EXPECT_EQ(up.state(), RouteUpload::Failed);
    EXPECT_EQ(up.message(), "The autopilot refused the route: no space left for that many points.");

    EXPECT_FALSE(up.start(VehicleTarget{}, {}));
    EXPECT_EQ(up.state(), RouteUpload::Failed);
    EXPECT_EQ(up.message(), "The route has no points.");
}

TEST(RouteUploadMachine, SilenceResendsFiveTimesThenFails)
{
    RouteUpload up;
    const auto count = up.start(VehicleTarget{}, {MissionItem{}});
    int sent = 1;
    while (auto again = up.onTimeout()) {
        EXPECT_EQ(again->payload, count->payload);
        ++sent;
    }
    // The first send plus five resends; the sixth timeout returns nothing and ends the loop.
    EXPECT_EQ(sent, 6);
    EXPECT_EQ(up.state(), RouteUpload::Failed);
    EXPECT_EQ(up.message(), "The autopilot stopped answering while the route was sent.");

    // A request resets the count: a slow but steady upload never fails.
    up.start(VehicleTarget{}, std::vector<MissionItem>(3));
    for (int seq = 0; seq < 3; ++seq) {
        // Fifteen timeouts in all, but never more than five in a row, so the upload goes on. After
        // the last item it stays in Sending, since only an acknowledgement completes it.
        for (int k = 0; k < 5; ++k)
            EXPECT_TRUE(up.onTimeout());
        EXPECT_TRUE(up.onRequest({static_cast<uint16_t>(seq), 0}));
    }
    EXPECT_EQ(up.state(), RouteUpload::Sending);
}

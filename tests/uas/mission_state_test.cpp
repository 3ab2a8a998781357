// The widget-free pieces of a flight: reading back the mission an aircraft
// holds, the ages of read-out values, the flight's route, track and upload
// state, and the thinning of the aircraft's status texts.
#include "uas/FlightTrack.h"
#include "uas/MissionReadBack.h"
#include "uas/RouteUpload.h"
#include "uas/StatusTextFeed.h"
#include "uas/UasFlight.h"
#include "uas/UasMission.h"
#include "uas/VehicleState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vesk::uas;

namespace {

// Gives the items an ArduPilot multirotor is sent for a three-point plan: home in slot 0, take-off
// in 1, the speed change in 2, the waypoints in 3 to 5 and the ending last. The tests below index
// into this order, so a change to the plan also changes what slots 4 and 5 stand for.
std::vector<MissionItem> uploaded()
{
    RoutePlan plan;
    plan.points = {{47.40, 8.55, 30}, {47.41, 8.56, 30}, {47.42, 8.57, 35}};
    plan.takeoffAltitude = 20;
    plan.speed = 6;
    plan.home = std::make_pair(47.39, 8.54);
    VehicleTarget t;
    t.autopilot = AutopilotKind::ArduPilot;
    t.vehicle = VehicleKind::Multirotor;
    return buildMissionItems(t, plan);
}

VehicleTarget ardupilot()
{
    VehicleTarget t;
    t.autopilot = AutopilotKind::ArduPilot;
    t.vehicle = VehicleKind::Multirotor;
    return t;
}

// Runs a read-back in which the aircraft answers every request with `held`
// (as read back), and returns the final state and verdict.
std::pair<MissionReadBack::State, MissionReadBack::Verdict> readBack(const std::vector<MissionItem> &expected,
                                                                     const std::vector<MissionItem> &held)
{
    // The reader hands back the next message to send, and this helper plays the aircraft. `start`
    // asks for the list (43, MISSION_REQUEST_LIST), then `onCount` and `onItem` ask for one item
    // at a time (51, MISSION_REQUEST_INT). With an empty `held` the count alone ends the reading,
    // so the loop body does not run.
    MissionReadBack r;
    const MavlinkOutMessage list = r.start(ardupilot(), expected);
    EXPECT_EQ(list.id, 43u);
    auto next = r.onCount({static_cast<uint16_t>(held.size()), 0});
    while (r.isReading() && next) {
        EXPECT_EQ(next->id, 51u);
        // The sequence number is in the first two payload bytes, low byte first. `at` throws if
        // the reader asks past the count it was given, such as slot 7 of seven items, so an
        // overrun fails the test instead of reading beyond the vector.
        const uint16_t seq = static_cast<uint16_t>(next->payload[0] | next->payload[1] << 8);
        next = r.onItem({seq, 0, held.at(seq)});
    }
    if (r.state() == MissionReadBack::Done)
        EXPECT_TRUE(next && next->id == 47u) << "a finished read-back closes with MISSION_ACK";
    return {r.state(), r.verdict()};
}

} // namespace

TEST(MissionReadBack, VerdictsAgainstTheUploadedItems)
{
    const auto items = uploaded();
    // As an ArduPilot reads it back: its own home in item 0, the relative
    // frame in its float form, NaN parameters as 0.
    auto asHeld = items;
    // Moves slot 0 nearly a kilometre from the planned 47.39, 8.54. The table still expects Drawn,
    // because the home slot is compared by its command and the aircraft fills in its own place
    // there.
    asHeld[0].latitude = 47.3977;
    asHeld[0].longitude = 8.5456;
    asHeld[0].altitude = 476;
    // Frames 6 and 3 both measure height above home; 6 carries integer coordinates and 3 floats.
    // The swap therefore leaves the flight unchanged.
    for (auto &item : asHeld)
        if (item.frame == 6)
            item.frame = 3;
    auto partial = asHeld;
    // Slot 4 is the second waypoint, shifted from 47.41 to 47.411, about 111 m. The count and the
    // other items still match, so comparing lengths is not enough to tell this route apart.
    partial[4].latitude += 0.001;
    auto otherAltitude = asHeld;
    otherAltitude[5].altitude += 5;
    auto otherCommand = asHeld;
    // Command 21 lands on the spot. Equal counts and places with a different ending must not pass
    // as the drawn route.
    otherCommand.back().command = 21;

    // As an ArduPilot stores it: the speed change and the return without a
    // frame or position (frame 0), heights cut to the centimetre.
    auto asStored = asHeld;
    for (auto &item : asStored) {
        if (item.command == 178 || item.command == 20)
            item.frame = 0;
        // The planned heights are whole metres, so 30 stays 30 here. A cut that does change a
        // value, 90.129 to 90.12, is covered in ItemsCompareOnWhatTheAutopilotKeeps.
        item.altitude = std::trunc(item.altitude * 100) / 100;
    }
    auto movedWaypoint = asStored;
    // About 1.1 m to the north, on top of the storage changes: the allowances made for how items
    // are stored must not hide a shift this small.
    movedWaypoint[4].latitude += 1e-5;

    // `expected` goes into `start` and `held` is what the aircraft answers. An empty side means
    // different things: a held route with nothing expected is Other, while an aircraft that holds
    // nothing is None. The longer route is eight blank items against seven.
    const struct {
        const char *what;
        std::vector<MissionItem> expected, held;
        MissionReadBack::Verdict verdict;
    } cases[] = {
        {"the uploaded route", items, asHeld, MissionReadBack::Drawn},
        {"the uploaded route as an ArduPilot stores it", items, asStored, MissionReadBack::Drawn},
        {"a waypoint moved aboard", items, movedWaypoint, MissionReadBack::Other},
        {"a partial upload over an old route", items, partial, MissionReadBack::Other},
        {"a height changed", items, otherAltitude, MissionReadBack::Other},
        {"another ending", items, otherCommand, MissionReadBack::Other},
        {"a longer route", items, std::vector<MissionItem>(items.size() + 1), MissionReadBack::Other},
        {"nothing uploaded here", {}, asHeld, MissionReadBack::Other},
        {"no route", items, {}, MissionReadBack::None},
    };
    for (const auto &c : cases) {
        const auto [state, verdict] = readBack(c.expected, c.held);
        // A mismatch also ends in Done. Failed is kept for an exchange that broke down, and the
        // verdict tells what a completed one found.
        EXPECT_EQ(state, MissionReadBack::Done) << c.what;
        EXPECT_EQ(verdict, c.verdict) << c.what;
    }
}

TEST(MissionReadBack, BadAnswersEndItPlainly)
{
    const auto items = uploaded();
    {
        // A count of 65,535 is never read item by item.
        MissionReadBack r;
        r.start(ardupilot(), items);
        // No message comes back, so the reading ends at the count and no item is requested.
        EXPECT_FALSE(r.onCount({65535, 0}));
        EXPECT_EQ(r.state(), MissionReadBack::Failed);
        EXPECT_EQ(r.message(), "The aircraft reported 65,535 route points, which no autopilot holds.");
    }
    {
        // Items out of order are ignored, and an aircraft that keeps sending
        // them ends the reading after a bounded number.
        MissionReadBack r;
        r.start(ardupilot(), items);
        ASSERT_TRUE(r.onCount({static_cast<uint16_t>(items.size()), 0}));
        int answered = 0;
        // The reader is waiting for slot 0 and gets slot 3 each time. The limit of 1000 keeps the
        // test from hanging if the reading should not end by itself.
        while (r.isReading() && answered < 1000) {
            EXPECT_FALSE(r.onItem({3, 0, items[3]}));
            ++answered;
        }
        // `maxStrayItems` strays are put up with and the next one ends the reading, hence the + 1.
        EXPECT_EQ(answered, MissionReadBack::maxStrayItems + 1);
        EXPECT_EQ(r.state(), MissionReadBack::Failed);
        EXPECT_EQ(r.message(), "The aircraft sent its route points out of order.");
    }
    {
        // Silence: the request goes out again five times, then it ends; an
        // answer in between resets the count.
        MissionReadBack r;
        const auto list = r.start(ardupilot(), items);
        // This uses up every retry for the list request. The second loop can only pass because the
        // count that arrives in between sets the retries back to zero.
        for (int k = 0; k < MissionReadBack::maxRetries; ++k)
            EXPECT_EQ(r.onTimeout()->payload, list.payload);
        const auto first = r.onCount({static_cast<uint16_t>(items.size()), 0});
        ASSERT_TRUE(first);
        // The outstanding message is now the request for the first item, so that is what gets
        // repeated, not the list request.
        for (int k = 0; k < MissionReadBack::maxRetries; ++k)
            EXPECT_EQ(r.onTimeout()->payload, first->payload);
        EXPECT_FALSE(r.onTimeout());
        EXPECT_EQ(r.state(), MissionReadBack::Failed);
        EXPECT_EQ(r.message(), "The aircraft stopped answering while its route was read.");
        // Late answers change nothing.
        EXPECT_FALSE(r.onItem({0, 0, items[0]}));
        EXPECT_FALSE(r.onCount({1, 0}));
        EXPECT_EQ(r.state(), MissionReadBack::Failed);
    }
    {
        // Another mission type is not this reading's.
        MissionReadBack r;
        r.start(ardupilot(), items);
        // A count of 0 for the flight mission would finish the reading with None. The same count
        // for type 2, the rally points, has to leave it waiting.
        EXPECT_FALSE(r.onCount({0, 2}));
        EXPECT_TRUE(r.isReading());
    }
}

TEST(MissionReadBack, ItemsCompareAsTheyFly)
{
    MissionItem a;
    a.command = 16;
    a.frame = 6;
    a.latitude = 47.1234567;
    a.longitude = 8.7654321;
    a.altitude = 30;
    // NaN stands for a yaw left unset. It is not equal even to itself, so a plain == could not be
    // used on this parameter; a held 0 counts as the same.
    a.param4 = std::numeric_limits<float>::quiet_NaN();
    MissionItem b = a;
    b.frame = 3;
    b.param4 = 0;
    EXPECT_TRUE(sameMissionItem(a, b, false));
    // Two steps of the 1e-7 degree units in which MAVLink sends integer coordinates, about 2 cm on
    // the ground, are already a different place.
    b.latitude += 2e-7;
    EXPECT_FALSE(sameMissionItem(a, b, false));
    EXPECT_TRUE(sameMissionItem(a, b, true)) << "the home slot compares the command only";
    b = a;
    // Frame 0 measures height from sea level, so the same 30 m would be flown at another height
    // than with frame 6.
    b.frame = 0;
    EXPECT_FALSE(sameMissionItem(a, b, false));
    b = a;
    b.param1 = 1;
    EXPECT_FALSE(sameMissionItem(a, b, false));
}

TEST(MissionReadBack, ItemsCompareOnWhatTheAutopilotKeeps)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto item = [](uint16_t command, uint8_t frame, double lat, double lon, float alt) {
        MissionItem m;
        m.command = command;
        m.frame = frame;
        m.latitude = lat;
        m.longitude = lon;
        m.altitude = alt;
        return m;
    };
    // The item is taken by value, so the change lands on a copy and the shared samples stay as
    // they are for the next row.
    const auto with = [](MissionItem m, auto change) {
        change(m);
        return m;
    };
    // A change of ground speed (param1 is 1) to 6 m/s, with -1 leaving the throttle alone. It has
    // no position, so its frame has no bearing on the flight: frame 0 passes for both autopilots,
    // while another speed or throttle does not.
    MissionItem speed = item(178, 2, 0, 0, 0);
    speed.param1 = 1;
    speed.param2 = 6;
    speed.param3 = -1;
    const MissionItem rtl = item(20, 2, 0, 0, 0);
    // The third decimal gives the height comparison something to lose: 90.12 is 0.9 cm lower and
    // passes, 90.109 is 2 cm lower and fails. The tolerance has to stay between the two.
    const MissionItem waypoint = item(16, 6, 47.4123456, 8.5512345, 90.129f);
    const MissionItem takeoff = item(22, 6, 0, 0, 20);
    const MissionItem loiter = item(17, 6, 47.42, 8.57, 35);
    // None stands for an autopilot other than ArduPilot. The fields an ArduPilot drops are then
    // compared like the rest.
    const AutopilotKind ap = AutopilotKind::ArduPilot, other = AutopilotKind::None;

    // The rows pair fields an ArduPilot drops (a waypoint's yaw, a take-off's place, a loiter's
    // first parameter) with fields it keeps (hold time, radius, height). A difference in a dropped
    // field passes for `ap`; yaw and take-off place are also tried with `other`, where they must
    // fail. The yaw of 45 sits on the sent side because the aircraft is the one that loses it.
    const struct {
        const char *what;
        MissionItem sent, held;
        AutopilotKind autopilot;
        bool same;
    } cases[] = {
        {"a speed change reported in frame 0", speed, with(speed, [](MissionItem &m) { m.frame = 0; }), ap, true},
        {"a speed change in frame 0 from any autopilot", speed, with(speed, [](MissionItem &m) { m.frame = 0; }), other, true},
        {"a return reported in frame 0 with a position filled in", rtl,
         with(rtl, [](MissionItem &m) { m.frame = 0, m.latitude = 47, m.altitude = 5; }), ap, true},
        {"another speed", speed, with(speed, [](MissionItem &m) { m.param2 = 7; }), ap, false},
        {"another throttle", speed, with(speed, [](MissionItem &m) { m.param3 = 50; }), ap, false},
        {"a waypoint in the relative float frame", waypoint, with(waypoint, [](MissionItem &m) { m.frame = 3; }), ap, true},
        {"a waypoint above sea level instead", waypoint, with(waypoint, [](MissionItem &m) { m.frame = 0; }), ap, false},
        {"a waypoint's height cut to the centimetre", waypoint, with(waypoint, [](MissionItem &m) { m.altitude = 90.12f; }), ap,
         true},
        {"a waypoint 2 cm lower", waypoint, with(waypoint, [](MissionItem &m) { m.altitude = 90.109f; }), ap, false},
        {"a waypoint 2e-7 degrees away", waypoint, with(waypoint, [](MissionItem &m) { m.latitude += 2e-7; }), ap, false},
        {"a waypoint's yaw an ArduPilot does not keep", with(waypoint, [](MissionItem &m) { m.param4 = 45; }), waypoint, ap,
         true},
        {"a waypoint's yaw another autopilot keeps", with(waypoint, [](MissionItem &m) { m.param4 = 45; }), waypoint, other,
         false},
        {"a waypoint's unset yaw against 0", with(waypoint, [nan](MissionItem &m) { m.param4 = nan; }), waypoint, other, true},
        {"a waypoint's hold", waypoint, with(waypoint, [](MissionItem &m) { m.param1 = 5; }), ap, false},
        {"a take-off's place an ArduPilot does not keep", takeoff,
         with(takeoff, [](MissionItem &m) { m.latitude = 47.39, m.longitude = 8.54; }), ap, true},
        {"a take-off's place another autopilot keeps", takeoff, with(takeoff, [](MissionItem &m) { m.latitude = 47.39; }), other,
         false},
        {"a take-off's height", takeoff, with(takeoff, [](MissionItem &m) { m.altitude = 25; }), ap, false},
        {"a loiter's unused first parameter", loiter, with(loiter, [](MissionItem &m) { m.param1 = 3; }), ap, true},
        {"a loiter's radius", loiter, with(loiter, [](MissionItem &m) { m.param3 = 80; }), ap, false},
        {"another command", waypoint, with(waypoint, [](MissionItem &m) { m.command = 17; }), ap, false},
    };
    // The third argument is false because none of these is the home slot. With true, the command
    // alone would decide, and rows such as another speed would wrongly match.
    for (const auto &c : cases)
        EXPECT_EQ(sameMissionItem(c.sent, c.held, false, c.autopilot), c.same) << c.what;
}

TEST(VehicleAges, ValuesOlderThanTheLimitAreUnknown)
{
    VehicleState v;
    v.relativeAltitude = 30;
    v.altitude = 500;
    v.latitude = 47;
    v.longitude = 8;
    v.batteryRemaining = 91;
    v.batteryVoltage = 12.1;
    v.heading = 90;
    v.gpsFix = 3;
    v.satellites = 12;
    v.modeName = "Loiter";
    v.armed = true;
    // The stamps are the times of the last report in milliseconds, not durations. The position
    // stamp covers latitude, longitude and both altitudes; battery, heading and GPS have their
    // own, so one group can expire while another stays known.
    v.ages.position = 1000;
    v.ages.battery = 4000;
    v.ages.heading = 1000;
    v.ages.gps = 5900;

    // The position is exactly 5000 ms old here and is still shown, so the limit itself counts as
    // fresh.
    const VehicleState fresh = v.current(6000, 5000);
    EXPECT_EQ(fresh.relativeAltitude, 30);
    EXPECT_EQ(fresh.batteryRemaining, 91);

    // One millisecond later the position and heading are 5001 ms old and become unknown. The
    // battery at 2001 ms and the fix at 101 ms stay, as do the mode and the armed flag, which this
    // limit does not touch.
    const VehicleState later = v.current(6001, 5000);
    EXPECT_FALSE(later.relativeAltitude);
    EXPECT_FALSE(later.altitude);
    EXPECT_FALSE(later.latitude);
    EXPECT_FALSE(later.heading);
    EXPECT_EQ(later.batteryRemaining, 91);
    EXPECT_EQ(later.gpsFix, 3);
    EXPECT_EQ(later.modeName, "Loiter");
    EXPECT_TRUE(later.armed);

    const VehicleState never = VehicleState{}.current(0, 5000);
    EXPECT_FALSE(never.batteryRemaining);
}

TEST(UasMissionModel, TrackLinesFollowOneAircraftEach)
{
    UasMission mission;
    // The pair is a system number and a link number. The same system number on another link counts
    // as another aircraft, so `otherLink` gets its own line.
    const UasMission::Aircraft first{1, 1}, otherSystem{2, 1}, otherLink{1, 2};
    EXPECT_TRUE(mission.addTrackPoint(first, 47.0, 8.0));
    EXPECT_TRUE(mission.addTrackPoint(first, 47.001, 8.0));
    EXPECT_FALSE(mission.addTrackPoint(first, 47.001, 8.0)) << "closer than the track step";
    EXPECT_TRUE(mission.addTrackPoint(otherSystem, 47.5, 8.5));
    EXPECT_TRUE(mission.addTrackPoint(otherSystem, 47.501, 8.5));
    // This is the very place where the line of `first` ended, yet it is accepted: the track step
    // is measured within a line, and this point opens a new one.
    EXPECT_TRUE(mission.addTrackPoint(otherLink, 47.001, 8.0));
    ASSERT_EQ(mission.trackLines().size(), 3u);
    EXPECT_EQ(mission.trackLines()[0].size(), 2u);
    EXPECT_EQ(mission.trackLines()[1].front(), std::make_pair(47.5, 8.5));
    // The current track is the line last added to, here the single point of `otherLink`.
    EXPECT_EQ(mission.currentTrack().size(), 1u);
    EXPECT_EQ(mission.trackPointCount(), 5u);
    mission.clearTrack();
    EXPECT_TRUE(mission.trackLines().empty());
    EXPECT_TRUE(mission.currentTrack().empty());

    // The bound holds over all lines: older lines go first.
    for (int a = 0; a < 3; ++a)
        for (std::size_t i = 0; i < kTrackMaxPoints / 2; ++i)
            mission.addTrackPoint({a + 1, 1}, 10.0 + double(i) * 0.001, 20.0 + a);
    // Three aircraft offer half the maximum each, one and a half times the bound together. The
    // points lie 0.001 degrees apart, about 111 m, so the track step rejects none and it is the
    // bound that trims them.
    EXPECT_LE(mission.trackPointCount(), kTrackMaxPoints);
    EXPECT_EQ(mission.trackLines().back().size(), kTrackMaxPoints / 2);
}

TEST(UasMissionModel, StartRouteOnlyForTheDrawnRouteReadBack)
{
    UasMission mission;
    mission.setRoute({{47, 8}, {47.1, 8.1}}, {}, false);
    EXPECT_EQ(mission.upload(), UasMission::Upload::NotSent);
    mission.uploadStarted();
    EXPECT_EQ(mission.upload(), UasMission::Upload::Sending);
    mission.uploadFinished(true);
    // An accepted upload leads to Checking, not to a startable route: the items must be read back
    // and found to be Drawn first.
    EXPECT_EQ(mission.upload(), UasMission::Upload::Checking);
    EXPECT_FALSE(mission.canStartRoute()) << "accepted is not yet read back";
    mission.checked(MissionReadBack::Drawn);
    EXPECT_TRUE(mission.canStartRoute());

    // A new drawing is not in the aircraft, whatever it held before.
    mission.setRoute({{47, 8}, {47.2, 8.2}}, {}, false);
    // The earlier Drawn verdict applied to the old points. Changing the route turns it into
    // HeldOther, so a stale verdict cannot start a flight along a different line.
    EXPECT_EQ(mission.upload(), UasMission::Upload::HeldOther);
    EXPECT_FALSE(mission.canStartRoute());

    mission.uploadStarted();
    mission.uploadFinished(false, "The link to the aircraft was lost while the route was sent.");
    EXPECT_EQ(mission.upload(), UasMission::Upload::Failed);
    // Starting a check must not wipe the failure, or the reason would vanish before there is
    // anything better to show.
    mission.checkStarted();
    EXPECT_EQ(mission.upload(), UasMission::Upload::Failed) << "a failed upload stays failed until read";
    EXPECT_EQ(mission.uploadFailure(), "The link to the aircraft was lost while the route was sent.")
        << "why, until the read-back says what is there";
    // The first round starts from Failed and the later ones from the verdict before, so a new
    // verdict replaces whatever state it finds and clears the reason.
    for (const auto &[verdict, upload] : {std::pair{int(MissionReadBack::Other), UasMission::Upload::HeldOther},
                                          std::pair{int(MissionReadBack::None), UasMission::Upload::HeldNone},
                                          std::pair{int(MissionReadBack::Unknown), UasMission::Upload::Unknown}}) {
        mission.checked(verdict);
        EXPECT_EQ(mission.upload(), upload);
        EXPECT_FALSE(mission.canStartRoute());
        EXPECT_EQ(mission.uploadFailure(), "");
    }
    // A new upload forgets why the last one failed; a good one has no failure.
    mission.uploadFinished(false, "refused");
    mission.uploadStarted();
    EXPECT_EQ(mission.uploadFailure(), "");
    // The text passed along with a success is dropped, so a reason can stand only next to a failed
    // upload.
    mission.uploadFinished(true, "ignored");
    EXPECT_EQ(mission.uploadFailure(), "");
}

TEST(UasFlightModel, LinksTracksAndSharingWithoutAWidget)
{
    UasFlight flight;
    // Link states as the link reports them: a new link each time one opens
    // after a closed one; a loss and return is the same link.
    const struct {
        int state;
        int before;
        uint64_t links;
    } states[] = {{1, 0, 1}, {2, 1, 1}, {3, 2, 1}, {2, 3, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 2}};
    // `linkStateChanged` returns the state before the change. The link count rises on leaving 0,
    // in the first and sixth rows; going from 3 back to 2 keeps it.
    for (const auto &s : states) {
        EXPECT_EQ(flight.linkStateChanged(s.state), s.before) << s.state;
        EXPECT_EQ(flight.linkCount(), s.links) << s.state;
    }
    EXPECT_EQ(flight.linkState(), 2);

    // Telemetry: the track of one aircraft on one link is one line; shared
    // events carry the last telemetry's time while the link is lost.
    EXPECT_EQ(flight.shareTime(true, 9000), 9000) << "no telemetry yet";
    flight.telemetry(1000, 1, std::make_pair(47.0, 8.0));
    flight.telemetry(2000, 1, std::make_pair(47.001, 8.0));
    // A report without a position still moves the telemetry time to 2500, while the track keeps
    // its two points.
    flight.telemetry(2500, 1, std::nullopt);
    EXPECT_EQ(flight.mission().trackLines().size(), 1u);
    EXPECT_EQ(flight.mission().currentTrack().size(), 2u);
    // The first argument says whether the link is lost. If so, the last telemetry time, 2500, is
    // used; otherwise the caller's own time, 9000.
    EXPECT_EQ(flight.shareTime(true, 9000), 2500);
    EXPECT_EQ(flight.shareTime(false, 9000), 9000);
    // Closing and reopening raises the link count to 3. The track is keyed by system and link, so
    // system 1 starts a second line although it has moved only about 111 m.
    flight.linkStateChanged(0);
    flight.linkStateChanged(1);
    flight.telemetry(3000, 1, std::make_pair(47.002, 8.0));
    EXPECT_EQ(flight.mission().trackLines().size(), 2u) << "another link, another line";

    // Sharing is taken back once, under the uid it went out with.
    EXPECT_FALSE(flight.isShared());
    EXPECT_FALSE(flight.unshare());
    // The second uid replaces the first, so the sharing is taken back under the one ending in 2.
    // `unshare` also forgets it, which is why a repeated call returns nothing.
    flight.shared("VESK-UAS-1a2b3c4d-1");
    flight.shared("VESK-UAS-1a2b3c4d-2");
    EXPECT_TRUE(flight.isShared());
    EXPECT_EQ(flight.unshare(), "VESK-UAS-1a2b3c4d-2");
    EXPECT_FALSE(flight.isShared());
    EXPECT_FALSE(flight.unshare());
}

TEST(StatusTextFeed, AFloodIsBoundedAndCounted)
{
    StatusTextFeed feed;
    int64_t now = 0;
    std::size_t logged = 0, notified = 0;
    std::string lastLine, lastSummary;
    // 10,000 urgent texts a second for 4 s, taken four times a second.
    for (int tick = 0; tick < 16; ++tick) {
        // Sixteen rounds of 2500 texts are numbered 0 to 39999 and stamped 0 to 3750 ms. Severity
        // 2 is critical, so each text could raise a notification.
        for (int k = 0; k < 2500; ++k)
            feed.add(2, "Flood " + std::to_string(tick * 2500 + k), now);
        const auto out = feed.take(now);
        ASSERT_TRUE(out.statusLine);
        lastLine = *out.statusLine;
        logged += out.logLines.size();
        if (!out.logLines.empty() && out.logLines.back().find("more status texts") != std::string::npos)
            lastSummary = out.logLines.back();
        notified += out.notification ? 1 : 0;
        now += 250;
    }
    EXPECT_EQ(lastLine, "Flood 39999") << "the status line shows the latest";
    // Ten lines a second make 40 over the 4 s. The extra 4 per second leave room for a summary
    // line at each of the four takes, 56 in all.
    EXPECT_LE(logged, 4u * (StatusTextFeed::maxLinesPerSecond + 4));
    EXPECT_GE(logged, 4u * StatusTextFeed::maxLinesPerSecond);
    EXPECT_NE(lastSummary.find("(at most 10 a second are)"), std::string::npos) << lastSummary;
    // The first notification goes out at once, then at most one for each full gap in the 4000 ms.
    EXPECT_LE(notified, 1u + 4000 / StatusTextFeed::notifyGapMs);
    // The urgent text held back by the gap comes when it ends, with the count.
    EXPECT_TRUE(feed.hasPending());
    // `now` is 4000 after the loop, so adding a whole gap passes the hold whenever the last
    // notification went out. The held text is the latest one, followed by the number of others it
    // stands for; `rfind` from position 0 checks the prefix.
    const auto held = feed.take(now + StatusTextFeed::notifyGapMs);
    ASSERT_TRUE(held.notification);
    EXPECT_EQ(held.notification->rfind("Flood 39999 (and ", 0), 0u) << *held.notification;
    EXPECT_FALSE(feed.hasPending());

    // A quiet aircraft's texts all get through, urgent ones notified.
    StatusTextFeed quiet;
    // Severity 6 is informational and 3 is an error. Both reach the log, but only the error
    // notifies, and at once, since a new feed has no gap running.
    quiet.add(6, "Mission: 1 WP", 100000);
    quiet.add(3, "PreArm: Throttle below failsafe", 100010);
    const auto out = quiet.take(100020);
    EXPECT_EQ(out.logLines, (std::vector<std::string>{"Mission: 1 WP", "PreArm: Throttle below failsafe"}));
    EXPECT_EQ(out.notification, "PreArm: Throttle below failsafe");
}

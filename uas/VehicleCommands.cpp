/*
 * Turns an operator's request and a snapshot of the aircraft into a list of encoded MAVLink
 * messages; nothing is sent or remembered here. The builders branch on the autopilot first and the
 * vehicle kind second, and the longer sequences are joined from the shorter ones, mainly a mode
 * change followed by arming and a command. Mode names are resolved through the tables in
 * VehicleNames, and a name that does not resolve gives an empty list. The order inside a list is
 * part of the result, since later messages rely on the state the earlier ones request.
 */
#include "uas/VehicleCommands.h"

#include <limits>

namespace vesk::uas {

namespace {

// Fills float parameters that carry no request, where 0 would be read as a real value such as a
// yaw or a coordinate.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using Messages = std::vector<MavlinkOutMessage>;

MavlinkOutMessage commandLong(const VehicleTarget &t, uint16_t command, CommandParams params = {})
{
    return encodeCommandLong(t.sysId, t.compId, command, params, 0);
}

void append(Messages &to, Messages more)
{
    // `more` is taken by value, so its elements can be moved out. An empty list adds nothing,
    // which lets callers append a builder's result unchecked.
    for (auto &m : more)
        to.push_back(std::move(m));
}

// DO_REPOSITION (or DO_ORBIT) for PX4: above mean sea level when the home
// altitude is known, else above home.
MavlinkOutMessage px4Positioned(const VehicleTarget &t, uint16_t command, float p1, float p2, float p3, float p4, double latitude,
                                double longitude, double altitude)
{
    // The sum is made in double and narrowed only at the end. With home at 400 m, a request for 50
    // m goes out as 450 in frame 5; with home unknown it goes out as 50 in frame 6. Frame number
    // and altitude must change together.
    if (t.homeAltitude)
        return encodeCommandInt(t.sysId, t.compId, 5, command, p1, p2, p3, p4, latitude, longitude,
                                static_cast<float>(altitude + *t.homeAltitude));
    return encodeCommandInt(t.sysId, t.compId, 6, command, p1, p2, p3, p4, latitude, longitude, static_cast<float>(altitude));
}

} // namespace

Messages buildArm(const VehicleTarget &t, bool arm) { return {commandLong(t, 400, {arm ? 1.0f : 0.0f, 0, 0, 0, 0, 0, 0})}; }

Messages buildSetMode(const VehicleTarget &t, const std::string &mode)
{
    // The lookup depends on the vehicle kind as well as the name, because the ArduPilot tables
    // give the same name different numbers.
    const auto params = setModeParams(t.autopilot, t.vehicle, mode);
    if (!params)
        return {};
    return {commandLong(t, 176, {(*params)[0], (*params)[1], (*params)[2], 0, 0, 0, 0})};
}

Messages buildHold(const VehicleTarget &t)
{
    const auto mode = modeForAction(t.autopilot, t.vehicle, ModeAction::Hold);
    return mode.empty() ? Messages{} : buildSetMode(t, mode);
}

Messages buildReturn(const VehicleTarget &t)
{
    const auto mode = modeForAction(t.autopilot, t.vehicle, ModeAction::Return);
    return mode.empty() ? Messages{} : buildSetMode(t, mode);
}

Messages buildLand(const VehicleTarget &t)
{
    // This has to come before the mode lookup: modeForAction has no landing mode for an ArduPilot
    // fixed wing and returns an empty text, which would end in an empty list.
    if (t.autopilot == AutopilotKind::ArduPilot && t.vehicle == VehicleKind::FixedWing)
        return {commandLong(t, 189)};
    const auto mode = modeForAction(t.autopilot, t.vehicle, ModeAction::Land);
    return mode.empty() ? Messages{} : buildSetMode(t, mode);
}

Messages buildClearRoi(const VehicleTarget &t) { return {commandLong(t, 197)}; }

Messages buildLookAt(const VehicleTarget &t, double latitude, double longitude, double altitude)
{
    return {encodeCommandInt(t.sysId, t.compId, 5, 195, 0, 0, 0, 0, latitude, longitude, static_cast<float>(altitude))};
}

Messages buildTakePhoto(const VehicleTarget &t) { return {commandLong(t, 2000, {0, 0, 1, 0, 0, 0, 0})}; }

Messages buildSetSpeed(const VehicleTarget &t, double speed)
{
    return {commandLong(t, 178, {1, static_cast<float>(speed), -1, 0, 0, 0, 0})};
}

Messages buildGoTo(const VehicleTarget &t, double latitude, double longitude, double altitude)
{
    if (t.autopilot == AutopilotKind::Px4)
        return {px4Positioned(t, 192, -1, 1, 0, kNaN, latitude, longitude, altitude)};
    if (t.autopilot != AutopilotKind::ArduPilot)
        return {};
    // ArduPilot follows external position targets in Guided mode, so the mode change goes ahead of
    // the target.
    Messages out = buildSetMode(t, "Guided");
    if (t.vehicle == VehicleKind::FixedWing || t.vehicle == VehicleKind::Vtol)
        out.push_back(
            encodeCommandInt(t.sysId, t.compId, 6, 192, -1, 1, 0, kNaN, latitude, longitude, static_cast<float>(altitude)));
    else
        out.push_back(encodeSetPositionTargetGlobalInt(t.sysId, t.compId, latitude, longitude, static_cast<float>(altitude)));
    return out;
}

Messages buildOrbit(const VehicleTarget &t, double latitude, double longitude, double radius, double altitude)
{
    const bool hovers = vehicleHovers(t.vehicle);
    // VTOLs count as hovering, so on PX4 they take this branch and on ArduPilot the circling
    // reposition below. ArduPilot multirotors and helicopters match neither and get an empty list.
    if (t.autopilot == AutopilotKind::Px4 && hovers)
        return {px4Positioned(t, 34, static_cast<float>(radius), kNaN, 0, 0, latitude, longitude, altitude)};
    if (t.vehicle != VehicleKind::FixedWing && t.vehicle != VehicleKind::Vtol)
        return {};
    if (t.autopilot == AutopilotKind::ArduPilot) {
        Messages out = buildSetMode(t, "Guided");
        out.push_back(encodeCommandInt(t.sysId, t.compId, 6, 192, -1, 1, static_cast<float>(radius), kNaN, latitude, longitude,
                                       static_cast<float>(altitude)));
        return out;
    }
    if (t.autopilot == AutopilotKind::Px4 && t.vehicle == VehicleKind::FixedWing)
        return buildGoTo(t, latitude, longitude, altitude);
    return {};
}

Messages buildStartRoute(const VehicleTarget &t)
{
    Messages out;
    if (t.autopilot == AutopilotKind::Px4) {
        // An aircraft that is already armed gets the mode change alone.
        out = buildSetMode(t, "Mission");
        if (!t.armed)
            append(out, buildArm(t, true));
        return out;
    }
    if (t.autopilot != AutopilotKind::ArduPilot)
        return {};
    if (t.armed)
        return buildSetMode(t, "Auto");
    // The hovering kinds arm in Guided and move to Auto only afterwards, then get command 300. The
    // other kinds select Auto first and arm in it.
    if (vehicleHovers(t.vehicle)) {
        out = buildSetMode(t, "Guided");
        append(out, buildArm(t, true));
        append(out, buildSetMode(t, "Auto"));
        out.push_back(commandLong(t, 300));
        return out;
    }
    out = buildSetMode(t, "Auto");
    append(out, buildArm(t, true));
    return out;
}

Messages buildTakeoff(const VehicleTarget &t, double altitude)
{
    // Unknown and Other kinds pass this test, so an unrecognised type on a known autopilot still
    // gets a takeoff sequence.
    if (!vehicleFlies(t.vehicle))
        return {};
    Messages out;
    if (t.autopilot == AutopilotKind::Px4) {
        if (!t.armed)
            append(out, buildArm(t, true));
        // This command takes an altitude above sea level, so 30 m over a home at 400 m is sent as
        // 430. Without a home altitude the sum cannot be made, and NaN is sent instead of a height
        // from the wrong reference.
        const float p7 = t.homeAltitude ? static_cast<float>(altitude + *t.homeAltitude) : kNaN;
        out.push_back(commandLong(t, 22, {-1, 0, 0, kNaN, kNaN, kNaN, p7}));
        return out;
    }
    if (t.autopilot != AutopilotKind::ArduPilot)
        return {};
    // The requested altitude is not part of this sequence: the Takeoff mode is selected and the
    // aircraft then armed.
    if (t.vehicle == VehicleKind::FixedWing) {
        out = buildSetMode(t, "Takeoff");
        if (!t.armed)
            append(out, buildArm(t, true));
        return out;
    }
    // Guided and arming must precede the takeoff command. Its altitude is sent as given, above
    // home, unlike the PX4 one.
    out = buildSetMode(t, "Guided");
    if (!t.armed)
        append(out, buildArm(t, true));
    out.push_back(commandLong(t, 22, {0, 0, 0, 0, 0, 0, static_cast<float>(altitude)}));
    return out;
}

Messages buildStreamRequests(const VehicleTarget &t)
{
    Messages out;
    if (t.autopilot == AutopilotKind::ArduPilot)
        out.push_back(encodeRequestDataStream(t.sysId, t.compId, 0, 4, 1));
    MavlinkOutMessage home = commandLong(t, 512, {242, 0, 0, 0, 0, 0, 0});
    home.expectsAck = false;
    out.push_back(std::move(home));
    return out;
}

} // namespace vesk::uas

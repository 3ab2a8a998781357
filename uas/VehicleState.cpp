#include "uas/VehicleState.h"

#include <cmath>

namespace vesk::uas {

namespace {

template<class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template<class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

bool VehicleState::apply(const MavlinkFrame &frame, const MavlinkMessage &message, int64_t nowMs)
{
    if (!message)
        return false;
    return std::visit(
        Overloaded{
            [&](const MavHeartbeat &m) {
                sysId = frame.systemId;
                compId = frame.componentId;
                autopilot = autopilotCategory(m.autopilot);
                mavType = m.type;
                vehicleKind = vehicleCategory(m.type);
                modeName = flightModeName(autopilot, vehicleKind, m.baseMode, m.customMode);
                const bool nowArmed = (m.baseMode & 0x80) != 0;
                if (!nowArmed)
                    armedSince.reset();
                else if (!armed)
                    armedSince = nowMs;
                armed = nowArmed;
                systemStatus = m.systemStatus;
                return true;
            },
            [&](const MavSysStatus &m) {
                batteryVoltage = m.batteryVoltage;
                batteryCurrent = m.batteryCurrent;
                batteryRemaining = m.batteryRemaining;
                return true;
            },
            [&](const MavGpsRaw &m) {
                gpsFix = m.fixType;
                satellites = m.satellites;
                hdop = m.hdop;
                if (!latitude && m.fixType >= 2) {
                    latitude = m.latitude;
                    longitude = m.longitude;
                    altitude = m.altitude;
                }
                return true;
            },
            [&](const MavAttitude &m) {
                roll = m.roll;
                pitch = m.pitch;
                if (!heading)
                    heading = m.yaw;
                return true;
            },
            [&](const MavGlobalPosition &m) {
                if (m.latitude == 0.0 && m.longitude == 0.0)
                    return false;
                latitude = m.latitude;
                longitude = m.longitude;
                altitude = m.altitude;
                relativeAltitude = m.relativeAltitude;
                if (m.heading)
                    heading = *m.heading;
                groundSpeed = std::hypot(m.vx, m.vy);
                climbRate = -m.vz;
                return true;
            },
            [&](const MavVfrHud &m) {
                airspeed = m.airspeed;
                groundSpeed = m.groundSpeed;
                climbRate = m.climbRate;
                heading = m.heading;
                return true;
            },
            [&](const MavMissionCurrent &m) {
                missionCurrent = m.sequence;
                if (m.total && *m.total != 65535)
                    missionTotal = *m.total;
                return true;
            },
            [&](const MavHomePosition &m) {
                home = VehicleHome{m.latitude, m.longitude, m.altitude};
                return true;
            },
            [&](const MavExtendedSysState &m) {
                landedState = m.landedState;
                return true;
            },
            [&](const MavMountOrientation &m) {
                gimbalPitch = m.pitch;
                gimbalYaw = m.yaw;
                gimbalYawAbsolute = false;
                return true;
            },
            [&](const MavGimbalAttitude &m) {
                gimbalPitch = m.pitch;
                gimbalYaw = m.yaw;
                gimbalYawAbsolute = m.yawAbsolute;
                return true;
            },
            [](const auto &) { return false; },
        },
        *message);
}

VehicleTarget VehicleState::target() const
{
    VehicleTarget t;
    t.sysId = sysId;
    t.compId = compId;
    t.autopilot = autopilot;
    t.vehicle = vehicleKind;
    if (home)
        t.homeAltitude = home->altitude;
    t.armed = armed;
    return t;
}

bool VehicleState::isFlying() const
{
    switch (landedState) {
    case 1:
        return false;
    case 2:
    case 3:
    case 4:
        return true;
    default:
        return armed && relativeAltitude && *relativeAltitude > 1.0;
    }
}

} // namespace vesk::uas

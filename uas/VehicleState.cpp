/*
 * Folds incoming MAVLink messages into one record of the aircraft and derives from it the target
 * for the command builders, an age-limited copy and a flying verdict. apply stores a message's
 * values and, for the groups in VehicleAges, the time they arrived. current compares those times
 * with its own `nowMs`, so both methods must be given the same clock. Ageing happens only in the
 * copy; the record itself keeps the last reported values.
 */
#include "uas/VehicleState.h"

#include "base/Overloaded.h"

#include <cmath>

namespace vesk::uas {

bool VehicleState::apply(const MavlinkFrame &frame, const MavlinkMessage &message, int64_t nowMs)
{
    // An empty message must be turned away here, because it is dereferenced for the visit below.
    if (!message)
        return false;
    // Both the mount's and the gimbal's report say where the camera points.
    const auto gimbalPointing = [&](double pitch, double yaw, bool yawAbsolute) {
        // The absolute flag is written together with the yaw, because the two reports differ in it
        // and a flag left from the other one would misread the angle.
        gimbalPitch = pitch;
        gimbalYaw = yaw;
        gimbalYawAbsolute = yawAbsolute;
        ages.gimbal = nowMs;
        return true;
    };
    // The overload for a message's exact type wins over the generic one at the end. That one
    // returns false, so kinds without a handler leave the record untouched.
    return std::visit(base::Overloaded{
                          [&](const MavHeartbeat &m) {
                              // Each heartbeat overwrites the identity, so callers must pass in
                              // only those of the aircraft itself. The autopilot and kind have to
                              // be set before the mode name, which is looked up with them.
                              sysId = frame.systemId;
                              compId = frame.componentId;
                              autopilot = autopilotCategory(m.autopilot);
                              mavType = m.type;
                              vehicleKind = vehicleCategory(m.type);
                              modeName = flightModeName(autopilot, vehicleKind, m.baseMode, m.customMode);
                              // Bit 0x80 of the base mode is the armed flag. `armed` still holds
                              // the previous state until the end of this step, so the start time
                              // is taken only on the change: armed heartbeats at 1000 and 2000
                              // leave 1000. If the first heartbeat is already armed, its arrival
                              // counts as the start.
                              const bool nowArmed = (m.baseMode & 0x80) != 0;
                              if (!nowArmed)
                                  armedSince.reset();
                              else if (!armed)
                                  armedSince = nowMs;
                              armed = nowArmed;
                              systemStatus = m.systemStatus;
                              ages.heartbeat = nowMs;
                              return true;
                          },
                          [&](const MavSysStatus &m) {
                              batteryVoltage = m.batteryVoltage;
                              batteryCurrent = m.batteryCurrent;
                              batteryRemaining = m.batteryRemaining;
                              ages.battery = nowMs;
                              return true;
                          },
                          [&](const MavGpsRaw &m) {
                              gpsFix = m.fixType;
                              satellites = m.satellites;
                              hdop = m.hdop;
                              ages.gps = nowMs;
                              // The raw GPS position only fills an empty one, and only from a 2D
                              // fix upwards. The global position report is not held back in this
                              // way and replaces it.
                              if (!latitude && m.fixType >= 2) {
                                  latitude = m.latitude;
                                  longitude = m.longitude;
                                  altitude = m.altitude;
                                  ages.position = nowMs;
                              }
                              return true;
                          },
                          [&](const MavAttitude &m) {
                              roll = m.roll;
                              pitch = m.pitch;
                              ages.attitude = nowMs;
                              // Yaw serves only as a first heading; the position and HUD reports
                              // overwrite it.
                              if (!heading) {
                                  heading = m.yaw;
                                  ages.heading = nowMs;
                              }
                              return true;
                          },
                          [&](const MavGlobalPosition &m) {
                              // Exactly 0, 0 is taken as no position. The whole message is
                              // dropped, so speeds and stamps stay as they were too.
                              if (m.latitude == 0.0 && m.longitude == 0.0)
                                  return false;
                              latitude = m.latitude;
                              longitude = m.longitude;
                              altitude = m.altitude;
                              relativeAltitude = m.relativeAltitude;
                              if (m.heading) {
                                  heading = *m.heading;
                                  ages.heading = nowMs;
                              }
                              // Ground speed is the length of the horizontal velocity: 3 and 4
                              // give 5. The vertical component counts downwards, hence the sign
                              // change: a vz of -2 is a climb of 2.
                              groundSpeed = std::hypot(m.vx, m.vy);
                              climbRate = -m.vz;
                              ages.position = nowMs;
                              ages.speed = nowMs;
                              return true;
                          },
                          [&](const MavVfrHud &m) {
                              airspeed = m.airspeed;
                              groundSpeed = m.groundSpeed;
                              climbRate = m.climbRate;
                              heading = m.heading;
                              ages.speed = nowMs;
                              ages.heading = nowMs;
                              return true;
                          },
                          [&](const MavMissionCurrent &m) {
                              missionCurrent = m.sequence;
                              // A missing total, or 65535, leaves the previous total in place,
                              // while the current item is updated either way.
                              if (m.total && *m.total != 65535)
                                  missionTotal = *m.total;
                              ages.mission = nowMs;
                              return true;
                          },
                          [&](const MavHomePosition &m) {
                              // Home has no stamp, so it never expires in current. Once known, it
                              // makes the PX4 builders send altitudes above sea level.
                              home = VehicleHome{m.latitude, m.longitude, m.altitude};
                              return true;
                          },
                          [&](const MavExtendedSysState &m) {
                              landedState = m.landedState;
                              ages.landed = nowMs;
                              return true;
                          },
                          [&](const MavMountOrientation &m) { return gimbalPointing(m.pitch, m.yaw, false); },
                          [&](const MavGimbalAttitude &m) { return gimbalPointing(m.pitch, m.yaw, m.yawAbsolute); },
                          [](const auto &) { return false; },
                      },
                      *message);
}

VehicleTarget VehicleState::target() const
{
    VehicleTarget t;
    // Before the first heartbeat these ids are 0 and replace the target's defaults of 1.
    t.sysId = sysId;
    t.compId = compId;
    t.autopilot = autopilot;
    t.vehicle = vehicleKind;
    if (home)
        t.homeAltitude = home->altitude;
    t.armed = armed;
    return t;
}

VehicleState VehicleState::current(int64_t nowMs, int64_t maxAgeMs) const
{
    VehicleState v = *this;
    // A stamp of -1 means never reported. An age equal to the limit still counts as current: at
    // 10000 with a limit of 3000, a stamp of 7000 is kept and 6999 is dropped.
    const auto stale = [&](int64_t stamp) { return stamp < 0 || nowMs - stamp > maxAgeMs; };
    if (stale(ages.position)) {
        v.latitude.reset();
        v.longitude.reset();
        v.altitude.reset();
        v.relativeAltitude.reset();
        v.climbRate.reset();
    }
    if (stale(ages.speed)) {
        v.groundSpeed.reset();
        v.airspeed.reset();
    }
    if (stale(ages.heading))
        v.heading.reset();
    if (stale(ages.attitude)) {
        v.roll.reset();
        v.pitch.reset();
    }
    if (stale(ages.battery)) {
        v.batteryVoltage.reset();
        v.batteryCurrent.reset();
        v.batteryRemaining.reset();
    }
    if (stale(ages.gps)) {
        v.gpsFix = 0;
        v.satellites.reset();
        v.hdop.reset();
    }
    // State 0 sends isFlying on the copy to its altitude test instead of trusting an old report.
    if (stale(ages.landed))
        v.landedState = 0;
    if (stale(ages.gimbal)) {
        v.gimbalPitch.reset();
        v.gimbalYaw.reset();
    }
    if (stale(ages.mission)) {
        v.missionCurrent.reset();
        v.missionTotal.reset();
    }
    return v;
}

bool VehicleState::isFlying() const
{
    switch (landedState) {
    case 1: return false;
    case 2:
    case 3:
    case 4: return true;
    // Without a usable landed state the aircraft must be armed and more than 1 m above home.
    // Exactly 1.0 or an unknown altitude counts as not flying, so a copy whose position has
    // expired gives false here.
    default: return armed && relativeAltitude && *relativeAltitude > 1.0;
    }
}

} // namespace vesk::uas

#pragma once

#include "uas/MavlinkMessages.h"
#include "uas/VehicleNames.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::uas {

struct VehicleHome {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0; // metres above mean sea level
};

// What a message builder needs of the aircraft.
struct VehicleTarget {
    uint8_t sysId = 1;
    uint8_t compId = 1;
    AutopilotKind autopilot = AutopilotKind::None;
    VehicleKind vehicle = VehicleKind::Unknown;
    std::optional<double> homeAltitude;
    bool armed = false;
};

// When each group of read-out values was last reported (wall-clock ms since
// the epoch, -1 never). A value is only as current as its group's stamp.
struct VehicleAges {
    int64_t heartbeat = -1;
    int64_t position = -1; // latitude, longitude, altitudes, climb rate
    int64_t speed = -1;    // ground speed, airspeed
    int64_t heading = -1;
    int64_t attitude = -1; // roll, pitch
    int64_t battery = -1;
    int64_t gps = -1; // fix, satellites, HDOP
    int64_t landed = -1;
    int64_t gimbal = -1;
    int64_t mission = -1; // current and total mission item
};

// The aircraft as last reported. Angles in degrees, lengths in metres,
// speeds in metres per second; optional values are empty until reported.
struct VehicleState {
    uint8_t sysId = 0;
    uint8_t compId = 0;
    AutopilotKind autopilot = AutopilotKind::None;
    VehicleKind vehicleKind = VehicleKind::Unknown;
    uint8_t mavType = 0;
    std::string modeName;
    bool armed = false;
    uint8_t systemStatus = 0;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> altitude;         // above mean sea level
    std::optional<double> relativeAltitude; // above home
    std::optional<double> heading;          // [0, 360)
    std::optional<double> groundSpeed;
    std::optional<double> airspeed;
    std::optional<double> climbRate;
    std::optional<double> roll;
    std::optional<double> pitch;
    std::optional<double> batteryVoltage;
    std::optional<double> batteryCurrent;
    std::optional<int> batteryRemaining;
    int gpsFix = 0;
    std::optional<int> satellites;
    std::optional<double> hdop;
    std::optional<VehicleHome> home;
    uint8_t landedState = 0;
    std::optional<double> gimbalPitch;
    std::optional<double> gimbalYaw;
    bool gimbalYawAbsolute = false;
    std::optional<uint16_t> missionCurrent;
    std::optional<uint16_t> missionTotal;
    std::optional<int64_t> armedSince; // ms since the epoch
    VehicleAges ages;

    // Updates the record from one accepted message; true when the kind
    // feeds the state. `nowMs` is wall-clock time since the epoch.
    bool apply(const MavlinkFrame &frame, const MavlinkMessage &message, int64_t nowMs);

    VehicleTarget target() const;

    // A copy in which every value last reported more than `maxAgeMs` before
    // `nowMs` is unknown again (empty, fix 0, landed state 0). Identity,
    // mode, armed state and home are kept.
    VehicleState current(int64_t nowMs, int64_t maxAgeMs) const;

    bool isFlying() const;
};

} // namespace vesk::uas

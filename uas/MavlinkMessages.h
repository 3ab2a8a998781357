#pragma once

#include "uas/MavlinkFrame.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Payloads of the MAVLink messages this station reads and writes. Received
// payloads decode into one of nineteen kinds with units applied (degrees,
// metres, metres per second); sent messages are built at their full length
// and trimmed by the MAVLink 2 encoder.
namespace vesk::uas {

// One message to send.
struct MavlinkOutMessage {
    uint32_t id = 0;
    std::vector<uint8_t> payload; // full length
    uint16_t command = 0;         // MAV_CMD of COMMAND_LONG / COMMAND_INT
    bool expectsAck = false;      // true only for COMMAND_LONG and COMMAND_INT
};

// param1 .. param7 of a command.
using CommandParams = std::array<float, 7>;

// One item of a route as uploaded (MISSION_ITEM_INT less sequence and addressing).
struct MissionItem {
    uint16_t command = 0;
    uint8_t frame = 0; // MAV_FRAME: 0 global MSL, 2 mission, 6 global above home
    float param1 = 0, param2 = 0, param3 = 0, param4 = 0;
    double latitude = 0, longitude = 0;
    float altitude = 0;
    bool autocontinue = true;
};

struct MavHeartbeat {
    uint32_t customMode = 0;
    uint8_t type = 0;
    uint8_t autopilot = 0;
    uint8_t baseMode = 0;
    uint8_t systemStatus = 0;
};

struct MavSysStatus {
    std::optional<double> batteryVoltage; // volts
    std::optional<double> batteryCurrent; // amperes
    std::optional<int> batteryRemaining;  // percent
};

struct MavGpsRaw {
    double latitude = 0, longitude = 0, altitude = 0;
    std::optional<double> hdop;
    uint8_t fixType = 0;
    std::optional<int> satellites;
};

struct MavAttitude {
    double roll = 0, pitch = 0, yaw = 0; // degrees, yaw in [0, 360)
    uint32_t bootMs = 0;                 // time since the autopilot started
};

struct MavGlobalPosition {
    double latitude = 0, longitude = 0;
    double altitude = 0;         // above mean sea level
    double relativeAltitude = 0; // above home
    double vx = 0, vy = 0, vz = 0;
    std::optional<double> heading;
    uint32_t bootMs = 0;
};

struct MavVfrHud {
    double airspeed = 0, groundSpeed = 0, climbRate = 0, heading = 0;
};

struct MavCommandAck {
    uint16_t command = 0;
    uint8_t result = 0;
};

struct MavMissionRequest {
    uint16_t sequence = 0;
    uint8_t missionType = 0;
};

struct MavMissionAck {
    uint8_t result = 0;
    uint8_t missionType = 0;
    uint8_t targetSystem = 0, targetComponent = 0;
    uint32_t opaqueId = 0; // the new mission's id after an upload, 0 when the autopilot gives none
};

struct MavMissionCurrent {
    uint16_t sequence = 0;
    std::optional<uint16_t> total;
    uint32_t missionId = 0; // the id of the mission aboard, 0 when the autopilot gives none
};

struct MavMissionItemReached {
    uint16_t sequence = 0;
};

struct MavHomePosition {
    double latitude = 0, longitude = 0, altitude = 0;
};

struct MavExtendedSysState {
    uint8_t landedState = 0;
};

struct MavStatusText {
    uint8_t severity = 0;
    std::string text; // at most 50 bytes as sent (UTF-8 for display)
};

struct MavMountOrientation {
    double pitch = 0, yaw = 0; // yaw relative to the vehicle
};

struct MavGimbalAttitude {
    double pitch = 0, yaw = 0;
    bool yawAbsolute = false;
};

// SYSTEM_TIME: the autopilot's clock since it started.
struct MavSystemTime {
    uint32_t bootMs = 0;
};

// MISSION_COUNT from the aircraft: the size of the mission it holds.
struct MavMissionCount {
    uint16_t count = 0;
    uint8_t missionType = 0;
    uint8_t targetSystem = 0, targetComponent = 0;
    uint32_t opaqueId = 0; // the id of the mission counted, 0 when the autopilot gives none
};

// MISSION_ITEM_INT from the aircraft, one item of the mission it holds.
struct MavMissionItem {
    uint16_t sequence = 0;
    uint8_t missionType = 0;
    MissionItem item;
};

// The kind's index in this list is what the vehicle state switches on.
using MavlinkKind =
    std::variant<MavHeartbeat, MavSysStatus, MavGpsRaw, MavAttitude, MavGlobalPosition, MavVfrHud, MavCommandAck,
                 MavMissionRequest, MavMissionAck, MavMissionCurrent, MavMissionItemReached, MavHomePosition, MavExtendedSysState,
                 MavStatusText, MavMountOrientation, MavGimbalAttitude, MavSystemTime, MavMissionCount, MavMissionItem>;

// Nothing for ids that are not decoded.
using MavlinkMessage = std::optional<MavlinkKind>;

// The remainder of division by 360, plus 360 when negative.
double wrapDegrees360(double degrees);

// Decodes a checked frame. Fields past the end of the payload read as 0.
MavlinkMessage decodeMavlinkMessage(const MavlinkFrame &frame);

// Whether a heartbeat is a vehicle's: not a ground station, onboard
// controller, gimbal, ADS-B receiver, camera, charging station or battery.
bool isVehicleHeartbeat(const MavHeartbeat &heartbeat);

// The ground station's own heartbeat: GCS, no autopilot, active.
MavlinkOutMessage encodeHeartbeat();
MavlinkOutMessage encodeCommandLong(uint8_t targetSystem, uint8_t targetComponent, uint16_t command, const CommandParams &params,
                                    uint8_t confirmation);
MavlinkOutMessage encodeCommandInt(uint8_t targetSystem, uint8_t targetComponent, uint8_t frame, uint16_t command, float p1,
                                   float p2, float p3, float p4, double latitude, double longitude, float z);
MavlinkOutMessage encodeMissionCount(uint8_t targetSystem, uint8_t targetComponent, uint16_t count, uint8_t missionType);
MavlinkOutMessage encodeMissionItemInt(uint8_t targetSystem, uint8_t targetComponent, uint16_t sequence, const MissionItem &item,
                                       uint8_t missionType);
MavlinkOutMessage encodeMissionRequestList(uint8_t targetSystem, uint8_t targetComponent, uint8_t missionType);
MavlinkOutMessage encodeMissionRequestInt(uint8_t targetSystem, uint8_t targetComponent, uint16_t sequence, uint8_t missionType);
MavlinkOutMessage encodeMissionAck(uint8_t targetSystem, uint8_t targetComponent, uint8_t result, uint8_t missionType);
MavlinkOutMessage encodeRequestDataStream(uint8_t targetSystem, uint8_t targetComponent, uint8_t streamId, uint16_t rateHz,
                                          uint8_t startStop);
MavlinkOutMessage encodeSetPositionTargetGlobalInt(uint8_t targetSystem, uint8_t targetComponent, double latitude,
                                                   double longitude, float altitude);

// Coordinates in 1e-7 degrees, rounded halves away from zero; values past
// the int32 range are clamped to it.
int32_t degreesE7(double degrees);

} // namespace vesk::uas

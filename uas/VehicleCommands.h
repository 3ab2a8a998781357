#pragma once

#include "uas/MavlinkMessages.h"
#include "uas/VehicleState.h"

#include <string>
#include <vector>

// The command sequences the pane sends, in sending order. An empty list
// means the aircraft has no command for that operation.
namespace vesk::uas {

std::vector<MavlinkOutMessage> buildArm(const VehicleTarget &t, bool arm);
std::vector<MavlinkOutMessage> buildSetMode(const VehicleTarget &t, const std::string &mode);
std::vector<MavlinkOutMessage> buildHold(const VehicleTarget &t);
std::vector<MavlinkOutMessage> buildReturn(const VehicleTarget &t);
std::vector<MavlinkOutMessage> buildLand(const VehicleTarget &t);
std::vector<MavlinkOutMessage> buildClearRoi(const VehicleTarget &t);
// Altitude in metres above mean sea level.
std::vector<MavlinkOutMessage> buildLookAt(const VehicleTarget &t, double latitude, double longitude, double altitude);
std::vector<MavlinkOutMessage> buildTakePhoto(const VehicleTarget &t);
std::vector<MavlinkOutMessage> buildSetSpeed(const VehicleTarget &t, double speed);
// Altitudes in metres above home.
std::vector<MavlinkOutMessage> buildGoTo(const VehicleTarget &t, double latitude, double longitude, double altitude);
std::vector<MavlinkOutMessage> buildOrbit(const VehicleTarget &t, double latitude, double longitude, double radius,
                                          double altitude);
std::vector<MavlinkOutMessage> buildStartRoute(const VehicleTarget &t);
std::vector<MavlinkOutMessage> buildTakeoff(const VehicleTarget &t, double altitude);
// Sent once when the vehicle is first heard: data streams (ArduPilot) and
// a request for the home position.
std::vector<MavlinkOutMessage> buildStreamRequests(const VehicleTarget &t);

} // namespace vesk::uas

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The vocabulary of the aircraft: MAVLink vehicle types and autopilot ids
// folded into kinds, their names, GPS fix and landed-state names, the
// ArduPilot and PX4 flight-mode tables, and command and mission result
// texts. Pure functions over constant tables; English texts.
namespace vesk::uas {

enum class VehicleKind : int {
    Unknown = 0,
    Multirotor = 1,
    Helicopter = 2,
    FixedWing = 3,
    Vtol = 4,
    Rover = 5,
    Boat = 6,
    Submarine = 7,
    Other = 8,
};

enum class AutopilotKind : int {
    None = 0,
    ArduPilot = 1,
    Px4 = 2,
    Other = 3,
};

enum class ModeAction { Hold, Return, Land };

// Kinds 0 to 4 and 8 fly; 1, 2 and 4 hover.
bool vehicleFlies(VehicleKind kind);
bool vehicleHovers(VehicleKind kind);

VehicleKind vehicleCategory(uint8_t mavType);
AutopilotKind autopilotCategory(uint8_t mavAutopilot);

std::string vehicleTypeName(VehicleKind kind);
std::string autopilotName(AutopilotKind kind);
std::string gpsFixName(uint8_t fixType);
std::string landedStateName(uint8_t landedState);
std::string commandResultText(uint8_t mavResult);
std::string missionResultText(uint8_t missionResult);

struct ArduMode {
    uint32_t number;
    const char *name;
};

struct Px4Mode {
    const char *name;
    uint8_t main;
    uint8_t sub;
};

const std::vector<ArduMode> &arduCopterModes();
const std::vector<ArduMode> &arduPlaneModes();
const std::vector<ArduMode> &arduRoverModes();
const std::vector<ArduMode> &arduSubModes();
const std::vector<Px4Mode> &px4Modes();

// Plane for fixed wings and VTOLs, rover for rovers and boats, sub for
// submarines, copter for the rest.
const std::vector<ArduMode> &arduModeTable(VehicleKind kind);

// The text of the current flight mode from a heartbeat.
std::string flightModeName(AutopilotKind autopilot, VehicleKind vehicle, uint8_t baseMode, uint32_t customMode);

// The mode that carries out an action; empty when the aircraft has none.
std::string modeForAction(AutopilotKind autopilot, VehicleKind vehicle, ModeAction action);

// param1..param3 of DO_SET_MODE for an exact mode name of the aircraft's table.
std::optional<std::array<float, 3>> setModeParams(AutopilotKind autopilot, VehicleKind vehicle, const std::string &name);

// The modes offered to the user, in display order.
std::vector<std::string> flightModeChoices(AutopilotKind autopilot, VehicleKind vehicle);

} // namespace vesk::uas

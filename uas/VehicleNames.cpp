/*
 * Translates the raw numbers of MAVLink reports into kinds and English texts, and mode names back
 * into the numbers that select them. Type and autopilot ids are first folded into kinds, and these
 * kinds then decide which mode table is searched. Reading a mode and setting one use the same
 * tables, so a table name shown for the current mode can also be requested. The tables are
 * function-local constants, built on first use and handed out by reference, and there is no other
 * state.
 */
#include "uas/VehicleNames.h"

namespace vesk::uas {

namespace {

// The text at `index` of a list of texts, or `other` followed by the number
// for an index past the list.
template <std::size_t N>
std::string textOrNumber(const char *const (&texts)[N], uint8_t index, const char *other)
{
    // N is deduced from the array, so the valid range follows the list when a text is added. With
    // the nine GPS names, 8 gives "PPP" and 9 gives "Fix 9".
    if (index < N)
        return texts[index];
    return other + std::to_string(index);
}

} // namespace

bool vehicleFlies(VehicleKind kind)
{
    // The test relies on the numeric values of VehicleKind, so renumbering the enum changes its
    // result. Unknown and Other count as flying, which keeps buildTakeoff from refusing an
    // aircraft merely because its type is not recognised.
    const int k = static_cast<int>(kind);
    return (k >= 0 && k <= 4) || k == 8;
}

bool vehicleHovers(VehicleKind kind)
{
    // Unknown and Other do not hover, although they count as flying. buildStartRoute therefore
    // gives them the Auto-then-arm sequence, and buildOrbit gives them nothing.
    return kind == VehicleKind::Multirotor || kind == VehicleKind::Helicopter || kind == VehicleKind::Vtol;
}

VehicleKind vehicleCategory(uint8_t t)
{
    // Only type 0 is Unknown. A number not listed here, such as 5, becomes Other.
    switch (t) {
    case 0: return VehicleKind::Unknown;
    case 2:
    case 3:
    case 13:
    case 14:
    case 15:
    case 29:
    case 35: return VehicleKind::Multirotor;
    case 4: return VehicleKind::Helicopter;
    case 1:
    case 16:
    case 28: return VehicleKind::FixedWing;
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25: return VehicleKind::Vtol;
    case 10: return VehicleKind::Rover;
    case 11: return VehicleKind::Boat;
    case 12: return VehicleKind::Submarine;
    default: return VehicleKind::Other;
    }
}

AutopilotKind autopilotCategory(uint8_t a)
{
    // Only 3 and 12 lead to a mode table. For None and Other alike, modeForAction, setModeParams
    // and flightModeChoices return empty results.
    switch (a) {
    case 0:
    case 8: return AutopilotKind::None;
    case 3: return AutopilotKind::ArduPilot;
    case 12: return AutopilotKind::Px4;
    default: return AutopilotKind::Other;
    }
}

std::string vehicleTypeName(VehicleKind kind)
{
    switch (kind) {
    case VehicleKind::Multirotor: return "Multirotor";
    case VehicleKind::Helicopter: return "Helicopter";
    case VehicleKind::FixedWing: return "Fixed wing";
    case VehicleKind::Vtol: return "VTOL";
    case VehicleKind::Rover: return "Rover";
    case VehicleKind::Boat: return "Boat";
    case VehicleKind::Submarine: return "Submarine";
    default: return "Vehicle";
    }
}

std::string autopilotName(AutopilotKind kind)
{
    switch (kind) {
    case AutopilotKind::ArduPilot: return "ArduPilot";
    case AutopilotKind::Px4: return "PX4";
    // None and Other share the protocol's name, because there is no more specific one to show.
    default: return "MAVLink";
    }
}

std::string gpsFixName(uint8_t fixType)
{
    static const char *const names[] = {"No GPS",    "No fix",    "2D fix", "3D fix", "DGPS",
                                        "RTK float", "RTK fixed", "Static", "PPP"};
    return textOrNumber(names, fixType, "Fix ");
}

std::string landedStateName(uint8_t landedState)
{
    switch (landedState) {
    case 1: return "On the ground";
    case 2: return "In the air";
    case 3: return "Taking off";
    case 4: return "Landing";
    // State 0 and numbers above 4 give an empty text rather than a numbered one, so callers must
    // expect to have nothing to show.
    default: return {};
    }
}

std::string commandResultText(uint8_t r)
{
    // A text's position is its result code, so texts may be added only at the end. A code of 7
    // comes out as "result 7".
    static const char *const texts[] = {"accepted", "temporarily rejected", "denied",   "not supported by this autopilot",
                                        "failed",   "in progress",          "cancelled"};
    return textOrNumber(texts, r, "result ");
}

std::string missionResultText(uint8_t r)
{
    // 6 to 12: a bad value in one of a point's seven fields.
    static const char *const texts[] = {"accepted",
                                        "error",
                                        "a coordinate frame the autopilot does not support",
                                        "a command the autopilot does not support",
                                        "no space left for that many points",
                                        "an invalid point",
                                        "an invalid value in a point",
                                        "an invalid value in a point",
                                        "an invalid value in a point",
                                        "an invalid value in a point",
                                        "an invalid value in a point",
                                        "an invalid value in a point",
                                        "an invalid value in a point",
                                        "points out of sequence",
                                        "denied",
                                        "cancelled"};
    // The seven equal texts hold the places of codes 6 to 12. Merging them would shift the later
    // ones, so that 13 would no longer read "points out of sequence".
    return textOrNumber(texts, r, "result ");
}

const std::vector<ArduMode> &arduCopterModes()
{
    // The numbers have gaps (no 8, 10 or 12), so a mode must be found by searching for its number,
    // never by using the number as an index.
    static const std::vector<ArduMode> modes = {
        {0, "Stabilize"},  {1, "Acro"},       {2, "Alt Hold"}, {3, "Auto"},    {4, "Guided"},      {5, "Loiter"},
        {6, "RTL"},        {7, "Circle"},     {9, "Land"},     {11, "Drift"},  {13, "Sport"},      {14, "Flip"},
        {15, "AutoTune"},  {16, "PosHold"},   {17, "Brake"},   {18, "Throw"},  {19, "Avoid ADSB"}, {20, "Guided NoGPS"},
        {21, "Smart RTL"}, {22, "Flow Hold"}, {23, "Follow"},  {24, "ZigZag"}, {25, "SystemID"},   {26, "Autorotate"},
        {27, "Auto RTL"},  {28, "Turtle"},
    };
    return modes;
}

const std::vector<ArduMode> &arduPlaneModes()
{
    // The numbers mean something else than in the copter table: 5 is "FBWA" here and "Loiter"
    // there. A lookup with the wrong vehicle kind gives a plausible but false name.
    static const std::vector<ArduMode> modes = {
        {0, "Manual"},        {1, "Circle"},      {2, "Stabilize"}, {3, "Training"},    {4, "Acro"},
        {5, "FBWA"},          {6, "FBWB"},        {7, "Cruise"},    {8, "AutoTune"},    {10, "Auto"},
        {11, "RTL"},          {12, "Loiter"},     {13, "Takeoff"},  {14, "Avoid ADSB"}, {15, "Guided"},
        {16, "Initialising"}, {17, "QStabilize"}, {18, "QHover"},   {19, "QLoiter"},    {20, "QLand"},
        {21, "QRTL"},         {22, "QAutoTune"},  {23, "QAcro"},    {24, "Thermal"},    {25, "Loiter to QLand"},
        {26, "Autoland"},
    };
    return modes;
}

const std::vector<ArduMode> &arduRoverModes()
{
    static const std::vector<ArduMode> modes = {
        {0, "Manual"}, {1, "Acro"},   {3, "Steering"}, {4, "Hold"}, {5, "Loiter"},     {6, "Follow"},  {7, "Simple"},
        {8, "Dock"},   {9, "Circle"}, {10, "Auto"},    {11, "RTL"}, {12, "Smart RTL"}, {15, "Guided"}, {16, "Initialising"},
    };
    return modes;
}

const std::vector<ArduMode> &arduSubModes()
{
    // Several entries agree with the copter table, but 9 is "Surface" instead of "Land", and 19 is
    // "Manual" instead of "Avoid ADSB".
    static const std::vector<ArduMode> modes = {
        {0, "Stabilize"}, {1, "Acro"},    {2, "Alt Hold"}, {3, "Auto"},    {4, "Guided"},
        {7, "Circle"},    {9, "Surface"}, {16, "PosHold"}, {19, "Manual"},
    };
    return modes;
}

const std::vector<Px4Mode> &px4Modes()
{
    // Each entry is a name, a main mode and a sub mode. Main modes 3 and 4 need the sub mode to
    // tell their entries apart; the others have a single entry with sub mode 0.
    static const std::vector<Px4Mode> modes = {
        {"Manual", 1, 0},   {"Stabilized", 7, 0},    {"Acro", 5, 0},      {"Altitude", 2, 0},
        {"Position", 3, 0}, {"Orbit", 3, 1},         {"Offboard", 6, 0},  {"Ready", 4, 1},
        {"Takeoff", 4, 2},  {"Hold", 4, 3},          {"Mission", 4, 4},   {"Return", 4, 5},
        {"Land", 4, 6},     {"Return to GCS", 4, 7}, {"Follow Me", 4, 8}, {"Precision Land", 4, 9},
    };
    return modes;
}

const std::vector<ArduMode> &arduModeTable(VehicleKind kind)
{
    switch (kind) {
    case VehicleKind::FixedWing:
    case VehicleKind::Vtol: return arduPlaneModes();
    case VehicleKind::Rover:
    case VehicleKind::Boat: return arduRoverModes();
    case VehicleKind::Submarine: return arduSubModes();
    default: return arduCopterModes();
    }
}

std::string flightModeName(AutopilotKind autopilot, VehicleKind vehicle, uint8_t baseMode, uint32_t customMode)
{
    // ArduPilot's custom mode is looked up without consulting the base mode, so this branch has to
    // stay ahead of the flag test below. A number missing from the table is shown as, for example,
    // "Mode 99".
    if (autopilot == AutopilotKind::ArduPilot) {
        for (const auto &m : arduModeTable(vehicle))
            if (m.number == customMode)
                return m.name;
        return "Mode " + std::to_string(customMode);
    }
    // Bit 0 of the base mode says that the custom mode field is in use. Without it the custom
    // number means nothing, and the base mode is shown instead.
    if ((baseMode & 1) == 0)
        return "Mode " + std::to_string(baseMode);
    if (autopilot == AutopilotKind::Px4) {
        // PX4 packs the main mode into bits 16 to 23 and the sub mode into bits 24 to 31. For
        // 0x03040000 this gives main 4 and sub 3, which is "Hold".
        const unsigned main = (customMode >> 16) & 0xFF;
        const unsigned sub = (customMode >> 24) & 0xFF;
        // The sub mode must match exactly for main modes 3 and 4 and is ignored for the rest, so 2
        // with sub 5 is still "Altitude".
        for (const auto &m : px4Modes())
            if (m.main == main && (m.sub == sub || (main != 3 && main != 4 && m.sub == 0)))
                return m.name;
        // Reached with an unlisted sub mode of 3 or 4, or an unlisted main mode. 3 with sub 2
        // falls back to "Position"; main mode 4 has no entry with sub mode 0, so 4 with sub 12
        // becomes "Mode 4.12".
        for (const auto &m : px4Modes())
            if (m.main == main && m.sub == 0)
                return m.name;
        return "Mode " + std::to_string(main) + "." + std::to_string(sub);
    }
    return "Mode " + std::to_string(customMode);
}

std::string modeForAction(AutopilotKind autopilot, VehicleKind vehicle, ModeAction action)
{
    // Each present action returns from the switch. An action added to the enum without a case here
    // would drop to the next test and give an empty text.
    if (autopilot == AutopilotKind::Px4) {
        switch (action) {
        case ModeAction::Hold: return "Hold";
        case ModeAction::Return: return "Return";
        case ModeAction::Land: return "Land";
        }
    }
    if (autopilot != AutopilotKind::ArduPilot)
        return {};
    // The names must match the table entries letter for letter, because buildSetMode looks them up
    // again. Rovers and boats stop in "Hold" for landing too, and submarines answer both Return
    // and Land with "Surface".
    switch (vehicle) {
    case VehicleKind::FixedWing: return action == ModeAction::Hold ? "Loiter" : action == ModeAction::Return ? "RTL" : "";
    case VehicleKind::Vtol: return action == ModeAction::Hold ? "QLoiter" : action == ModeAction::Return ? "RTL" : "QLand";
    case VehicleKind::Rover:
    case VehicleKind::Boat: return action == ModeAction::Return ? "RTL" : "Hold";
    case VehicleKind::Submarine: return action == ModeAction::Hold ? "PosHold" : "Surface";
    default: return action == ModeAction::Hold ? "Loiter" : action == ModeAction::Return ? "RTL" : "Land";
    }
}

std::optional<std::array<float, 3>> setModeParams(AutopilotKind autopilot, VehicleKind vehicle, const std::string &name)
{
    // The comparison is exact, including case. "RTL" gives {1, 6, 0} for a multirotor and {1, 11,
    // 0} for a fixed wing, since only the table differs.
    if (autopilot == AutopilotKind::ArduPilot) {
        for (const auto &m : arduModeTable(vehicle))
            if (name == m.name)
                return std::array<float, 3>{1.0f, static_cast<float>(m.number), 0.0f};
        return std::nullopt;
    }
    if (autopilot == AutopilotKind::Px4) {
        // PX4 takes the main and sub mode as separate parameters here, not packed as in the
        // heartbeat: "Land" gives {1, 4, 6}.
        for (const auto &m : px4Modes())
            if (name == m.name)
                return std::array<float, 3>{1.0f, static_cast<float>(m.main), static_cast<float>(m.sub)};
    }
    return std::nullopt;
}

std::vector<std::string> flightModeChoices(AutopilotKind autopilot, VehicleKind vehicle)
{
    std::vector<std::string> wanted;
    if (autopilot == AutopilotKind::ArduPilot) {
        switch (vehicle) {
        case VehicleKind::FixedWing:
            wanted = {"Manual", "FBWA", "Cruise", "Loiter", "Circle", "Guided", "Auto", "RTL", "Takeoff"};
            break;
        case VehicleKind::Vtol:
            wanted = {"QHover", "QLoiter", "QLand", "QRTL", "FBWA", "Cruise", "Loiter", "Guided", "Auto", "RTL", "Takeoff"};
            break;
        case VehicleKind::Rover:
        case VehicleKind::Boat: wanted = {"Manual", "Hold", "Loiter", "Guided", "Auto", "RTL", "Smart RTL"}; break;
        case VehicleKind::Submarine: wanted = {"Manual", "Stabilize", "Alt Hold", "PosHold", "Guided", "Auto", "Surface"}; break;
        default:
            wanted = {"Stabilize", "Alt Hold", "Loiter", "PosHold",   "Brake", "Guided",
                      "Auto",      "Circle",   "RTL",    "Smart RTL", "Land"};
            break;
        }
        std::vector<std::string> offered;
        // Each name is checked against the vehicle's table, so a name that setModeParams could not
        // resolve is left out instead of being offered and then producing no command.
        for (const auto &name : wanted)
            if (setModeParams(autopilot, vehicle, name))
                offered.push_back(name);
        return offered;
    }
    // These lists are returned without that check, so a name added here must also be in px4Modes.
    // VTOLs and unrecognised kinds fall under the default, which includes "Orbit".
    if (autopilot == AutopilotKind::Px4) {
        switch (vehicle) {
        case VehicleKind::FixedWing:
            return {"Manual", "Stabilized", "Altitude", "Position", "Hold", "Mission", "Return", "Land", "Takeoff"};
        case VehicleKind::Rover:
        case VehicleKind::Boat: return {"Manual", "Hold", "Mission", "Return"};
        default: return {"Manual", "Stabilized", "Altitude", "Position", "Hold", "Orbit", "Mission", "Return", "Land", "Takeoff"};
        }
    }
    return {};
}

} // namespace vesk::uas

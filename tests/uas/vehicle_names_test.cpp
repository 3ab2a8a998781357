/*
 * Checks the lookups that turn raw MAVLink numbers into vehicle kinds, autopilot kinds and display
 * texts, and those that lead from a mode name back to set-mode parameters. Local tables hold many
 * of the cases, and each row runs through the same expectations, so a new case can be one more
 * row. Mode lookups need the autopilot and the vehicle kind together, because the same number
 * names different modes: 4 is Guided on an ArduPilot multirotor but Hold on an ArduPilot boat. The
 * tests share no state and can run in any order.
 */
#include "uas/VehicleNames.h"

#include <gtest/gtest.h>

using namespace vesk::uas;

TEST(VehicleNames, KindsAndNames)
{
    struct Case {
        uint8_t mavType;
        VehicleKind kind;
        const char *name;
    };
    // Several types may fold into one kind, as 2 and 35 do. Unknown and Other also share the text
    // "Vehicle", so comparing names alone would not tell them apart.
    for (const auto &c : std::vector<Case>{{0, VehicleKind::Unknown, "Vehicle"},
                                           {2, VehicleKind::Multirotor, "Multirotor"},
                                           {35, VehicleKind::Multirotor, "Multirotor"},
                                           {4, VehicleKind::Helicopter, "Helicopter"},
                                           {28, VehicleKind::FixedWing, "Fixed wing"},
                                           {22, VehicleKind::Vtol, "VTOL"},
                                           {10, VehicleKind::Rover, "Rover"},
                                           {11, VehicleKind::Boat, "Boat"},
                                           {12, VehicleKind::Submarine, "Submarine"},
                                           {5, VehicleKind::Other, "Vehicle"},
                                           {26, VehicleKind::Other, "Vehicle"}}) {
        // The cast makes a failure print the number; a uint8_t would be streamed as a character.
        EXPECT_EQ(vehicleCategory(c.mavType), c.kind) << int(c.mavType);
        EXPECT_EQ(vehicleTypeName(c.kind), c.name);
    }
    EXPECT_EQ(autopilotCategory(8), AutopilotKind::None);
    EXPECT_EQ(autopilotCategory(0), AutopilotKind::None);
    // Kind None still has a text to show, so callers can print the name without testing the kind
    // first.
    EXPECT_EQ(autopilotName(autopilotCategory(8)), "MAVLink");
    EXPECT_EQ(autopilotCategory(3), AutopilotKind::ArduPilot);
    EXPECT_EQ(autopilotName(AutopilotKind::Px4), "PX4");
    EXPECT_EQ(autopilotCategory(4), AutopilotKind::Other);
    // A number outside the list is kept in the text instead of being dropped, so an unfamiliar
    // value can still be read by the user.
    EXPECT_EQ(gpsFixName(9), "Fix 9");
    EXPECT_EQ(gpsFixName(6), "RTK fixed");
    EXPECT_EQ(landedStateName(0), "");
    EXPECT_EQ(landedStateName(2), "In the air");
    EXPECT_EQ(commandResultText(9), "result 9");
    EXPECT_EQ(commandResultText(3), "not supported by this autopilot");
    EXPECT_EQ(missionResultText(30), "result 30");
    EXPECT_EQ(missionResultText(13), "points out of sequence");
    EXPECT_EQ(missionResultText(9), "an invalid value in a point");
    // Other counts as flying, so a type the code does not place in a category of its own is
    // treated as an aircraft and not as a ground vehicle.
    EXPECT_TRUE(vehicleFlies(VehicleKind::Other));
    EXPECT_FALSE(vehicleFlies(VehicleKind::Boat));
    EXPECT_TRUE(vehicleHovers(VehicleKind::Vtol));
    EXPECT_FALSE(vehicleHovers(VehicleKind::FixedWing));
}

// Each list's texts about its end and the numbers past it.
TEST(VehicleNames, NumberedTextsAtTheEndOfTheirLists)
{
    struct Case {
        uint8_t value;
        const char *fix;
        const char *command;
        const char *mission;
    };
    const char *const badValue = "an invalid value in a point";
    // Rows sit on both sides of each list's end: fixes stop at 8, commands at 6 and mission
    // results at 15, so 9, 7 and 16 are the first to fall back to a number. Mission values 6 to 12
    // share one text, checked here at both ends of that run, and 255 is the largest value the type
    // can hold.
    for (const auto &c : std::vector<Case>{{0, "No GPS", "accepted", "accepted"},
                                           {5, "RTK float", "in progress", "an invalid point"},
                                           {6, "RTK fixed", "cancelled", badValue},
                                           {7, "Static", "result 7", badValue},
                                           {8, "PPP", "result 8", badValue},
                                           {9, "Fix 9", "result 9", badValue},
                                           {12, "Fix 12", "result 12", badValue},
                                           {13, "Fix 13", "result 13", "points out of sequence"},
                                           {15, "Fix 15", "result 15", "cancelled"},
                                           {16, "Fix 16", "result 16", "result 16"},
                                           {255, "Fix 255", "result 255", "result 255"}}) {
        EXPECT_EQ(gpsFixName(c.value), c.fix) << int(c.value);
        EXPECT_EQ(commandResultText(c.value), c.command) << int(c.value);
        EXPECT_EQ(missionResultText(c.value), c.mission) << int(c.value);
    }
}

TEST(VehicleNames, CurrentFlightMode)
{
    // PX4 packs its mode into the custom mode word, main mode in bits 16 to 23 and sub mode in
    // bits 24 to 31. So px4(4, 3) is 0x03040000, which reads as Hold.
    auto px4 = [](uint32_t main, uint32_t sub) { return (main << 16) | (sub << 24); };
    struct Case {
        AutopilotKind autopilot;
        VehicleKind vehicle;
        uint8_t baseMode;
        uint32_t customMode;
        const char *text;
    };
    // Bit 0 of baseMode says that customMode is in use. For PX4 and Other a clear bit makes the
    // text fall back to the base mode, so 64 with custom 77 gives "Mode 64"; ArduPilot's number is
    // read even when baseMode is 0. PX4's sub mode matters only for some main modes: px4(1, 5) is
    // plain Manual, while px4(4, 12) has no name and shows both parts.
    for (const auto &c : std::vector<Case>{
             {AutopilotKind::ArduPilot, VehicleKind::FixedWing, 1, 9, "Mode 9"},
             {AutopilotKind::ArduPilot, VehicleKind::FixedWing, 1, 18, "QHover"},
             {AutopilotKind::ArduPilot, VehicleKind::Multirotor, 0, 4, "Guided"},
             {AutopilotKind::ArduPilot, VehicleKind::Multirotor, 1, 8, "Mode 8"},
             {AutopilotKind::ArduPilot, VehicleKind::Boat, 1, 4, "Hold"},
             {AutopilotKind::ArduPilot, VehicleKind::Submarine, 1, 19, "Manual"},
             {AutopilotKind::Px4, VehicleKind::Multirotor, 0, px4(4, 3), "Mode 0"},
             {AutopilotKind::Px4, VehicleKind::Multirotor, 1, px4(4, 3), "Hold"},
             {AutopilotKind::Px4, VehicleKind::Multirotor, 1, px4(1, 5), "Manual"},
             {AutopilotKind::Px4, VehicleKind::Multirotor, 1, px4(3, 2), "Position"},
             {AutopilotKind::Px4, VehicleKind::Multirotor, 1, px4(3, 1), "Orbit"},
             {AutopilotKind::Px4, VehicleKind::Multirotor, 1, px4(4, 12), "Mode 4.12"},
             {AutopilotKind::Px4, VehicleKind::Multirotor, 1, px4(9, 0), "Mode 9.0"},
             {AutopilotKind::Other, VehicleKind::Multirotor, 1, 77, "Mode 77"},
             {AutopilotKind::Other, VehicleKind::Multirotor, 64, 77, "Mode 64"},
         }) {
        EXPECT_EQ(flightModeName(c.autopilot, c.vehicle, c.baseMode, c.customMode), c.text) << c.text;
    }
}

TEST(VehicleNames, ModesForActionsAndSetModeParameters)
{
    using A = AutopilotKind;
    using V = VehicleKind;
    struct Case {
        A autopilot;
        V vehicle;
        const char *hold, *ret, *land;
    };
    // On PX4 even a boat gets the three common names, while ArduPilot's answer depends on the
    // vehicle. Two actions may share a mode: a boat holds in order to land, and a submarine
    // surfaces both to return and to land.
    for (const auto &c : std::vector<Case>{{A::Px4, V::Boat, "Hold", "Return", "Land"},
                                           {A::ArduPilot, V::FixedWing, "Loiter", "RTL", ""},
                                           {A::ArduPilot, V::Vtol, "QLoiter", "RTL", "QLand"},
                                           {A::ArduPilot, V::Boat, "Hold", "RTL", "Hold"},
                                           {A::ArduPilot, V::Submarine, "PosHold", "Surface", "Surface"},
                                           {A::ArduPilot, V::Helicopter, "Loiter", "RTL", "Land"},
                                           {A::Other, V::Multirotor, "", "", ""},
                                           {A::None, V::Multirotor, "", "", ""}}) {
        EXPECT_EQ(modeForAction(c.autopilot, c.vehicle, ModeAction::Hold), c.hold);
        EXPECT_EQ(modeForAction(c.autopilot, c.vehicle, ModeAction::Return), c.ret);
        EXPECT_EQ(modeForAction(c.autopilot, c.vehicle, ModeAction::Land), c.land);
    }
    // The three values are the parameters of the set-mode command: 1 for "custom mode in use",
    // then the mode number, then a sub mode. ArduPilot has no sub mode and leaves the last at 0;
    // PX4's Return is main 4, sub 5.
    EXPECT_EQ(setModeParams(A::ArduPilot, V::Rover, "Guided"), (std::array<float, 3>{1, 15, 0}));
    // Names must match exactly, including case and trailing spaces, so callers should pass a name
    // as flightModeChoices gives it.
    EXPECT_FALSE(setModeParams(A::ArduPilot, V::Rover, "guided"));
    EXPECT_FALSE(setModeParams(A::ArduPilot, V::Rover, "Guided "));
    EXPECT_EQ(setModeParams(A::Px4, V::Multirotor, "Return"), (std::array<float, 3>{1, 4, 5}));
    EXPECT_FALSE(setModeParams(A::Other, V::Multirotor, "Return"));

    // Every offered mode resolves to parameters.
    for (A a : {A::ArduPilot, A::Px4})
        for (int v = 0; v <= 8; ++v)
            for (const auto &name : flightModeChoices(a, V(v)))
                EXPECT_TRUE(setModeParams(a, V(v), name)) << name;
    // The order of the choices counts as well as their content: a VTOL's list has to begin with a
    // hover mode.
    EXPECT_EQ(flightModeChoices(A::ArduPilot, V::Vtol).front(), "QHover");
    // The offered list is much shorter than the table of 26 copter modes counted below. A mode can
    // therefore have a name without being offered.
    EXPECT_EQ(flightModeChoices(A::ArduPilot, V::Multirotor).size(), 11u);
    EXPECT_EQ(flightModeChoices(A::Px4, V::Rover), (std::vector<std::string>{"Manual", "Hold", "Mission", "Return"}));
    EXPECT_TRUE(flightModeChoices(A::Other, V::Multirotor).empty());
    // These totals pin the size of each table, so adding or removing a mode means changing the
    // count here too.
    EXPECT_EQ(arduCopterModes().size(), 26u);
    EXPECT_EQ(arduPlaneModes().size(), 26u);
    EXPECT_EQ(arduRoverModes().size(), 14u);
    EXPECT_EQ(arduSubModes().size(), 9u);
    EXPECT_EQ(px4Modes().size(), 16u);
}

/*
 * Checks the station's MAVLink codec against node-mavlink, which runCodec runs and which answers
 * in lines of text. The tests compare the message table, commands, enum values and vehicle kinds,
 * then whole encoded frames, then the all-zero payload in both directions, and last the decoded
 * fields of reference frames against the JSON printed beside them. Frames cross between the two
 * sides as hex strings, so parseHex and ourFrame do the conversion here. Each test begins with
 * REQUIRE_NODE and asserts that runCodec gave a result before it reads any line of it.
 */
#include "tests/support/TestEnvironment.h"
#include "uas/MavlinkFrame.h"
#include "uas/MavlinkMessages.h"
#include "uas/VehicleNames.h"

#include "tests/geo/ReferenceTools.h"
#include "tests/uas/UasTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

using namespace vesk::uas::test;
using nlohmann::json;

namespace {

// Expands to an unbraced if whose body is a streamed statement, so the semicolon at the call site
// ends it. Use it as a statement of its own at the top of a test, because an else written after it
// would attach to this if.
#define REQUIRE_NODE()                                                                                                           \
    if (!haveReferencePackages())                                                                                                \
    VESK_MISSING_TOOL() << "node and the pinned node-mavlink packages are needed (scripts/setup installs them)"

// Uses a new parser for each call, so bytes left over from one string cannot join up with the
// next. A string holding one complete frame gives one entry, and a rejected or incomplete frame
// shows up as an empty result that the callers catch by checking the size.
std::vector<vesk::uas::MavlinkFrame> parseHex(const std::string &hex)
{
    const auto bytes = fromHex(hex);
    vesk::uas::MavlinkParser p;
    p.feed(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return p.takeFrames();
}

// Encodes with a new sender whose sequence is set by the caller. The system and component ids stay
// at the sender's defaults, 255 and 190, which is why the reference has to be given those same two
// numbers for the hex strings to match.
std::string ourFrame(const vesk::uas::MavlinkOutMessage &m, uint8_t seq)
{
    vesk::uas::MavlinkSender s;
    s.sequence = seq;
    return toHex(vesk::uas::mavlinkEncodeV2(s, m.id, m.payload));
}

// Reads a number that the reference may print either as a JSON number or as a string. JSON has no
// literal for NaN or infinity, so get<double> alone would throw on a field that arrives as text.
double num(const json &v)
{
    if (v.is_string())
        return vesk::geo::test::parseDouble(v.get<std::string>());
    return v.get<double>();
}

} // namespace

// Reads three shapes of line: "cmd NAME VALUE", "enum TYPE NAME VALUE" and "ID CRC_EXTRA LENGTH".
// The commands and enums are collected into maps first and checked after the loop, while the
// message rows are checked as they are read.
TEST(MavlinkReference, TablesCommandsAndEnumsMatchTheMappings)
{
    REQUIRE_NODE();
    const auto lines = runCodec("tables");
    ASSERT_TRUE(lines);
    std::map<std::string, long> cmds;
    std::map<std::string, long> enums;
    // Counts the message rows, so that an id in our table which the reference does not list shows
    // up as a difference in size below.
    size_t ids = 0;
    for (const auto &line : *lines) {
        const auto w = vesk::geo::test::words(line);
        // This test has to come before the plain three-word case. A command line also has three
        // words, and std::stol or std::stoul would throw on the word "cmd" if it were taken for a
        // message id.
        if (w.size() == 3 && w[0] == "cmd") {
            cmds[w[1]] = std::stol(w[2]);
        } else if (w.size() == 4 && w[0] == "enum") {
            // The type is part of the key because value names repeat between enums: ACCEPTED from
            // MavResult is stored as "MavResult.ACCEPTED" and cannot overwrite an entry of another
            // enum.
            enums[w[1] + "." + w[2]] = std::stol(w[3]);
        } else if (w.size() == 3) {
            const uint32_t id = static_cast<uint32_t>(std::stoul(w[0]));
            const auto extra = vesk::uas::mavlinkCrcExtra(id);
            // The second member says whether the id is in our table. Without it the first member
            // means nothing, so the test stops here instead of comparing it.
            ASSERT_TRUE(extra.second) << id;
            EXPECT_EQ(extra.first, std::stoul(w[1])) << "CRC_EXTRA of " << id;
            const unsigned theirs = static_cast<unsigned>(std::stoul(w[2]));
            // MISSION_CURRENT, MISSION_COUNT and MISSION_ACK grew extension
            // fields this station neither reads nor sends; the table keeps
            // the shorter lengths and longer payloads are kept whole.
            if (id == 42 || id == 44 || id == 47)
                EXPECT_LT(vesk::uas::mavlinkPayloadLength(id), theirs) << id;
            else
                EXPECT_EQ(vesk::uas::mavlinkPayloadLength(id), theirs) << "length of " << id;
            ++ids;
        }
    }
    // The loop proves that the reference's ids are in our table, and equal counts then show that
    // ours has no further ones.
    EXPECT_EQ(ids, vesk::uas::mavlinkMessageTable().size());
    const std::map<std::string, long> usedCommands = {
        {"NAV_WAYPOINT", 16},         {"NAV_LOITER_UNLIM", 17},
        {"NAV_RETURN_TO_LAUNCH", 20}, {"NAV_LAND", 21},
        {"NAV_TAKEOFF", 22},          {"DO_ORBIT", 34},
        {"NAV_VTOL_TAKEOFF", 84},     {"NAV_VTOL_LAND", 85},
        {"DO_SET_MODE", 176},         {"DO_CHANGE_SPEED", 178},
        {"DO_LAND_START", 189},       {"DO_REPOSITION", 192},
        {"DO_SET_ROI_LOCATION", 195}, {"DO_SET_ROI_NONE", 197},
        {"MISSION_START", 300},       {"COMPONENT_ARM_DISARM", 400},
        {"REQUEST_MESSAGE", 512},     {"IMAGE_START_CAPTURE", 2000},
    };
    // operator[] gives 0 for a name the reference does not have. None of the expected commands is
    // 0, so a missing name still fails the comparison.
    for (const auto &[name, value] : usedCommands)
        EXPECT_EQ(cmds[name], value) << name;
    const std::map<std::string, long> usedEnums = {
        {"MavResult.ACCEPTED", 0},
        {"MavResult.FAILED", 4},
        {"MavResult.IN_PROGRESS", 5},
        {"MavResult.CANCELLED", 6},
        {"MavMissionResult.NO_SPACE", 4},
        {"MavMissionResult.INVALID_SEQUENCE", 13},
        {"MavMissionResult.DENIED", 14},
        {"MavMissionResult.OPERATION_CANCELLED", 15},
        {"MavFrame.GLOBAL", 0},
        {"MavFrame.MISSION", 2},
        {"MavFrame.GLOBAL_INT", 5},
        {"MavFrame.GLOBAL_RELATIVE_ALT_INT", 6},
        {"MavType.GCS", 6},
        {"MavType.PARAFOIL", 28},
        {"MavType.DECAROTOR", 35},
        {"MavType.GIMBAL", 26},
        {"MavType.ONBOARD_CONTROLLER", 18},
        {"MavType.ADSB", 27},
        {"MavType.CAMERA", 30},
        {"MavType.CHARGING_STATION", 31},
        {"MavType.BATTERY", 36},
        {"MavType.SUBMARINE", 12},
        {"MavAutopilot.ARDUPILOTMEGA", 3},
        {"MavAutopilot.PX4", 12},
        {"MavAutopilot.INVALID", 8},
        {"MavState.ACTIVE", 4},
        {"MavModeFlag.SAFETY_ARMED", 128},
        {"MavModeFlag.CUSTOM_MODE_ENABLED", 1},
        {"MavLandedState.ON_GROUND", 1},
        {"MavLandedState.LANDING", 4},
        {"GpsFixType.RTK_FIXED", 6},
        {"GpsFixType.PPP", 8},
    };
    // Zero is a real value here, as in MavResult.ACCEPTED, so a missing name is turned into -1
    // rather than the 0 that operator[] would give. Asking count first also keeps operator[] from
    // inserting new keys into enums, which is walked again below for the vehicle types.
    for (const auto &[name, value] : usedEnums)
        EXPECT_EQ(enums.count(name) ? enums[name] : -1, value) << name;
    // Every MAV_TYPE the mappings know folds into its kind by the
    // reference's own name for it; the types not listed here are "Other".
    const std::map<std::string, vesk::uas::VehicleKind> kinds = {
        {"GENERIC", vesk::uas::VehicleKind::Unknown},
        {"QUADROTOR", vesk::uas::VehicleKind::Multirotor},
        {"COAXIAL", vesk::uas::VehicleKind::Multirotor},
        {"HEXAROTOR", vesk::uas::VehicleKind::Multirotor},
        {"OCTOROTOR", vesk::uas::VehicleKind::Multirotor},
        {"TRICOPTER", vesk::uas::VehicleKind::Multirotor},
        {"DODECAROTOR", vesk::uas::VehicleKind::Multirotor},
        {"DECAROTOR", vesk::uas::VehicleKind::Multirotor},
        {"HELICOPTER", vesk::uas::VehicleKind::Helicopter},
        {"FIXED_WING", vesk::uas::VehicleKind::FixedWing},
        {"FLAPPING_WING", vesk::uas::VehicleKind::FixedWing},
        {"PARAFOIL", vesk::uas::VehicleKind::FixedWing},
        {"VTOL_TAILSITTER_DUOROTOR", vesk::uas::VehicleKind::Vtol},
        {"VTOL_TAILSITTER_QUADROTOR", vesk::uas::VehicleKind::Vtol},
        {"VTOL_TILTROTOR", vesk::uas::VehicleKind::Vtol},
        {"VTOL_FIXEDROTOR", vesk::uas::VehicleKind::Vtol},
        {"VTOL_TAILSITTER", vesk::uas::VehicleKind::Vtol},
        {"VTOL_TILTWING", vesk::uas::VehicleKind::Vtol},
        {"VTOL_RESERVED5", vesk::uas::VehicleKind::Vtol},
        {"GROUND_ROVER", vesk::uas::VehicleKind::Rover},
        {"SURFACE_BOAT", vesk::uas::VehicleKind::Boat},
        {"SUBMARINE", vesk::uas::VehicleKind::Submarine},
    };
    // Unknown and Other share the text "Vehicle", so comparing names cannot tell these two apart.
    // The comparison of the kinds themselves in the loop below does that.
    const std::map<vesk::uas::VehicleKind, std::string> names = {
        {vesk::uas::VehicleKind::Unknown, "Vehicle"},
        {vesk::uas::VehicleKind::Multirotor, "Multirotor"},
        {vesk::uas::VehicleKind::Helicopter, "Helicopter"},
        {vesk::uas::VehicleKind::FixedWing, "Fixed wing"},
        {vesk::uas::VehicleKind::Vtol, "VTOL"},
        {vesk::uas::VehicleKind::Rover, "Rover"},
        {vesk::uas::VehicleKind::Boat, "Boat"},
        {vesk::uas::VehicleKind::Submarine, "Submarine"},
        {vesk::uas::VehicleKind::Other, "Vehicle"},
    };
    size_t types = 0;
    for (const auto &[name, value] : enums) {
        // rfind with position 0 can match only at the start of the string, so this keeps the keys
        // that begin with "MavType.".
        if (name.rfind("MavType.", 0) != 0)
            continue;
        ++types;
        // The prefix "MavType." is 8 characters long, so "MavType.QUADROTOR" becomes "QUADROTOR",
        // the form used as key in kinds.
        const std::string type = name.substr(8);
        const auto listed = kinds.find(type);
        // A type that is not listed is expected to be Other. GIMBAL, for example, has no entry in
        // kinds, so a new type in the reference needs an entry only if it is meant to fold into a
        // specific kind.
        const vesk::uas::VehicleKind want = listed == kinds.end() ? vesk::uas::VehicleKind::Other : listed->second;
        // The range is checked before the cast to uint8_t, since 256 would otherwise wrap to 0 and
        // be tested as GENERIC.
        ASSERT_GE(value, 0) << name;
        ASSERT_LE(value, 255) << name;
        const vesk::uas::VehicleKind got = vesk::uas::vehicleCategory(static_cast<uint8_t>(value));
        EXPECT_EQ(int(got), int(want)) << name << " (" << value << ")";
        // The name is made from the kind we got and compared with the name of the kind we want.
        // names.at throws for a kind without an entry, so a new VehicleKind used in kinds has to
        // be added to names too.
        EXPECT_EQ(vesk::uas::vehicleTypeName(got), names.at(want)) << name;
    }
    // Guards the loop above, which would pass without checking anything if the reference printed
    // no MavType lines.
    EXPECT_GT(types, 40u) << "the reference lists the vehicle types";
    // Checks the other direction. A misspelt key in kinds would never be looked up by the loop
    // above, and its real type would be expected as Other.
    for (const auto &[type, kind] : kinds)
        EXPECT_TRUE(enums.count("MavType." + type)) << "the reference has no MAV_TYPE " << type;
}

// Compares complete frames as hex, so header, field order, zero trimming and checksum all have to
// agree. A difference in one byte of any of them fails the case.
TEST(MavlinkReference, OurFramesAreByteIdenticalToNodeMavlink)
{
    REQUIRE_NODE();
    // One item with values that are easy to tell apart in the bytes. Latitude 47.3977419 travels
    // as 473977419, degrees times 1e7, and the negative longitude and param4 cover the sign. The
    // fields not set here keep their defaults, so the JSON for MISSION_ITEM_INT below depends on
    // those, as with autocontinue 1.
    vesk::uas::MissionItem item;
    item.command = 16;
    item.frame = 6;
    item.param1 = 2.5f;
    item.param4 = -1.25f;
    item.latitude = 47.3977419;
    item.longitude = -8.5455938;
    item.altitude = 35.5f;
    struct Case {
        vesk::uas::MavlinkOutMessage ours;
        std::string node;
    };
    // Each entry pairs our encoder's result with the reference's message name and fields, and both
    // must describe the same values. Positions are degrees on our side and scaled integers in the
    // JSON: -33.85 becomes -338500000 and 47.5 becomes 475000000. The JSON also spells out what
    // our encoders fill in by themselves, such as frame 5 to 195's COMMAND_INT or typeMask 3576,
    // so changing such a constant means changing it here as well.
    const std::vector<Case> cases = {
        {vesk::uas::encodeHeartbeat(),
         R"(HEARTBEAT {"type":6,"autopilot":8,"baseMode":0,"customMode":0,"systemStatus":4,"mavlinkVersion":3})"},
        {vesk::uas::encodeMissionCount(1, 1, 7, 0),
         R"(MISSION_COUNT {"count":7,"targetSystem":1,"targetComponent":1,"missionType":0})"},
        {vesk::uas::encodeCommandLong(1, 1, 176, {1, 4, 0, 0, 0, 0, 0}, 2),
         R"(COMMAND_LONG {"_param1":1,"_param2":4,"_param3":0,"_param4":0,"_param5":0,"_param6":0,"_param7":0,"command":176,"targetSystem":1,"targetComponent":1,"confirmation":2})"},
        {vesk::uas::encodeCommandInt(3, 4, 5, 195, 0.5f, 0, 0, 0, -33.85, 151.2, 12.5f),
         R"(COMMAND_INT {"_param1":0.5,"_param2":0,"_param3":0,"_param4":0,"_param5":-338500000,"_param6":1512000000,"_param7":12.5,"command":195,"targetSystem":3,"targetComponent":4,"frame":5,"current":0,"autocontinue":0})"},
        {vesk::uas::encodeMissionItemInt(1, 1, 3, item, 0),
         R"(MISSION_ITEM_INT {"param1":2.5,"param2":0,"param3":0,"param4":-1.25,"x":473977419,"y":-85455938,"z":35.5,"seq":3,"command":16,"targetSystem":1,"targetComponent":1,"frame":6,"current":0,"autocontinue":1,"missionType":0})"},
        {vesk::uas::encodeMissionRequestList(1, 1, 0),
         R"(MISSION_REQUEST_LIST {"targetSystem":1,"targetComponent":1,"missionType":0})"},
        {vesk::uas::encodeMissionRequestInt(1, 1, 300, 0),
         R"(MISSION_REQUEST_INT {"seq":300,"targetSystem":1,"targetComponent":1,"missionType":0})"},
        {vesk::uas::encodeMissionAck(1, 1, 0, 0),
         R"(MISSION_ACK {"targetSystem":1,"targetComponent":1,"type":0,"missionType":0})"},
        {vesk::uas::encodeRequestDataStream(1, 1, 0, 4, 1),
         R"(REQUEST_DATA_STREAM {"reqMessageRate":4,"targetSystem":1,"targetComponent":1,"reqStreamId":0,"startStop":1})"},
        {vesk::uas::encodeSetPositionTargetGlobalInt(1, 1, 47.5, 8.25, 30),
         R"(SET_POSITION_TARGET_GLOBAL_INT {"timeBootMs":0,"latInt":475000000,"lonInt":82500000,"alt":30,"vx":0,"vy":0,"vz":0,"afx":0,"afy":0,"afz":0,"yaw":0,"yawRate":0,"typeMask":3576,"targetSystem":1,"targetComponent":1,"coordinateFrame":6})"},
    };
    std::vector<std::string> input;
    // Appends the sequence, system id and component id to each line. The sequence is the case's
    // index, so the frames differ in their headers too, and an answer in the wrong order would not
    // match. 255 and 190 are the defaults that ourFrame leaves in its sender.
    for (size_t i = 0; i < cases.size(); ++i)
        input.push_back(cases[i].node + " " + std::to_string(i) + " 255 190");
    const auto out = runCodec("encode", input);
    ASSERT_TRUE(out);
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(out->size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ourFrame(cases[i].ours, static_cast<uint8_t>(i)), (*out)[i]) << cases[i].node;
}

// The two encoders differ on purpose for this payload, so it cannot be one of the byte-for-byte
// cases above. It is checked by letting each side read the other's frame.
TEST(MavlinkReference, AllZeroPayloadKeepsOneByteAndBothSidesReadIt)
{
    REQUIRE_NODE();
    // node-mavlink trims an all-zero payload to nothing; this station keeps
    // one byte as MAVLink 2 asks. Each side reads the other's frame.
    const auto node = runCodec("encode", {R"(MISSION_ITEM_REACHED {"seq":0} 0 1 1)"});
    // The first half of the condition keeps size() from being called on an empty result.
    ASSERT_TRUE(node && node->size() == 1);
    const auto nodeFrame = fromHex((*node)[0]);
    // Byte 1 of the header is the payload length, so the reference sent no payload bytes at all.
    EXPECT_EQ(nodeFrame[1], 0);
    const auto parsed = parseHex((*node)[0]);
    ASSERT_EQ(parsed.size(), 1u);
    // The parser fills the missing bytes with zeros up to the table length of 2, so a decoder can
    // read seq without checking how much was sent.
    EXPECT_EQ(parsed[0].payload, (std::vector<uint8_t>{0, 0}));

    vesk::uas::MavlinkSender s;
    const auto ours = vesk::uas::mavlinkEncodeV2(s, 46, {0, 0});
    // Of the two zero bytes one is trimmed and one stays, so the length is 1 and not 0.
    EXPECT_EQ(ours[1], 1);
    const auto decoded = runCodec("decode", {toHex(ours)});
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ((*decoded)[0], R"(46 1 0 {"seq":0})");
}

// Each line holds the id, the frame as MAVLink 2 hex, the frame as MAVLink 1 hex and the field
// values as JSON. Both versions go through the same parser, decoder and comparisons, so the
// expected values come from the reference and not from numbers typed in here.
TEST(MavlinkReference, NodeFramesOfEveryKnownIdDecodeFieldByField)
{
    REQUIRE_NODE();
    const auto lines = runCodec("frames");
    ASSERT_TRUE(lines);
    // The message table has 27 entries as well, so a message added to it needs this count raised
    // along with the reference's frames.
    ASSERT_EQ(lines->size(), 27u);
    for (const auto &line : *lines) {
        const auto w = vesk::geo::test::words(line);
        ASSERT_GE(w.size(), 4u);
        const uint32_t id = static_cast<uint32_t>(std::stoul(w[0]));
        // The JSON is cut from the line itself and not taken from the split words, because a text
        // value containing a space would be spread over several of them.
        const json f = json::parse(line.substr(line.find('{')));
        for (int version : {2, 1}) {
            const std::string &hex = version == 2 ? w[1] : w[2];
            // A dash stands for a version with no frame. MAVLink 1 has a one-byte message id, so
            // ids such as 265 and 285 cannot be sent in it.
            if (hex == "-")
                continue;
            const auto frames = parseHex(hex);
            ASSERT_EQ(frames.size(), 1u) << id << " v" << version;
            const auto &fr = frames[0];
            EXPECT_EQ(fr.version, version);
            EXPECT_EQ(fr.messageId, id);
            EXPECT_EQ(fr.systemId, 1);
            // The sequence is a single byte, so the id is reduced to fit: 77 stays 77, while 285
            // gives 29.
            EXPECT_EQ(fr.sequence, id % 256);
            const auto raw = fromHex(hex);
            // The payload starts after 10 header bytes in MAVLink 2 and after 6 in MAVLink 1. The
            // length is byte 1 in both, so raw[1] serves for either version.
            const size_t h = version == 2 ? 10 : 6;
            ASSERT_EQ(fr.payloadLength, raw[1]);
            // Compares only the bytes that were sent. The parsed payload can be longer, because
            // trimmed zeros are put back up to the table length.
            EXPECT_TRUE(std::equal(raw.begin() + h, raw.begin() + h + raw[1], fr.payload.begin())) << id;
            const auto m = vesk::uas::decodeMavlinkMessage(fr);
            const std::string at = "id " + std::to_string(id) + " v" + std::to_string(version);
            // std::get throws if the decoder produced another message type, so each case checks
            // the type as well as the fields.
            switch (id) {
            case 0: {
                const auto &x = std::get<vesk::uas::MavHeartbeat>(*m);
                EXPECT_EQ(x.customMode, f["customMode"].get<uint32_t>()) << at;
                EXPECT_EQ(x.type, f["type"].get<int>()) << at;
                EXPECT_EQ(x.autopilot, f["autopilot"].get<int>()) << at;
                EXPECT_EQ(x.baseMode, f["baseMode"].get<int>()) << at;
                EXPECT_EQ(x.systemStatus, f["systemStatus"].get<int>()) << at;
                break;
            }
            case 1: {
                // Voltage is absent for 0 and 65535 millivolts, and current and remaining charge
                // are absent when negative. Present values are scaled, so 12600 becomes 12.6 volts
                // and 250 becomes 2.5 amperes, while the percentage is kept as it is.
                const auto &x = std::get<vesk::uas::MavSysStatus>(*m);
                const int mv = f["voltageBattery"], ca = f["currentBattery"], pct = f["batteryRemaining"];
                EXPECT_EQ(x.batteryVoltage.has_value(), mv != 0 && mv != 65535) << at;
                if (x.batteryVoltage)
                    EXPECT_DOUBLE_EQ(*x.batteryVoltage, mv / 1000.0) << at;
                EXPECT_EQ(x.batteryCurrent.has_value(), ca >= 0) << at;
                if (x.batteryCurrent)
                    EXPECT_DOUBLE_EQ(*x.batteryCurrent, ca / 100.0) << at;
                EXPECT_EQ(x.batteryRemaining, pct >= 0 ? std::optional<int>(pct) : std::nullopt) << at;
                break;
            }
            case 24: {
                // hdop and satellites are optional and are read here directly, so the reference
                // frame has to carry known values. An eph of 65535 or a count of 255 would leave
                // them empty.
                const auto &x = std::get<vesk::uas::MavGpsRaw>(*m);
                EXPECT_DOUBLE_EQ(x.latitude, f["lat"].get<int>() / 1e7) << at;
                EXPECT_DOUBLE_EQ(x.longitude, f["lon"].get<int>() / 1e7) << at;
                EXPECT_DOUBLE_EQ(x.altitude, f["alt"].get<int>() / 1000.0) << at;
                EXPECT_DOUBLE_EQ(*x.hdop, f["eph"].get<int>() / 100.0) << at;
                EXPECT_EQ(x.fixType, f["fixType"].get<int>()) << at;
                EXPECT_EQ(*x.satellites, f["satellitesVisible"].get<int>()) << at;
                break;
            }
            case 30: {
                const auto &x = std::get<vesk::uas::MavAttitude>(*m);
                // The wire carries radians and the decoder gives degrees, with 57.29577951308232
                // being 180 divided by pi. Only yaw is wrapped into the 0 to 360 range; roll and
                // pitch keep their sign.
                EXPECT_NEAR(x.roll, num(f["roll"]) * 57.29577951308232, 1e-9) << at;
                EXPECT_NEAR(x.pitch, num(f["pitch"]) * 57.29577951308232, 1e-9) << at;
                EXPECT_NEAR(x.yaw, vesk::uas::wrapDegrees360(num(f["yaw"]) * 57.29577951308232), 1e-9) << at;
                EXPECT_EQ(x.bootMs, f["timeBootMs"].get<uint32_t>()) << at;
                break;
            }
            case 33: {
                const auto &x = std::get<vesk::uas::MavGlobalPosition>(*m);
                // Positions are scaled by 1e7, altitudes by 1000 from millimetres, and speeds and
                // heading by 100, so a raw hdg of 35999 reads as 359.99 degrees. The heading is
                // optional, and the frame must hold a known one for this read.
                EXPECT_DOUBLE_EQ(x.latitude, f["lat"].get<int>() / 1e7) << at;
                EXPECT_DOUBLE_EQ(x.longitude, f["lon"].get<int>() / 1e7) << at;
                EXPECT_DOUBLE_EQ(x.altitude, f["alt"].get<int>() / 1000.0) << at;
                EXPECT_DOUBLE_EQ(x.relativeAltitude, f["relativeAlt"].get<int>() / 1000.0) << at;
                EXPECT_DOUBLE_EQ(x.vx, f["vx"].get<int>() / 100.0) << at;
                EXPECT_DOUBLE_EQ(x.vy, f["vy"].get<int>() / 100.0) << at;
                EXPECT_DOUBLE_EQ(x.vz, f["vz"].get<int>() / 100.0) << at;
                EXPECT_DOUBLE_EQ(*x.heading, f["hdg"].get<int>() / 100.0) << at;
                EXPECT_EQ(x.bootMs, f["timeBootMs"].get<uint32_t>()) << at;
                break;
            }
            case 74: {
                const auto &x = std::get<vesk::uas::MavVfrHud>(*m);
                EXPECT_DOUBLE_EQ(x.airspeed, num(f["airspeed"])) << at;
                EXPECT_DOUBLE_EQ(x.groundSpeed, num(f["groundspeed"])) << at;
                EXPECT_DOUBLE_EQ(x.climbRate, num(f["climb"])) << at;
                // The heading is a signed whole number of degrees and is wrapped, so -90 is
                // expected as 270.
                EXPECT_DOUBLE_EQ(x.heading, vesk::uas::wrapDegrees360(f["heading"].get<int>())) << at;
                break;
            }
            case 77: {
                const auto &x = std::get<vesk::uas::MavCommandAck>(*m);
                EXPECT_EQ(x.command, f["command"].get<int>()) << at;
                EXPECT_EQ(x.result, f["result"].get<int>()) << at;
                break;
            }
            case 40:
            case 51: {
                // Both request ids decode to the same type, so code handling a mission request
                // need not care which of the two the vehicle sent.
                const auto &x = std::get<vesk::uas::MavMissionRequest>(*m);
                EXPECT_EQ(x.sequence, f["seq"].get<int>()) << at;
                EXPECT_EQ(x.missionType, f["missionType"].get<int>()) << at;
                break;
            }
            case 47: {
                const auto &x = std::get<vesk::uas::MavMissionAck>(*m);
                EXPECT_EQ(x.result, f["type"].get<int>()) << at;
                EXPECT_EQ(x.missionType, f["missionType"].get<int>()) << at;
                break;
            }
            case 42: {
                const auto &x = std::get<vesk::uas::MavMissionCurrent>(*m);
                EXPECT_EQ(x.sequence, f["seq"].get<int>()) << at;
                // total is optional, and an empty optional never equals an int. This line
                // therefore also checks that the field was recognised as sent.
                EXPECT_EQ(x.total, f["total"].get<int>()) << at;
                break;
            }
            case 2: EXPECT_EQ(std::get<vesk::uas::MavSystemTime>(*m).bootMs, f["timeBootMs"].get<uint32_t>()) << at; break;
            case 44: {
                const auto &x = std::get<vesk::uas::MavMissionCount>(*m);
                EXPECT_EQ(x.count, f["count"].get<int>()) << at;
                EXPECT_EQ(x.missionType, f["missionType"].get<int>()) << at;
                break;
            }
            case 73: {
                // The JSON numbers are doubles, so they are narrowed to float before the exact
                // comparison with the float members. Latitude and longitude are doubles made from
                // integers and are compared as such.
                const auto &x = std::get<vesk::uas::MavMissionItem>(*m);
                EXPECT_EQ(x.sequence, f["seq"].get<int>()) << at;
                EXPECT_EQ(x.missionType, f["missionType"].get<int>()) << at;
                EXPECT_EQ(x.item.command, f["command"].get<int>()) << at;
                EXPECT_EQ(x.item.frame, f["frame"].get<int>()) << at;
                EXPECT_EQ(x.item.autocontinue, f["autocontinue"].get<int>() != 0) << at;
                EXPECT_EQ(x.item.param1, float(num(f["param1"]))) << at;
                EXPECT_EQ(x.item.param4, float(num(f["param4"]))) << at;
                EXPECT_DOUBLE_EQ(x.item.latitude, f["x"].get<int>() / 1e7) << at;
                EXPECT_DOUBLE_EQ(x.item.longitude, f["y"].get<int>() / 1e7) << at;
                EXPECT_EQ(x.item.altitude, float(num(f["z"]))) << at;
                break;
            }
            case 46: EXPECT_EQ(std::get<vesk::uas::MavMissionItemReached>(*m).sequence, f["seq"].get<int>()) << at; break;
            case 242: {
                const auto &x = std::get<vesk::uas::MavHomePosition>(*m);
                EXPECT_DOUBLE_EQ(x.latitude, f["latitude"].get<int>() / 1e7) << at;
                EXPECT_DOUBLE_EQ(x.longitude, f["longitude"].get<int>() / 1e7) << at;
                EXPECT_DOUBLE_EQ(x.altitude, f["altitude"].get<int>() / 1000.0) << at;
                break;
            }
            case 245:
                EXPECT_EQ(std::get<vesk::uas::MavExtendedSysState>(*m).landedState, f["landedState"].get<int>()) << at;
                break;
            case 253: {
                const auto &x = std::get<vesk::uas::MavStatusText>(*m);
                EXPECT_EQ(x.severity, f["severity"].get<int>()) << at;
                EXPECT_EQ(x.text, f["text"].get<std::string>()) << at;
                break;
            }
            case 265: {
                const auto &x = std::get<vesk::uas::MavMountOrientation>(*m);
                EXPECT_DOUBLE_EQ(x.pitch, num(f["pitch"])) << at;
                EXPECT_DOUBLE_EQ(x.yaw, num(f["yaw"])) << at;
                break;
            }
            case 285: {
                const auto &x = std::get<vesk::uas::MavGimbalAttitude>(*m);
                // The quaternion is ordered w, x, y, z. Pitch comes from the arcsine: with w and y
                // both near 0.7071 and the others zero, 2 * (w * y) is 1 and the pitch is 90
                // degrees. Yaw stays in atan2's range of -180 to 180 and is not wrapped to 360.
                const double w = num(f["q"][0]), qx = num(f["q"][1]), qy = num(f["q"][2]), qz = num(f["q"][3]);
                EXPECT_NEAR(x.pitch, std::asin(2 * (w * qy - qx * qz)) * 57.29577951308232, 1e-9) << at;
                EXPECT_NEAR(x.yaw, std::atan2(2 * (w * qz + qx * qy), 1 - 2 * (qy * qy + qz * qz)) * 57.29577951308232, 1e-9)
                    << at;
                const int flags = f["flags"];
                // Yaw is absolute when 0x40 is set, or when 0x10 is set without 0x20. So 0x10 and
                // 0x70 are absolute, while 0x30 and 0 are not.
                EXPECT_EQ(x.yawAbsolute, (flags & 0x40) != 0 || (flags & 0x30) == 0x10) << at;
                break;
            }
            // Ids such as 66 are in the table, so the parser accepts their frames, but the decoder
            // has no type for them and must return nothing. An id that gains a decoded type needs
            // its own case above, or it fails here.
            default: EXPECT_FALSE(m) << at;
            }
        }
    }
}

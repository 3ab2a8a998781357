#pragma once

#include "uas/MavlinkMessages.h"
#include "uas/VehicleState.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Reading the mission an aircraft holds (MISSION_REQUEST_LIST, then one
// MISSION_REQUEST_INT per item until the last, then MISSION_ACK) and the
// verdict against the items this station uploaded. Mission type 0.
namespace vesk::uas {

// Whether the item an aircraft reports (`held`) flies as the one this
// station sent, compared on what the autopilot keeps of it: the command;
// for a command with a position, the frame (the integer and float forms of
// a frame are one), latitude and longitude to 1e-7 degrees and the
// altitude to the centimetre an ArduPilot stores; for a command without
// one (a return, a speed change), neither frame nor position; and the
// parameters the command uses. An ArduPilot keeps only some parameters of
// each command (a waypoint's hold and radii, not its yaw; a take-off's
// pitch and height, not its place); any other autopilot is compared on all
// four, a NaN matching a NaN or 0. `homeSlot` compares the command only:
// an ArduPilot puts its own home in item 0.
bool sameMissionItem(const MissionItem &sent, const MissionItem &held, bool homeSlot,
                     AutopilotKind autopilot = AutopilotKind::None);

class MissionReadBack {
public:
    enum State { Idle = 0, Reading = 1, Done = 2, Failed = 3 };
    enum Verdict { Unknown = 0, None = 1, Drawn = 2, Other = 3 };

    // Resends after this many silent periods in a row end the read-back.
    static constexpr int maxRetries = 5;
    // Items whose sequence is not the one asked for, tolerated in all
    // before the read-back ends: an aircraft that keeps answering out of
    // order never holds the reading open. The bound is this or twice the
    // count, whichever is more: another station reading the same aircraft
    // at the same time is heard too, each of its answers once.
    static constexpr int maxStrayItems = 32;
    // A count at or above this is no mission (65,535 is "none" in MAVLink's
    // 16-bit counts and no autopilot holds that many).
    static constexpr std::size_t countLimit = 65535;

    // Begins a reading; `expected` are the items this station last uploaded
    // (empty: none). Returns the MISSION_REQUEST_LIST to send.
    MavlinkOutMessage start(const VehicleTarget &target, std::vector<MissionItem> expected);
    // Each returns the message to send next (a request or the closing
    // acknowledgement), or nothing.
    std::optional<MavlinkOutMessage> onCount(const MavMissionCount &count);
    std::optional<MavlinkOutMessage> onItem(const MavMissionItem &item);
    std::optional<MavlinkOutMessage> onTimeout();
    // Ends a running reading: Failed with `why`.
    void abandon(const std::string &why);

    State state() const { return m_state; }
    bool isReading() const { return m_state == Reading; }
    Verdict verdict() const { return m_verdict; }
    // The number of items the aircraft reported (0 before its count).
    std::size_t count() const { return m_count; }
    // The id of the mission counted, when the aircraft gave one (0 otherwise).
    uint32_t missionId() const { return m_missionId; }
    const std::string &message() const { return m_message; }

private:
    std::optional<MavlinkOutMessage> finish(Verdict verdict);
    MavlinkOutMessage requestFor(uint16_t sequence);

    VehicleTarget m_target;
    std::vector<MissionItem> m_expected;
    State m_state = Idle;
    Verdict m_verdict = Unknown;
    std::size_t m_count = 0;
    uint16_t m_next = 0;
    bool m_counted = false;
    std::optional<MavlinkOutMessage> m_lastSent;
    int m_retries = 0;
    int m_stray = 0;
    uint32_t m_missionId = 0;
    std::string m_message;
};

} // namespace vesk::uas

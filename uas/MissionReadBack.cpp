#include "uas/MissionReadBack.h"

#include <algorithm>
#include <cmath>

namespace vesk::uas {

namespace {

// MAV_FRAME values that mean the same reference, folded onto one.
uint8_t frameClass(uint8_t frame)
{
    switch (frame) {
    case 5: return 0;   // global, integer form
    case 6: return 3;   // above home, integer form
    case 11: return 10; // above terrain, integer form
    default: return frame;
    }
}

// Mission commands whose x, y and z carry no position: an autopilot may
// report them in any frame and with any (unused) coordinates.
bool withoutPosition(uint16_t command)
{
    switch (command) {
    case 20:   // NAV_RETURN_TO_LAUNCH
    case 93:   // NAV_DELAY
    case 112:  // CONDITION_DELAY
    case 114:  // CONDITION_DISTANCE
    case 115:  // CONDITION_YAW
    case 177:  // DO_JUMP
    case 178:  // DO_CHANGE_SPEED
    case 181:  // DO_SET_RELAY
    case 183:  // DO_SET_SERVO
    case 197:  // DO_SET_ROI_NONE
    case 206:  // DO_SET_CAM_TRIGG_DIST
    case 2000: // IMAGE_START_CAPTURE
    case 2001: // IMAGE_STOP_CAPTURE
        return true;
    default: return false;
    }
}

// What an ArduPilot keeps of an item: which of param1 to param4 (bits 0 to
// 3), and whether its latitude and longitude count. Commands not listed
// are kept whole.
struct Kept {
    unsigned params = 0xF;
    bool place = true;
};

Kept ardupilotKeeps(uint16_t command)
{
    switch (command) {
    case 16: return {0x7, true};   // WAYPOINT: hold, acceptance and pass radius; no yaw
    case 17: return {0x4, true};   // LOITER_UNLIM: radius; no yaw
    case 20: return {0x0, false};  // RETURN_TO_LAUNCH: nothing
    case 21: return {0x3, true};   // LAND: abort height, precision landing; no yaw
    case 22: return {0x1, false};  // TAKEOFF: minimum pitch and the height, where it stands
    case 84: return {0x0, false};  // VTOL_TAKEOFF: the height, where it stands
    case 85: return {0x1, true};   // VTOL_LAND: its options; no yaw
    case 178: return {0x7, false}; // DO_CHANGE_SPEED: kind, speed, throttle
    default: return {};
    }
}

bool sameParam(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) == std::isnan(b) || (std::isnan(a) ? b : a) == 0.0f;
    return std::fabs(a - b) <= 1e-3f * std::max(1.0f, std::max(std::fabs(a), std::fabs(b)));
}

// Altitudes to the centimetre an ArduPilot keeps (it cuts, not rounds), and
// the float's own rounding on top.
bool sameAltitude(float a, float b)
{
    return std::fabs(a - b) <= 0.01f + 1e-6f * std::max(1.0f, std::max(std::fabs(a), std::fabs(b)));
}

} // namespace

bool sameMissionItem(const MissionItem &sent, const MissionItem &held, bool homeSlot, AutopilotKind autopilot)
{
    if (sent.command != held.command)
        return false;
    if (homeSlot)
        return true;
    const Kept kept = autopilot == AutopilotKind::ArduPilot ? ardupilotKeeps(sent.command) : Kept{};
    const float sentParams[] = {sent.param1, sent.param2, sent.param3, sent.param4};
    const float heldParams[] = {held.param1, held.param2, held.param3, held.param4};
    for (unsigned i = 0; i < 4; ++i)
        if ((kept.params & (1u << i)) && !sameParam(sentParams[i], heldParams[i]))
            return false;
    if (withoutPosition(sent.command))
        return true;
    if (frameClass(sent.frame) != frameClass(held.frame) || !sameAltitude(sent.altitude, held.altitude))
        return false;
    return !kept.place ||
           (degreesE7(sent.latitude) == degreesE7(held.latitude) && degreesE7(sent.longitude) == degreesE7(held.longitude));
}

MavlinkOutMessage MissionReadBack::start(const VehicleTarget &target, std::vector<MissionItem> expected)
{
    m_target = target;
    m_expected = std::move(expected);
    m_state = Reading;
    m_verdict = Unknown;
    m_count = 0;
    m_next = 0;
    m_counted = false;
    m_retries = 0;
    m_stray = 0;
    m_missionId = 0;
    m_message.clear();
    m_lastSent = encodeMissionRequestList(m_target.sysId, m_target.compId, 0);
    return *m_lastSent;
}

MavlinkOutMessage MissionReadBack::requestFor(uint16_t sequence)
{
    m_lastSent = encodeMissionRequestInt(m_target.sysId, m_target.compId, sequence, 0);
    return *m_lastSent;
}

std::optional<MavlinkOutMessage> MissionReadBack::finish(Verdict verdict)
{
    m_state = Done;
    m_verdict = verdict;
    m_lastSent.reset();
    return encodeMissionAck(m_target.sysId, m_target.compId, 0, 0);
}

std::optional<MavlinkOutMessage> MissionReadBack::onCount(const MavMissionCount &count)
{
    if (m_state != Reading || m_counted || count.missionType != 0)
        return std::nullopt;
    m_counted = true;
    m_retries = 0;
    m_count = count.count;
    m_missionId = count.opaqueId;
    if (m_count >= countLimit) {
        m_state = Failed;
        m_lastSent.reset();
        m_message = "The aircraft reported 65,535 route points, which no autopilot holds.";
        return std::nullopt;
    }
    if (m_count == 0)
        return finish(None);
    // Only a route of the uploaded length can be the uploaded one; any other
    // needs no item read to tell.
    if (m_expected.empty() || m_count != m_expected.size())
        return finish(Other);
    return requestFor(0);
}

std::optional<MavlinkOutMessage> MissionReadBack::onItem(const MavMissionItem &item)
{
    if (m_state != Reading || !m_counted || item.missionType != 0)
        return std::nullopt;
    if (item.sequence != m_next) {
        if (static_cast<std::size_t>(++m_stray) > std::max<std::size_t>(maxStrayItems, 2 * m_count)) {
            m_state = Failed;
            m_lastSent.reset();
            m_message = "The aircraft sent its route points out of order.";
        }
        return std::nullopt;
    }
    m_retries = 0;
    const bool ardupilotHome = m_next == 0 && m_target.autopilot == AutopilotKind::ArduPilot;
    if (!sameMissionItem(m_expected[m_next], item.item, ardupilotHome, m_target.autopilot))
        return finish(Other);
    ++m_next;
    if (m_next >= m_count)
        return finish(Drawn);
    return requestFor(m_next);
}

std::optional<MavlinkOutMessage> MissionReadBack::onTimeout()
{
    if (m_state != Reading || !m_lastSent)
        return std::nullopt;
    if (++m_retries > maxRetries) {
        abandon("The aircraft stopped answering while its route was read.");
        return std::nullopt;
    }
    return m_lastSent;
}

void MissionReadBack::abandon(const std::string &why)
{
    if (m_state != Reading)
        return;
    m_state = Failed;
    m_lastSent.reset();
    m_message = why;
}

} // namespace vesk::uas

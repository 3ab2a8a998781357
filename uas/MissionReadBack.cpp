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

bool sameParam(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) == std::isnan(b) || (std::isnan(a) ? b : a) == 0.0f;
    return std::fabs(a - b) <= 1e-3f * std::max(1.0f, std::max(std::fabs(a), std::fabs(b)));
}

} // namespace

bool sameMissionItem(const MissionItem &a, const MissionItem &b, bool homeSlot)
{
    if (a.command != b.command)
        return false;
    if (homeSlot)
        return true;
    return frameClass(a.frame) == frameClass(b.frame) && degreesE7(a.latitude) == degreesE7(b.latitude) &&
           degreesE7(a.longitude) == degreesE7(b.longitude) && std::fabs(a.altitude - b.altitude) <= 0.01f &&
           sameParam(a.param1, b.param1) && sameParam(a.param2, b.param2) && sameParam(a.param3, b.param3) &&
           sameParam(a.param4, b.param4);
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
        if (++m_stray > maxStrayItems) {
            m_state = Failed;
            m_lastSent.reset();
            m_message = "The aircraft sent its route points out of order.";
        }
        return std::nullopt;
    }
    m_retries = 0;
    const bool ardupilotHome = m_next == 0 && m_target.autopilot == AutopilotKind::ArduPilot;
    if (!sameMissionItem(item.item, m_expected[m_next], ardupilotHome))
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

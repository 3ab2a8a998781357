/*
 * Turns a route plan into an ordered list of mission items, then serves that list to an autopilot
 * that asks for it piece by piece. The upload is a state machine that transmits nothing itself:
 * start gives the count message, and the caller feeds in requests, acknowledgements and timeouts
 * and sends whatever message comes back. Input counts only while the state is Sending, and the
 * last message is kept so that a silent period can repeat it.
 */
#include "uas/RouteUpload.h"

#include <algorithm>
#include <limits>

namespace vesk::uas {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

MissionItem item(uint16_t command, uint8_t frame)
{
    MissionItem m;
    m.command = command;
    m.frame = frame;
    return m;
}

} // namespace

std::vector<MissionItem> buildMissionItems(const VehicleTarget &target, const RoutePlan &plan)
{
    std::vector<MissionItem> items;
    if (plan.points.empty())
        return items;
    const bool ardu = target.autopilot == AutopilotKind::ArduPilot;
    const VehicleKind kind = target.vehicle;
    const auto &first = plan.points.front();
    const auto &last = plan.points.back();
    // Without a known home the first route point stands in, so the home slot and a
    // multicopter-style take-off still get a place.
    const double refLat = plan.home ? plan.home->first : first.latitude;
    const double refLon = plan.home ? plan.home->second : first.longitude;

    // ArduPilot treats item 0 as its own home, so the flown items start at index 1 there; without
    // this entry the first real item would land in that slot.
    if (ardu) {
        MissionItem home = item(16, 0);
        home.latitude = refLat;
        home.longitude = refLon;
        items.push_back(home);
    }
    if (plan.takeOff && vehicleFlies(kind)) {
        if (kind == VehicleKind::Vtol) {
            MissionItem t = item(84, 6);
            t.latitude = first.latitude;
            t.longitude = first.longitude;
            t.altitude = static_cast<float>(plan.takeoffAltitude);
            items.push_back(t);
        } else {
            MissionItem t = item(22, 6);
            t.altitude = static_cast<float>(plan.takeoffAltitude);
            if (kind == VehicleKind::FixedWing)
                t.param1 = 15;
            // ArduPilot climbs where it stands and keeps no place for this command, so only other
            // autopilots are given coordinates and a NaN yaw.
            if (!ardu) {
                t.latitude = refLat;
                t.longitude = refLon;
                t.param4 = kNaN;
            }
            items.push_back(t);
        }
    }
    if (plan.setSpeed) {
        MissionItem s = item(178, 2);
        s.param1 = 1;
        s.param2 = static_cast<float>(plan.speed);
        s.param3 = -1;
        items.push_back(s);
    }
    // An item at a point of the route, heights above home; its yaw (param4)
    // 0 on ArduPilot and NaN, the autopilot's own choice, elsewhere.
    const auto atPoint = [ardu](uint16_t command, const auto &point, bool withAltitude) {
        MissionItem m = item(command, 6);
        m.latitude = point.latitude;
        m.longitude = point.longitude;
        if (withAltitude)
            m.altitude = static_cast<float>(point.altitude);
        m.param4 = ardu ? 0.0f : kNaN;
        return m;
    };
    for (const auto &p : plan.points)
        items.push_back(atPoint(16, p, true));
    // Landing is replaced where it does not suit the vehicle: a fixed-wing plan with 1 becomes 0
    // and ends in a return (command 20), while a vehicle that does not fly goes from 1 to 2 and
    // holds at the last point (command 17). Values other than 1 and 2 also end in a return.
    int end = plan.endBehaviour;
    if (end == 1 && kind == VehicleKind::FixedWing)
        end = 0;
    if (end == 1 && !vehicleFlies(kind))
        end = 2;
    if (end == 1)
        items.push_back(atPoint(kind == VehicleKind::Vtol ? 85 : 21, last, false));
    else if (end == 2)
        items.push_back(atPoint(17, last, true));
    else
        items.push_back(item(20, 2));
    return items;
}

std::optional<MavlinkOutMessage> RouteUpload::start(const VehicleTarget &target, std::vector<MissionItem> items)
{
    m_target = target;
    m_items = std::move(items);
    m_progress = 0;
    m_retries = 0;
    m_message.clear();
    m_lastSent.reset();
    m_pendingRefusal.reset();
    if (m_items.empty()) {
        m_state = Failed;
        m_message = "The route has no points.";
        return std::nullopt;
    }
    if (m_items.size() > 65535) {
        // MISSION_COUNT carries 16 bits; a longer list cannot be uploaded.
        m_state = Failed;
        m_message = "The route has more points than a mission can hold.";
        m_items.clear();
        return std::nullopt;
    }
    m_state = Sending;
    m_lastSent = encodeMissionCount(m_target.sysId, m_target.compId, static_cast<uint16_t>(m_items.size()), 0);
    return m_lastSent;
}

// The autopilot sets the order and may ask for an item again, so any sequence inside the list is
// answered. Progress is the highest sequence asked for plus one: a request for 4 and then for 2
// leaves it at 5.
std::optional<MavlinkOutMessage> RouteUpload::onRequest(const MavMissionRequest &request)
{
    if (m_state != Sending || request.missionType != 0 || request.sequence >= m_items.size())
        return std::nullopt;
    m_retries = 0;
    m_pendingRefusal.reset();
    m_progress = std::max<size_t>(m_progress, size_t(request.sequence) + 1);
    m_lastSent = encodeMissionItemInt(m_target.sysId, m_target.compId, request.sequence, m_items[request.sequence], 0);
    return m_lastSent;
}

void RouteUpload::onAck(const MavMissionAck &ack)
{
    if (m_state != Sending || ack.missionType != 0)
        return;
    if (ack.result == 13) {
        m_pendingRefusal = ack.result;
        return;
    }
    if (ack.result != 0) {
        m_state = Failed;
        m_message = "The autopilot refused the route: " + missionResultText(ack.result) + ".";
        return;
    }
    m_state = Done;
    m_progress = m_items.size();
}

std::optional<MavlinkOutMessage> RouteUpload::onTimeout()
{
    if (m_state != Sending || !m_lastSent)
        return std::nullopt;
    // A waiting refusal is settled before any resend, because silence after it means the autopilot
    // did not go on asking.
    if (m_pendingRefusal) {
        m_state = Failed;
        m_message = "The autopilot refused the route: " + missionResultText(*m_pendingRefusal) + ".";
        return std::nullopt;
    }
    // With maxRetries at 5, five silent periods in a row each resend the last message and the
    // sixth fails the upload; a valid request resets the count.
    ++m_retries;
    if (m_retries > maxRetries) {
        m_state = Failed;
        m_message = "The autopilot stopped answering while the route was sent.";
        return std::nullopt;
    }
    return m_lastSent;
}

// Ends as Failed with the message still empty, since start cleared it; abandon is the variant that
// records a reason.
void RouteUpload::cancel()
{
    if (m_state == Sending)
        m_state = Failed;
}

void RouteUpload::abandon(const std::string &why)
{
    if (m_state != Sending)
        return;
    m_state = Failed;
    m_message = why;
}

} // namespace vesk::uas

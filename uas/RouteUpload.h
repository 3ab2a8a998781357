#pragma once

#include "uas/MavlinkMessages.h"
#include "uas/VehicleState.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A route drawn in the pane turned into mission items, and the MAVLink
// mission upload (MISSION_COUNT, then one MISSION_ITEM_INT per request,
// until MISSION_ACK) with its resends. Mission type 0 throughout.
namespace vesk::uas {

struct RoutePoint {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0; // metres above home
};

struct RoutePlan {
    std::vector<RoutePoint> points;
    double takeoffAltitude = 0; // metres above home
    double speed = 0;           // metres per second
    bool setSpeed = true;
    int endBehaviour = 0; // 0 return home, 1 land at the last point, 2 hold at the last point
    bool takeOff = true;
    std::optional<std::pair<double, double>> home; // latitude, longitude
};

// The items an autopilot flies for the plan; empty when it has no points.
std::vector<MissionItem> buildMissionItems(const VehicleTarget &target, const RoutePlan &plan);

class RouteUpload {
public:
    enum State { Idle = 0, Sending = 1, Done = 2, Failed = 3 };

    // Resends after this many silent periods in a row end the upload.
    static constexpr int maxRetries = 5;

    // Begins an upload; the MISSION_COUNT to send, or nothing (then the
    // upload failed: no items).
    std::optional<MavlinkOutMessage> start(const VehicleTarget &target, std::vector<MissionItem> items);
    // The item asked for, or nothing when the request does not fit.
    std::optional<MavlinkOutMessage> onRequest(const MavMissionRequest &request);
    void onAck(const MavMissionAck &ack);
    // The message to send again, or nothing (then the upload may have failed).
    std::optional<MavlinkOutMessage> onTimeout();
    void cancel();
    // Ends a running upload as failed with `why` (the link was lost, the
    // whole upload took too long).
    void abandon(const std::string &why);

    State state() const { return m_state; }
    bool isSending() const { return m_state == Sending; }
    size_t itemCount() const { return m_items.size(); }
    const std::vector<MissionItem> &items() const { return m_items; }
    size_t progress() const { return m_progress; }
    const std::string &message() const { return m_message; }

private:
    VehicleTarget m_target;
    std::vector<MissionItem> m_items;
    State m_state = Idle;
    std::optional<MavlinkOutMessage> m_lastSent;
    size_t m_progress = 0;
    std::string m_message;
    int m_retries = 0;
    // A refusal for a sequence out of order waits: autopilots send it for a
    // duplicate item and go on asking. It becomes final only when no
    // request follows within one answer period.
    std::optional<uint8_t> m_pendingRefusal;
};

} // namespace vesk::uas

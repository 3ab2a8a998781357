#pragma once

#include "uas/SightQueries.h"
#include "uas/StatusTextFeed.h"
#include "uas/UasMission.h"

#include <cstdint>
#include <optional>
#include <string>

// What the drone pane shows of a flight, without widgets: the route, its
// upload state, the track and footprint (UasMission); the camera's ground
// queries (SightQueries); the aircraft's status texts (StatusTextFeed); the
// link's state as last seen, with a count of the links opened so a track
// line belongs to one aircraft on one link; the time of the last telemetry;
// and what was shared with TAK, so it can be taken back. Times are wall
// milliseconds since the epoch.
namespace vesk::uas {

class UasFlight {
public:
    UasMission &mission() { return m_mission; }
    const UasMission &mission() const { return m_mission; }
    SightQueries &sight() { return m_sight; }
    const SightQueries &sight() const { return m_sight; }
    StatusTextFeed &statusTexts() { return m_statusTexts; }

    // The link's state (MavLink::LinkState, 0 closed) is now `state`;
    // returns the state before. A link opening after a closed one is a new link.
    int linkStateChanged(int state);
    int linkState() const { return m_linkState; }
    uint64_t linkCount() const { return m_linkCount; }

    // Telemetry came at `wallMs` from aircraft `systemId`, at a position
    // when it has one: the track of this aircraft on this link gets it.
    void telemetry(int64_t wallMs, int systemId, std::optional<std::pair<double, double>> position);
    // The time shared events carry: while the link is lost, that of the
    // last telemetry (receivers see the aircraft age), else `nowMs`.
    int64_t shareTime(bool linkLost, int64_t nowMs) const;

    // A share went out under `uid`.
    void shared(std::string uid);
    bool isShared() const { return m_sharedUid.has_value(); }
    // The uid the last share used, for the events that remove it, once;
    // nothing when nothing is shared.
    std::optional<std::string> unshare();

private:
    UasMission m_mission;
    SightQueries m_sight;
    StatusTextFeed m_statusTexts;
    int m_linkState = 0;
    uint64_t m_linkCount = 0;
    int64_t m_lastTelemetryMs = 0;
    std::optional<std::string> m_sharedUid;
};

} // namespace vesk::uas

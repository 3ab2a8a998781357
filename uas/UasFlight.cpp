/*
 * Keeps the flight's link, telemetry and sharing state, which UasStation feeds.
 */
#include "uas/UasFlight.h"

namespace vesk::uas {

int UasFlight::linkStateChanged(int state)
{
    const int previous = m_linkState;
    m_linkState = state;
    // Changes between nonzero states are still the same link, so its track line goes on.
    if (previous == 0 && state != 0)
        ++m_linkCount;
    return previous;
}

void UasFlight::telemetry(int64_t wallMs, int systemId, std::optional<std::pair<double, double>> position)
{
    m_lastTelemetryMs = wallMs;
    if (position)
        m_mission.addTrackPoint({systemId, m_linkCount}, position->first, position->second);
}

int64_t UasFlight::shareTime(bool linkLost, int64_t nowMs) const
{
    return linkLost && m_lastTelemetryMs > 0 ? m_lastTelemetryMs : nowMs;
}

void UasFlight::shared(std::string uid) { m_sharedUid = std::move(uid); }

std::optional<std::string> UasFlight::unshare()
{
    // A moved-from optional still holds a value; the reset makes isShared() false.
    auto uid = std::move(m_sharedUid);
    m_sharedUid.reset();
    return uid;
}

} // namespace vesk::uas

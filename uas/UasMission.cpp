#include "uas/UasMission.h"

#include "uas/FlightTrack.h"
#include "uas/MissionReadBack.h"

namespace vesk::uas {

void UasMission::setRoute(std::vector<LatLon> route, std::vector<LatLon> polygon, bool survey)
{
    m_route = std::move(route);
    m_surveyPolygon = std::move(polygon);
    m_survey = survey;
    ++m_generation;
}

void UasMission::setSurveyRoute(std::vector<LatLon> route)
{
    m_route = std::move(route);
    ++m_generation;
}

bool UasMission::addTrackPoint(const Aircraft &aircraft, double latitude, double longitude)
{
    if (!m_trackAircraft || !(*m_trackAircraft == aircraft) || m_track.empty()) {
        if (m_track.empty() || !m_track.back().empty())
            m_track.emplace_back();
        m_trackAircraft = aircraft;
    }
    std::vector<LatLon> &line = m_track.back();
    const std::size_t before = line.size();
    if (!vesk::uas::addTrackPoint(line, latitude, longitude))
        return false;
    // addTrackPoint drops the oldest points of a full line by itself; the
    // bound holds over all lines, so older lines go first.
    m_trackPoints = m_trackPoints - before + line.size();
    while (m_trackPoints > kTrackMaxPoints && m_track.size() > 1) {
        m_trackPoints -= m_track.front().size();
        m_track.erase(m_track.begin());
    }
    return true;
}

const std::vector<UasMission::LatLon> &UasMission::currentTrack() const
{
    static const std::vector<LatLon> none;
    return m_track.empty() ? none : m_track.back();
}

void UasMission::clearTrack()
{
    m_track.clear();
    m_trackAircraft.reset();
    m_trackPoints = 0;
}

void UasMission::setSight(std::vector<LatLon> footprint, std::optional<GroundHit> sensorPoint)
{
    m_footprint = std::move(footprint);
    m_sensorPoint = std::move(sensorPoint);
}

void UasMission::clearSight()
{
    m_footprint.clear();
    m_sensorPoint.reset();
}

void UasMission::uploadStarted()
{
    m_upload = Upload::Sending;
    m_changedAboard = false;
    m_uploadedGeneration = m_generation;
    m_uploadFailure.clear();
}

void UasMission::uploadFinished(bool ok, std::string failure)
{
    m_upload = ok ? Upload::Checking : Upload::Failed;
    m_uploadFailure = ok ? std::string() : std::move(failure);
}

void UasMission::checkStarted()
{
    // A failed upload stays failed in the pane's words until the read-back
    // says what the aircraft holds instead.
    if (m_upload != Upload::Failed)
        m_upload = Upload::Checking;
}

void UasMission::changedAboard()
{
    m_upload = Upload::Checking;
    m_uploadFailure.clear();
    m_changedAboard = true;
}

void UasMission::checked(int verdict)
{
    m_uploadFailure.clear();
    m_changedAboard = false;
    switch (verdict) {
    case MissionReadBack::Drawn: m_upload = Upload::Held; break;
    case MissionReadBack::Other: m_upload = Upload::HeldOther; break;
    case MissionReadBack::None: m_upload = Upload::HeldNone; break;
    default: m_upload = Upload::Unknown; break;
    }
}

UasMission::Upload UasMission::upload() const
{
    // What is known about the aircraft's route says nothing of a route drawn
    // since: that one is held only when its generation was uploaded.
    if (m_upload == Upload::Held && m_uploadedGeneration != m_generation)
        return Upload::HeldOther;
    return m_upload;
}

} // namespace vesk::uas

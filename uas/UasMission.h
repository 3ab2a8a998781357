#pragma once

#include "uas/CameraModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the UAS pane shows of a flight, without widgets: the drawn route or
// search-area survey, the flown track (one line per aircraft followed), the
// camera footprint and sensor point, and where the route stands between the
// pane and the aircraft. Points are (latitude, longitude) in degrees.
namespace vesk::uas {

class UasMission {
public:
    using LatLon = std::pair<double, double>;

    // Where the drawn route stands with the aircraft.
    enum class Upload {
        NotSent = 0, // never sent, or changed since
        Sending = 1,
        Failed = 2,    // the last upload did not complete
        Checking = 3,  // reading back what the aircraft holds
        Held = 4,      // the aircraft holds this route
        HeldOther = 5, // the aircraft holds another route (another station's, or a partial one)
        HeldNone = 6,  // the aircraft holds no route
        Unknown = 7,   // the read-back failed
    };

    // The aircraft a track point belongs to: its system id and the link it
    // was heard on (counted up at every new link).
    struct Aircraft {
        int systemId = 0;
        uint64_t link = 0;
        bool operator==(const Aircraft &) const = default;
    };

    // Route and survey. Every change counts up the generation, so heights or
    // uploads made for an older route never pass for a newer one.
    void setRoute(std::vector<LatLon> route, std::vector<LatLon> polygon, bool survey);
    void setSurveyRoute(std::vector<LatLon> route);
    const std::vector<LatLon> &route() const { return m_route; }
    const std::vector<LatLon> &surveyPolygon() const { return m_surveyPolygon; }
    bool isSurvey() const { return m_survey; }
    uint64_t generation() const { return m_generation; }

    // Track: a point closer than the track step to the last one is skipped;
    // another aircraft starts a new line. The whole track holds at most
    // kTrackMaxPoints points.
    bool addTrackPoint(const Aircraft &aircraft, double latitude, double longitude);
    const std::vector<std::vector<LatLon>> &trackLines() const { return m_track; }
    // The line being flown now (empty when none).
    const std::vector<LatLon> &currentTrack() const;
    std::size_t trackPointCount() const { return m_trackPoints; }
    void clearTrack();

    // Camera footprint corners and the point the camera centre sees.
    void setSight(std::vector<LatLon> footprint, std::optional<GroundHit> sensorPoint);
    void clearSight();
    const std::vector<LatLon> &footprint() const { return m_footprint; }
    const std::optional<GroundHit> &sensorPoint() const { return m_sensorPoint; }

    // Upload and read-back.
    void uploadStarted();
    // `failure` says why an upload that did not complete ended.
    void uploadFinished(bool ok, std::string failure = {});
    void checkStarted();
    // The aircraft's route changed without an upload from here; it is being
    // read back. Whatever was known of it, and why an upload failed, is old.
    void changedAboard();
    // Whether the reading under way (or last ended) was for such a change.
    bool changeBeingChecked() const { return m_changedAboard; }
    // `verdict` as MissionReadBack::Verdict. Ends a change's check.
    void checked(int verdict);
    Upload upload() const;
    // Why the last upload failed, until the read-back after it said what
    // the aircraft holds instead (checked() clears it); empty otherwise.
    const std::string &uploadFailure() const { return m_uploadFailure; }
    // Start Route flies the drawn route only when the aircraft was read to
    // hold it and the route has not changed since.
    bool canStartRoute() const { return upload() == Upload::Held; }

private:
    std::vector<LatLon> m_route;
    std::vector<LatLon> m_surveyPolygon;
    bool m_survey = false;
    uint64_t m_generation = 0;

    std::vector<std::vector<LatLon>> m_track;
    std::optional<Aircraft> m_trackAircraft;
    std::size_t m_trackPoints = 0;

    std::vector<LatLon> m_footprint;
    std::optional<GroundHit> m_sensorPoint;

    Upload m_upload = Upload::NotSent;
    bool m_changedAboard = false;
    std::string m_uploadFailure;
    // The generation the last upload was made from; a state about the
    // aircraft's route holds for the drawn one only while they match.
    std::optional<uint64_t> m_uploadedGeneration;
};

} // namespace vesk::uas

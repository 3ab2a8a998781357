#pragma once

#include "uas/CameraModel.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Where the aircraft's camera looks, worked out on the terrain: the ground
// queries that find it (five rays from the aircraft, 160 samples each, and
// the ground under the aircraft) and what their answers give. At most one
// query is in flight; one the terrain has not answered within kGiveUpMs is
// given up (its late answer is dropped), so slow terrain lowers the rate
// instead of stopping it; a moving aircraft is asked for again kGapMs after
// the last query. Widget-free; times are steady milliseconds.
namespace vesk::uas {

class SightQueries {
public:
    static constexpr int64_t kGiveUpMs = 1000;
    static constexpr int64_t kGapMs = 250;
    static constexpr std::size_t kSamplesPerRay = 160;

    using LatLon = std::pair<double, double>;

    // A query to hand to the terrain: the aircraft's point first, then every
    // sample of the five rays in order, at `resolution` metres.
    struct Query {
        uint64_t id = 0;
        std::vector<LatLon> points;
        double resolution = 5;
    };
    // What an answer gives: the four footprint corners (top-left, top-right,
    // bottom-right, bottom-left; a ray that meets no ground ends at its far
    // end) and the point the camera's centre sees, if any.
    struct Sight {
        CameraView view;
        std::vector<LatLon> footprint;
        std::optional<GroundHit> centre;
    };

    // The query for `view` now, or nothing while one is in flight and not
    // yet given up. `homeAltitude` (metres above sea level) sets the ground
    // the down rays are cut at until the ground under the aircraft is known.
    std::optional<Query> begin(const CameraView &view, std::optional<double> homeAltitude, int64_t nowMs);
    // Whether the aircraft's telemetry asks for a query now: there was one
    // before, `view` differs from its view, and kGapMs passed since it began.
    bool due(const CameraView &view, int64_t nowMs) const;
    // The answer to query `id`: nothing when it is not the newest or the
    // heights (metres above sea level, NaN where unknown) do not fit it.
    // Ends the query in flight either way when it is the newest.
    std::optional<Sight> arrived(uint64_t id, const std::vector<double> &heights);

    bool busy() const { return m_busy; }
    // Terrain under the aircraft from the last answer that had a number.
    const std::optional<double> &groundUnderAircraft() const { return m_groundUnderAircraft; }
    // The centre ray of the last query: bearing and elevation, degrees.
    double azimuth() const { return m_azimuth; }
    double elevation() const { return m_elevation; }

private:
    bool m_busy = false;
    int64_t m_startedMs = 0;
    uint64_t m_id = 0;
    std::optional<CameraView> m_view; // the newest query's
    std::vector<std::vector<RaySample>> m_rays;
    std::optional<double> m_groundUnderAircraft;
    double m_azimuth = 0;
    double m_elevation = -45.0;
};

} // namespace vesk::uas

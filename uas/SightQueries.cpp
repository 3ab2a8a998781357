/*
 * Finds where the camera's centre and corner rays meet the terrain, in two steps around an outside
 * height lookup. begin samples points along each ray and hands them out under a new id; arrived
 * takes the heights back in the same order and looks for a ground hit on each ray. The samples and
 * view stay stored between the two, so an answer can be matched only to the newest query. The
 * ground height learned from one answer sets the ray lengths of the next.
 */
#include "uas/SightQueries.h"

#include "base/Angles.h"

#include <algorithm>
#include <cmath>

namespace vesk::uas {

namespace {
constexpr double kLevelRange = 8000;
constexpr double kShortestDownRange = 300;

bool sameView(const CameraView &a, const CameraView &b)
{
    return a.latitude == b.latitude && a.longitude == b.longitude && a.altitude == b.altitude && a.heading == b.heading &&
           a.tilt == b.tilt && a.gimbalYaw == b.gimbalYaw && a.gimbalYawAbsolute == b.gimbalYawAbsolute && a.hfov == b.hfov &&
           a.vfov == b.vfov;
}
} // namespace

std::optional<SightQueries::Query> SightQueries::begin(const CameraView &view, std::optional<double> homeAltitude, int64_t nowMs)
{
    // Once kGiveUpMs has passed, a new query replaces the unanswered one, and the raised id makes
    // the late answer fail the check in arrived.
    if (m_busy && nowMs - m_startedMs < kGiveUpMs)
        return std::nullopt;
    const auto rays = footprintRays(view);
    m_azimuth = rays[0].bearing;
    m_elevation = rays[0].elevation;
    double reference = homeAltitude ? *homeAltitude : view.altitude - 50;
    if (m_groundUnderAircraft)
        reference = *m_groundUnderAircraft;
    const double above = std::max(10.0, view.altitude - reference);

    m_rays.clear();
    m_rays.reserve(rays.size());
    double step = kLevelRange / double(kSamplesPerRay);
    // Steep rays are cut short so their samples lie closer together. At 100 m above the reference,
    // a ray 30 degrees down gets 3 * 100 / 0.5 = 600 m, or 3.75 m a step; one straight down is
    // raised to 300 m. Rays at -1 degree or above keep the full range, which also keeps the sine
    // away from zero.
    for (const RayDirection &ray : rays) {
        double range = kLevelRange;
        if (ray.elevation < -1)
            range = std::clamp(3 * above / std::sin(-ray.elevation * base::kRadiansPerDegree), kShortestDownRange, kLevelRange);
        m_rays.push_back(raySamples(view.latitude, view.longitude, view.altitude, ray, range, kSamplesPerRay));
        step = std::min(step, range / double(kSamplesPerRay));
    }
    Query query;
    query.points.reserve(1 + rays.size() * kSamplesPerRay);
    query.points.emplace_back(view.latitude, view.longitude);
    for (const auto &ray : m_rays)
        for (const RaySample &s : ray)
            query.points.emplace_back(s.latitude, s.longitude);
    query.resolution = std::max(5.0, step);
    query.id = ++m_id;
    m_busy = true;
    m_startedMs = nowMs;
    m_view = view;
    return query;
}

bool SightQueries::due(const CameraView &view, int64_t nowMs) const
{
    return m_view && !sameView(view, *m_view) && nowMs - m_startedMs >= kGapMs;
}

std::optional<SightQueries::Sight> SightQueries::arrived(uint64_t id, const std::vector<double> &heights)
{
    if (id != m_id || !m_view)
        return std::nullopt;
    // Cleared before the size check, so an answer that does not fit still frees the way for the
    // next query.
    m_busy = false;
    std::size_t total = 1;
    for (const auto &ray : m_rays)
        total += ray.size();
    if (heights.size() != total || m_rays.size() != 5)
        return std::nullopt;
    // An unknown height keeps the earlier ground value.
    if (std::isfinite(heights[0]))
        m_groundUnderAircraft = heights[0];
    Sight sight;
    sight.view = *m_view;
    // Index 0 is the point under the aircraft, so ray heights start at 1; with 160 samples a ray,
    // the second ray starts at 161.
    std::size_t offset = 1;
    for (std::size_t r = 0; r < m_rays.size(); ++r) {
        const std::vector<double> slice(heights.begin() + long(offset), heights.begin() + long(offset + m_rays[r].size()));
        offset += m_rays[r].size();
        const auto hit = groundHit(m_view->latitude, m_view->longitude, m_rays[r], slice);
        if (r == 0)
            sight.centre = hit;
        else if (hit)
            sight.footprint.emplace_back(hit->latitude, hit->longitude);
        else if (!m_rays[r].empty())
            sight.footprint.emplace_back(m_rays[r].back().latitude, m_rays[r].back().longitude);
    }
    return sight;
}

} // namespace vesk::uas

// Elevation profiles along a measured line, sampled off the GUI thread.
#include "app/globe/GlobeProfile.h"
#include "geo/Geodesy.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vesk::app::globe {

namespace {

// Also the divisor that turns a line's length into the sampling resolution in start().
constexpr int kProfileSteps = 96;

} // namespace

GlobeProfile::GlobeProfile(GlobeProfileHooks hooks) : m_hooks(std::move(hooks)) {}

void GlobeProfile::start(const std::vector<vesk::map::engine::GeoPoint> &path)
{
    // Raised before the path is checked, so even a path that fails below makes the answers of
    // older jobs stale. The job carries this copy and compares it when it returns.
    const int generation = ++m_generation;
    const QString name = tr("Measured line");
    m_hooks.started(name);
    std::vector<vesk::geo::LatLon> points;
    points.reserve(path.size());
    for (const vesk::map::engine::GeoPoint &point : path)
        points.push_back({point.lat, point.lon});
    const auto samples = vesk::geo::samplePathEvenly(points, kProfileSteps);
    if (!samples) {
        m_hooks.failed(name, tr("Too short for a profile — it has no length."));
        return;
    }
    // The step length, held between 10 and 90: a length of 4800 gives 50, 480 would give 5 and is
    // raised to 10, and 19200 would give 200 and is lowered to 90.
    const double resolution = std::clamp(samples->back().distance / kProfileSteps, 10.0, 90.0);
    // Raised here and lowered in the queued answer, not in the pool thread, so a plain int is
    // enough.
    ++m_jobs;
    vesk::map::engine::MapFacade *map = m_hooks.engine;
    QPointer<GlobeProfile> self(this);
    m_hooks.pool->start([self, map, generation, name, samples = *samples, resolution] {
        std::vector<vesk::map::engine::GeoPoint> geo;
        geo.reserve(samples.size());
        for (const vesk::geo::PathSample &sample : samples)
            geo.push_back({sample.lat, sample.lon, std::nullopt});
        const std::vector<double> heights = map->sampleHeights(geo, resolution);
        std::vector<std::pair<double, double>> pairs;
        pairs.reserve(samples.size());
        // A height the engine did not return becomes NaN, so each distance keeps its pair.
        for (std::size_t i = 0; i < samples.size(); ++i)
            pairs.emplace_back(samples[i].distance, i < heights.size() ? heights[i] : std::numeric_limits<double>::quiet_NaN());
        auto summary = globe::summarizeProfile(pairs);
        // The view waits for its jobs before it (and this) goes, so this is alive here.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, name, summary = std::move(summary)] {
                // Lowered before the generation check, because a dropped answer still ends its
                // job; otherwise jobs() would stay above 0 after a cancel.
                --self->m_jobs;
                if (generation != self->m_generation)
                    return;
                if (summary)
                    self->m_hooks.ready(name, *summary);
                else
                    self->m_hooks.failed(name,
                                         tr("No elevation data covers this line, or the terrain source could not be reached."));
            },
            Qt::QueuedConnection);
    });
}

void GlobeProfile::startOrWait(const std::vector<vesk::map::engine::GeoPoint> &path)
{
    // Only one path can wait: a later one replaces it.
    if (m_hooks.terrainReady())
        start(path);
    else
        m_pendingPath = path;
}

void GlobeProfile::cancel()
{
    // Running jobs are not stopped. They sample to the end and still count in jobs(), but their
    // generation no longer matches.
    ++m_generation;
    m_pendingPath.reset();
}

void GlobeProfile::startPending()
{
    // The waiting path is taken out before it starts, so a second call does not start it again.
    if (auto path = std::exchange(m_pendingPath, std::nullopt))
        start(*path);
}

} // namespace vesk::app::globe

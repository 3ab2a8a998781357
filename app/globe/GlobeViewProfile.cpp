// Elevation profiles along a measured line, sampled off the GUI thread.
#include "app/globe/GlobeView.h"
#include "geo/Geodesy.h"

#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::app {

namespace {

// Sets both how finely the line is sampled and, in startProfile, the resolution asked of the
// terrain.
constexpr int kProfileSteps = 96;

} // namespace

void GlobeView::startProfile(const std::vector<vesk::map::GeoPoint> &path)
{
    // Raised before the length check, so a line too short to sample still makes the answer of an
    // earlier job stale.
    const int generation = ++m_profileGeneration;
    const QString name = tr("Measured line");
    emit profileStarted(name);
    std::vector<vesk::geo::LatLon> points;
    points.reserve(path.size());
    for (const vesk::map::GeoPoint &point : path)
        points.push_back({point.lat, point.lon});
    const auto samples = vesk::geo::samplePathEvenly(points, kProfileSteps);
    if (!samples) {
        emit profileFailed(name, tr("Too short for a profile — it has no length."));
        return;
    }
    // The spacing of the samples, held between 10 and 90. A length of 4800 gives 4800 / 96 = 50;
    // 480 gives 5, raised to 10; 96000 gives 1000, cut to 90.
    const double resolution = std::clamp(samples->back().distance / kProfileSteps, 10.0, 90.0);
    ++m_profileJobs;
    vesk::map::MapFacade *map = engine();
    QPointer<GlobeView> view(this);
    // The samples are copied into the job, because the local ones are gone once this method
    // returns.
    m_jobPool->start([view, map, generation, name, samples = *samples, resolution] {
        std::vector<vesk::map::GeoPoint> geo;
        geo.reserve(samples.size());
        for (const vesk::geo::PathSample &sample : samples)
            geo.push_back({sample.lat, sample.lon, std::nullopt});
        const std::vector<double> heights = map->sampleHeights(geo, resolution);
        std::vector<std::pair<double, double>> pairs;
        pairs.reserve(samples.size());
        // Should fewer heights come back than samples, the rest become NaN, so each distance keeps
        // its place in the profile.
        for (std::size_t i = 0; i < samples.size(); ++i)
            pairs.emplace_back(samples[i].distance,
                               i < heights.size() ? heights[i] : std::numeric_limits<double>::quiet_NaN());
        auto summary = vesk::terrain::summarizeProfile(pairs);
        // The view waits for its jobs before it goes, so it is alive here.
        QMetaObject::invokeMethod(
            view.data(),
            [view, generation, name, summary = std::move(summary)] {
                // Counted down before the stale check: a superseded job has ended as well, and the
                // count must still return to zero.
                --view->m_profileJobs;
                if (generation != view->m_profileGeneration)
                    return;
                if (summary)
                    emit view->profileReady(name, *summary);
                else
                    emit view->profileFailed(
                        name, tr("No elevation data covers this line, or the terrain source could not be reached."));
            },
            Qt::QueuedConnection);
    });
}

} // namespace vesk::app

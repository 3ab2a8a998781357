/*
 * Runs a caller's height function on a thread pool and delivers the result through the
 * application's event loop. Points and callback are moved into the job, and the callback runs only
 * if its context object still exists at delivery. Destruction waits for the pool, because jobs
 * hold a bare pointer to the stored function.
 */
#include "app/globe/HeightSampler.h"

#include "map/engine/facade/MapFacade.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <optional>

namespace vesk::app::globe {

HeightSampler::HeightSampler(Sample sample) : m_sample(std::move(sample)) {}

HeightSampler::~HeightSampler() { m_pool.waitForDone(); }

void HeightSampler::waitForDone() { m_pool.waitForDone(); }

void HeightSampler::sample(std::vector<std::pair<double, double>> points, double resolution, QObject *context,
                           std::function<void(std::vector<double>)> done)
{
    if (!context || !done || !m_sample)
        return;
    // The guard is made here, on the GUI thread, and read there only.
    QPointer<QObject> guard(context);
    const Sample *sample = &m_sample; // lives until the pool has ended
    m_pool.start([sample, guard, points = std::move(points), resolution, done = std::move(done)]() mutable {
        std::vector<vesk::map::engine::GeoPoint> geo;
        geo.reserve(points.size());
        for (const auto &[lat, lon] : points)
            geo.push_back(vesk::map::engine::GeoPoint{lat, lon, std::nullopt});
        std::vector<double> heights = (*sample)(geo, resolution);
        // Posted to the application object rather than to the context, which may be destroyed on
        // the GUI thread while this job is still running.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard = std::move(guard), heights = std::move(heights), done = std::move(done)]() mutable {
                if (guard)
                    done(std::move(heights));
            },
            Qt::QueuedConnection);
    });
}

} // namespace vesk::app::globe

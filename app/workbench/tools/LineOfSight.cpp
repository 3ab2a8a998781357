/*
 * Works out whether a target can be seen from an observer over the terrain. sampleLineOfSight()
 * reads heights along the line, judgeLineOfSight() turns them into a verdict with coloured lines,
 * and sightMessage() words it. LineOfSightRunner does the sampling on the global thread pool and
 * posts results to the application object's thread. Runner, jobs and posted calls share one State,
 * whose mutex guards the job count and the open flag.
 */
#include "app/workbench/tools/LineOfSight.h"

#include "app/workbench/tools/MapTools.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"

#include <QCoreApplication>
#include <QRunnable>
#include <QSettings>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::app::workbench {

SightSettings SightSettings::fromSettings()
{
    QSettings settings;
    SightSettings s;
    bool ok = false;
    const double observer = settings.value("viewshed/observerM", s.observerM).toDouble(&ok);
    // A stored value that does not parse, or parses as infinity or NaN, leaves the default in
    // place.
    if (ok && std::isfinite(observer))
        s.observerM = observer;
    const double target = settings.value("viewshed/targetM", s.targetM).toDouble(&ok);
    if (ok && std::isfinite(target))
        s.targetM = target;
    s.radio = settings.value("viewshed/radio", s.radio).toBool();
    return s;
}

LineOfSightResult sampleLineOfSight(const LineOfSightJob &job)
{
    LineOfSightResult result;
    result.guard = job.guard;
    result.settings = job.settings;
    result.metric = job.metric;
    result.points.reserve(kSightSegments + 1);
    for (int i = 0; i <= kSightSegments; ++i) {
        const double t = double(i) / kSightSegments;
        result.points.push_back(vesk::map::engine::GeoPoint{job.observer.lat + (job.target.lat - job.observer.lat) * t,
                                                            job.observer.lon + (job.target.lon - job.observer.lon) * t,
                                                            std::nullopt});
    }
    result.length = vesk::gis::measures::haversineDistance(job.observer, job.target);
    // Without an engine the heights stay empty, which judgeLineOfSight() answers with no
    // elevation.
    if (job.engine)
        result.heights = job.engine->sampleHeights(result.points, std::max(5.0, result.length / kSightSegments));
    return result;
}

SightVerdict judgeLineOfSight(const LineOfSightResult &result)
{
    SightVerdict verdict;
    const auto &h = result.heights;
    const std::size_t n = result.points.size();
    if (n < 2 || h.size() != n || std::isnan(h[0]))
        return verdict;
    verdict.elevation = true;
    const double eye = h[0] + result.settings.observerM;
    const double k = result.settings.radio ? 4.0 / 3.0 : 1.0;
    constexpr double earthRadius = 6371000.0;
    const std::size_t last = n - 1;
    std::vector<bool> seen(n, false);
    seen[0] = true;
    double maxSlope = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i <= last; ++i) {
        const double d = double(i) * result.length / double(last);
        double height = h[i];
        // Fills a gap of one sample from the one before. h itself is unchanged, so the second
        // missing sample in a row finds NaN again and counts as hidden.
        if (std::isnan(height))
            height = h[i - 1];
        if (std::isnan(height)) {
            seen[i] = false;
        } else {
            // Earth curvature lowers the ground by d² / 2kR. Ten kilometres out that is about 7.8
            // metres, or 5.9 with radio set, where the usual 4/3 radius stands for refraction.
            height -= d * d / (2.0 * k * earthRadius);
            const double top = i == last ? height + result.settings.targetM : height;
            // Observer and target on one spot: nothing lies between them.
            if (d <= 0.0) {
                seen[i] = true;
            } else {
                // A sample is seen when no ground before it has a greater slope from the eye.
                // Leaving curvature aside, with the eye at 102 and ground 107 at 100 metres the
                // slope is 0.05; ground 110 at 200 metres gives 0.04 and is hidden, but a 3 metre
                // target there gives 0.055 and is visible.
                seen[i] = maxSlope <= (top - eye) / d;
                maxSlope = std::max(maxSlope, (height - eye) / d);
            }
        }
        if (!seen[i] && !verdict.blockedAt)
            verdict.blockedAt = d;
    }
    verdict.visible = seen[last];

    std::vector<vesk::map::engine::GeoPoint> run{result.points[0]};
    bool state = seen[0];
    for (std::size_t i = 1; i <= last; ++i) {
        run.push_back(result.points[i]);
        // The point where the state changes closes one run and opens the next, so the lines join.
        // For seen, seen, hidden, hidden, the runs are points 0 to 2 and 2 to 3.
        if (seen[i] != state || i == last) {
            verdict.lines.push_back(vesk::map::engine::Graphic{std::move(run), state ? kSeenColour : kHiddenColour});
            run = {result.points[i]};
            state = seen[i];
        }
    }
    return verdict;
}

QString sightMessage(const SightVerdict &verdict, const LineOfSightResult &result)
{
    if (!verdict.elevation)
        return QStringLiteral("Line of Sight: no elevation there.");
    QString text = QStringLiteral("Line of Sight: target %1 over %2")
                       .arg(verdict.visible ? QStringLiteral("VISIBLE") : QStringLiteral("HIDDEN"),
                            QString::fromStdString(vesk::geo::formatDistance(result.length, result.metric)));
    if (!verdict.visible && verdict.blockedAt)
        text += QStringLiteral(" — first blocked %1 out")
                    .arg(QString::fromStdString(vesk::geo::formatDistance(*verdict.blockedAt, result.metric)));
    return text;
}

LineOfSightRunner::LineOfSightRunner(std::function<void(LineOfSightResult)> deliver) : m_state(std::make_shared<State>())
{
    m_state->deliver = std::move(deliver);
}

LineOfSightRunner::~LineOfSightRunner()
{
    {
        // The lock must be gone before waitForJobs(), which takes the same mutex, as do the
        // workers on their way out.
        std::lock_guard lock(m_state->mutex);
        m_state->open = false;
    }
    waitForJobs();
}

void LineOfSightRunner::waitForJobs()
{
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [this] { return m_state->running == 0; });
}

int LineOfSightRunner::running() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

void LineOfSightRunner::start(LineOfSightJob job)
{
    {
        // Counted before the job reaches the pool, so waitForJobs() called right after start()
        // already waits for it.
        std::lock_guard lock(m_state->mutex);
        ++m_state->running;
    }
    std::shared_ptr<State> state = m_state;
    QRunnable *runnable = QRunnable::create([state, job = std::move(job)]() mutable {
        LineOfSightResult result = sampleLineOfSight(job);
        // Let go before the count drops, so the job no longer holds the engine when waitForJobs()
        // returns.
        job.engine = nullptr;
        {
            std::lock_guard lock(state->mutex);
            if (state->open) {
                // The state, not the runner, travels with the call: the runner
                // may be gone by the time it runs on the GUI thread.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [state, result = std::move(result)]() mutable {
                        std::function<void(LineOfSightResult)> deliver;
                        {
                            std::lock_guard inner(state->mutex);
                            if (!state->open)
                                return;
                            // Copied under the lock and called without it, so the callback can use
                            // the runner, whose methods lock this mutex.
                            deliver = state->deliver;
                        }
                        if (deliver)
                            deliver(std::move(result));
                    },
                    Qt::QueuedConnection);
            }
            // Counts the work, not the delivery: a result may still be queued when the count
            // reaches 0.
            --state->running;
        }
        state->idle.notify_all();
    });
    runnable->setAutoDelete(true);
    // The pool deletes the runnable after it has run, so the pointer is not to be used from here
    // on.
    QThreadPool::globalInstance()->start(runnable, 0);
}

} // namespace vesk::app::workbench

// Line of sight: the verdict over sampled heights against the horizon
// distance of a sphere, the sampling of a job, and jobs that run while the
// runner that started them goes away.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "app/workbench/tools/LineOfSight.h"
#include "app/workbench/tools/MapTools.h"
#include "gis/measures/GeodesicMeasures.h"
#include "tests/geoprocessing/tools/HeightsEngine.h"

using namespace vesk::app::workbench;

namespace {

// A run over `length` metres with the heights a function of the distance out.
LineOfSightResult run(double length, const std::function<double(double)> &height, SightSettings settings = {})
{
    LineOfSightResult r;
    r.length = length;
    r.settings = settings;
    for (int i = 0; i <= kSightSegments; ++i) {
        const double d = length * i / kSightSegments;
        r.points.push_back(vesk::map::engine::GeoPoint{0.0, d / 111195.0, std::nullopt});
        r.heights.push_back(height(d));
    }
    return r;
}

double flat(double) { return 0.0; }

// An engine whose height requests take a while and that notes whether it
// is used after it was taken down.
class SlowHeights : public vesk::test::HeightsEngine {
public:
    std::vector<double> sampleHeights(const std::vector<vesk::map::engine::GeoPoint> &points, double resolution) override
    {
        ++active;
        {
            std::lock_guard lock(mutex);
            resolutions.push_back(resolution);
        }
        if (delayMs > 0)
            QThread::msleep(delayMs);
        std::vector<double> out(points.size(), 100.0);
        --active;
        return out;
    }
    std::mutex mutex;
    std::vector<double> resolutions;
};

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

} // namespace

TEST(LineOfSightVerdict, EarthCurvatureAndHeights)
{
    // Over flat ground an eye at h metres sees to sqrt(2·k·R·h).
    const double R = 6371000.0;
    const double horizon = std::sqrt(2.0 * R * 2.0);
    const double radioHorizon = std::sqrt(2.0 * 4.0 / 3.0 * R * 2.0);
    struct Case {
        const char *name;
        double length;
        SightSettings settings;
        bool visible;
        bool blocked; // some ground along the way is hidden
    };
    const std::vector<Case> cases = {
        {"inside the horizon", horizon * 0.95, {}, true, false},
        {"beyond the horizon", horizon * 1.05, {}, false, true},
        {"radio bends further", horizon * 1.05, {2.0, 0.0, true}, true, false},
        {"beyond the radio horizon", radioHorizon * 1.05, {2.0, 0.0, true}, false, true},
        {"a raised target over hidden ground", horizon * 1.05, {2.0, 10.0, false}, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run(c.length, flat, c.settings);
        const SightVerdict v = judgeLineOfSight(r);
        EXPECT_TRUE(v.elevation);
        EXPECT_EQ(v.visible, c.visible);
        EXPECT_EQ(v.blockedAt.has_value(), c.blocked);
        EXPECT_EQ(sightMessage(v, r).startsWith(c.visible ? "Line of Sight: target VISIBLE over "
                                                          : "Line of Sight: target HIDDEN over "),
                  true);
    }
}

TEST(LineOfSightVerdict, RidgesGapsAndBrokenRuns)
{
    // A 60 m ridge 1 km out hides a target 2 km out; the ground behind it is hidden, before it seen.
    const auto ridge = run(2000.0, [](double d) { return std::abs(d - 1000.0) < 20.0 ? 60.0 : 0.0; });
    const SightVerdict v = judgeLineOfSight(ridge);
    ASSERT_TRUE(v.elevation);
    EXPECT_FALSE(v.visible);
    ASSERT_TRUE(v.blockedAt.has_value());
    EXPECT_GT(*v.blockedAt, 980.0); // on the flat ridge top, just past its front edge
    EXPECT_LT(*v.blockedAt, 1000.0);
    ASSERT_GE(v.lines.size(), 2u);
    EXPECT_EQ(v.lines.front().colour, kSeenColour);
    EXPECT_EQ(v.lines.back().colour, kHiddenColour);
    EXPECT_DOUBLE_EQ(v.lines.front().points.front().lon, ridge.points.front().lon);
    EXPECT_DOUBLE_EQ(v.lines.back().points.back().lon, ridge.points.back().lon);
    // Runs join: each starts where the one before ended.
    for (std::size_t i = 1; i < v.lines.size(); ++i)
        EXPECT_DOUBLE_EQ(v.lines[i].points.front().lon, v.lines[i - 1].points.back().lon);
    const QString text = sightMessage(v, ridge);
    EXPECT_TRUE(text.contains(" — first blocked ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(" out"));

    // A gap in the heights is bridged by the sample before it.
    const auto gappy = run(1000.0, [](double d) { return d > 300 && d < 700 ? std::nan("") : 0.0; });
    EXPECT_TRUE(judgeLineOfSight(gappy).visible);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto noGround = run(1000.0, flat);
    noGround.heights[0] = nan;
    auto shortList = run(1000.0, flat);
    shortList.heights.pop_back();
    for (const auto *broken : {&noGround, &shortList}) {
        const SightVerdict b = judgeLineOfSight(*broken);
        EXPECT_FALSE(b.elevation);
        EXPECT_TRUE(b.lines.empty());
        EXPECT_EQ(sightMessage(b, *broken), "Line of Sight: no elevation there.");
    }

    // Observer and target on one spot: seen, one green line, no division by nothing.
    const SightVerdict same = judgeLineOfSight(run(0.0, flat));
    EXPECT_TRUE(same.visible);
    ASSERT_EQ(same.lines.size(), 1u);
    EXPECT_EQ(same.lines[0].colour, kSeenColour);
}

TEST(LineOfSightJobs, SamplingAJob)
{
    SlowHeights engine;
    LineOfSightJob job;
    job.engine = &engine;
    job.observer = vesk::gis::Coord{10.0, 45.0};
    job.target = vesk::gis::Coord{10.2, 45.1};
    const LineOfSightResult r = sampleLineOfSight(job);
    ASSERT_EQ(r.points.size(), 601u);
    EXPECT_DOUBLE_EQ(r.points.front().lat, 45.0);
    EXPECT_DOUBLE_EQ(r.points.back().lon, 10.2);
    EXPECT_NEAR(r.points[300].lon, 10.1, 1e-12);
    EXPECT_FALSE(r.points[300].height.has_value());
    const double length = vesk::gis::measures::haversineDistance(job.observer, job.target);
    EXPECT_NEAR(r.length, length, 1e-6);
    EXPECT_EQ(r.heights.size(), 601u);

    job.target = job.observer; // no length: the spacing stays 5 m
    const LineOfSightResult same = sampleLineOfSight(job);
    EXPECT_EQ(same.length, 0.0);
    ASSERT_EQ(engine.resolutions.size(), 2u);
    EXPECT_NEAR(engine.resolutions[0], length / 600.0, 1e-9);
    EXPECT_EQ(engine.resolutions[1], 5.0);
    EXPECT_EQ(same.points.front().lat, same.points.back().lat);
}

TEST(LineOfSightJobs, RunnerDeliversAndWaitsOnItsWayOut)
{
    SlowHeights engine;
    engine.delayMs = 30;
    std::vector<double> delivered;
    {
        LineOfSightRunner runner([&](LineOfSightResult r) { delivered.push_back(r.length); });
        for (double lon : {0.01, 0.02}) {
            LineOfSightJob job;
            job.engine = &engine;
            job.target = vesk::gis::Coord{lon, 0.0};
            runner.start(std::move(job));
        }
        QElapsedTimer t;
        t.start();
        while (delivered.size() < 2 && t.elapsed() < 5000)
            pump(10);
        ASSERT_EQ(delivered.size(), 2u); // both runs report
        EXPECT_EQ(runner.running(), 0);
    }

    // The runner goes while a job samples: it waits for the job, and the
    // result never arrives.
    engine.delayMs = 300;
    delivered.clear();
    {
        LineOfSightRunner runner([&](LineOfSightResult r) { delivered.push_back(r.length); });
        LineOfSightJob job;
        job.engine = &engine;
        job.target = vesk::gis::Coord{0.01, 0.0};
        runner.start(std::move(job));
        QElapsedTimer t;
        t.start();
        while (engine.active.load() == 0 && t.elapsed() < 5000)
            QThread::msleep(1);
        ASSERT_EQ(engine.active.load(), 1);
    }
    EXPECT_EQ(engine.active.load(), 0); // the engine is free to go now
    pump(100);
    EXPECT_TRUE(delivered.empty());
}

// The background height sampler the globe view shares: points reach the
// sampling off the GUI thread as latitude and longitude, the answer comes
// back on the GUI thread in point order, an answer whose asker is gone is
// dropped, and the sampler waits for its sampling when it goes.
#include "app/globe/HeightSampler.h"

#include "map/engine/facade/MapFacade.h"
#include "tests/support/EventLoopWait.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using vesk::app::globe::HeightSampler;
using vesk::map::engine::GeoPoint;

namespace {

// A height that tells latitude from longitude.
double fakeHeight(const GeoPoint &p) { return p.lat * 1000.0 + p.lon; }

} // namespace

TEST(HeightSampler, SamplesOffTheGuiThreadAndAnswersOnItInPointOrder)
{
    std::atomic<bool> offGuiThread{false};
    std::atomic<double> resolutionSeen{0};
    QThread *gui = QThread::currentThread();
    HeightSampler sampler([&](const std::vector<GeoPoint> &points, double resolution) {
        offGuiThread = QThread::currentThread() != gui;
        resolutionSeen = resolution;
        std::vector<double> heights;
        for (const GeoPoint &p : points) {
            EXPECT_FALSE(p.height.has_value());
            heights.push_back(fakeHeight(p));
        }
        return heights;
    });
    QObject asker;
    std::vector<double> got;
    bool answeredOnGui = false;
    sampler.sample({{47.5, 8.25}, {-33.0, 151.0}, {0.0, -179.5}}, 30.0, &asker, [&](std::vector<double> heights) {
        answeredOnGui = QThread::currentThread() == gui;
        got = std::move(heights);
    });
    ASSERT_TRUE(vesk::test::waitUntil([&] { return !got.empty(); }, 5000));
    EXPECT_TRUE(offGuiThread);
    EXPECT_TRUE(answeredOnGui);
    EXPECT_EQ(resolutionSeen, 30.0);
    EXPECT_EQ(got, (std::vector<double>{47508.25, -32849.0, -179.5}));
}

TEST(HeightSampler, AnAnswerWhoseAskerIsGoneIsDropped)
{
    std::atomic<bool> release{false};
    std::atomic<int> sampled{0};
    HeightSampler sampler([&](const std::vector<GeoPoint> &points, double) {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++sampled;
        return std::vector<double>(points.size(), 1.0);
    });
    auto asker = std::make_unique<QObject>();
    QObject stays;
    int goneAnswers = 0;
    int staysAnswers = 0;
    sampler.sample({{1, 2}}, 10, asker.get(), [&](std::vector<double>) { ++goneAnswers; });
    sampler.sample({{3, 4}}, 10, &stays, [&](std::vector<double>) { ++staysAnswers; });
    asker.reset();
    release = true;
    ASSERT_TRUE(vesk::test::waitUntil([&] { return staysAnswers == 1; }, 5000));
    sampler.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(sampled, 2);
    EXPECT_EQ(goneAnswers, 0);
}

TEST(HeightSampler, NothingIsSampledWithoutAnAskerOrAnAnswer)
{
    std::atomic<int> sampled{0};
    HeightSampler sampler([&](const std::vector<GeoPoint> &points, double) {
        ++sampled;
        return std::vector<double>(points.size(), 0.0);
    });
    QObject asker;
    sampler.sample({{1, 2}}, 10, nullptr, [](std::vector<double>) {});
    sampler.sample({{1, 2}}, 10, &asker, {});
    sampler.waitForDone();
    EXPECT_EQ(sampled, 0);
}

TEST(HeightSampler, GoingWaitsForTheSamplingStillRunning)
{
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    QObject asker;
    int answers = 0;
    {
        HeightSampler sampler([&](const std::vector<GeoPoint> &points, double) {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
            return std::vector<double>(points.size(), 0.0);
        });
        sampler.sample({{1, 2}}, 10, &asker, [&](std::vector<double>) { ++answers; });
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The engine the sampling read may go now: nothing reads it any more.
    EXPECT_TRUE(finished);
    // The answer was already on its way and still reaches a living asker.
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 1);
}

// County lines read off the GUI thread: switching on returns at once, the
// lines follow the read, and switching off or closing meanwhile is safe.

#include "tests/app/reference/CountyOverlaysFixture.h"
#include "tests/app/reference/CountyGrid.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace vesk::test::counties;

namespace {

// About as many areas as the US has counties, each a half-degree square
// with a point every 1.4 km of its outline, sharing borders with its
// neighbours: a file that takes far longer than a frame to read.
const std::filesystem::path &largeFile()
{
    static const std::filesystem::path path = fileWith(vesk::test::countyGridGeoJson(60, 50, 40, 0.5, -110.0, 30.0));
    return path;
}

// The longest wait, in milliseconds, of a 10 ms timer on this thread while
// `until` does not yet hold, the event loop running all along.
qint64 longestLateness(const std::function<bool()> &until, int timeoutMs)
{
    QTimer tick;
    tick.setInterval(10);
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart() - 10); });
    sinceTick.start();
    tick.start();
    EXPECT_TRUE(vesk::test::waitUntil(until, timeoutMs));
    longest = std::max(longest, sinceTick.elapsed() - 10);
    return longest;
}

std::size_t layerSets(const std::vector<Call> &calls)
{
    return std::size_t(std::count_if(calls.begin(), calls.end(), [](const Call &c) { return c.what == "set"; }));
}

} // namespace

TEST(CountyOverlaysLoading, SwitchingOnReturnsAtOnceAndTheLinesFollowTheRead)
{
    const auto &path = largeFile();
    Overlay overlay(path);
    overlay.at(42.5, -95.0, 9);
    QElapsedTimer clock;
    clock.start();
    overlay.counties->setEnabled(true);
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_TRUE(overlay.counties->isEnabled());
    ASSERT_TRUE(overlay.counties->isLoading());
    EXPECT_TRUE(overlay.calls.empty());

    // A view change while the file is read: the refresh it asks for finds
    // nothing to draw yet, and the lines come for the view of that moment.
    overlay.at(35.2, -104.8, 9);
    overlay.counties->scheduleRefresh();
    const qint64 lateness = longestLateness([&] { return !overlay.counties->isLoading(); }, 30000);
    EXPECT_LT(lateness, 100);
    EXPECT_EQ(overlay.counties->counties().size(), 3000u);
    ASSERT_EQ(overlay.calls.size(), 2u);
    EXPECT_EQ(overlay.calls[0].name, "County / Provincial lines casing");
    EXPECT_EQ(overlay.calls[1].name, "County / Provincial lines");
    std::set<QString> names;
    for (const LiveLine &line : overlay.calls[1].lines)
        names.insert(line.label);
    // (35.2 N, 104.8 W) lies in row 10, column 10.
    EXPECT_TRUE(names.count("Area 610")) << names.size();
    EXPECT_FALSE(names.count("Area 0"));
}

TEST(CountyOverlaysLoading, SwitchedOffWhileReadingEndsWithNoLayers)
{
    const auto &path = largeFile();
    {
        // Off during the read: nothing is drawn when it arrives, and the
        // next switch-on draws at once without reading again.
        Overlay overlay(path);
        overlay.at(35.2, -104.8, 9);
        QSignalSpy said(overlay.counties.get(), &CountyOverlays::message);
        overlay.counties->setEnabled(true);
        overlay.counties->scheduleRefresh();
        overlay.counties->setEnabled(false);
        EXPECT_FALSE(overlay.counties->isEnabled());
        ASSERT_TRUE(vesk::test::waitUntil([&] { return !overlay.counties->isLoading(); }, 30000));
        EXPECT_TRUE(vesk::test::waitUntil([&] { return !overlay.counties->isRefreshPending(); }, 5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(layerSets(overlay.calls), 0u);
        EXPECT_FALSE(overlay.counties->isEnabled());
        EXPECT_EQ(said.count(), 0);
        EXPECT_EQ(overlay.counties->counties().size(), 3000u);
        overlay.calls.clear();
        overlay.counties->setEnabled(true);
        EXPECT_FALSE(overlay.counties->isLoading());
        EXPECT_EQ(layerSets(overlay.calls), 2u);
    }
    {
        // Off and on again during the read: drawn once, when it arrives.
        Overlay overlay(path);
        overlay.at(35.2, -104.8, 9);
        overlay.counties->setEnabled(true);
        overlay.counties->setEnabled(false);
        overlay.counties->setEnabled(true);
        ASSERT_TRUE(vesk::test::waitUntil([&] { return !overlay.counties->isLoading(); }, 30000));
        EXPECT_EQ(layerSets(overlay.calls), 2u);
        EXPECT_TRUE(overlay.counties->isEnabled());
    }
}

TEST(CountyOverlaysLoading, MissingFileIsSaidWhenTheReadEnds)
{
    const auto path = vesk::test::makeTempDir("counties-absent") / "boundaries.geojson";
    Overlay overlay(path);
    QSignalSpy said(overlay.counties.get(), &CountyOverlays::message);
    overlay.at(40.0, -105.1, 8);
    // Switched off before the read ends: still said, and it stays off.
    overlay.counties->setEnabled(true);
    overlay.counties->setEnabled(false);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return said.count() == 1; }, 10000));
    EXPECT_FALSE(overlay.counties->isLoading());
    EXPECT_FALSE(overlay.counties->isEnabled());
    overlay.counties->setEnabled(true);
    EXPECT_FALSE(overlay.counties->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_EQ(said.count(), 1);
    EXPECT_EQ(layerSets(overlay.calls), 0u);
}

TEST(CountyOverlaysLoading, DestroyedWhileReadingNeitherWaitsNorCalls)
{
    const auto &path = largeFile();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Overlay overlay(path);
        overlay.at(35.2, -104.8, 9);
        overlay.counties->setEnabled(true);
        overlay.counties->scheduleRefresh();
        ASSERT_TRUE(overlay.counties->isLoading());
        // Destroyed at once, or once the worker is well into the file.
        if (round > 0)
            QThread::msleep(round == 1 ? 20 : 150);
        QElapsedTimer clock;
        clock.start();
        overlay.counties.reset();
        EXPECT_LT(clock.elapsed(), 100);
        // The worker gives up; whatever it would have handed back goes
        // nowhere and nothing is drawn.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(overlay.calls.empty());
    }
}

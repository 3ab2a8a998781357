// The own position reports' thread: one report a period while the thread
// that gave the snapshot is held, the snapshot's latest identity and
// position in each, nothing without a position or a joined link, and the
// texts each link is sent.
#include "app/team/OwnReports.h"

#include "links/cot/CotEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using vesk::app::team::OwnReports;
using Steady = std::chrono::steady_clock;

namespace {

// The senders run on the report thread while the test reads from its own, so both lists are
// touched only under the mutex.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<Steady::time_point, std::string>> server;
    std::vector<std::string> nearby;

    // The lambdas keep a pointer to this recorder, so it has to outlive the OwnReports they are
    // given to.
    OwnReports::Senders senders()
    {
        OwnReports::Senders s;
        s.server = [this](const std::string &xml) {
            std::lock_guard lock(mutex);
            server.emplace_back(Steady::now(), xml);
            return true;
        };
        s.nearby = [this](const std::string &xml) {
            std::lock_guard lock(mutex);
            nearby.push_back(xml);
            return true;
        };
        // The clock stands still, so the time written in a report is known; the beat is measured
        // separately with the steady clock.
        s.wallMs = [] { return qint64(1714566900000); };
        return s;
    }
    std::size_t serverCount()
    {
        std::lock_guard lock(mutex);
        return server.size();
    }
};

// A snapshot that is enough for server reports: it has a position and the server link is joined,
// while nearby is left at its default.
OwnReports::Snapshot base()
{
    OwnReports::Snapshot s;
    s.uid = "VESK.p12345678";
    s.callsign = "Base";
    s.role = "Team Lead";
    s.team = "Red";
    s.position = std::make_pair(40.25, -120.25);
    s.server = true;
    return s;
}

// Refers into the caller's event, so that must stay alive. Check that the optional holds a value
// first: dereferencing an empty one is undefined, while an event of another kind makes std::get
// throw.
const vesk::links::cot::Detection &detection(const std::optional<vesk::links::cot::Event> &event)
{
    return std::get<vesk::links::cot::Detection>(*event);
}

} // namespace

TEST(OwnReports, OneReportAPeriodWhileTheOwnersThreadIsHeld)
{
    // Declared before the reports, so it is destroyed after them and their senders never outlive
    // it.
    Recorder recorder;
    OwnReports reports(recorder.senders(), 100);
    reports.setSnapshot(base());
    const auto started = Steady::now();
    reports.setRunning(true);
    // The owner's thread does not return to any event loop for 1.05 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    reports.setRunning(false);
    std::lock_guard lock(recorder.mutex);
    // The first report comes one period after the start, so 1050 ms holds ten beats, at 100 to
    // 1000 ms. Nine are accepted in case the last is late.
    ASSERT_GE(recorder.server.size(), 9u);
    ASSERT_LE(recorder.server.size(), 10u);
    // The period's own beat: the n-th report close to n periods after the start.
    for (std::size_t i = 0; i < recorder.server.size(); ++i) {
        const double at = std::chrono::duration<double, std::milli>(recorder.server[i].first - started).count();
        // The tolerance does not grow with the report number, so drift shows: a beat 5 ms too long
        // would put the ninth report 45 ms off and fail.
        EXPECT_NEAR(at, 100.0 * double(i + 1), 40.0) << "report " << i;
    }
    EXPECT_TRUE(recorder.nearby.empty()) << "nearby TAK is not joined";
    EXPECT_EQ(reports.reportsSent(), recorder.server.size());
}

TEST(OwnReports, EachReportCarriesTheLatestSnapshotAndStopsWithoutAPositionOrLink)
{
    Recorder recorder;
    OwnReports reports(recorder.senders(), 30);
    reports.setSnapshot(base());
    reports.setRunning(true);
    // Polls for up to five seconds, so a slow machine only takes longer and a silent thread fails
    // the test instead of hanging it.
    const auto waitFor = [&](std::size_t count) {
        const auto until = Steady::now() + std::chrono::seconds(5);
        while (recorder.serverCount() < count && Steady::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return recorder.serverCount() >= count;
    };
    ASSERT_TRUE(waitFor(1));
    OwnReports::Snapshot moved = base();
    moved.callsign = "Relay";
    moved.position = std::make_pair(-33.5, 151.125);
    reports.setSnapshot(moved);
    const std::size_t before = recorder.serverCount();
    // Two more, because the first may have been written from the old snapshot just before the
    // change; the second comes from the new one.
    ASSERT_TRUE(waitFor(before + 2));
    {
        std::lock_guard lock(recorder.mutex);
        const auto last = vesk::links::cot::parse(recorder.server.back().second, 1714566900000);
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(detection(last).callsign, "Relay");
        EXPECT_DOUBLE_EQ(detection(last).lat, -33.5);
        EXPECT_DOUBLE_EQ(detection(last).lon, 151.125);
    }

    // No position, then no joined link: the period runs on and sends nothing.
    for (const auto &change : {std::function<void(OwnReports::Snapshot &)>([](auto &s) { s.position.reset(); }),
                               std::function<void(OwnReports::Snapshot &)>([](auto &s) { s.server = false; })}) {
        // Each case starts again from the full snapshot, so the second has its position back and
        // lacks only the link.
        OwnReports::Snapshot quiet = base();
        change(quiet);
        reports.setSnapshot(quiet);
        std::this_thread::sleep_for(std::chrono::milliseconds(40)); // a report already on its way
        const std::size_t held = recorder.serverCount();
        // Five periods of 30 ms, long enough for a report that should not be sent to show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(recorder.serverCount(), held);
    }
    // With position and link restored, only the stop can explain the silence that follows.
    reports.setSnapshot(base());
    reports.setRunning(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const std::size_t stopped = recorder.serverCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(recorder.serverCount(), stopped) << "a stopped period sends nothing";
}

TEST(OwnReports, TheServerAndNearbyTextsDifferInStaleTimeEndpointAndDevice)
{
    OwnReports::Snapshot s = base();
    s.nearby = true;
    s.endpoint = "10.0.0.5:4242:tcp";
    s.takv = {"Desktop", "VESKGIS", "Debian GNU/Linux 12", "1.2.3"};
    const qint64 t = 1714566900000;
    const auto [server, nearby] = OwnReports::write(s, t);
    const auto fromServer = vesk::links::cot::parse(server, t);
    const auto fromNearby = vesk::links::cot::parse(nearby, t);
    ASSERT_TRUE(fromServer && fromNearby);
    EXPECT_EQ(detection(fromServer).uid, "VESK.p12345678");
    // 2024-05-01 12:35:00 UTC, stale a minute or two later.
    EXPECT_NE(detection(fromServer).timeText.find("2024-05-01T12:35:00"), std::string::npos) << server;
    // The same moment gives two stale times: 60 seconds on for the server, 120 seconds on for
    // nearby.
    EXPECT_NE(detection(fromServer).staleText.find("2024-05-01T12:36:00"), std::string::npos) << server;
    EXPECT_NE(detection(fromNearby).staleText.find("2024-05-01T12:37:00"), std::string::npos) << nearby;
    // The snapshot has an endpoint and device details, yet the server's text leaves them out; only
    // the nearby text carries them.
    EXPECT_EQ(detection(fromServer).endpoint, "");
    EXPECT_EQ(detection(fromServer).platform, "");
    EXPECT_EQ(detection(fromNearby).endpoint, "10.0.0.5:4242:tcp");
    EXPECT_EQ(detection(fromNearby).platform, "VESKGIS");

    s.server = false;
    EXPECT_TRUE(OwnReports::write(s, t).first.empty());
    // Nearby is still joined here, so its text is empty purely for want of a position.
    s.position.reset();
    EXPECT_TRUE(OwnReports::write(s, t).second.empty());
}

// The pane against the scripted vehicle through the link changes a field
// flight is made of, over UDP and TCP loopback: a reboot with its streams
// off, an upload cut in the middle, an autopilot that asks for an item
// twice, another station replacing the route, a read-back that never makes
// sense, a flood of status texts, a route sent through a flood, and the
// station's heartbeat while the window is busy.
#include "tests/uas/ui/UasPaneFixture.h"

#include "tests/geo/MeanSphere.h"
#include "tests/support/StallProbe.h"

#include <QAction>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

using namespace vesk::uas;
using namespace vesk::geo::test;
using namespace vesk::uas::test;

namespace {

enum class Transport { Udp, Tcp };

std::string transportName(const ::testing::TestParamInfo<Transport> &info)
{
    return info.param == Transport::Udp ? "Udp" : "Tcp";
}

class UasPaneAircraftLink : public UasPaneTest, public ::testing::WithParamInterface<Transport> {
protected:
    // Connects the pane over the transport under test; TCP dials the
    // vehicle's listening port, UDP listens for the vehicle.
    bool connect(QStringList arguments = {})
    {
        if (GetParam() == Transport::Udp)
            return connectVehicle(arguments);
        if (!haveReferencePackages())
            return false;
        m_tcpPort = vehicle.start(QStringList{QStringLiteral("--tcp-listen"), QStringLiteral("0"), QStringLiteral("--interval"),
                                              QStringLiteral("100")} +
                                  arguments);
        return m_tcpPort != 0 && reconnect();
    }
    // Opens the link again (after a TCP cut) and waits for the read-out.
    bool reconnect()
    {
        if (GetParam() == Transport::Udp)
            return true;
        if (!pane->connectLink(QStringLiteral("tcp:127.0.0.1:%1").arg(m_tcpPort)))
            return false;
        return waitUntil([&] { return pane->link()->state() == MavLink::Connected; }, 10000) &&
               waitUntil([&] { return text("readout.Position").contains(QLatin1Char('\n')); }, 10000);
    }
    // Draws a three-point route at the vehicle and sends it.
    void drawAndSend()
    {
        pane->drawRoute();
        ASSERT_TRUE(record->pendingDraw);
        const double lat = 47.3977, lon = 8.5456;
        record->pendingDraw({{lat, lon}, destinationPoint(lat, lon, 0, 150), destinationPoint(lat, lon, 0, 300)});
        ASSERT_TRUE(pane->actions16()[10]->isEnabled());
        pane->sendRoute();
    }
    bool startRouteOffered() const { return pane->actions16()[11]->isEnabled(); }
    bool statusSays(const char *text, int timeoutMs = 10000)
    {
        return waitUntil([&] { return this->text("routeStatus").contains(QString::fromUtf8(text)); }, timeoutMs);
    }
    // MAV_CMD_MISSION_START sent to the aircraft.
    size_t missionStarts()
    {
        size_t n = 0;
        for (const auto &c : vehicle.receivedWithId(76))
            n += c["fields"]["command"] == 300;
        return n;
    }

    quint16 m_tcpPort = 0;
};

} // namespace

TEST_P(UasPaneAircraftLink, ARebootWithStreamsOffGivesFreshValuesWithinTwoSeconds)
{
    VESK_REQUIRE_UAS_REFERENCE();
    makePane();
    ASSERT_TRUE(connect());
    ASSERT_TRUE(waitUntil([&] { return text("readout.Battery").startsWith(QLatin1String("87%")); }, 10000));
    EXPECT_TRUE(text("readout.Altitude").contains(QLatin1String("12 m above launch")));
    const size_t requestsBefore = vehicle.receivedWithId(66).size();

    // The autopilot restarts with its stream rates at 0: heartbeats only, its
    // boot clock from 0. Sitting on the ground now, charged.
    vehicle.command("alt 0");
    vehicle.command("battery 100");
    QElapsedTimer clock;
    clock.start();
    vehicle.command("reboot 0");
    ASSERT_TRUE(waitUntil([&] { return text("readout.Battery").startsWith(QLatin1String("100%")); }, 5000))
        << text("readout.Battery").toStdString();
    ASSERT_TRUE(waitUntil([&] { return text("readout.Altitude").contains(QLatin1String("0 m above launch")); }, 5000))
        << text("readout.Altitude").toStdString();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_GT(vehicle.receivedWithId(66).size(), requestsBefore) << "the streams are asked for again";

    // A restart long enough to lose the link: asked again on its return.
    vehicle.command("battery 55");
    const size_t requestsBeforeLoss = vehicle.receivedWithId(66).size();
    vehicle.command("reboot 1200");
    ASSERT_TRUE(waitUntil([&] { return pane->link()->state() == MavLink::Lost; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return pane->link()->state() == MavLink::Connected; }, 5000));
    clock.restart();
    ASSERT_TRUE(waitUntil([&] { return text("readout.Battery").startsWith(QLatin1String("55%")); }, 5000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_GT(vehicle.receivedWithId(66).size(), requestsBeforeLoss);
}

TEST_P(UasPaneAircraftLink, ACutUploadIsNotSentAndTheReadBackSaysWhatIsThere)
{
    VESK_REQUIRE_UAS_REFERENCE();
    makePane();
    ASSERT_TRUE(connect());
    // An old route of the same length in the aircraft, then an upload cut
    // after item 2: the aircraft holds a mix of both.
    vehicle.command("replace 7");
    vehicle.command("cut 2");
    drawAndSend();
    ASSERT_TRUE(statusSays("The route was not sent.")) << text("routeStatus").toStdString();
    EXPECT_FALSE(startRouteOffered());
    EXPECT_EQ(record->statuses.back(), QStringLiteral("UAS route not sent"));

    if (GetParam() == Transport::Udp)
        vehicle.command("resume");
    ASSERT_TRUE(reconnect());
    ASSERT_TRUE(statusSays("The aircraft holds another route, not the one drawn here. Send Route replaces it."))
        << text("routeStatus").toStdString();
    EXPECT_FALSE(startRouteOffered());
    EXPECT_FALSE(vehicle.receivedWithId(43).empty()) << "the route was read back";

    // Sent again whole, it is read back as the drawn one and Start Route is offered.
    pane->sendRoute();
    ASSERT_TRUE(statusSays("The aircraft has the route. Start Route flies it.")) << text("routeStatus").toStdString();
    EXPECT_TRUE(startRouteOffered());
}

TEST_P(UasPaneAircraftLink, AnItemAskedForTwiceIsAnsweredTwiceAndTheUploadSucceeds)
{
    VESK_REQUIRE_UAS_REFERENCE();
    makePane();
    ASSERT_TRUE(connect());
    // The autopilot asks for item 1 twice, answers the duplicate with
    // "invalid sequence" and goes on asking.
    vehicle.command("repeat 1");
    drawAndSend();
    ASSERT_TRUE(statusSays("The aircraft has the route. Start Route flies it.")) << text("routeStatus").toStdString();
    EXPECT_TRUE(startRouteOffered());
    size_t itemOne = 0;
    for (const auto &item : vehicle.receivedWithId(73))
        itemOne += item["fields"]["seq"] == 1;
    EXPECT_EQ(itemOne, 2u) << "every request is answered, the repeat included";
    EXPECT_FALSE(text("routeStatus").contains(QLatin1String("refused")));
}

TEST_P(UasPaneAircraftLink, AnotherStationsRouteIsNoticedOnTheNextReadBack)
{
    VESK_REQUIRE_UAS_REFERENCE();
    makePane();
    ASSERT_TRUE(connect());
    drawAndSend();
    ASSERT_TRUE(statusSays("The aircraft has the route. Start Route flies it."));
    ASSERT_TRUE(startRouteOffered());

    // A second station uploads its own route; the link drops and returns.
    vehicle.command("replace 5");
    vehicle.command("reboot 1200");
    ASSERT_TRUE(waitUntil([&] { return pane->link()->state() == MavLink::Lost; }, 5000));
    ASSERT_TRUE(statusSays("The aircraft holds another route, not the one drawn here. Send Route replaces it."))
        << text("routeStatus").toStdString();
    EXPECT_FALSE(startRouteOffered());
    pane->startRoute();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(missionStarts(), 0u);
}

TEST_P(UasPaneAircraftLink, AReadBackThatMakesNoSenseFliesNothing)
{
    VESK_REQUIRE_UAS_REFERENCE();
    const struct {
        const char *mode;
        const char *says;
    } cases[] = {
        {"count 65535", "The aircraft reported 65,535 route points, which no autopilot holds."},
        {"shuffle", "The aircraft sent its route points out of order."},
        {"silent", "The aircraft stopped answering while its route was read."},
    };
    makePane();
    ASSERT_TRUE(connect());
    for (const auto &c : cases) {
        vehicle.command(std::string("readback ") + c.mode);
        drawAndSend();
        ASSERT_TRUE(statusSays("The route in the aircraft could not be read back."))
            << c.mode << ": " << text("routeStatus").toStdString();
        EXPECT_TRUE(text("routeStatus").contains(QString::fromUtf8(c.says))) << text("routeStatus").toStdString();
        EXPECT_FALSE(startRouteOffered()) << c.mode;
        EXPECT_FALSE(pane->link()->isReadingRoute()) << c.mode;
    }
    EXPECT_EQ(missionStarts(), 0u);
}

TEST_P(UasPaneAircraftLink, HeartbeatKeepsItsSecondWhileTheWindowIsBusy)
{
    VESK_REQUIRE_UAS_REFERENCE();
    makePane();
    MavLinkTimings timings = MavLinkTimings{}.scaled(0.1);
    timings.heartbeatMs = 1000;
    timings.lostAfterMs = 60000; // the busy window must not count the vehicle lost
    pane->link()->setTimings(timings);
    ASSERT_TRUE(connect());
    const size_t before = vehicle.receivedWithId(0).size();

    // The GUI thread busy in 300 ms slices, with a moment between them.
    QTimer busy;
    busy.setInterval(5);
    QObject::connect(&busy, &QTimer::timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    busy.start();
    ASSERT_TRUE(vehicle.waitForCount(0, before + 7, 15000));
    busy.stop();

    const auto heartbeats = vehicle.receivedWithId(0);
    std::vector<double> gaps;
    for (size_t i = before + 1; i < heartbeats.size(); ++i)
        gaps.push_back(heartbeats[i]["t"].get<double>() - heartbeats[i - 1]["t"].get<double>());
    ASSERT_GE(gaps.size(), 6u);
    for (double gap : gaps) {
        EXPECT_GE(gap, 800.0);
        EXPECT_LE(gap, 1200.0);
    }
}

TEST_P(UasPaneAircraftLink, AStatusTextFloodIsBoundedAndTheCloseIsPrompt)
{
    VESK_REQUIRE_UAS_REFERENCE();
    makePane();
    ASSERT_TRUE(connect());
    const size_t notesBefore = record->notes.size();
    const size_t logsBefore = record->logs.size();

    // The event loop's longest gap while critical texts pour in.
    QElapsedTimer beat;
    beat.start();
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] { longest = std::max(longest, beat.restart()); });
    probe.start();
    QElapsedTimer flood;
    flood.start();
    vehicle.command("flood 150000 2");
    ASSERT_TRUE(waitUntil([&] { return vehicle.sawLine("flooded"); }, 60000));
    waitUntil([] { return false; }, 1500);
    probe.stop();
    const double seconds = double(flood.elapsed()) / 1000.0;

    EXPECT_LT(longest, 1000) << "the window went unanswered for " << longest << " ms";
    const size_t notes = record->notes.size() - notesBefore;
    const size_t logs = record->logs.size() - logsBefore;
    EXPECT_GE(notes, 1u);
    EXPECT_LE(notes, size_t(seconds / 5.0) + 2);
    EXPECT_LE(logs, size_t((seconds + 1) * (StatusTextFeed::maxLinesPerSecond + 5)));
    // The link outlives the flood: the read-out follows the aircraft again.
    EXPECT_TRUE(waitUntil([&] { return text("readout.Position").contains(QLatin1Char('\n')); }, 5000));
    EXPECT_EQ(pane->link()->state(), MavLink::Connected);
    EXPECT_TRUE(child<QLabel>("statusLine") == nullptr || !child<QLabel>("statusLine")->text().isEmpty());

    // Closing with the flood behind it is prompt.
    vehicle.command("flood 100000 2");
    QElapsedTimer close;
    close.start();
    pane.reset();
    EXPECT_LT(close.elapsed(), 2000);
}

TEST_P(UasPaneAircraftLink, AFloodNeverHoldsTheWindowAndARouteStillGoesUpThroughIt)
{
    VESK_REQUIRE_UAS_REFERENCE();
    makePane();
    // The vehicle answers late while it floods: the route and the silence
    // before Lost keep the real time limits (over TCP a heartbeat arrives
    // behind whatever the socket buffers hold), the rest of the link the
    // test's short ones.
    MavLinkTimings timings = pane->link()->timings();
    timings.routeAnswerMs = MavLinkTimings{}.routeAnswerMs;
    timings.routeLimitMs = MavLinkTimings{}.routeLimitMs;
    timings.lostAfterMs = MavLinkTimings{}.lostAfterMs;
    pane->link()->setTimings(timings);
    ASSERT_TRUE(connect());
    int leftConnected = 0;
    QObject watching; // ends the watch with this test, before the pane goes
    QObject::connect(pane->link(), &MavLink::stateChanged, &watching, [&] {
        if (pane->link()->state() != MavLink::Connected)
            ++leftConnected;
    });
    vesk::test::StallProbe probe;
    probe.start();
    // Informational texts as fast as the link takes them, and the route sent
    // while they pour in: the mission's messages are never the ones that give way.
    vehicle.command("flood 400000 6");
    waitUntil([] { return false; }, 300);
    drawAndSend();
    ASSERT_TRUE(statusSays("The aircraft has the route.", 60000)) << text("routeStatus").toStdString();
    const bool floodStillOn = !vehicle.sawLine("flooded");
    ASSERT_TRUE(waitUntil([&] { return vehicle.sawLine("flooded"); }, 120000));
    waitUntil([] { return false; }, 500);
    probe.stop();
    std::cout << "worst stall " << probe.worstMs() << " ms, frames dropped " << pane->link()->framesDropped()
              << (floodStillOn ? ", the route went up during the flood\n" : ", the flood ended before the route\n");
    EXPECT_LT(probe.worstMs(), 100);
    EXPECT_EQ(leftConnected, 0) << "the link left Connected during the flood";
    EXPECT_EQ(pane->link()->state(), MavLink::Connected);
    EXPECT_TRUE(startRouteOffered());
    // The read-out follows the aircraft again once the flood is over.
    vehicle.command("battery 42");
    EXPECT_TRUE(waitUntil([&] { return text("readout.Battery").startsWith(QLatin1String("42%")); }, 5000))
        << text("readout.Battery").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Transports, UasPaneAircraftLink, ::testing::Values(Transport::Udp, Transport::Tcp), transportName);

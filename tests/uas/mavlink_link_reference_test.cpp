/*
 * Drives the MAVLink link against a scripted vehicle, a separate process whose frames are built
 * and read by node-mavlink, so both directions are checked by an independent implementation. The
 * tests reach that vehicle over UDP in both directions, over TCP, and over a pseudo terminal
 * bridged to TCP. Each one waits for the link to reach Connected, triggers something through the
 * link or the vehicle's script commands, and compares the link's signals with the messages the
 * vehicle recorded. That record grows for the whole test, so later steps either count from a size
 * taken beforehand or look at the newest entry.
 */
#include "uas/MavLink.h"
#include "uas/RouteUpload.h"
#include "uas/VehicleCommands.h"

#include "tests/support/TestEnvironment.h"
#include "tests/uas/UasTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vesk::uas;
using namespace vesk::uas::test;

namespace {

// A tenth of every real period; the vehicle's telemetry follows suit.
const MavLinkTimings kFast = MavLinkTimings{}.scaled(0.1);
// The same, but a silence must last the real 5 s before the link counts the
// vehicle lost: where a test is about commands and routes, a node process
// stalled for half a second on a loaded machine must not end the session.
const MavLinkTimings kSteady = [] {
    MavLinkTimings t = kFast;
    t.lostAfterMs = MavLinkTimings{}.lostAfterMs;
    return t;
}();
const QString kInterval = QStringLiteral("100");

// Expands to an unbraced if in the test body, so it must stand as a statement of its own, before
// anything that starts the vehicle.
#define REQUIRE_NODE()                                                                                                           \
    if (!haveReferencePackages())                                                                                                \
    VESK_MISSING_TOOL() << "node and the pinned node-mavlink packages are needed (scripts/setup installs them)"

// The checks on the upload depend on this plan: its three points become seven mission items, and
// the first point's latitude is expected in item 3.
RoutePlan threePoints()
{
    RoutePlan plan;
    plan.points = {{47.40, 8.55, 30}, {47.41, 8.56, 30}, {47.42, 8.57, 35}};
    plan.takeoffAltitude = 20;
    plan.speed = 6;
    return plan;
}

// Runs one route upload against the vehicle and returns (ok, detail).
std::pair<bool, QString> upload(MavLink &link, ScriptedVehicle &vehicle, const std::string &mission, int waitMs)
{
    // The vehicle has to know how to answer before startRoute sends it anything.
    vehicle.command("mission " + mission);
    // A fresh spy for each upload, connected before the start, so entry 0 is this upload's outcome
    // and not an earlier one's.
    QSignalSpy finished(&link, &MavLink::routeFinished);
    const auto items = buildMissionItems(link.vehicle().target(), threePoints());
    // A refused start emits no signal, so waiting for one would only run into the timeout.
    if (!link.startRoute(items))
        return {false, QStringLiteral("not started")};
    if (!waitUntil([&] { return finished.count() > 0; }, waitMs))
        return {false, QStringLiteral("no outcome")};
    return {finished[0][0].toBool(), finished[0][1].toString()};
}

} // namespace

TEST(MavLinkWithVehicle, UdpListeningTelemetryStreamsAndRoutes)
{
    REQUIRE_NODE();
    MavLink link{vesk::base::systemClock()};
    link.setTimings(kSteady);
    const quint16 port = freeUdpPort();
    // The link listens before the vehicle starts, so the port is already bound when the first
    // datagram arrives.
    link.listenUdp(port);
    ScriptedVehicle vehicle;
    ASSERT_NE(vehicle.start({"--udp-send", QString::number(port), "--interval", kInterval, "--autopilot", "3", "--type", "2",
                             "--custom-mode", "5"}),
              0);
    ASSERT_TRUE(waitUntil([&] { return link.state() == MavLink::Connected; }, 30000));
    // A heartbeat alone makes the link Connected. Position and home come in messages of their own
    // and may arrive later.
    ASSERT_TRUE(waitUntil([&] { return link.vehicle().latitude.has_value() && link.vehicle().home.has_value(); }, 30000));
    EXPECT_EQ(link.vehicle().modeName, "Loiter");
    EXPECT_NEAR(*link.vehicle().latitude, 47.397742, 1e-9);
    EXPECT_NEAR(*link.vehicle().groundSpeed, 5.0, 1e-9);
    EXPECT_NEAR(*link.vehicle().batteryVoltage, 12.6, 1e-9);
    EXPECT_NEAR(link.vehicle().home->altitude, 476.0, 1e-9);

    // node-mavlink read the stream request and the home request.
    const auto streams = vehicle.receivedWithId(66);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["fields"]["reqMessageRate"], 4);
    EXPECT_EQ(streams[0]["fields"]["startStop"], 1);
    const auto requests = vehicle.receivedWithId(76);
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0]["fields"]["command"], 512);
    EXPECT_EQ(requests[0]["fields"]["_param1"], 242);
    // 255 and 190 are this station's own system and component ids.
    EXPECT_EQ(requests[0]["sysid"], 255);
    EXPECT_EQ(requests[0]["compid"], 190);
    // The station's heartbeat runs on its own period, so one may not have been recorded yet, and
    // the lines below read the first entry.
    ASSERT_TRUE(vehicle.waitForCount(0, 1, 30000));
    const auto heartbeats = vehicle.receivedWithId(0);
    // Type 6 marks a ground station and autopilot 8 says there is none, which keeps other
    // listeners from taking this station for a vehicle.
    EXPECT_EQ(heartbeats[0]["fields"]["type"], 6);
    EXPECT_EQ(heartbeats[0]["fields"]["autopilot"], 8);

    // Status texts reach the pane.
    QSignalSpy texts(&link, &MavLink::statusText);
    vehicle.command("status 4 Battery low");
    ASSERT_TRUE(waitUntil([&] { return texts.count() > 0; }, 30000));
    EXPECT_EQ(texts[0][0].toInt(), 4);
    EXPECT_EQ(texts[0][1].toString(), QStringLiteral("Battery low"));

    // Accepted route: every item asked for and sent.
    QSignalSpy progress(&link, &MavLink::routeProgress);
    // The script's argument is the result code the vehicle ends the upload with: 0 accepts, 13
    // further down refuses.
    auto [ok, detail] = upload(link, vehicle, "0", 5000);
    EXPECT_TRUE(ok) << detail.toStdString();
    EXPECT_TRUE(detail.isEmpty());
    EXPECT_EQ(progress.last()[0].toInt(), 7);
    EXPECT_EQ(progress.last()[1].toInt(), 7);
    const auto items = vehicle.receivedWithId(73);
    // Exactly seven also shows that no item was sent twice.
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[1]["fields"]["command"], 22);
    // Coordinates travel as whole numbers of 1e-7 degrees: 47.40 becomes 474000000.
    EXPECT_EQ(items[3]["fields"]["x"], 474000000);
    EXPECT_EQ(vehicle.receivedWithId(44).back()["fields"]["count"], 7);

    // Refused route.
    std::tie(ok, detail) = upload(link, vehicle, "13", 5000);
    EXPECT_FALSE(ok);
    EXPECT_EQ(detail, QStringLiteral("The autopilot refused the route: points out of sequence."));

    // Silence: the count goes out six times, 2.5 s apart (scaled), and the
    // upload fails at 15 s.
    const size_t countsBefore = vehicle.receivedWithId(44).size();
    QElapsedTimer clock;
    clock.start();
    std::tie(ok, detail) = upload(link, vehicle, "silent", 5000);
    const qint64 failedAfter = clock.elapsed();
    EXPECT_FALSE(ok);
    EXPECT_EQ(detail, QStringLiteral("The autopilot stopped answering while the route was sent."));
    // The scaled wait is 250 ms, so six of them make 1500 ms. The accepted range is 1490 to 2300
    // ms, the upper slack being for a loaded machine. kFast serves here because kSteady differs
    // from it only in lostAfterMs.
    EXPECT_GE(failedAfter, 6 * kFast.routeAnswerMs - 10);
    EXPECT_LT(failedAfter, 6 * kFast.routeAnswerMs + 800);
    // A condition that never holds makes this a plain pause, in which the last count can still be
    // recorded and a seventh would show up.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(vehicle.receivedWithId(44).size() - countsBefore, 6u);

    // A second upload while one is sending is refused without a signal.
    vehicle.command("mission silent");
    // Started directly because upload() would wait for the outcome, and this route must still be
    // sending below.
    ASSERT_TRUE(link.startRoute(buildMissionItems(link.vehicle().target(), threePoints())));
    QSignalSpy finished(&link, &MavLink::routeFinished);
    EXPECT_FALSE(link.startRoute(buildMissionItems(link.vehicle().target(), threePoints())));
    EXPECT_EQ(finished.count(), 0);
    // Closing the link ends the upload as not sent, said once.
    link.close();
    // Checked without waiting: close() reports the failed upload before it returns.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished[0][0].toBool());
    EXPECT_EQ(finished[0][1].toString(), QStringLiteral("The link to the aircraft closed while the route was sent."));
    EXPECT_FALSE(link.isSendingRoute());
    link.close();
    EXPECT_EQ(finished.count(), 1);
}

TEST(MavLinkWithVehicle, UdpOutToTheVehiclesPort)
{
    REQUIRE_NODE();
    ScriptedVehicle vehicle;
    // Port 0 lets the vehicle pick a free port, which start() returns, so here the vehicle must
    // run before the link opens. PX4 keeps the main mode in bits 16 to 23 and the sub mode above
    // them: 4 and 3 give 50593792, shown as Hold.
    const quint16 port = vehicle.start({"--udp-listen", "0", "--interval", kInterval, "--autopilot", "12", "--type", "2",
                                        "--custom-mode", QString::number((4u << 16) | (3u << 24))});
    ASSERT_NE(port, 0);
    MavLink link{vesk::base::systemClock()};
    link.setTimings(kSteady);
    link.openUdpOut(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(waitUntil([&] { return link.state() == MavLink::Connected; }, 30000));
    EXPECT_EQ(link.vehicle().autopilot, AutopilotKind::Px4);
    EXPECT_EQ(link.vehicle().modeName, "Hold");
    // The takeoff below is built from the target, which has to carry the home altitude by then.
    ASSERT_TRUE(waitUntil([&] { return link.vehicle().home.has_value(); }, 30000));
    // PX4 gets no stream request, only the home request.
    waitUntil([&] { return !vehicle.receivedWithId(76).empty(); }, 2000);
    EXPECT_TRUE(vehicle.receivedWithId(66).empty());

    QSignalSpy finished(&link, &MavLink::commandFinished);
    ASSERT_TRUE(link.sendCommands(buildTakeoff(link.vehicle().target(), 15), QStringLiteral("Takeoff")));
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 30000));
    EXPECT_TRUE(finished[0][1].toBool()) << finished[0][2].toString().toStdString();
    std::vector<int> commands;
    for (const auto &r : vehicle.receivedWithId(76))
        commands.push_back(r["fields"]["command"]);
    // The record reaches back to the start of the session, so the home request comes first, then
    // arm and takeoff, each sent once.
    EXPECT_EQ(commands, (std::vector<int>{512, 400, 22}));
    // The home altitude is known: the takeoff altitude is above sea level.
    EXPECT_NEAR(vehicle.receivedWithId(76).back()["fields"]["_param7"].get<double>(), 491.0, 1e-3);
}

TEST(MavLinkWithVehicle, TcpWithMavlinkOneAndCommandAnswers)
{
    REQUIRE_NODE();
    ScriptedVehicle vehicle;
    const quint16 port = vehicle.start({"--tcp-listen", "0", "--interval", kInterval, "--v1"});
    ASSERT_NE(port, 0);
    MavLink link{vesk::base::systemClock()};
    link.setTimings(kSteady);
    link.openTcp(QStringLiteral("127.0.0.1"), port);
    EXPECT_EQ(link.description(), QStringLiteral("127.0.0.1:%1").arg(port));
    ASSERT_TRUE(waitUntil([&] { return link.state() == MavLink::Connected; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return link.vehicle().latitude.has_value(); }, 30000));
    const auto target = link.vehicle().target();

    // One scripted answer, the outcome the link should report for it, and how often the command
    // should have gone out.
    struct Case {
        std::string answer;
        bool ok;
        QString detail;
        size_t transmissions;
    };
    for (const auto &c : std::vector<Case>{{"0", true, {}, 1},
                                           {"4", false, QStringLiteral("The aircraft said: failed."), 1},
                                           {"none", false, QStringLiteral("The aircraft did not answer."), 3}}) {
        vehicle.command("ack " + c.answer);
        // The home request the link repeats with its stream requests when
        // telemetry pauses is not the command's.
        const auto commands = [&] {
            std::vector<nlohmann::json> out;
            for (const auto &r : vehicle.receivedWithId(76))
                if (r["fields"]["command"] != 512)
                    out.push_back(r);
            return out;
        };
        // Marks where this case's messages begin. The first two cases send one command each, so
        // the third starts at index 2 and its entries 2, 3 and 4 must carry confirmation 0, 1 and
        // 2.
        const size_t before = commands().size();
        QSignalSpy finished(&link, &MavLink::commandFinished);
        ASSERT_TRUE(link.sendCommands(buildHold(target), QStringLiteral("Hold")));
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 30000)) << c.answer;
        EXPECT_EQ(finished[0][1].toBool(), c.ok) << c.answer;
        EXPECT_EQ(finished[0][2].toString(), c.detail) << c.answer;
        waitUntil([] { return false; }, 50);
        const auto sent = commands();
        ASSERT_EQ(sent.size() - before, c.transmissions) << c.answer;
        for (size_t i = before; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i]["fields"]["command"], 176);
            EXPECT_EQ(sent[i]["fields"]["confirmation"], i - before);
            EXPECT_EQ(sent[i]["fields"]["_param2"], 5); // Loiter
        }
    }

    // In progress, then silence: no resend, failure after the long wait.
    vehicle.command("ack 5");
    QSignalSpy finished(&link, &MavLink::commandFinished);
    const size_t before = vehicle.receivedWithId(76).size();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(link.sendCommands(buildArm(target, true), QStringLiteral("Arm")));
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }, 30000));
    // The wait is measured from before the send, so it cannot come out shorter than the link's
    // own.
    EXPECT_GE(clock.elapsed(), kFast.inProgressMs);
    EXPECT_EQ(finished[0][2].toString(), QStringLiteral("The aircraft did not answer."));
    EXPECT_EQ(vehicle.receivedWithId(76).size() - before, 1u);

    // The vehicle going away ends the link with a text.
    vehicle.stop();
    ASSERT_TRUE(waitUntil([&] { return link.state() == MavLink::Closed; }, 30000));
    // Only the address is compared, since the rest is the reason for the disconnection.
    EXPECT_TRUE(link.lastError().startsWith(QStringLiteral("127.0.0.1:%1").arg(port)));
}

TEST(MavLinkWithVehicle, SerialThroughASocatPseudoTerminal)
{
    REQUIRE_NODE();
    if (!vesk::test::haveProgram("socat"))
        VESK_MISSING_TOOL() << "socat is needed (scripts/packages.txt)";
    ScriptedVehicle vehicle;
    // The vehicle speaks TCP only here; socat joins that port to a pseudo terminal, which the link
    // opens as a serial device.
    const quint16 port = vehicle.start({"--tcp-listen", "0", "--interval", kInterval, "--type", "1"});
    ASSERT_NE(port, 0);
    const auto dir = vesk::test::makeTempDir("serial");
    const QString tty = QString::fromStdString((dir / "ttyV0").string());
    QProcess socat;
    socat.start(QStringLiteral("socat"),
                {QStringLiteral("PTY,link=%1,raw,echo=0").arg(tty), QStringLiteral("TCP:127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(socat.waitForStarted(5000));
    // A started process has not necessarily created the terminal's link yet, and opening the port
    // before it exists would fail.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "ttyV0"); }, 30000));

    MavLink link{vesk::base::systemClock()};
    // This test measures the loss itself, so it takes the scaled 500 ms rather than the steady
    // timings.
    link.setTimings(kFast);
    QSignalSpy telemetry(&link, &MavLink::telemetry);
    // The name carries a label after the dash, as a port list entry would. The link must cut it
    // off, which the description check below confirms.
    link.openSerial(tty + QStringLiteral(" — Telemetry radio"), 57600);
    // Qt may shorten a device path, so the expected name goes through QSerialPort as well.
    QSerialPort probe;
    probe.setPortName(tty);
    EXPECT_EQ(link.description(), QStringLiteral("%1 at 57600").arg(probe.portName()));
    ASSERT_TRUE(waitUntil([&] { return link.state() == MavLink::Connected; }, 30000)) << link.lastError().toStdString();
    EXPECT_EQ(link.vehicle().vehicleKind, VehicleKind::FixedWing);
    ASSERT_TRUE(waitUntil([&] { return telemetry.count() >= 3; }, 30000));

    // Heartbeats stop: Lost between 5 and 5.5 s (scaled) after the last one.
    vehicle.command("telemetry off");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return link.state() == MavLink::Lost; }, 30000));
    EXPECT_LE(clock.elapsed(), kFast.lostAfterMs + kFast.watchdogMs + 300);
    // The last heartbeat may have left up to one period before the clock started, so Lost can come
    // that much early by this clock.
    EXPECT_GE(clock.elapsed(), kFast.lostAfterMs - kFast.heartbeatMs - 10);
    vehicle.command("telemetry on");
    // Lost is not the end of a session: the port stays open and the next heartbeat brings the link
    // back.
    EXPECT_TRUE(waitUntil([&] { return link.state() == MavLink::Connected; }, 30000));

    // The far end going away ends the serial link.
    socat.kill();
    socat.waitForFinished(3000);
    // Silence alone would lead to Lost; a device that disappears closes the link.
    ASSERT_TRUE(waitUntil([&] { return link.state() == MavLink::Closed; }, 30000));
    EXPECT_EQ(link.lastError(), QStringLiteral("The link on %1 went away.").arg(link.description()));
}

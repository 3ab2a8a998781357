#include "uas/MavLink.h"
#include "uas/VehicleCommands.h"

#include "tests/support/TestEnvironment.h"
#include "tests/uas/UasTestSupport.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace vesk::uas;
using namespace vesk::uas::test;

namespace {

// Every period a tenth of the real one: Lost after 500 ms, command answers
// 150 ms, in-progress 3 s.
const MavLinkTimings kFast = MavLinkTimings{}.scaled(0.1);

// A vehicle on a loopback UDP socket that speaks through our own encoder.
struct UdpPeer {
    QUdpSocket socket;
    MavlinkParser parser;
    std::vector<MavlinkFrame> frames;
    uint8_t sequence = 0;

    UdpPeer() { socket.bind(QHostAddress::LocalHost, 0); }

    void send(quint16 port, uint8_t sys, uint8_t comp, uint32_t id, const std::vector<uint8_t> &payload)
    {
        socket.writeDatagram(vehicleFrame(sys, comp, id, payload, sequence++), QHostAddress::LocalHost, port);
    }
    void sendRaw(quint16 port, const QByteArray &bytes) { socket.writeDatagram(bytes, QHostAddress::LocalHost, port); }

    std::vector<MavlinkFrame> &take()
    {
        while (socket.hasPendingDatagrams()) {
            const auto d = socket.receiveDatagram();
            parser.feed(d.data().constData(), static_cast<size_t>(d.data().size()));
        }
        for (auto &f : parser.takeFrames())
            frames.push_back(std::move(f));
        return frames;
    }
    std::vector<MavlinkFrame> withId(uint32_t id)
    {
        std::vector<MavlinkFrame> out;
        for (const auto &f : take())
            if (f.messageId == id)
                out.push_back(f);
        return out;
    }
};

// COMMAND_LONGs other than the home request, which the link repeats with
// its stream requests while a vehicle sends nothing but heartbeats.
std::vector<MavlinkFrame> commandsSent(UdpPeer &peer)
{
    std::vector<MavlinkFrame> out;
    for (const auto &f : peer.withId(76))
        if ((f.payload[28] | f.payload[29] << 8) != 512)
            out.push_back(f);
    return out;
}

std::vector<uint8_t> copterHeartbeat() { return heartbeatPayload(2, 3, 0x81, 5); }

struct Connected {
    MavLink link{vesk::base::systemClock()};
    UdpPeer vehicle;
    quint16 port = 0;
    QTimer heartbeats; // the vehicle's own heartbeat, every 100 ms

    Connected()
    {
        heartbeats.setInterval(100);
        QObject::connect(&heartbeats, &QTimer::timeout, [this] { vehicle.send(port, 1, 1, 0, copterHeartbeat()); });
    }

    bool bringUp()
    {
        link.setTimings(kFast);
        port = freeUdpPort();
        link.listenUdp(port);
        if (link.state() != MavLink::Listening)
            return false;
        vehicle.send(port, 1, 1, 0, copterHeartbeat());
        heartbeats.start();
        return waitUntil([&] { return link.state() == MavLink::Connected; }, 3000);
    }
};

} // namespace

TEST(MavLinkUdp, FollowsOnlyTheFirstRealVehicleAndRepliesOnlyToIt)
{
    MavLink link{vesk::base::systemClock()};
    link.setTimings(kFast);
    const quint16 port = freeUdpPort();
    link.listenUdp(port);
    ASSERT_EQ(link.state(), MavLink::Listening);
    EXPECT_EQ(link.description(), QStringLiteral("UDP %1").arg(port));

    UdpPeer vehicle, stray;
    // Nothing is sent before a vehicle was heard; a GCS heartbeat or one
    // without an autopilot keeps the link listening.
    stray.send(port, 9, 1, 0, heartbeatPayload(6, 8, 0, 0));
    stray.send(port, 9, 1, 0, heartbeatPayload(2, 8, 0, 0));
    stray.sendRaw(port, QByteArray("\xfd\x05garbage", 9));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(link.state(), MavLink::Listening);
    EXPECT_TRUE(stray.take().empty());

    vehicle.send(port, 1, 1, 0, copterHeartbeat());
    ASSERT_TRUE(waitUntil([&] { return link.state() == MavLink::Connected; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return vehicle.withId(76).size() >= 1 && vehicle.withId(0).size() >= 2; }, 30000));
    const auto requests = vehicle.withId(66);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].payload, (std::vector<uint8_t>{4, 0, 1, 1, 0, 1}));
    const auto home = vehicle.withId(76);
    EXPECT_EQ(home[0].payload[28] | home[0].payload[29] << 8, 512);
    EXPECT_EQ(home[0].systemId, 255);
    EXPECT_EQ(home[0].componentId, 190);

    // Another system's heartbeat, garbage and a GCS heartbeat from a stray
    // sender neither move the replies nor change the vehicle.
    stray.send(port, 9, 1, 0, heartbeatPayload(1, 12, 0, 0));
    stray.sendRaw(port, QByteArray(64, '\xfd'));
    const size_t before = vehicle.withId(0).size();
    ASSERT_TRUE(waitUntil([&] { return vehicle.withId(0).size() >= before + 3; }, 30000));
    EXPECT_EQ(link.vehicle().sysId, 1);
    EXPECT_EQ(link.vehicle().vehicleKind, VehicleKind::Multirotor);
    EXPECT_TRUE(stray.take().empty());
}

TEST(MavLinkUdp, LostAfterFiveSecondsScaledAndBackOnTheNextHeartbeat)
{
    Connected c;
    ASSERT_TRUE(c.bringUp());
    c.heartbeats.stop();
    // The clock starts before the last heartbeat leaves, so it can only run
    // ahead of the link's own (which starts when the heartbeat arrives).
    QElapsedTimer sinceLast;
    sinceLast.start();
    c.vehicle.send(c.port, 1, 1, 0, copterHeartbeat());
    waitUntil([] { return false; }, 20);
    qint64 lostAt = -1;
    QObject::connect(&c.link, &MavLink::stateChanged, [&] {
        if (c.link.state() == MavLink::Lost && lostAt < 0)
            lostAt = sinceLast.elapsed();
    });
    ASSERT_TRUE(waitUntil([&] { return lostAt >= 0; }, 30000));
    EXPECT_GE(lostAt, kFast.lostAfterMs);
    // Up to one watchdog period late, plus slack for a loaded machine.
    EXPECT_LE(lostAt, kFast.lostAfterMs + kFast.watchdogMs + 250);
    c.vehicle.send(c.port, 1, 1, 0, copterHeartbeat());
    EXPECT_TRUE(waitUntil([&] { return c.link.state() == MavLink::Connected; }, 30000));
}

TEST(MavLinkCommands, RetriesAnswersAndTimeOuts)
{
    Connected c;
    ASSERT_TRUE(c.bringUp());
    QSignalSpy finished(&c.link, &MavLink::commandFinished);
    const auto target = c.link.vehicle().target();

    // Silence: three transmissions 150 ms apart (1.5 s scaled), confirmation
    // 0, 1, 2, and failure 450 ms after the first.
    c.vehicle.take().clear();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(c.link.sendCommands(buildHold(target), QStringLiteral("Hold")));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 30000));
    const qint64 failedAfter = clock.elapsed();
    EXPECT_GE(failedAfter, 3 * kFast.commandAnswerMs - 5);
    EXPECT_LT(failedAfter, 3 * kFast.commandAnswerMs + 400);
    EXPECT_EQ(finished[0][0].toString(), QStringLiteral("Hold"));
    EXPECT_FALSE(finished[0][1].toBool());
    EXPECT_EQ(finished[0][2].toString(), QStringLiteral("The aircraft did not answer."));
    const auto sent = commandsSent(c.vehicle);
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].payload[28] | sent[i].payload[29] << 8, 176);
        EXPECT_EQ(sent[i].payload[32], i);
    }

    // A refusal ends the sequence with the result text.
    auto answer = [&](uint16_t command, uint8_t result) {
        c.vehicle.send(c.port, 1, 1, 77, {static_cast<uint8_t>(command), static_cast<uint8_t>(command >> 8), result});
    };
    finished.clear();
    ASSERT_TRUE(c.link.sendCommands(buildArm(target, true), QStringLiteral("Arm")));
    answer(999, 0); // another command: ignored
    answer(400, 4);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 30000));
    EXPECT_EQ(finished[0][2].toString(), QStringLiteral("The aircraft said: failed."));

    // In progress: no more transmissions, failure after the long wait.
    finished.clear();
    c.vehicle.take().clear();
    clock.restart();
    ASSERT_TRUE(c.link.sendCommands(buildArm(target, true), QStringLiteral("Arm")));
    answer(400, 5);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 30000));
    EXPECT_GE(clock.elapsed(), kFast.inProgressMs);
    EXPECT_EQ(finished[0][2].toString(), QStringLiteral("The aircraft did not answer."));
    EXPECT_EQ(commandsSent(c.vehicle).size(), 1u);

    // Messages without answers go out one pause apart, then success; a
    // guided-mode change is acknowledged before the position target.
    finished.clear();
    c.vehicle.take().clear();
    ASSERT_TRUE(c.link.sendCommands(buildGoTo(target, 1, 2, 30), QStringLiteral("Go Here")));
    waitUntil([&] { return commandsSent(c.vehicle).size() == 1; }, 2000);
    EXPECT_TRUE(c.vehicle.withId(86).empty());
    answer(176, 0);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 30000));
    EXPECT_TRUE(finished[0][1].toBool());
    EXPECT_EQ(c.vehicle.withId(86).size(), 1u);

    EXPECT_FALSE(c.link.sendCommands({}, QStringLiteral("Nothing")));
    c.link.close();
    EXPECT_FALSE(c.link.sendCommands(buildArm(target, true), QStringLiteral("Arm")));
}

TEST(MavLinkFailures, TextsAndStates)
{
    MavLink link{vesk::base::systemClock()};
    link.setTimings(kFast);
    QSignalSpy changed(&link, &MavLink::stateChanged);
    link.close();
    EXPECT_EQ(changed.count(), 0);

    // Refused TCP connection.
    const quint16 closedPort = freeTcpPort();
    link.openTcp(QStringLiteral("127.0.0.1"), closedPort);
    ASSERT_TRUE(waitUntil([&] { return !link.lastError().isEmpty(); }, 30000));
    EXPECT_EQ(link.state(), MavLink::Closed);
    EXPECT_EQ(link.lastError(), QStringLiteral("127.0.0.1:%1: Connection refused").arg(closedPort));

    // The far end closing a TCP connection.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    link.openTcp(QStringLiteral("127.0.0.1"), server.serverPort());
    EXPECT_TRUE(link.lastError().isEmpty() || link.state() == MavLink::Listening);
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }, 30000));
    QTcpSocket *peer = server.nextPendingConnection();
    ASSERT_TRUE(waitUntil([&] { return link.lastError().isEmpty() && peer->bytesAvailable() > 0; }, 30000));
    peer->close();
    ASSERT_TRUE(waitUntil([&] { return link.state() == MavLink::Closed; }, 30000));
    // Qt reports a remote close as an error before the disconnection, so
    // the error's own text is what the link keeps.
    EXPECT_EQ(link.lastError(), QStringLiteral("127.0.0.1:%1: The remote host closed the connection").arg(server.serverPort()));

    // Names that do not resolve.
    link.openUdpOut(QStringLiteral("nosuch.invalid"), 14550);
    EXPECT_EQ(link.state(), MavLink::Listening);
    ASSERT_TRUE(waitUntil([&] { return link.state() == MavLink::Closed; }, 10000));
    EXPECT_EQ(link.lastError(), QStringLiteral("Could not find nosuch.invalid on the network."));

    // A port another socket holds exclusively.
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    link.listenUdp(holder.localPort());
    EXPECT_EQ(link.state(), MavLink::Closed);
    EXPECT_TRUE(link.lastError().startsWith(QStringLiteral("Could not listen on UDP %1: ").arg(holder.localPort())));

    // A serial port that is not there.
    const auto missing = (vesk::test::makeTempDir("tty") / "ttyMissing").string();
    link.openSerial(QString::fromStdString(missing) + QStringLiteral(" — Radio"), 57600);
    EXPECT_EQ(link.state(), MavLink::Closed);
    EXPECT_TRUE(link.lastError().startsWith(QStringLiteral("Could not open ")));
    EXPECT_TRUE(link.description().endsWith(QStringLiteral(" at 57600")));

    // A new session clears the old error; UDP out to a literal address
    // sends its heartbeat at once.
    UdpPeer far;
    link.openUdpOut(QStringLiteral("127.0.0.1"), far.socket.localPort());
    EXPECT_TRUE(link.lastError().isEmpty());
    EXPECT_EQ(link.description(), QStringLiteral("127.0.0.1:%1").arg(far.socket.localPort()));
    EXPECT_TRUE(waitUntil([&] { return !far.withId(0).empty(); }, 30000));
    changed.clear();
    link.close();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(link.state(), MavLink::Closed);
}

TEST(MavLinkUdp, RepliesFollowTheVehicleToANewPortAndReopeningDropsTheOldSocket)
{
    Connected c;
    ASSERT_TRUE(c.bringUp());
    c.heartbeats.stop();
    // The vehicle's radio comes back on another source port.
    UdpPeer moved;
    moved.send(c.port, 1, 1, 0, copterHeartbeat());
    ASSERT_TRUE(waitUntil([&] { return moved.withId(0).size() >= 2; }, 30000));
    const size_t oldCount = c.vehicle.take().size();
    waitUntil([] { return false; }, 250);
    EXPECT_EQ(c.vehicle.take().size(), oldCount);

    // Opening again replaces the old socket: datagrams to the old port are
    // no longer read, the new session starts empty.
    const quint16 second = freeUdpPort();
    QSignalSpy telemetry(&c.link, &MavLink::telemetry);
    c.link.listenUdp(second);
    EXPECT_EQ(c.link.state(), MavLink::Listening);
    EXPECT_EQ(c.link.vehicle().sysId, 0);
    moved.send(c.port, 1, 1, 0, copterHeartbeat());
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(c.link.state(), MavLink::Listening);
    EXPECT_EQ(telemetry.count(), 0);
    moved.send(second, 1, 1, 0, copterHeartbeat());
    EXPECT_TRUE(waitUntil([&] { return c.link.state() == MavLink::Connected; }, 30000));
}

namespace {

// A proxy configuration that waits on the network before it answers, as a
// system set to look its proxy up does while the resolver is slow.
class SlowProxyFactory : public QNetworkProxyFactory {
public:
    int asked = 0;
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        ++asked;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
};

} // namespace

TEST(MavLinkTcp, ConnectsAtOnceWhateverTheProxyLookupAndResolverDo)
{
    auto *factory = new SlowProxyFactory;
    QNetworkProxyFactory::setApplicationProxyFactory(factory); // owned by Qt from here
    for (const QString host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        MavLink link{vesk::base::systemClock()};
        link.setTimings(kFast);
        QElapsedTimer clock;
        clock.start();
        link.openTcp(host, server.serverPort());
        EXPECT_LT(clock.elapsed(), 300) << "opening waited on the GUI thread for " << host.toStdString();
        ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }, 5000)) << host.toStdString();
        EXPECT_LT(clock.elapsed(), 1000) << host.toStdString();
        link.close();
    }
    EXPECT_EQ(factory->asked, 0) << "an aircraft link never asks for a proxy";
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
}

namespace {

std::vector<uint8_t> le(std::initializer_list<std::pair<uint32_t, int>> fields)
{
    std::vector<uint8_t> out;
    for (const auto &[value, bytes] : fields)
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}
// MISSION_CURRENT: sequence, total, state, mode, mission id, fence id, rally id.
std::vector<uint8_t> missionCurrent(uint16_t total, uint32_t id)
{
    return le({{0, 2}, {total, 2}, {0, 1}, {0, 1}, {id, 4}, {0, 4}, {0, 4}});
}
// MISSION_ACK: target, result, mission type, the new mission's id.
std::vector<uint8_t> missionAck(uint8_t system, uint8_t result, uint8_t type, uint32_t id = 0)
{
    return le({{system, 1}, {190, 1}, {result, 1}, {type, 1}, {id, 4}});
}
// MISSION_COUNT to this station: count, mission type, the mission's id.
std::vector<uint8_t> missionCount(uint16_t count, uint32_t id) { return le({{count, 2}, {255, 1}, {190, 1}, {0, 1}, {id, 4}}); }

} // namespace

TEST(MavLinkMission, AChangeAboardIsNoticedOnceAndReadBack)
{
    Connected c;
    MavLinkTimings timings = kFast;
    timings.routeAnswerMs = MavLinkTimings{}.routeAnswerMs; // the grace after an exchange of this station's
    c.link.setTimings(timings);
    c.port = freeUdpPort();
    c.link.listenUdp(c.port);
    c.vehicle.send(c.port, 1, 1, 0, copterHeartbeat());
    c.heartbeats.start();
    ASSERT_TRUE(waitUntil([&] { return c.link.state() == MavLink::Connected; }, 3000));
    QSignalSpy changed(&c.link, &MavLink::missionChanged);
    QSignalSpy checked(&c.link, &MavLink::routeChecked);
    size_t answered = 0;
    // Answers the next MISSION_REQUEST_LIST with an empty mission of that id.
    const auto answerReading = [&](uint32_t id) {
        if (!waitUntil([&] { return c.vehicle.withId(43).size() > answered; }, 3000))
            return false;
        answered = c.vehicle.withId(43).size();
        const int before = checked.count();
        c.vehicle.send(c.port, 1, 1, 44, missionCount(0, id));
        return waitUntil([&] { return checked.count() > before && !c.link.isReadingRoute(); }, 3000);
    };
    // Every connection reads what is aboard first.
    ASSERT_TRUE(answerReading(5));
    EXPECT_EQ(changed.count(), 0);

    const struct {
        const char *what;
        uint32_t message;
        std::vector<uint8_t> payload;
        bool noticed;
    } cases[] = {
        {"the id it was read with", 42, missionCurrent(65535, 5), false},
        {"a new mission id", 42, missionCurrent(65535, 6), true},
        {"that id again", 42, missionCurrent(65535, 6), false},
        {"a refusal just after this station's reading", 47, missionAck(255, 13, 0), false},
        {"another station's accepted upload, the same ids", 47, missionAck(255, 0, 0), true},
        {"an accepted upload answered to another system", 47, missionAck(200, 0, 0, 6), true},
        {"a fence upload's answer", 47, missionAck(255, 0, 1), false},
        {"another station's count of another length", 44, missionCount(3, 6), true},
        {"the total moving to another length", 42, missionCurrent(4, 6), true},
        {"that total again", 42, missionCurrent(4, 6), false},
        {"a total that agrees with the count read", 42, missionCurrent(65535, 6), false},
    };
    for (const auto &k : cases) {
        const int before = changed.count();
        c.vehicle.send(c.port, 1, 1, k.message, k.payload);
        if (k.noticed) {
            ASSERT_TRUE(waitUntil([&] { return changed.count() > before; }, 3000)) << k.what;
            ASSERT_TRUE(answerReading(6)) << k.what;
            EXPECT_EQ(changed.count(), before + 1) << k.what;
        } else {
            waitUntil([] { return false; }, 150);
            EXPECT_EQ(changed.count(), before) << k.what;
            EXPECT_EQ(c.vehicle.withId(43).size(), answered) << k.what;
        }
    }
    // A refusal long after any exchange of this station's may be another
    // station's upload that wrote part of its route: read.
    waitUntil([] { return false; }, timings.routeAnswerMs + 100);
    const int before = changed.count();
    c.vehicle.send(c.port, 1, 1, 47, missionAck(255, 13, 0));
    ASSERT_TRUE(waitUntil([&] { return changed.count() > before; }, 3000));
    ASSERT_TRUE(answerReading(6));
}

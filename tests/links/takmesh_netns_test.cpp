// The nearby-TAK link on a private network: the test program runs itself
// again inside `unshare -n`, where a veth pair (lana 10.77.0.1, lanb
// 10.77.0.2) is the only network, so multicast never reaches the machine's
// real interfaces. socat sends and captures on the groups and plays the TCP
// peers. The 15 s, 25 s, 3 s and 30 s timers are scaled down.
#include "links/TakMesh.h"
#include "tests/links/LinkTestTools.h"
#include "tests/support/PrivateLan.h"
#include "tests/support/TestEnvironment.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

using vesk::links::TakMesh;
using vesk::links::test::waitUntil;

using vesk::test::Socat;

namespace {

bool inside() { return std::getenv("VESK_TAKMESH_NETNS") != nullptr; }

TakMesh::Options fastOptions()
{
    TakMesh::Options o;
    o.outsideClientCheckMs = 30;
    o.networkWatchMs = 150;
    o.makingRoomMs = 500;
    o.clientGoneRebuildMs = 30;
    o.connectionLifeMs = 3000;
    o.outsideClientRunning = [] { return false; };
    return o;
}

const QByteArray kSa = R"(<event version="2.0" uid="VESK.me" type="a-f-G-U-C"><point lat="1" lon="2"/>)"
                       R"(<detail><contact callsign="Me" endpoint="192.0.2.9:4242:tcp"/></detail></event>)";

} // namespace

TEST(TakMeshNetns, RunsInsideAPrivateNetwork)
{
    ASSERT_FALSE(inside()) << "the inner run takes only the TakMeshInside cases";
    if (!vesk::test::haveProgram("unshare") || !vesk::test::haveProgram("ip") || !vesk::test::haveProgram("socat"))
        VESK_MISSING_TOOL() << "unshare, ip or socat is missing (scripts/packages.txt lists util-linux, iproute2, socat)";
    VESK_REQUIRE_TOOL(vesk::test::shellSucceeds("unshare -n true"),
                      "a private network namespace (unshare -n needs root or CAP_SYS_ADMIN)");
    std::string out;
    const int status = vesk::test::runCommand(
        "VESK_TAKMESH_NETNS=1 unshare -n sh -c 'ip link set lo up && exec \"$0\" --gtest_also_run_disabled_tests "
        "--gtest_filter=TakMeshInside.*' " +
            vesk::test::shellQuote(vesk::test::ownProgram()) + " 2>&1",
        &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 6 tests."), std::string::npos) << out;
}

TEST(TakMeshInside, DISABLED_WaitsForANetworkAndJoinsWhenOneComes)
{
    ASSERT_TRUE(inside());
    TakMesh mesh;
    mesh.setOptions(fastOptions());
    QSignalSpy changes(&mesh, &TakMesh::stateChanged);
    EXPECT_FALSE(mesh.sendSa(kSa)); // off
    mesh.start();
    EXPECT_EQ(mesh.state(), TakMesh::WaitingForNetwork); // loopback only
    EXPECT_EQ(mesh.tcpPort(), 0);
    EXPECT_TRUE(mesh.contactEndpoint().isEmpty());
    vesk::test::ensurePrivateLan();
    ASSERT_TRUE(waitUntil([&] { return mesh.state() == TakMesh::Joined; }, 30000));
    ASSERT_EQ(mesh.interfaces().size(), 2u);
    EXPECT_EQ(mesh.tcpPort(), 4242);
    EXPECT_EQ(mesh.contactEndpoint(), mesh.localAddress() + ":4242:tcp");
    EXPECT_TRUE(mesh.localAddress() == "10.77.0.1" || mesh.localAddress() == "10.77.0.2");
    mesh.stop();
    EXPECT_EQ(mesh.state(), TakMesh::Off);
    const int before = changes.count();
    mesh.stop();
    EXPECT_EQ(changes.count(), before);
}

TEST(TakMeshInside, DISABLED_GroupsCarryDatagramsBothWays)
{
    vesk::test::ensurePrivateLan();
    const auto dir = vesk::test::makeTempDir("cap");
    const QString capture = QString::fromStdString((dir / "sa.bin").string());
    Socat listener;
    ASSERT_TRUE(listener.start(
        {"-u", "UDP4-RECV:6969,reuseaddr,ip-add-membership=239.2.3.1:10.77.0.2", "OPEN:" + capture + ",creat,append"}));
    // socat has joined the group on lanb; waited for before the link starts,
    // so the membership seen is socat's own.
    ASSERT_TRUE(waitUntil([] { return vesk::test::shellSucceeds("ip maddr show dev lanb | grep -qw 239.2.3.1"); }, 30000))
        << "socat did not join 239.2.3.1 on lanb";
    TakMesh mesh;
    mesh.setOptions(fastOptions());
    QList<QByteArray> got;
    QObject::connect(&mesh, &TakMesh::received, [&](const QByteArray &b) { got << b; });
    mesh.start();
    ASSERT_EQ(mesh.state(), TakMesh::Joined);
    ASSERT_TRUE(mesh.sendSa(kSa));
    ASSERT_TRUE(
        waitUntil([&] { return vesk::test::readFile(capture.toStdString()).find("</event>") != std::string::npos; }, 30000));
    // Each interface's copy names its own address; the copy sent on lanb
    // itself may come first, the one that crossed from lana follows.
    waitUntil(
        [&] { return vesk::test::readFile(capture.toStdString()).find(R"(endpoint="10.77.0.1:4242:tcp")") != std::string::npos; },
        5000);
    const std::string seen = vesk::test::readFile(capture.toStdString());
    EXPECT_EQ(seen.find("192.0.2.9"), std::string::npos) << seen;
    EXPECT_NE(seen.find(R"(endpoint="10.77.0.1:4242:tcp")"), std::string::npos) << seen;
    listener.stop();

    // Datagrams from a device on the other end reach `received`, on both groups.
    const QByteArray chat = R"(<event uid="GeoChat.x" type="b-t-f"/></event>)";
    Socat sender;
    ASSERT_TRUE(sender.start({"-u", "-", "UDP4-DATAGRAM:239.2.3.1:6969,ip-multicast-if=10.77.0.2"}));
    sender.write(kSa);
    sender.closeInput();
    ASSERT_TRUE(sender.finish(5000));
    Socat chatSender;
    ASSERT_TRUE(chatSender.start({"-u", "-", "UDP4-DATAGRAM:224.10.10.1:17012,ip-multicast-if=10.77.0.2"}));
    chatSender.write(chat);
    chatSender.closeInput();
    ASSERT_TRUE(chatSender.finish(5000));
    ASSERT_TRUE(waitUntil([&] { return got.contains(kSa) && got.contains(chat); }, 30000)) << got.size();
    EXPECT_TRUE(mesh.sendChat(chat));
}

TEST(TakMeshInside, DISABLED_TcpPeersDeliverWholeEventsWithinBounds)
{
    vesk::test::ensurePrivateLan();
    QTcpServer squatter; // 4242 taken: the link listens on 4249
    ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4, 4242));
    TakMesh mesh;
    auto options = fastOptions();
    options.maxConnectionsPerHost = 3;
    options.maxConnectionBytes = 64 * 1024;
    options.maxBufferedBytes = 100 * 1024;
    mesh.setOptions(options);
    QList<QByteArray> got;
    QObject::connect(&mesh, &TakMesh::received, [&](const QByteArray &b) { got << b; });
    mesh.start();
    ASSERT_EQ(mesh.tcpPort(), 4249);
    EXPECT_EQ(mesh.contactEndpoint(), mesh.localAddress() + ":4249:tcp");

    const QByteArray e1 = R"(<event uid="a"/></event>)", e2 = R"(<event uid="b"><detail/></event>)";
    Socat peer;
    ASSERT_TRUE(peer.start({"-u", "-", "TCP:10.77.0.2:4249"}));
    peer.write(e1 + "\n" + e2 + "\n  ");
    peer.closeInput();
    ASSERT_TRUE(waitUntil([&] { return got.size() >= 2; }, 30000));
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(got, (QList<QByteArray>{e1, e2})); // the trailing blanks are no message

    // A peer that sends more than the cap without an event is cut off.
    got.clear();
    QTcpSocket flood;
    flood.connectToHost("10.77.0.1", 4249);
    ASSERT_TRUE(flood.waitForConnected(3000));
    flood.write(QByteArray(100 * 1024, 'x'));
    ASSERT_TRUE(waitUntil([&] { return flood.state() == QAbstractSocket::UnconnectedState; }, 30000));
    EXPECT_TRUE(got.isEmpty());

    // Under the cap each, over the total together: the one that goes past
    // the total is cut off, the other stays.
    QTcpSocket a, b;
    a.connectToHost("10.77.0.1", 4249);
    ASSERT_TRUE(a.waitForConnected(3000));
    a.write(QByteArray(60 * 1024, 'a'));
    QThread::msleep(100);
    QCoreApplication::processEvents();
    b.connectToHost("10.77.0.1", 4249);
    ASSERT_TRUE(b.waitForConnected(3000));
    b.write(QByteArray(60 * 1024, 'b'));
    ASSERT_TRUE(waitUntil([&] { return b.state() == QAbstractSocket::UnconnectedState; }, 30000));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(a.state(), QAbstractSocket::ConnectedState);
    a.abort();
    waitUntil([] { return false; }, 200);
    // The first connection's bytes were not an event: delivered whole at its end.
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got.first(), QByteArray(60 * 1024, 'a'));
    got.clear();

    // More connections from one host than allowed: the extra ones are closed.
    std::vector<std::unique_ptr<QTcpSocket>> many;
    for (int i = 0; i < 5; ++i) {
        many.push_back(std::make_unique<QTcpSocket>());
        many.back()->connectToHost("10.77.0.1", 4249);
        ASSERT_TRUE(many.back()->waitForConnected(3000));
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            int closed = 0;
            for (auto &s : many)
                closed += s->state() == QAbstractSocket::UnconnectedState;
            return closed == 2;
        },
        5000));
    for (auto &s : many)
        if (s->state() == QAbstractSocket::ConnectedState)
            s->write(e1);
    ASSERT_TRUE(waitUntil([&] { return got.size() == 3; }, 30000));
    // The life limit closes the ones that stay open.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (auto &s : many)
                if (s->state() != QAbstractSocket::UnconnectedState)
                    return false;
            return true;
        },
        8000));
}

TEST(TakMeshInside, DISABLED_DirectSendsReachTheAdvertisedEndpoint)
{
    vesk::test::ensurePrivateLan();
    const auto dir = vesk::test::makeTempDir("direct");
    const QString file = QString::fromStdString((dir / "in.bin").string());
    Socat listener;
    ASSERT_TRUE(listener.start({"-u", "TCP-LISTEN:5555,reuseaddr,bind=10.77.0.2", "OPEN:" + file + ",creat"}));
    ASSERT_TRUE(waitUntil([] { return vesk::test::shellSucceeds("ss -Hltn src 10.77.0.2:5555 | grep -q 5555"); }, 30000))
        << "socat does not listen on 10.77.0.2:5555";
    TakMesh mesh;
    mesh.setOptions(fastOptions());
    EXPECT_FALSE(mesh.sendDirect("10.77.0.2:5555:tcp", kSa)); // off
    mesh.start();
    struct Case {
        const char *endpoint;
        bool started;
    };
    for (const Case &c : std::vector<Case>{{"*:5555:tcp", false},
                                           {"  :5555", false},
                                           {"", false},
                                           {"10.77.0.2:5555:udp", false},
                                           {"10.77.0.2:70000:tcp", false}})
        EXPECT_EQ(mesh.sendDirect(c.endpoint, kSa), c.started) << c.endpoint;
    ASSERT_TRUE(mesh.sendDirect(" 10.77.0.2 :5555:tcp", kSa));
    ASSERT_TRUE(waitUntil([&] { return vesk::test::readFile(file.toStdString()).size() >= size_t(kSa.size()); }, 30000));
    EXPECT_EQ(QByteArray::fromStdString(vesk::test::readFile(file.toStdString())), kSa);

    // A host alone, an unreadable port and port 0 go to 4242, where the
    // link's own server takes them in.
    ASSERT_EQ(mesh.tcpPort(), 4242);
    QList<QByteArray> got;
    QObject::connect(&mesh, &TakMesh::received, [&](const QByteArray &b) { got << b; });
    for (const char *endpoint : {"10.77.0.2", "10.77.0.2:x:tcp", "10.77.0.2:0"})
        ASSERT_TRUE(mesh.sendDirect(endpoint, kSa)) << endpoint;
    ASSERT_TRUE(waitUntil([&] { return got.size() == 3; }, 30000));
    EXPECT_EQ(got, (QList<QByteArray>{kSa, kSa, kSa}));
}

TEST(TakMeshInside, DISABLED_GivesWayToATakClientOnThisComputer)
{
    vesk::test::ensurePrivateLan();
    std::atomic<bool> client{false};
    TakMesh mesh;
    auto options = fastOptions();
    options.outsideClientRunning = [&] { return client.load(); };
    mesh.setOptions(options);
    mesh.start();
    ASSERT_EQ(mesh.state(), TakMesh::Joined);
    client = true;
    ASSERT_TRUE(waitUntil([&] { return mesh.state() == TakMesh::MakingRoom; }, 30000));
    EXPECT_EQ(mesh.tcpPort(), 0);
    EXPECT_TRUE(mesh.sendSa(kSa)); // the senders stay open
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return mesh.state() != TakMesh::MakingRoom; }, 30000));
    EXPECT_GE(clock.elapsed(), 400);          // the (scaled) 25 s
    EXPECT_EQ(mesh.state(), TakMesh::Joined); // the ports could be shared
    client = false;
    QSignalSpy changes(&mesh, &TakMesh::stateChanged);
    ASSERT_TRUE(changes.wait(2000)); // the rebuild after the client left
    EXPECT_EQ(mesh.state(), TakMesh::Joined);
}

TEST(TakMeshInside, DISABLED_FindsAClientByItsProcessName)
{
    const auto dir = vesk::test::makeTempDir("client");
    const auto program = dir / "WinTAK.exe";
    std::filesystem::copy_file("/bin/sleep", program);
    EXPECT_FALSE(TakMesh::processRunning("WinTAK.exe"));
    QProcess client;
    client.start(QString::fromStdString(program.string()), {"30"});
    ASSERT_TRUE(client.waitForStarted(5000));
    EXPECT_TRUE(waitUntil([] { return TakMesh::processRunning("wintak.EXE"); }, 30000));
    client.kill();
    client.waitForFinished(3000);
    EXPECT_FALSE(TakMesh::processRunning("WinTAK.exe"));
    EXPECT_TRUE(TakMesh::looksVirtual("docker0"));
    EXPECT_TRUE(TakMesh::looksVirtual("br-1a2b"));
    EXPECT_FALSE(TakMesh::looksVirtual("abr-1"));
    EXPECT_FALSE(TakMesh::looksVirtual("eth0"));
}

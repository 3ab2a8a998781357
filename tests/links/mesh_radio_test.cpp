// The radio link against a stand-in radio (tests/reference/meshtastic/
// fake-radio.mjs, which reads what the link writes with the published
// definitions) over TCP on 127.0.0.1 and over a socat pseudo-terminal pair.
// The 20 s reply and 5 min heartbeat timers are scaled down.
#include "links/MeshRadio.h"
#include "links/meshtastic/TakOverMesh.h"
#include "tests/links/LinkTestTools.h"
#include "tests/support/FloodChild.h"
#include "tests/support/TestEnvironment.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>

using vesk::links::MeshRadio;
using vesk::links::test::waitUntil;
namespace meshtastic = vesk::links::meshtastic;

namespace {

std::filesystem::path folder() { return vesk::test::sourceDir() / "tests" / "reference" / "meshtastic"; }

bool haveFakeRadio()
{
    return vesk::test::haveProgram("node") &&
           std::filesystem::exists(folder() / "node_modules" / "@meshtastic" / "protobufs" / "package.json");
}

class FakeRadio {
public:
    ~FakeRadio()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
    }
    bool start(int port)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("node",
                        {QString::fromStdString((folder() / "fake-radio.mjs").string()), "--port", QString::number(port)});
        if (!m_process.waitForStarted(10000) || !waitFor("listening", 1, 20000))
            return false;
        m_port = reports("listening").first().value("port").toInt();
        return m_port > 0;
    }
    int port() const { return m_port; }
    void command(const QString &line) { m_process.write(line.toUtf8() + '\n'); }
    QList<QJsonObject> reports(const QString &event)
    {
        read();
        QList<QJsonObject> out;
        for (const QJsonObject &r : m_reports)
            if (r.value("event").toString() == event)
                out.push_back(r);
        return out;
    }
    // ToRadio messages that hold `key` (wantConfigId, heartbeat, packet).
    QList<QJsonObject> messages(const QString &key)
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : reports("toradio"))
            if (r.value("message").toObject().contains(key))
                out.push_back(r);
        return out;
    }
    bool waitFor(const QString &event, int count, int timeoutMs)
    {
        return waitUntil([&] { return reports(event).size() >= count; }, timeoutMs);
    }
    bool waitForMessages(const QString &key, int count, int timeoutMs)
    {
        return waitUntil([&] { return messages(key).size() >= count; }, timeoutMs);
    }

private:
    void read()
    {
        m_pending += m_process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            const auto doc = QJsonDocument::fromJson(m_pending.left(nl));
            m_pending.remove(0, nl + 1);
            if (doc.isObject())
                m_reports.push_back(doc.object());
        }
    }
    QProcess m_process;
    QByteArray m_pending;
    QList<QJsonObject> m_reports;
    int m_port = 0;
};

MeshRadio::Options fastOptions()
{
    MeshRadio::Options o;
    // Long enough for a fake radio in another process to answer on a
    // loaded machine; short enough that the test of a missing answer ends
    // soon.
    o.replyTimeoutMs = 4000;
    o.heartbeatMs = 300;
    return o; // the 100 ms want_config delay stays as it is
}

// Checks the session opening the radio saw and answers it; true when the
// link became ready.
// `openedAtMs` is the wall-clock time just before the link was opened.
void expectSessionOpening(FakeRadio &radio, MeshRadio &link, qint64 openedAtMs)
{
    ASSERT_TRUE(radio.waitForMessages("wantConfigId", 1, 30000));
    const auto wake = radio.reports("wake");
    ASSERT_EQ(wake.size(), 1);
    EXPECT_EQ(wake[0].value("count").toInt(), 32);
    EXPECT_TRUE(radio.reports("junk").isEmpty());
    const QJsonObject want = radio.messages("wantConfigId").first();
    // The wake-up bytes go out once the link is open and the request at
    // least 100 ms after them, so it cannot reach the radio sooner than
    // 100 ms after the open began. (Arrival times of the two at the radio
    // say nothing of the gap: a busy radio may read both in one go.) The
    // millisecond clocks of the two processes may round apart by one.
    EXPECT_GE(want.value("t").toDouble(), wake[0].value("t").toDouble());
    EXPECT_GE(want.value("t").toDouble() - static_cast<double>(openedAtMs), 99.0);
    const double id = want.value("message").toObject().value("wantConfigId").toDouble();
    EXPECT_EQ(id, static_cast<double>(link.configId()));
    EXPECT_GE(id, 1.0);
    EXPECT_LE(id, static_cast<double>(0x7ffffffe));
    EXPECT_EQ(link.state(), MeshRadio::Configuring);
}

void expectConfigured(MeshRadio &link, const std::vector<size_t> &kinds)
{
    EXPECT_EQ(link.state(), MeshRadio::Ready);
    EXPECT_EQ(link.myNodeNum(), 0x11223344u);
    EXPECT_EQ(link.nodeCount(), 2); // the node without a user stores nothing
    EXPECT_EQ(link.nodeName(0x55), "Basecamp");
    EXPECT_EQ(link.nodeName(0x66), "SO");
    EXPECT_EQ(link.nodeName(0x77), "!00000077");
    EXPECT_EQ(kinds, (std::vector<size_t>{0, 1, 1, 1, 2}));
    EXPECT_TRUE(link.lastError().isEmpty());
}

} // namespace

TEST(MeshRadio, TcpSessionConfiguresSendsAndEndsWhenTheRadioHangsUp)
{
    if (!haveFakeRadio())
        VESK_MISSING_TOOL() << "node and tests/reference/meshtastic packages are not installed (scripts/setup installs them)";
    FakeRadio radio;
    ASSERT_TRUE(radio.start(4403));
    MeshRadio link;
    link.setOptions(fastOptions());
    std::vector<size_t> kinds;
    link.onEvent = [&](const meshtastic::Event &e) { kinds.push_back(e.index()); };
    std::vector<int> states;
    QObject::connect(&link, &MeshRadio::stateChanged, [&] { states.push_back(link.state()); });

    const qint64 openedAt = QDateTime::currentMSecsSinceEpoch();
    link.openTcp("127.0.0.1", static_cast<quint16>(radio.port()));
    EXPECT_EQ(link.label(), QString("127.0.0.1:%1").arg(radio.port()));
    EXPECT_FALSE(link.sendPacket(72, {1, 2, 3})); // not ready yet
    expectSessionOpening(radio, link, openedAt);
    radio.command("config match");
    ASSERT_TRUE(waitUntil([&] { return link.state() == MeshRadio::Ready; }, 30000));
    expectConfigured(link, kinds);
    EXPECT_EQ(states, (std::vector<int>{1, 2, 3}));

    struct SendCase {
        size_t size;
        bool sent;
    };
    for (const SendCase &c : std::vector<SendCase>{{220, true}, {221, false}, {0, false}, {1, true}})
        EXPECT_EQ(link.sendPacket(72, std::vector<uint8_t>(c.size, 0x5A)), c.sent) << c.size;
    ASSERT_TRUE(radio.waitForMessages("packet", 2, 30000));
    const auto packets = radio.messages("packet");
    ASSERT_EQ(packets.size(), 2);
    const QJsonObject first = packets[0].value("message").toObject().value("packet").toObject();
    EXPECT_EQ(first.value("to").toDouble(), 4294967295.0);
    EXPECT_FALSE(first.contains("channel"));
    EXPECT_EQ(first.value("decoded").toObject().value("portnum").toString(), "ATAK_PLUGIN");
    EXPECT_EQ(QByteArray::fromBase64(first.value("decoded").toObject().value("payload").toString().toLatin1()),
              QByteArray(220, 0x5A));

    // Heartbeats on the (scaled) period, as key 7 with an empty message.
    ASSERT_TRUE(radio.waitForMessages("heartbeat", 2, 30000));
    EXPECT_TRUE(radio.reports("bad-frame").isEmpty());

    radio.command("hangup");
    ASSERT_TRUE(waitUntil([&] { return link.state() == MeshRadio::Closed; }, 30000));
    EXPECT_EQ(link.lastError(), QString("The radio at 127.0.0.1:%1 closed the connection.").arg(radio.port()));
    EXPECT_FALSE(link.sendPacket(72, {1}));
}

TEST(MeshRadio, ARadioAnnouncingEverNewNodesStopsAtTheTableBoundInAChild)
{
    if (!haveFakeRadio())
        VESK_MISSING_TOOL() << "node and tests/reference/meshtastic packages are not installed (scripts/setup installs them)";
    constexpr int kAnnounced = 60000;
    if (vesk::test::inChildRun()) {
        FakeRadio radio;
        ASSERT_TRUE(radio.start(0));
        MeshRadio link;
        link.setOptions(fastOptions());
        int nodeInfos = 0;
        link.onEvent = [&](const meshtastic::Event &e) { nodeInfos += std::holds_alternative<meshtastic::NodeInfo>(e); };
        QStringList logLines;
        link.onLog = [&](const QString &line) { logLines << line; };
        link.openTcp("127.0.0.1", static_cast<quint16>(radio.port()));
        ASSERT_TRUE(radio.waitForMessages("wantConfigId", 1, 30000));
        radio.command("config match");
        ASSERT_TRUE(waitUntil([&] { return link.state() == MeshRadio::Ready; }, 30000));
        vesk::test::FloodMeasure measure;
        ASSERT_TRUE(measure.start());
        radio.command(QStringLiteral("announce %1").arg(kAnnounced));
        const bool all = waitUntil([&] { return nodeInfos == kAnnounced + 3; }, 60000);
        const qint64 worstMs = measure.finish();
        ASSERT_TRUE(all) << nodeInfos;
        EXPECT_LT(worstMs, 100) << "the longest the thread was held";
        // Every frame was read and handed on; the table kept its bound.
        EXPECT_EQ(link.state(), MeshRadio::Ready);
        EXPECT_EQ(link.nodeCount(), int(MeshRadio::kMaxNodes));
        EXPECT_EQ(link.refusedNodes(), quint64(kAnnounced + 2 - int(MeshRadio::kMaxNodes)));
        // Nodes already known keep their names; those turned away read as their number.
        EXPECT_EQ(link.nodeName(0x55), "Basecamp");
        EXPECT_EQ(link.nodeName(0x01000000), "Node 01000000");
        EXPECT_EQ(link.nodeName(0x01000000 + kAnnounced - 1),
                  QString::fromStdString(meshtastic::nodeIdText(0x01000000 + kAnnounced - 1)));
        ASSERT_FALSE(logLines.isEmpty());
        EXPECT_TRUE(
            logLines.first().startsWith(QStringLiteral("The radio's node table is full at %1 nodes: ").arg(MeshRadio::kMaxNodes)))
            << logLines.first().toStdString();
        EXPECT_LT(logLines.size(), 120) << "at most one line a second";
        // And the link still sends.
        EXPECT_TRUE(link.sendPacket(1, {'o', 'k'}));
        ASSERT_TRUE(radio.waitForMessages("packet", 1, 30000));
        return;
    }
    vesk::test::expectFloodChild("MeshRadio.ARadioAnnouncingEverNewNodesStopsAtTheTableBoundInAChild", std::int64_t(64) << 20);
}

TEST(MeshRadio, AnAnswerForAnotherSessionTimesOutAndEachSessionStartsAfresh)
{
    if (!haveFakeRadio())
        VESK_MISSING_TOOL() << "node and tests/reference/meshtastic packages are not installed (scripts/setup installs them)";
    FakeRadio radio;
    ASSERT_TRUE(radio.start(0));
    MeshRadio link;
    link.setOptions(fastOptions());
    const qint64 openedAt = QDateTime::currentMSecsSinceEpoch();
    link.openTcp("127.0.0.1", static_cast<quint16>(radio.port()));
    expectSessionOpening(radio, link, openedAt);
    radio.command("config other");
    ASSERT_TRUE(waitUntil([&] { return link.nodeCount() == 2; }, 30000));
    EXPECT_EQ(link.state(), MeshRadio::Configuring);
    ASSERT_TRUE(waitUntil([&] { return link.state() == MeshRadio::Closed; }, 30000));
    EXPECT_EQ(link.lastError(), "No reply from the radio. Is it a Meshtastic device, and is another app using it?");

    // A new session: new id, node names emptied, error cleared on opening.
    const quint32 firstId = link.configId();
    link.openTcp("127.0.0.1", static_cast<quint16>(radio.port()));
    EXPECT_TRUE(link.lastError().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return link.state() == MeshRadio::Configuring; }, 30000));
    EXPECT_EQ(link.nodeCount(), 0);
    EXPECT_EQ(link.myNodeNum(), 0u);
    EXPECT_NE(link.configId(), firstId);

    // The user's own close keeps no text; destroying an open link announces it.
    link.close();
    EXPECT_TRUE(link.lastError().isEmpty());
    auto *owned = new MeshRadio;
    owned->openTcp("127.0.0.1", static_cast<quint16>(radio.port()));
    int changes = 0;
    QObject::connect(owned, &MeshRadio::stateChanged, [&] { ++changes; });
    delete owned;
    EXPECT_EQ(changes, 1);
}

TEST(MeshRadio, FailuresToOpenAreReportedWithTheirTarget)
{
    MeshRadio link;
    const int port = vesk::links::test::freePort();
    link.openTcp("127.0.0.1", static_cast<quint16>(port));
    ASSERT_TRUE(waitUntil([&] { return link.state() == MeshRadio::Closed; }, 30000));
    EXPECT_TRUE(link.lastError().startsWith(QString("127.0.0.1:%1: ").arg(port))) << link.lastError().toStdString();

    link.openSerial("/nonexistent/ttyRADIO — Not here");
    EXPECT_EQ(link.state(), MeshRadio::Closed);
    EXPECT_EQ(link.label(), "/nonexistent/ttyRADIO");
    EXPECT_TRUE(link.lastError().startsWith("Could not open /nonexistent/ttyRADIO: ")) << link.lastError().toStdString();
}

TEST(MeshRadio, SerialSessionOverAPseudoTerminalAndItsHangUp)
{
    if (!haveFakeRadio() || !vesk::test::haveProgram("socat"))
        VESK_MISSING_TOOL() << "node, the tests/reference/meshtastic packages or socat are missing (scripts/setup installs them)";
    FakeRadio radio;
    ASSERT_TRUE(radio.start(0));
    const auto dir = vesk::test::makeTempDir("pty");
    const QString device = QString::fromStdString((dir / "radio").string());
    QProcess socat;
    socat.setProcessChannelMode(QProcess::ForwardedChannels);
    socat.start("socat", {QString("pty,raw,echo=0,link=%1").arg(device), QString("TCP:127.0.0.1:%1").arg(radio.port())});
    ASSERT_TRUE(socat.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(device.toStdString()); }, 30000));

    MeshRadio link;
    link.setOptions(fastOptions());
    std::vector<size_t> kinds;
    link.onEvent = [&](const meshtastic::Event &e) { kinds.push_back(e.index()); };
    const qint64 openedAt = QDateTime::currentMSecsSinceEpoch();
    link.openSerial(device + " — Fake radio");
    EXPECT_EQ(link.label(), device);
    ASSERT_EQ(link.state(), MeshRadio::Configuring) << link.lastError().toStdString();

    // 115200 baud, 8 data bits, no parity, one stop bit, no flow control.
    std::string settings;
    ASSERT_EQ(vesk::test::runCommand("stty -a -F " + vesk::test::shellQuote(device.toStdString()), &settings), 0);
    for (const char *wanted : {"speed 115200", "cs8", "-parenb", "-cstopb", "-crtscts", "-ixon"})
        EXPECT_NE(settings.find(wanted), std::string::npos) << wanted << " in " << settings;

    ASSERT_TRUE(radio.waitFor("connected", 1, 30000));
    expectSessionOpening(radio, link, openedAt);
    radio.command("config match");
    ASSERT_TRUE(waitUntil([&] { return link.state() == MeshRadio::Ready; }, 30000));
    expectConfigured(link, kinds);
    EXPECT_TRUE(link.sendPacket(1, {'h', 'i'}));
    ASSERT_TRUE(radio.waitForMessages("packet", 1, 30000));

    // The other end of the line goes away: the link closes with its text
    // instead of staying ready on a dead line.
    socat.terminate();
    ASSERT_TRUE(socat.waitForFinished(5000));
    ASSERT_TRUE(waitUntil([&] { return link.state() == MeshRadio::Closed; }, 30000));
    EXPECT_EQ(link.lastError(), QString("The radio on %1 went away.").arg(device));
}

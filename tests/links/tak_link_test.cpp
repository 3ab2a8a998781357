// The TAK server link against real peers on 127.0.0.1: an npm `ws` server
// (also over TLS with a certificate made by openssl), a closed port, and a
// silent socat listener that never answers the handshake.
#include "links/TakLink.h"
#include "links/WebSocketAddress.h"
#include "links/cot/CotWriter.h"
#include "tests/links/LinkTestTools.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QWebSocketServer>
#include <QTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using vesk::links::authorityEnd;
using vesk::links::TakLink;
using vesk::links::withWebSocketScheme;
using namespace vesk::links::test;

namespace {

constexpr int kSlack = 400; // scheduling latency allowed on a loaded machine

QString base64(const std::string &bytes) { return QString::fromLatin1(QByteArray::fromStdString(bytes).toBase64()); }

std::string otherEvent(const std::string &uid)
{
    return "<event version=\"2.0\" uid=\"" + uid +
           "\" type=\"a-f-G-U-C\" how=\"m-g\" time=\"2024-05-01T12:34:56Z\" start=\"2024-05-01T12:34:56Z\" "
           "stale=\"2024-05-01T12:44:56Z\"><point lat=\"45.5\" lon=\"-122.25\" hae=\"0\"/>"
           "<detail><contact callsign=\"Bravo\"/></detail></event>";
}

QUrl peerUrl(const WsPeer &peer, const char *scheme = "ws")
{
    return QUrl(QString("%1://127.0.0.1:%2").arg(scheme).arg(peer.port()));
}

#define REQUIRE_PEERS()                                                                                                          \
    if (!haveReferencePackages())                                                                                                \
    VESK_MISSING_TOOL() << "node and the pinned ws package are needed (scripts/setup installs them)"

} // namespace

TEST(TakLinkAddress, NormalizeUrl)
{
    struct Case {
        const char *typed;
        const char *url;
    };
    const Case cases[] = {
        {"   \t", ""},
        {"tak.example.org", "ws://tak.example.org:8090"},
        {"tak.example.org///", "ws://tak.example.org:8090"},
        {" wss://tak.example.org/ ", "wss://tak.example.org:8090"},
        {"wss://tak.example.org:8443/cot/stream", "wss://tak.example.org:8443/cot/stream"},
        {"WSS://Tak.example.org:8443", "WSS://Tak.example.org:8443"},
        {"Ws://host", "Ws://host:8090"},
        {"127.0.0.1:9000", "ws://127.0.0.1:9000"},
        {"host/relay/", "ws://host:8090/relay"},
        {"host?room=1", "ws://host:8090?room=1"},
        {"ws://[::1]", "ws://[::1]:8090"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TakLink::normalizeUrl(c.typed), QString::fromUtf8(c.url)) << c.typed;
}

TEST(WebSocketAddress, SchemeInFrontAndHostEnd)
{
    struct Case {
        const char *typed;
        const char *withScheme;
        int hostEnd; // from the character after the scheme's "//"
    };
    const Case cases[] = {
        {"", "", 0},
        {" \t\n", "", 0},
        {"host", "ws://host", 9},
        {"  host:1234/path ", "ws://host:1234/path", 14},
        {"WS://Host?x=1", "WS://Host?x=1", 9},
        {"wSs://host#frag", "wSs://host#frag", 10},
        {"http://host/", "ws://http://host/", 10},
        {"wss:/host", "ws://wss:/host", 9},
        {"[::1]:80/a?b#c", "ws://[::1]:80/a?b#c", 13},
    };
    for (const Case &c : cases) {
        const QString text = withWebSocketScheme(QString::fromUtf8(c.typed));
        EXPECT_EQ(text, QString::fromUtf8(c.withScheme)) << c.typed;
        const qsizetype from = text.isEmpty() ? 0 : text.indexOf(QLatin1String("//")) + 2;
        EXPECT_EQ(authorityEnd(text, from), c.hostEnd) << c.typed;
    }
    EXPECT_EQ(authorityEnd(QStringLiteral("a/b"), 3), 3);
}

TEST(TakLinkAddress, ReconnectDelay)
{
    EXPECT_EQ(TakLink::reconnectDelay(0, 0.0), 500);
    EXPECT_EQ(TakLink::reconnectDelay(0, 0.999), 1000);
    EXPECT_EQ(TakLink::reconnectDelay(1, 0.5), 1500);
    EXPECT_EQ(TakLink::reconnectDelay(4, 0.99999), 16000);
    EXPECT_EQ(TakLink::reconnectDelay(5, 0.0), 15000);
    EXPECT_EQ(TakLink::reconnectDelay(30, 0.0), 15000);
    EXPECT_EQ(TakLink::reconnectDelay(5000, 0.999999), 30000);
    EXPECT_EQ(TakLink::reconnectDelay(-40, 0.0), 1);
}

TEST(TakLink, ExchangesEventsWithAServer)
{
    REQUIRE_PEERS();
    WsPeer peer;
    ASSERT_TRUE(peer.start());
    TakLink link;
    TakLink::Options options;
    options.clock = [] { return qint64(1714566900000); };
    link.setOptions(options);
    QSignalSpy opened(&link, &TakLink::opened);
    QSignalSpy raw(&link, &TakLink::raw);
    QSignalSpy received(&link, &TakLink::received);
    QSignalSpy status(&link, &TakLink::statusChanged);

    link.start(peerUrl(peer), "s3cret-token", QSslConfiguration::defaultConfiguration());
    EXPECT_EQ(link.status(), TakLink::Connecting);
    EXPECT_FALSE(link.send("too early")); // nothing is queued
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 10000));
    ASSERT_EQ(peer.reports("attempt").size(), 1);
    EXPECT_EQ(peer.reports("attempt").first().value("authorization").toString(), "Bearer s3cret-token");
    EXPECT_EQ(link.status(), TakLink::Connected);

    EXPECT_TRUE(link.send("hello server"));
    ASSERT_TRUE(peer.waitForReports("message", 1, 30000));
    EXPECT_EQ(QByteArray::fromBase64(peer.reports("message").first().value("data").toString().toLatin1()), "hello server");
    EXPECT_FALSE(peer.reports("message").first().value("binary").toBool());

    // Five messages 100 ms apart from a thread of their own, while the
    // owner's thread runs no event loop for the whole time.
    std::atomic<int> taken{0};
    std::thread sender([&] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (link.send(QString("report %1").arg(i)))
                ++taken;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    sender.join();
    EXPECT_EQ(taken.load(), 5);
    ASSERT_TRUE(peer.waitForReports("message", 6, 30000));
    const auto messages = peer.reports("message");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(QByteArray::fromBase64(messages.at(i + 1).value("data").toString().toLatin1()),
                  QByteArray("report ") + QByteArray::number(i));
    // They reached the server as they were sent, not all at once when the
    // owner's thread came back.
    for (int i = 1; i < 5; ++i) {
        const double gap = messages.at(i + 1).value("t").toDouble() - messages.at(i).value("t").toDouble();
        EXPECT_GT(gap, 30.0) << "message " << i;
    }

    // The program's own events come back first and are dropped; a plain text
    // message is raw only; another client's event is raw and received, also
    // as a binary TAK protocol message.
    vesk::links::cot::SelfReport self;
    self.uid = "VESK.me";
    self.lat = 1;
    self.lon = 2;
    peer.command("text " + base64(vesk::links::cot::writeSelf(self, 0)));
    peer.command("text " + base64(std::string("not an event")));
    peer.command("text " + base64(otherEvent("ANDROID-1")));
    const std::string framed = std::string("\xBF\x00\xBF", 3) + otherEvent("ANDROID-2");
    peer.command("binary " + base64(framed));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }, 30000));
    ASSERT_EQ(raw.size(), 3);
    EXPECT_EQ(raw.at(0).at(0).toByteArray(), "not an event");
    EXPECT_EQ(raw.at(2).at(0).toByteArray(), QByteArray::fromStdString(framed));
    const auto first = received.at(0).at(0).value<vesk::links::cot::Event>();
    ASSERT_TRUE(std::holds_alternative<vesk::links::cot::Detection>(first));
    EXPECT_EQ(std::get<vesk::links::cot::Detection>(first).uid, "ANDROID-1");
    EXPECT_EQ(std::get<vesk::links::cot::Detection>(first).receivedAt, 1714566900000);
    EXPECT_EQ(std::get<vesk::links::cot::Detection>(received.at(1).at(0).value<vesk::links::cot::Event>()).uid, "ANDROID-2");

    link.stop();
    EXPECT_EQ(link.status(), TakLink::Off);
    EXPECT_FALSE(link.send("after stop"));
    std::thread late([&] { EXPECT_FALSE(link.send("after stop, from another thread")); });
    late.join();
    ASSERT_TRUE(peer.waitForReports("close", 1, 30000));
    EXPECT_EQ(status.last().at(0).value<TakLink::Status>(), TakLink::Off);
}

TEST(TakLink, ReconnectsWithGrowingBackOff)
{
    REQUIRE_PEERS();
    WsPeer peer;
    ASSERT_TRUE(peer.start());
    TakLink link;
    QSignalSpy opened(&link, &TakLink::opened);
    QSignalSpy failed(&link, &TakLink::firstAttemptFailed);
    link.start(peerUrl(peer), QString(), QSslConfiguration::defaultConfiguration());
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 10000));

    // The server drops the connection and refuses the next handshakes.
    peer.command("reject");
    ASSERT_TRUE(peer.waitForReports("reject", 1, 30000));
    peer.command("drop");
    ASSERT_TRUE(peer.waitForReports("attempt", 3, 10000));
    EXPECT_EQ(link.status(), TakLink::Reconnecting);
    const double dropped = peer.reports("dropped").first().value("t").toDouble();
    const auto attempts = peer.reports("attempt");
    const double first = attempts.at(1).value("t").toDouble() - dropped;
    const double second = attempts.at(2).value("t").toDouble() - attempts.at(1).value("t").toDouble();
    EXPECT_GE(first, 500);
    EXPECT_LE(first, 1000 + kSlack);
    EXPECT_GE(second, 1000);
    EXPECT_LE(second, 2000 + kSlack);

    // Accepted again (after 2-4 s); the next drop waits 500-1000 ms again.
    peer.command("accept");
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }, 30000));
    EXPECT_EQ(link.status(), TakLink::Connected);
    peer.command("drop");
    ASSERT_TRUE(peer.waitForReports("attempt", 5, 30000));
    const double again =
        peer.reports("attempt").at(4).value("t").toDouble() - peer.reports("dropped").at(1).value("t").toDouble();
    EXPECT_GE(again, 500);
    EXPECT_LE(again, 1000 + kSlack);
    EXPECT_TRUE(waitUntil([&] { return opened.size() == 3; }, 30000));
    EXPECT_EQ(failed.size(), 0);

    // Stopped while reconnecting: the pending attempt never comes.
    peer.command("reject");
    ASSERT_TRUE(peer.waitForReports("reject", 2, 30000));
    peer.command("drop");
    ASSERT_TRUE(waitUntil([&] { return link.status() == TakLink::Reconnecting; }, 30000));
    const int before = peer.reports("attempt").size();
    link.stop();
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(peer.reports("attempt").size(), before);
    EXPECT_EQ(link.status(), TakLink::Off);
}

TEST(TakLink, AFirstAttemptThatFailsSaysWhyOnceAndKeepsTryingOnTheBackOff)
{
    const int port = freePort();
    ASSERT_GT(port, 0);
    TakLink link;
    TakLink::Options options;
    options.reconnectScale = 0.2; // 100-200 ms, 200-400 ms, 400-800 ms …
    link.setOptions(options);
    QSignalSpy failed(&link, &TakLink::firstAttemptFailed);
    QSignalSpy status(&link, &TakLink::statusChanged);
    QSignalSpy opened(&link, &TakLink::opened);
    link.start(QUrl(QString("ws://127.0.0.1:%1").arg(port)), "tok-abcdef", QSslConfiguration::defaultConfiguration());
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }, 30000));
    const QString reason = failed.first().at(0).toString();
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(reason.contains("tok-abcdef"));
    EXPECT_EQ(link.status(), TakLink::Reconnecting);
    ASSERT_EQ(status.size(), 2); // Connecting, then Reconnecting
    EXPECT_EQ(status.at(0).at(0).value<TakLink::Status>(), TakLink::Connecting);
    EXPECT_EQ(status.at(1).at(0).value<TakLink::Status>(), TakLink::Reconnecting);

    // The server comes up later: a later attempt joins it, and the reason
    // was given once only.
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(failed.size(), 1);
    QWebSocketServer server(QStringLiteral("late"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, quint16(port)));
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 30000));
    EXPECT_EQ(link.status(), TakLink::Connected);
    EXPECT_EQ(failed.size(), 1);
    link.stop();
    EXPECT_EQ(link.status(), TakLink::Off);
}

TEST(TakLink, ConnectTimeOutOnASilentServer)
{
    if (!vesk::test::haveProgram("socat"))
        VESK_MISSING_TOOL() << "socat is needed (scripts/packages.txt)";
    const int port = freePort();
    ASSERT_GT(port, 0);
    QProcess socat;
    socat.start("socat", {QString("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port), "SYSTEM:sleep 30"});
    ASSERT_TRUE(socat.waitForStarted(5000));
    ASSERT_TRUE(waitUntil(
        [&] {
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", port);
            return probe.waitForConnected(100);
        },
        5000));

    TakLink link;
    TakLink::Options options;
    options.connectTimeoutMs = 300; // 10 s scaled down
    link.setOptions(options);
    QSignalSpy failed(&link, &TakLink::firstAttemptFailed);
    QSignalSpy opened(&link, &TakLink::opened);
    QElapsedTimer timer;
    timer.start();
    link.start(QUrl(QString("ws://127.0.0.1:%1").arg(port)), QString(), QSslConfiguration::defaultConfiguration());
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }, 30000));
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_EQ(failed.first().at(0).toString(), "the server did not answer");
    EXPECT_EQ(opened.size(), 0);
    EXPECT_EQ(link.status(), TakLink::Reconnecting) << "a silent server is tried again";
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(failed.size(), 1);
    link.stop();

    socat.kill();
    socat.waitForFinished(3000);
}

TEST(TakLink, TlsTrustComesFromTheOwnersConfiguration)
{
    REQUIRE_PEERS();
    if (!vesk::test::haveProgram("openssl"))
        VESK_MISSING_TOOL() << "openssl is needed (scripts/packages.txt)";
    const auto dir = vesk::test::makeTempDir("tls");
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    ASSERT_EQ(vesk::test::runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                     "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                     vesk::test::shellQuote(key) + " -out " + vesk::test::shellQuote(cert) + " 2>/dev/null"),
              0);
    WsPeer peer;
    ASSERT_TRUE(peer.start(QString::fromStdString(cert), QString::fromStdString(key)));

    // The system's trust does not know the certificate: the first attempt fails.
    {
        TakLink link;
        QSignalSpy failed(&link, &TakLink::firstAttemptFailed);
        QSignalSpy opened(&link, &TakLink::opened);
        link.start(peerUrl(peer, "wss"), "tok", QSslConfiguration::defaultConfiguration());
        ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }, 10000));
        EXPECT_EQ(opened.size(), 0);
        EXPECT_EQ(link.status(), TakLink::Reconnecting);
        link.stop();
    }

    // Trusted through the link's TLS configuration: connected and talking.
    QFile file(QString::fromStdString(cert));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
    TakLink link;
    QSignalSpy opened(&link, &TakLink::opened);
    QSignalSpy received(&link, &TakLink::received);
    link.start(peerUrl(peer, "wss"), "tls-token", tls);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 10000));
    EXPECT_EQ(peer.reports("attempt").last().value("authorization").toString(), "Bearer tls-token");
    EXPECT_TRUE(link.send("over tls"));
    ASSERT_TRUE(peer.waitForReports("message", 1, 30000));
    peer.command("text " + base64(otherEvent("ANDROID-9")));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }, 30000));
}

TEST(TakLink, OversizedMessagesAreRefused)
{
    REQUIRE_PEERS();
    WsPeer peer;
    ASSERT_TRUE(peer.start());
    TakLink link;
    TakLink::Options options;
    options.maxMessageBytes = 4096;
    link.setOptions(options);
    QSignalSpy opened(&link, &TakLink::opened);
    QSignalSpy raw(&link, &TakLink::raw);
    link.start(peerUrl(peer), QString(), QSslConfiguration::defaultConfiguration());
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 10000));
    peer.command("text " + base64(std::string(64 * 1024, 'x')));
    // The connection is closed rather than the message taken; the link
    // comes back and carries normal traffic.
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }, 10000));
    EXPECT_EQ(raw.size(), 0);
    peer.command("text " + base64(otherEvent("ANDROID-3")));
    ASSERT_TRUE(waitUntil([&] { return raw.size() == 1; }, 30000));
}

// One text message that is not UTF-8: the socket closes the connection
// (code 1007), which costs that event and, for a moment, the link, not the
// link's back-off: the link opens again at once and the server's next
// events arrive. A second one soon after waits for the back-off, as any
// dropped connection does, so a server sending nothing else is not asked
// again and again.
TEST(TakLink, TextThatIsNotUtf8CostsThatEventAndTheLinkOpensAgainAtOnce)
{
    REQUIRE_PEERS();
    WsPeer peer;
    ASSERT_TRUE(peer.start());
    TakLink link;
    TakLink::Options options;
    // Any back-off after a drop is 10 s or more.
    options.reconnectScale = 20;
    link.setOptions(options);
    QSignalSpy opened(&link, &TakLink::opened);
    QSignalSpy received(&link, &TakLink::received);
    QSignalSpy notUtf8(&link, &TakLink::notUtf8);
    link.start(peerUrl(peer), QString(), QSslConfiguration::defaultConfiguration());
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 10000));

    const std::string bad = "<event version=\"2.0\" uid=\"ANDROID-BAD\" type=\"a-f-G-U-C\" how=\"m-g\"><detail>"
                            "<contact callsign=\"Br\xc3\x28vo\"/></detail></event>";
    peer.command("text " + base64(otherEvent("ANDROID-BEFORE")));
    peer.command("rawtext " + base64(bad));
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }, 4000)) << "the link waited for its back-off";
    EXPECT_EQ(notUtf8.size(), 1);
    EXPECT_EQ(link.status(), TakLink::Connected);
    peer.command("text " + base64(otherEvent("ANDROID-AFTER")));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }, 10000));
    const auto uid = [&](int i) {
        return std::get<vesk::links::cot::Detection>(received.at(i).at(0).value<vesk::links::cot::Event>()).uid;
    };
    EXPECT_EQ(uid(0), "ANDROID-BEFORE");
    EXPECT_EQ(uid(1), "ANDROID-AFTER");

    peer.command("rawtext " + base64(bad));
    ASSERT_TRUE(waitUntil([&] { return notUtf8.size() == 2; }, 10000));
    EXPECT_EQ(link.status(), TakLink::Reconnecting);
    EXPECT_FALSE(waitUntil([&] { return opened.size() > 2; }, 2000))
        << "a second one within " << TakLink::kQuickReopenGapMs << " ms waits for the back-off";
    EXPECT_EQ(peer.reports("attempt").size(), 2);
}

// A server sending far faster than the link's owner can follow: the
// messages are passed up in slices, so the thread's other timers keep
// running, and what arrives last still gets through.
TEST(TakLink, AFloodIsPassedUpInSlicesWhileTheEventLoopRuns)
{
    REQUIRE_PEERS();
    WsPeer peer;
    ASSERT_TRUE(peer.start());
    TakLink link;
    QSignalSpy opened(&link, &TakLink::opened);
    QSignalSpy raw(&link, &TakLink::raw);
    link.start(peerUrl(peer), QString(), QSslConfiguration::defaultConfiguration());
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 10000));

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last > 0)
            longest = std::max(longest, now - last);
        last = now;
    });
    beat.start(5);
    constexpr int kFlood = 60000;
    peer.command(QStringLiteral("repeat %1 ").arg(kFlood) + base64(otherEvent("ANDROID-7")));
    ASSERT_TRUE(peer.waitForReports("sent", 1, 60000));
    peer.command("text " + base64(otherEvent("ANDROID-LAST")));
    ASSERT_TRUE(waitUntil([&] { return !raw.isEmpty() && raw.last().at(0).toByteArray().contains("ANDROID-LAST"); }, 60000));
    beat.stop();
    EXPECT_GT(raw.size(), int(TakLink::kMaxQueuedMessages) / 2);
    EXPECT_LE(raw.size(), kFlood + 1);
    // The event loop turned between slices (a whole flood in one turn took
    // seconds).
    EXPECT_LT(longest, 250) << "ms between two 5 ms ticks";
}

namespace {

// The receive queue's log lines since the handler was set: the sums of
// their "N dropped" and of their "M of them" figures.
struct DropLog {
    static inline std::atomic<long long> dropped{0};
    static inline std::atomic<long long> superseded{0};
    static inline std::atomic<int> lines{0};
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        static const QRegularExpression line(
            QStringLiteral("receive queue full \\(100 messages\\): (\\d+) dropped \\((\\d+) of"));
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            return;
        dropped += m.captured(1).toLongLong();
        superseded += m.captured(2).toLongLong();
        ++lines;
    }
};

} // namespace

// A window thread held off while a flood of one device's positions arrives:
// the queue keeps the newest of them, and the log lines, written at most
// once per gap, add up to exactly what was dropped, also when the last
// drops came within the gap of a line.
TEST(TakLink, AFullQueueDropsOlderPositionsAndLogsTheTrueCount)
{
    REQUIRE_PEERS();
    WsPeer peer;
    ASSERT_TRUE(peer.start());
    TakLink link;
    TakLink::Options options;
    options.maxQueuedMessages = 100;
    options.dropLogGapMs = 3000;
    link.setOptions(options);
    QSignalSpy opened(&link, &TakLink::opened);
    QSignalSpy raw(&link, &TakLink::raw);
    QSignalSpy received(&link, &TakLink::received);
    link.start(peerUrl(peer), QString(), QSslConfiguration::defaultConfiguration());
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 10000));

    DropLog::dropped = 0;
    DropLog::superseded = 0;
    DropLog::lines = 0;
    const QtMessageHandler previous = qInstallMessageHandler(DropLog::handler);
    constexpr int kFlood = 5000;
    // Two floods, the second within the log's gap of the first's line.
    int sent = 0;
    for (const char *last : {"ANDROID-MID", "ANDROID-LAST"}) {
        peer.command(QStringLiteral("repeat %1 ").arg(kFlood) + base64(otherEvent("ANDROID-7")));
        ASSERT_TRUE(peer.waitForReports("sent", ++sent, 60000));
        // The owner's thread is busy elsewhere while the link's thread reads on.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        peer.command("text " + base64(otherEvent(last)));
        ++sent;
        ASSERT_TRUE(waitUntil([&] { return !raw.isEmpty() && raw.last().at(0).toByteArray().contains(last); }, 60000));
    }
    const long long lost = 2 * (kFlood + 1) - raw.size();
    ASSERT_TRUE(waitUntil([&] { return DropLog::dropped.load() >= lost; }, 6000)) << DropLog::dropped.load() << " of " << lost;
    // Nothing further is logged once the figures are told.
    waitUntil([] { return false; }, 500);
    qInstallMessageHandler(previous);
    EXPECT_GT(lost, 0) << "the flood passed the queue's bound";
    EXPECT_EQ(DropLog::dropped.load(), lost);
    // Only the one device's older positions went: the newest of it stayed
    // and the last device's report came through.
    EXPECT_EQ(DropLog::superseded.load(), lost);
    EXPECT_GE(DropLog::lines.load(), 2);
    EXPECT_EQ(received.size(), raw.size());
    EXPECT_GT(raw.size(), 1);
}

// SyncLink over a relay on 127.0.0.1 (the npm ws relay of the reference
// folder, and its plain ws peer for binary frames): the address and URL
// rules, joining, the first attempt that fails, reconnection after a drop,
// and what send reports. No test reaches beyond loopback.
#include "app/sync/SyncLink.h"
#include "tests/app/sync/SyncRelay.h"
#include "tests/links/LinkTestTools.h"
#include "tests/support/SilentPort.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using vesk::app::sync::SyncLink;
using vesk::links::test::waitUntil;

namespace {

// Checks the static address helpers first, against a table and against Python's own quoting, then
// drives live links against peers on loopback. The live tests attach their signal spies before
// calling start(), because the change to Connecting is reported before start() returns, and then
// wait with a time limit for the asynchronous part. Most of them build the link from these
// options, whose 400 ms attempt limit keeps a connection that gets no answer from holding up the
// run. Relay-side facts come from the relay's own reports, which are waited for separately from
// the link's signals.
SyncLink::Options fast()
{
    SyncLink::Options o;
    o.attemptMs = 400;
    return o;
}

} // namespace

TEST(SyncLinkAddress, Rule)
{
    const struct {
        const char *typed;
        const char *normal;
    } cases[] = {
        {"127.0.0.1", "ws://127.0.0.1:8787"},
        {"10.0.0.5", "ws://10.0.0.5:8787"},
        {" 10.0.0.5:9000 ", "ws://10.0.0.5:9000"},
        {"ws://10.0.0.5/", "ws://10.0.0.5:8787"},
        {"ws://10.0.0.5///", "ws://10.0.0.5:8787"},
        {"wss://10.0.0.5", "wss://10.0.0.5"},
        {"wss://10.0.0.5/team", "wss://10.0.0.5/team"},
        {"WS://10.0.0.5:8787", "WS://10.0.0.5:8787"},
        {"WSS://10.0.0.5", "WSS://10.0.0.5:8787"},
        {"ws://127.0.0.1/team", "ws://127.0.0.1:8787/team"},
        {"127.0.0.1/team/", "ws://127.0.0.1:8787/team/"},
        {"ws://127.0.0.1:9/team", "ws://127.0.0.1:9/team"},
        {"ws://[::1]", "ws://[::1]:8787"},
        {"ws://[::1]:81", "ws://[::1]:81"},
        {"ws://h?x=1", "ws://h:8787?x=1"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SyncLink::normalizeAddress(c.typed), QString::fromUtf8(c.normal)) << c.typed;
}

TEST(SyncLinkAddress, SessionQueryMatchesPythonsQuoting)
{
    VESK_REQUIRE_PROGRAM("python3", "python3");
    // Mixes characters that have a meaning in a URL or a shell with a hyphen, which must stay
    // unescaped. A bare + matters most, since many query parsers read it as a space.
    const QString code = QStringLiteral("AB+=*#$%@-");
    std::string quoted;
    // Python writes without a trailing newline, which would otherwise end up in the compared text,
    // and the shell quoting keeps *, # and $ from being interpreted on the way.
    ASSERT_EQ(vesk::test::runCommand(
                  "python3 -c 'import urllib.parse,sys; sys.stdout.write(urllib.parse.quote(sys.argv[1], safe=\"\"))' " +
                      vesk::test::shellQuote(code.toStdString()),
                  &quoted),
              0);
    EXPECT_EQ(quoted, "AB%2B%3D%2A%23%24%25%40-");
    // FullyEncoded keeps the percent escapes in the output, so the comparison sees what goes over
    // the wire.
    EXPECT_EQ(SyncLink::addSessionQuery("127.0.0.1", code).toString(QUrl::FullyEncoded).toStdString(),
              "ws://127.0.0.1:8787?s=" + quoted);
    EXPECT_EQ(SyncLink::addSessionQuery("10.0.0.5", "ABCD").toString(), "ws://10.0.0.5:8787?s=ABCD");
    // An address that already has a query is extended with &, and an empty code adds no query at
    // all.
    EXPECT_EQ(SyncLink::addSessionQuery("ws://10.0.0.5:1/?a=b", "ABCD").toString(), "ws://10.0.0.5:1/?a=b&s=ABCD");
    EXPECT_EQ(SyncLink::addSessionQuery("10.0.0.5", "").toString(), "ws://10.0.0.5:8787");
    EXPECT_EQ(SyncLink::addSessionQuery("ws://127.0.0.1/team", "AB").toString(), "ws://127.0.0.1:8787/team?s=AB");
}

TEST(SyncLinkRelay, JoinsForwardsAndReportsInOrder)
{
    VESK_REQUIRE_TOOL(vesk::test::SyncRelay::available(), "node and the ws package in tests/reference/links");
    vesk::test::SyncRelay relay;
    ASSERT_TRUE(relay.start());
    // Bob joins before the link starts, so the second open report below is the link's.
    ASSERT_TRUE(relay.member("bob", "AB+C"));
    SyncLink link{fast()};
    QSignalSpy statuses(&link, &SyncLink::statusChanged);
    QSignalSpy opened(&link, &SyncLink::opened);
    QSignalSpy texts(&link, &SyncLink::textReceived);
    link.start(1, relay.address(), "AB+C");
    EXPECT_EQ(link.status(), SyncLink::Connecting);
    EXPECT_FALSE(link.send("early")); // nothing is queued
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 10000));
    EXPECT_EQ(link.status(), SyncLink::Open);
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[0][0].value<SyncLink::Status>(), SyncLink::Connecting);
    EXPECT_EQ(statuses[1][0].value<SyncLink::Status>(), SyncLink::Open);
    // The link's opened signal and the relay's report travel separately, so having one does not
    // mean the other has arrived.
    ASSERT_TRUE(relay.waitFor("open", 2, 5000));
    const auto opens = relay.reports("open");
    ASSERT_EQ(opens.size(), 2);
    EXPECT_EQ(opens[1].value("s").toString(), "AB+C")
        << "the code travels in the query only: " << QJsonDocument(opens[1]).toJson().toStdString();
    EXPECT_TRUE(link.send(QStringLiteral("héllo")));
    ASSERT_TRUE(waitUntil([&] { return relay.heard("bob").size() >= 1; }, 10000));
    EXPECT_EQ(relay.heard("bob")[0], QByteArray("h\xc3\xa9llo"));
    EXPECT_FALSE(link.send(QString())); // no bytes taken
    relay.say("bob", "from bob");
    ASSERT_TRUE(waitUntil([&] { return texts.size() == 1; }, 10000));
    EXPECT_EQ(texts[0][0].toString(), "from bob");
    // Another session hears nothing of this one.
    ASSERT_TRUE(relay.member("eve", "OTHER"));
    // The link receiving this line shows that the relay has handled it, which gives the check on
    // eve a definite moment.
    relay.say("bob", "second");
    ASSERT_TRUE(waitUntil([&] { return texts.size() == 2; }, 10000));
    EXPECT_TRUE(relay.heard("eve").isEmpty());
    // Restarting a running link first reports Off.
    statuses.clear();
    link.start(1, relay.address(), "AB+C");
    ASSERT_GE(statuses.size(), 2);
    EXPECT_EQ(statuses[0][0].value<SyncLink::Status>(), SyncLink::Off);
    EXPECT_EQ(statuses[1][0].value<SyncLink::Status>(), SyncLink::Connecting);
    // This spy was not cleared with the statuses, so the restart brings its count to two.
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }, 10000));
    link.stop();
    statuses.clear();
    link.stop(); // a stopped link reports nothing
    EXPECT_TRUE(statuses.isEmpty());
}

TEST(SyncLinkRelay, BinaryFramesArriveAsText)
{
    VESK_REQUIRE_TOOL(vesk::links::test::haveReferencePackages(), "node and the ws package in tests/reference/links");
    vesk::links::test::WsPeer peer;
    ASSERT_TRUE(peer.start());
    SyncLink link;
    QSignalSpy texts(&link, &SyncLink::textReceived);
    link.start(1, QStringLiteral("127.0.0.1:%1").arg(peer.port()), "X");
    ASSERT_TRUE(waitUntil([&] { return link.status() == SyncLink::Open; }, 10000));
    // The same UTF-8 bytes go out first as a binary frame, then as a text frame. Base64 carries
    // them through the line-based command unchanged.
    peer.command("binary " + QString::fromLatin1(QByteArray("gr\xc3\xbc\xc3\x9f").toBase64()));
    peer.command("text " + QString::fromLatin1(QByteArray("gr\xc3\xbc\xc3\x9f").toBase64()));
    ASSERT_TRUE(waitUntil([&] { return texts.size() == 2; }, 10000));
    EXPECT_EQ(texts[0][0].toString(), texts[1][0].toString());
    EXPECT_EQ(texts[0][0].toString(), QString::fromUtf8("grüß"));
}

TEST(SyncLinkRelay, ARefusedFirstAttemptStopsWithoutRetry)
{
    const int port = vesk::links::test::freePort();
    ASSERT_GT(port, 0);
    SyncLink link{fast()};
    QSignalSpy failed(&link, &SyncLink::firstAttemptFailed);
    QSignalSpy statuses(&link, &SyncLink::statusChanged);
    link.start(1, QStringLiteral("127.0.0.1:%1").arg(port), "ABCD");
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }, 10000));
    EXPECT_EQ(failed[0][0].toString(), "Connection refused");
    EXPECT_EQ(link.status(), SyncLink::Off);
    // Taken once the link is Off, so any later status change would mean a retry had been
    // scheduled.
    const qsizetype seen = statuses.size();
    QTest::qWait(1500); // longer than the first reconnection delay could be
    EXPECT_EQ(statuses.size(), seen);
    EXPECT_EQ(failed.size(), 1);
}

TEST(SyncLinkRelay, AFirstAttemptWithoutAnswerEndsAtTheLimit)
{
    vesk::test::SilentPort silent;
    ASSERT_GT(silent.port(), 0);
    SyncLink link{fast()};
    QSignalSpy failed(&link, &SyncLink::firstAttemptFailed);
    QElapsedTimer timer;
    timer.start();
    link.start(1, QStringLiteral("127.0.0.1:%1").arg(silent.port()), "ABCD");
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }, 10000));
    EXPECT_GE(timer.elapsed(), 350); // a coarse timer may end up to 5 % early
    // Only the presence of a reason is checked, not its wording.
    EXPECT_FALSE(failed[0][0].toString().isEmpty());
    EXPECT_EQ(link.status(), SyncLink::Off);
    QTest::qWait(1200);
    EXPECT_EQ(failed.size(), 1);
}

TEST(SyncLinkRelay, ReconnectsAfterADropAndKeepsTrying)
{
    VESK_REQUIRE_TOOL(vesk::test::SyncRelay::available(), "node and the ws package in tests/reference/links");
    vesk::test::SyncRelay relay;
    ASSERT_TRUE(relay.start());
    SyncLink::Options o = fast();
    o.random = [] { return 0.0; }; // the shortest delay of each step: 500, 1000, 2000 ms...
    o.reconnectScale = 0.2;        // ...scaled to 100, 200, 400 ms
    SyncLink link{o};
    QSignalSpy opened(&link, &SyncLink::opened);
    QSignalSpy failed(&link, &SyncLink::firstAttemptFailed);
    link.start(1, relay.address(), "R1");
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }, 10000));
    // The relay must confirm the pause before the drop; otherwise the first retry could be
    // accepted and no run of refusals would build up.
    relay.command("pause");
    ASSERT_TRUE(relay.waitFor("pause", 1, 5000));
    relay.command("drop");
    ASSERT_TRUE(waitUntil([&] { return link.status() == SyncLink::Reconnecting; }, 10000));
    EXPECT_FALSE(link.send("lost"));
    // Refused attempts while the relay stays away: each one reconnecting, none reported as failed.
    ASSERT_TRUE(waitUntil([&] { return relay.reports("attempt").size() >= 4; }, 15000));
    EXPECT_EQ(link.status(), SyncLink::Reconnecting);
    const auto attempts = relay.reports("attempt");
    // Both gaps have only lower bounds, each 50 ms under its nominal delay, so a slow machine
    // lengthens them without failing the test.
    const double gap1 = attempts[2].value("t").toDouble() - attempts[1].value("t").toDouble();
    const double gap2 = attempts[3].value("t").toDouble() - attempts[2].value("t").toDouble();
    EXPECT_GE(gap1, 150); // 200 ms after the second
    EXPECT_GE(gap2, 350); // 400 ms after the third
    relay.command("resume");
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }, 15000));
    EXPECT_EQ(link.status(), SyncLink::Open);
    // Refusals after a successful opening lead to further retries and never to firstAttemptFailed,
    // which belongs to the initial attempt alone.
    EXPECT_TRUE(failed.isEmpty());
    // A drop while the delay runs, then stop: the delay never fires.
    relay.command("drop");
    ASSERT_TRUE(waitUntil([&] { return link.status() == SyncLink::Reconnecting; }, 10000));
    // The relay accepts connections again by now, so a retry that outlived stop() would raise this
    // count.
    const qsizetype before = relay.reports("attempt").size();
    link.stop();
    QTest::qWait(600);
    EXPECT_EQ(relay.reports("attempt").size(), before);
    EXPECT_EQ(link.status(), SyncLink::Off);
}

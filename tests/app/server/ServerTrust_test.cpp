#include "app/server/ServerSession.h"
#include "tests/app/server/ServerTestSupport.h"
#include "tests/support/TeamServerStandIn.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TlsFixtures.h"

#include <QSignalSpy>
#include <QWebSocket>

using namespace vesk::app::server;
using vesk::test::TeamServerStandIn;
using vesk::test::TlsFixtures;
using vesk::test::waitUntil;

namespace {

const QString kPassword = QStringLiteral("correct horse");

// The computer's own authorities play no part: TLS sees an empty bundle.
const bool kFixedBundle = [] {
    // The constant exists for its initialiser, which runs before main and so before a test can
    // open a TLS connection. The last argument overwrites values already set in the environment.
    setenv("SSL_CERT_FILE", "/dev/null", 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
    return true;
}();

// Has no shared server, since each test needs its own certificate and chain. The settings are
// cleared first so that an authority trusted by one test cannot decide another.
class ServerTrustTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vesk::test::clearSettings();
        VESK_REQUIRE_TOOL(tls().ok, "openssl for the TLS fixtures: " + tls().error);
    }
    static const TlsFixtures &tls() { return TlsFixtures::get(); }
    // The caller owns the server, and the tests declare it before the session that uses it, so the
    // session is destroyed first. EXPECT is used because a gtest ASSERT cannot return from a
    // function with a result.
    std::unique_ptr<TeamServerStandIn> serve(const vesk::test::TlsPair &pair, const QList<QSslCertificate> &chain)
    {
        auto s = std::make_unique<TeamServerStandIn>(TlsFixtures::serverConfig(pair, chain));
        EXPECT_TRUE(s->listen());
        return s;
    }
    // Also ends when a trust question is left unanswered, as the session then returns to
    // SignedOut. A timeout is not reported here, so callers check the state.
    static void settle(ServerSession &s)
    {
        waitUntil([&] {
            return s.state() == vesk::app::server::ServerState::SignedOut ||
                   s.state() == vesk::app::server::ServerState::CodeNeeded ||
                   (s.state() == vesk::app::server::ServerState::SignedIn && s.isReachable());
        });
    }
    // Gives empty text if no authority is stored for the address.
    static QString storedPem(const QUrl &address) { return QSettings().value(trustKey(address)).toString(); }
};

TEST_F(ServerTrustTest, FingerprintsMatchOpenssl)
{
    for (const auto &path : {tls().caFile, tls().leaf.certFile, tls().expired.certFile}) {
        std::string out;
        ASSERT_EQ(
            vesk::test::runCommand("openssl x509 -noout -fingerprint -sha256 -in " + vesk::test::shellQuote(path.string()), &out),
            0);
        // openssl prints a label, an equals sign and the fingerprint. The text after the sign
        // still has its line break, which trimmed() removes.
        const auto eq = out.find('=');
        ASSERT_NE(eq, std::string::npos);
        const QString expected = QString::fromStdString(out.substr(eq + 1)).trimmed();
        QFile f(QString::fromStdString(path.string()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString got = certificateFingerprint(QSslCertificate(f.readAll(), QSsl::Pem));
        EXPECT_EQ(got, expected);
        // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons make 95 characters.
        EXPECT_EQ(got.size(), 95);
    }
}

TEST_F(ServerTrustTest, UnknownAuthorityAsksOnceThenTheSignInGoesOn)
{
    auto server = serve(tls().leaf, {tls().ca});
    ServerSession session;
    QList<ServerTrust> asked;
    // Answers from inside the signal, so the session has to accept trust() while it is still
    // emitting. The test never calls signIn again; the waiting attempt continues.
    QObject::connect(&session, &ServerSession::trustNeeded, [&](const ServerTrust &t) {
        asked.append(t);
        session.trust(t); // the user compared and confirmed
    });
    session.signIn(server->address(), QStringLiteral("ana"), kPassword);
    waitUntil([&] { return session.state() == vesk::app::server::ServerState::SignedIn && session.isReachable(); });
    ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedIn) << session.lastError().toStdString();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_FALSE(asked[0].changed);
    EXPECT_EQ(asked[0].host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(asked[0].authority, QStringLiteral("Stand-in Test Authority"));
    EXPECT_EQ(asked[0].fingerprint, certificateFingerprint(tls().ca));
    // The authority is stored, not the server's own certificate.
    EXPECT_EQ(storedPem(session.address()).toLatin1(), tls().ca.toPem());
    // The question comes before the password is posted, so continuing after the answer does not
    // send it twice.
    EXPECT_EQ(server->requests("POST", "/api/login").size(), 1);

    // Reused and fresh network managers both verify against the stored authority.
    EXPECT_EQ(vesk::test::awaitReply([&](auto cb) {
                  session.request(QStringLiteral("GET"), QStringLiteral("/api/me"), QJsonValue(), cb);
              }).status,
              200);
    session.resetNetwork();
    EXPECT_EQ(vesk::test::awaitReply([&](auto cb) {
                  session.request(QStringLiteral("GET"), QStringLiteral("/api/me"), QJsonValue(), cb);
              }).status,
              200);

    // Another port of the same host asks again.
    auto second = serve(tls().leaf, {tls().ca});
    ServerSession other;
    QSignalSpy otherAsked(&other, &ServerSession::trustNeeded);
    other.signIn(second->address(), QStringLiteral("ana"), kPassword);
    settle(other);
    EXPECT_EQ(otherAsked.count(), 1);
    EXPECT_EQ(other.state(), vesk::app::server::ServerState::SignedOut);
    EXPECT_EQ(other.lastError(), QStringLiteral("Compare the server's fingerprint to continue."));
}

TEST_F(ServerTrustTest, ChangedAuthorityIsAskedAsChanged)
{
    auto server = serve(tls().leaf2, {tls().ca2});
    const QUrl address(server->address());
    // Planted as if the user had trusted this address earlier. The server now presents a chain
    // from the second authority, which makes the question one of a change.
    QSettings().setValue(trustKey(address), QString::fromLatin1(tls().ca.toPem()));
    ServerSession session;
    QSignalSpy asked(&session, &ServerSession::trustNeeded);
    session.signIn(server->address(), QStringLiteral("ana"), kPassword);
    settle(session);
    ASSERT_EQ(asked.count(), 1);
    const auto t = asked[0][0].value<ServerTrust>();
    EXPECT_TRUE(t.changed);
    EXPECT_EQ(t.fingerprint, certificateFingerprint(tls().ca2));

    // An altered fingerprint is refused and stores nothing.
    ServerTrust altered = t;
    // Picks a different hex digit in either case, so the text stays well formed and only its match
    // with the certificate is broken.
    altered.fingerprint[0] = altered.fingerprint[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    session.trust(altered);
    EXPECT_EQ(session.lastError(), QStringLiteral("That certificate could not be read."));
    // The earlier authority is still in place; a refused answer neither replaces nor removes it.
    EXPECT_EQ(storedPem(address).toLatin1(), tls().ca.toPem());
}

TEST_F(ServerTrustTest, OtherCertificateFaultsFailWithoutAQuestion)
{
    // The rows point into the shared fixtures. In the third row the server sends no authority at
    // all, so there is nothing to compare with a fingerprint or to show to the user.
    struct Case {
        const char *name;
        const vesk::test::TlsPair *pair;
        QList<QSslCertificate> chain;
    } cases[] = {
        {"wrong host", &tls().wrongHost, {tls().ca}},
        {"expired", &tls().expired, {tls().ca}},
        {"leaf without its authority", &tls().leaf, {}},
    };
    for (const Case &c : cases) {
        vesk::test::clearSettings();
        auto server = serve(*c.pair, c.chain);
        ServerSession session;
        session.setTrustedFingerprint(certificateFingerprint(tls().ca)); // even a fingerprint given in advance
        QSignalSpy asked(&session, &ServerSession::trustNeeded);
        session.signIn(server->address(), QStringLiteral("ana"), kPassword);
        settle(session);
        EXPECT_EQ(asked.count(), 0) << c.name;
        EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedOut) << c.name;
        EXPECT_TRUE(session.lastError().startsWith(QStringLiteral("Could not reach 127.0.0.1: "))) << c.name;
        // The handshake fails before HTTP begins, so neither the probe nor the password reaches
        // the server.
        EXPECT_TRUE(server->requests().isEmpty()) << c.name;
        // A stored authority does not excuse these faults either.
        if (c.chain.isEmpty())
            continue;
        QSettings().setValue(trustKey(session.address()), QString::fromLatin1(tls().ca.toPem()));
        session.signIn(server->address(), QStringLiteral("ana"), kPassword);
        settle(session);
        EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedOut) << c.name;
        EXPECT_TRUE(server->requests().isEmpty()) << c.name;
    }
}

TEST_F(ServerTrustTest, FingerprintGivenInAdvanceStoresTheAuthorityAndVerifies)
{
    auto server = serve(tls().leaf, {tls().ca});
    ServerSession session;
    // Makes the fingerprint look typed or pasted: "AB:CD" becomes "  ab: cd ". Case and spaces
    // must not affect the match.
    session.setTrustedFingerprint(QStringLiteral("  ") +
                                  certificateFingerprint(tls().ca).toLower().replace(QLatin1String(":"), QLatin1String(": ")) +
                                  QStringLiteral(" "));
    QSignalSpy asked(&session, &ServerSession::trustNeeded);
    session.signIn(server->address(), QStringLiteral("ana"), kPassword);
    settle(session);
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedIn) << session.lastError().toStdString();
    EXPECT_EQ(asked.count(), 0);
    // The match also stores the authority, so later connections can verify against it without the
    // fingerprint.
    EXPECT_EQ(storedPem(session.address()).toLatin1(), tls().ca.toPem());

    // Another authority does not match the fingerprint and is asked about.
    auto other = serve(tls().leaf2, {tls().ca2});
    ServerSession second;
    second.setTrustedFingerprint(certificateFingerprint(tls().ca));
    QSignalSpy secondAsked(&second, &ServerSession::trustNeeded);
    second.signIn(other->address(), QStringLiteral("ana"), kPassword);
    settle(second);
    // A fingerprint that does not match is no fault in itself; the user is asked, as if none had
    // been given.
    EXPECT_EQ(secondAsked.count(), 1);
    EXPECT_EQ(second.state(), vesk::app::server::ServerState::SignedOut);
}

TEST_F(ServerTrustTest, SignedInSessionMeetingAnUnknownAuthorityFailsWithoutAQuestion)
{
    auto server = serve(tls().leaf, {tls().ca});
    ServerSession session;
    session.setTrustedFingerprint(certificateFingerprint(tls().ca));
    session.signIn(server->address(), QStringLiteral("ana"), kPassword);
    settle(session);
    ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
    // Both sources of trust have to go, the stored authority and the fingerprint. The reset comes
    // last, because a connection kept open from the sign-in would carry the request without a new
    // handshake.
    QSettings().remove(trustKey(session.address()));
    session.setTrustedFingerprint(QString());
    session.resetNetwork();
    QSignalSpy asked(&session, &ServerSession::trustNeeded);
    const ServerReply r = vesk::test::awaitReply(
        [&](auto cb) { session.request(QStringLiteral("GET"), QStringLiteral("/api/things"), QJsonValue(), cb); });
    // Status 0 means that no HTTP reply came.
    EXPECT_EQ(r.status, 0);
    // Gives a question emitted after the reply time to show up before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(asked.count(), 0);
    // A failed handshake says nothing about the token, so unlike a 401 it does not end the
    // sign-in.
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
}

TEST_F(ServerTrustTest, AChainOfFiftyCertificatesEndsWithASentence)
{
    // One certificate of the first authority and 48 of the second make 49; with the server's own
    // certificate the chain has fifty.
    QList<QSslCertificate> chain{tls().ca};
    while (chain.size() < 49)
        chain.append(tls().ca2);
    auto server = serve(tls().leaf, chain);
    ServerSession session;
    // Confirms whatever is asked, so the failure below cannot come from a missing answer.
    QObject::connect(&session, &ServerSession::trustNeeded, [&](const ServerTrust &t) { session.trust(t); });
    session.signIn(server->address(), QStringLiteral("ana"), kPassword);
    settle(session);
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedOut);
    EXPECT_TRUE(session.lastError().startsWith(QLatin1String("Could not reach 127.0.0.1: ")))
        << session.lastError().toStdString();
    EXPECT_TRUE(server->requests().isEmpty());
    QSettings st;
    st.beginGroup(QStringLiteral("secrets"));
    // No token was stored, as the sign-in never got past the handshake.
    EXPECT_TRUE(st.childKeys().isEmpty());
}

TEST_F(ServerTrustTest, LiveLinkReachesTheStandInOverWss)
{
    auto server = serve(tls().leaf, {tls().ca});
    // Set before the sign-in, whose first step reads the version.
    server->setVersion(QStringLiteral("VESK TAK 3.0.9"));
    ServerSession session;
    session.setTrustedFingerprint(certificateFingerprint(tls().ca));
    session.signIn(server->address(), QStringLiteral("ana"), kPassword);
    settle(session);
    ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
    const LiveLink link = session.liveLink();
    ASSERT_TRUE(link.ready);
    // The live link uses wss on the same host and port as the https address. The full comparison
    // also shows that the token is not part of the URL.
    EXPECT_EQ(link.url.toString(), QStringLiteral("wss://127.0.0.1:%1/cot/ws").arg(server->port()));
    EXPECT_TRUE(link.note.isEmpty());
    ASSERT_FALSE(link.token.isEmpty());

    // The socket is a child of this object. Declared after the session, it is destroyed first and
    // takes the socket with it.
    QObject owner;
    QWebSocket *socket = session.openWebSocket(QStringLiteral("/cot/ws"), &owner);
    EXPECT_EQ(socket->parent(), &owner);
    QSignalSpy connected(socket, &QWebSocket::connected);
    // Client and server notice the connection in separate turns of the event loop, so the wait
    // covers both sides.
    waitUntil([&] { return connected.count() == 1 && server->socketCount() == 1; });
    EXPECT_EQ(connected.count(), 1) << socket->errorString().toStdString();
    // The token travels in the header of the WebSocket handshake.
    EXPECT_EQ(server->lastSocketAuthorization(), "Bearer " + link.token.toUtf8());
}

} // namespace

#include "base/secrets/SecretStore.h"
#include "app/server/ServerSession.h"
#include "tests/app/server/ServerTestSupport.h"
#include "tests/support/TeamServerStandIn.h"
#include "tests/support/TestEnvironment.h"

#include <QSignalSpy>

#include <sys/stat.h>

using namespace vesk::app::server;
using vesk::test::TeamServerStandIn;
using vesk::test::waitUntil;
using Answer = TeamServerStandIn::Answer;

namespace {

const QString kPassword = QStringLiteral("correct horse");

// Holds one server, clock and session per test. The clock is declared before the session because
// the session's initialiser uses it. All three are built before SetUp clears the settings and
// starts the server listening.
class ServerSignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vesk::test::clearSettings();
        ASSERT_TRUE(server.listen());
    }
    // Signs in and waits for a settled state (0, 3 or 4).
    void signIn(ServerSession &s, const QString &password = kPassword, const QString &user = QStringLiteral("ana"))
    {
        s.signIn(server.address(), user, password);
        // SignedIn alone does not end the wait; the session must also be reachable. The result of
        // the wait is dropped, so a timeout only shows in the state check that callers make next.
        waitUntil([&] {
            return s.state() == vesk::app::server::ServerState::SignedOut ||
                   s.state() == vesk::app::server::ServerState::CodeNeeded ||
                   (s.state() == vesk::app::server::ServerState::SignedIn && s.isReachable());
        });
    }
    // Reads through a new QSettings on each call. The tests use the number of keys to show that
    // exactly one secret is stored after a sign-in and none after a failure or sign-out.
    QStringList secretKeys()
    {
        QSettings st;
        st.beginGroup(QStringLiteral("secrets"));
        return st.childKeys();
    }
    TeamServerStandIn server;
    // The session's clock starts at the real time, as the stand-in server's token times do.
    vesk::base::ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
    ServerSession session{nullptr, clock};
};

TEST_F(ServerSignInTest, SignsInWithCookieAndCsrfAndKeepsTheTokenSealed)
{
    server.setAdmin(true);
    QList<int> states;
    // Records the state at each signal, since the short-lived ones are gone by the time signIn
    // returns.
    QObject::connect(&session, &ServerSession::stateChanged, [&] { states.append(int(session.state())); });
    QSignalSpy me(&session, &ServerSession::meChanged);
    signIn(session);
    ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedIn) << session.lastError().toStdString();
    // 1 is Checking, while the version is probed, and 2 is SigningIn. Only the first two entries
    // are compared, so later signals do not matter here.
    EXPECT_EQ(states.mid(0, 2), (QList<int>{1, 2}));
    EXPECT_EQ(me.count(), 1);
    EXPECT_TRUE(session.isAdmin());
    EXPECT_EQ(session.groups(), (QStringList{QStringLiteral("ops"), QStringLiteral("sar")}));
    EXPECT_EQ(session.serverName(), QStringLiteral("Stand-in"));
    EXPECT_EQ(session.version(), QStringLiteral("3.1.0"));
    EXPECT_EQ(session.classification(), QStringLiteral("UNCLASSIFIED"));
    EXPECT_FALSE(session.tokenId().isEmpty());

    const auto probe = server.requests("GET", "/Marti/api/version");
    ASSERT_EQ(probe.size(), 1);
    EXPECT_EQ(probe[0].headers.value("accept"), QByteArray("text/plain"));
    const auto login = server.requests("POST", "/api/login");
    ASSERT_EQ(login.size(), 1);
    // The bytes can be compared directly because QJsonObject keeps its keys sorted, which puts
    // password before username whatever the order of insertion.
    EXPECT_EQ(login[0].body, QByteArray(R"({"password":"correct horse","username":"ana"})"));
    const auto mint = server.requests("POST", "/api/tokens");
    ASSERT_EQ(mint.size(), 1);
    // The token request is authorised by the login's cookie and CSRF header. No bearer header can
    // be there, as this request is what brings the first token.
    EXPECT_FALSE(mint[0].cookies.value("sid").isEmpty());
    EXPECT_FALSE(mint[0].headers.value("x-csrf-token").isEmpty());
    EXPECT_FALSE(mint[0].headers.contains("authorization"));
    const QJsonObject mintBody = QJsonDocument::fromJson(mint[0].body).object();
    EXPECT_EQ(mintBody.value(QLatin1String("name")).toString(), deviceTokenName());
    EXPECT_TRUE(mintBody.value(QLatin1String("days")).isDouble());
    // The cookie session is closed once the token is issued, and the token outlives that logout:
    // one is still valid below.
    EXPECT_EQ(server.requests("POST", "/api/logout").size(), 1);
    const QStringList tokens = server.validTokens();
    ASSERT_EQ(tokens.size(), 1);
    const auto meReq = server.requests("GET", "/api/me");
    ASSERT_FALSE(meReq.isEmpty());
    // Already the first identity request carries the new token instead of the cookie.
    EXPECT_EQ(meReq[0].headers.value("authorization"), "Bearer " + tokens[0].toUtf8());

    // The token is sealed under "secrets/" and nowhere in the settings file.
    const QByteArray file = vesk::test::settingsFileBytes();
    EXPECT_FALSE(file.contains(tokens[0].toUtf8()));
    EXPECT_FALSE(file.contains("correct horse"));
    EXPECT_EQ(secretKeys().size(), 1);
    // The secret's name contains the server address, so a token is looked up for one server only.
    // Loading it here shows that the sealed form opens again to the exact token.
    EXPECT_EQ(vesk::base::secrets::loadSecret(QStringLiteral("server-token ") + session.address().toString()),
              tokens[0].toUtf8());
    EXPECT_FALSE(session.lastError().contains(tokens[0]));

    // A restart resumes without a password.
    ServerSession later;
    QList<int> laterStates;
    QObject::connect(&later, &ServerSession::stateChanged, [&] { laterStates.append(int(later.state())); });
    // resume() moves to Checking before it returns, so the state can be checked without a wait.
    // The address and user come from the settings the first session left.
    later.resume();
    EXPECT_EQ(later.state(), vesk::app::server::ServerState::Checking);
    waitUntil([&] { return later.state() == vesk::app::server::ServerState::SignedIn && later.isReachable(); });
    EXPECT_EQ(later.state(), vesk::app::server::ServerState::SignedIn);
    EXPECT_EQ(later.user(), QStringLiteral("ana"));
    EXPECT_TRUE(later.isAdmin());
    // The last identity request belongs to the resumed session and shows the same token in use,
    // not a newly issued one.
    EXPECT_EQ(server.requests("GET", "/api/me").last().headers.value("authorization"), "Bearer " + tokens[0].toUtf8());
}

TEST_F(ServerSignInTest, TwoStepCode)
{
    server.setTwoStep(true, QStringLiteral("424242"));
    session.submitCode(QStringLiteral("424242")); // not waiting for a code: nothing
    EXPECT_TRUE(server.requests().isEmpty());

    signIn(session);
    ASSERT_EQ(session.state(), vesk::app::server::ServerState::CodeNeeded);
    EXPECT_EQ(session.twoStepMethod(), QStringLiteral("email"));
    // A wrong code returns the session to CodeNeeded instead of ending the attempt, so the user
    // can try again without giving the password a second time.
    session.submitCode(QStringLiteral("000000"));
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SigningIn);
    // submitCode has already moved to SigningIn, so leaving that state means the server has
    // answered. A wait for CodeNeeded alone would run to its timeout if the attempt ended
    // otherwise.
    waitUntil([&] { return session.state() != vesk::app::server::ServerState::SigningIn; });
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::CodeNeeded);
    EXPECT_EQ(session.lastError(), QStringLiteral("That code is not right."));
    // Spaces around a pasted code are trimmed: the second verify body below holds "424242" and
    // still names challenge ch-1.
    session.submitCode(QStringLiteral(" 424242 "));
    waitUntil([&] { return session.state() == vesk::app::server::ServerState::SignedIn && session.isReachable(); });
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
    const auto verify = server.requests("POST", "/api/login/verify");
    ASSERT_EQ(verify.size(), 2);
    EXPECT_EQ(verify[1].body, QByteArray(R"({"challenge":"ch-1","code":"424242"})"));

    // An expired challenge ends the attempt.
    ServerSession other;
    // The login itself still succeeds and asks for a code; the expiry only shows once a code is
    // submitted.
    server.setChallengeExpired(true);
    signIn(other);
    ASSERT_EQ(other.state(), vesk::app::server::ServerState::CodeNeeded);
    other.submitCode(QStringLiteral("424242"));
    waitUntil([&] { return other.state() != vesk::app::server::ServerState::SigningIn; });
    EXPECT_EQ(other.state(), vesk::app::server::ServerState::SignedOut);
    EXPECT_EQ(other.lastError(), QStringLiteral("The sign-in expired. Start again."));
    other.submitCode(QStringLiteral("424242"));
    EXPECT_EQ(other.state(), vesk::app::server::ServerState::SignedOut);
}

TEST_F(ServerSignInTest, FailuresOfTheSignIn)
{
    const QString host = QStringLiteral("127.0.0.1");
    struct Case {
        const char *name;
        std::function<void()> setUp;
        QString password;
        QString sentence;
    } cases[] = {
        {"wrong password", [] {}, QStringLiteral("wrong"), QStringLiteral("The user name or password is not right.")},
        {"html probe",
         [&] {
             server.script(QStringLiteral("/Marti/api/version"), {200, "<html>hi</html>", "text/html"});
         },
         kPassword, host + QStringLiteral(" did not answer as a VESK TAK server.")},
        {"long version",
         [&] {
             // Status 200 and plain text are not enough: a body of 120 characters is refused as a
             // version.
             server.script(QStringLiteral("/Marti/api/version"), {200, QByteArray(120, 'v'), "text/plain"});
         },
         kPassword, host + QStringLiteral(" did not answer as a VESK TAK server.")},
        {"404 probe",
         [&] {
             // The body looks like a version, but the 404 decides.
             server.script(QStringLiteral("/Marti/api/version"), {404, "3.3.3", "text/plain"});
         },
         kPassword, host + QStringLiteral(" did not answer as a VESK TAK server.")},
        {"socket port",
         [&] {
             // Status 426 gets a sentence of its own, because the user has the right machine and
             // only the wrong port.
             server.script(QStringLiteral("/Marti/api/version"), {426, "CoT WebSocket endpoint", "text/plain"});
         },
         kPassword,
         QStringLiteral("That is the server's WebSocket port. Enter its dashboard address instead, which uses port 8446 "
                        "unless the administrator changed it.")},
        {"other TAK",
         [&] {
             // A readable version that does not belong to a VESK TAK server is quoted back to the
             // user, and no sign-in follows.
             server.script(QStringLiteral("/Marti/api/version"), {200, "4.10.0-RELEASE-38", "text/plain"});
         },
         kPassword,
         host + QStringLiteral(" runs 4.10.0-RELEASE-38. The Server tab manages VESK TAK servers; join other TAK servers "
                               "from the TAK Server pane.")},
        {"token refused",
         [&] {
             // The password was accepted here, so the sentence says so before giving the reason.
             // The reply has no error text, and the reason comes from the 403 itself.
             server.script(QStringLiteral("POST /api/tokens"), {403, "{}"});
         },
         kPassword,
         QStringLiteral("Signed in, but the server would not issue this computer a token: Your account is not allowed "
                        "to do that.")},
        {"no token",
         [&] {
             // A 201 without a token in it counts as a failure. The session must not end up signed
             // in with nothing to store.
             server.script(QStringLiteral("POST /api/tokens"), {201, R"({"info":{"id":"x"}})"});
         },
         kPassword, QStringLiteral("The sign-in token could not be stored safely on this computer.")},
        {"login 500",
         [&] {
             // The server's own error text is shown with its first letter raised: "database down"
             // becomes "Database down".
             server.script(QStringLiteral("/api/login"), {500, R"({"error":"database down"})"});
         },
         kPassword, QStringLiteral("Database down")},
    };
    for (const Case &c : cases) {
        vesk::test::clearSettings();
        c.setUp();
        ServerSession s;
        signIn(s, c.password);
        EXPECT_EQ(s.state(), vesk::app::server::ServerState::SignedOut) << c.name;
        EXPECT_EQ(s.lastError(), c.sentence) << c.name;
        // A failed sign-in must leave no secret behind, at whichever step it stopped.
        EXPECT_TRUE(secretKeys().isEmpty()) << c.name;
        // All three scripts are removed after each row, whichever was set. A probe reply left over
        // from one row would stop the next row before it reached its own step.
        server.unscript(QStringLiteral("/Marti/api/version"));
        server.unscript(QStringLiteral("POST /api/tokens"));
        server.unscript(QStringLiteral("/api/login"));
    }

    ServerSession s;
    // Address and user name are checked before anything is sent, so the error is there as soon as
    // signIn returns and no wait is needed.
    s.signIn(QStringLiteral("ftp://x"), QStringLiteral("ana"), kPassword);
    EXPECT_EQ(s.lastError(),
              QStringLiteral("Enter the server's address, like %1 or tak.example.org:8446.").arg(hostedServerHost()));
    // A user name of spaces counts as empty. The address was valid, so the session takes it on
    // even though the sign-in is refused.
    s.signIn(server.address(), QStringLiteral("  "), kPassword);
    EXPECT_EQ(s.lastError(), QStringLiteral("Enter your user name and password for this server."));
    EXPECT_EQ(s.address().toString(), server.address());
}

TEST_F(ServerSignInTest, PlainHttpOffThisComputerNeedsTheUsersYes)
{
    QString asked;
    bool yes = false;
    ServerSessionSettings settings;
    // The callback captures by reference, so setting yes to true later changes the answer of the
    // session already built. It receives the host without scheme or port.
    settings.plainHttpConfirm = [&](const QString &host) {
        asked = host;
        return yes;
    };
    ServerSession asking{nullptr, clock, settings};
    ServerSession &session = asking;
    session.signIn(QStringLiteral("http://10.255.255.1:8446"), QStringLiteral("ana"), kPassword);
    EXPECT_EQ(asked, QStringLiteral("10.255.255.1"));
    // The refusal is complete when signIn returns. Nothing has to answer at that address for the
    // test to pass.
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedOut);
    EXPECT_EQ(session.lastError(), QStringLiteral("10.255.255.1 does not encrypt its connection, so your password "
                                                  "was not sent. Use its https address."));
    // With a yes the sign-in starts; cancelling ends it.
    yes = true;
    session.signIn(QStringLiteral("http://10.255.255.1:8446"), QStringLiteral("ana"), kPassword);
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::Checking);
    // Cancelling during the probe goes back to SignedOut at once, so the test does not depend on
    // whether the address ever replies.
    session.cancel();
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedOut);
}

TEST_F(ServerSignInTest, IdentityFailuresRetryAndRejection)
{
    ServerSessionSettings settings;
    // A short retry delay lets the session recover by itself within the test's wait.
    settings.refreshRetryMs = 200;
    ServerSession retrying{nullptr, clock, settings};
    ServerSession &session = retrying;
    signIn(session);
    ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
    server.script(QStringLiteral("/api/me"), {500, R"({"error":"busy"})"});
    session.refreshMe();
    // A 500 on the identity request only makes the server unreachable. The sign-in and its token
    // are kept, as the fault says nothing about the token.
    waitUntil([&] { return !session.isReachable(); });
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
    EXPECT_EQ(session.lastError(), QStringLiteral("Busy"));
    // Counted before the script is lifted. The test makes no further refreshMe call, so a higher
    // count afterwards comes from the session's own retry.
    const int asked = int(server.requests("GET", "/api/me").size());
    server.unscript(QStringLiteral("/api/me"));
    waitUntil([&] { return session.isReachable(); });
    EXPECT_TRUE(session.isReachable());
    EXPECT_GT(server.requests("GET", "/api/me").size(), asked);
    EXPECT_TRUE(session.lastError().isEmpty());

    // A 401 on an ordinary request ends the sign-in before its callback runs.
    QSignalSpy out(&session, &ServerSession::signedOut);
    server.script(QStringLiteral("/api/things"), {401, R"({"error":"token revoked"})"});
    int stateInCallback = -1;
    vesk::test::awaitReply([&](auto cb) {
        // Notes the state before passing the reply on, because the order is what is tested: a
        // callback must already find the session SignedOut, which is 0.
        session.request(QStringLiteral("GET"), QStringLiteral("/api/things"), QJsonValue(), [&, cb](const ServerReply &r) {
            stateInCallback = int(session.state());
            cb(r);
        });
    });
    EXPECT_EQ(stateInCallback, 0);
    ASSERT_EQ(out.count(), 1);
    const QString reason =
        QStringLiteral("127.0.0.1:%1 no longer accepts this computer's sign-in. Sign in again.").arg(server.port());
    EXPECT_EQ(out[0][0].toString(), reason);
    // After a rejection both halves of the stored sign-in are gone, the sealed secret and the
    // token id, so a restart does not try the refused token again.
    EXPECT_TRUE(secretKeys().isEmpty());
    QSettings st;
    EXPECT_TRUE(st.value(QStringLiteral("server/tokenId")).toString().isEmpty());

    // With the key "tokenId" set but no secret, resume does nothing.
    st.setValue(QStringLiteral("server/tokenId"), QStringLiteral("id-1"));
    st.sync();
    const int before = int(server.requests().size());
    ServerSession fresh;
    fresh.resume();
    // An absent request cannot be waited for, so the test gives a stray one 100 ms to arrive and
    // then compares the counts.
    QTest::qWait(100);
    EXPECT_EQ(fresh.state(), vesk::app::server::ServerState::SignedOut);
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(ServerSignInTest, RenewalAndSignOut)
{
    // Three days ahead is close enough to expiry that the session renews right after signing in.
    // Adding 123 before the Z turns a fraction such as .456Z into .456123Z, so a time with six
    // decimals must still be read as a valid expiry.
    server.setTokenExpires(QDateTime::currentDateTimeUtc()
                               .addDays(3)
                               .toString(Qt::ISODateWithMs)
                               .replace(QLatin1String("Z"), QLatin1String("123Z")));
    QSignalSpy link(&session, &ServerSession::liveLinkChanged);
    signIn(session);
    ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
    // Both conditions are needed: one valid token also describes the moment after the first issue,
    // and two issues also describe the moment before the old token is revoked.
    waitUntil([&] { return server.validTokens().size() == 1 && server.requests("POST", "/api/tokens").size() == 2; });
    const auto mints = server.requests("POST", "/api/tokens");
    ASSERT_EQ(mints.size(), 2);
    // The cookie session is closed by now, so the renewal is authorised by the token it replaces.
    EXPECT_TRUE(mints[1].headers.value("authorization").startsWith("Bearer tok-"));
    const auto deleted = [&] {
        QList<QByteArray> paths;
        for (const auto &r : server.requests())
            if (r.method == "DELETE")
                paths.append(r.rawPath);
        return paths;
    };
    waitUntil([&] { return deleted().size() == 1; });
    ASSERT_EQ(deleted().size(), 1);
    // The session has already switched to the new id, so the deleted path must name another one.
    EXPECT_NE(deleted()[0], ("/api/tokens/" + session.tokenId()).toUtf8()); // the old one went
    ASSERT_EQ(server.validTokens().size(), 1);
    const QString renewed = server.validTokens().first();
    EXPECT_EQ(vesk::base::secrets::loadSecret(QStringLiteral("server-token ") + session.address().toString()), renewed.toUtf8());
    EXPECT_GE(link.count(), 1);

    // Sign-out revokes the token and keeps what names the server.
    QSignalSpy out(&session, &ServerSession::signedOut);
    // Taken before signOut, so the check of the DELETE path does not rest on what tokenId()
    // returns afterwards.
    const QString id = session.tokenId();
    session.signOut();
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedOut);
    ASSERT_EQ(out.count(), 1);
    // An empty reason marks a sign-out the user asked for; a rejected token brings a sentence
    // instead.
    EXPECT_TRUE(out[0][0].toString().isEmpty());
    // The session is SignedOut before the server has confirmed anything, so the revocation needs
    // its own wait.
    waitUntil([&] { return server.validTokens().isEmpty(); });
    EXPECT_EQ(server.requests("DELETE", ("/api/tokens/" + id).toUtf8()).size(), 1);
    QSettings st;
    EXPECT_EQ(st.value(QStringLiteral("server/address")).toString(), server.address());
    EXPECT_EQ(st.value(QStringLiteral("server/user")).toString(), QStringLiteral("ana"));
    EXPECT_EQ(st.value(QStringLiteral("server/name")).toString(), QStringLiteral("Stand-in"));
    EXPECT_TRUE(st.value(QStringLiteral("server/tokenId")).toString().isEmpty());
    EXPECT_TRUE(secretKeys().isEmpty());
}

TEST_F(ServerSignInTest, ARenewedTokenThatCannotBeStoredIsRevoked)
{
    // Thirty days ahead is too far off to renew at sign-in, so only one token exists until the
    // clock moves.
    server.setTokenExpires(QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate));
    signIn(session);
    ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
    const QString first = server.validTokens().value(0);
    // The key file turns readable by others: the store refuses to seal.
    ASSERT_EQ(::chmod(vesk::base::secrets::secretKeyFilePath().toLocal8Bit().constData(), 0644), 0);
    // Leaves about five of the thirty days, which makes renewal due. The LL is needed: 25 days are
    // 2,160,000,000 ms, more than a 32-bit int can hold.
    clock.advanceMs(25LL * 24 * 3600 * 1000);
    session.refreshMe();
    const auto deletes = [&] {
        int n = 0;
        for (const auto &r : server.requests())
            n += r.method == "DELETE";
        return n;
    };
    // The one DELETE is for the new token. The old one may only be revoked after its successor is
    // stored, otherwise a refused store would leave the session with no working token.
    waitUntil([&] { return deletes() == 1; });
    EXPECT_EQ(server.requests("POST", "/api/tokens").size(), 2);
    EXPECT_EQ(server.validTokens(), QStringList{first}); // the new one was revoked, the old kept
    EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
    ::chmod(vesk::base::secrets::secretKeyFilePath().toLocal8Bit().constData(), 0600);

    // An expiry that cannot be read is never renewed.
    ServerSession other;
    server.setTokenExpires(QStringLiteral("soon-ish"));
    signIn(other);
    ASSERT_EQ(other.state(), vesk::app::server::ServerState::SignedIn);
    QTest::qWait(200);
    // Two issues came from the first session and one from this sign-in. A renewal would have made
    // a fourth.
    EXPECT_EQ(server.requests("POST", "/api/tokens").size(), 3);
}

TEST_F(ServerSignInTest, SigningInAgainRevokesTheOldToken)
{
    signIn(session);
    ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
    const QString first = server.validTokens().value(0);
    QSignalSpy out(&session, &ServerSession::signedOut);
    // The session is still signed in here, which is what the helper waits for. The wait only
    // covers the second sign-in because signIn leaves the old state before it returns.
    signIn(session);
    ASSERT_EQ(session.state(), vesk::app::server::ServerState::SignedIn);
    ASSERT_GE(out.count(), 1);
    EXPECT_TRUE(out[0][0].toString().isEmpty());
    // The old token is revoked by a separate request that may finish after the new sign-in has
    // settled.
    waitUntil([&] { return !server.validTokens().contains(first); });
    EXPECT_FALSE(server.validTokens().contains(first));
    EXPECT_EQ(server.validTokens().size(), 1);
}

} // namespace

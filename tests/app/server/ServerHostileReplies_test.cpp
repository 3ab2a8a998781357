// The session against servers that misbehave: answers far larger than the
// reply cap (announced or not, or without end), answers that trickle, and
// redirects to a file, to another host and to the same host. Each runs in
// a child whose address space could not hold a whole hostile answer; the
// child must end the request with its sentence, live, and stay near the cap.
// The sign-in is sent nowhere but to the address the user gave.
#include "app/server/ServerSession.h"
#include "tests/app/server/ServerTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TeamServerStandIn.h"
#include "tests/support/TestEnvironment.h"

#include <cstdlib>

using namespace vesk::app::server;
using vesk::test::awaitReply;
using vesk::test::HostileHttpServer;
using vesk::test::TeamServerStandIn;
using vesk::test::waitUntil;

namespace {

void pointAt(ServerSession &session, const QString &address)
{
    QSettings s;
    s.setValue(QStringLiteral("server/address"), address);
    s.sync();
    session.resume();
}

} // namespace

TEST(ServerHostileReplies, EveryRequestEndsWithItsSentenceWithinTheCapInAChild)
{
    if (vesk::test::inChildRun()) {
        vesk::test::clearSettings();
        ServerSession session;
        pointAt(session, QString::fromUtf8(std::getenv("VESK_TEST_ADDRESS")));
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        const ServerReply r = awaitReply(
            [&](auto cb) {
                session.request(QStringLiteral("GET"), QString::fromUtf8(std::getenv("VESK_TEST_PATH")), QJsonValue(), cb, 3000);
            },
            60000);
        vesk::test::endMeasuredChild();
        EXPECT_EQ(r.status, std::atoi(std::getenv("VESK_TEST_STATUS")));
        const std::string sentence = ServerSession::errorText(r).toStdString();
        const std::string expected = std::getenv("VESK_TEST_SENTENCE");
        if (std::getenv("VESK_TEST_AT_START")[0] == '1')
            EXPECT_EQ(sentence.substr(0, expected.size()), expected) << sentence;
        else
            EXPECT_NE(sentence.find(expected), std::string::npos) << sentence;
        return;
    }
    HostileHttpServer hostile;
    const QString address = QString::fromStdString(hostile.url(""));
    // An answer that came but was not taken is said in its own sentence,
    // never as one that did not come.
    constexpr const char *kTooLarge = "The server's answer was larger than 16 MB, so it was not read.";
    const struct {
        const char *path;
        const char *sentence;
        bool atStart; // the sentence begins with it (else contains it)
        const char *status = "0";
        bool tls = false; // asked of the TLS server, whose certificate no one trusts
    } cases[] = {
        {"/huge/api", kTooLarge, true},
        {"/huge-unannounced/api", kTooLarge, true},
        {"/endless/api", kTooLarge, true},
        {"/to-same/api", kTooLarge, true},
        {"/slow-body/api", "did not arrive within 2 s", false},
        {"/slow-headers/api", "The server did not answer", true},
        {"/to-file/api", "The server answered HTTP 302.", true, "302"}, // not followed: the redirect itself is the answer
        {"/to-other/api", "The server sent the request on to another address (http://127.0.0.2:", true},
        {"/to-tls/api", "is not sent there", false}, // another scheme is another origin
        {"/huge-error/api", kTooLarge, true},
        {"/huge/api", "SSL", false, "0", true},
    };
    ASSERT_FALSE(hostile.tlsUrl("").empty()) << "no TLS certificates for the untrusted server";
    for (const auto &c : cases) {
        const auto out = vesk::test::runTestInChild("ServerHostileReplies.EveryRequestEndsWithItsSentenceWithinTheCapInAChild",
                                                    {{"VESK_TEST_ADDRESS", c.tls ? hostile.tlsUrl("") : address.toStdString()},
                                                     {"VESK_TEST_PATH", c.path},
                                                     {"VESK_TEST_SENTENCE", c.sentence},
                                                     {"VESK_TEST_AT_START", c.atStart ? "1" : "0"},
                                                     {"VESK_TEST_STATUS", c.status},
                                                     {"VESK_FETCH_DEADLINE_MS", "2000"}});
        EXPECT_TRUE(out.exited && out.exitCode == 0) << c.path << ": " << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0) << c.path;
        EXPECT_LT(grown, ServerSession::kMaxReplyBytes + 48 * vesk::base::kMiB) << c.path << ": " << vesk::test::describe(out);
    }
    EXPECT_EQ(hostile.other().requestCount(), 0u);
    EXPECT_EQ(hostile.tlsConnections(), 1u) << "only the row addressed to the TLS server reached it";
}

TEST(ServerHostileReplies, SignInRedirectedToAnotherHostSendsNothingThere)
{
    vesk::test::clearSettings();
    vesk::test::LoopbackHttpServer elsewhere(
        [](const vesk::test::LoopbackHttpServer::Request &) {
            vesk::test::LoopbackHttpServer::Response r;
            r.body = R"({"ok":true})";
            return r;
        },
        vesk::test::LoopbackHttpServer::Options{"127.0.0.2", {}, {}});
    TeamServerStandIn server;
    ASSERT_TRUE(server.listen());
    for (const char *path : {"/api/login", "/Marti/api/version"}) {
        SCOPED_TRACE(path);
        TeamServerStandIn::Answer away;
        away.status = 307;
        away.body = "{}";
        away.headers = {"Location: " + QByteArray::fromStdString(elsewhere.url(path))};
        server.script(QString::fromLatin1(path), away);
        ServerSession session;
        session.signIn(server.address(), QStringLiteral("ana"), QStringLiteral("correct horse"));
        waitUntil([&] {
            return session.state() == vesk::app::server::ServerState::SignedOut ||
                   session.state() == vesk::app::server::ServerState::SignedIn;
        });
        EXPECT_EQ(session.state(), vesk::app::server::ServerState::SignedOut);
        // One sentence that says what happened, for the sign-in and for the
        // check of the server before it.
        EXPECT_EQ(session.lastError(),
                  QStringLiteral("The server sent the request on to another address (%1), and a request that carries "
                                 "a password, a token or a cookie is not sent there.")
                      .arg(QString::fromStdString(elsewhere.url(""))));
        server.unscript(QString::fromLatin1(path));
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u) << "nothing reached 127.0.0.2";

    // A redirect within the server's own origin is still followed.
    TeamServerStandIn::Answer moved;
    moved.status = 307;
    moved.headers = {"Location: /api/login-here"};
    server.script(QStringLiteral("/api/login"), moved);
    ServerSession session;
    session.signIn(server.address(), QStringLiteral("ana"), QStringLiteral("correct horse"));
    waitUntil([&] {
        return session.state() == vesk::app::server::ServerState::SignedOut ||
               session.state() == vesk::app::server::ServerState::SignedIn;
    });
    EXPECT_FALSE(session.lastError().contains(QStringLiteral("is not sent there")));
    EXPECT_FALSE(server.requests("POST", "/api/login-here").isEmpty());
}

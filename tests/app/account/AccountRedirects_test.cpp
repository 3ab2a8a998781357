// Redirects of the account service's requests: every request carries a
// password, a token, a poll secret or the session, so an answer pointing at
// another scheme, host or port is refused with a sentence and nothing at all
// reaches the other origin; a redirect within the service is still followed.
#include "app/account/Account.h"
#include "tests/app/account/AccountTestSupport.h"

#include <QTest>

#include <functional>
#include <string>

using namespace vesk::app::account;
using vesk::test::AccountServiceStandIn;
using vesk::test::AccountWorld;
using vesk::test::LoopbackHttpServer;
using Response = AccountServiceStandIn::Response;

namespace {

// The body is shaped like a successful sign-in whose token is "stolen". If the client ever took a
// redirect's own body for an answer, that token would become the session's, which
// NoCredentialReachesAnotherOrigin checks for.
Response redirect(int status, const std::string &location)
{
    Response r;
    r.status = status;
    r.headers = {{"Location", location}};
    r.body = R"({"sessionToken":"stolen","user":{"email":"x@example.org"}})";
    return r;
}

// The status stays at the Response default, which the client has to take as success for the
// followed sign-in to work.
Response answered(const std::string &body)
{
    Response r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

QString sentence(const std::string &origin)
{
    return QStringLiteral("The account service sent the request on to another address (%1), and a request that "
                          "carries a password, a token or a cookie is not sent there.")
        .arg(QString::fromStdString(origin));
}

class AccountRedirects : public ::testing::Test {
protected:
    void SetUp() override
    {
        vesk::test::freshAccountSettings();
        service.addUser("ana@example.org", "correct horse battery", "Kestrel");
    }
    std::unique_ptr<Account> makeAccount()
    {
        return std::make_unique<Account>(vesk::test::standInServices(service.base(), world), nullptr);
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void signIn(Account &a)
    {
        const auto r = vesk::test::awaitSignIn(
            [&](auto cb) { a.login(QStringLiteral("ana@example.org"), QStringLiteral("correct horse battery"), true, cb); });
        ASSERT_TRUE(r && r->ok) << (r ? r->message.toStdString() : "no answer");
    }
    // Connections to the service that never made a request: a TLS hello
    // sent to its plain port.
    size_t silentConnections() { return service.server().connectionCount() - service.server().requestCount(); }

    AccountWorld world;
    AccountServiceStandIn service;
    // Answers whatever arrives, so a request that did leak would complete normally and show up in
    // the connection count instead of as a time-out.
    static Response echo(const LoopbackHttpServer::Request &) { return answered("{}"); }
    // Differs from the service by its address, 127.0.0.2. otherPort takes the same default options
    // as the service's own server, so it shares that address and can differ only by port.
    LoopbackHttpServer otherHost{echo, LoopbackHttpServer::Options{"127.0.0.2", {}, {}}};
    LoopbackHttpServer otherPort{echo};
};

// One credential-carrying call: scripts nothing itself, runs the call with
// the redirect in place and returns the sentence the user (or the caller)
// got, empty when the call did not fail with one.
struct Call {
    const char *name;
    // Also the key under which the redirect is scripted, so it holds no query: the read below asks
    // for /v1/sync/items?since=0 but is listed as /v1/sync/items.
    const char *path; // the request the redirect answers
    bool signedIn;    // the call needs a session first
    std::function<QString(Account &, AccountServiceStandIn &)> run;
};

// The markers in angle brackets cannot equal a message meant for the user, so a missing answer and
// an unexpected success both fail the comparison with a readable text.
QString awaitMessage(const std::function<void(Account::SignInCallback)> &start)
{
    const auto r = vesk::test::awaitSignIn(start);
    if (!r)
        return QStringLiteral("<no answer>");
    return r->ok ? QStringLiteral("<signed in>") : r->message;
}

std::vector<Call> calls()
{
    return {
        {"sign-in", "/v1/auth/login", false,
         [](Account &a, AccountServiceStandIn &) {
             return awaitMessage(
                 [&](auto cb) { a.login(QStringLiteral("ana@example.org"), QStringLiteral("correct horse battery"), true, cb); });
         }},
        {"account creation", "/v1/auth/register", false,
         [](Account &a, AccountServiceStandIn &) {
             return awaitMessage([&](auto cb) {
                 a.registerAccount(QStringLiteral("new@example.org"), QStringLiteral("a long enough password"),
                                   QStringLiteral("Wren"), true, cb);
             });
         }},
        {"provider start with a session", "/v1/auth/oauth/start", true,
         [](Account &a, AccountServiceStandIn &) {
             return awaitMessage([&](auto cb) { a.signInWithProvider(QStringLiteral("google"), true, cb); });
         }},
        {"provider poll", "/v1/auth/oauth/poll", false,
         [](Account &a, AccountServiceStandIn &) {
             // The start request gets its usual answer here and only the poll that follows it is
             // redirected, so the poll secret is what would travel.
             return awaitMessage([&](auto cb) { a.signInWithProvider(QStringLiteral("google"), true, cb); });
         }},
        {"map items read", "/v1/sync/items", true,
         [](Account &a, AccountServiceStandIn &) {
             const ApiReply r =
                 vesk::test::awaitRequest(a, QStringLiteral("/v1/sync/items?since=0"), QStringLiteral("GET"), {}, true);
             // Success and "offline" both become an empty string. The comparison with the expected
             // sentence therefore passes only when the client refused the redirect itself.
             return r.ok || r.offline ? QString() : r.refused;
         }},
        {"map items sent", "/v1/sync/items", true,
         [](Account &a, AccountServiceStandIn &) {
             const ApiReply r = vesk::test::awaitRequest(a, QStringLiteral("/v1/sync/items"), QStringLiteral("POST"),
                                                         QJsonObject{{"items", QJsonArray()}}, true);
             return r.ok || r.offline ? QString() : r.refused;
         }},
        {"token refresh", "/v1/auth/refresh", true,
         [](Account &a, AccountServiceStandIn &s) {
             const QString before = a.sessionToken();
             const size_t asked = s.count("POST", "/v1/auth/refresh");
             a.sessionRejected(before);
             if (!QTest::qWaitFor([&] { return s.count("POST", "/v1/auth/refresh") > asked; }, 10000))
                 return QStringLiteral("<not asked>");
             // The count rises when the request arrives, before the client has dealt with the
             // answer. The pause gives it time to act on the redirect, so that a wrong reaction
             // would be seen.
             QTest::qWait(200);
             // Not renewed, and not signed out either: the redirect said nothing about the token.
             return a.signedIn() && a.sessionToken() == before ? QStringLiteral("kept") : QStringLiteral("lost");
         }},
        {"sign-out", "/v1/auth/logout", true,
         [](Account &a, AccountServiceStandIn &s) {
             const size_t asked = s.count("POST", "/v1/auth/logout");
             a.logout();
             if (!QTest::qWaitFor([&] { return s.count("POST", "/v1/auth/logout") > asked; }, 10000))
                 return QStringLiteral("<not asked>");
             QTest::qWait(200);
             return a.signedIn() ? QStringLiteral("still signed in") : QStringLiteral("signed out");
         }},
    };
}

// Runs 8 calls with 4 statuses and 3 targets, 96 rounds in all, each with an Account of its own.
// The servers are shared by all rounds.
TEST_F(AccountRedirects, NoCredentialReachesAnotherOrigin)
{
    struct Target {
        const char *name;
        // Takes the call's own path, so the redirect names the same resource on the other origin;
        // origin below gives the part the refusal sentence quotes.
        std::function<std::string(const std::string &path)> location;
        std::function<std::string()> origin;
    };
    // The scheme target keeps the service's host and port and changes only http to https.
    // Following it would connect to the service itself, which is why that case needs the count of
    // silent connections.
    const std::string servicePort = std::to_string(service.server().port());
    const std::vector<Target> targets = {
        {"another host", [&](const std::string &p) { return otherHost.url(p); }, [&] { return otherHost.url(""); }},
        {"another port", [&](const std::string &p) { return otherPort.url(p); }, [&] { return otherPort.url(""); }},
        {"another scheme", [&](const std::string &p) { return "https://127.0.0.1:" + servicePort + p; },
         [&] { return "https://127.0.0.1:" + servicePort; }},
    };
    for (const Call &call : calls()) {
        // With 307 and 308 the verb and body are repeated, while clients commonly turn a POST into
        // a GET after 301 and 302. The second pair could thus still leak headers even without a
        // body.
        for (const int status : {307, 308, 302, 301}) {
            for (const Target &target : targets) {
                SCOPED_TRACE(std::string(call.name) + ", " + std::to_string(status) + " to " + target.name);
                auto a = makeAccount();
                if (call.signedIn)
                    signIn(*a);
                if (std::string(call.path) == "/v1/auth/oauth/poll")
                    service.setPendingPolls(0);
                // Taken after the sign-in, so that connections opened by it belong to the starting
                // value.
                const size_t silent = silentConnections();
                // One scripted answer serves one request. Each round has to use up its own, or the
                // redirect would be left over for the next round.
                service.script(call.path, redirect(status, target.location(call.path)));
                const QString got = call.run(*a, service);
                if (std::string(call.path) == "/v1/auth/refresh")
                    EXPECT_EQ(got, QStringLiteral("kept"));
                else if (std::string(call.path) == "/v1/auth/logout")
                    EXPECT_EQ(got, QStringLiteral("signed out")); // signed out here whatever the service says
                else
                    EXPECT_EQ(got, sentence(target.origin()));
                // These counts are never reset, so one leak also fails the rounds after it.
                // Connections are counted and not requests, because even an opened connection with
                // nothing sent is too much.
                EXPECT_EQ(otherHost.connectionCount(), 0u);
                EXPECT_EQ(otherPort.connectionCount(), 0u);
                EXPECT_EQ(silentConnections(), silent) << "a TLS hello went to the service's port";
                EXPECT_NE(a->sessionToken(), QStringLiteral("stolen"));
            }
        }
    }
}

TEST_F(AccountRedirects, ARedirectWithinTheServiceIsFollowed)
{
    auto a = makeAccount();
    for (const int status : {307, 308}) {
        SCOPED_TRACE(status);
        // A Location without scheme and host resolves against the service's own address, so the
        // origin stays the same.
        service.script("/v1/auth/login", redirect(status, "/v1/auth/login-here"));
        service.script("/v1/auth/login-here", answered(R"({"sessionToken":"tok-here","user":{"email":"ana@example.org"}})"));
        const QString got = awaitMessage(
            [&](auto cb) { a->login(QStringLiteral("ana@example.org"), QStringLiteral("correct horse battery"), true, cb); });
        EXPECT_EQ(got, QStringLiteral("<signed in>"));
        EXPECT_EQ(a->sessionToken(), QStringLiteral("tok-here"));
        const auto followed = service.requests("POST", "/v1/auth/login-here");
        ASSERT_FALSE(followed.empty());
        // The log still holds the 307 round when 308 runs, so the last entry is the one to
        // compare. The keys are in alphabetical order because QJsonObject sorts them.
        EXPECT_EQ(followed.back().body, R"({"email":"ana@example.org","password":"correct horse battery"})")
            << "307 and 308 keep the verb and its body";
        // Leaves no session behind, so the second round has to sign in again to pass.
        a->logout();
    }
}

} // namespace

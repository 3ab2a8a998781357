// Google Map Tiles sessions against a loopback stand-in of the API: one
// request per map type at a time, freshness by key and expiry, and Google's
// refusals turned into advice.

#include "map/overlays/keys/GoogleTiles.h"
#include "map/overlays/keys/MapKeys.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

// Readable failures.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

using namespace vesk::map::overlays;
using vesk::test::LoopbackHttpServer;

namespace {

// Runs the session client and the key store against a local server, both built afresh for each
// test. Tests steer the server's answer through plain fixture members and the clock through now,
// so expiry is tested without waiting for it. A stored key lets request() fetch a session, ready
// or failed reports the outcome, and tileTemplate() then builds tile addresses from the cached
// session, or returns an empty string when none is fresh. Answers arrive through the event loop,
// so tests wait for the signal or callback before they count requests.
constexpr qint64 kNow = 1'700'000'000'000;

struct Fixture {
    std::atomic<int> delayMs{0};
    // Pasted into the body as raw JSON, with its quotes as part of the value, so a test can also
    // send null or a bare number.
    std::string expiry = "\"1700003600\""; // an hour from kNow, as Google writes it
    std::string sessionBody() const { return R"({"session":"SESSION-1","expiry":)" + expiry + R"(,"tileWidth":256})"; }
};

class GoogleTilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These names decide which store a default QSettings opens, so they must be set before the
        // clear() below, which would otherwise empty another one.
        QCoreApplication::setOrganizationName(QStringLiteral("VeskTest"));
        QCoreApplication::setApplicationName(QStringLiteral("GoogleTiles"));
        QSettings().clear();
        // Reads the members at each request, so a test changes the next answer by assigning them.
        // An empty body stands for the normal session answer.
        server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &) {
            LoopbackHttpServer::Response response;
            response.delay = std::chrono::milliseconds(fixture.delayMs.load());
            response.status = status;
            response.body = body.empty() ? fixture.sessionBody() : body;
            response.stall = stall;
            return response;
        });
        std::string root = server->url("");
        // The client's paths begin with a slash; a root that kept its own would give
        // "//v1/createSession" and miss the exact targets compared below.
        while (!root.empty() && root.back() == '/')
            root.pop_back();
        services.googleTilesRoot = QString::fromStdString(root);
        // Short enough to keep the hanging-server test quick, yet above the 100 ms delay that
        // another test puts on good answers.
        services.sessionTimeoutMs = 400;
        // Looks up the member at each call, so assigning now moves the clock even after services
        // has been handed over.
        services.nowMs = [this] { return now; };
        keys = std::make_unique<MapKeys>(services);
        google = std::make_unique<GoogleTiles>(*keys, services);
        // The two refer to each other: the client takes the key store in its constructor, so the
        // way back can only be set afterwards.
        keys->setGoogleTiles(google.get());
    }
    void TearDown() override { server->stop(); }

    Fixture fixture;
    int status = 200;
    std::string body;
    bool stall = false;
    qint64 now = kNow;
    ProviderServices services;
    // Members are destroyed in reverse order, so google goes before the keys it was built on.
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<MapKeys> keys;
    std::unique_ptr<GoogleTiles> google;
};

TEST_F(GoogleTilesTest, NoKeyFailsAtOnceWithoutARequest)
{
    QSignalSpy failed(google.get(), &GoogleTiles::failed);
    google->request(QStringLiteral("satellite"));
    // Nothing runs the event loop in between, so the signal must come from within request()
    // itself.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][1].toString(), QStringLiteral("No Google Maps Platform key has been entered."));
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(GoogleTilesTest, OneRequestPerTypeThenTheCachedSessionServes)
{
    keys->setKey(QStringLiteral("google"), QStringLiteral("g/key"));
    // Keeps the first answer outstanding, so the second satellite call meets a pending request and
    // joins it: three calls, two requests, two ready signals.
    fixture.delayMs = 100;
    QSignalSpy ready(google.get(), &GoogleTiles::ready);
    google->request(QStringLiteral("satellite"));
    google->request(QStringLiteral("satellite"));
    google->request(QStringLiteral("hybrid"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return ready.size() == 2; }, 30000));
    EXPECT_EQ(server->requestCount(), 2u);
    const auto requests = server->requests();
    EXPECT_EQ(requests[0].method, "POST");
    // The slash in the key is escaped here, while the tile template below carries the key as it
    // was entered.
    EXPECT_EQ(requests[0].target, "/v1/createSession?key=g%2Fkey");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    // Test locale de_DE: Qt names it "de" (no region part), so the language
    // falls back to "en-US"; the region still comes from the locale.
    std::vector<std::string> bodies{requests[0].body, requests[1].body};
    // The two requests may arrive in either order. Sorted, "language" comes before "layerTypes",
    // which puts satellite first; hybrid goes out as satellite with a road layer.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies[0], R"({"mapType":"satellite","language":"en-US","region":"DE"})");
    EXPECT_EQ(bodies[1], R"({"mapType":"satellite","layerTypes":["layerRoadmap"],"language":"en-US","region":"DE"})");

    const QString templ = google->tileTemplate(QStringLiteral("satellite"));
    EXPECT_EQ(templ, services.googleTilesRoot + QStringLiteral("/v1/2dtiles/{z}/{x}/{y}?session=SESSION-1&key=g/key"));
    ready.clear();
    google->request(QStringLiteral("satellite"));
    EXPECT_EQ(ready.size(), 1); // before returning, without a request
    EXPECT_EQ(server->requestCount(), 2u);
}

TEST_F(GoogleTilesTest, FreshnessFollowsExpiryAndKey)
{
    keys->setKey(QStringLiteral("google"), QStringLiteral("key1"));
    QSignalSpy ready(google.get(), &GoogleTiles::ready);
    google->request(QStringLiteral("roadmap"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return ready.size() == 1; }, 30000));
    const qint64 expiresAt = qint64(1700003600) * 1000;
    // A session counts as stale from ten minutes before its expiry: at eleven minutes left it
    // still serves, at exactly ten it does not.
    now = expiresAt - 11 * 60000;
    EXPECT_FALSE(google->tileTemplate(QStringLiteral("roadmap")).isEmpty());
    now = expiresAt - 10 * 60000;
    EXPECT_TRUE(google->tileTemplate(QStringLiteral("roadmap")).isEmpty());
    // The new answer carries the same expiry and so is already stale at this clock, but ready is
    // still emitted for it.
    google->request(QStringLiteral("roadmap"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return ready.size() == 2; }, 30000));
    EXPECT_EQ(server->requestCount(), 2u);

    // Any store of the Google key, even the same one, drops every session.
    now = kNow;
    // With the clock back an hour before expiry the session is fresh again, so the empty template
    // after setKey() can only come from the key being stored.
    EXPECT_FALSE(google->tileTemplate(QStringLiteral("roadmap")).isEmpty());
    keys->setKey(QStringLiteral("google"), QStringLiteral("key1"));
    EXPECT_TRUE(google->tileTemplate(QStringLiteral("roadmap")).isEmpty());
}

TEST_F(GoogleTilesTest, UnusableExpiryMeansADay)
{
    keys->setKey(QStringLiteral("google"), QStringLiteral("key"));
    // Only a positive number written as a string is used. Zero, a negative, a word, null and even
    // a bare 1700003600 fall back to now plus 24 hours, 86400000 ms.
    for (const char *expiry : {"\"0\"", "\"-5\"", "\"soon\"", "null", "1700003600"}) {
        fixture.expiry = expiry;
        std::optional<qint64> at;
        // Called directly, this takes the key as an argument and answers through the callback,
        // which makes the computed expiry visible.
        google->createSession(QStringLiteral("terrain"), QStringLiteral("key"),
                              [&](const QString &session, qint64 expiresAtMs, const QString &error) {
                                  EXPECT_EQ(session, QStringLiteral("SESSION-1"));
                                  EXPECT_TRUE(error.isEmpty());
                                  at = expiresAtMs;
                              });
        ASSERT_TRUE(vesk::test::waitUntil([&] { return at.has_value(); }, 30000));
        EXPECT_EQ(*at, kNow + 86400000) << expiry;
    }
}

TEST_F(GoogleTilesTest, RefusalSentences)
{
    const QString rule1 = explainGoogleRefusal(403, R"({"error":{"details":[{"reason":"API_KEY_SERVICE_BLOCKED"}]}})", QString());
    EXPECT_TRUE(rule1.startsWith(QStringLiteral("This key is not allowed to use Google's Map Tiles API")));
    struct Case {
        int status;
        const char *body;
        const char *starts;
    };
    // The rows also fix precedence: a detail without a reason is skipped, and SERVICE_DISABLED
    // outranks a message that mentions billing. An unrecognised message is passed on as it is;
    // without one, the fallback text is used, followed by the status if there was an HTTP answer.
    const Case cases[] = {
        {403, R"({"error":{"details":[{},{"reason":"API_KEY_ANDROID_APP_BLOCKED"}]}})",
         "This key is restricted to particular websites"},
        {403, R"({"error":{"message":"Map Tiles API has not been used in project 1 before"}})",
         "The Map Tiles API is not enabled"},
        {403, R"({"error":{"details":[{"reason":"SERVICE_DISABLED"}],"message":"Billing"}})", "The Map Tiles API is not enabled"},
        {403, R"({"error":{"message":"Enable Billing on the project"}})", "Google needs a billing account"},
        {400, R"({"error":{"message":"API key not valid. Please pass a valid API key."}})",
         "Google says this is not a valid API key."},
        {400, R"({"error":{"message":"Something else happened"}})", "Something else happened"},
        {200, R"({"tileWidth":256})", "Google refused the session (HTTP 200)"},
        {0, "", "fallback text"},
    };
    for (const Case &c : cases) {
        const QString sentence = explainGoogleRefusal(
            c.status, QByteArray(c.body), QString::fromLatin1(c.status ? "Google refused the session" : "fallback text"));
        EXPECT_TRUE(sentence.startsWith(QString::fromUtf8(c.starts))) << c.body << " -> " << sentence.toStdString();
    }
}

TEST_F(GoogleTilesTest, RefusedHangingAndCheckedSessions)
{
    keys->setKey(QStringLiteral("google"), QStringLiteral("secretGoogleKey"));
    status = 400;
    body = R"({"error":{"message":"API key not valid. Please pass a valid API key."}})";
    QSignalSpy failed(google.get(), &GoogleTiles::failed);
    google->request(QStringLiteral("satellite"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return failed.size() == 1; }, 30000));
    EXPECT_EQ(failed[0][1].toString(),
              QStringLiteral("Google says this is not a valid API key. Check that it was copied whole."));
    // A failure must clear the pending mark, or the next request for this type would wait on one
    // that has already ended.
    EXPECT_FALSE(google->isPending(QStringLiteral("satellite")));

    // A hanging server: the request times out and fails, naming no key.
    stall = true;
    google->request(QStringLiteral("satellite"));
    ASSERT_TRUE(vesk::test::waitUntil([&] { return failed.size() == 2; }, 30000));
    const QString hang = failed[1][1].toString();
    EXPECT_TRUE(hang.startsWith(QStringLiteral("Could not reach Google: "))) << hang.toStdString();
    // The key travels in the request's query, so an error text that quoted the address would show
    // it.
    EXPECT_FALSE(hang.contains(QLatin1String("secretGoogleKey")));
    stall = false;

    // The key dialog's check: trimmed key, nothing cached, no signal.
    status = 200;
    body.clear();
    std::optional<QString> result;
    QSignalSpy ready(google.get(), &GoogleTiles::ready);
    // The outer blanks go and the inner one stays, sent as %20. An empty result means that the key
    // was accepted.
    keys->check(QStringLiteral("google"), QStringLiteral("  other key "), [&](const QString &e) { result = e; });
    ASSERT_TRUE(vesk::test::waitUntil([&] { return result.has_value(); }, 30000));
    EXPECT_TRUE(result->isEmpty());
    EXPECT_EQ(server->requests().back().target, "/v1/createSession?key=other%20key");
    // Both earlier requests failed, so a template here could only come from the check's own
    // session having been cached.
    EXPECT_TRUE(google->tileTemplate(QStringLiteral("satellite")).isEmpty());
    EXPECT_EQ(ready.size(), 0);
}

} // namespace

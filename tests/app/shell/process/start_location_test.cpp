/*
 * Checks how a starting place is found: an HTTP service is asked first, the time zone's row in a
 * fixed table is the fallback, and with neither there is no place. The rules tests call the parser
 * and the table lookup directly. The fixture tests put a reply into a loopback server with
 * answer() and run one StartLocation in lookup(), which counts the callbacks. The service address
 * and the off switch are environment variables, so they have to be set before a lookup starts.
 */
#include "app/shell/StartLocation.h"
#include "app/shell/TimeZonePlaces.h"

#include "EventWait.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

using namespace vesk::app::shell;
using namespace vesk::test;

TEST(StartLocationRulesTest, ParsesTheIpLocationReply)
{
    struct Case {
        std::string reply;
        bool usable;
        double lat, lon;
        QString label;
    };
    // Label parts are trimmed, and parts that are blank or not strings drop out. A repeated part
    // shows once, so Singapore three times gives one name, but case counts and "Paris, paris"
    // stays. Range limits are inclusive: latitude 90 passes, 90.0001 does not. Zero is refused for
    // the pair 0, 0 and accepted for latitude alone. The last rows make sure that overflow, wrong
    // types and deep nesting give no place.
    const std::vector<Case> cases{
        {R"({"lat":39.74,"lon":-104.98,"city":"Denver","region":"Colorado","country":"United States"})", true, 39.74, -104.98,
         "Denver, Colorado, United States"},
        {R"({"lat":1.29,"lon":103.85,"city":"Singapore","region":"Singapore","country":"Singapore"})", true, 1.29, 103.85,
         "Singapore"},
        {R"({"lat":1,"lon":2,"city":"Paris","region":"paris","country":"France"})", true, 1, 2, "Paris, paris, France"},
        {R"({"lat":1,"lon":2,"city":"   ","region":" Bavaria ","country":"Germany"})", true, 1, 2, "Bavaria, Germany"},
        {R"({"lat":1,"lon":2,"city":7,"region":null,"country":["x"]})", true, 1, 2, ""},
        {R"({"lat":1,"lon":2})", true, 1, 2, ""},
        {R"({"lat":90.0,"lon":180.0})", true, 90, 180, ""},
        {R"({"lat":-90,"lon":-180})", true, -90, -180, ""},
        {R"({"lat":0,"lon":5})", true, 0, 5, ""},
        {R"({"lat":90.0001,"lon":10})", false, 0, 0, ""},
        {R"({"lat":10,"lon":-180.5})", false, 0, 0, ""},
        {R"({"lat":0,"lon":0,"city":"Null Island"})", false, 0, 0, ""},
        {R"({"lat":"40.1","lon":-105})", false, 0, 0, ""},
        {R"({"lat":40.1})", false, 0, 0, ""},
        {R"({"lat":1e999,"lon":10})", false, 0, 0, ""},
        {R"([39.74,-104.98])", false, 0, 0, ""},
        {"<html>busy</html>", false, 0, 0, ""},
        {"", false, 0, 0, ""},
        {std::string(100000, '['), false, 0, 0, ""},
    };
    for (const auto &c : cases) {
        const auto place = parseStartPlace(QByteArray::fromStdString(c.reply));
        // ASSERT leaves the test before an empty place could be read. The text is cut to 80
        // characters because one reply has 100000.
        ASSERT_EQ(place.has_value(), c.usable) << c.reply.substr(0, 80);
        if (!place)
            continue;
        EXPECT_DOUBLE_EQ(place->lat, c.lat);
        EXPECT_DOUBLE_EQ(place->lon, c.lon);
        // The range tells the two sources apart: 150000 for a service reply, 1500000 for a time
        // zone.
        EXPECT_DOUBLE_EQ(place->rangeM, 150000);
        EXPECT_EQ(place->label, c.label) << c.reply;
    }
}

TEST(StartLocationRulesTest, LooksUpTimeZones)
{
    struct Case {
        QByteArray id;
        bool found;
        double lat, lon;
    };
    // Names must match in full and byte for byte, so a prefix, a longer name or another case finds
    // nothing. The last key has 15 bytes with a NUL after "Europe/Berlin"; a lookup that stopped
    // at the NUL would find Berlin.
    const std::vector<Case> cases{
        {"America/Denver", true, 39.7392, -104.9842},
        {"Europe/Berlin", true, 52.5, 13.3667},
        {"Antarctica/Troll", true, -72.0114, 2.535},
        {"Africa/Abidjan", true, 5.3167, -4.0333},
        {"Pacific/Wallis", true, -13.3, -176.1667},
        {"America/Coyhaique", true, -45.5667, -72.0667},
        {"Asia/Choibalsan", false, 0, 0},
        {"Europe/Kiev", false, 0, 0},
        {"Asia/Calcutta", false, 0, 0},
        {"UTC", false, 0, 0},
        {"America/Denve", false, 0, 0},
        {"America/Denver2", false, 0, 0},
        {"america/denver", false, 0, 0},
        {"", false, 0, 0},
        {"Zulu/Nowhere", false, 0, 0},
        {"A", false, 0, 0},
        {QByteArray("Europe/Berlin\0x", 15), false, 0, 0},
    };
    for (const auto &c : cases) {
        const auto place = placeForTimeZone(c.id);
        ASSERT_EQ(place.has_value(), c.found) << c.id.constData();
        if (!place)
            continue;
        EXPECT_DOUBLE_EQ(place->lat, c.lat);
        EXPECT_DOUBLE_EQ(place->lon, c.lon);
        EXPECT_DOUBLE_EQ(place->rangeM, 1500000);
        EXPECT_EQ(place->label, QString::fromLatin1(c.id));
    }
}

TEST(StartLocationRulesTest, TableIsSortedByteWiseAndInRange)
{
    EXPECT_EQ(timeZonePlaces.size(), 418u);
    EXPECT_STREQ(timeZonePlaces.front().id, "Africa/Abidjan");
    EXPECT_STREQ(timeZonePlaces.back().id, "Pacific/Wallis");
    for (std::size_t i = 0; i < timeZonePlaces.size(); ++i) {
        const auto &row = timeZonePlaces[i];
        EXPECT_LE(std::fabs(row.lat), 90) << row.id;
        EXPECT_LE(std::fabs(row.lon), 180) << row.id;
        // Strictly less, so a duplicate id fails as well as a wrong order.
        if (i > 0)
            EXPECT_LT(std::strcmp(timeZonePlaces[i - 1].id, row.id), 0) << row.id;
        // every row can be found again
        EXPECT_TRUE(placeForTimeZone(QByteArray(row.id)).has_value()) << row.id;
    }
}

TEST(StartLocationRulesTest, SystemTimeZoneComesFromTheSystem)
{
    // A null array means that TZ was unset, which differs from empty, so it is later removed
    // rather than set to "".
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "America/Denver");
    const auto place = placeFromSystemTimeZone();
    qputenv("TZ", "UTC");
    const auto utc = placeFromSystemTimeZone();
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    // Checked after TZ is put back, because a failing ASSERT returns at once and would leave the
    // variable changed.
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->label, "America/Denver");
    EXPECT_FALSE(utc.has_value());
}

namespace {

class StartLocationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Being set is enough to switch the lookup off, even with an empty value, so the variable
        // has to be removed here.
        qunsetenv("VESK_NO_START_LOCATION");
        m_server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &) {
            std::lock_guard lock(m_mutex);
            return m_response;
        });
        qputenv("VESK_WHEREAMI_URL", QByteArray::fromStdString(m_server->url("/api/whereami")));
    }
    void TearDown() override
    {
        // m_server is declared first and so destroyed last, after the mutex and the reply that its
        // handler uses. Stopping it here keeps the handler from running on destroyed members.
        m_server->stop();
        qputenv("VESK_NO_START_LOCATION", "1");
        qunsetenv("VESK_WHEREAMI_URL");
    }
    void answer(LoopbackHttpServer::Response response)
    {
        // The server's handler takes the same lock, so a test can change the reply while the
        // server runs.
        std::lock_guard lock(m_mutex);
        m_response = std::move(response);
    }
    void answer(const std::string &body, int status = 200)
    {
        LoopbackHttpServer::Response r;
        r.status = status;
        r.body = body;
        answer(r);
    }

    // One lookup with the time zone given; the callback's calls are counted.
    std::optional<StartPlace> lookup(const QByteArray &timeZone, int timeoutMs = 4000)
    {
        StartLocation location;
        location.setTimeZoneSource([timeZone] { return timeZone; });
        std::optional<StartPlace> result;
        location.lookup(
            [&](std::optional<StartPlace> place) {
                ++m_calls;
                result = std::move(place);
            },
            timeoutMs);
        // Returns at once if m_calls is already above 0, so a test with several lookups has to
        // reset it in between.
        waitUntil([&] { return m_calls > 0; });
        // Runs events a little longer so that a second callback would show up in m_calls.
        runEventsFor(50);
        return result;
    }

    std::unique_ptr<LoopbackHttpServer> m_server;
    std::mutex m_mutex;
    LoopbackHttpServer::Response m_response;
    int m_calls = 0;
};

} // namespace

TEST_F(StartLocationTest, UsesTheServiceReply)
{
    answer(R"({"lat":39.74,"lon":-104.98,"city":"Denver","region":"Colorado","country":"United States","ip":"x"})");
    const auto place = lookup("Europe/Berlin");
    EXPECT_EQ(m_calls, 1);
    ASSERT_TRUE(place.has_value());
    EXPECT_DOUBLE_EQ(place->lat, 39.74);
    EXPECT_DOUBLE_EQ(place->rangeM, 150000);
    EXPECT_EQ(place->label, "Denver, Colorado, United States");
    ASSERT_EQ(m_server->requestCount(), 1u);
    const auto request = m_server->requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/whereami");
    EXPECT_EQ(request.headers.at("user-agent"), "QUORVALE-Desktop (+https://quorvale.app)");
}

TEST_F(StartLocationTest, FallsBackToTheTimeZone)
{
    struct Case {
        const char *name;
        LoopbackHttpServer::Response response;
    };
    LoopbackHttpServer::Response serverError;
    serverError.status = 500;
    // The body is usable, so the status alone has to cause the fallback.
    serverError.body = R"({"lat":39.74,"lon":-104.98})";
    LoopbackHttpServer::Response nullIsland;
    nullIsland.body = R"({"lat":0,"lon":0})";
    LoopbackHttpServer::Response stringLat;
    stringLat.body = R"({"lat":"39.74","lon":-104.98})";
    LoopbackHttpServer::Response hangUp;
    hangUp.hangUp = true;
    LoopbackHttpServer::Response huge;
    // Valid JSON with a usable place; its size of over 200000 bytes is what rules it out.
    huge.body = "{\"lat\":1,\"lon\":2,\"pad\":\"" + std::string(200000, 'x') + "\"}";
    const std::vector<Case> cases{{"server error", serverError},
                                  {"null island", nullIsland},
                                  {"string latitude", stringLat},
                                  {"hang-up", hangUp},
                                  {"oversized reply", huge}};
    for (const auto &c : cases) {
        answer(c.response);
        m_calls = 0;
        const auto place = lookup("America/Denver");
        EXPECT_EQ(m_calls, 1) << c.name;
        ASSERT_TRUE(place.has_value()) << c.name;
        EXPECT_DOUBLE_EQ(place->lat, 39.7392) << c.name;
        EXPECT_DOUBLE_EQ(place->lon, -104.9842) << c.name;
        EXPECT_DOUBLE_EQ(place->rangeM, 1500000) << c.name;
        EXPECT_EQ(place->label, "America/Denver") << c.name;
    }
}

TEST_F(StartLocationTest, TimeOutFallsBackAndAnUnknownZoneGivesNone)
{
    LoopbackHttpServer::Response stall;
    stall.stall = true;
    answer(stall);
    // The server holds its reply back, so the 300 ms limit has to end the request and bring in the
    // time zone.
    const auto denver = lookup("America/Denver", 300);
    ASSERT_TRUE(denver.has_value());
    EXPECT_EQ(denver->label, "America/Denver");
    m_calls = 0;
    // Neither source has a place here, yet the callback must still come, once and empty.
    EXPECT_FALSE(lookup("UTC", 300).has_value());
    EXPECT_EQ(m_calls, 1);
}

TEST_F(StartLocationTest, SwitchedOffAnswersAtOnceWithoutARequest)
{
    qputenv("VESK_NO_START_LOCATION", "");
    StartLocation location;
    bool called = false;
    location.lookup(
        [&](std::optional<StartPlace> place) {
            called = true;
            EXPECT_FALSE(place.has_value());
        },
        4000);
    EXPECT_TRUE(called); // before lookup returned
    runEventsFor(100);
    EXPECT_EQ(m_server->requestCount(), 0u);
}

TEST_F(StartLocationTest, DestroyedBeforeTheReplyNeverCallsBack)
{
    LoopbackHttpServer::Response slow;
    slow.delay = std::chrono::milliseconds(300);
    slow.body = R"({"lat":1,"lon":2})";
    answer(slow);
    bool called = false;
    {
        auto location = std::make_unique<StartLocation>();
        location->lookup([&](std::optional<StartPlace>) { called = true; }, 4000);
        // Waiting for the request puts the destruction between request and reply, which is the
        // moment under test.
        waitUntil([&] { return m_server->requestCount() == 1; });
    }
    // 600 ms outlast the 300 ms delay, so the reply has had time to arrive.
    runEventsFor(600);
    EXPECT_FALSE(called);
}

// The Route tool's trail router against a BRouter stand-in on 127.0.0.1
// that answers in BRouter's GeoJSON format, and the saved route's line and
// description.
#include <QAction>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include "WorkbenchFixture.h"
#include "app/workbench/WebRequests.h"
#include "app/globe/MapInteraction.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/TrailRoutes.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/Value.h"
#include "tests/support/EventLoopWait.h"
#include "tests/app/workbench/OneAnswerService.h"
#include "tests/support/LoopbackHttpServer.h"
#include "app/workbench/WorkbenchWeb.h"

using namespace vesk::app::workbench;
using vesk::gis::Coord;
using vesk::test::LoopbackHttpServer;
using vesk::test::waitUntil;
using vesk::test::workbench::WorkbenchTest;

namespace {

// A reply as BRouter writes it: one feature, its properties as texts.
std::string brouter(const std::string &coordinates, const std::string &length, const std::string &ascend)
{
    // The length and ascend arguments go in unquoted, so a caller picks the JSON type itself:
    // "\"1234\"" gives a text, "1234" a bare number and "null" a null.
    return "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{\"creator\":\"BRouter-1.7\","
           "\"name\":\"brouter_hiking-mountain_0\",\"track-length\":" +
           length + ",\"filtered ascend\":" + ascend +
           ",\"plain-ascend\":\"80\",\"total-time\":\"2400\",\"cost\":\"3100\"},\"geometry\":{\"type\":\"LineString\","
           "\"coordinates\":" +
           coordinates + "}}]}";
}

// The first waypoint has more than six decimals and the second latitude fewer, so the request test
// sees both rounding (46.9481234 to 46.948123) and padding (46.9551 to 46.955100).
const std::vector<Coord> kWaypoints{{7.4474123, 46.9481234}, {7.4600987, 46.9551}};

struct TrailTest : WorkbenchTest {
    std::unique_ptr<vesk::test::OneAnswerService> service;

    void SetUp() override
    {
        WorkbenchTest::SetUp();
        // Cleared before the actions are built, so nothing an earlier test stored is there when
        // they are.
        QSettings().clear();
        bench->buildActions();
        service = std::make_unique<vesk::test::OneAnswerService>("VESK_BROUTER_URL");
    }
    void TearDown() override
    {
        // The workbench goes first, so it is gone before the server it sends its requests to.
        bench.reset();
        service.reset();
        QSettings().clear();
    }
    void answer(const std::string &body, int code = 200) { service->answer(body, code); }
    vesk::test::LoopbackHttpServer &server() { return service->server(); }
    // The router's one answer.
    std::optional<RoutedPath> route(const std::vector<Coord> &waypoints)
    {
        std::optional<RoutedPath> got;
        int answers = 0;
        // Counting the answers as well as keeping the last one lets a router that answers twice be
        // told from one that answers once.
        bench->requestTrailRoute(waypoints, [&](RoutedPath path) {
            got = std::move(path);
            ++answers;
        });
        // Nothing returned means the callback was not run within 25 seconds. A failed search is
        // different: it still answers, with found false and the straight line.
        if (!waitUntil([&] { return answers > 0; }, 25000))
            return std::nullopt;
        // One more pass of the event loop lets a second answer that is already queued arrive
        // before the count is compared with 1.
        QCoreApplication::processEvents();
        EXPECT_EQ(answers, 1) << "exactly once";
        return got;
    }
};

} // namespace

TEST_F(TrailTest, TheRequestNamesTheWaypointsToSixDecimalsAndTheProfile)
{
    answer(brouter("[[7.4474,46.9481],[7.46,46.9551]]", "\"1234\"", "\"56\""));
    ASSERT_TRUE(route(kWaypoints));
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/brouter");
    // The query is decoded before the comparison, so the test fixes its contents and order but not
    // which characters, such as the bar between waypoints, were escaped.
    EXPECT_EQ(QUrl::fromPercentEncoding(QByteArray::fromStdString(requests[0].query)).toStdString(),
              "lonlats=7.447412,46.948123|7.460099,46.955100&profile=hiking-mountain&alternativeidx=0&format=geojson");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "QUORVALE-Desktop");
}

TEST_F(TrailTest, RepliesBecomeTrailsOrTheStraightLine)
{
    struct Case {
        const char *name;
        std::string body;
        int code;
        bool found;
        std::size_t points;
        std::optional<double> length, ascent;
    };
    // The middle point has no third number, which must give a NaN altitude and not zero.
    const std::string three = "[[7.4474,46.9481,540.5],[7.452,46.951],[7.46,46.9551,602]]";
    // An unreadable length or ascent costs only that value, and a length counts only as a text:
    // the bare number 1234 gives none. Unusable coordinates or a failed reply cost the whole
    // trail. The result is then the two waypoints without length or ascent, even where the reply
    // had them, as with the "99" beside one coordinate.
    const Case cases[] = {
        {"a trail", brouter(three, "\"1234\"", "\"56.5\""), 200, true, 3, 1234.0, 56.5},
        {"length not a number", brouter(three, "\"long\"", "\"12\""), 200, true, 3, std::nullopt, 12.0},
        {"length missing", brouter(three, "null", "null"), 200, true, 3, std::nullopt, std::nullopt},
        {"length as a bare number", brouter(three, "1234", "\"3\""), 200, true, 3, std::nullopt, 3.0},
        {"one coordinate", brouter("[[7.4474,46.9481]]", "\"99\"", "\"1\""), 200, false, 2, std::nullopt, std::nullopt},
        {"no features", "{\"type\":\"FeatureCollection\",\"features\":[]}", 200, false, 2, std::nullopt, std::nullopt},
        {"an error page", "datafile E5_N45.rd5 not found", 500, false, 2, std::nullopt, std::nullopt},
        {"a foreign body", "<html><body>Bad gateway</body></html>", 200, false, 2, std::nullopt, std::nullopt},
        {"too deep", std::string(500, '[') + std::string(500, ']'), 200, false, 2, std::nullopt, std::nullopt},
        {"coordinates that are texts", brouter("[[\"a\",\"b\"],[1,2]]", "\"5\"", "\"5\""), 200, false, 2, std::nullopt,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.body, c.code);
        const auto got = route(kWaypoints);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->found, c.found);
        // The size check must stop the test, because the checks below index points 0 and 1.
        ASSERT_EQ(got->path.size(), c.points);
        EXPECT_EQ(got->length, c.length);
        EXPECT_EQ(got->ascent, c.ascent);
        if (!c.found) {
            // The fallback keeps the waypoints as given: 7.4474123 is expected back, not the
            // 7.447412 that was sent.
            EXPECT_EQ(got->path[0].lon, kWaypoints[0].lon) << "the straight line through the waypoints";
            EXPECT_EQ(got->path[1].lat, kWaypoints[1].lat);
        } else {
            EXPECT_DOUBLE_EQ(got->path[0].alt, 540.5);
            // NaN equals nothing, itself included, so an equality check could not be used here.
            EXPECT_TRUE(std::isnan(got->path[1].alt));
        }
    }
}

TEST_F(TrailTest, ARouterThatNeverAnswersGivesTheStraightLine)
{
    service->stall();
    // The limits are read, changed in one field and set back, which leaves the others as they
    // were. At 300 ms the request gives up long before the 25 seconds route() waits, so the answer
    // seen is the router's own fallback.
    WebLimits limits = bench->parts().web->webLimits();
    limits.timeoutMs = 300;
    bench->parts().web->setWebLimits(limits);
    const auto got = route(kWaypoints);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->found);
    EXPECT_EQ(got->path.size(), 2u);
}

TEST_F(TrailTest, SavedRoutesDescribeTheirLengthAscentAndWhetherATrailWasFound)
{
    struct Case {
        const char *name;
        RoutedPath route;
        bool metric;
        std::string description;
    };
    RoutedPath trail;
    trail.path = {{7.0, 46.0, 500}, {7.01, 46.0}, {7.02, 46.01}};
    trail.found = true;
    trail.length = 1234.0;
    // 56.5 lies halfway between two metres and is expected as 57, while the length 1234 m becomes
    // 1.23 km.
    trail.ascent = 56.5;
    RoutedPath measured = trail;
    // Without a length from the router, the description has to measure the path itself, and
    // without an ascent that part of the text is left out.
    measured.length.reset();
    measured.ascent.reset();
    // A straight line of 1,000 m.
    RoutedPath straight;
    // 1,000 m due east, which is 1000 / 1609.344 = 0.621, or 0.62 mi in the imperial case.
    const vesk::gis::Coord end = vesk::gis::measures::destinationPoint(7.0, 46.0, 90.0, 1000.0);
    straight.path = {{7.0, 46.0}, {end.lon, end.lat}};
    const double measuredLength = vesk::gis::measures::lineLength(vesk::gis::makeLine(measured.path));
    const Case cases[] = {
        {"trail", trail, true, "1.23 km, ascent 57 m"},
        {"trail measured", measured, true, vesk::geo::formatDistance(measuredLength, true)},
        {"straight, imperial", straight, false, "0.62 mi, straight lines (no trail found)"},
    };
    // The cases share one document, so the layer grows by one line each time: 1, 2, then 3
    // features, with the newest at the back.
    std::size_t count = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The units are set before the route is finished, because the distance is saved as
        // finished text.
        globe.setMetric(c.metric);
        bench->finishPlannedRoute(c.route);
        const vesk::gis::document::GisLayer *lines = nullptr;
        for (const vesk::gis::document::GisLayer *layer : doc().layers())
            if (layer->name == "Map Items · Lines")
                lines = layer;
        ASSERT_NE(lines, nullptr);
        ASSERT_EQ(lines->features.features.size(), ++count);
        const auto &feature = lines->features.features.back();
        const auto value = [&](const char *field) {
            return vesk::gis::valueToText(feature.values.at(std::size_t(lines->features.fieldIndex(field))));
        };
        EXPECT_EQ(value("name"), "Planned route");
        EXPECT_EQ(value("description"), c.description);
        EXPECT_EQ(value("colour"), "#2563EB");
        EXPECT_EQ(feature.geometry.parts.at(0).size(), c.route.path.size());
    }
}

TEST_F(TrailTest, TheRouteActionInstallsTheRouteTool)
{
    QAction *route = bench->parts().fieldTools->routeAction();
    // The action is a toggle: the first trigger checks it and installs an interaction on the
    // globe, and the second undoes both.
    route->trigger();
    EXPECT_TRUE(route->isChecked());
    EXPECT_NE(globe.interaction(), nullptr);
    route->trigger();
    EXPECT_FALSE(route->isChecked());
    EXPECT_EQ(globe.interaction(), nullptr);
}

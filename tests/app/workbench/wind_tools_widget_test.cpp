// The wind plot and the scent cone against a forecast service stand-in on
// 127.0.0.1 that answers in the service's published reply format: the
// requests' query strings, replies of one and of several locations, calm
// and running wind, replies that are no forecast, errors and time-outs.
#include <QAction>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

#include "WorkbenchFixture.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WebRequests.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/WindTools.h"
#include "geoprocessing/engine/WindScent.h"
#include "gis/Value.h"
#include "tests/support/EventLoopWait.h"
#include "tests/app/workbench/OneAnswerService.h"
#include "tests/support/LoopbackHttpServer.h"
#include "app/workbench/WorkbenchWeb.h"

using namespace vesk::app::workbench;
using vesk::test::LoopbackHttpServer;
using vesk::test::waitUntil;
using vesk::test::workbench::WorkbenchTest;

namespace {

// Checks wind requests and what becomes of the replies, from the address that is built to the
// layers and status lines that result. location() and wind() compose reply bodies, which the
// fixture hands to a local service with answer(), while stall() makes that service hold its reply
// back. Some tests call the address builder and the reply reader directly; the others start a
// scent cone or wind plot and wait on the event loop, since replies arrive later. A reply has to
// be set before the request, and the status count noted before it, so that the wait sees only new
// lines.
constexpr const char *kCurrent = "wind_speed_10m,wind_direction_10m,wind_gusts_10m";

// One location of a reply as the service writes it.
std::string location(double lat, double lon, const std::string &current)
{
    // Coordinates get four decimals, the precision the requests use too. The current part is
    // inserted as it stands, so a test can pass "{}" or an object with missing or wrong values.
    return "{\"latitude\":" + QString::number(lat, 'f', 4).toStdString() +
           ",\"longitude\":" + QString::number(lon, 'f', 4).toStdString() +
           ",\"generationtime_ms\":0.05,\"utc_offset_seconds\":0,\"timezone\":\"GMT\",\"elevation\":540.0,"
           "\"current_units\":{\"time\":\"iso8601\",\"interval\":\"seconds\",\"wind_speed_10m\":\"km/h\"},"
           "\"current\":" +
           current + "}";
}

std::string wind(double speed, double direction, double gust)
{
    // The time is fixed because the scent cone's description repeats it and is compared word for
    // word.
    return "{\"time\":\"2026-12-19T09:00\",\"interval\":900,\"wind_speed_10m\":" + QString::number(speed).toStdString() +
           ",\"wind_direction_10m\":" + QString::number(direction).toStdString() +
           ",\"wind_gusts_10m\":" + QString::number(gust).toStdString() + "}";
}

struct WindTest : WorkbenchTest {
    std::unique_ptr<vesk::test::OneAnswerService> service;

    void SetUp() override
    {
        WorkbenchTest::SetUp();
        // Stored settings are cleared before the actions are built, so none of them starts from a
        // value left by another test; TearDown() clears them again for the tests that follow.
        QSettings().clear();
        bench->buildActions();
        service = std::make_unique<vesk::test::OneAnswerService>("VESK_OPEN_METEO_URL");
    }
    void TearDown() override
    {
        // The workbench goes before the service, so no request of its own is still open when the
        // server is destroyed.
        bench.reset();
        service.reset();
        QSettings().clear();
    }
    void answer(const std::string &body, int code = 200) { service->answer(body, code); }
    void stall() { service->stall(); }
    vesk::test::LoopbackHttpServer &server() { return service->server(); }
    // Waits for the next status line after `before` of them.
    bool statusAfter(qsizetype before)
    {
        // Waits up to 20 s for the count to pass the given one, and returns false if it never
        // does. A caller that expects a progress line first passes one more.
        return waitUntil([&] { return statuses.size() > before; }, 20000);
    }
    QString lastQuery()
    {
        // The target holds path and query together, as in "/v1/forecast?latitude=…"; with no
        // request so far the result is an empty string.
        const auto requests = server().requests();
        return requests.empty() ? QString() : QString::fromStdString(requests.back().target);
    }
};

} // namespace

TEST_F(WindTest, QueryStringsWrapLongitudesAndHoldLatitudes)
{
    struct Case {
        std::vector<std::pair<double, double>> points;
        bool knots;
        const char *query;
    };
    // Points are latitude, longitude. Longitudes wrap into a range from -180 up to but not
    // including 180: 190.5 - 360 = -169.5, -181 + 360 = 179, and 540 comes down to 180, written as
    // -180. Latitudes are held at the poles, so -95 becomes -90 and 91 becomes 90. Rounding to
    // four decimals turns -179.99999 into -180.0000.
    const Case cases[] = {
        {{{46.94812, 7.44744}},
         false,
         "latitude=46.9481&longitude=7.4474&current=wind_speed_10m,wind_direction_10m,wind_gusts_10m"},
        {{{10, 190.5}, {-95, -181}, {91, 540}},
         true,
         "latitude=10.0000,-90.0000,90.0000&longitude=-169.5000,179.0000,-180.0000&current=wind_speed_10m,wind_"
         "direction_10m,wind_gusts_10m&wind_speed_unit=kn"},
        {{{-33.5, -179.99999}},
         true,
         "latitude=-33.5000&longitude=-180.0000&current=wind_speed_10m,wind_direction_10m,wind_gusts_10m&wind_speed_"
         "unit=kn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        // Only the address is built and nothing is sent, so no server has to listen on that port.
        const QUrl url = forecastUrl("http://127.0.0.1:9", c.points, c.knots);
        EXPECT_EQ(url.path(), "/v1/forecast");
        EXPECT_EQ(url.query(QUrl::FullyDecoded).toStdString(), c.query);
    }
}

TEST_F(WindTest, RepliesOfOneOrManyLocationsAndRepliesThatAreNoForecast)
{
    struct Case {
        const char *name;
        std::string body;
        int readings; // -1: no forecast at all
    };
    // Brackets nested 200 deep are balanced, so it is the depth and not the syntax that has the
    // reply refused.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // Zero readings and no forecast are different results: an array whose elements are all left
    // out still counts as a forecast with 0 readings, while text, a bare number or an empty body
    // gives no value at all.
    const Case cases[] = {
        {"one object", location(46.9, 7.4, wind(20, 270, 31)), 1},
        {"an array of two", "[" + location(1, 2, wind(5, 90, 8)) + "," + location(3, 4, wind(40, 180, 55)) + "]", 2},
        {"an element without current is left out", "[" + location(1, 2, wind(5, 90, 8)) + ",{\"latitude\":3}]", 1},
        {"an empty current is left out", "[" + location(1, 2, "{}") + "]", 0},
        {"missing numbers read as 0", location(1, 2, "{\"time\":\"t\",\"wind_speed_10m\":\"fast\"}"), 1},
        {"not JSON", "<html>busy</html>", -1},
        {"too deep", deep, -1},
        {"a number", "42", -1},
        {"empty", "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto readings = readForecast(QByteArray::fromStdString(c.body));
        // Fatal, so that the count is compared only when both sides agree on whether there is a
        // forecast.
        ASSERT_EQ(readings.has_value(), c.readings >= 0);
        if (readings)
            EXPECT_EQ(int(readings->size()), c.readings);
    }
    // The middle element has no current part and is skipped, so the locations on either side of it
    // become features 1 and 2.
    const auto two = *readForecast(QByteArray::fromStdString("[" + location(1, 2, wind(5.4, 89.6, 8.5)) + ",{\"latitude\":9}," +
                                                             location(3, 4, wind(40, 180, 55)) + "]"));
    const auto features = windFeatures(two);
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0].id, 1);
    EXPECT_EQ(features[1].id, 2) << "the skipped element takes no id";
    // Values come in the order speed, gust, direction, rounded to whole numbers: 5.4 gives 5, 8.5
    // gives 9 and 89.6 gives 90. The colour is still taken from the unrounded 5.4.
    EXPECT_EQ(std::get<std::int64_t>(features[0].values[0]), 5);
    EXPECT_EQ(std::get<std::int64_t>(features[0].values[1]), 9);
    EXPECT_EQ(std::get<std::int64_t>(features[0].values[2]), 90);
    EXPECT_EQ(std::get<vesk::gis::Text>(features[0].values[3]), vesk::geoprocessing::windColour(5.4));
    // The point was given as latitude 3, longitude 4, so this also shows that the two are not
    // swapped on the way to the geometry.
    EXPECT_DOUBLE_EQ(features[1].geometry.parts[0][0].lon, 4.0);
    const auto missing = *readForecast(QByteArray::fromStdString(location(1, 2, "{\"time\":\"t\"}")));
    EXPECT_DOUBLE_EQ(missing.at(0).speed, 0.0);
    // A missing direction stays unset and does not become 0, which would read as wind from the
    // north.
    EXPECT_FALSE(missing.at(0).direction.has_value());
}

TEST_F(WindTest, AScentConeRunsDownwindOrPoolsInCalm)
{
    struct Case {
        double speed, direction;
        const char *summary;
        std::size_t ring;
    };
    // The direction is where the wind comes from, so 270 is west and the scent runs the opposite
    // way, 270 - 180 = 90, east. A ring of 0 means that the vertex count is not checked against a
    // fixed number; the calm pool has 72.
    const Case cases[] = {
        {20, 270, "From W 20 km/h · scent runs E 437 m · ±17°", 0},
        {2, 90, "Calm (2 km/h) — scent pools, no reliable direction", 72},
    };
    int count = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary);
        answer(location(46.9481, 7.4474, wind(c.speed, c.direction, c.speed * 1.5)));
        // Noted before drawing ends, because the progress line appears during the call. The result
        // is therefore the second new line, and the wait uses before + 1.
        const auto before = statuses.size();
        bench->drawingFinished(DrawKind::ScentCone, vesk::gis::makePoint(7.4474, 46.9481), 0.0);
        EXPECT_EQ(statuses.at(before), "Scent Cone: reading the wind…");
        ASSERT_TRUE(statusAfter(before + 1));
        EXPECT_EQ(lastStatus().toStdString(), std::string("Scent Cone: ") + c.summary);
        // The query asks for no speed unit, unlike the wind plot's, and the summary accordingly
        // speaks of km/h.
        EXPECT_EQ(lastQuery().toStdString(),
                  "/v1/forecast?latitude=46.9481&longitude=7.4474&current=wind_speed_10m,wind_direction_10m,wind_gusts_10m");
        const vesk::gis::document::GisLayer *cones = named("Scent Cones");
        ASSERT_NE(cones, nullptr);
        ++count;
        // Each cone is added to the same layer, so the second case finds two features and the name
        // "Scent cone 2".
        ASSERT_EQ(int(cones->features.features.size()), count);
        const auto &feature = cones->features.features.back();
        // Looks values up by field name, so the checks do not depend on the order of the columns.
        const auto value = [&](const char *field) {
            return vesk::gis::valueToText(feature.values.at(std::size_t(cones->features.fieldIndex(field))));
        };
        EXPECT_EQ(value("name"), "Scent cone " + std::to_string(count));
        EXPECT_EQ(value("description"), std::string(c.summary) + "\nWind at 2026-12-19T09:00 (Open-Meteo)");
        EXPECT_EQ(value("colour"), "#A855F7");
        const auto cone = vesk::geoprocessing::scentCone(c.speed, c.direction);
        // The expected shape comes from the same geoprocessing functions, and the rings are
        // compared by vertex count.
        const auto expected = vesk::geoprocessing::scentConeGeometry(*cone, 7.4474, 46.9481);
        ASSERT_EQ(feature.geometry.polygons.size(), 1u);
        EXPECT_EQ(feature.geometry.polygons[0][0].size(), expected.polygons[0][0].size());
        if (c.ring)
            EXPECT_EQ(expected.polygons[0][0].size(), c.ring);
    }
    // The running cone points east: its far vertices lie east of the source.
    const auto &east = named("Scent Cones")->features.features[0].geometry.polygons[0][0];
    double maxLon = -180;
    for (const auto &c : east)
        maxLon = std::max(maxLon, c.lon);
    // At this latitude 0.005 degrees of longitude is about 380 m, which a cone of 437 m passes if
    // it really points east.
    EXPECT_GT(maxLon, 7.4474 + 0.005);
}

TEST_F(WindTest, ScentConeRefusalsLeaveTheMapAlone)
{
    struct Case {
        const char *name;
        std::string body;
        int code;
        const char *status; // a prefix
    };
    // Prefixes ending in an opening bracket are for requests that failed, with the reason to
    // follow; the others are for answers that arrived but held no usable wind, including a speed
    // below zero.
    const Case cases[] = {
        {"server error", "{}", 503, "Scent Cone: no wind data ("},
        {"not JSON", "Service Unavailable", 200, "Scent Cone: no wind data for that point"},
        {"no current", "{\"latitude\":1,\"longitude\":2}", 200, "Scent Cone: no wind data for that point"},
        {"too deep", std::string(300, '[') + std::string(300, ']'), 200, "Scent Cone: no wind data for that point"},
        {"negative speed", location(1, 2, wind(-4, 90, 0)), 200, "Scent Cone: no usable wind"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.body, c.code);
        const auto before = statuses.size();
        // The coordinate is longitude 2, latitude 1, the same place that location(1, 2) describes
        // with latitude first.
        bench->requestScentCone(vesk::gis::Coord{2, 1});
        ASSERT_TRUE(statusAfter(before + 1));
        EXPECT_TRUE(lastStatus().startsWith(QString::fromUtf8(c.status))) << lastStatus().toStdString();
        // No layer may be left behind, not even an empty one made in advance for the cone.
        EXPECT_TRUE(doc().layers().empty());
    }
    // A service that never answers: the time-out is reported.
    WebLimits limits = bench->parts().web->webLimits();
    // Only the time is changed on a copy of the current limits, so the remaining limits stay in
    // force.
    limits.timeoutMs = 300;
    bench->parts().web->setWebLimits(limits);
    stall();
    const auto before = statuses.size();
    bench->requestScentCone(vesk::gis::Coord{2, 1});
    ASSERT_TRUE(statusAfter(before + 1));
    EXPECT_TRUE(lastStatus().startsWith("Scent Cone: no wind data (")) << lastStatus().toStdString();
    EXPECT_TRUE(doc().layers().empty());
}

TEST_F(WindTest, TheWindPlotKeepsOneLayerOfBarbsAndDropsItWhenSwitchedOff)
{
    globe.resize(800, 600);
    // The view has to be in place first, as both the bounds read here and the points the plot asks
    // for depend on it.
    globe.setView(46.9, 7.4, 200000.0, 0.0, -90.0);
    const auto box = bench->parts().results->viewBounds();
    ASSERT_TRUE(box.has_value()) << "the view shows ground";
    // Samples the view with the same bounds and maximum as the test expects of the plot, so the
    // reply can hold one location for each point asked for.
    const auto points = vesk::geoprocessing::samplePoints(*box, WindTools::kMaxPoints);
    std::string body = "[";
    // Each location gets a different speed, equal to its index, with gusts 3 above it.
    for (std::size_t i = 0; i < points.size(); ++i)
        body += (i ? "," : "") + location(points[i].first, points[i].second, wind(double(i), 270, double(i) + 3));
    body += "]";
    answer(body);

    QAction *plot = bench->parts().fieldTools->windPlotAction();
    // Checking the action is enough to send the first request; the layer appears only when the
    // reply has been read.
    plot->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return named("Wind (now)") != nullptr; }, 20000));
    const QUrlQuery query(QUrl(lastQuery()).query());
    EXPECT_EQ(query.queryItemValue("wind_speed_unit"), "kn");
    EXPECT_EQ(query.queryItemValue("current"), kCurrent);
    // All points go out in one request, as a comma-separated list of latitudes.
    EXPECT_EQ(query.queryItemValue("latitude").split(',').size(), qsizetype(points.size()));
    EXPECT_LE(points.size(), 64u);
    const vesk::gis::document::GisLayer *layer = named("Wind (now)");
    EXPECT_FALSE(layer->editable);
    EXPECT_EQ(layer->features.features.size(), points.size());
    EXPECT_EQ(layer->style.shape, 7);
    EXPECT_DOUBLE_EQ(layer->style.size, 44.0);
    EXPECT_EQ(layer->style.renderer, 3);
    // Colour, rotation and value are each read from a field of the feature, so a new reply changes
    // the barbs without any change to the style.
    EXPECT_EQ(layer->style.field, "colour");
    EXPECT_EQ(layer->style.rotationField, "from_deg");
    EXPECT_EQ(layer->style.valueField, "knots");
    // Kept to tell later whether the same layer is still there; a new layer with the same name
    // would have another id.
    const uint64_t id = layer->id;

    // A second reply replaces the barbs in the same layer.
    answer(location(46.9, 7.4, wind(12, 180, 20)));
    bench->requestWindPlot();
    ASSERT_TRUE(waitUntil([&] { return doc().layer(id) && doc().layer(id)->features.features.size() == 1; }, 20000));
    EXPECT_EQ(doc().layers().size(), 1u);

    // A time-out is reported and the barbs stay.
    WebLimits limits = bench->parts().web->webLimits();
    limits.timeoutMs = 300;
    bench->parts().web->setWebLimits(limits);
    stall();
    const auto before = statuses.size();
    bench->requestWindPlot();
    // The plot is expected to write no progress line, so the first new line is already the
    // time-out.
    ASSERT_TRUE(statusAfter(before));
    EXPECT_TRUE(lastStatus().startsWith("Wind Plot: ")) << lastStatus().toStdString();
    ASSERT_NE(doc().layer(id), nullptr);
    EXPECT_EQ(doc().layer(id)->features.features.size(), 1u);

    // A reply that is no forecast leaves the barbs as they are.
    limits.timeoutMs = 20000;
    bench->parts().web->setWebLimits(limits);
    answer("not json");
    // No status line is expected of this step, so the test waits for the server to see the request
    // and then runs the event loop before it looks at the barbs.
    const auto asked = server().requestCount();
    bench->requestWindPlot();
    ASSERT_TRUE(waitUntil([&] { return server().requestCount() > asked; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(doc().layer(id)->features.features.size(), 1u);

    // Off: the layer goes, and a reply still under way adds nothing.
    answer(body);
    bench->requestWindPlot();
    // Switched off straight after the request, before the event loop has run, so the reply cannot
    // have been handled yet.
    plot->setChecked(false);
    EXPECT_EQ(doc().layer(id), nullptr);
    // An id of 0 stands for no wind layer, so a later plot does not look for the one just removed.
    EXPECT_EQ(bench->parts().windTools->windLayerId(), 0u);
    const auto count = server().requestCount();
    ASSERT_TRUE(waitUntil([&] { return server().requestCount() >= count; }, 20000));
    // Runs events for 20 rounds of 20 ms, at least 400 ms in all, so that a late reply has time to
    // arrive and would show up as a layer below.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    EXPECT_EQ(named("Wind (now)"), nullptr);
}

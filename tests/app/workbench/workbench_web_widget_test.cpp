// Web data and map services of the workbench, and the place search, against
// stand-in servers on 127.0.0.1 that the tests start and stop.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWidget>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/workbench/WebRequests.h"
#include "base/UrlText.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/app/workbench/WorkbenchFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "app/workbench/WorkbenchWeb.h"

using namespace vesk::app::workbench;
using vesk::test::LoopbackHttpServer;
using vesk::test::waitUntil;

namespace {

// Drives the commands that add web data, WMS layers and tile layers, with a local HTTP server in
// place of the network and scripted answers in place of dialogs. A test puts bodies into the route
// table, queues the answers, calls a command and runs the event loop until the document, statuses
// or asked changes. It then checks the layers, the messages and the requests the server received.
// The route table is shared with the server's handler, so both sides take the mutex. Answers are
// used in the order the questions come, so a command with two questions needs two entries, and a
// null string or an absent entry counts as cancelling.
const char *const oneGeoJson =
    R"({"type":"FeatureCollection","features":[)"
    R"({"type":"Feature","properties":{"name":"a"},"geometry":{"type":"Point","coordinates":[10.0,45.0]}},)"
    R"({"type":"Feature","properties":{"name":"b"},"geometry":{"type":"Point","coordinates":[12.0,47.0]}}]})";

// Two folders, so that one file yields two layers. KML writes longitude first: the points are at
// 46 north 8 east and 47 north 9 east, with their middle at 46.5, 8.5.
const char *const twoPlacemarksKml = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
<Folder><name>Huts</name>
<Placemark><name>Upper</name><Point><coordinates>8.0,46.0</coordinates></Point></Placemark></Folder>
<Folder><name>Lakes</name>
<Placemark><name>Lower</name><Point><coordinates>9.0,47.0</coordinates></Point></Placemark></Folder>
</Document></kml>)";

// A single track of two points, whose middle is 46.25, 7.25.
const char *const tracksGpx = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
<trk><name>Ridge</name><trkseg>
<trkpt lat="46.0" lon="7.0"></trkpt><trkpt lat="46.5" lon="7.5"></trkpt>
</trkseg></trk></gpx>)";

// Adds the server and its route table to the workbench fixture. Routes can be added or replaced
// while the server runs, and a path without a route is answered with 404.
struct WebTest : vesk::test::workbench::WorkbenchTest {
    std::mutex mutex;
    std::map<std::string, LoopbackHttpServer::Response> routes;
    // Declared after the mutex and the routes, so it is destroyed before the data its handler
    // reads.
    std::unique_ptr<LoopbackHttpServer> server;

    void SetUp() override
    {
        // The base fixture makes the workbench, which the limits at the end of this method are set
        // on.
        WorkbenchTest::SetUp();
        server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &request) {
            std::lock_guard lock(mutex);
            // The lookup uses the path without the query, so a request for tracks.gpx?day=2 finds
            // the route /gps/tracks.gpx.
            const auto found = routes.find(request.path);
            if (found != routes.end())
                return found->second;
            // An unknown path gets an answer at once, so a wrong address fails quickly instead of
            // running into the time limit.
            LoopbackHttpServer::Response missing;
            missing.status = 404;
            missing.body = "no such file";
            return missing;
        });
        // The first limit is the wait in milliseconds, the second the largest answer in bytes: 10
        // seconds and 64 MiB, roomy enough for tests that do not set their own.
        bench->parts().web->setWebLimits({10000, qint64(64) << 20});
    }
    // Stops the server while the routes and the mutex still exist, so no handler call can outlast
    // them.
    void TearDown() override { server->stop(); }

    void serve(const std::string &path, std::string body, int status = 200)
    {
        // The response is built before the lock is taken, which keeps the server waiting just for
        // the assignment.
        LoopbackHttpServer::Response response;
        response.status = status;
        response.body = std::move(body);
        std::lock_guard lock(mutex);
        routes[path] = std::move(response);
    }
    // Takes a whole response, for the cases that need more than a body and a status, such as a
    // stalled answer or one without a length.
    void serve(const std::string &path, LoopbackHttpServer::Response response)
    {
        std::lock_guard lock(mutex);
        routes[path] = std::move(response);
    }
    // Adds the slash itself, so targets are given without one: "data/" becomes the path /data/.
    QString url(const std::string &target) const { return QString::fromStdString(server->url("/" + target)); }
    // Runs the event loop until a message beyond `before` arrives.
    bool statusAfter(qsizetype before, int ms = 10000)
    {
        // The count must be exceeded, not reached. A failed download reports twice, first that it
        // is fetching and then the reason, so callers pass the old count plus one to wait for the
        // second message.
        return waitUntil([&] { return statuses.size() > before; }, ms);
    }
    // The replies the workbench still waits for.
    bool settled()
    {
        // A finished reply can stay a child of the network manager until it is deleted, so being
        // present is not enough; it has to be running still.
        for (QNetworkReply *reply : bench->parts().web->network()->findChildren<QNetworkReply *>())
            if (reply->isRunning())
                return false;
        return true;
    }
};

} // namespace

TEST_F(WebTest, DataFromAnAddressIsAddedAndFramed)
{
    struct Case {
        const char *path;   // where the server keeps it
        const char *target; // what is typed after the server's address
        const char *body;
        std::vector<QString> names;
        double lat, lon; // the middle of what was added
    };
    // Layers are named after the file without its ending, or after the folders of a KML. An
    // address that ends in a slash has no file name and gives "web". The query is no part of the
    // name.
    const Case cases[] = {
        {"/data/parks.geojson", "data/parks.geojson", oneGeoJson, {"parks"}, 46.0, 11.0},
        {"/data/", "data/", oneGeoJson, {"web"}, 46.0, 11.0},
        {"/maps/huts.kml", "maps/huts.kml", twoPlacemarksKml, {"Huts", "Lakes"}, 46.5, 8.5},
        {"/gps/tracks.gpx", "gps/tracks.gpx?day=2", tracksGpx, {"tracks"}, 46.25, 7.25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        // The wait below ends as soon as the document holds a layer, so one left from the previous
        // case would end it too early.
        doc().clear();
        statuses.clear();
        asked.clear();
        serve(c.path, c.body);
        // Starts far from the data and 20,000 km out, so the position and range checked later can
        // come just from framing.
        globe.setView(0, 0, 20'000'000, 0, -90);
        const QString address = url(c.target);
        // The spaces around the address must be trimmed: the message and the request use the bare
        // address.
        dialogs->answers = {QStringLiteral("  ") + address + QStringLiteral(" ")};
        bench->addDataFromUrl();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, "text");
        EXPECT_EQ(asked[0].title, "Add Data from URL");
        EXPECT_EQ(asked[0].label, "Address of a GeoJSON, KML or GPX file");
        EXPECT_EQ(asked[0].start, "");
        ASSERT_EQ(statuses.size(), 1);
        EXPECT_EQ(statuses[0], QStringLiteral("Fetching %1\u2026").arg(address)) << statuses[0].toStdString();
        ASSERT_TRUE(waitUntil([&] { return !doc().layers().empty() && settled(); }, 10000));
        // One more pass lets a message that trails the success arrive, so the count below would
        // catch it.
        QCoreApplication::processEvents();
        EXPECT_EQ(statuses.size(), 1) << "no message follows a success: " << lastStatus().toStdString();
        std::vector<QString> names;
        for (const auto &layer : doc().layers()) {
            names.push_back(layer->name);
            // Downloaded data stands on its own: it names no source and is not tied to a service.
            EXPECT_TRUE(layer->source.isEmpty());
            EXPECT_FALSE(layer->service);
            EXPECT_FALSE(layer->features.features.empty());
        }
        // The track points and other sub-layers a GPX may give come after the track.
        ASSERT_GE(names.size(), c.names.size());
        for (std::size_t i = 0; i < c.names.size(); ++i)
            EXPECT_TRUE(names[i].startsWith(c.names[i])) << names[i].toStdString();
        EXPECT_NEAR(globe.latitude(), c.lat, 0.05);
        EXPECT_NEAR(globe.longitude(), c.lon, 0.05);
        EXPECT_LT(globe.range(), 2'000'000);
        // The server's list grows over the cases, so the last entry belongs to this one. Header
        // names are looked up in lower case.
        const auto requests = server->requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().headers.at("user-agent"), "QUORVALE-Desktop");
    }
}

TEST_F(WebTest, FailedDownloadsAddNothingAndSayWhy)
{
    LoopbackHttpServer::Response hang;
    hang.stall = true;
    serve("/slow.geojson", hang);
    // Leading spaces are valid JSON, so the file would load if it were not over 1000 bytes; the
    // size limit alone turns it away.
    serve("/big.geojson", std::string(5000, ' ') + oneGeoJson);
    LoopbackHttpServer::Response unannounced;
    unannounced.body = std::string(5000, ' ') + oneGeoJson;
    // Without an announced length the limit has to be applied to the bytes that arrive, not to a
    // header.
    unannounced.omitContentLength = true;
    serve("/stream.geojson", unannounced);
    // The download itself succeeds here, so the failure comes from reading the content and the
    // message starts with the file name instead of the address.
    serve("/page.geojson", "<html><body>Service unavailable</body></html>");
    serve("/error.kml", "{\"not\": \"kml\"", 200);

    struct Case {
        const char *target;
        QString message; // %1 is the address
    };
    const Case cases[] = {
        {"missing.geojson", QStringLiteral("Could not fetch %1: ")},
        {"slow.geojson", QStringLiteral("Could not fetch %1: no answer came within 0.3 seconds")},
        {"big.geojson", QStringLiteral("Could not fetch %1: the answer is larger than 1000 bytes")},
        {"stream.geojson", QStringLiteral("Could not fetch %1: the answer is larger than 1000 bytes")},
        {"page.geojson", QStringLiteral("page.geojson: ")},
        {"error.kml", QStringLiteral("error.kml: ")},
    };
    // One snapshot serves the whole loop: since no case may add anything, the state must match it
    // after each of them.
    const std::string before = state();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        const QString address = url(c.target);
        dialogs->answers = {address};
        // Only the silent server is given a short time.
        bench->parts().web->setWebLimits({std::string(c.target) == "slow.geojson" ? 300 : 10000, 1000});
        // The first new message says that fetching has begun, the second gives the result, hence
        // the wait for count + 1.
        const qsizetype count = statuses.size();
        bench->addDataFromUrl();
        ASSERT_TRUE(statusAfter(count + 1, 15000)) << lastStatus().toStdString();
        // QString::arg() warns when the text has no place marker, so the messages that start with
        // the file name are used as they are.
        const QString expected = c.message.contains(QLatin1String("%1")) ? c.message.arg(address) : c.message;
        EXPECT_TRUE(lastStatus().startsWith(expected)) << lastStatus().toStdString();
        // An expected text ending in a colon leaves the reason open, so the message must be longer
        // than it.
        if (expected.endsWith(QLatin1String(": ")))
            EXPECT_GT(lastStatus().size(), expected.size()) << "a reason follows";
        EXPECT_EQ(state(), before) << "nothing was added";
    }
    // The 404 reason is the reply's own text.
    dialogs->answers = {url("missing.geojson")};
    const qsizetype count = statuses.size();
    bench->addDataFromUrl();
    ASSERT_TRUE(statusAfter(count + 1));
    EXPECT_TRUE(lastStatus().contains(QLatin1String("Not Found"))) << lastStatus().toStdString();
}

TEST_F(WebTest, OnlyWebAddressesAreFetchedAndCancellingSaysNothing)
{
    const std::string before = state();
    // A null string is a cancelled dialog, the other a confirmed blank; both end the command
    // without a word.
    for (const QString &answer : {QString(), QStringLiteral("   ")}) {
        dialogs->answers = {answer};
        bench->addDataFromUrl();
    }
    EXPECT_TRUE(statuses.isEmpty());
    // The last address has no scheme at all. The refusal is read straight after the call, with no
    // wait, because it comes before any request is made.
    for (const char *address : {"file:///etc/hosts", "ftp://127.0.0.1/data.geojson", "/etc/hosts"}) {
        dialogs->answers = {QString::fromLatin1(address)};
        bench->addDataFromUrl();
        EXPECT_TRUE(lastStatus().startsWith(QStringLiteral("Could not fetch ")));
        EXPECT_TRUE(lastStatus().endsWith(QStringLiteral(": only http and https addresses are fetched")))
            << lastStatus().toStdString();
    }
    EXPECT_EQ(state(), before);
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(WebTest, SecretsInAnAddressAreNotShown)
{
    // A refused download puts the address into two messages, the one on starting and the one on
    // failing, so both can be checked.
    serve("/secret.geojson", "nothing", 403);
    const std::string root = server->url("");
    const QString address = QStringLiteral("http://walker:hunter2@") + QString::fromStdString(root.substr(7)) +
                            QStringLiteral("/secret.geojson?api_key=K3Y-SECRET&access_token=T0KEN&layer=roads");
    dialogs->answers = {address};
    bench->addDataFromUrl();
    // Waits for more than one message, that is, until the failure has followed the start.
    ASSERT_TRUE(statusAfter(1));
    ASSERT_EQ(statuses.size(), 2);
    for (const QString &line : statuses) {
        EXPECT_FALSE(line.contains(QLatin1String("hunter2"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("K3Y-SECRET"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("T0KEN"))) << line.toStdString();
        // The harmless parameter has to stay readable, so dropping the whole query from the
        // message would not do.
        EXPECT_TRUE(line.contains(QLatin1String("layer=roads"))) << line.toStdString();
    }
    // The request itself carried them.
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Hiding applies to the text shown; the query sent to the server must stay complete or the
    // service would refuse it.
    EXPECT_NE(requests[0].query.find("api_key=K3Y-SECRET"), std::string::npos);
}

TEST_F(WebTest, NothingTheDownloadedDataNamesIsFetched)
{
    // The file has a point of its own, so a layer appears and the test knows the download was
    // read; the link beside it points back to this server, where a request would be recorded.
    const std::string linked = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
<Placemark><name>Here</name><Point><coordinates>8.0,46.0</coordinates></Point></Placemark>
<NetworkLink><name>More</name><Link><href>)" +
                               server->url("/linked.kml") + R"(</href></Link></NetworkLink>
</Document></kml>)";
    serve("/outer.kml", linked);
    // The linked file really is served, so following the link would succeed and show up in the
    // requests.
    serve("/linked.kml", twoPlacemarksKml);
    dialogs->answers = {url("outer.kml")};
    bench->addDataFromUrl();
    ASSERT_TRUE(waitUntil([&] { return !doc().layers().empty() && settled(); }, 10000));
    QCoreApplication::processEvents();
    for (const auto &request : server->requests())
        EXPECT_NE(request.path, "/linked.kml");
}

TEST_F(WebTest, WmsLayersAreListedAndTheChosenOneAdded)
{
    // The root layer has a title but no name and must not be offered. Spaces around names and
    // titles are trimmed, elements may span lines, and a layer with an empty title is still
    // listed.
    serve("/wms", R"(<?xml version="1.0"?><WMS_Capabilities><Capability>
<Layer><Title>Root</Title>
<Layer queryable="1"><Name> roads </Name><Title> Roads and tracks </Title></Layer>
<Layer>
  <Name>rivers</Name>
  <Title>Rivers</Title></Layer>
<Layer><Name>huts</Name><Title></Title></Layer>
</Layer></Capability></WMS_Capabilities>)");
    // The typed address already carries two request parameters in different case, which must not
    // reach the capabilities request.
    const QString typed = url("wms?map=/srv/topo.map&request=GetMap&REQUEST=GetFeatureInfo&service=WMS");
    dialogs->answers = {QStringLiteral(" ") + typed + QStringLiteral("  "), QStringLiteral("rivers  \u2014  Rivers")};
    bench->addWms();
    ASSERT_TRUE(waitUntil([&] { return !doc().layers().empty(); }, 10000));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].title, "Add WMS");
    EXPECT_EQ(asked[0].label, "Service address");
    EXPECT_EQ(asked[1].kind, "item");
    EXPECT_EQ(asked[1].title, "Add WMS");
    EXPECT_EQ(asked[1].label, "Layer");
    EXPECT_EQ(asked[1].items, (QStringList{QStringLiteral("roads  \u2014  Roads and tracks"),
                                           QStringLiteral("rivers  \u2014  Rivers"), QStringLiteral("huts  \u2014  ")}));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    const vesk::base::QueryPairs query = vesk::base::parseQuery(requests[0].query);
    // Both spellings of request are dropped and replaced by GetCapabilities. The map parameter
    // stays, since the server needs it to find its map, and the typed service stays beside the
    // added SERVICE.
    EXPECT_EQ(query, (vesk::base::QueryPairs{
                         {"map", "/srv/topo.map"}, {"service", "WMS"}, {"SERVICE", "WMS"}, {"REQUEST", "GetCapabilities"}}));
    EXPECT_TRUE(statuses.isEmpty());

    const vesk::gis::document::GisLayer &layer = top();
    // The layer takes the service's layer name, "rivers", not the title "Rivers".
    EXPECT_EQ(layer.name, "rivers");
    ASSERT_TRUE(layer.service);
    EXPECT_EQ(layer.service->service, "wms");
    EXPECT_EQ(layer.service->url, typed) << "kept as typed";
    EXPECT_EQ(layer.service->serviceLayers, "rivers");
    EXPECT_EQ(layer.service->maxZoom, 18);
    EXPECT_TRUE(layer.visible);
    EXPECT_EQ(layer.opacity, 1.0);
    EXPECT_FALSE(layer.editable);
    EXPECT_EQ(doc().activeId(), layer.id);

    // Two equal entries: either choice takes the first.
    serve("/twice", R"(<Layer><Name>a</Name><Title>Same</Title></Layer><Layer><Name>a</Name><Title>Same</Title></Layer>)");
    // Emptied so that asked[1] is again the choice of a layer. The served text is a bare fragment
    // without a root element, and its layers are found all the same.
    asked.clear();
    dialogs->answers = {url("twice"), QStringLiteral("a  \u2014  Same")};
    bench->addWms();
    ASSERT_TRUE(waitUntil([&] { return doc().layers().size() == 2; }, 10000));
    EXPECT_EQ(asked[1].items.size(), 2);
    EXPECT_EQ(top().service->serviceLayers, "a");

    // Cancelling the choice adds nothing.
    asked.clear();
    // One answer for two questions: the address is given and the choice of a layer is left
    // unanswered, which cancels it.
    dialogs->answers = {url("twice")};
    bench->addWms();
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 2; }, 10000));
    EXPECT_EQ(doc().layers().size(), 2u);
}

TEST_F(WebTest, WmsWithoutALayerListAsksForAName)
{
    LoopbackHttpServer::Response hang;
    hang.stall = true;
    serve("/hang", hang);
    serve("/empty", "<WMS_Capabilities></WMS_Capabilities>");
    struct Case {
        const char *target; // "" for an address that is not fetched
        QString address;
        QString typed;
        QString layer; // empty: nothing added
    };
    // The list is lacking for four different reasons: an absent page, no answer in time, a
    // document without layers and an address that is not fetched. Each leads to the same question.
    // A blank or null name adds nothing, and "  topo  " becomes "topo".
    const Case cases[] = {
        {"nowhere", {}, QStringLiteral("  topo  "), QStringLiteral("topo")},
        {"hang", {}, QStringLiteral("relief"), QStringLiteral("relief")},
        {"empty", {}, QStringLiteral("   "), {}},
        {"empty", {}, QString(), {}},
        {"", QStringLiteral("file:///srv/wms"), QStringLiteral("base"), QStringLiteral("base")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        asked.clear();
        // Layers and requests pile up over the cases, so each case is measured against its own
        // starting counts.
        const std::size_t layersBefore = doc().layers().size();
        const std::size_t requestsBefore = server->requestCount();
        const QString address = *c.target ? url(c.target) : c.address;
        dialogs->answers = {address, c.typed};
        // The stalled server gets 300 ms so the case ends soon; the others keep 10 seconds.
        bench->parts().web->setWebLimits({std::string(c.target) == "hang" ? 300 : 10000, 64 << 20});
        bench->addWms();
        ASSERT_TRUE(waitUntil([&] { return asked.size() == 2; }, 10000));
        EXPECT_EQ(asked[1].kind, "text");
        EXPECT_EQ(asked[1].title, "Add WMS");
        EXPECT_EQ(asked[1].label, "The service did not list its layers; type a layer name");
        // An address that is not http or https leads to the question without any request.
        EXPECT_EQ(server->requestCount() - requestsBefore, *c.target ? 1u : 0u);
        if (c.layer.isEmpty()) {
            EXPECT_EQ(doc().layers().size(), layersBefore);
        } else {
            ASSERT_EQ(doc().layers().size(), layersBefore + 1);
            EXPECT_EQ(top().name, c.layer);
            EXPECT_EQ(top().service->serviceLayers, c.layer);
            // The address is kept even when it could not be fetched, as in the file case.
            EXPECT_EQ(top().service->url, address);
        }
    }
    EXPECT_TRUE(statuses.isEmpty()) << "no error message";
}

TEST_F(WebTest, TileLayersFromTemplates)
{
    struct Case {
        QString answer;
        QString zoom;
        QString name;    // empty: nothing added
        QString refusal; // the message when refused
    };
    const QString needs = QStringLiteral("A tile layer's address needs {z}, {x} and {y}.");
    // The layer is named after the host; a file address has none and gives "Tile layer". The
    // markers must be lower case. A null answer cancels at the template, a null zoom at the second
    // question, and neither leaves a message.
    const Case cases[] = {
        {QStringLiteral(" https://tiles.example.org/topo/{z}/{x}/{y}.png "),
         QStringLiteral("17"),
         QStringLiteral("tiles.example.org"),
         {}},
        {QStringLiteral("file:///srv/tiles/{z}/{x}/{y}.png"), QStringLiteral("12"), QStringLiteral("Tile layer"), {}},
        {QStringLiteral("https://tiles.example.org/{z}/{x}.png"), {}, {}, needs},
        {QStringLiteral("https://tiles.example.org/{Z}/{X}/{Y}.png"), {}, {}, needs},
        {QString(), {}, {}, {}},
        {QStringLiteral("https://tiles.example.org/{z}/{x}/{y}.png"), QString(), {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        asked.clear();
        statuses.clear();
        const std::size_t before = doc().layers().size();
        dialogs->answers = {c.answer, c.zoom};
        bench->addTileLayer();
        ASSERT_GE(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, "Add Tile Layer");
        EXPECT_EQ(asked[0].label, "URL template with {z}, {x} and {y}");
        EXPECT_EQ(asked[0].start, defaultTileTemplate());
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(statuses, QStringList{c.refusal});
            EXPECT_EQ(asked.size(), 1u) << "no zoom is asked";
        } else {
            EXPECT_TRUE(statuses.isEmpty());
        }
        // The zoom question follows any accepted template, including the last case, where it is
        // then cancelled.
        if (!c.answer.isNull() && c.refusal.isEmpty()) {
            ASSERT_EQ(asked.size(), 2u);
            EXPECT_EQ(asked[1].kind, "integer");
            EXPECT_EQ(asked[1].title, "Add Tile Layer");
            EXPECT_EQ(asked[1].label, "Deepest zoom the server has");
            // The start value, the range and the step in one string: 19, from 1 to 24, in steps of
            // 1.
            EXPECT_EQ(asked[1].start, "19 1..24 1");
        }
        if (c.name.isEmpty()) {
            EXPECT_EQ(doc().layers().size(), before);
            continue;
        }
        ASSERT_EQ(doc().layers().size(), before + 1);
        const vesk::gis::document::GisLayer &layer = top();
        EXPECT_EQ(layer.name, c.name);
        ASSERT_TRUE(layer.service);
        EXPECT_EQ(layer.service->service, "xyz");
        // The template is stored with its markers still in place and just the outer spaces
        // removed.
        EXPECT_EQ(layer.service->url, c.answer.trimmed());
        EXPECT_EQ(layer.service->serviceLayers, "");
        EXPECT_EQ(layer.service->maxZoom, c.zoom.toInt());
        EXPECT_EQ(doc().activeId(), layer.id);
    }
    EXPECT_EQ(server->requestCount(), 0u) << "nothing is checked over the network";
}

TEST_F(WebTest, TheDefaultTileTemplateIsASetting)
{
    // Holds while the variable is unset in the environment the tests run in.
    EXPECT_EQ(defaultTileTemplate(), "https://tile.openstreetmap.org/{z}/{x}/{y}.png");
    qputenv("VESK_TILE_TEMPLATE_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp");
    // The new value applies at once, so the variable is read on each call and not kept from the
    // first one.
    EXPECT_EQ(defaultTileTemplate(), "http://127.0.0.1:9/{z}/{x}/{y}.webp");
    // The setting is process-wide, so it is removed to give later tests the built-in default
    // again.
    qunsetenv("VESK_TILE_TEMPLATE_URL");
}

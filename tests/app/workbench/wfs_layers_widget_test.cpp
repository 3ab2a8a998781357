// Add WFS through GDAL's WFS driver against a Web Feature Service stand-in
// on 127.0.0.1 written from the WFS 1.1.0 formats (GetCapabilities,
// DescribeFeatureType, GetFeature in GML 3.1.1), and against services that
// never answer or answer with something else.
#include <QAction>
#include <QElapsedTimer>
#include <QSettings>
#include <QUrlQuery>

#include <mutex>

#include "WorkbenchFixture.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/SourceImports.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SilentPort.h"

using namespace vesk::gis::document;
using vesk::test::LoopbackHttpServer;
using vesk::test::workbench::WorkbenchTest;

namespace {

// Answers WFS requests with canned XML and checks which layers, prompts and status lines the
// workbench makes of them. The capabilities text names two layers, schema() describes both, and
// features() returns two points for one and none for the other; standIn() picks among these by the
// REQUEST parameter. The tests queue dialog answers first, then start the import, and afterwards
// read the recorded questions, the status lines, the document and the globe position. The names
// sar:huts and sar:empty and the sar namespace must agree across all the replies.
const char *kCapabilities = R"(<?xml version="1.0" encoding="UTF-8"?>
<wfs:WFS_Capabilities version="1.1.0" xmlns:wfs="http://www.opengis.net/wfs" xmlns:ows="http://www.opengis.net/ows"
  xmlns:ogc="http://www.opengis.net/ogc" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:sar="http://example.org/sar">
<ows:ServiceIdentification><ows:Title>Stand-in</ows:Title><ows:ServiceType>WFS</ows:ServiceType>
<ows:ServiceTypeVersion>1.1.0</ows:ServiceTypeVersion></ows:ServiceIdentification>
<FeatureTypeList>
<FeatureType><Name>sar:huts</Name><Title>Huts</Title><DefaultSRS>urn:ogc:def:crs:EPSG::4326</DefaultSRS>
<ows:WGS84BoundingBox><ows:LowerCorner>7 46</ows:LowerCorner><ows:UpperCorner>8 47</ows:UpperCorner></ows:WGS84BoundingBox></FeatureType>
<FeatureType><Name>sar:empty</Name><Title>Empty</Title><DefaultSRS>urn:ogc:def:crs:EPSG::4326</DefaultSRS>
<ows:WGS84BoundingBox><ows:LowerCorner>7 46</ows:LowerCorner><ows:UpperCorner>8 47</ows:UpperCorner></ows:WGS84BoundingBox></FeatureType>
</FeatureTypeList>
</wfs:WFS_Capabilities>)";

// Builds one type and one element for each layer named in the capabilities, such as hutsType and
// huts, each with an optional text and an optional point. A layer added to the capabilities needs
// its name in this loop too.
std::string schema()
{
    std::string types;
    for (const char *name : {"huts", "empty"})
        types += std::string("<xsd:complexType name=\"") + name +
                 "Type\"><xsd:complexContent><xsd:extension base=\"gml:AbstractFeatureType\"><xsd:sequence>"
                 "<xsd:element name=\"name\" type=\"xsd:string\" minOccurs=\"0\"/>"
                 "<xsd:element name=\"geom\" type=\"gml:PointPropertyType\" minOccurs=\"0\"/>"
                 "</xsd:sequence></xsd:extension></xsd:complexContent></xsd:complexType>"
                 "<xsd:element name=\"" +
                 name + "\" type=\"sar:" + name + "Type\" substitutionGroup=\"gml:_Feature\"/>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:gml=\"http://www.opengis.net/gml\" xmlns:sar=\"http://example.org/sar\" "
           "targetNamespace=\"http://example.org/sar\" elementFormDefault=\"qualified\">" +
           types + "</xsd:schema>";
}

// With false it returns a well-formed collection without members, which is a valid answer and not
// a service error.
std::string features(bool huts)
{
    std::string members;
    if (huts) {
        // Pairs are longitude, latitude, but the position is written latitude first, as the URN
        // form of EPSG:4326 requires: {7.25, 46.5} becomes "46.5 7.25".
        const double points[][2] = {{7.25, 46.5}, {7.75, 46.75}};
        for (int i = 0; i < 2; ++i)
            members += "<gml:featureMember><sar:huts gml:id=\"huts." + std::to_string(i + 1) + "\"><sar:name>Hut " +
                       std::to_string(i + 1) +
                       "</sar:name><sar:geom><gml:Point srsName=\"urn:ogc:def:crs:EPSG::4326\"><gml:pos>" +
                       QString::number(points[i][1]).toStdString() + " " + QString::number(points[i][0]).toStdString() +
                       "</gml:pos></gml:Point></sar:geom></sar:huts></gml:featureMember>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><wfs:FeatureCollection xmlns:wfs=\"http://www.opengis.net/wfs\" "
           "xmlns:gml=\"http://www.opengis.net/gml\" xmlns:sar=\"http://example.org/sar\">" +
           members + "</wfs:FeatureCollection>";
}

LoopbackHttpServer::Response standIn(const LoopbackHttpServer::Request &request)
{
    QUrlQuery query(QString::fromStdString(request.query));
    QString kind, type;
    // WFS parameter names ignore case, so the client may write REQUEST or request; the values are
    // compared exactly.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key.compare("REQUEST", Qt::CaseInsensitive) == 0)
            kind = value;
        if (key.compare("TYPENAME", Qt::CaseInsensitive) == 0)
            type = value;
    }
    LoopbackHttpServer::Response response;
    response.headers = {{"Content-Type", "text/xml"}};
    // A GetFeature for any type other than sar:huts gets the empty collection, and an unknown or
    // absent REQUEST gets status 400.
    if (kind == "GetCapabilities")
        response.body = kCapabilities;
    else if (kind == "DescribeFeatureType")
        response.body = schema();
    else if (kind == "GetFeature")
        response.body = features(type == "sar:huts");
    else
        response.status = 400;
    return response;
}

struct WfsTest : WorkbenchTest {
    void SetUp() override
    {
        WorkbenchTest::SetUp();
        // The first test triggers the menu action, so the actions must be built, and that needs
        // the workbench set up by the base class.
        bench->buildActions();
    }
    QString address(int port) { return QStringLiteral("http://127.0.0.1:%1/wfs").arg(port); }
};

} // namespace

TEST_F(WfsTest, LayersAreListedAndTheChosenOneIsAddedAndFramed)
{
    LoopbackHttpServer server(standIn);
    // Answers are used in the order of the questions: first the address, padded with spaces to
    // show that it is trimmed, then the layer name.
    dialogs->answers = {"  " + address(server.port()) + "  ", "sar:huts"};
    bench->parts().fieldTools->wfsAction()->trigger();
    // Checked straight after the trigger with no waiting, so the import has to be finished when
    // trigger() returns.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].title, "Add WFS");
    EXPECT_EQ(asked[0].label, "Service address");
    EXPECT_EQ(asked[0].start, "");
    EXPECT_EQ(asked[1].label, "Layer");
    EXPECT_EQ(asked[1].items, (QStringList{"sar:huts", "sar:empty"})) << "in the service's order";
    EXPECT_EQ(asked[1].start, "0");
    ASSERT_EQ(doc().layers().size(), 1u) << statuses.join('\n').toStdString();
    const GisLayer &layer = *doc().layers().front();
    ASSERT_EQ(layer.features.features.size(), 2u);
    EXPECT_TRUE(layer.source.isEmpty());
    // The view centres on the middle of the two huts: (46.5 + 46.75) / 2 = 46.625 and (7.25 +
    // 7.75) / 2 = 7.5. Swapped axes would fail here as well.
    EXPECT_NEAR(globe.latitude(), 46.625, 1e-6) << "framed";
    EXPECT_NEAR(globe.longitude(), 7.5, 1e-6);
    for (const auto &r : server.requests())
        EXPECT_EQ(r.path, "/wfs") << "trimmed, and nothing asked elsewhere";
}

TEST_F(WfsTest, FailuresEndInOneStatusLineAndAddNothing)
{
    LoopbackHttpServer server(standIn);
    // A web server that answers every request with an HTML page, so the connection works but the
    // content is no capabilities document.
    LoopbackHttpServer notWfs([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response r;
        r.headers = {{"Content-Type", "text/html"}};
        r.body = "<html><body>Welcome to the router</body></html>";
        return r;
    });
    struct Case {
        const char *name;
        QString address;
        QString layer;
    };
    const Case cases[] = {
        {"an empty layer", address(server.port()), "sar:empty"},
        {"no WFS there", address(notWfs.port()), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that the count of one refers to this import alone.
        statuses.clear();
        dialogs->answers = {c.address, c.layer};
        bench->addWfsLayer();
        ASSERT_EQ(statuses.size(), 1);
        EXPECT_TRUE(statuses.front().startsWith("WFS: ")) << statuses.front().toStdString();
        // The prefix "WFS: " is five characters long, so a longer line means that a reason follows
        // it.
        EXPECT_GT(statuses.front().size(), 5);
        EXPECT_TRUE(doc().layers().empty());
    }
    // Cancelled or blank: nothing at all.
    statuses.clear();
    // Blank once trimmed, so it counts as no address and ends without a status line.
    dialogs->answers = {"   "};
    bench->addWfsLayer();
    dialogs->answers = {address(server.port())}; // the layer question is cancelled
    bench->addWfsLayer();
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(doc().layers().empty());
}

TEST_F(WfsTest, ASilentServiceIsGivenUpAfterTheTimeOut)
{
    vesk::test::SilentPort silent;
    // Short time-outs keep the test quick; they must be set before the import starts.
    bench->parts().sourceImports->setWfsTimeouts(1, 2);
    // One answer is enough, since no layer list ever arrives to choose from.
    dialogs->answers = {address(silent.port())};
    QElapsedTimer clock;
    clock.start();
    bench->addWfsLayer();
    // addWfsLayer() holds the caller until it gives up, so the time around the call is the time
    // the window was blocked. The bound of 15 s is loose to allow for slow machines.
    EXPECT_LT(clock.elapsed(), 15000) << "the window is held only for the time-out";
    ASSERT_FALSE(statuses.isEmpty());
    // More than one status line is allowed here, but the last must be the failure.
    EXPECT_TRUE(statuses.back().startsWith("WFS: ")) << statuses.back().toStdString();
    EXPECT_TRUE(doc().layers().empty());
}

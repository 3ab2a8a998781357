// Projects and sessions that hold map-service layers, drawn layers, styled
// layers and a basemap: saved, opened again and compared field by field.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

#include "gis/VectorExport.h"
#include "gis/document/ProjectJson.h"
#include "map/overlays/OverlayFactories.h"
#include "tests/support/ResultReading.h"
#include "tests/app/workbench/WorkbenchFixture.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "app/workbench/WorkbenchProjectFiles.h"

using namespace vesk::app::workbench;
using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
using vesk::test::LoopbackHttpServer;

namespace {

// Fills a document with five layers of different kinds, turns each into a record of plain values,
// and checks that the records are the same after a save, a clear and a reload. The fixture's
// fill() builds the layers, kept() takes the records and expectSame() compares two lists of them.
// One test goes through a project file and the other through the session file, which differ in
// whether the basemap comes back. A loopback server lends its address to the service layers, and
// its request count shows whether loading a layer contacted it.
vesk::gis::FeatureSet stations()
{
    vesk::gis::FeatureSet set;
    set.name = "stations";
    set.kind = GeometryKind::Point;
    set.fields = {{"name", FieldType::Text}, {"height", FieldType::Double}};
    // Gives ids 1 to 4, longitudes 7 to 10 and heights 0, 100, 200 and 300, so the height field
    // has a spread that can be split into classes.
    for (int i = 0; i < 4; ++i)
        set.features.push_back({i + 1, vesk::gis::makePoint(7.0 + i, 46.0), {"s" + std::to_string(i), 100.0 * i}});
    return set;
}

struct WebLayersProject : vesk::test::workbench::WorkbenchTest {
    WebLayersProject() : WorkbenchTest(true) {}

    std::unique_ptr<LoopbackHttpServer> server;

    void SetUp() override
    {
        WorkbenchTest::SetUp();
        // A session file left by an earlier run must not be there to be restored or read by
        // mistake.
        QFile::remove(GisWorkbench::sessionPath());
        // Every request gets a 404, as no test needs a tile; the server is here for its address
        // and its request count.
        server = std::make_unique<LoopbackHttpServer>([](const LoopbackHttpServer::Request &) {
            LoopbackHttpServer::Response response;
            response.status = 404;
            return response;
        });
    }
    void TearDown() override { server->stop(); }

    // One layer of each kind the project carries.
    void fill()
    {
        GisLayer tiles;
        tiles.name = "Contours";
        tiles.service = LayerService{"xyz", QString::fromStdString(server->url("/tiles/{z}/{x}/{y}.png")), QString(), 17};
        // The layer is moved into the document, so later changes go through the returned id and
        // not through the local object.
        const uint64_t tileId = doc().addLayer(std::move(tiles));
        doc().setOpacity(tileId, 0.6);
        doc().setVisible(tileId, false);

        GisLayer wms;
        wms.name = "roads";
        // The address already carries a query of its own, so the round trip must keep its question
        // mark, equals sign and slashes unchanged.
        wms.service = LayerService{"wms", QString::fromStdString(server->url("/wms?map=/srv/a.map")), "roads,rivers", 18};
        doc().addLayer(std::move(wms));

        // With true the document makes the drawn-items layer if it has none, which is why the
        // result can be used at once; the first test later passes false just to look it up.
        const GisLayer *items = doc().itemsLayer(GeometryKind::Point, true);
        doc().addFeature(items->id, {1,
                                     vesk::gis::makePoint(8.25, 46.5),
                                     {std::string("Camp"), std::string("by the lake"), std::string("#22C55E"),
                                      std::string("2025-05-01T14:03:09Z")}});

        // An edited layer with a real date beside a text that looks like one.
        GisLayer edited;
        edited.name = "Route";
        edited.editable = true;
        edited.features.name = "Route";
        edited.features.kind = GeometryKind::Line;
        // kept() writes the type name of each field, so a note that came back as a Date would
        // differ even if its text were the same.
        edited.features.fields = {{"walked", FieldType::Date}, {"note", FieldType::Text}};
        edited.features.features.push_back({1,
                                            vesk::gis::makeLine({{7.0, 46.0}, {7.5, 46.2}}),
                                            {std::string("2024-06-01T10:00:00Z"), std::string("2024-06-02")}});
        doc().addLayer(std::move(edited));

        std::string error;
        // A failed ASSERT leaves fill() alone and not the calling test; the styled layer is then
        // missing, and the count of five in the first test stops it there.
        ASSERT_TRUE(vesk::test::succeeded(vesk::gis::exportFeatureSet((folder / "stations.geojson").string(), stations()), error))
            << error;
        GisLayer styled;
        styled.name = "Stations";
        // The file lies in the folder the project is saved to, so the project can name it as plain
        // "stations.geojson".
        styled.source = path("stations.geojson");
        styled.features = stations();
        styled.style.renderer = 2;
        styled.style.field = "height";
        styled.style.ramp = "Viridis";
        styled.style.method = 0;
        styled.style.classes = 3;
        styled.style.labelField = "name";
        styled.style.labelSize = 14;
        styled.style.labelColour = QColor("#112233");
        styled.style.shape = 3;
        styled.style.size = 12;
        // Has to come after the features, field, ramp, method and class count are set, since the
        // breaks are worked out from them; with 3 classes the test expects 3 breaks.
        styled.reclassify();
        doc().addLayer(std::move(styled));
    }

    // Holds copies and no pointers into the document, because the document is cleared between
    // taking the first list and comparing it. The style is kept as JSON, so one comparison covers
    // everything styleToJson writes.
    struct Kept {
        QString name;
        bool visible;
        double opacity;
        bool editable;
        std::optional<LayerService> service;
        QJsonObject style;
        std::string features;
    };
    // Records follow the document's layer order, so layers that came back in another order also
    // count as a difference.
    std::vector<Kept> kept()
    {
        std::vector<Kept> all;
        for (const auto &layer : doc().layers()) {
            // Fields with their types, places and values; a value list
            // shorter than the fields reads as nulls.
            std::string features;
            const auto &fields = layer->features.fields;
            for (const auto &field : fields)
                features += field.name + ":" + vesk::gis::fieldTypeName(field.type) + " ";
            for (const auto &feature : layer->features.features) {
                // A place is written as the lower corner of the feature's bounds with six
                // decimals, so the first station starts with "@7.000000,46.000000".
                const vesk::gis::Bounds box = vesk::gis::boundsOf(feature.geometry);
                features += "@" + std::to_string(box.minX) + "," + std::to_string(box.minY);
                for (std::size_t i = 0; i < fields.size(); ++i)
                    features += "[" + (i < feature.values.size() ? vesk::gis::valueToText(feature.values[i]) : "") + "]";
            }
            all.push_back({layer->name, layer->visible, layer->opacity, layer->editable, layer->service,
                           styleToJson(layer->style), features});
        }
        return all;
    }
    void expectSame(const std::vector<Kept> &a, const std::vector<Kept> &b)
    {
        // Must be fatal, as the loop indexes both lists by the length of the first.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(a[i].name.toStdString());
            EXPECT_EQ(a[i].name, b[i].name);
            EXPECT_EQ(a[i].visible, b[i].visible);
            EXPECT_DOUBLE_EQ(a[i].opacity, b[i].opacity);
            EXPECT_EQ(a[i].editable, b[i].editable);
            // Also fatal: the block below reads both services once the first list is known to have
            // one.
            ASSERT_EQ(bool(a[i].service), bool(b[i].service));
            if (a[i].service) {
                EXPECT_EQ(a[i].service->service, b[i].service->service);
                EXPECT_EQ(a[i].service->url, b[i].service->url);
                EXPECT_EQ(a[i].service->serviceLayers, b[i].service->serviceLayers);
                EXPECT_EQ(a[i].service->maxZoom, b[i].service->maxZoom);
            }
            EXPECT_EQ(a[i].style, b[i].style);
            EXPECT_EQ(a[i].features, b[i].features);
        }
    }
};

} // namespace

TEST_F(WebLayersProject, SavedAndOpenedFieldByField)
{
    fill();
    ASSERT_TRUE(globe.setBasemap(QStringLiteral("topo")));
    const std::vector<Kept> before = kept();
    // The order from fill() is 0 tiles, 1 WMS, 2 drawn items, 3 the edited route and 4 the
    // stations; the indexes below rely on it.
    ASSERT_EQ(before.size(), 5u);
    EXPECT_EQ(before[4].name, "Stations");
    EXPECT_EQ(before[4].style.value("renderer").toString(), "graduated");
    EXPECT_EQ(before[4].style.value("breaks").toArray().size(), 3);

    ASSERT_TRUE(bench->saveProject(path("web.veskproj")));
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(vesk::test::readFile(folder / "web.veskproj"))).object();
    EXPECT_EQ(json.value("basemap").toString(), "topo");
    const QJsonArray layers = json.value("gis").toObject().value("layers").toArray();
    ASSERT_EQ(layers.size(), 5);
    EXPECT_EQ(layers.at(0).toObject().value("service").toString(), "xyz");
    EXPECT_FALSE(layers.at(0).toObject().contains("source")) << "a service is no file";
    EXPECT_EQ(layers.at(1).toObject().value("serviceLayers").toString(), "roads,rivers");
    EXPECT_TRUE(layers.at(2).toObject().contains("geojson")) << "drawn items are carried inline";
    EXPECT_EQ(layers.at(4).toObject().value("source").toString(), "stations.geojson");

    doc().clear();
    // Another basemap is set before opening, so "topo" can only have come from the project file.
    ASSERT_TRUE(globe.setBasemap(QStringLiteral("osm")));
    ASSERT_TRUE(bench->openProject(path("web.veskproj")));
    EXPECT_EQ(globe.basemapId(), "topo");
    expectSame(before, kept());
    // Drawn items come back as the drawn-items layer.
    EXPECT_EQ(doc().itemsLayer(GeometryKind::Point, false), doc().layers()[2]);

    // Opening touched no service: layers are drawn from them only on the globe.
    QCoreApplication::processEvents();
    // Pending events were run first, so a request queued while opening had a chance to reach the
    // server before the count is read.
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(WebLayersProject, SessionKeepsTheServiceLayersButNotTheBasemap)
{
    fill();
    ASSERT_TRUE(globe.setBasemap(QStringLiteral("topo")));
    const std::vector<Kept> before = kept();
    bench->saveSession();
    // The file may be read only after this wait, since saveSession() can return before the session
    // is on disk.
    ASSERT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(vesk::test::readFile(GisWorkbench::sessionPath().toStdString())))
            .object();
    EXPECT_FALSE(json.contains("basemap"));

    doc().clear();
    // Differs from the basemap in use at saving; it must still be "osm" after the restore, which
    // shows that the session leaves the basemap alone.
    ASSERT_TRUE(globe.setBasemap(QStringLiteral("osm")));
    bench->restoreSession();
    EXPECT_EQ(globe.basemapId(), "osm");
    expectSame(before, kept());
    EXPECT_EQ(server->requestCount(), 0u);
}

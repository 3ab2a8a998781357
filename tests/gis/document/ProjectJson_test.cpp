// The document's part of a project: layers, styles and periods written by
// toJson and read back by fromJson, files of older saves, and sources that
// are not files on this computer.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <filesystem>

#include "gis/VectorExport.h"
#include "gis/document/GisDocument.h"
#include "gis/document/ProjectJson.h"
#include "tests/support/ResultReading.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

namespace {

// A parse error is reported but does not end the test, because the fatal ASSERT macros need a
// function that returns void. The caller then goes on with an empty object. Valid JSON whose top
// level is an array also gives an empty object, and without a failure.
QJsonObject parse(const char *text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

// Everything follows from the index: feature i has id i + 1, lies at longitude 10 + i and latitude
// 50 + i, and has height 1.5 * i. The second of two points is therefore at longitude 11, which the
// round trip below relies on.
vesk::gis::FeatureSet pointSet(const std::string &name, int count)
{
    vesk::gis::FeatureSet set;
    set.name = name;
    set.kind = GeometryKind::Point;
    set.fields = {{"name", FieldType::Text}, {"height", FieldType::Double}};
    for (int i = 0; i < count; ++i)
        set.features.push_back({i + 1, vesk::gis::makePoint(10 + i, 50 + i), {std::string("p") + std::to_string(i), 1.5 * i}});
    return set;
}

// A GeoJSON data file with `count` points, written by the program's exporter.
QString writeDataFile(const std::filesystem::path &path, int count)
{
    std::string error;
    EXPECT_TRUE(vesk::test::succeeded(vesk::gis::exportFeatureSet(path.string(), pointSet("data", count)), error)) << error;
    return QString::fromStdString(path.string());
}

// Names come in the document's layer order, so comparing the whole list checks order, count and
// renaming at once.
std::vector<QString> names(const GisDocument &doc)
{
    std::vector<QString> out;
    for (const auto &l : doc.layers())
        out.push_back(l->name);
    return out;
}

// Sets one field for each of the 19 keys that styleToJson writes. iconField and labelHaloWidth are
// not among those keys and stay at their defaults here. A new saved field needs a value here and a
// key in the list below.
LayerStyle everyFieldSet()
{
    LayerStyle s;
    // Written as the text "graduated". A missing renderer is read as 0, so a value other than 0
    // shows when the key gets lost.
    s.renderer = 2;
    s.stroke = QColor(1, 2, 3);
    // The alpha of 7 makes the written text show its order: alpha comes first, giving "#07040506".
    s.fill = QColor(4, 5, 6, 7);
    s.width = 3.25;
    s.size = 17;
    s.shape = 4;
    s.field = "height";
    s.ramp = "Magma";
    s.method = 1;
    s.classes = 7;
    s.breaks = {0.5, 2.25, 9};
    // The second category has an empty label and a colour with alpha, and both must survive. Its
    // bytes 70, 40, 50, 60 are 46, 28, 32, 3c in hex, hence "#4628323c".
    s.categories = {{"a", QColor(10, 20, 30)}, {"", QColor(40, 50, 60, 70)}};
    s.labelField = "name";
    s.labelSize = 15;
    s.labelColour = QColor(200, 100, 0);
    // Must be false to prove anything: a missing halo is read as on, so true would come back even
    // if the key were never written.
    s.labelHalo = false;
    s.labelPlate = true;
    s.rotationField = "from_deg";
    s.valueField = "knots";
    return s;
}

} // namespace

TEST(StyleJson, WritesEveryKeyAndReadsItBack)
{
    const LayerStyle style = everyFieldSet();
    const QJsonObject json = styleToJson(style);
    const QStringList keys = {"renderer",   "stroke",      "fill",      "width",         "size",       "shape",      "field",
                              "ramp",       "method",      "classes",   "breaks",        "categories", "labelField", "labelSize",
                              "labelPlate", "labelColour", "labelHalo", "rotationField", "valueField"};
    // The equal count together with the search for each key makes this an exact match: a key added
    // to the writer fails here until it is listed.
    EXPECT_EQ(json.keys().size(), keys.size());
    for (const QString &key : keys)
        EXPECT_TRUE(json.contains(key)) << key.toStdString();
    EXPECT_EQ(json.value("renderer").toString(), "graduated");
    EXPECT_EQ(json.value("fill").toString(), "#07040506");
    // A category is stored as a pair of label and colour, so the inner index 1 is the colour.
    EXPECT_EQ(json.value("categories").toArray().at(1).toArray().at(1).toString(), "#4628323c");

    LayerStyle base;
    base.iconField = "icon";
    base.labelHaloWidth = 3;
    const LayerStyle back = styleFromJson(json, base);
    // Comparing the JSON of both styles covers just the saved fields. The two that are not saved
    // are checked one by one below.
    EXPECT_EQ(styleToJson(back), json);
    EXPECT_EQ(back.iconField, "icon") << "unsaved fields come from the base";
    EXPECT_EQ(back.labelHaloWidth, 3);
}

TEST(StyleJson, MissingAndOutOfRangeValues)
{
    // The base gets values that differ from the fixed defaults, so the checks can tell the two
    // sources apart. Renderer, halo, method and breaks ignore the base when their key is missing,
    // while stroke, fill, ramp and classes are taken from it.
    LayerStyle base = defaultLayerStyle(GeometryKind::Polygon, 1);
    base.renderer = 2;
    base.labelHalo = false;
    base.method = 0;
    base.breaks = {1, 2};
    base.ramp = "Heat";
    base.classes = 9;
    const LayerStyle empty = styleFromJson(QJsonObject(), base);
    EXPECT_EQ(empty.renderer, 0) << "a missing renderer is single, not the base";
    EXPECT_TRUE(empty.labelHalo) << "a missing halo is on, not the base";
    EXPECT_EQ(empty.method, 2) << "a missing method is natural breaks";
    EXPECT_TRUE(empty.breaks.empty());
    EXPECT_EQ(empty.stroke, base.stroke);
    EXPECT_EQ(empty.fill, base.fill);
    EXPECT_EQ(empty.ramp, "Heat");
    EXPECT_EQ(empty.classes, 9);

    const LayerStyle odd =
        styleFromJson(parse(R"({"shape": 12, "method": -1, "classes": 4.5, "stroke": "nonsense", "breaks": [1, "x", 3],
                  "categories": [["a"], "b", ["c", "#00ff00"]], "renderer": "Graduated", "labelSize": 1e12,
                  "size": 1e9})"),
                      base);
    // Whole numbers out of range move to the nearest end: shape 12 becomes 7 and method -1 becomes
    // 0. A value of the wrong form, such as 4.5 classes or an unknown colour name, falls back to
    // the base instead.
    EXPECT_EQ(odd.shape, 7);
    EXPECT_EQ(odd.method, 0);
    EXPECT_EQ(odd.classes, 9) << "a number with a fraction counts as missing";
    EXPECT_EQ(odd.stroke, base.stroke);
    // A text among the breaks becomes 0 and is not dropped, so the later breaks keep their
    // positions.
    EXPECT_EQ(odd.breaks, (std::vector<double>{1, 0, 3}));
    // Malformed categories are kept as well: ["a"] has no colour and gets the grey a0a0a4, and "b"
    // is no pair and gets an empty label. The size is asserted first because the next lines index
    // into the list.
    ASSERT_EQ(odd.categories.size(), 3u);
    EXPECT_EQ(odd.categories[0].colour, QColor(0xa0, 0xa0, 0xa4));
    EXPECT_EQ(odd.categories[1].label, "");
    EXPECT_EQ(odd.categories[2].colour, QColor(0, 255, 0));
    // Renderer names are matched by case: "Graduated" is unknown and gives 0, the single renderer.
    EXPECT_EQ(odd.renderer, 0);
    // Sizes that would make images or class lists of absurd size are held down.
    EXPECT_LE(odd.labelSize, 256);
    EXPECT_LE(odd.size, 1000.0);
    // Two billion still fits a 32-bit int, so this checks the cap itself and not what a conversion
    // does with a number too large.
    EXPECT_LE(styleFromJson(parse(R"({"classes": 2000000000})"), base).classes, 1000);
}

// Five layers go in and four come out, one for each way a layer is stored: by source path, as
// inline GeoJSON, as a picture and as a service. The live layer is the one left out.
TEST(DocumentJson, RoundTripOfEveryKindOfLayer)
{
    const auto folder = vesk::test::makeTempDir("roundtrip");
    const QString dataPath = writeDataFile(folder / "data.geojson", 3);

    GisDocument doc;
    doc.addPeriod("Day 1");
    doc.addPeriod("Night");

    GisLayer referenced;
    referenced.name = "Stations";
    referenced.source = dataPath;
    referenced.features = pointSet("Stations", 3);
    referenced.style = everyFieldSet();
    referenced.visible = false;
    referenced.opacity = 0.4;
    doc.addLayer(std::move(referenced));

    // With no source to point to, a drawn layer has to carry its features inside the project.
    GisLayer drawn;
    drawn.name = "Sketch";
    drawn.editable = true;
    drawn.features = pointSet("Sketch", 2);
    doc.addLayer(std::move(drawn));

    GisLayer live;
    live.name = "Team";
    live.live = true;
    live.features = pointSet("Team", 1);
    doc.addLayer(std::move(live));

    GisLayer picture;
    picture.name = "Slope";
    LayerRaster raster;
    raster.west = 10;
    raster.south = 40;
    raster.east = 12;
    raster.north = 42;
    raster.width = 3;
    raster.height = 2;
    // 3 by 2 pixels of four bytes make 24 values, from 0 to 230, so none wraps in a uint8_t. The
    // alpha bytes (30, 70, 110 and so on) are all below 255, so a detour through premultiplied
    // colours could change the bytes compared below.
    for (int i = 0; i < 24; ++i)
        raster.pixels.push_back(uint8_t(i * 10));
    raster.units = "°";
    raster.ramp = "Terrain";
    raster.lo = -1;
    raster.hi = 35.5;
    // This is a copy, so `raster` still holds its pixels for the comparison after the layer has
    // been moved into the document.
    picture.raster = raster;
    doc.addLayer(std::move(picture));

    GisLayer wms;
    wms.name = "Topo";
    // The largest zoom of 16 differs from the 19 that a service without the key gets, so a lost
    // value would show.
    wms.service = LayerService{"wms", "http://127.0.0.1:1/wms", "topo,roads", 16};
    doc.addLayer(std::move(wms));

    const QJsonObject json = doc.toJson();
    const QJsonArray layers = json.value("layers").toArray();
    // Because "Team" is skipped, the picture is at index 2 and the service at index 3 in the
    // array.
    ASSERT_EQ(layers.size(), 4) << "the live layer is not written";
    const QJsonObject file = layers.at(0).toObject();
    EXPECT_EQ(file.value("source").toString(), dataPath);
    // The set inside the file was exported as "data"; what gets written here is the name used in
    // memory.
    EXPECT_EQ(file.value("sublayer").toString(), "Stations");
    EXPECT_EQ(file.value("geomType").toInt(), 1);
    EXPECT_FALSE(file.contains("geojson"));
    const QJsonObject sketch = layers.at(1).toObject();
    EXPECT_TRUE(sketch.contains("geojson"));
    EXPECT_FALSE(sketch.contains("source"));
    EXPECT_EQ(sketch.value("geomType").toInt(), 1);
    // The order is west, south, east, north, and the reader depends on it.
    EXPECT_EQ(layers.at(2).toObject().value("bounds").toArray(), (QJsonArray{10, 40, 12, 42}));
    EXPECT_EQ(layers.at(3).toObject().value("maxZoom").toInt(), 16);
    // A period is stored as a pair of name and colour. No colour was passed to addPeriod, so this
    // one was chosen by the document.
    EXPECT_EQ(json.value("periods").toArray().at(1).toArray(), (QJsonArray{"Night", "#3b82f6"}));

    GisDocument back;
    // The spies must exist before fromJson runs. The periods are announced once for the whole
    // list, the layers once for each layer added.
    QSignalSpy periods(&back, &GisDocument::periodsChanged);
    QSignalSpy added(&back, &GisDocument::layersChanged);
    EXPECT_TRUE(back.fromJson(json, QString::fromStdString(folder.string())).isEmpty());
    EXPECT_EQ(periods.count(), 1);
    EXPECT_EQ(added.count(), 4);
    ASSERT_EQ(names(back), (std::vector<QString>{"Stations", "Sketch", "Slope", "Topo"}));
    EXPECT_EQ(back.activeId(), back.layers().back()->id) << "the last layer read is active";

    const GisLayer &stations = *back.layers()[0];
    EXPECT_EQ(stations.source, dataPath);
    EXPECT_FALSE(stations.visible);
    EXPECT_EQ(stations.opacity, 0.4);
    EXPECT_EQ(stations.features.features.size(), 3u);
    EXPECT_EQ(styleToJson(stations.style), styleToJson(everyFieldSet()));

    const GisLayer &drawnBack = *back.layers()[1];
    EXPECT_TRUE(drawnBack.editable);
    EXPECT_TRUE(drawnBack.source.isEmpty());
    ASSERT_EQ(drawnBack.features.features.size(), 2u);
    EXPECT_EQ(drawnBack.features.fieldIndex("height"), 1);
    // The second point of pointSet: 10 + 1.
    EXPECT_EQ(drawnBack.features.features[1].geometry.parts[0][0].lon, 11);
    EXPECT_EQ(styleToJson(drawnBack.style), styleToJson(LayerStyle()));

    const GisLayer &slope = *back.layers()[2];
    ASSERT_TRUE(slope.raster);
    EXPECT_EQ(slope.raster->width, 3);
    EXPECT_EQ(slope.raster->height, 2);
    EXPECT_EQ(slope.raster->pixels, raster.pixels);
    EXPECT_EQ(slope.raster->west, 10);
    EXPECT_EQ(slope.raster->north, 42);
    EXPECT_EQ(slope.raster->units, "°");
    EXPECT_EQ(slope.raster->hi, 35.5);

    const GisLayer &topo = *back.layers()[3];
    ASSERT_TRUE(topo.service);
    EXPECT_EQ(topo.service->service, "wms");
    EXPECT_EQ(topo.service->serviceLayers, "topo,roads");
    EXPECT_EQ(topo.service->maxZoom, 16);
    EXPECT_EQ(back.periods().size(), 2u);
    EXPECT_EQ(back.periods()[1].colour, QColor(0x3b, 0x82, 0xf6));
}

// With no feature to infer them from, the geometry kind, the field names and the field types have
// to be stored on their own.
TEST(DocumentJson, AnEmptyDrawnLayerKeepsItsFieldsAndStyle)
{
    GisDocument doc;
    GisLayer empty;
    empty.name = "Clues";
    empty.editable = true;
    empty.features.kind = GeometryKind::Line;
    empty.features.fields = {{"note", FieldType::Text}, {"count", FieldType::Integer}, {"seen", FieldType::Date}};
    empty.style.width = 6;
    empty.style.labelField = "note";
    doc.addLayer(std::move(empty));

    GisDocument back;
    back.fromJson(doc.toJson(), QDir::tempPath());
    ASSERT_EQ(back.layers().size(), 1u);
    const GisLayer &layer = *back.layers()[0];
    EXPECT_EQ(layer.name, "Clues");
    EXPECT_TRUE(layer.editable);
    EXPECT_EQ(layer.features.kind, GeometryKind::Line);
    ASSERT_EQ(layer.features.fields.size(), 3u);
    EXPECT_EQ(layer.features.fields[1].name, "count");
    EXPECT_EQ(layer.features.fields[1].type, FieldType::Integer);
    EXPECT_EQ(layer.features.fields[2].type, FieldType::Date);
    EXPECT_TRUE(layer.features.features.empty());
    EXPECT_EQ(layer.style.width, 6);
    EXPECT_EQ(layer.style.labelField, "note");
}

TEST(DocumentJson, FileOfAnOlderSave)
{
    const auto folder = vesk::test::makeTempDir("older");
    writeDataFile(folder / "points.geojson", 2);
    // Written before empty layers kept their fields: such a layer is not
    // restored, and everything else still loads.
    const QJsonObject json = parse(R"({
      "periods": ["bare", ["Day 2", "no colour"], ["Day 3", "#112233"]],
      "layers": [
        {"name": "Both", "service": "xyz", "url": "https://tiles/{z}/{x}/{y}.png", "raster": "AAAA"},
        {"name": "Three bounds", "raster": "iVBORw0KGgo=", "bounds": [1, 2, 3]},
        {"name": "Broken picture", "raster": "not a png", "bounds": [1, 2, 3, 4]},
        {"name": "Empty drawn", "editable": true, "geomType": 1,
         "geojson": "{\"type\": \"FeatureCollection\", \"features\": []}"},
        {"name": "Points", "source": "points.geojson", "sublayer": "gone", "geomType": 1,
         "style": {"fill": "#ff0000", "shape": 3}},
        {"name": "Points", "source": "points.geojson", "geomType": 2},
        {"name": "Missing", "source": "nowhere.shp", "geomType": 1},
        {"name": "No source"},
        7
      ]})");
    GisDocument doc;
    // Of the nine entries two survive, yet nothing is reported: missing files, bad pictures and
    // entries that are no object are dropped silently. The list returned names refused sources, as
    // the network test below shows. The second "Points" is dropped because it asks for kind 2 in a
    // file of points.
    EXPECT_TRUE(doc.fromJson(json, QString::fromStdString(folder.string())).isEmpty());
    ASSERT_EQ(names(doc), (std::vector<QString>{"Both", "Points"}));
    EXPECT_TRUE(doc.layers()[0]->service) << "service wins over raster";
    EXPECT_EQ(doc.layers()[0]->service->maxZoom, 19);
    const GisLayer &points = *doc.layers()[1];
    EXPECT_EQ(points.features.features.size(), 2u) << "an unknown sub-layer falls back to the stored kind";
    // A relative source is resolved against the project's folder, and the layer keeps the full
    // path.
    EXPECT_EQ(points.source, QDir(QString::fromStdString(folder.string())).filePath("points.geojson"));
    EXPECT_EQ(points.style.fill, QColor(255, 0, 0));
    EXPECT_EQ(points.style.shape, 3);
    ASSERT_EQ(doc.periods().size(), 3u);
    // A period that is not a pair still takes its place, with an empty name and red. A colour that
    // can't be read also gives red, but the name is kept.
    EXPECT_EQ(doc.periods()[0].name, "");
    EXPECT_EQ(doc.periods()[0].colour, QColor(255, 0, 0));
    EXPECT_EQ(doc.periods()[1].colour, QColor(255, 0, 0));
    EXPECT_EQ(doc.periods()[2].colour, QColor(0x11, 0x22, 0x33));
}

TEST(DocumentJson, DuplicateNamesAndAppendingWithoutClearing)
{
    const QJsonObject json = parse(R"({"layers": [
        {"name": "Area", "service": "xyz", "url": "u"},
        {"name": "Area", "service": "xyz", "url": "u"}]})");
    GisDocument doc;
    doc.addPeriod("Kept?");
    doc.fromJson(json, QString());
    doc.fromJson(json, QString());
    // The second call appends to the first, and each name already taken gets the next number,
    // counted across both calls.
    EXPECT_EQ(names(doc), (std::vector<QString>{"Area", "Area (2)", "Area (3)", "Area (4)"}));
    EXPECT_TRUE(doc.periods().empty()) << "periods are replaced by the file's";
}

TEST(DocumentJson, SourcesThatAreNotLocalFilesAreRefusedWithoutNetworkAccess)
{
    // Any path is answered with a valid point layer, so a source that slipped through would be
    // counted as a request and could also load as a layer.
    vesk::test::LoopbackHttpServer server([](const vesk::test::LoopbackHttpServer::Request &) {
        vesk::test::LoopbackHttpServer::Response r;
        r.headers = {{"Content-Type", "application/geo+json"}};
        r.body = R"({"type": "FeatureCollection", "features": [
            {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]})";
        return r;
    });
    const auto folder = vesk::test::makeTempDir("network");
    const QString url = QString::fromStdString(server.url("/data.geojson"));

    // A local file that would make GDAL read from the network on its own.
    const std::string vrt = "<OGRVRTDataSource><OGRVRTLayer name=\"remote\"><SrcDataSource>/vsicurl/" + url.toStdString() +
                            "</SrcDataSource></OGRVRTLayer></OGRVRTDataSource>";
    vesk::test::writeFile(folder / "remote.vrt", vrt);
    const std::string crsLink = R"({"type": "FeatureCollection", "crs": {"type": "link", "properties":
        {"href": ")" + server.url("/crs.wkt") +
                                R"(", "type": "ogcwkt"}}, "features": [
        {"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]})";

    QJsonArray layers;
    // Five spellings of a remote source: a plain URL, a GDAL network prefix, such a prefix in
    // capitals, a driver prefix before the URL, and a relative path that climbs to the root to end
    // in /vsicurl/.
    for (const QString &source : {url, "/vsicurl/" + url, QStringLiteral("/VSIS3/bucket/key.geojson"), "WFS:" + url,
                                  QStringLiteral("../../../../../../../../vsicurl/") + url})
        layers.append(QJsonObject{{"name", "Remote"}, {"source", source}, {"geomType", 1}});
    // This path is a local file and looks harmless by name; what it points at is found out when it
    // is read.
    layers.append(QJsonObject{{"name", "Local VRT"}, {"source", "remote.vrt"}, {"geomType", 1}});
    layers.append(QJsonObject{{"name", "Linked CRS"}, {"geojson", QString::fromStdString(crsLink)}, {"geomType", 1}});

    GisDocument doc;
    const QStringList refused = doc.fromJson(QJsonObject{{"layers", layers}}, QString::fromStdString(folder.string()));
    // The five remote paths and the VRT. The layer with the linked CRS has no source and is not
    // among them, but the request count below covers its link too.
    ASSERT_EQ(refused.size(), 6);
    EXPECT_EQ(refused[0], "The layer \"Remote\" was not loaded: its source " + url + " is not a file on this computer.");
    EXPECT_EQ(refused[5], "The layer \"Local VRT\" was not loaded: its source remote.vrt is not a file on this computer.");
    EXPECT_EQ(server.requestCount(), 0u) << "GDAL reached the network";
    for (const auto &layer : doc.layers())
        EXPECT_NE(layer->name, "Local VRT");
    // Packages on this computer are still read while the network is off.
    writeDataFile(folder / "inside.geojson", 2);
    // Needs python3 on the machine. Changing into the folder first stores the file in the archive
    // under its bare name.
    ASSERT_EQ(vesk::test::runCommand("cd '" + folder.string() +
                                     "' && python3 -c \"import zipfile; zipfile.ZipFile('pack.zip', 'w')"
                                     ".write('inside.geojson')\""),
              0);
    GisDocument packed;
    packed.fromJson(QJsonObject{{"layers", QJsonArray{QJsonObject{{"name", "Packed"}, {"source", "pack.zip"}, {"geomType", 1}}}}},
                    QString::fromStdString(folder.string()));
    ASSERT_EQ(packed.layers().size(), 1u);
    EXPECT_EQ(packed.layers()[0]->features.features.size(), 2u);

    // Neither of these two files is created here, so a path counts as local without the file
    // having to exist. A network prefix is also found when it is nested inside an archive prefix.
    EXPECT_TRUE(isLocalSourcePath("/home/user/data/roads.shp"));
    EXPECT_TRUE(isLocalSourcePath("roads.shp"));
    EXPECT_FALSE(isLocalSourcePath("/vsizip//vsicurl/http://x/y.zip"));
    EXPECT_FALSE(isLocalSourcePath("ftp://host/file.gpkg"));
}

TEST(DocumentJson, RasterLayersNeedAReadablePictureAndFourBounds)
{
    QImage picture(2, 1, QImage::Format_RGBA8888);
    picture.setPixelColor(0, 0, QColor(255, 0, 0, 255));
    // Half-transparent blue tells the two pixel formats apart: premultiplied, its blue would be
    // 128 and not 255.
    picture.setPixelColor(1, 0, QColor(0, 0, 255, 128));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const QString base64 = QString::fromLatin1(png.toBase64());

    // Raster and bounds are JSON values so that a case can hold the wrong type. The expected
    // bounds are read just for cases that are kept.
    struct Case {
        const char *what;
        QJsonValue raster;
        QJsonValue bounds;
        bool kept;
        std::vector<double> westSouthEastNorth;
    };
    const std::vector<Case> cases = {
        {"four numbers", base64, QJsonArray{1, 2, 3, 4}, true, {1, 2, 3, 4}},
        {"a text among them", base64, QJsonArray{1, "x", 3, 4}, true, {1, 0, 3, 4}},
        {"three numbers", base64, QJsonArray{1, 2, 3}, false, {}},
        {"five numbers", base64, QJsonArray{1, 2, 3, 4, 5}, false, {}},
        {"no array", base64, QJsonObject{{"west", 1}}, false, {}},
        {"no bounds", base64, QJsonValue(QJsonValue::Undefined), false, {}},
        {"not a picture", QString::fromLatin1(QByteArray("not a png").toBase64()), QJsonArray{1, 2, 3, 4}, false, {}},
        {"not a text", 12, QJsonArray{1, 2, 3, 4}, false, {}},
    };
    for (const Case &c : cases) {
        QJsonObject layer{{"name", "Picture"}, {"raster", c.raster}, {"units", "m"}};
        // Undefined stands for a layer that lacks the key altogether.
        if (!c.bounds.isUndefined())
            layer.insert("bounds", c.bounds);
        GisDocument doc;
        doc.fromJson(QJsonObject{{"layers", QJsonArray{layer, QJsonObject{{"name", "After"}, {"service", "xyz"}}}}}, QString());
        // Asserted, because the lines below take the last layer and, for a kept case, the raster
        // of the first.
        ASSERT_EQ(doc.layers().size(), c.kept ? 2u : 1u) << c.what;
        EXPECT_EQ(doc.layers().back()->name, "After") << c.what << ": the other layers still load";
        if (!c.kept)
            continue;
        const LayerRaster &r = *doc.layers()[0]->raster;
        EXPECT_EQ((std::vector<double>{r.west, r.south, r.east, r.north}), c.westSouthEastNorth) << c.what;
        EXPECT_EQ(r.width, 2);
        EXPECT_EQ(r.height, 1);
        EXPECT_EQ(r.pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 128})) << "RGBA, not premultiplied";
        EXPECT_EQ(r.units, "m");
        EXPECT_EQ(styleToJson(doc.layers()[0]->style), styleToJson(LayerStyle())) << "a picture has the plain style";
    }
}

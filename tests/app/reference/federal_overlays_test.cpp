// The map-service overlays on an engine that records its calls: which layer
// each kind of catalogue entry becomes, one layer per shown id, removal,
// refused layers, credit lines, and the drawing file's replacement drawings.
#include "app/reference/FederalOverlays.h"
#include "tests/map/document/RecordingMapFacade.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using vesk::app::reference::FederalOverlays;
using vesk::map::engine::LayerKind;
using vesk::test::RecordingMapFacade;

namespace {

// Puts the text in a file under a temporary directory and returns the path as the QString the
// FederalOverlays constructor takes. The text is written as given, so the tests can pass broken or
// empty JSON through it as well as good drawings.
QString writeDrawing(const std::string &name, const std::string &text)
{
    const auto path = vesk::test::makeTempDir("federal") / name;
    vesk::test::writeFile(path, text);
    return QString::fromStdString(path.string());
}

// A path to a file that is not written here, so an overlay built on it starts with no replacement
// drawings. Tests about layers, signals and credits use it so that their results depend on the
// catalogue alone.
QString noDrawing() { return QString::fromStdString((vesk::test::makeTempDir("federal") / "absent.json").string()); }

// Counts the recorded calls that begin with the prefix: rfind with position 0 can match only at
// the start of the string. Callers include the opening bracket, as in "addLayer(", so that a
// longer method name with the same beginning is not counted.
size_t countCalls(const RecordingMapFacade &engine, const std::string &prefix)
{
    return size_t(std::count_if(engine.calls.begin(), engine.calls.end(),
                                [&](const std::string &call) { return call.rfind(prefix, 0) == 0; }));
}

} // namespace

TEST(FederalOverlays, EachKindOfEntryBecomesItsEngineLayer)
{
    // What one catalogue entry must hand to the engine. The fields are compared with the recorded
    // call text, the layer source and the layer options.
    struct Case {
        const char *id;
        LayerKind kind;
        std::string name;
        std::string source;
        // Without a value the option itself must be unset, which is not the same as an empty list.
        std::optional<std::string> layers;
        bool wms;
        int minZoom, maxZoom;
        // Kept as text because it is compared inside the recorded call, so it must be spelled as
        // the recording engine prints the number.
        std::string opacity;
    };
    // The cases cover a map service with a "show:" list, one with no list, a WMS service whose
    // layer is a plain name, and two tiled sources. The tiled ones differ in placeholder order:
    // {z}/{x}/{y} against {z}/{y}/{x}, and each must arrive in its own order.
    const Case cases[] = {
        {"tnmTrails", LayerKind::MapService, "Trails nationwide (USGS)",
         "https://carto.nationalmap.gov/arcgis/rest/services/transportation/MapServer", "show:5,11,24,37", false, 6, 16, "0.9"},
        {"usfsTrails", LayerKind::MapService, "Trails on national forests (USFS)",
         "https://apps.fs.usda.gov/arcx/rest/services/EDW/EDW_TrailNFSPublish_01/MapServer", std::nullopt, false, 11, 16, "0.9"},
        {"nlcdLandCover", LayerKind::MapService, "Land cover (NLCD)", "https://www.mrlc.gov/geoserver/mrlc_display/wms",
         "NLCD_2021_Land_Cover_L48", true, 6, 16, "0.45"},
        // A bare tile-server address gets the tile path; one with a
        // placeholder is used as it stands.
        {"cdlCropland", LayerKind::Imagery, "Cropland (USDA CDL)", "https://api.quorvale.app/v1/tiles/cdl/{z}/{x}/{y}.png",
         std::nullopt, false, 8, 16, "0.45"},
        {"usgsShadedRelief", LayerKind::Imagery, "Shaded relief (USGS, US only)",
         "https://basemap.nationalmap.gov/arcgis/rest/services/USGSShadedReliefOnly/MapServer/tile/{z}/{y}/{x}", std::nullopt,
         false, 0, 16, "0.55"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // A new engine for each case keeps the call list down to this entry's own calls, which
        // lets the whole list be compared below.
        RecordingMapFacade engine;
        FederalOverlays overlays(&engine, nullptr, noDrawing(), nullptr);
        overlays.setLayerVisible(c.id, true);
        const quint64 layer = overlays.layerOf(c.id);
        // Zero is what layerOf gives for an overlay that is not shown. The test stops here in that
        // case because the id is the key for every lookup below.
        ASSERT_NE(layer, 0u);
        // Comparing the complete list also rejects extra calls and a changed order. The opacity
        // call has to come second because it needs the id that addLayer returned: for tnmTrails,
        // an addLayer with the title and "=id", then setLayerOpacity with that id and 0.9.
        EXPECT_EQ(engine.calls, (std::vector<std::string>{"addLayer(" + std::to_string(int(c.kind)) + "," + c.name +
                                                              ")=" + std::to_string(layer),
                                                          "setLayerOpacity(" + std::to_string(layer) + "," + c.opacity + ")"}));
        EXPECT_EQ(engine.layerSources[layer], c.source);
        const vesk::map::engine::LayerOptions &options = engine.layerOptions[layer];
        EXPECT_EQ(options.serviceLayers, c.layers);
        // There is no drawing file in this test, so the option stays unset even for the map
        // services.
        EXPECT_FALSE(options.serviceDynamicLayers);
        EXPECT_EQ(options.serviceIsWms, c.wms);
        EXPECT_EQ(options.minZoom, c.minZoom);
        EXPECT_EQ(options.maxZoom, c.maxZoom);
        // These last three expectations are the same for every case; the image format is set even
        // on layers that are not WMS.
        EXPECT_EQ(options.tileSize, 256);
        EXPECT_EQ(options.wmsFormat, "image/png");
        EXPECT_FALSE(options.styleJson);
    }

    // The address with a bounding-box placeholder stays as it is too.
    RecordingMapFacade engine;
    FederalOverlays overlays(&engine, nullptr, noDrawing(), nullptr);
    overlays.setLayerVisible("usgs3depTint", true);
    const std::string source = engine.layerSources[overlays.layerOf("usgs3depTint")];
    // Only the start of the address is fixed, up to the first parameter after the bounding box;
    // the rest of the query is left open and printed on failure.
    EXPECT_EQ(source.rfind("https://elevation.nationalmap.gov/arcgis/rest/services/3DEPElevation/ImageServer/exportImage"
                           "?bbox={bbox-epsg-3857}&",
                           0),
              0u)
        << source;
    // Had the bounding-box placeholder gone unnoticed, the address would have been treated as a
    // bare tile server and given this path.
    EXPECT_EQ(source.find("{z}/{x}/{y}.png"), std::string::npos) << source;
}

TEST(FederalOverlays, ShowingAndRemovingChangeTheEngineOnlyWhenTheStateChanges)
{
    RecordingMapFacade engine;
    FederalOverlays overlays(&engine, nullptr, noDrawing(), nullptr);
    // The spies are connected after construction, so the counts below cover only what the
    // setLayerVisible calls emit.
    QSignalSpy changed(&overlays, &FederalOverlays::attributionsChanged);
    QSignalSpy messages(&overlays, &FederalOverlays::message);

    overlays.setLayerVisible("femaFlood", false); // not shown: nothing
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(changed.count(), 0);

    overlays.setLayerVisible("femaFlood", true);
    overlays.setLayerVisible("femaFlood", true); // already shown: no second layer
    EXPECT_EQ(countCalls(engine, "addLayer("), 1u);
    EXPECT_EQ(changed.count(), 1);
    // Kept for the removal check and for the comparison at the end, since layerOf returns 0 once
    // the overlay is hidden.
    const quint64 layer = overlays.layerOf("femaFlood");
    EXPECT_EQ(engine.liveLayers.count(layer), 1u);

    overlays.setLayerVisible("femaFlood", false);
    EXPECT_EQ(engine.calls.back(), "removeLayer(" + std::to_string(layer) + ")");
    EXPECT_EQ(engine.liveLayers.count(layer), 0u);
    EXPECT_EQ(overlays.layerOf("femaFlood"), 0u);
    EXPECT_EQ(changed.count(), 2);
    overlays.setLayerVisible("femaFlood", false);
    // The second hide finds nothing shown, so the removal count stays at one and the signal count
    // at two: one for showing, one for hiding.
    EXPECT_EQ(countCalls(engine, "removeLayer("), 1u);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(messages.count(), 0);

    // Showing it again makes a new layer.
    overlays.setLayerVisible("femaFlood", true);
    EXPECT_NE(overlays.layerOf("femaFlood"), 0u);
    // The id differs from the first one, so a caller that stores an id must ask layerOf again
    // after the overlay has been hidden and shown.
    EXPECT_NE(overlays.layerOf("femaFlood"), layer);
}

TEST(FederalOverlays, AnIdTheCatalogueLacksIsNamedAndChangesNothing)
{
    RecordingMapFacade engine;
    FederalOverlays overlays(&engine, nullptr, noDrawing(), nullptr);
    QSignalSpy changed(&overlays, &FederalOverlays::attributionsChanged);
    QSignalSpy messages(&overlays, &FederalOverlays::message);
    // The three ids differ from a real one by letter case, by being empty and by a trailing space;
    // none of them is trimmed or folded into a match.
    for (const char *id : {"tnmtrails", "", "tnmTrails "}) { // the match is exact and case-sensitive
        SCOPED_TRACE(id);
        // Cleared for each id so that the expected count of one belongs to this call alone.
        messages.clear();
        overlays.setLayerVisible(id, true);
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages[0][0].toString(), QStringLiteral("No map service called \"%1\".").arg(id));
    }
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(overlays.attributions().isEmpty());
}

TEST(FederalOverlays, ARefusedLayerStaysOffAndIsTriedAgain)
{
    RecordingMapFacade engine;
    // The recording engine refuses by the layer's title, not by the catalogue id used with
    // setLayerVisible.
    engine.refuse.insert("Wetlands (NWI)");
    FederalOverlays overlays(&engine, nullptr, noDrawing(), nullptr);
    QSignalSpy changed(&overlays, &FederalOverlays::attributionsChanged);
    QSignalSpy messages(&overlays, &FederalOverlays::message);
    overlays.setLayerVisible("nwiWetlands", true);
    EXPECT_EQ(overlays.layerOf("nwiWetlands"), 0u);
    // With no layer id there is nothing to set an opacity on, so the second of the usual two calls
    // must be left out.
    EXPECT_EQ(countCalls(engine, "setLayerOpacity("), 0u);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(messages.count(), 0) << "the engine reports its own reason";
    EXPECT_TRUE(overlays.attributions().isEmpty());
    // A refused layer must not be remembered as shown, or hiding it would ask the engine to remove
    // a layer it does not have.
    overlays.setLayerVisible("nwiWetlands", false); // not shown: no removal
    EXPECT_EQ(countCalls(engine, "removeLayer("), 0u);

    engine.refuse.clear();
    // The refusal is not remembered either: the same request now reaches the engine again, and
    // this first success is the only one that emits attributionsChanged.
    overlays.setLayerVisible("nwiWetlands", true);
    EXPECT_NE(overlays.layerOf("nwiWetlands"), 0u);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(overlays.attributions(), QStringList{"© USFWS NWI"});
}

TEST(FederalOverlays, CreditLinesFollowTheShownOverlaysInIdOrderEachOnce)
{
    RecordingMapFacade engine;
    FederalOverlays overlays(&engine, nullptr, noDrawing(), nullptr);
    // The overlays are switched on in an order unlike the expected credits, so a list kept in
    // order of showing would fail.
    overlays.setLayerVisible("usfsTrails", true);
    overlays.setLayerVisible("tnmTrails", true);
    overlays.setLayerVisible("tnmRoads", true); // the same credit as the trails
    overlays.setLayerVisible("femaFlood", true);
    // Byte order of the ids: femaFlood, tnmRoads, tnmTrails, usfsTrails.
    EXPECT_EQ(overlays.attributions(), (QStringList{"© FEMA NFHL", "© USGS The National Map", "© USDA Forest Service"}));
    // The National Map line stays because tnmTrails is still shown and has the same credit; it
    // goes only when the last overlay that uses it is hidden.
    overlays.setLayerVisible("tnmRoads", false);
    EXPECT_EQ(overlays.attributions(), (QStringList{"© FEMA NFHL", "© USGS The National Map", "© USDA Forest Service"}));
    overlays.setLayerVisible("tnmTrails", false);
    overlays.setLayerVisible("femaFlood", false);
    EXPECT_EQ(overlays.attributions(), QStringList{"© USDA Forest Service"});
}

TEST(FederalOverlays, TheDrawingFileGivesReplacementDrawings)
{
    // Only tnmRoads is usable. The others have an empty list, a string in place of an object, no
    // "dynamicLayers" key, and an object where the list should be; each is passed over without
    // spoiling the good entry.
    const std::string drawing = R"({"tnmRoads": {"dynamicLayers": [ {"id": 101, "source": {"type": "mapLayer", "mapLayerId": 29},
                                                   "drawingInfo": {"showLabels": false}} ]},
        "femaFlood": {"dynamicLayers": []},
        "tnmTrails": "not an object",
        "usfsRoads": {"layers": [1]},
        "gnisNames": {"dynamicLayers": {"id": 1}}})";
    RecordingMapFacade engine;
    FederalOverlays overlays(&engine, nullptr, writeDrawing("drawing.json", drawing), nullptr);
    ASSERT_EQ(overlays.drawings().size(), 1);
    const QString compact = overlays.drawings().value("tnmRoads");
    // The drawing is stored without spaces and with its keys in alphabetical order, so
    // "drawingInfo" comes before "id" although the file has them the other way round.
    EXPECT_EQ(compact.toStdString(),
              R"([{"drawingInfo":{"showLabels":false},"id":101,"source":{"mapLayerId":29,"type":"mapLayer"}}])");
    overlays.setLayerVisible("tnmRoads", true);
    overlays.setLayerVisible("femaFlood", true);
    const vesk::map::engine::LayerOptions &roads = engine.layerOptions[overlays.layerOf("tnmRoads")];
    // The engine receives the stored text unchanged, and the catalogue's layer list is still set
    // beside it.
    EXPECT_EQ(roads.serviceDynamicLayers, compact.toStdString());
    EXPECT_EQ(roads.serviceLayers, "show:29,30,31,32,33,35,36");
    // An empty drawing counts as none: the layer list is used.
    const vesk::map::engine::LayerOptions &flood = engine.layerOptions[overlays.layerOf("femaFlood")];
    EXPECT_FALSE(flood.serviceDynamicLayers);
    EXPECT_EQ(flood.serviceLayers, "show:28");

    // The brackets balance and the outer shape is that of a usable drawing, so the 400 nested
    // lists are the only reason for this file to be rejected.
    const std::string deep = "{\"tnmRoads\": {\"dynamicLayers\": [" + std::string(400, '[') + std::string(400, ']') + "]}}";
    struct Unusable {
        const char *what;
        QString path;
    };
    // The array case wraps an otherwise good object in a list, and the case that is not JSON lacks
    // just its last closing brace.
    const Unusable unusable[] = {
        {"missing", noDrawing()},
        {"an array", writeDrawing("array.json", R"([{"tnmRoads": {"dynamicLayers": [{"id": 1}]}}])")},
        {"not JSON", writeDrawing("broken.json", R"({"tnmRoads": {"dynamicLayers": [{"id": 1}]})")},
        {"nested too deep", writeDrawing("deep.json", deep)},
        {"empty", writeDrawing("empty.json", "")},
    };
    for (const Unusable &u : unusable) {
        SCOPED_TRACE(u.what);
        RecordingMapFacade other;
        FederalOverlays plain(&other, nullptr, u.path, nullptr);
        EXPECT_TRUE(plain.drawings().isEmpty());
        plain.setLayerVisible("tnmRoads", true);
        EXPECT_FALSE(other.layerOptions[plain.layerOf("tnmRoads")].serviceDynamicLayers);
    }
}

TEST(FederalOverlays, TheShippedDrawingFileIsAnObjectWithNoDrawings)
{
    const QString path = vesk::app::reference::federalDrawingPath();
    ASSERT_FALSE(path.isEmpty()) << "federal-drawing.json is shipped";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Checked separately because drawings() is empty for an unreadable file as well. Only this
    // line tells a well-formed file without drawings from a broken one.
    EXPECT_TRUE(document.isObject());
    RecordingMapFacade engine;
    FederalOverlays overlays(&engine, nullptr, path, nullptr);
    EXPECT_TRUE(overlays.drawings().isEmpty());
}

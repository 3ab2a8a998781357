// The document on the globe: every engine call the mirror makes for each
// kind of document change, and the feature records it builds.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <utility>

#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"
#include "map/document/SymbolImages.h"
#include "tests/map/document/RecordingMapFacade.h"

using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
using Calls = std::vector<std::string>;

namespace {

// Feature i sits at longitude i and latitude i, with id i + 1, the text "x" and the number i. The
// text is the same for all of them on purpose: tests below count on one label image being shared.
// With a count of 0 the layer has its fields but no features, so a test can push its own.
GisLayer pointLayer(const QString &name, int count = 0)
{
    GisLayer layer;
    layer.name = name;
    layer.features.kind = GeometryKind::Point;
    layer.features.fields = {{"label", FieldType::Text}, {"value", FieldType::Double}};
    for (int i = 0; i < count; ++i)
        layer.features.features.push_back({i + 1, vesk::gis::makePoint(i, i), {std::string("x"), double(i)}});
    return layer;
}

// All squares have the same place and text. The ring lists four corners and does not repeat the
// first, and each feature is a single polygon, so one feature counts as one highlighted part in
// the test of the highlight limit.
GisLayer squares(const QString &name, int count)
{
    GisLayer layer;
    layer.name = name;
    layer.features.kind = GeometryKind::Polygon;
    layer.features.fields = {{"kind", FieldType::Text}};
    for (int i = 0; i < count; ++i) {
        vesk::gis::Geometry g = vesk::gis::makePolygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        layer.features.features.push_back({i + 1, std::move(g), {std::string("k")}});
    }
    return layer;
}

// A document, a recording engine and the mirror between them. The mirror is given pointers to the
// document and the engine, so it is declared after both and is destroyed before them.
struct Mirror : ::testing::Test {
    GisDocument doc;
    vesk::test::RecordingMapFacade engine;
    // The view reads this through a captured pointer each time it is asked, so a test may change
    // it after SetUp; images made from then on follow the new ratio.
    double ratio = 1.0;
    std::unique_ptr<vesk::map::document::GisMap> map;

    // Runs before each test with an empty document. The view's font function is left unset, and
    // the mirror has to make labels without it.
    void SetUp() override
    {
        vesk::map::document::GisMapView view;
        view.engine = &engine;
        // Repaint requests go into the same list as the engine calls, so the expected lists also
        // fix where a repaint falls among them.
        view.repaint = [this] { engine.calls.push_back("repaint"); };
        view.devicePixelRatio = [this] { return ratio; };
        map = std::make_unique<vesk::map::document::GisMap>(&doc, view);
    }
    // Hands out the calls made since the last take and leaves the list empty, so a comparison sees
    // just the calls of the change before it. A test that skips earlier calls has to take them
    // first.
    Calls take() { return std::exchange(engine.calls, {}); }
    // Looks the records up by the engine's layer id, which may differ from the document's: a layer
    // refused at first gets its engine id later than layers added after it.
    const std::vector<vesk::map::engine::MapFeature> &records(uint64_t docId) { return engine.features[map->engineLayer(docId)]; }
    // The id is the index in the recorder's list, and at() throws for -1, the id of a record
    // without a marker. The reference is good only until another icon is added.
    const vesk::map::engine::MapIcon &icon(int id) { return engine.icons.at(std::size_t(id)); }
};

} // namespace

// The steps run on one document and build on each other, so their order matters. Document and
// engine ids both run 1, 2, 3 in the order of adding, which is why the steps can name layers by
// plain numbers.
TEST_F(Mirror, EachDocumentChangeMakesTheseEngineCalls)
{
    struct Step {
        const char *what;
        std::function<void(GisDocument &)> change;
        // The exact calls in their exact order; a call too many fails the step just as a missing
        // one does.
        Calls expected;
    };
    // A change of selection alone gives setHighlights and one repaint; most layer changes end with
    // that pair and one repaint more. The icon of layer B is added before the layer, since the
    // records handed over carry the icon's id, and its three points share that one icon. The empty
    // layers make none.
    const std::vector<Step> steps = {
        {"an empty vector layer",
         [](GisDocument &d) { d.addLayer(pointLayer("A")); },
         {"addFeatureLayer(A,0)=1", "setLayerVisible(1,true)", "setLayerOpacity(1,1)", "orderFeatureLayers(1)",
          "setHighlights(0)", "repaint", "repaint"}},
        {"a layer with features",
         [](GisDocument &d) { d.addLayer(pointLayer("B", 3)); },
         {"addIcon=0", "addFeatureLayer(B,3)=2", "setLayerVisible(2,true)", "setLayerOpacity(2,1)", "orderFeatureLayers(1,2)",
          "setHighlights(0)", "repaint", "repaint"}},
        {"a third layer",
         [](GisDocument &d) { d.addLayer(pointLayer("C")); },
         {"addFeatureLayer(C,0)=3", "setLayerVisible(3,true)", "setLayerOpacity(3,1)", "orderFeatureLayers(1,2,3)",
          "setHighlights(0)", "repaint", "repaint"}},
        {"a rename",
         [](GisDocument &d) { d.renameLayer(1, "A renamed"); },
         {"orderFeatureLayers(1,2,3)", "setHighlights(0)", "repaint", "repaint"}},
        {"a move",
         [](GisDocument &d) { d.moveLayer(1, +2); },
         {"orderFeatureLayers(2,3,1)", "setHighlights(0)", "repaint", "repaint"}},
        {"hiding",
         [](GisDocument &d) { d.setVisible(2, false); },
         {"setLayerVisible(2,false)", "setLayerOpacity(2,1)", "setHighlights(0)", "repaint", "repaint"}},
        {"opacity",
         [](GisDocument &d) { d.setOpacity(2, 0.5); },
         {"setLayerVisible(2,false)", "setLayerOpacity(2,0.5)", "setHighlights(0)", "repaint", "repaint"}},
        {"a selection in a hidden layer",
         [](GisDocument &d) {
             // Two of the three features are selected, but a hidden layer highlights nothing, so
             // the count is 0. The selection itself stays in the document: the next step shows the
             // layer again and the count becomes 2.
             d.setSelection(2, {0, 2});
         },
         {"setHighlights(0)", "repaint"}},
        {"showing it again",
         [](GisDocument &d) { d.setVisible(2, true); },
         {"setLayerVisible(2,true)", "setLayerOpacity(2,0.5)", "setHighlights(2)", "repaint", "repaint"}},
        {"changed features",
         [](GisDocument &d) { d.setGeometry(2, 0, d.layer(2)->features.features[0].geometry); },
         {"setFeatures(2,3)", "setLayerVisible(2,true)", "setLayerOpacity(2,0.5)", "setHighlights(2)", "repaint", "repaint",
          "setHighlights(2)", "repaint"}},
        {"changed style",
         [](GisDocument &d) { d.setStyle(2, d.layer(2)->style); },
         {"setFeatures(2,3)", "setLayerVisible(2,true)", "setLayerOpacity(2,0.5)", "setHighlights(2)", "repaint", "repaint"}},
        {"a change of an unknown id", [](GisDocument &d) { emit d.layerChanged(99); }, {"setHighlights(2)", "repaint"}},
        {"a style change of an unknown id", [](GisDocument &d) { emit d.styleChanged(99); }, {}},
        {"a new active layer", [](GisDocument &d) { d.setActive(1); }, {}},
        {"a period", [](GisDocument &d) { d.addPeriod("P"); }, {}},
        {"removing the middle layer",
         [](GisDocument &d) { d.removeLayer(3); },
         {"removeLayer(3)", "orderFeatureLayers(2,1)", "setHighlights(2)", "repaint", "repaint"}},
        {"clearing",
         [](GisDocument &d) { d.clear(); },
         {"removeLayer(1)", "removeLayer(2)", "orderFeatureLayers()", "setHighlights(0)", "repaint", "repaint"}},
    };
    // The change is made and its calls are taken at once, so nothing spills into the next step.
    // EXPECT lets later steps run after a failed one, though they start from the same document
    // state either way.
    for (const Step &step : steps) {
        step.change(doc);
        EXPECT_EQ(take(), step.expected) << step.what;
    }
}

// Engine ids are given out across all kinds of layer, here 1 to 4, while the order call names
// feature layers alone. It is made after each added layer even when it has nothing to order, as
// after the picture.
TEST_F(Mirror, RasterAndServiceLayersKeepOutOfTheFeatureOrder)
{
    GisLayer picture;
    picture.name = "Slope";
    // The first and fourth numbers come back below as the south and east edges. The four bytes are
    // the picture's pixels, which have to reach the engine unchanged.
    picture.raster = LayerRaster{40, 10, 42, 12, 1, 1, {1, 2, 3, 4}, "deg", "Terrain", 0, 45};
    GisLayer wms;
    wms.name = "Topo";
    wms.service = LayerService{"wms", "https://example.invalid/wms", "a,b", 14};
    GisLayer xyz;
    xyz.name = "Tiles";
    // The third value is where a WMS source names its layers. It is filled in here to show that it
    // does not reach the engine for a source of tiles.
    xyz.service = LayerService{"xyz", "https://example.invalid/{z}/{x}/{y}.png", "ignored", 17};
    doc.addLayer(std::move(picture));
    doc.addLayer(pointLayer("Points"));
    doc.addLayer(std::move(wms));
    doc.addLayer(std::move(xyz));
    const Calls calls = take();
    EXPECT_EQ(calls, (Calls{"addImageLayer(Slope)=1",
                            "setLayerVisible(1,true)",
                            "setLayerOpacity(1,1)",
                            "orderFeatureLayers()",
                            "setHighlights(0)",
                            "repaint",
                            "repaint",
                            "addFeatureLayer(Points,0)=2",
                            "setLayerVisible(2,true)",
                            "setLayerOpacity(2,1)",
                            "orderFeatureLayers(2)",
                            "setHighlights(0)",
                            "repaint",
                            "repaint",
                            "addLayer(0,Topo)=3",
                            "setLayerVisible(3,true)",
                            "setLayerOpacity(3,1)",
                            "orderFeatureLayers(2)",
                            "setHighlights(0)",
                            "repaint",
                            "repaint",
                            "addLayer(0,Tiles)=4",
                            "setLayerVisible(4,true)",
                            "setLayerOpacity(4,1)",
                            "orderFeatureLayers(2)",
                            "setHighlights(0)",
                            "repaint",
                            "repaint"}));
    const auto &image = engine.images.at(1);
    EXPECT_EQ(image.south, 40);
    EXPECT_EQ(image.east, 12);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{1, 2, 3, 4}));
    // The zoom limit and layer names come from the document. The tile size of 256 and the PNG
    // format are not set on the service above, so the mirror supplies them.
    const auto &wmsOptions = engine.layerOptions.at(3);
    EXPECT_EQ(wmsOptions.maxZoom, 14);
    EXPECT_EQ(wmsOptions.tileSize, 256);
    EXPECT_EQ(wmsOptions.wmsLayers, std::optional<std::string>("a,b"));
    EXPECT_EQ(wmsOptions.wmsFormat, "image/png");
    EXPECT_EQ(engine.layerSources.at(3), "https://example.invalid/wms");
    EXPECT_FALSE(engine.layerOptions.at(4).wmsLayers.has_value()) << "only WMS layers name their layers";
    EXPECT_EQ(engine.layerOptions.at(4).maxZoom, 17);

    // Style and feature changes of a raster layer only re-apply its display.
    doc.setStyle(1, doc.layer(1)->style);
    EXPECT_EQ(take(), (Calls{"setLayerVisible(1,true)", "setLayerOpacity(1,1)", "setHighlights(0)", "repaint", "repaint"}));
}

// An engine refuses a layer by returning id 0, and the mirror uses the same 0 for a document layer
// that has no engine layer.
TEST_F(Mirror, ARefusedLayerIsTriedAgainWithTheNextChange)
{
    engine.refuse.insert("Bad");
    const uint64_t id = doc.addLayer(pointLayer("Bad"));
    // After the refusal no visibility or opacity is set, as there is no layer to set it on, but
    // the order, the highlights and the repaints still follow.
    EXPECT_EQ(take(), (Calls{"addFeatureLayer(Bad,0)=0", "orderFeatureLayers()", "setHighlights(0)", "repaint", "repaint"}));
    EXPECT_EQ(map->engineLayer(id), 0u);
    // Hidden while the engine has no layer for it. The document keeps the state, and the retry
    // below applies it as setLayerVisible(2,false).
    doc.setVisible(id, false);
    EXPECT_EQ(take(), Calls{}) << "a layer without an engine layer is not touched";
    engine.refuse.clear();
    doc.addLayer(pointLayer("Good"));
    // Good gets engine id 1 before Bad is tried again and gets 2. The order call still lists 2
    // before 1, because it follows the document, where Bad was added first, and not the order in
    // which the engine made its layers.
    EXPECT_EQ(take(), (Calls{"addFeatureLayer(Good,0)=1", "setLayerVisible(1,true)", "setLayerOpacity(1,1)",
                             "addFeatureLayer(Bad,0)=2", "setLayerVisible(2,false)", "setLayerOpacity(2,1)",
                             "orderFeatureLayers(2,1)", "setHighlights(0)", "repaint", "repaint"}));
    EXPECT_EQ(map->engineLayer(id), 2u);
}

// Each square is one part, so 6000 selected in one layer and 2 in the other make 6002, of which
// 5000 are handed over. With one part per feature the stop falls exactly on the limit.
TEST_F(Mirror, HighlightsStopNearFiveThousandParts)
{
    const uint64_t id = doc.addLayer(squares("Many", 6000));
    std::vector<uint64_t> all(6000);
    for (uint64_t i = 0; i < all.size(); ++i)
        all[i] = i;
    doc.addLayer(squares("Later", 3));
    // The active layer is the one just added, which lies on top. Its two parts come first and
    // leave room for 4998 of the layer below.
    doc.setSelection(doc.activeId(), {0, 1});
    take();
    doc.setSelection(id, all);
    EXPECT_EQ(take(), (Calls{"setHighlights(5000)", "repaint"})) << "the top layer's two, then the rest up to 5000";
    ASSERT_EQ(engine.highlights.size(), 5000u);
    EXPECT_EQ(engine.highlights[0].kind, 2);
    ASSERT_EQ(engine.highlights[0].parts.size(), 1u);
    EXPECT_EQ(engine.highlights[0].parts[0].size(), 4u) << "rings stay open";
}

TEST_F(Mirror, PointRecordsMarkersAndLabelOffsets)
{
    GisLayer a = pointLayer("A", 2);
    a.style = defaultLayerStyle(GeometryKind::Point, 0);
    a.style.labelField = "label";
    GisLayer b = pointLayer("B", 1);
    b.style = a.style;
    // The default size is 10, and 10.04 rounds to 10.0 at one decimal. Both layers therefore ask
    // for the same marker and have to get the same icon id, though their sizes are not equal.
    b.style.size = 10.04;
    const uint64_t idA = doc.addLayer(std::move(a));
    const uint64_t idB = doc.addLayer(std::move(b));
    const auto &ra = records(idA);
    ASSERT_EQ(ra.size(), 2u);
    EXPECT_EQ(ra[0].fill.colour, (vesk::map::engine::Rgba{0xF9, 0x73, 0x16, 0xFF}));
    EXPECT_EQ(ra[0].stroke.colour, (vesk::map::engine::Rgba{255, 255, 255, 255}));
    EXPECT_EQ(ra[0].stroke.width, 2.0);
    // Half the marker size of 10: the record carries the radius, not the width.
    EXPECT_EQ(ra[0].fill.size, 5.0);
    EXPECT_EQ(ra[0].parts[0].kind, 0);
    EXPECT_EQ(records(idB)[0].icon, ra[0].icon) << "the key keeps one decimal of the size";
    const vesk::map::engine::MapIcon &marker = icon(ra[0].icon);
    // The image has two pixels per screen pixel although the view's ratio is 1, so 28 pixels are
    // 14 on the screen, four more than the marker's size.
    EXPECT_EQ(marker.width, 28);
    EXPECT_EQ(marker.pixelScale, 2.0);
    EXPECT_EQ(marker.anchorY, 0.5);
    ASSERT_TRUE(ra[0].label);
    EXPECT_EQ(ra[0].label->anchor.lat, 0.0);
    EXPECT_EQ(ra[1].label->anchor.lon, 1.0);
    EXPECT_EQ(ra[0].label->icon, ra[1].label->icon) << "one image per label text and look";
    const vesk::map::engine::MapIcon &label = icon(ra[0].label->icon);
    // The anchor is a fraction of the image height counted from its top, so a negative value puts
    // the point above the image and the text below the point. Height over scale is the height on
    // the screen. With size 10 the gap is 10 / 2 + 2 = 7, so a label 14 high would have the anchor
    // -0.5.
    EXPECT_NEAR(label.anchorY, -7.0 / (label.height / label.pixelScale), 1e-9) << "the label hangs size / 2 + 2 below a marker";

    // The marker and label references above are done with by now: adding these layers makes new
    // icons, which may move the list they point into.
    GisLayer tiny = pointLayer("Tiny", 1);
    tiny.style.size = 2;
    tiny.style.labelField = "label";
    GisLayer pin = pointLayer("Pin", 1);
    pin.style.shape = 5;
    pin.style.size = 30;
    pin.style.labelField = "label";
    const uint64_t idTiny = doc.addLayer(std::move(tiny));
    const uint64_t idPin = doc.addLayer(std::move(pin));
    EXPECT_EQ(icon(records(idTiny)[0].label->icon).anchorY, 0.5) << "small markers get centred labels";
    const vesk::map::engine::MapIcon &pinLabel = icon(records(idPin)[0].label->icon);
    // A pin stands above its point, so half its size does not count and the label needs only the
    // gap of 2 below the tip.
    EXPECT_NEAR(pinLabel.anchorY, -2.0 / (pinLabel.height / pinLabel.pixelScale), 1e-9);
    const vesk::map::engine::MapIcon &pinMarker = icon(records(idPin)[0].icon);
    // Half of size 30 is 15 on the screen, or 30 pixels in an image of scale two. The anchor lies
    // that far below the middle, where the tip is drawn.
    EXPECT_NEAR(pinMarker.anchorY, 0.5 + 30.0 / pinMarker.height, 1e-12) << "the pin's tip sits on the point";
}

TEST_F(Mirror, LabelTextsAndTheirLimit)
{
    GisLayer layer = pointLayer("Labels", 0);
    layer.features.fields = {{"t", FieldType::Text}, {"real", FieldType::Double}, {"whole", FieldType::Integer}};
    // With one text for all of them the 4001 features need a single label image, so the limit
    // shown below is one of labelled records and not of images.
    for (int i = 0; i < 4001; ++i)
        layer.features.features.push_back({i + 1, vesk::gis::makePoint(0, 0), {std::string("same"), 2.5, int64_t(7)}});
    layer.features.features.push_back({9999, vesk::gis::makePoint(0, 0), {std::string("   "), 1.0, int64_t(1)}});
    layer.style.labelField = "t";
    const uint64_t id = doc.addLayer(std::move(layer));
    const auto &r = records(id);
    ASSERT_EQ(r.size(), 4002u);
    // Index 3999 is the 4000th record, the last to carry a label. The ones after it are still
    // handed over with their markers.
    EXPECT_TRUE(r[3999].label.has_value());
    EXPECT_FALSE(r[4000].label.has_value()) << "the 4001st label is not made";
    EXPECT_NE(r[4000].icon, -1) << "but the symbol is";

    GisLayer second = pointLayer("Second", 1);
    second.style.labelField = "label";
    EXPECT_TRUE(records(doc.addLayer(std::move(second)))[0].label.has_value()) << "each layer counts anew";

    const std::size_t before = engine.icons.size();
    // Removal goes by index, not by feature id. Filling the list from 1 upwards leaves just the
    // feature at index 0, so the style changes below each draw one label.
    std::vector<uint64_t> allButFirst(doc.layer(id)->features.features.size() - 1);
    std::iota(allButFirst.begin(), allButFirst.end(), uint64_t(1));
    doc.removeFeatures(id, std::move(allButFirst));
    LayerStyle style = doc.layer(id)->style;
    style.labelField = "real";
    doc.setStyle(id, style);
    // The new label field gives a text not drawn before, so an image has to be added; if the old
    // one were kept, the widths compared below would say nothing.
    ASSERT_GT(engine.icons.size(), before);
    const vesk::map::engine::MapIcon realLabel = icon(records(id)[0].label->icon); // a copy: later icons may move the list
    style.labelField = "whole";
    doc.setStyle(id, style);
    const vesk::map::engine::MapIcon &wholeLabel = icon(records(id)[0].label->icon);
    EXPECT_GT(realLabel.width, wholeLabel.width) << "2.500000 is wider than 7";
}

TEST_F(Mirror, MapItemsDrawPinsAndWindLayersDrawBarbs)
{
    const GisLayer *items = doc.itemsLayer(GeometryKind::Point, true);
    const int symbol = items->features.fieldIndex("symbol");
    // Set before any item is added, so that their images are made for two pixels per screen pixel.
    ratio = 2.0;
    // One known dot, one name that is no symbol, one ring and one pin, in this order; the checks
    // below go by these positions.
    for (const char *name : {"pt_dot", "nonsense", "pt_ring", "waypoint"}) {
        vesk::gis::Feature f{int64_t(items->features.features.size() + 1), vesk::gis::makePoint(1, 1), {}};
        // The values are matched to the fields by index, so the list has to be as long as the
        // field list before single fields are set. Fields not named here stay empty.
        f.values.resize(items->features.fields.size());
        f.values[std::size_t(symbol)] = std::string(name);
        f.values[std::size_t(items->features.fieldIndex("name"))] = std::string("item");
        f.values[std::size_t(items->features.fieldIndex("colour"))] = std::string("#22c55e");
        doc.addFeature(items->id, std::move(f));
    }
    const auto &r = records(items->id);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].icon, r[1].icon) << "an unknown symbol is the dot";
    EXPECT_EQ(r[0].fill.colour, (vesk::map::engine::Rgba{0x22, 0xc5, 0x5e, 255})) << "colour from the item's field";
    const vesk::map::engine::MapIcon &dot = icon(r[0].icon);
    EXPECT_EQ(dot.pixelScale, 2.0);
    EXPECT_EQ(dot.anchorY, 0.5);
    // 72 * 2 * 26 / 65 is 57.6, which is rounded up to 58 so that the edge of the drawing is not
    // cut off.
    EXPECT_EQ(dot.width, int(std::ceil(72 * 2.0 * 26 / 65)));
    EXPECT_NE(r[2].icon, r[0].icon);
    EXPECT_NEAR(icon(r[3].icon).anchorY, 21.0 / 22.0, 1e-12) << "pins hang from their tip";
    const double s = 26.0;
    const vesk::map::engine::MapIcon &dotLabel = icon(r[0].label->icon);
    // The dot reaches 26 * 16 / 65 = 6.4 below its point, and with the gap of 2 the label starts
    // 8.4 below it. The pin's label further down has the gap alone.
    EXPECT_NEAR(dotLabel.anchorY, -(s * 16 / 65 + 2) / (dotLabel.height / dotLabel.pixelScale), 1e-9);
    const vesk::map::engine::MapIcon &pinLabel = icon(r[3].label->icon);
    EXPECT_NEAR(pinLabel.anchorY, -2.0 / (pinLabel.height / pinLabel.pixelScale), 1e-9);

    // The first feature has a speed that is no number and a proper direction, the second a proper
    // speed and a direction that is no number. Each fallback is so tested apart from the other.
    GisLayer wind = pointLayer("Wind", 0);
    wind.features.fields = {{"knots", FieldType::Text}, {"from_deg", FieldType::Double}};
    wind.features.features.push_back({1, vesk::gis::makePoint(0, 0), {std::string("calm?"), 90.0}});
    wind.features.features.push_back({2, vesk::gis::makePoint(0, 0), {std::string("67"), std::string("x")}});
    wind.style.shape = 7;
    wind.style.valueField = "knots";
    // The rotation goes into the record and not into the image, so barbs of one speed can share an
    // image whatever their direction.
    wind.style.rotationField = "from_deg";
    const uint64_t windId = doc.addLayer(std::move(wind));
    const auto &w = records(windId);
    EXPECT_EQ(w[0].rotation, 90.0);
    EXPECT_EQ(w[1].rotation, 0.0) << "a rotation that is no number is 0";
    EXPECT_NE(w[0].icon, w[1].icon);
    const vesk::map::engine::MapIcon &barb = icon(w[1].icon);
    EXPECT_EQ(barb.width, 88);
    EXPECT_EQ(barb.pixelScale, 2.0);
    EXPECT_EQ(barb.anchorY, 0.5);

    // Barbs are shared by the speed they show: calm below 3, then steps of 5.
    struct Pair {
        const char *a;
        const char *b;
        bool shared;
    };
    // 3.2 and 6.9 both show 5, while 12.4 shows 10 and 12.6 shows 15. By rounding alone 2.7 would
    // show 5 as well, but it lies below 3 and is calm. A text that is no number counts as calm
    // too.
    const Pair pairs[] = {
        {"2.7", "3.2", false}, {"2.7", "calm?", true}, {"3.2", "6.9", true}, {"12.4", "12.6", false}, {"0", "2.9", true},
    };
    for (const Pair &pair : pairs) {
        GisLayer gusts = pointLayer(QStringLiteral("Gusts %1 %2").arg(pair.a, pair.b), 0);
        gusts.features.fields = {{"knots", FieldType::Text}};
        gusts.features.features.push_back({1, vesk::gis::makePoint(0, 0), {std::string(pair.a)}});
        gusts.features.features.push_back({2, vesk::gis::makePoint(0, 0), {std::string(pair.b)}});
        gusts.style.shape = 7;
        gusts.style.valueField = "knots";
        const auto &g = records(doc.addLayer(std::move(gusts)));
        ASSERT_EQ(g.size(), 2u);
        EXPECT_EQ(g[0].icon == g[1].icon, pair.shared) << pair.a << " and " << pair.b;
        // Counts the pixels that are not fully transparent, reading the fourth byte of each. Two
        // icon ids may differ while their pictures are alike; a different amount of ink shows that
        // the barbs really differ.
        const auto ink = [&](int i) {
            const vesk::map::engine::MapIcon &image = icon(g[std::size_t(i)].icon);
            int painted = 0;
            for (std::size_t p = 3; p < image.pixels.size(); p += 4)
                painted += image.pixels[p] > 0 ? 1 : 0;
            return painted;
        };
        if (!pair.shared)
            EXPECT_NE(ink(0), ink(1)) << "different barbs: " << pair.a << " and " << pair.b;
    }
}

TEST_F(Mirror, PointsOfOneLookShareOneMarkerWhateverComesBetween)
{
    GisLayer kinds = pointLayer("Kinds", 0);
    // The kinds alternate on purpose. A mirror that remembered only the look of the feature before
    // would make camp a second time at index 3 and hut at index 4.
    const char *order[] = {"camp", "camp", "hut", "camp", "hut", "hut", "spring"};
    for (int i = 0; i < 7; ++i)
        kinds.features.features.push_back({i + 1, vesk::gis::makePoint(i, i), {std::string(order[i]), 1.0}});
    // Renderer 1 picks the colour by matching the field's text to a category. No category is given
    // for spring, so it takes the fallback grey.
    kinds.style.renderer = 1;
    kinds.style.field = "label";
    kinds.style.categories = {{"camp", QColor(200, 30, 30)}, {"hut", QColor(30, 30, 200)}};
    // Icons are counted from here, so the checks see only what the two layers below add.
    const std::size_t before = engine.icons.size();
    const auto &r = records(doc.addLayer(std::move(kinds)));
    ASSERT_EQ(r.size(), 7u);
    // camp, hut and the grey of a kind without a category: three images.
    EXPECT_EQ(engine.icons.size() - before, 3u);
    for (const int i : {1, 3})
        EXPECT_EQ(r[std::size_t(i)].icon, r[0].icon) << i;
    for (const int i : {4, 5})
        EXPECT_EQ(r[std::size_t(i)].icon, r[2].icon) << i;
    EXPECT_NE(r[2].icon, r[0].icon);
    EXPECT_NE(r[6].icon, r[0].icon);
    EXPECT_NE(r[6].icon, r[2].icon);
    // The pixels lie row by row, four bytes each. In an image of 28 by 28 the middle pixel starts
    // at byte (14 * 28 + 14) * 4 = 1624. The middle shows the fill, clear of the outline at the
    // edge.
    const auto centre = [&](int i) {
        const vesk::map::engine::MapIcon &image = icon(r[std::size_t(i)].icon);
        const std::size_t at = (std::size_t(image.height / 2) * std::size_t(image.width) + std::size_t(image.width / 2)) * 4;
        return std::array<uint8_t, 3>{image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
    };
    EXPECT_EQ(centre(0), (std::array<uint8_t, 3>{200, 30, 30}));
    EXPECT_EQ(centre(4), (std::array<uint8_t, 3>{30, 30, 200}));
    EXPECT_EQ(centre(6), (std::array<uint8_t, 3>{128, 128, 128}));

    // A second layer of the same look reuses the images.
    GisLayer again = pointLayer("Again", 0);
    // The kinds come in the reverse order, so the reuse cannot rest on the icons being asked for
    // in the same sequence as before.
    again.features.features.push_back({1, vesk::gis::makePoint(0, 0), {std::string("hut"), 1.0}});
    again.features.features.push_back({2, vesk::gis::makePoint(0, 0), {std::string("camp"), 1.0}});
    again.style.renderer = 1;
    again.style.field = "label";
    again.style.categories = {{"camp", QColor(200, 30, 30)}, {"hut", QColor(30, 30, 200)}};
    const auto &a = records(doc.addLayer(std::move(again)));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].icon, r[2].icon);
    EXPECT_EQ(a[1].icon, r[0].icon);
    EXPECT_EQ(engine.icons.size() - before, 3u);
}

TEST_F(Mirror, RendererColoursForLinesAndAreas)
{
    GisLayer lines;
    lines.name = "Roads";
    lines.features.kind = GeometryKind::Line;
    lines.features.fields = {{"speed", FieldType::Integer}};
    for (const int64_t v : {10, 20, 30})
        lines.features.features.push_back({v, vesk::gis::makeLine({{0, 0}, {1, 1}}), {v}});
    // A text in a field of whole numbers: it takes no part in the classes and is drawn grey.
    lines.features.features.push_back({4, vesk::gis::makeLine({{0, 0}, {1, 1}}), {std::string("fast")}});
    // It makes no record, but its value still counts for the classes: it lowers the minimum from
    // 10 to 5. Without it the first break would be 20 instead of 17.5.
    lines.features.features.push_back({5, vesk::gis::Geometry{}, {int64_t(5)}});
    lines.style.renderer = 2;
    lines.style.field = "speed";
    lines.style.method = 0;
    lines.style.classes = 2;
    lines.style.ramp = "Grays";
    lines.style.width = 4;
    // The style is given without breaks. They are read back from the document after the layer is
    // added, so the drawing has stored them there.
    const uint64_t roads = doc.addLayer(std::move(lines));
    // Values 10, 20, 30 and 5 (of the feature without geometry): two equal
    // classes from 5 to 30.
    EXPECT_EQ(doc.layer(roads)->style.breaks, (std::vector<double>{17.5, 30})) << "breaks made on first drawing";
    const auto &r = records(roads);
    ASSERT_EQ(r.size(), 4u) << "a feature without geometry makes no record";
    // 10 is not above the first break of 17.5 and gets the first colour of the ramp; 20 and 30 lie
    // in the second class. The last break belongs to its class, or 30 would fall out of it.
    EXPECT_EQ(r[0].stroke.colour, (vesk::map::engine::Rgba{247, 247, 247, 255}));
    EXPECT_EQ(r[1].stroke.colour, (vesk::map::engine::Rgba{37, 37, 37, 255}));
    EXPECT_EQ(r[2].stroke.colour, (vesk::map::engine::Rgba{37, 37, 37, 255}));
    EXPECT_EQ(r[3].stroke.colour, (vesk::map::engine::Rgba{128, 128, 128, 255})) << "not a number: grey";
    EXPECT_EQ(r[0].stroke.width, 4);
    // A line has neither a fill nor a marker: the fill is fully transparent and the icon is -1.
    EXPECT_EQ(r[0].fill.colour, (vesk::map::engine::Rgba{0, 0, 0, 0}));
    EXPECT_EQ(r[0].icon, -1);
    EXPECT_EQ(r[0].parts[0].kind, 1);

    GisLayer areas = squares("Zones", 0);
    // The third text is a colour. As a category it matches nothing; it is there for the renderer
    // below that reads colours from the field.
    for (const char *k : {"a", "b", "#3366ff"}) {
        areas.features.features.push_back({1, vesk::gis::makePolygon({{0, 0}, {1, 0}, {1, 1}}), {std::string(k)}});
    }
    areas.style.renderer = 1;
    areas.style.field = "kind";
    areas.style.fill = QColor(1, 2, 3, 70);
    areas.style.categories = {{"a", QColor(200, 100, 50)}};
    const uint64_t zones = doc.addLayer(std::move(areas));
    const auto &z = records(zones);
    EXPECT_EQ(z[0].fill.colour, (vesk::map::engine::Rgba{200, 100, 50, 70})) << "category colour with the fill's alpha";
    // With a colour by category the outline is that colour made darker, not the stroke of the
    // style. It is worked out with the same Qt call so that the rounding agrees.
    const QColor darker = QColor(200, 100, 50).darker(115);
    EXPECT_EQ(z[0].stroke.colour, vesk::map::document::packColour(darker));
    EXPECT_EQ(z[1].fill.colour, (vesk::map::engine::Rgba{128, 128, 128, 70})) << "no category: grey";

    LayerStyle zoneStyle = doc.layer(zones)->style;
    // Renderer 3 takes the text of the field as the colour. The alpha of 70 still comes from the
    // style's fill, for the colour read and for the base alike.
    zoneStyle.renderer = 3;
    doc.setStyle(zones, zoneStyle);
    EXPECT_EQ(records(zones)[2].fill.colour, (vesk::map::engine::Rgba{0x33, 0x66, 0xff, 70}));
    EXPECT_EQ(records(zones)[0].fill.colour, (vesk::map::engine::Rgba{1, 2, 3, 70})) << "no colour text: the base";

    // With one look for the whole layer the style's own stroke is used as it is, and no longer a
    // darker fill colour.
    zoneStyle.renderer = 0;
    zoneStyle.stroke = QColor(9, 8, 7);
    doc.setStyle(zones, zoneStyle);
    EXPECT_EQ(records(zones)[0].stroke.colour, (vesk::map::engine::Rgba{9, 8, 7, 255}));
    EXPECT_EQ(records(zones)[0].fill.colour, (vesk::map::engine::Rgba{1, 2, 3, 70}));
}

namespace {

// An engine that takes features one at a time: it reads the source itself
// and keeps what it read, as the list engine keeps the list.
struct StreamingFacade : vesk::test::RecordingMapFacade {
    // The counters show that the mirror really used the calls that take a source. The record
    // comparison alone would also pass if it had handed over lists.
    int streamedAdds = 0;
    int streamedSets = 0;
    // Reads the source to its end within the call, then passes the list to the recorder's other
    // overload. The log entry and the layer id so come from the same code as for the list engine
    // and can be compared directly.
    uint64_t addFeatureLayer(const std::string &name, const vesk::map::engine::FeatureSource &source) override
    {
        ++streamedAdds;
        return RecordingMapFacade::addFeatureLayer(name, readAll(source));
    }
    void setFeatures(uint64_t layerId, const vesk::map::engine::FeatureSource &source) override
    {
        ++streamedSets;
        RecordingMapFacade::setFeatures(layerId, readAll(source));
    }
    // The source fills the record it is given and returns false at the end. Each record is moved
    // out and an empty one put in its place, so a label or part of one feature cannot linger in
    // the next. The expected number is an upper bound, since features without geometry are passed
    // over.
    static std::vector<vesk::map::engine::MapFeature> readAll(const vesk::map::engine::FeatureSource &source)
    {
        std::vector<vesk::map::engine::MapFeature> read;
        vesk::map::engine::MapFeature feature;
        while (source.next(feature))
            read.push_back(std::exchange(feature, {}));
        EXPECT_LE(read.size(), source.expected()) << "the source gives no more than it said";
        return read;
    }
};

// Each size is asserted before the elements are read, so a shorter list ends the comparison
// instead of being read past its end. Such a failure leaves this function only, and the calling
// test goes on. Icons are compared by id, which works because both engines number them in the
// order they are added.
void expectSameRecords(const std::vector<vesk::map::engine::MapFeature> &got,
                       const std::vector<vesk::map::engine::MapFeature> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const vesk::map::engine::MapFeature &a = got[i];
        const vesk::map::engine::MapFeature &b = want[i];
        EXPECT_EQ(a.icon, b.icon);
        EXPECT_EQ(a.rotation, b.rotation);
        EXPECT_EQ(a.stroke.colour, b.stroke.colour);
        EXPECT_EQ(a.stroke.width, b.stroke.width);
        EXPECT_EQ(a.fill.colour, b.fill.colour);
        EXPECT_EQ(a.fill.size, b.fill.size);
        ASSERT_EQ(a.label.has_value(), b.label.has_value());
        // Both sides are known to agree on having a label at this point, so asking one of them is
        // enough.
        if (a.label) {
            EXPECT_EQ(a.label->icon, b.label->icon);
            EXPECT_EQ(a.label->anchor.lat, b.label->anchor.lat);
            EXPECT_EQ(a.label->anchor.lon, b.label->anchor.lon);
        }
        ASSERT_EQ(a.parts.size(), b.parts.size());
        for (std::size_t p = 0; p < a.parts.size(); ++p) {
            EXPECT_EQ(a.parts[p].kind, b.parts[p].kind);
            ASSERT_EQ(a.parts[p].rings.size(), b.parts[p].rings.size());
            for (std::size_t r = 0; r < a.parts[p].rings.size(); ++r) {
                ASSERT_EQ(a.parts[p].rings[r].size(), b.parts[p].rings[r].size());
                for (std::size_t k = 0; k < a.parts[p].rings[r].size(); ++k) {
                    EXPECT_EQ(a.parts[p].rings[r][k].lat, b.parts[p].rings[r][k].lat);
                    EXPECT_EQ(a.parts[p].rings[r][k].lon, b.parts[p].rings[r][k].lon);
                }
            }
        }
    }
}

} // namespace

// The mirror hands an engine that reads features one at a time the same
// records, icons and calls as one that takes lists, for new layers and for
// the replace after a change of style.
TEST(MirrorStreaming, AStreamingEngineGetsWhatAListEngineGets)
{
    // Both mirrors follow the same document, so each change below reaches both engines, and any
    // difference between the two comes from how the features are handed over.
    GisDocument doc;
    vesk::test::RecordingMapFacade listed;
    StreamingFacade streamed;
    // No repaint function is set in this view, so the mirror has to do without one and the logs
    // hold engine calls alone.
    const auto mirror = [&doc](vesk::map::engine::MapFacade &engine) {
        vesk::map::document::GisMapView view;
        view.engine = &engine;
        view.devicePixelRatio = [] { return 1.0; };
        return std::make_unique<vesk::map::document::GisMap>(&doc, view);
    };
    const std::unique_ptr<vesk::map::document::GisMap> listMap = mirror(listed);
    const std::unique_ptr<vesk::map::document::GisMap> streamMap = mirror(streamed);

    GisLayer points = pointLayer("Points", 6);
    // A feature with no geometry and one with an empty label text: the two cases in which a source
    // read step by step could fall out of line with a list.
    points.features.features.push_back({7, vesk::gis::Geometry{}, {std::string("none"), 7.0}});
    points.features.features.push_back({8, vesk::gis::makePoint(8, 8), {std::string(""), 8.0}});
    points.style = defaultLayerStyle(GeometryKind::Point, 0);
    points.style.labelField = "label";
    points.style.rotationField = "value";
    const uint64_t idPoints = doc.addLayer(std::move(points));
    GisLayer zones = squares("Zones", 4);
    zones.features.features.push_back({9, vesk::gis::Geometry{}, {std::string("k")}});
    zones.style.labelField = "kind";
    const uint64_t idZones = doc.addLayer(std::move(zones));
    GisLayer roads;
    roads.name = "Roads";
    roads.features.kind = GeometryKind::Line;
    roads.features.fields = {{"speed", FieldType::Integer}};
    for (const int64_t v : {10, 20, 30})
        roads.features.features.push_back({v, vesk::gis::makeLine({{0, 0}, {1, double(v)}}), {v}});
    roads.style.renderer = 2;
    roads.style.field = "speed";
    roads.style.classes = 2;
    roads.style.ramp = "Grays";
    const uint64_t idRoads = doc.addLayer(std::move(roads));

    // Three layers were added and nothing replaced yet. The equal call logs also mean equal
    // feature counts, as the recorder writes the count into each entry.
    EXPECT_EQ(streamed.streamedAdds, 3);
    EXPECT_EQ(streamed.streamedSets, 0);
    EXPECT_EQ(streamed.calls, listed.calls);
    for (const uint64_t id : {idPoints, idZones, idRoads}) {
        SCOPED_TRACE(id);
        ASSERT_NE(listMap->engineLayer(id), 0u);
        // The records below carry no layer id, so the ids are compared here before they are used
        // to look up the lists.
        ASSERT_EQ(streamMap->engineLayer(id), listMap->engineLayer(id));
        expectSameRecords(streamed.features[streamMap->engineLayer(id)], listed.features[listMap->engineLayer(id)]);
    }
    // Six points, one without geometry and one with an empty text make eight features and seven
    // records. The one with the empty text keeps its marker.
    EXPECT_EQ(listed.features[listMap->engineLayer(idPoints)].size(), 7u) << "the feature without geometry is passed over";

    LayerStyle style = doc.layer(idPoints)->style;
    // A new marker size and a new label size each need new images, so the replace is tested
    // together with icons added on the way.
    style.size = 12;
    style.labelSize = 14;
    doc.setStyle(idPoints, style);
    LayerStyle zoneStyle = doc.layer(idZones)->style;
    zoneStyle.renderer = 3;
    doc.setStyle(idZones, zoneStyle);
    // One replace for each of the two style changes; the roads were not touched.
    EXPECT_EQ(streamed.streamedSets, 2);
    EXPECT_EQ(streamed.calls, listed.calls);
    for (const uint64_t id : {idPoints, idZones}) {
        SCOPED_TRACE(id);
        expectSameRecords(streamed.features[streamMap->engineLayer(id)], listed.features[listMap->engineLayer(id)]);
    }
    // The records name icons by id only. Comparing the pictures at each index shows that equal ids
    // also stand for equal images.
    ASSERT_EQ(streamed.icons.size(), listed.icons.size());
    for (std::size_t i = 0; i < listed.icons.size(); ++i) {
        EXPECT_EQ(streamed.icons[i].width, listed.icons[i].width) << i;
        EXPECT_EQ(streamed.icons[i].pixels, listed.icons[i].pixels) << i;
    }
}

TEST(GeometryParts, PointsLinesPolygonsAndNothing)
{
    vesk::gis::Geometry points;
    points.kind = GeometryKind::Point;
    // Positions are given as longitude, latitude and an optional altitude. Two points in one part
    // stay together as one part with a single ring of two positions.
    points.parts = {{{1, 2, 300}, {3, 4}}};
    const auto p = vesk::map::document::geometryParts(points);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].kind, 0);
    ASSERT_EQ(p[0].rings[0].size(), 2u);
    EXPECT_EQ(p[0].rings[0][0].lat, 2);
    EXPECT_EQ(p[0].rings[0][0].lon, 1);
    EXPECT_FALSE(p[0].rings[0][0].height.has_value()) << "altitudes are dropped";

    vesk::gis::Geometry polygons;
    polygons.kind = GeometryKind::Polygon;
    // The first polygon has an outer ring and a hole, the second an outer ring alone. Each polygon
    // becomes a part of its own, with the hole kept as the second ring of the first.
    polygons.polygons = {{{{0, 0}, {1, 0}, {1, 1}}, {{0.2, 0.2}, {0.4, 0.2}, {0.4, 0.4}}}, {{{5, 5}, {6, 5}, {6, 6}}}};
    const auto a = vesk::map::document::geometryParts(polygons);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].kind, 2);
    EXPECT_EQ(a[0].rings.size(), 2u);
    // A geometry with nothing in it gives no parts at all, not one empty part.
    EXPECT_TRUE(vesk::map::document::geometryParts(vesk::gis::Geometry{}).empty());
}

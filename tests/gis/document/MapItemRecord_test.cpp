// The map-item record: features to records, records to feature values,
// the helpers' rules and the content key.
#include <gtest/gtest.h>

#include <cmath>

#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemRecord.h"

using namespace vesk::gis::document;
using vesk::gis::Coord;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

namespace {

// A Map Items layer of that kind with the fields the document gives it.
GisLayer itemsLayer(GeometryKind kind)
{
    GisLayer layer;
    layer.name = "Map Items";
    layer.editable = true;
    layer.features.kind = kind;
    for (const char *f : {"name", "description", "colour", "created", "sync_id"})
        layer.features.fields.push_back({f, FieldType::Text});
    // The symbol field exists on point layers alone, so other kinds have no such column to look
    // up.
    if (kind == GeometryKind::Point)
        layer.features.fields.push_back({"symbol", FieldType::Text});
    // The layer's stroke is the colour a record gets when the feature's own colour field is empty,
    // hence "#ff0000" in the first record below.
    layer.style.stroke = QColor(255, 0, 0);
    return layer;
}

// Fields are set by name lookup, so the order in itemsLayer can change freely. An empty id stands
// for a feature without a sync id, and an empty colour leaves the choice to the layer.
vesk::gis::Feature feature(const GisLayer &layer, vesk::gis::Geometry geometry, const std::string &id, const std::string &name,
                           const std::string &colour = {})
{
    vesk::gis::Feature f;
    f.id = 1;
    f.geometry = std::move(geometry);
    setFeatureText(f, layer.features.fieldIndex("sync_id"), id);
    setFeatureText(f, layer.features.fieldIndex("name"), name);
    setFeatureText(f, layer.features.fieldIndex("colour"), colour);
    return f;
}

// Pairs are longitude first here, but latitude first in points() below. Swapping the two helpers
// would move the places without a compile error.
std::vector<Coord> coords(std::initializer_list<std::pair<double, double>> lonLat)
{
    std::vector<Coord> out;
    for (const auto &[lon, lat] : lonLat)
        out.push_back(Coord{lon, lat});
    return out;
}

json points(std::initializer_list<std::pair<double, double>> latLng)
{
    json out = json::array();
    for (const auto &[lat, lng] : latLng)
        out.push_back({{"lat", lat}, {"lng", lng}});
    return out;
}

class MapItemRecordTest : public ::testing::Test {
protected:
    // The ledger is shared by the whole process. Extras stored under an id by one test would
    // otherwise join the record of a later test that uses the same id.
    void SetUp() override { mapItemLedger().clear(); }
};

} // namespace

TEST_F(MapItemRecordTest, FeaturesBecomeCompactRecords)
{
    const GisLayer points = itemsLayer(GeometryKind::Point);
    const auto marker = mapItemJson(points, feature(points, vesk::gis::makePoint(8.25, 47.5), "a1", "Camp"),
                                    points.features.fieldIndex("sync_id"));
    ASSERT_TRUE(marker);
    // Keys come out in alphabetical order, which makes the text stable enough to compare and to
    // hash. The empty description leaves no desc key at all.
    EXPECT_EQ(itemCompactText(*marker),
              R"({"color":"#ff0000","id":"a1","latlng":{"lat":47.5,"lng":8.25},"name":"Camp","type":"marker"})");

    // A stored description, colour and symbol.
    vesk::gis::Feature pin = feature(points, vesk::gis::makePoint(1.5, 2.5), "a2", "Pin", "#00ff00");
    setFeatureText(pin, points.features.fieldIndex("description"), "note");
    setFeatureText(pin, points.features.fieldIndex("symbol"), "flag");
    const auto withPin = mapItemJson(points, pin, points.features.fieldIndex("sync_id"));
    ASSERT_TRUE(withPin);
    EXPECT_EQ(itemCompactText(*withPin), R"({"color":"#00ff00","desc":"note","id":"a2","latlng":{"lat":2.5,"lng":1.5},)"
                                         R"("name":"Pin","pinIcon":"flag","type":"marker"})");

    // A closed ring loses its closing vertex; the reverse adds it again.
    const GisLayer areas = itemsLayer(GeometryKind::Polygon);
    // Five vertices with the first repeated at the end: the record holds 4, and itemValues closes
    // the ring again to 5.
    const auto ring = coords({{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}, {0.5, 0.5}});
    const auto area =
        mapItemJson(areas, feature(areas, vesk::gis::makePolygon(ring), "p1", "Area"), areas.features.fieldIndex("sync_id"));
    ASSERT_TRUE(area);
    EXPECT_EQ((*area)["type"], "polygon");
    EXPECT_EQ((*area)["latlngs"].size(), 4u);
    const auto values = itemValues(*area);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->geometry.polygons.size(), 1u);
    EXPECT_EQ(values->geometry.polygons[0][0].size(), 5u);

    // Features that cannot form a record.
    const GisLayer lines = itemsLayer(GeometryKind::Line);
    const int sync = lines.features.fieldIndex("sync_id");
    EXPECT_FALSE(mapItemJson(lines, feature(lines, vesk::gis::makeLine(coords({{0, 0}})), "l1", "x"), sync)) << "one vertex";
    EXPECT_FALSE(mapItemJson(lines, feature(lines, vesk::gis::makeLine(coords({{0, 0}, {1, 1}})), "", "x"), sync))
        << "no sync id";
    // Three vertices, but the last repeats the first. Opened, the ring has two, which is too few
    // for an area.
    EXPECT_FALSE(mapItemJson(areas, feature(areas, vesk::gis::makePolygon(coords({{0, 0}, {1, 1}, {0, 0}})), "p2", "x"),
                             areas.features.fieldIndex("sync_id")))
        << "two vertices once the ring is opened";
}

TEST_F(MapItemRecordTest, StoredExtrasJoinTheRecordWithoutReplacingCoreKeys)
{
    struct Case {
        GeometryKind kind;
        const char *extras;
        const char *type;
    };
    // A stored type is used when it is text and suits the geometry: "route" fits a line but not an
    // area, "circle" fits a point but "track" does not. Otherwise the type follows from the
    // layer's kind. Extras that are not a JSON object are ignored and do not prevent the record.
    const std::vector<Case> cases = {
        {GeometryKind::Line, R"({"type":"route"})", "route"},
        {GeometryKind::Polygon, R"({"type":"route"})", "polygon"},
        {GeometryKind::Point, R"({"type":"circle"})", "circle"},
        {GeometryKind::Point, R"({"type":"track"})", "marker"},
        {GeometryKind::Polygon, R"({"type":"assignment-area"})", "assignment-area"},
        {GeometryKind::Line, R"({"type":7})", "line"},
        {GeometryKind::Line, R"(["not","an object"])", "line"},
        {GeometryKind::Line, R"(not json)", "line"},
    };
    // Three vertices serve both kinds: enough for a line, and enough for an area without a
    // repeated closing vertex.
    const auto ring = coords({{0, 0}, {1, 0}, {1, 1}});
    for (const Case &c : cases) {
        const GisLayer layer = itemsLayer(c.kind);
        vesk::gis::Geometry g = c.kind == GeometryKind::Point  ? vesk::gis::makePoint(1, 1)
                                : c.kind == GeometryKind::Line ? vesk::gis::makeLine(ring)
                                                               : vesk::gis::makePolygon(ring);
        // The cases share the id x1, so each text replaces the one before it.
        mapItemLedger().setExtrasText("x1", c.extras);
        const auto record = mapItemJson(layer, feature(layer, std::move(g), "x1", "X"), layer.features.fieldIndex("sync_id"));
        ASSERT_TRUE(record) << c.extras;
        EXPECT_EQ((*record)["type"], c.type) << c.extras;
    }

    const GisLayer points = itemsLayer(GeometryKind::Point);
    // One key the feature does not have and two it does: Status is added, while name and latlng
    // keep the feature's values.
    mapItemLedger().setExtrasText("x2", R"({"Status":"open","name":"Other","latlng":{"lat":0,"lng":0}})");
    const auto record =
        mapItemJson(points, feature(points, vesk::gis::makePoint(3, 4), "x2", "Mine"), points.features.fieldIndex("sync_id"));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["Status"], "open");
    EXPECT_EQ((*record)["name"], "Mine");
    // makePoint takes longitude first, so the latitude is 4, not 3.
    EXPECT_EQ((*record)["latlng"]["lat"], 4.0);
}

TEST_F(MapItemRecordTest, RecordValuesBecomeFeatureValues)
{
    json base = {{"id", "a"}, {"name", "N"}, {"type", "polygon"}};
    struct GeometryCase {
        const char *what;
        json change;
        std::optional<GeometryKind> kind;
        std::size_t vertices;
    };
    // One usable point out of three: a latitude given as text is refused, not converted, and 91 is
    // beyond 90. One point is too few for a line.
    json oneValid = points({{1, 1}});
    oneValid.push_back({{"lat", "2"}, {"lng", 2}});
    oneValid.push_back({{"lat", 91}, {"lng", 2}});
    // The longitude 181 is out of range, so two points remain and the area is placed as a line
    // instead of being refused.
    json twoValid = points({{1, 1}, {2, 2}});
    twoValid.push_back({{"lat", 1}, {"lng", 181}});
    // The vertex count includes the closing vertex of an area, so three given points become 4,
    // while a track with the same points keeps 3. The kind is empty where no geometry can be
    // formed.
    const std::vector<GeometryCase> cases = {
        {"three points, one valid", {{"latlngs", oneValid}}, std::nullopt, 0},
        {"two valid points of an area become a line", {{"latlngs", twoValid}}, GeometryKind::Line, 2},
        {"three points of an area", {{"latlngs", points({{1, 1}, {2, 2}, {3, 1}})}}, GeometryKind::Polygon, 4},
        {"a track stays a line", {{"type", "track"}, {"latlngs", points({{1, 1}, {2, 2}, {3, 1}})}}, GeometryKind::Line, 3},
        {"a marker", {{"type", "marker"}, {"latlng", {{"lat", 47.5}, {"lng", 8.25}}}}, GeometryKind::Point, 1},
        {"a marker given as strings", {{"latlng", {{"lat", "47.5"}, {"lng", "8.25"}}}}, std::nullopt, 0},
        {"one-element latlngs falls back to latlng",
         {{"latlngs", points({{1, 1}})}, {"latlng", {{"lat", 5}, {"lng", 6}}}},
         GeometryKind::Point,
         1},
        {"nothing to place", json::object(), std::nullopt, 0},
    };
    for (const GeometryCase &c : cases) {
        // A fresh copy per case, because update replaces whole top-level keys and a type or latlng
        // from one case would stay for the next.
        json item = base;
        item.update(c.change);
        const auto values = itemValues(item);
        ASSERT_EQ(values.has_value(), c.kind.has_value()) << c.what;
        if (!values)
            continue;
        EXPECT_EQ(values->geometry.kind, *c.kind) << c.what;
        EXPECT_EQ(values->geometry.vertexCount(), c.vertices) << c.what;
    }

    // 150,000 valid points: the first 100,000 are kept.
    json longLine = {{"id", "long"}, {"type", "line"}, {"latlngs", json::array()}};
    // The longitudes run from -179 to -29.001, all within range, so the shorter result comes from
    // the limit and not from refused points. The last one kept has i = 99,999, at -79.001.
    for (int i = 0; i < 150000; ++i)
        longLine["latlngs"].push_back({{"lat", 0.0}, {"lng", -179.0 + i * 0.001}});
    const auto cut = itemValues(longLine);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->geometry.parts[0].size(), kMaxItemCoordinates);
    EXPECT_DOUBLE_EQ(cut->geometry.parts[0].back().lon, -179.0 + 99999 * 0.001);

    // Colours, symbols, cut texts and extras.
    const struct {
        // A colour is kept as written when it is '#' with a fitting number of hex digits, such as
        // 3 or 8. Names, wrong lengths and other letters give the default #EF4444.
        const char *given;
        const char *stored;
    } colours[] = {{"#abc", "#abc"},   {"#11223344", "#11223344"}, {"red", "#EF4444"},
                   {"#12", "#EF4444"}, {"#123456789", "#EF4444"},  {"#ggg", "#EF4444"}};
    for (const auto &c : colours) {
        json item = {{"id", "c"}, {"latlng", {{"lat", 1}, {"lng", 1}}}, {"color", c.given}};
        EXPECT_EQ(itemValues(item)->colour, c.stored) << c.given;
    }
    // A colour that is not text takes the same default instead of raising a type error.
    json noColour = {{"id", "c"}, {"latlng", {{"lat", 1}, {"lng", 1}}}, {"color", 5}};
    EXPECT_EQ(itemValues(noColour)->colour, "#EF4444");

    json marker = {{"id", "m"},
                   {"latlng", {{"lat", 1}, {"lng", 1}}},
                   {"pinIcon", "tak-ball"},
                   {"type", "marker"},
                   {"syncedAt", 5},
                   {"photo", "x"},
                   {"Status", "open"},
                   {"updatedAt", 9},
                   {"name", std::string(199, 'a') + "\xC3\xA9xyz"}};
    auto values = itemValues(marker);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->symbol, "tak-ball");
    EXPECT_EQ(values->name, std::string(199, 'a')) << "cut before the two-byte character that would cross 200 bytes";
    // Keys with a place of their own, such as name and latlng, are left out, and so are syncedAt,
    // updatedAt and photo. The type stays in the extras because the geometry alone cannot tell a
    // circle from a marker when the record is built again.
    EXPECT_EQ(values->extras, (json{{"Status", "open"}, {"type", "marker"}}));
    // A space makes the symbol name unusable; it is stored empty while the rest of the item is
    // still accepted.
    marker["pinIcon"] = "tak ball";
    EXPECT_EQ(itemValues(marker)->symbol, "");
}

TEST_F(MapItemRecordTest, HelperRules)
{
    const struct {
        const char *id;
        bool valid;
    } ids[] = {{"team-1:obj.7", true}, {"a_B.9", true}, {"with space", false}, {"", false},
               {"caf\xC3\xA9", false}, {"x\"y", false}};
    for (const auto &c : ids)
        EXPECT_EQ(isValidItemId(c.id), c.valid) << c.id;
    // 64 characters is the longest id accepted.
    EXPECT_TRUE(isValidItemId(std::string(64, 'a')));
    EXPECT_FALSE(isValidItemId(std::string(65, 'a')));

    // A numeric id is turned into its decimal text. A missing id, or a value that is not an
    // object, gives an empty string.
    EXPECT_EQ(vesk::gis::document::items::itemIdText(json{{"id", 42}}), "42");
    EXPECT_EQ(vesk::gis::document::items::itemIdText(json{{"id", "a1"}}), "a1");
    EXPECT_EQ(vesk::gis::document::items::itemIdText(json{{"name", "x"}}), "");
    EXPECT_EQ(vesk::gis::document::items::itemIdText(json::array({1})), "");

    // Fractions are cut toward zero, so -12.9 gives -12 and not -13. A number beyond the 64-bit
    // range is held at the largest value, as converting it directly would be undefined. Text, a
    // missing key and non-objects count as time 0.
    const struct {
        json item;
        int64_t time;
    } times[] = {{{{"updatedAt", 1700000000123}}, 1700000000123},
                 {{{"updatedAt", 12.9}}, 12},
                 {{{"updatedAt", -12.9}}, -12},
                 {{{"updatedAt", 1e30}}, std::numeric_limits<int64_t>::max()},
                 {{{"updatedAt", "5"}}, 0},
                 {json::object(), 0},
                 {json::array(), 0}};
    for (const auto &c : times)
        EXPECT_EQ(itemUpdatedAt(c.item), c.time) << c.item.dump();

    EXPECT_EQ(latLngJson(Coord{8.25, 47.5}).dump(), R"({"lat":47.5,"lng":8.25})");
    // The limits themselves are valid: latitude -90 and longitude 180 pass, 90.5 does not.
    EXPECT_FALSE(parseLatLng(json{{"lat", 90.5}, {"lng", 0}}));
    EXPECT_TRUE(parseLatLng(json{{"lat", -90}, {"lng", 180}}));
    // A missing altitude is NaN, which keeps "not known" apart from a height of 0.
    EXPECT_TRUE(std::isnan(parseLatLng(json{{"lat", 1}, {"lng", 2}})->alt));

    // The entry's time replaces the updatedAt inside the record, here 1, so the text carries the
    // time the entry holds.
    MapItemEntry entry{"a1", 3, json{{"id", "a1"}, {"updatedAt", 1}}, 1700000000000};
    EXPECT_EQ(itemJsonWithTime(entry).dump(), R"({"id":"a1","updatedAt":1700000000000})");

    // Text that is not valid UTF-8 is repaired when written, never thrown.
    json broken = {{"id", "b"}, {"name", std::string("bad \xFF byte")}};
    // The stray byte becomes U+FFFD, the three bytes EF BF BD. With its default settings the JSON
    // library's dump would throw on it.
    EXPECT_EQ(itemCompactText(broken), "{\"id\":\"b\",\"name\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST_F(MapItemRecordTest, ContentKeys)
{
    const json a = {{"id", "a"},
                    {"type", "marker"},
                    {"name", "Camp"},
                    {"color", "#FF0000"},
                    {"latlng", {{"lat", 47.5000004}, {"lng", -8.2500007}}},
                    {"updatedAt", 1}};
    // Everything changed here must leave the key alone: the id, the case of the colour, the time
    // and a key from the extras.
    json b = a;
    b["id"] = "b";
    b["color"] = "#ff0000";
    b["updatedAt"] = 99;
    b["Status"] = "open";
    EXPECT_EQ(mapItemContentKey(a), mapItemContentKey(b));
    // The parts are type, name, description, colour and geometry, separated by 0x1F. Coordinates
    // are rounded to millionths: 47.5000004 gives 47500000 and -8.2500007 gives -8250001. The
    // literal is split after "marker" because the C of Camp would be read as part of the hex
    // escape.
    EXPECT_EQ(mapItemContentKey(a), "marker\x1F"
                                    "Camp\x1F\x1F#ff0000\x1Fp47500000,-8250001");
    b["name"] = "Other";
    EXPECT_NE(mapItemContentKey(a), mapItemContentKey(b));

    // Missing texts leave empty parts but keep their separators, so parts cannot shift into one
    // another. A list entry that is not a point gives "?" instead of being dropped.
    const json line = {{"type", "line"}, {"latlngs", json::array({{{"lat", 1}, {"lng", 2}}, "x"})}};
    EXPECT_EQ(mapItemContentKey(line), "line\x1F\x1F\x1F\x1Fl1000000,2000000;?;");
    // Five empty parts, hence four separators.
    EXPECT_EQ(mapItemContentKey(json::object()), "\x1F\x1F\x1F\x1F");
}

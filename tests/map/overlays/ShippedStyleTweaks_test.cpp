// The map styling catalogue shipped with the program: it loads, offers the
// borders tweak, every layer it names stands on a source layer (and compares
// properties and kinds) of the shortbread schema that the shipped VersaTiles
// styles draw, and the tweaks' style compiles and paints those features.
#include "map/overlays/vector/VectorTilePainter.h"
#include "style/StyleCatalog.h"
#include "style/VectorStyle.h"
#include "tests/support/ResultReading.h"
#include "tests/style/ProtobufWriter.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;
using vesk::style::test::ProtobufWriter;

namespace {

// The tests read the catalogue from the source tree, while the styles it is compared with come
// from the build tree.
const fs::path kCatalogue = fs::path(VESK_SOURCE_DIR) / "data/files/style-tweaks.json";

// What a filter compares: property names, and the "kind" values it names.
struct Compared {
    // Both sets only grow, so one object can gather the filters of many layers.
    std::set<std::string> properties;
    std::set<std::string> kinds;
};

// Walks a filter recursively and adds what it finds to out without clearing it. For ["all", ["==",
// "kind", "lake"], ["has", "depth"]] the outer "all" adds nothing itself; its two children add the
// properties "kind" and "depth" and the kind "lake".
void collect(const json &filter, Compared &out)
{
    // Ends the recursion at strings, numbers and the null that callers pass for a layer without a
    // filter. It also makes filter[0] below valid.
    if (!filter.is_array() || filter.empty())
        return;
    if (filter[0].is_string()) {
        const std::string op = filter[0].get<std::string>();
        const bool legacy = op == "==" || op == "!=" || op == "in" || op == "!in" || op == "has" || op == "!has" || op == "<" ||
                            op == "<=" || op == ">" || op == ">=";
        if (op == "get" && filter.size() == 2 && filter[1].is_string())
            out.properties.insert(filter[1].get<std::string>());
        // A string in second place marks the flat form ["==", "kind", "lake"]. In the expression
        // form ["==", ["get", "kind"], "lake"] that place holds an array, and the recursion finds
        // the property through its "get".
        if (legacy && filter.size() >= 2 && filter[1].is_string()) {
            const std::string property = filter[1].get<std::string>();
            out.properties.insert(property);
            // Starting at 2 covers one value after "==" as well as the list after "in".
            if (property == "kind")
                for (size_t i = 2; i < filter.size(); ++i)
                    if (filter[i].is_string())
                        out.kinds.insert(filter[i].get<std::string>());
        }
    }
    // The operator string is visited too, but returns at once. Arrays that don't begin with a
    // string are still searched.
    for (const json &element : filter)
        collect(element, out);
}

json readJson(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    // Throws on malformed JSON and also when the file could not be opened, because empty input
    // does not parse.
    return json::parse(in);
}

// The schema as the shipped styles use it: source layer -> what they compare.
std::map<std::string, Compared> shippedSchema(const fs::path &folder)
{
    // The union over all five styles: a property or kind counts as known as soon as one of them
    // compares it.
    std::map<std::string, Compared> schema;
    for (const char *name : {"colorful", "neutrino", "graybeard", "eclipse", "shadow"}) {
        const json style = readJson(folder / ("versatiles-" + std::string(name) + ".json"));
        // Indexing the map creates the entry even for a layer without a filter, so its source
        // layer is known although nothing was compared on it.
        for (const json &layer : style["layers"])
            if (layer.contains("source-layer"))
                collect(layer.value("filter", json()), schema[layer["source-layer"].get<std::string>()]);
    }
    return schema;
}

// A vector tile with numbers and booleans among its values.
struct Value {
    // The text is what gets written when neither optional below is set; the integer wins over the
    // flag.
    std::string text;
    std::optional<uint64_t> integer;
    std::optional<bool> flag;
};

ProtobufWriter valueMessage(const Value &v)
{
    // The numbers are the field numbers of a value in the vector tile format: 1 is a string, 4 an
    // integer, 7 a boolean.
    ProtobufWriter m;
    if (v.integer)
        m.varint(4, *v.integer);
    else if (v.flag)
        m.varint(7, *v.flag ? 1 : 0);
    else
        m.bytes(1, v.text);
    return m;
}

// Maps signed numbers to small unsigned ones, as tile geometry requires: 1 becomes 2, -1 becomes 1
// and -1024 becomes 2047.
uint32_t zigzag(int32_t v) { return (uint32_t(v) << 1) ^ uint32_t(v >> 31); }

// One layer with one feature: a line from (x0, y0) to (x1, y1), or a closed
// square ring for a polygon (type 3).
std::string oneFeatureLayer(const std::string &name, int type, const std::vector<std::pair<int, int>> &points,
                            const std::vector<std::pair<std::string, Value>> &properties)
{
    // Each command packs its id in the low three bits and a repeat count above them: move once is
    // 9, and a line through three more points is 26. The first point is absolute because the
    // cursor starts at (0, 0). At least two points are needed for the line count to make sense.
    std::vector<uint32_t> geometry{1u | (1u << 3), zigzag(points[0].first), zigzag(points[0].second),
                                   2u | (uint32_t(points.size() - 1) << 3)};
    // Later points are stored as steps from the one before: (0, 2048) to (4096, 2048) gives 4096
    // and 0, written as 8192 and 0.
    for (size_t i = 1; i < points.size(); ++i) {
        geometry.push_back(zigzag(points[i].first - points[i - 1].first));
        geometry.push_back(zigzag(points[i].second - points[i - 1].second));
    }
    // The close command returns to the first point, so callers must not repeat that point at the
    // end of a ring.
    if (type == 3)
        geometry.push_back(7u | (1u << 3));
    // Tags are pairs of a key index and a value index. Both are i, since keys and values are
    // written below in the same order without merging duplicates; two properties give 0, 0, 1, 1.
    std::vector<uint32_t> tags;
    for (size_t i = 0; i < properties.size(); ++i) {
        tags.push_back(uint32_t(i));
        tags.push_back(uint32_t(i));
    }
    ProtobufWriter feature;
    feature.packed(2, tags).varint(3, uint64_t(type)).packed(4, geometry);
    ProtobufWriter layer;
    layer.varint(15, 2).bytes(1, name).message(2, feature);
    for (const auto &[key, value] : properties)
        layer.bytes(3, key);
    for (const auto &[key, value] : properties)
        layer.message(4, valueMessage(value));
    // The extent sets the scale: 4096 units across a 256-pixel tile make 16 units a pixel, so 2048
    // lands on pixel 128.
    layer.varint(5, 4096);
    ProtobufWriter tile;
    // Layers are a repeated field of the tile, so the strings from several calls can be joined
    // into one valid tile.
    tile.message(3, layer);
    return tile.data();
}

std::vector<std::string> allIds(const vesk::style::StyleCatalog &catalog)
{
    std::vector<std::string> ids;
    for (const vesk::style::StyleTweak &tweak : catalog.tweaks)
        ids.push_back(tweak.id);
    return ids;
}

} // namespace

TEST(ShippedStyleTweaks, TheCatalogueLoadsAndOffersTheBordersTweak)
{
    const auto loaded = vesk::style::loadStyleCatalog(kCatalogue.string());
    const auto &catalog = loaded.value();
    ASSERT_TRUE(catalog) << loaded.error();
    const vesk::style::StyleTweak *borders = catalog->findTweak("borders");
    ASSERT_NE(borders, nullptr);
    EXPECT_GT(borders->paintableLayers, 0);
    EXPECT_FALSE(borders->label.empty());
    // Every entry is offered: each has a label, a group and only layers the
    // painter draws.
    std::set<std::string> layerIds;
    // Goes through the raw document, not the loaded tweaks, so an entry the loader left out shows
    // up as a null tweak.
    for (const json &entry : catalog->document["tweaks"]) {
        const std::string id = entry.value("id", "");
        SCOPED_TRACE(id);
        const vesk::style::StyleTweak *tweak = catalog->findTweak(id);
        ASSERT_NE(tweak, nullptr);
        EXPECT_FALSE(tweak->label.empty());
        EXPECT_FALSE(tweak->group.empty());
        ASSERT_TRUE(entry["layers"].is_array());
        EXPECT_EQ(size_t(tweak->paintableLayers), entry["layers"].size());
        for (const json &layer : entry["layers"]) {
            EXPECT_EQ(layer.value("source", ""), "@kq:source");
            // The set spans all tweaks, because layers of several tweaks can end up in one style.
            EXPECT_TRUE(layerIds.insert(layer.value("id", "")).second) << "layer ids are unique: " << layer.dump();
            // The basemap restyling leaves layers alone whose ids start so.
            EXPECT_EQ(layer.value("id", "").rfind("kq-", 0), 0u) << layer.dump();
        }
    }
    EXPECT_EQ(catalog->paintableTweaks().size(), catalog->tweaks.size());
    // Nothing is drawn, and no tile asked for, until the user picks a tweak.
    EXPECT_TRUE(vesk::style::defaultTweakIds(*catalog).empty());
}

TEST(ShippedStyleTweaks, EveryLayerStandsOnTheShortbreadSchemaOfTheShippedStyles)
{
    const fs::path folder = fs::path(VESK_BUILD_DIR) / "app/data/styles";
    if (!fs::exists(folder / "versatiles-colorful.json"))
        VESK_MISSING_TOOL() << "the VersaTiles styles were not generated (scripts/setup installs data/styles-package)";
    const std::map<std::string, Compared> schema = shippedSchema(folder);
    ASSERT_TRUE(schema.count("boundaries")) << "the shipped styles draw the shortbread schema";
    const json catalogue = readJson(kCatalogue);
    for (const json &entry : catalogue["tweaks"])
        for (const json &layer : entry["layers"]) {
            SCOPED_TRACE(layer.value("id", ""));
            const std::string sourceLayer = layer.value("source-layer", "");
            // The lookup must succeed before known is dereferenced, hence the fatal assertion; the
            // property and kind checks after it go on after a failure and report each mismatch.
            const auto known = schema.find(sourceLayer);
            ASSERT_NE(known, schema.end()) << "\"" << sourceLayer << "\" is no source layer of the shipped styles";
            Compared compared;
            collect(layer.value("filter", json()), compared);
            for (const std::string &property : compared.properties)
                EXPECT_TRUE(known->second.properties.count(property))
                    << "\"" << sourceLayer << "\" has no property \"" << property << "\" in the shipped styles";
            for (const std::string &kind : compared.kinds)
                EXPECT_TRUE(known->second.kinds.count(kind))
                    << "\"" << sourceLayer << "\" has no kind \"" << kind << "\" in the shipped styles";
        }

    // The check itself: a made-up source layer or kind is caught.
    Compared made;
    collect(json::parse(R"(["all", ["==", "kind", "lake"], ["has", "depth"]])"), made);
    EXPECT_FALSE(schema.at("water_polygons").kinds.count("lake"));
    EXPECT_FALSE(schema.at("water_polygons").properties.count("depth"));
    EXPECT_FALSE(schema.count("waterway"));
}

TEST(ShippedStyleTweaks, TheSelectedTweaksPaintTheirFeatures)
{
    const auto loaded = vesk::style::loadStyleCatalog(kCatalogue.string());
    const auto &catalog = loaded.value();
    ASSERT_TRUE(catalog) << loaded.error();
    std::string error;
    const std::string all = vesk::style::buildTweakStyle(catalog->document, allIds(*catalog), "vesk-style-tweaks",
                                                         "http://127.0.0.1:9/{z}/{x}/{y}", 14);
    const auto style = vesk::test::optionalOf(vesk::style::parseVectorStyle(all), error);
    ASSERT_TRUE(style) << error;
    // Summed over the tweaks, to compare with a style built from all of them at once: a layer lost
    // in building or parsing makes the counts differ.
    size_t paintable = 0;
    for (const vesk::style::StyleTweak &tweak : catalog->tweaks)
        paintable += size_t(tweak.paintableLayers);
    EXPECT_EQ(style->layers.size(), paintable) << "every layer of the catalogue compiles";

    // A national border across the middle of a zoom-6 tile, and a lake in
    // its top left corner.
    const std::string border = oneFeatureLayer("boundaries", 2, {{0, 2048}, {4096, 2048}},
                                               {{"admin_level", {"", 2, {}}}, {"maritime", {"", {}, false}}});
    // The square of 1024 units covers the first 64 pixels each way, so pixel (30, 30) lies well
    // inside it and clear of the border on row 128.
    const std::string lake =
        oneFeatureLayer("water_polygons", 3, {{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}}, {{"kind", {"water", {}, {}}}});
    const std::string text = border + lake;
    const std::vector<uint8_t> tile(text.begin(), text.end());
    // An empty buffer counts as fully transparent. Otherwise alpha is the fourth byte of a pixel
    // in rows of 256: (30, 30) is at byte 30843.
    const auto alphaAt = [](const vesk::map::overlays::PaintedTile &painted, int x, int y) -> int {
        if (painted.rgba.empty())
            return 0;
        return painted.rgba[(size_t(y) * 256 + size_t(x)) * 4 + 3];
    };
    struct Case {
        std::vector<std::string> ids;
        bool border, lake;
    };
    // Each tweak is tried alone and then both together, so paint from an unselected tweak is
    // noticed too. The last case selects tweaks for which the tile is expected to show nothing.
    const Case cases[] = {
        {{"borders"}, true, false},
        {{"water"}, false, true},
        {{"borders", "water"}, true, true},
        {{"highways", "buildings"}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ids.front());
        const std::string text2 =
            vesk::style::buildTweakStyle(catalog->document, c.ids, "vesk-style-tweaks", "http://127.0.0.1:9/{z}/{x}/{y}", 14);
        const auto selected = vesk::test::optionalOf(vesk::style::parseVectorStyle(text2), error);
        ASSERT_TRUE(selected) << error;
        const auto painted = vesk::map::overlays::paintVectorTile(tile, *selected, 6, 33, 22, 256, false, 1.0);
        // Fatal because alphaAt assumes rows of 256 pixels.
        ASSERT_EQ(painted.size, 256);
        EXPECT_EQ(alphaAt(painted, 128, 128) > 0, c.border) << "the border line";
        EXPECT_EQ(alphaAt(painted, 30, 30) > 0, c.lake) << "the lake";
        // This pixel lies below the border and outside the lake, so a fill or line that spreads
        // too far is caught.
        EXPECT_EQ(alphaAt(painted, 128, 200), 0) << "nothing where no feature is";
    }
}

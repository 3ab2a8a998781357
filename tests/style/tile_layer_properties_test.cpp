// Expressions evaluated on decoded tile layers through their interned key
// tables agree with evaluating the same features' properties by name, across
// tiles decoded one after another into the same buffers.
#include "style/ExpressionCompiler.h"
#include "style/TileLayerProperties.h"
#include "style/VectorStyle.h"
#include "tests/support/ResultReading.h"
#include "tests/style/ExpressionCases.h"
#include "tests/style/ProtobufWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk::style {
namespace {

using nlohmann::json;
using test::ProtobufWriter;

// The field number decides the kind the decoder sees: in the vector tile format, field 1 of a
// value message is text, and text is what the callers here write.
ProtobufWriter value(int field, const std::string &text)
{
    ProtobufWriter v;
    v.bytes(field, text);
    return v;
}

// Field 3 of a tile value is a double stored as eight fixed bytes, so 4.5 and 7 reach the decoder
// without rounding.
ProtobufWriter numberValue(double number)
{
    ProtobufWriter v;
    v.fixed64(3, number);
    return v;
}

// Field 7 is the boolean of a tile value, sent as a varint of 1 or 0. It has to arrive as a
// boolean, because the expression comparing "flag" with true does not coerce kinds.
ProtobufWriter boolValue(bool flag)
{
    ProtobufWriter v;
    v.varint(7, flag ? 1 : 0);
    return v;
}

// Tags are pairs of indices, key first and then value, into the key and value lists of the
// enclosing layer. The list {0, 5, 4, 4} gives key 0 the value 5 and key 4 the value 4.
ProtobufWriter pointFeature(std::uint64_t type, const std::vector<std::uint32_t> &tags)
{
    ProtobufWriter f;
    f.packed(2, tags);
    f.varint(3, type);
    // One move to (1, 1), then one line by (2, 2) to (3, 3): 9 and 10 are the commands with a
    // count of one, and the numbers after them are zigzag offsets. Every geometry type gets this
    // path, since the tests read only types and properties.
    f.packed(4, {9, 2, 2, 10, 4, 4});
    return f;
}

// Builds a tile holding a single layer. The position of an entry in the keys and values arguments
// is the index that feature tags refer to, so reordering either list changes what each feature
// says.
std::vector<std::uint8_t> tileOf(const std::string &name, const std::vector<ProtobufWriter> &features,
                                 const std::vector<std::string> &keys, const std::vector<ProtobufWriter> &values)
{
    ProtobufWriter layer;
    layer.varint(15, 2);
    layer.bytes(1, name);
    for (const ProtobufWriter &f : features)
        layer.message(2, f);
    for (const std::string &k : keys)
        layer.bytes(3, k);
    for (const ProtobufWriter &v : values)
        layer.message(4, v);
    ProtobufWriter tile;
    tile.message(3, layer);
    return tile.toBytes();
}

TEST(TileLayerProperties, AgreeWithNameKeyedEvaluationAcrossReusedTiles)
{
    // The checks at the end of the test pick entries 0, 6 and 8 by position, so new expressions
    // belong at the end of this list.
    const char *expressions[] = {
        R"(["get", "class"])",
        R"(["has", "name"])",
        R"(["!has", "name"])",
        R"(["==", ["geometry-type"], "LineString"])",
        R"(["match", ["get", "class"], "primary", "#fc8", "park", "#0f0", "#fff"])",
        R"(["interpolate", ["linear"], ["get", "rank"], 0, 0, 10, 100])",
        R"(["case", ["has", "name"], ["get", "name"], ["coalesce", ["get", "ref"], "none"]])",
        R"(["all", ["==", ["get", "flag"], true], [">=", ["get", "rank"], 3]])",
        R"(["get", "never-a-key-of-any-tile"])",
    };
    std::vector<ExpressionPtr> compiled;
    for (const char *text : expressions)
        compiled.push_back(compileExpression(json::parse(text)));

    // The first tile holds long texts where the second holds numbers and
    // fewer keys, so reused slots change kind and the tables shrink; a key
    // named twice in one feature keeps its last value.
    const std::vector<std::uint8_t> tiles[] = {
        tileOf("roads", {pointFeature(2, {0, 0, 1, 1, 2, 2}), pointFeature(1, {0, 5, 4, 4, 0, 3}), pointFeature(3, {4, 6, 2, 7})},
               {"class", "name", "rank", "flag", "ref"},
               {value(1, "primary"), value(1, "A street with a rather long name"), numberValue(4.5), value(1, "park"),
                value(1, "R12 and a long reference text"), value(1, "secondary"), boolValue(true), numberValue(7)}),
        tileOf("roads", {pointFeature(2, {0, 0, 1, 1}), pointFeature(3, {1, 2})}, {"rank", "class"},
               {numberValue(2), value(1, "park"), boolValue(false)}),
    };
    // Both objects live outside the loop on purpose: the second tile is decoded over what the
    // first left behind, which is where stale slots would show.
    vesk::style::DecodedTile decoded;
    TileLayerProperties layerProperties;
    for (std::size_t t = 0; t < std::size(tiles); ++t) {
        SCOPED_TRACE("tile " + std::to_string(t));
        // This decoder returns a fresh result for each tile and serves as the reference for the
        // reused buffers.
        const auto nested = vesk::style::decodeVectorTile(tiles[t], 14, 8000, 5000);
        ASSERT_TRUE(nested);
        ASSERT_TRUE(vesk::style::decodeVectorTileInto(tiles[t], 14, 8000, 5000, decoded));
        ASSERT_EQ(decoded.layerCount, 1u);
        const vesk::style::DecodedLayer &layer = decoded.layers[0];
        const std::vector<vesk::style::TileFeature> &features = nested->at("roads");
        ASSERT_EQ(layer.features.size(), features.size());
        // The tables describe one decoded layer, so they are assigned again after each decode and
        // before any feature is asked for.
        layerProperties.assign(layer);
        for (std::size_t f = 0; f < features.size(); ++f) {
            SCOPED_TRACE("feature " + std::to_string(f));
            PropertyMap byName;
            for (const auto &[key, tileValue] : features[f].properties)
                byName.emplace(key, valueFromTile(tileValue));
            const IndexedProperties indexed = layerProperties.feature(layer.features[f]);
            // One context carries the map of names, the other a null map and the index. Nothing in
            // the second can fall back on names, so a right answer has to come through the tables.
            const EvalContext named{15.0, &byName, features[f].type};
            const EvalContext tables{15.0, nullptr, layer.features[f].type, nullptr, &indexed};
            for (std::size_t e = 0; e < compiled.size(); ++e) {
                SCOPED_TRACE(expressions[e]);
                ASSERT_TRUE(compiled[e]);
                // Results are compared in encoded form because valuesEqual reports two colours or
                // two lists as unequal even when they hold the same contents.
                EXPECT_EQ(test::encodeValue(compiled[e]->evaluate(tables)), test::encodeValue(compiled[e]->evaluate(named)));
                EXPECT_EQ(compiled[e]->evaluateTruthy(tables), compiled[e]->evaluateTruthy(named));
            }
            // No tile has a key called "absent", so this also covers a placeholder without a
            // property on both paths.
            EXPECT_EQ(expandTextTemplate("{name} ({ref}) {rank}{absent}", tables),
                      expandTextTemplate("{name} ({ref}) {rank}{absent}", named));
        }
    }
    // Spot values, so that agreement is not agreement on nothing.
    ASSERT_TRUE(vesk::style::decodeVectorTileInto(tiles[0], 14, 8000, 5000, decoded));
    layerProperties.assign(decoded.layers[0]);
    // Feature 1 has the tags {0, 5, 4, 4, 0, 3}: class is "secondary", ref is the R12 text, then
    // class again is "park". It has no name, so expression 6 goes on to ref.
    const IndexedProperties second = layerProperties.feature(decoded.layers[0].features[1]);
    const EvalContext context{15.0, nullptr, 1, nullptr, &second};
    EXPECT_EQ(test::encodeValue(compiled[0]->evaluate(context)), json("park")) << "the repeated key keeps its last value";
    EXPECT_EQ(test::encodeValue(compiled[6]->evaluate(context)), json("R12 and a long reference text"));
    // The feature has no flag, so the placeholder expands to nothing and the colon stays.
    EXPECT_EQ(expandTextTemplate("{class}:{flag}", context), "park:");
    EXPECT_TRUE(compiled[8]->evaluate(context).isNull());
}

} // namespace
} // namespace vesk::style

namespace vesk::style {

// A tile's keys are looked up, never added: names a server sends that no
// style asks for leave the process's key table as it was, while a text
// template of a style read from its document still finds its key.
TEST(TileLayerProperties, TileKeysNeverGrowTheKeyTable)
{
    const std::vector<std::uint8_t> tile =
        tileOf("places", {pointFeature(1, {0, 0, 1, 1})}, {"sent-by-a-server-only", "label-of-a-template"},
               {value(1, "x"), value(1, "Harbour")});
    vesk::style::DecodedTile decoded;
    ASSERT_TRUE(vesk::style::decodeVectorTileInto(tile, 14, 8000, 5000, decoded));
    TileLayerProperties layerProperties;
    // This assignment runs before the style below is parsed and must leave the unknown key
    // unregistered.
    layerProperties.assign(decoded.layers[0]);
    EXPECT_FALSE(findPropertyKey("sent-by-a-server-only").has_value());

    std::string error;
    const auto style = vesk::test::optionalOf(
        parseVectorStyle(
            R"({"sources": {"s": {"type": "vector", "tiles": ["https://t.example/{z}/{x}/{y}.pbf"]}}, "layers": [)"
            R"({"id": "f", "type": "fill", "source": "s", "source-layer": "places", "paint": {"fill-color": "#00f"}},)"
            R"({"id": "l", "type": "symbol", "source": "s", "source-layer": "places", "layout": {"symbol-placement": "line", "text-field": "{label-of-a-template}"}}]})"),
        error);
    ASSERT_TRUE(style) << error;
    // Assigned a second time because the first tables were made before the style was parsed, when
    // its template had not yet brought in its key.
    layerProperties.assign(decoded.layers[0]);
    const IndexedProperties feature = layerProperties.feature(decoded.layers[0].features[0]);
    const EvalContext context{15.0, nullptr, 1, nullptr, &feature};
    EXPECT_EQ(expandTextTemplate("{label-of-a-template}", context), "Harbour");
    // Repeated to show that the second assignment and the expansion added nothing either.
    EXPECT_FALSE(findPropertyKey("sent-by-a-server-only").has_value());
}

} // namespace vesk::style

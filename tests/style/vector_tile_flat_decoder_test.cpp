// The flat form of decoded tiles against the nested one, latitude rows
// against an independent formula, packed fields cut at their end and value
// slots reused from tile to tile.
#include "style/VectorTileDecoder.h"
#include "tests/style/VectorTileFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace vesk::offline {
namespace {

using namespace tiletest;

// Every feature of the flat form against the nested one of the same bytes.
void expectFlatMatchesNested(const vesk::style::DecodedTile &flat, const vesk::style::TileLayers &nested)
{
    std::map<std::string, std::size_t> seen;
    for (std::size_t l = 0; l < flat.layerCount; ++l) {
        const vesk::style::DecodedLayer &layer = flat.layers[l];
        ASSERT_EQ(nested.count(layer.name), 1u) << layer.name;
        const std::vector<vesk::style::TileFeature> &features = nested.at(layer.name);
        std::size_t &next = seen[layer.name];
        for (const vesk::style::DecodedLayer::Feature &feature : layer.features) {
            ASSERT_LT(next, features.size());
            const vesk::style::TileFeature &expected = features[next++];
            EXPECT_EQ(feature.type, expected.type);
            ASSERT_EQ(feature.partCount, expected.parts.size());
            for (std::uint32_t p = 0; p < feature.partCount; ++p) {
                const auto points = layer.part(feature, p);
                const std::vector<std::pair<double, double>> flatPart(points.begin(), points.end());
                EXPECT_EQ(flatPart, expected.parts[p]);
            }
            for (const auto &[key, value] : expected.properties) {
                const vesk::style::TileValue *ours = layer.property(feature, key);
                ASSERT_NE(ours, nullptr) << key;
                EXPECT_EQ(*ours, value) << key;
            }
            for (std::uint32_t t = 0; t < feature.tagCount; ++t)
                EXPECT_EQ(expected.properties.count(layer.keys[layer.tags[2 * (feature.firstTag + t)]]), 1u);
        }
    }
    for (const auto &[name, features] : nested)
        EXPECT_EQ(seen[name], features.size()) << name;
}

} // namespace

TEST(VectorTileFlatLayers, MatchTheNestedFormCaseByCase)
{
    // Repeated tag and geometry fields join; a key or value index beyond the
    // tables is dropped; a repeated key keeps its last value; multipoints
    // form one part; a LineTo first starts a part; ClosePath repeats the start.
    ProtobufWriter repeated;
    repeated.packed(2, {0, 0});
    repeated.varint(3, 2);
    repeated.packed(4, {9, 2, 2, 10});
    repeated.packed(2, {1, 1, 7, 0, 0, 1});
    repeated.packed(4, {4, 6, 15});
    const std::vector<ProtobufWriter> values = {stringValue("a"), stringValue("b")};
    const std::vector<ProtobufWriter> cases[] = {
        {layer("l", {repeated}, {"k", "m"}, values)},
        {layer("l", {feature(1, {25, 2, 2, 4, 4, 6, 6}, {0, 1, 1, 0, 0, 0})}, {"k", "m"}, values)},
        {layer("l", {feature(3, {9, 0, 0, 26, 20, 0, 0, 20, 19, 0, 15, 9, 50, 50, 10, 2, 2, 15})}, {}, {}, 512)},
        {layer("l", {feature(2, {10, 4, 4, 9, 1, 1, 10})})},
        {layer("a", {feature(1, {9, 2, 2})}), layer("b", {feature(2, {9, 0, 0, 10, 2, 2})}), layer("a", {feature(1, {9, 4, 4})})},
    };
    vesk::style::DecodedTile reused;
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        ProtobufWriter tile;
        for (const ProtobufWriter &l : cases[c])
            tile.message(3, l);
        const std::vector<std::uint8_t> bytes = tile.toBytes();
        const auto nested = vesk::style::decodeVectorTile(bytes, 3, 2, 5);
        ASSERT_TRUE(nested);
        ASSERT_TRUE(vesk::style::decodeVectorTileInto(bytes, 3, 2, 5, reused));
        expectFlatMatchesNested(reused, *nested);
    }
    // The repeated-fields feature as written out: tags k=a, m=b, key 7 (beyond
    // the keys, dropped), then k=b; so k ends as "b" and m is "b".
    ProtobufWriter tile;
    tile.message(3, cases[0][0]);
    const std::vector<std::uint8_t> bytes = tile.toBytes();
    ASSERT_TRUE(vesk::style::decodeVectorTileInto(bytes, 0, 0, 0, reused));
    ASSERT_EQ(reused.layerCount, 1u);
    const vesk::style::DecodedLayer &l = reused.layers[0];
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_EQ(l.features[0].tagCount, 3u);
    EXPECT_EQ(std::get<std::string>(*l.property(l.features[0], "k")), "b");
    EXPECT_EQ(std::get<std::string>(*l.property(l.features[0], "m")), "b");
    EXPECT_EQ(l.property(l.features[0], "absent"), nullptr);
    EXPECT_EQ(l.features[0].partCount, 1u);
    EXPECT_EQ(l.part(l.features[0], 0).size(), 3u) << "MoveTo, LineTo, then the second field's LineTo";
}

TEST(VectorTileFlatLayers, MalformedTilesAndWantedLayers)
{
    vesk::style::DecodedTile tile;
    ProtobufWriter good;
    good.message(3, layer("keep", {feature(1, {9, 2, 2})}));
    good.message(3, layer("drop", {feature(1, {9, 4, 4})}));
    const std::vector<std::uint8_t> bytes = good.toBytes();
    const std::set<std::string> wanted = {"keep"};
    ASSERT_TRUE(vesk::style::decodeVectorTileInto(bytes, 0, 0, 0, tile, &wanted));
    ASSERT_EQ(tile.layerCount, 1u);
    EXPECT_EQ(tile.layers[0].name, "keep");
    // A tile cut in the middle fails and leaves no layers in use.
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 3);
    EXPECT_FALSE(vesk::style::decodeVectorTileInto(cut, 0, 0, 0, tile));
    EXPECT_EQ(tile.layerCount, 0u);
    EXPECT_EQ(vesk::style::decodeVectorTile(cut, 0, 0, 0), std::nullopt);
}

} // namespace vesk::offline

namespace vesk::offline {
namespace {

std::uint32_t zigzagged(std::int64_t value) { return static_cast<std::uint32_t>((value << 1) ^ (value >> 63)); }

// A MoveTo to the first point, then one LineTo through the others.
std::vector<std::uint32_t> lineThrough(const std::vector<std::pair<std::int64_t, std::int64_t>> &points)
{
    std::vector<std::uint32_t> geometry{9, zigzagged(points[0].first), zigzagged(points[0].second)};
    geometry.push_back(2 | static_cast<std::uint32_t>(points.size() - 1) << 3);
    for (std::size_t i = 1; i < points.size(); ++i) {
        geometry.push_back(zigzagged(points[i].first - points[i - 1].first));
        geometry.push_back(zigzagged(points[i].second - points[i - 1].second));
    }
    return geometry;
}

// Web Mercator worked out apart from the decoder, in long double: the
// latitude is atan(sinh(n)).
std::pair<long double, long double> referenceLonLat(int z, int x, int y, long double extent, std::int64_t cx, std::int64_t cy)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    const long double tiles = std::ldexp(1.0L, z);
    const long double lon = (x + cx / extent) / tiles * 360 - 180;
    const long double n = pi * (1 - 2 * (y + cy / extent) / tiles);
    return {lon, std::atan(std::sinh(n)) * 180 / pi};
}

} // namespace

TEST(VectorTileCoordinates, EveryRowWithinATrillionthOfADegree)
{
    struct Case {
        int z, x, y;
        std::uint32_t extent;
    };
    // Powers of two and not, extents above the kept rows, the poles' rows
    // and the equator's, tiles deep down; each tile follows one of another
    // row and comes back after it, so rows kept for one tile never serve
    // another.
    const Case cases[] = {
        {0, 0, 0, 4096},
        {1, 1, 0, 4096},
        {1, 1, 1, 4096},
        {5, 17, 10, 4096},
        {5, 17, 11, 4096},
        {14, 8000, 5000, 4096},
        {22, 2097152, 2097147, 4096},
        {3, 2, 1, 512},
        {8, 136, 85, 8192},
        {6, 10, 20, 4000},
        {4, 3, 3, 65536},
        {0, 0, 0, 1},
        {12, 2047, 2047, 256},
        {12, 2047, 2048, 256},
    };
    vesk::style::DecodedTile reused;
    for (int round = 0; round < 2; ++round) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(c.z) + "/" + std::to_string(c.x) + "/" + std::to_string(c.y) + " extent " +
                         std::to_string(c.extent));
            // Rows from a sixteenth of the extent above the tile to one below,
            // every row for small extents; columns spread over the tile.
            const std::int64_t extent = c.extent;
            const std::int64_t margin = std::max<std::int64_t>(extent / 16, 1);
            const std::int64_t step = std::max<std::int64_t>(extent / 2048, 1);
            std::vector<std::pair<std::int64_t, std::int64_t>> points;
            for (std::int64_t row = -margin; row <= extent + margin; row += step)
                points.emplace_back((row * 37 + round * 11) % (extent + 1), round ? extent - row : row);
            ProtobufWriter tile;
            tile.message(3, layer("l", {feature(2, lineThrough(points))}, {}, {}, c.extent));
            const std::vector<std::uint8_t> bytes = tile.toBytes();
            ASSERT_TRUE(vesk::style::decodeVectorTileInto(bytes, c.z, c.x, c.y, reused));
            const std::optional<vesk::style::TileLayers> nested = vesk::style::decodeVectorTile(bytes, c.z, c.x, c.y);
            ASSERT_TRUE(nested);
            ASSERT_EQ(reused.layerCount, 1u);
            const vesk::style::DecodedLayer &flat = reused.layers[0];
            ASSERT_EQ(flat.features.size(), 1u);
            const auto decoded = flat.part(flat.features[0], 0);
            ASSERT_EQ(decoded.size(), points.size());
            ASSERT_EQ(nested->at("l").at(0).parts.at(0).size(), points.size());
            for (std::size_t i = 0; i < points.size(); ++i) {
                const auto [lon, lat] = referenceLonLat(c.z, c.x, c.y, c.extent, points[i].first, points[i].second);
                ASSERT_LE(std::fabs(decoded[i].first - lon), 1e-12L) << "point " << i;
                ASSERT_LE(std::fabs(decoded[i].second - lat), 1e-12L) << "point " << i;
                ASSERT_EQ(nested->at("l").at(0).parts[0][i], decoded[i]) << "point " << i;
            }
        }
    }
}

TEST(VectorTileDecoder, PackedValuesEndWithTheirField)
{
    // Each geometry field is followed by the feature's type field, whose
    // first byte would end a varint left open: a varint cut at the field's
    // end must fail there and not run on into the next field. Each tile is
    // read with its feature at the end of the bytes and with another layer
    // after it.
    struct Case {
        const char *what;
        std::string geometry;
        std::string tags;
        std::vector<std::size_t> partSizes;
        std::size_t tagCount;
    };
    const auto v = [](std::uint64_t value) { return ProtobufWriter::encodeVarint(value); };
    const std::string move = v(9) + v(2) + v(2);
    const Case cases[] = {
        {"whole", move + v(2 | 2 << 3) + v(300) + v(70000) + v(1) + v(1), v(0) + v(1), {3}, 1},
        {"open varint at the end", move + v(10) + v(4) + "\x80", v(0) + v(1), {1}, 1},
        {"open second byte", move + v(10) + v(4) + "\x81\x80", v(0) + v(1), {1}, 1},
        {"dy missing", move + v(10) + v(4), v(0) + v(1), {1}, 1},
        {"overlong varint", move + v(10) + std::string(10, '\xff') + "\x01" + v(4), v(0) + v(1), {1}, 1},
        {"ten bytes cut to 32 bits", move + v(10) + std::string(9, '\xff') + "\x01" + v(4), v(0) + v(1), {2}, 1},
        {"open tag value", move, v(0) + v(1) + v(0) + "\x80", {1}, 1},
        {"open tag key", move, v(0) + v(1) + "\x80", {1}, 1},
        {"tag key without value", move, v(0) + v(1) + v(0), {1}, 1},
        {"open command", "\x89", v(0) + v(1), {}, 1},
    };
    for (const Case &c : cases) {
        for (const bool followed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (followed ? ", followed" : ", at the end"));
            ProtobufWriter f;
            f.bytes(2, c.tags);
            f.bytes(4, c.geometry);
            f.varint(3, 2);
            // The layer's feature comes last in it, after its keys and values.
            ProtobufWriter last;
            last.raw(layer("l", {}, {"k"}, {stringValue("a"), stringValue("b")}).data());
            last.message(2, f);
            ProtobufWriter lastTile;
            lastTile.message(3, last);
            if (followed)
                lastTile.message(
                    3, layer("other", {feature(1, {9, 2, 2})}, {"padding key"}, {stringValue(std::string(40, '\x01'))}));
            const std::vector<std::uint8_t> bytes = lastTile.toBytes();
            const std::optional<vesk::style::TileLayers> layers = vesk::style::decodeVectorTile(bytes, 0, 0, 0);
            ASSERT_TRUE(layers);
            const vesk::style::TileFeature decoded = onlyFeature(layers);
            ASSERT_EQ(decoded.parts.size(), c.partSizes.size());
            for (std::size_t i = 0; i < c.partSizes.size(); ++i)
                EXPECT_EQ(decoded.parts[i].size(), c.partSizes[i]);
            EXPECT_EQ(decoded.properties.size(), c.tagCount);
            if (c.tagCount)
                EXPECT_EQ(vesk::style::propertyText(decoded, "k"), "b");
            vesk::style::DecodedTile flat;
            ASSERT_TRUE(vesk::style::decodeVectorTileInto(bytes, 0, 0, 0, flat));
            expectFlatMatchesNested(flat, *layers);
        }
    }
}

TEST(VectorTileFlatLayers, ValueSlotsReusedAcrossTiles)
{
    // Text values shrinking, growing, emptied and turning into numbers and
    // back, in the slots the tile before left.
    const std::vector<std::vector<ProtobufWriter>> tables = {
        {stringValue("a longer text than fits in place"), stringValue("mid"), ProtobufWriter().fixed64(3, 2.5), stringValue("")},
        {stringValue("xy"), stringValue("a text now longer than before it"), stringValue("was a number"),
         ProtobufWriter().varint(7, 1)},
        {stringValue(""), ProtobufWriter().varint(6, 3), stringValue("z"), stringValue("grown from a flag")},
        {stringValue("a longer text than fits in place"), stringValue("mid"), ProtobufWriter().fixed64(3, 2.5), stringValue("")},
    };
    const std::vector<std::vector<vesk::style::TileValue>> expected = {
        {std::string("a longer text than fits in place"), std::string("mid"), 2.5, std::string()},
        {std::string("xy"), std::string("a text now longer than before it"), std::string("was a number"), true},
        {std::string(), -2.0, std::string("z"), std::string("grown from a flag")},
        {std::string("a longer text than fits in place"), std::string("mid"), 2.5, std::string()},
    };
    vesk::style::DecodedTile reused;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE("tile " + std::to_string(t));
        ProtobufWriter tile;
        tile.message(3, layer("l", {feature(1, {9, 2, 2}, {0, 0, 1, 1, 2, 2, 3, 3})}, {"a", "b", "c", "d"}, tables[t]));
        const std::vector<std::uint8_t> bytes = tile.toBytes();
        ASSERT_TRUE(vesk::style::decodeVectorTileInto(bytes, 0, 0, 0, reused));
        ASSERT_EQ(reused.layerCount, 1u);
        EXPECT_EQ(reused.layers[0].values, expected[t]);
    }
}

} // namespace vesk::offline

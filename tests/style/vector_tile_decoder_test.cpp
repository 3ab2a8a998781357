// The vector tile decoder on hand-made tiles: geometry commands, coordinate
// conversion, properties and values, layer selection and malformed bytes.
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

// Builds small tiles byte by byte, runs them through the decoder and checks the layers, features,
// coordinates and properties that come back. A test nests a feature in a layer and the layer in
// tile field 3, so a fault can be planted at one chosen depth. In the geometry lists a command
// holds its id in the low three bits and its count above them, and the parameters that follow are
// zigzag steps from the last cursor position. Two outcomes are kept apart: broken geometry, tags
// or values cost only the affected data, while broken framing of a tile, layer or feature fails
// the whole decode.
TEST(VectorTileDecoder, EmptyAndGzipBytes)
{
    // No bytes is a valid tile without layers, so the result holds an empty map; a failed decode
    // holds no map at all.
    const std::optional<vesk::style::TileLayers> empty = vesk::style::decodeVectorTile({}, 0, 0, 0, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Read as a field key, 0x1f is 31 = 3 * 8 + 7: field 3 with wire type 7, which protobuf does
    // not define.
    const std::uint8_t single[] = {0x1f};
    EXPECT_FALSE(vesk::style::decodeVectorTile(single, 0, 0, 0, nullptr));
    // Gzip data starts with the same 0x1f, so a tile that is still compressed is rejected at its
    // first key rather than unpacked.
    const std::uint8_t gzipHeader[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
    EXPECT_FALSE(vesk::style::decodeVectorTile(gzipHeader, 0, 0, 0, nullptr));
}

// Command 9 is 1 | 1 << 3, one MoveTo. Its parameters 50 and 34 unzigzag to 25 and 17, and with
// 4096 units across the single tile of zoom 0 the longitude is 25 / 4096 * 360 - 180 =
// -177.802734375.
TEST(VectorTileDecoder, PointCoordinates)
{
    ProtobufWriter tile;
    tile.message(3, layer("l", {feature(1, {9, 50, 34})}));
    const vesk::style::TileFeature f = onlyFeature(decode(tile));
    EXPECT_EQ(f.type, 1);
    ASSERT_EQ(f.parts.size(), 1u);
    ASSERT_EQ(f.parts[0].size(), 1u);
    EXPECT_NEAR(f.parts[0][0].first, -177.802734375, 1e-12);
    EXPECT_NEAR(f.parts[0][0].second, 84.92054528795596, 1e-12);

    // A geometry type outside the known ones becomes 0, and the feature is kept with its geometry.
    ProtobufWriter typeFive;
    typeFive.message(3, layer("l", {feature(5, {9, 50, 34})}));
    EXPECT_EQ(onlyFeature(decode(typeFive)).type, 0);
    ProtobufWriter hugeType;
    // The value is wider than 32 bits; cutting it down to a signed int would give -1, so the
    // expected 0 shows that it is range checked too.
    hugeType.message(3, layer("l", {feature(0xffffffffffull, {9, 50, 34})}));
    EXPECT_EQ(onlyFeature(decode(hugeType)).type, 0);
}

// A tile-local position counts as a fraction of the extent, is added to the tile's column or row
// and is then divided by 2^z. For 10/511/511 with 2048 of 4096 that is 511.5 / 1024 * 360 - 180 =
// -0.17578125. Rows count downwards from the north, so row 0 of zoom 0 lies at +85.05.
TEST(VectorTileDecoder, ExtentAndTileAddress)
{
    struct Case {
        std::optional<std::uint64_t> extent;
        std::uint32_t px, py;
        int z, x, y;
        double lon, lat;
    };
    // An extent of 0 must give the same result as an absent one, 4096: 2048 is then half of tile 0
    // at zoom 1, a quarter of the world, or -90 degrees. Taken literally, 0 would be a division by
    // zero. The far corner of zoom 0 stays at +180 and does not wrap to -180.
    const Case cases[] = {
        {512, 256, 256, 1, 0, 0, -90.0, 66.51326044311186},
        {0, 2048, 2048, 1, 0, 0, -90.0, 66.51326044311186},
        {std::nullopt, 2048, 2048, 1, 0, 0, -90.0, 66.51326044311186},
        {4096, 0, 0, 0, 0, 0, -180.0, 85.05112877980659},
        {4096, 4096, 4096, 0, 0, 0, 180.0, -85.05112877980659},
        {4096, 0, 0, 2, 3, 3, 90.0, -66.51326044311186},
        {4096, 2048, 2048, 10, 511, 511, -0.17578125, 0.17578097424708533},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.z) + "/" + std::to_string(c.x) + "/" + std::to_string(c.y));
        ProtobufWriter tile;
        // Zigzag doubles a value that is not negative, so the shift by one is the whole encoding
        // here.
        tile.message(3, layer("l", {feature(1, {9, c.px << 1, c.py << 1})}, {}, {}, c.extent));
        const vesk::style::TileFeature f = onlyFeature(decode(tile, c.z, c.x, c.y));
        ASSERT_EQ(f.parts.size(), 1u);
        EXPECT_NEAR(f.parts[0][0].first, c.lon, 1e-9);
        EXPECT_NEAR(f.parts[0][0].second, c.lat, 1e-9);
    }
}

// Tiles carry geometry a little past their edges so that shapes join up with their neighbours. The
// decoder must not clamp or wrap it: -64 / 4096 * 360 - 180 is -185.625, left of the world's edge.
TEST(VectorTileDecoder, BufferCoordinatesOutsideTheTile)
{
    ProtobufWriter tile;
    // MoveTo (-64, -64): zigzag 127 each.
    tile.message(3, layer("l", {feature(1, {9, 127, 127})}));
    const vesk::style::TileFeature f = onlyFeature(decode(tile));
    EXPECT_LT(f.parts[0][0].first, -180.0);
    EXPECT_GT(f.parts[0][0].second, 85.0511287798066);
}

// The ring runs from (0,0) to (4,0) and (4,4). ClosePath, 15 = 7 | 1 << 3, takes no parameters and
// appends the starting point again, which makes four points out of three.
TEST(VectorTileDecoder, PolygonRingClosedByClosePath)
{
    ProtobufWriter tile;
    tile.message(3, layer("l", {feature(3, {9, 0, 0, 18, 8, 0, 0, 8, 15})}));
    const vesk::style::TileFeature f = onlyFeature(decode(tile));
    EXPECT_EQ(f.type, 3);
    ASSERT_EQ(f.parts.size(), 1u);
    ASSERT_EQ(f.parts[0].size(), 4u);
    EXPECT_EQ(f.parts[0].front(), f.parts[0].back());
    EXPECT_NE(f.parts[0][1], f.parts[0][2]);
}

// The cursor lives as long as the feature and is not reset by a new command or part. How MoveTo
// splits the points depends on the type: points gather in one part, while lines open a new part at
// each MoveTo.
TEST(VectorTileDecoder, MultiGeometriesAndCursorCarry)
{
    ProtobufWriter points;
    // Command 17 is a MoveTo with count 2: (1,1), then a step of (2,2) to (3,3).
    points.message(3, layer("l", {feature(1, {17, 2, 2, 4, 4})}));
    const vesk::style::TileFeature multipoint = onlyFeature(decode(points));
    ASSERT_EQ(multipoint.parts.size(), 1u);
    EXPECT_EQ(multipoint.parts[0].size(), 2u);

    ProtobufWriter lines;
    // The same numbers as a line type give two parts of one point each; short parts are not
    // dropped.
    lines.message(3, layer("l", {feature(2, {17, 2, 2, 4, 4})}));
    const vesk::style::TileFeature asLines = onlyFeature(decode(lines));
    ASSERT_EQ(asLines.parts.size(), 2u);
    EXPECT_EQ(asLines.parts[0].size(), 1u);
    EXPECT_EQ(asLines.parts[1].size(), 1u);

    // Two lines: the second MoveTo is relative to the end of the first line.
    ProtobufWriter twoLines;
    twoLines.message(3, layer("l", {feature(2, {9, 0, 0, 10, 20, 0, 9, 1, 1, 10, 0, 20})}, {}, {}, 16));
    const vesk::style::TileFeature multiline = onlyFeature(decode(twoLines, 0, 0, 0));
    ASSERT_EQ(multiline.parts.size(), 2u);
    // MoveTo (0,0), LineTo (10,0), MoveTo by (-1,-1) to (9,-1), LineTo (9,9).
    EXPECT_NEAR(multiline.parts[1][0].first, 9.0 / 16 * 360 - 180, 1e-12);
    // The last LineTo has a dx of 0, so both ends share the longitude 9 / 16 * 360 - 180 = 22.5.
    EXPECT_NEAR(multiline.parts[1][1].first, multiline.parts[1][0].first, 1e-12);

    // Multipoint of three parts merges into one in order.
    ProtobufWriter scattered;
    scattered.message(3, layer("l", {feature(1, {9, 2, 2, 9, 2, 2, 9, 2, 2})}, {}, {}, 16));
    const vesk::style::TileFeature merged = onlyFeature(decode(scattered));
    ASSERT_EQ(merged.parts.size(), 1u);
    ASSERT_EQ(merged.parts[0].size(), 3u);
    // The three steps reach columns 1, 2 and 3, so rising longitudes prove that merging kept the
    // order.
    EXPECT_LT(merged.parts[0][0].first, merged.parts[0][1].first);
    EXPECT_LT(merged.parts[0][1].first, merged.parts[0][2].first);
}

// Faults inside the command list never fail the tile. Reading stops at the first command or
// parameter pair that makes no sense, and the points before it stay.
TEST(VectorTileDecoder, BrokenGeometryKeepsWhatWasRead)
{
    struct Case {
        const char *what;
        std::vector<std::uint32_t> geometry;
        std::vector<std::size_t> partSizes;
    };
    // Worked through: 18 asks for two LineTo points but only three parameters follow, so one point
    // joins the MoveTo and the part has two. Command 3 stops the reading, so the valid LineTo
    // after it is ignored. 0xfffffff9 is a MoveTo with a count of 536870911, so the loop has to be
    // bounded by the data and not by the count.
    const Case cases[] = {
        {"LineTo without MoveTo starts a part", {10, 2, 2}, {1}},
        {"ClosePath without a part does nothing", {15, 9, 2, 2}, {1}},
        {"unknown command ends the geometry", {9, 2, 2, 3, 10, 2, 2}, {1}},
        {"missing parameters end the geometry", {9, 2, 2, 18, 2, 2, 2}, {2}},
        {"a MoveTo with one parameter left", {9, 2}, {}},
        {"a count of zero reads nothing", {1, 9, 2, 2}, {1}},
        {"a huge count stops at the end", {0xfffffff9u, 2, 2, 4, 4}, {1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProtobufWriter tile;
        tile.message(3, layer("l", {feature(2, c.geometry)}));
        const vesk::style::TileFeature f = onlyFeature(decode(tile));
        ASSERT_EQ(f.parts.size(), c.partSizes.size());
        for (std::size_t i = 0; i < c.partSizes.size(); ++i)
            EXPECT_EQ(f.parts[i].size(), c.partSizes[i]);
    }
}

// A varint whose last byte still has its high bit set is unfinished. At the end of a packed field
// it is dropped together with the point or tag pair it belongs to, and the complete entries before
// it are kept.
TEST(VectorTileDecoder, TruncatedPackedRunsKeepTheirValues)
{
    // Geometry: MoveTo (1,1), then a LineTo whose last varint is cut off.
    std::string geometry = ProtobufWriter::encodeVarint(9) + ProtobufWriter::encodeVarint(2) + ProtobufWriter::encodeVarint(2) +
                           ProtobufWriter::encodeVarint(10) + ProtobufWriter::encodeVarint(4) + "\x80";
    ProtobufWriter f;
    f.varint(3, 2);
    f.bytes(4, geometry);
    // The length is given explicitly because the bytes start with zeros, which would otherwise end
    // the string at once.
    f.bytes(2, std::string("\x00\x00\x80", 3)); // tags 0, 0 and a cut varint
    ProtobufWriter tile;
    tile.message(3, layer("l", {f}, {"name"}, {stringValue("x")}));
    const vesk::style::TileFeature decoded = onlyFeature(decode(tile));
    ASSERT_EQ(decoded.parts.size(), 1u);
    // The LineTo got its dx but no complete dy, so only the MoveTo point is left.
    EXPECT_EQ(decoded.parts[0].size(), 1u);
    EXPECT_EQ(vesk::style::propertyText(decoded, "name"), "x");
}

// Tags are pairs of a key index and a value index into the layer's tables. A pair with either
// index out of range is dropped, and so is a last index without a partner.
TEST(VectorTileDecoder, TagsResolveThroughKeysAndValues)
{
    ProtobufWriter tile;
    // Pair (0,0) is name = Elm, pair (1,5) points past both tables, and the final 2 has no value
    // index.
    tile.message(3, layer("l", {feature(1, {9, 2, 2}, {0, 0, 1, 5, 2})}, {"name"}, {stringValue("Elm")}));
    const vesk::style::TileFeature f = onlyFeature(decode(tile));
    ASSERT_EQ(f.properties.size(), 1u);
    EXPECT_EQ(std::get<std::string>(f.properties.at("name")), "Elm");

    // Pairs (0,0), (1,1) and (0,1) set a, then b, then a again, so the last value for a repeated
    // key wins.
    ProtobufWriter replaced;
    replaced.message(
        3, layer("l", {feature(1, {9, 2, 2}, {0, 0, 1, 1, 0, 1})}, {"a", "b"}, {stringValue("first"), stringValue("second")}));
    const vesk::style::TileFeature g = onlyFeature(decode(replaced));
    EXPECT_EQ(std::get<std::string>(g.properties.at("a")), "second");
    EXPECT_EQ(std::get<std::string>(g.properties.at("b")), "second");

    ProtobufWriter outOfRange;
    outOfRange.message(3, layer("l", {feature(1, {9, 2, 2}, {7, 0, 0, 9})}, {"a"}, {stringValue("v")}));
    EXPECT_TRUE(onlyFeature(decode(outOfRange)).properties.empty());
}

// Numbers of every wire form arrive as double, flags as bool and the rest as text. A value message
// that cannot be read turns into empty text instead of failing the tile, which keeps the indexes
// of the values after it in place.
TEST(VectorTileDecoder, ValueKinds)
{
    std::vector<ProtobufWriter> values(12);
    values[0].bytes(1, "text");
    values[1].fixed32(2, 1.5f);
    values[2].fixed64(3, -2.25);
    // A negative int64 travels as its two's complement, so the decoder must turn the 64 bits back
    // into a signed number before converting to double.
    values[3].varint(4, static_cast<std::uint64_t>(-42ll));
    // This is 2^64 - 1, which a double cannot hold; it rounds to 2^64, and so does the literal it
    // is compared with below.
    values[4].varint(5, 18446744073709551615ull);
    values[5].varint(6, 7); // zigzag: -4
    values[6].varint(7, 2);
    values[7].varint(7, 0);
    values[8].bytes(1, "then").fixed64(3, 9.5);   // the later field wins
    values[9].varint(8, 1);                       // no value field: empty text
    values[10].raw(std::string("\x0b", 1));       // wire type 3: unreadable, empty text
    values[11].raw(std::string("\x0a\x05xy", 4)); // length past the end: empty text
    std::vector<std::string> keys;
    std::vector<std::uint32_t> tags;
    // Equal key and value indexes tie k0 to values[0], k1 to values[1] and so on, so each check
    // below names the slot it tests.
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        keys.push_back("k" + std::to_string(i));
        tags.push_back(i);
        tags.push_back(i);
    }
    ProtobufWriter tile;
    tile.message(3, layer("l", {feature(1, {9, 2, 2}, tags)}, keys, values));
    const vesk::style::TileFeature f = onlyFeature(decode(tile));
    EXPECT_EQ(std::get<std::string>(f.properties.at("k0")), "text");
    EXPECT_EQ(std::get<double>(f.properties.at("k1")), 1.5);
    EXPECT_EQ(std::get<double>(f.properties.at("k2")), -2.25);
    EXPECT_EQ(std::get<double>(f.properties.at("k3")), -42.0);
    EXPECT_EQ(std::get<double>(f.properties.at("k4")), 18446744073709551615.0);
    EXPECT_EQ(std::get<double>(f.properties.at("k5")), -4.0);
    EXPECT_EQ(std::get<bool>(f.properties.at("k6")), true);
    EXPECT_EQ(std::get<bool>(f.properties.at("k7")), false);
    EXPECT_EQ(std::get<double>(f.properties.at("k8")), 9.5);
    EXPECT_EQ(std::get<std::string>(f.properties.at("k9")), "");
    EXPECT_EQ(std::get<std::string>(f.properties.at("k10")), "");
    EXPECT_EQ(std::get<std::string>(f.properties.at("k11")), "");
}

// Numbers are written with six significant digits and no trailing zeros: 3.0 gives 3, and 1234567
// loses its last digit to 1.23457e+06. A missing property gives empty text, so a caller cannot
// tell it from a property that is empty.
TEST(VectorTileDecoder, PropertyText)
{
    vesk::style::TileFeature f;
    f.properties = {{"three", 3.0}, {"tenth", 0.1}, {"big", 1234567.0},
                    {"yes", true},  {"no", false},  {"text", std::string("Elm")},
                    {"neg", -0.5},  {"tiny", 1e-7}};
    EXPECT_EQ(vesk::style::propertyText(f, "three"), "3");
    EXPECT_EQ(vesk::style::propertyText(f, "tenth"), "0.1");
    EXPECT_EQ(vesk::style::propertyText(f, "big"), "1.23457e+06");
    EXPECT_EQ(vesk::style::propertyText(f, "yes"), "true");
    EXPECT_EQ(vesk::style::propertyText(f, "no"), "false");
    EXPECT_EQ(vesk::style::propertyText(f, "text"), "Elm");
    EXPECT_EQ(vesk::style::propertyText(f, "neg"), "-0.5");
    EXPECT_EQ(vesk::style::propertyText(f, "tiny"), "1e-07");
    EXPECT_EQ(vesk::style::propertyText(f, "missing"), "");
}

TEST(VectorTileDecoder, WantedLayers)
{
    ProtobufWriter tile;
    tile.message(3, layer("address", {feature(1, {9, 2, 2})}));
    tile.message(3, layer("poi", {feature(1, {9, 4, 4}), feature(1, {9, 6, 6})}));
    // Passing a set keeps only the layers named in it; without one, as in the second decode, all
    // layers come back.
    const std::set<std::string> wanted{"address"};
    const std::optional<vesk::style::TileLayers> some = decode(tile, 0, 0, 0, &wanted);
    ASSERT_TRUE(some);
    EXPECT_EQ(some->size(), 1u);
    EXPECT_EQ(some->count("address"), 1u);
    const std::optional<vesk::style::TileLayers> all = decode(tile);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->at("poi").size(), 2u);

    // A malformed unwanted layer still fails the whole decode...
    ProtobufWriter brokenLayer;
    brokenLayer.message(3, layer("address", {feature(1, {9, 2, 2})}));
    brokenLayer.message(3, ProtobufWriter().bytes(1, "poi").raw(std::string("\x0f", 1)));
    EXPECT_FALSE(decode(brokenLayer, 0, 0, 0, &wanted));
    // ...but its features are never looked at.
    ProtobufWriter brokenFeature;
    brokenFeature.message(3, layer("address", {feature(1, {9, 2, 2})}));
    brokenFeature.message(3, layer("poi", {ProtobufWriter().raw(std::string("\x0f", 1))}));
    EXPECT_TRUE(decode(brokenFeature, 0, 0, 0, &wanted));
    // Without the set the poi feature is read as well, and its key 0x0f with wire type 7 fails the
    // tile.
    EXPECT_FALSE(decode(brokenFeature));
}

// Layers that share a name add their features to one entry in tile order, even when another layer
// stands between them. A layer without features still gets an entry, so an empty layer differs
// from an absent one.
TEST(VectorTileDecoder, LayersOfTheSameNameMerge)
{
    ProtobufWriter tile;
    tile.message(3, layer("roads", {feature(2, {9, 2, 2, 10, 2, 2})}));
    tile.message(3, layer("water", {feature(3, {9, 0, 0, 18, 8, 0, 0, 8, 15})}));
    tile.message(3, layer("roads", {feature(1, {9, 4, 4})}));
    tile.message(3, layer("empty", {}));
    const std::optional<vesk::style::TileLayers> layers = decode(tile);
    ASSERT_TRUE(layers);
    ASSERT_EQ(layers->at("roads").size(), 2u);
    EXPECT_EQ(layers->at("roads")[0].type, 2);
    EXPECT_EQ(layers->at("roads")[1].type, 1);
    EXPECT_TRUE(layers->at("empty").empty());
    std::vector<std::string> names;
    for (const auto &[name, features] : *layers)
        names.push_back(name);
    // The tile holds roads, water, roads, empty; iterating the result gives the names sorted and
    // once each.
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "roads", "water"}));
}

// A field is recognised by its number and wire type together. One that does not match is stepped
// over by its wire type's length, so newer or odd fields do no harm as long as they can be
// skipped.
TEST(VectorTileDecoder, UnknownFieldsAreSkipped)
{
    ProtobufWriter f = feature(1, {9, 2, 2});
    f.fixed32(9, 1.0f).fixed64(10, 2.0).bytes(11, "x").varint(2, 5); // tags as a varint: skipped
    ProtobufWriter l = layer("l", {f});
    l.varint(1, 7).fixed32(20, 0.5f).bytes(21, "extra").fixed64(5, 1.0); // wrong wire types: skipped
    ProtobufWriter tile;
    // Layers sit in field 3; the others cover varint, fixed64, length-delimited and fixed32, the
    // four wire types that can be skipped.
    tile.varint(1, 5).fixed64(2, 1.0).bytes(4, "not a layer").fixed32(7, 2.0f).message(3, l);
    const std::optional<vesk::style::TileLayers> layers = decode(tile);
    ASSERT_TRUE(layers);
    const vesk::style::TileFeature decoded = onlyFeature(layers);
    EXPECT_EQ(decoded.type, 1);
    EXPECT_TRUE(decoded.properties.empty());
}

// When the framing is broken there is no telling where the next field starts, so the whole decode
// fails, and good layers read earlier are not returned.
TEST(VectorTileDecoder, MalformedMessagesFail)
{
    struct Case {
        const char *what;
        std::string bytes;
    };
    const std::string okLayer = layer("l", {feature(1, {9, 2, 2})}).data();
    auto inLayer = [](const std::string &body) { return ProtobufWriter().bytes(3, body).data(); };
    // The outer lengths are computed from the body, so the tile and layer framing is right and the
    // fault lies only in the feature's own bytes.
    auto inFeature = [&](const std::string &body) { return inLayer(ProtobufWriter().bytes(1, "l").bytes(2, body).data()); };
    // Each feature names one key and one 1 MiB value: one more feature than
    // the property text limit allows.
    const std::string megabyte(std::size_t{1} << 20, 'x');
    const std::vector<ProtobufWriter> sharingFeatures(vesk::style::kMaxFeatureTextBytes / megabyte.size() + 1,
                                                      feature(1, {9, 2, 2}, {0, 0}));
    // The value is stored once in the tile but copied into each feature that names it, so a tile
    // of little more than 1 MiB would grow past the limit when decoded. The limit therefore counts
    // copied text, not input bytes.
    const std::string sharedBigValue =
        ProtobufWriter().message(3, layer("l", sharingFeatures, {"k"}, {stringValue(megabyte)})).data();
    // How the length cases read: 0x1a is field 3 with wire type 2, and 0x10 promises 16 bytes
    // where 3 follow. 0x09 is field 1 as fixed64, with 2 of its 8 bytes present, and 0x0d is field
    // 1 as fixed32, with 1 of 4.
    const Case cases[] = {
        {"property text copied past the limit", sharedBigValue},
        {"wire type 3 at tile level", std::string("\x0b", 1)},
        {"wire type 4 at tile level", std::string("\x0c", 1)},
        {"wire type 6 at tile level", std::string("\x0e", 1)},
        {"wire type 7 at tile level", std::string("\x0f", 1)},
        {"layer length past the end", std::string("\x1a\x10", 2) + "abc"},
        {"skipped field length past the end", std::string("\x22\x05", 2) + "ab"},
        {"truncated fixed64", std::string("\x09\x01\x02", 3)},
        {"truncated fixed32", std::string("\x0d\x01", 2)},
        {"truncated key", std::string("\x80", 1)},
        {"key varint with a continuing tenth byte", std::string("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 11)},
        {"unskippable field in a layer", inLayer(std::string("\x0b", 1))},
        {"truncated varint in a layer", inLayer(std::string("\x28\x80", 2))},
        {"unskippable field in a feature", inFeature(std::string("\x0f", 1))},
        {"truncated type in a feature", inFeature(std::string("\x18\x80", 2))},
        {"feature field length past its message", inFeature(std::string("\x22\x09\x09", 3))},
        {"a good layer before a broken field", ProtobufWriter().bytes(3, okLayer).data() + std::string("\x0f", 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_FALSE(vesk::style::decodeVectorTile(bytes, 0, 0, 0, nullptr));
    }
    // The faults inside a layer or a feature again, with good layers after
    // them: a varint left open at a message's end must not run on into the
    // bytes that follow.
    const std::string goodLayers = ProtobufWriter().bytes(3, okLayer).bytes(3, okLayer).data();
    // The following layers start with 0x1a, whose high bit is clear, so it would complete an open
    // varint: 0x80 0x1a reads as 3328, a plausible extent or a key for field 416. The reader must
    // stop at the end of the message to notice the fault.
    const Case inner[] = {
        {"unskippable field in a layer", inLayer(std::string("\x0b", 1))},
        {"truncated varint in a layer", inLayer(std::string("\x28\x80", 2))},
        {"truncated key in a layer", inLayer(std::string("\x0a\x01l\x80", 4))},
        {"unskippable field in a feature", inFeature(std::string("\x0f", 1))},
        {"truncated type in a feature", inFeature(std::string("\x18\x80", 2))},
        {"truncated key in a feature", inFeature(std::string("\x18\x01\x80", 3))},
        {"feature field length past its message", inFeature(std::string("\x22\x09\x09", 3))},
    };
    for (const Case &c : inner) {
        SCOPED_TRACE(std::string(c.what) + ", followed");
        const std::string followed = c.bytes + goodLayers;
        const std::vector<std::uint8_t> bytes(followed.begin(), followed.end());
        EXPECT_FALSE(vesk::style::decodeVectorTile(bytes, 0, 0, 0, nullptr));
        // The flat form has to reject the same bytes as the nested one.
        vesk::style::DecodedTile flat;
        EXPECT_FALSE(vesk::style::decodeVectorTileInto(bytes, 0, 0, 0, flat));
    }
}

TEST(VectorTileDecoder, PropertyTextUpToTheLimitDecodes)
{
    // Name and value together are 1 MiB; the features copy exactly the limit.
    const std::string value((std::size_t{1} << 20) - 1, 'x');
    // One feature fewer than in the failing case above, with the one-byte key counted in, so the
    // limit itself is still allowed.
    const std::vector<ProtobufWriter> features(vesk::style::kMaxFeatureTextBytes / (value.size() + 1),
                                               feature(1, {9, 2, 2}, {0, 0}));
    ProtobufWriter tile;
    tile.message(3, layer("l", features, {"k"}, {stringValue(value)}));
    const std::optional<vesk::style::TileLayers> layers = decode(tile);
    ASSERT_TRUE(layers);
    ASSERT_EQ(layers->at("l").size(), features.size());
    // The last feature is the one that reaches the limit, so its value shows that nothing was cut
    // short.
    EXPECT_EQ(std::get<std::string>(layers->at("l").back().properties.at("k")), value);
}

// Nine bytes of seven bits fill bits 0 to 62, which leaves room for a single bit in the tenth.
// Surplus bits there are ignored, unlike a tenth byte that asks for an eleventh, which is an
// error.
TEST(VectorTileDecoder, TenByteVarints)
{
    // The tenth byte gives only bit 63: a value of 1 there is 2^63.
    std::string key = ProtobufWriter::encodeVarint(3 << 3 | 2);
    const std::string tenBytes("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 10);
    // A varint-valued unknown field whose value uses all ten bytes is skippable.
    ProtobufWriter tile;
    tile.raw(ProtobufWriter::encodeVarint(9 << 3 | 0) + tenBytes);
    tile.message(3, layer("l", {feature(1, {9, 2, 2})}));
    EXPECT_TRUE(decode(tile));

    // A uint64 value of 2^63 written with extra bits in the tenth byte keeps only bit 63.
    ProtobufWriter value;
    // 0x7f sets seven bits, of which only the lowest fits. The result 2^63 is a power of two, so
    // the double holds it exactly and can be compared for equality.
    value.raw(ProtobufWriter::encodeVarint(5 << 3 | 0) + std::string("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x7f", 10));
    ProtobufWriter withValue;
    withValue.message(3, layer("l", {feature(1, {9, 2, 2}, {0, 0})}, {"v"}, {value}));
    const vesk::style::TileFeature f = onlyFeature(decode(withValue));
    EXPECT_EQ(std::get<double>(f.properties.at("v")), 9223372036854775808.0);
}

// Each parameter 0xfffffffe unzigzags to 2^31 - 1, so the second step already takes the cursor
// beyond a signed 32-bit integer. Only the number of points is checked, one MoveTo and 1000 LineTo
// points; the coordinates are left open.
TEST(VectorTileDecoder, CursorOverflowStaysDefined)
{
    std::vector<std::uint32_t> geometry{9, 0xfffffffeu, 0xfffffffeu};
    geometry.push_back(2 | (1000u << 3));
    for (int i = 0; i < 1000; ++i) {
        geometry.push_back(0xfffffffeu);
        geometry.push_back(0xfffffffeu);
    }
    ProtobufWriter tile;
    tile.message(3, layer("l", {feature(2, geometry)}));
    const vesk::style::TileFeature f = onlyFeature(decode(tile));
    ASSERT_EQ(f.parts.size(), 1u);
    EXPECT_EQ(f.parts[0].size(), 1001u);
}

// Decodes damaged copies of a valid tile. Whether a damaged copy decodes is not fixed; what counts
// is that each call returns.
TEST(VectorTileDecoder, CorruptedTilesNeverCrash)
{
    ProtobufWriter tile;
    // The sample mixes lines, a polygon, points, text and number values and two extents, so damage
    // can land in many kinds of field.
    tile.message(3, layer("roads",
                          {feature(2, {9, 2, 2, 18, 4, 4, 6, 6}, {0, 0, 1, 1}), feature(3, {9, 0, 0, 26, 8, 0, 0, 8, 7, 0, 15})},
                          {"name", "lanes"}, {stringValue("Elm"), ProtobufWriter().varint(5, 2)}, 4096));
    tile.message(3, layer("poi", {feature(1, {17, 2, 2, 4, 4})}, {}, {}, 512));
    const std::string good = tile.data();
    // A fixed seed makes the engine yield the same sequence each run, so a failure can be
    // repeated.
    std::mt19937 random(1234);
    int decoded = 0;
    // Every truncation point, and random byte flips.
    for (std::size_t cut = 0; cut <= good.size(); ++cut) {
        const std::vector<std::uint8_t> bytes(good.begin(), good.begin() + cut);
        decoded += vesk::style::decodeVectorTile(bytes, 3, 2, 1, nullptr).has_value();
    }
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes(good.begin(), good.end());
        // One to four bytes are overwritten per round, few enough that many copies stay largely
        // intact and damage can reach the inner messages.
        const int flips = 1 + round % 4;
        for (int i = 0; i < flips; ++i)
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        decoded += vesk::style::decodeVectorTile(bytes, 3, 2, 1, nullptr).has_value();
    }
    for (int round = 0; round < 500; ++round) {
        std::vector<std::uint8_t> bytes(random() % 200);
        for (std::uint8_t &b : bytes)
            b = static_cast<std::uint8_t>(random());
        // Pure noise of 0 to 199 bytes; the result is ignored because either outcome is
        // acceptable.
        vesk::style::decodeVectorTile(bytes, 0, 0, 0, nullptr);
    }
    EXPECT_GT(decoded, 0);
    // Confirms that the undamaged tile decodes, so the rounds above did start from valid input.
    const std::vector<std::uint8_t> whole(good.begin(), good.end());
    EXPECT_TRUE(vesk::style::decodeVectorTile(whole, 3, 2, 1, nullptr));
}

} // namespace
} // namespace vesk::offline

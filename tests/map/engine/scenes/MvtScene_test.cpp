/*
 * Builds vector tiles byte by byte and checks what decodeMvtScene makes of them, from broken input
 * to finished scene objects. Pb writes the wire format and the helpers nest: rings produces
 * geometry commands, feature and layer wrap them, and tile joins the layers. decode passes the
 * bytes on with a layer name and a tile address, which is zoom 0 unless a test says otherwise. The
 * last test carries decoded features further, into a building mesh and tree placement.
 */
#include "map/engine/scenes/BuildingGeometry.h"
#include "map/engine/scenes/MvtScene.h"
#include "map/engine/scenes/TreePlacement.h"

#include "base/WebMercator.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <string>

using namespace vesk::map::engine;

namespace {

// A small protocol buffer writer for test tiles.
struct Pb {
    std::string bytes;
    // Writes seven bits at a time, lowest first, with the high bit set while more follow. The loop
    // tests at the end so that 0 still writes one byte; 300 becomes 0xAC 0x02.
    Pb &varint(uint64_t v)
    {
        do {
            uint8_t b = v & 0x7F;
            v >>= 7;
            if (v)
                b |= 0x80;
            bytes.push_back(static_cast<char>(b));
        } while (v);
        return *this;
    }
    // The low three bits hold the wire type and the rest the field number: field 3 with wire type
    // 2 gives 26, or 0x1A.
    Pb &key(uint32_t field, uint32_t wire) { return varint((field << 3) | wire); }
    // The length has to precede the body, so a nested message is finished in its own Pb and then
    // passed in as bytes.
    Pb &message(uint32_t field, const std::string &body)
    {
        key(field, 2).varint(body.size());
        bytes += body;
        return *this;
    }
    // The values share one length-prefixed field without keys of their own. An empty list still
    // writes the field, with length 0.
    Pb &packed(uint32_t field, const std::vector<uint32_t> &values)
    {
        Pb inner;
        for (uint32_t v : values)
            inner.varint(v);
        return message(field, inner.bytes);
    }
};

// Zigzag coding keeps small negative numbers short: 0, −1, 1 and 10 become 0, 1, 2 and 20. The
// right shift spreads the sign over all bits, which flips them for negative input.
uint32_t zz(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }

// Geometry of closed rings, each given as absolute tile points.
std::vector<uint32_t> rings(const std::vector<std::vector<std::array<int32_t, 2>>> &list)
{
    std::vector<uint32_t> g;
    // The cursor is not reset between rings: the first point of a ring is stored relative to the
    // last point of the one before. A ring must have at least one point, since ring[0] is read
    // unchecked.
    int32_t cx = 0, cy = 0;
    for (const auto &ring : list) {
        g.push_back((1u << 3) | 1u);
        g.push_back(zz(ring[0][0] - cx));
        g.push_back(zz(ring[0][1] - cy));
        cx = ring[0][0];
        cy = ring[0][1];
        // The count sits above the three command bits. A ring of four points has three left after
        // the move, giving 3 × 8 + 2 = 26.
        g.push_back((static_cast<uint32_t>(ring.size() - 1) << 3) | 2u);
        for (size_t i = 1; i < ring.size(); ++i) {
            g.push_back(zz(ring[i][0] - cx));
            g.push_back(zz(ring[i][1] - cy));
            cx = ring[i][0];
            cy = ring[i][1];
        }
        g.push_back(7);
    }
    return g;
}

// The tags are pairs of indices into the layer's key and value lists, so they mean something only
// together with the layer that wraps the feature.
std::string feature(uint32_t type, const std::vector<uint32_t> &tags, const std::vector<uint32_t> &geometry)
{
    Pb f;
    f.key(1, 0).varint(99);
    f.packed(2, tags);
    f.key(3, 0).varint(type);
    f.packed(4, geometry);
    return f.bytes;
}

std::string stringValue(const std::string &s) { return Pb().message(1, s).bytes; }

std::string doubleValue(double d)
{
    Pb v;
    v.key(3, 1);
    // Shifting the bits out of an integer gives the little-endian order of the format whatever the
    // byte order of the host.
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    for (int i = 0; i < 8; ++i)
        v.bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    return v.bytes;
}

std::string layer(const std::string &name, const std::vector<std::string> &features, const std::vector<std::string> &keys,
                  const std::vector<std::string> &values, std::optional<uint32_t> extent = 4096)
{
    Pb l;
    l.key(15, 0).varint(2);
    l.message(1, name);
    for (const auto &f : features)
        l.message(2, f);
    for (const auto &k : keys)
        l.message(3, k);
    for (const auto &v : values)
        l.message(4, v);
    // Passing nullopt leaves the field out, so the decoder has to fall back on the format's
    // default extent, 4096.
    if (extent)
        l.key(5, 0).varint(*extent);
    return l.bytes;
}

std::string tile(const std::vector<std::string> &layers)
{
    Pb t;
    for (const auto &l : layers)
        t.message(3, l);
    return t.bytes;
}

std::optional<std::vector<SceneFeature>> decode(const std::string &bytes, const std::string &name = "building", int z = 0,
                                                int64_t x = 0, int64_t y = 0)
{
    return decodeMvtScene(std::as_bytes(std::span(bytes.data(), bytes.size())), name, z, x, y);
}

std::string gzip(const std::string &data)
{
    // Zero-initialising the stream makes zlib use its own allocator. Window bits of 15 + 16 ask
    // for a gzip header and trailer in place of the zlib ones.
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound plus 64 spare bytes leaves room for the larger gzip wrapper, so one deflate call
    // with Z_FINISH can write everything. The string is cut to the real length afterwards.
    std::string out(compressBound(data.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// With y pointing down, this order of corners gives a positive area, which marks an outer ring.
// Holes in the tests run the other way round.
const std::vector<std::array<int32_t, 2>> kBox = {{1000, 1000}, {3000, 1000}, {3000, 3000}, {1000, 3000}};

} // namespace

TEST(MvtScene, BrokenTilesGiveNothing)
{
    const std::string good = tile({layer("building", {feature(3, {0, 0}, rings({kBox}))}, {"height"}, {doubleValue(5)})});
    struct Case {
        const char *name;
        std::string bytes;
    };
    // Lengths are given explicitly because a zero byte would end a plain literal early. In the
    // fourth case 0x1A opens field 3 and 0x7F promises 127 bytes, but one follows. A lone 0x1F is
    // half a gzip signature and also the key of field 3 with wire type 7, so it fails either way.
    const std::vector<Case> cases = {
        {"single 0x1F", std::string(1, '\x1F')},        {"broken gzip", std::string("\x1F\x8B\x08\x00garbage", 11)},
        {"truncated", good.substr(0, good.size() - 3)}, {"length past the end", std::string("\x1A\x7F\x01", 3)},
        {"wire type 7", std::string("\x1F", 1)},        {"truncated varint", std::string("\x80", 1)},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(decode(c.bytes).has_value()) << c.name;
    // Sound tiles, plain and gzip-compressed.
    for (const std::string &bytes : {good, gzip(good)}) {
        const auto features = decode(bytes);
        ASSERT_TRUE(features.has_value());
        ASSERT_EQ(features->size(), 1u);
        EXPECT_EQ((*features)[0].number("height", 0), 5.0);
    }
    // No bytes at all is a valid message without fields, so the result is an empty list and not a
    // failure.
    const auto empty = decode("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(MvtScene, LayersTagsAndRings)
{
    const auto hole = std::vector<std::array<int32_t, 2>>{{1500, 1500}, {1500, 2000}, {2000, 2000}, {2000, 1500}};
    const auto second = std::vector<std::array<int32_t, 2>>{{3500, 3500}, {3900, 3500}, {3900, 3900}, {3500, 3900}};
    const auto hole2 = std::vector<std::array<int32_t, 2>>{{3600, 3600}, {3600, 3700}, {3700, 3700}, {3700, 3600}};
    // The tags read as 0→0 for the height, 5→1 with no such key, 1→1 for the class, and a last 0
    // without a partner. The line feature is dropped, as are the layer that differs in case and
    // the one of another name. Both layers called building count, which leaves two polygons from
    // the first and one from the last.
    const std::string bytes = tile({
        layer("building", {feature(3, {0, 0, 5, 1, 1, 1, 0}, rings({kBox, hole, second, hole2})), feature(2, {}, rings({kBox}))},
              {"height", "class"}, {doubleValue(12), stringValue("house")}),
        layer("Building", {feature(3, {}, rings({kBox}))}, {}, {}),
        layer("landcover", {feature(3, {}, rings({kBox}))}, {}, {}),
        layer("building", {feature(3, {0, 0}, rings({second}))}, {"height"}, {stringValue("later")}, std::nullopt),
    });
    const auto features = decode(bytes);
    ASSERT_TRUE(features.has_value());
    ASSERT_EQ(features->size(), 3u);
    // Outer rings with their holes, the properties copied to each; an
    // out-of-range pair and an odd last tag are ignored.
    EXPECT_EQ((*features)[0].rings.size(), 2u);
    EXPECT_EQ((*features)[1].rings.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ((*features)[i].properties.size(), 2u);
        EXPECT_EQ((*features)[i].number("height", 0), 12.0);
        EXPECT_EQ((*features)[i].text("class"), "house");
    }
    EXPECT_EQ((*features)[2].text("height"), "later");
    // Zoom 0: the tile centre is (0, 0) and the corner at (−180, 85.05…).
    EXPECT_NEAR((*features)[0].rings[0][0][0], 1000.0 / 4096 * 360 - 180, 1e-9);
    // At extent 4096, x = 2048 gives 2048 / 4096 × 360 − 180 = 0, and x = 0 gives −180. The third
    // point is there to give the ring an area, without which it would be dropped.
    const auto centre = decode(tile({layer("building", {feature(3, {}, rings({{{2048, 2048}, {0, 0}, {4096, 0}}}))}, {}, {})}));
    ASSERT_TRUE(centre.has_value());
    ASSERT_EQ(centre->size(), 1u);
    EXPECT_NEAR((*centre)[0].rings[0][0][0], 0.0, 1e-12);
    EXPECT_NEAR((*centre)[0].rings[0][0][1], 0.0, 1e-12);
    EXPECT_NEAR((*centre)[0].rings[0][1][0], -180.0, 1e-12);
    EXPECT_NEAR((*centre)[0].rings[0][1][1], 85.0511287798066, 1e-12);
}

TEST(MvtScene, ValueKinds)
{
    const auto fixed = [](uint32_t field, uint32_t wire, uint64_t bits, int bytes) {
        Pb v;
        v.key(field, wire);
        for (int i = 0; i < bytes; ++i)
            v.bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
        return v.bytes;
    };
    // The int64 case sends −3 as its 64-bit two's complement, while sint64 uses zigzag, where 5
    // stands for −3. Numbers are expected as doubles whatever their encoding.
    const auto varint = [](uint32_t field, uint64_t value) { return Pb().key(field, 0).varint(value).bytes; };
    struct Case {
        const char *name;
        std::string value;
        SceneValue expected;
    };
    const std::vector<Case> cases = {
        {"text", stringValue("house"), std::string("house")},
        {"float", fixed(2, 5, std::bit_cast<uint32_t>(2.5f), 4), 2.5},
        {"double", doubleValue(-7.25), -7.25},
        {"int64", varint(4, static_cast<uint64_t>(int64_t{-3})), -3.0},
        {"uint64", varint(5, 40), 40.0},
        {"sint64", varint(6, 5), -3.0},
        {"bool", varint(7, 1), true},
        {"the last value wins", stringValue("first") + varint(5, 8), 8.0},
        {"a text field of another wire type is passed over", varint(1, 3), std::string()},
        {"a number field of another wire type is passed over", varint(5, 8) + Pb().message(4, "x").bytes, 8.0},
        {"a broken value keeps what came before it", varint(5, 8) + std::string("\x0B", 1), 8.0},
        {"no value field", varint(9, 1), std::string()},
    };
    // The tag pair 0, 0 ties the one key to the one value, so the property must exist even when
    // the value holds no known field.
    for (const Case &c : cases) {
        const auto features = decode(tile({layer("building", {feature(3, {0, 0}, rings({kBox}))}, {"v"}, {c.value})}));
        ASSERT_TRUE(features.has_value()) << c.name;
        ASSERT_EQ(features->size(), 1u) << c.name;
        const auto found = (*features)[0].properties.find("v");
        ASSERT_NE(found, (*features)[0].properties.end()) << c.name;
        EXPECT_EQ(found->second, c.expected) << c.name;
    }
}

TEST(MvtScene, GeometryCommands)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> geometry;
        size_t rings;
        size_t points;
    };
    // Here 9 is a move by one pair, 10, 18 and 26 are lines by one, two and three pairs, and 20 is
    // a step of +10. The first case thus walks (0, 0), (10, 0), (10, 10). A ring is kept without
    // its close command, and also when the data runs out or an unknown command follows, as long as
    // it has three points and an area.
    const std::vector<Case> cases = {
        {"closed triangle", {9, 0, 0, 18, 20, 0, 0, 20, 7}, 1, 3},
        {"open triangle", {9, 0, 0, 18, 20, 0, 0, 20}, 1, 3},
        {"two points", {9, 0, 0, 10, 20, 0, 7}, 0, 0},
        {"LineTo short of its pairs", {9, 0, 0, 26, 20, 0, 0, 20}, 1, 3},
        {"unknown command ends", {9, 0, 0, 18, 20, 0, 0, 20, 4, 9, 0, 0}, 1, 3},
        {"zero area", {9, 0, 0, 18, 20, 0, 20, 0, 7}, 0, 0},
    };
    for (const Case &c : cases) {
        const auto features = decode(tile({layer("building", {feature(3, {}, c.geometry)}, {}, {})}));
        ASSERT_TRUE(features.has_value()) << c.name;
        size_t ringCount = 0;
        for (const auto &f : *features)
            ringCount += f.rings.size();
        EXPECT_EQ(ringCount, c.rings) << c.name;
        // Cases that expect no ring may have no features, so index 0 is read only when a ring is
        // due.
        if (c.rings)
            EXPECT_EQ((*features)[0].rings[0].size(), c.points) << c.name;
    }
}

TEST(MvtScene, BuildingsAndTreesFromATile)
{
    // Tile 16/34816/22528: a box building 30 m high and a wood.
    const int z = 16;
    const int64_t x = 34816, y = 22528;
    const std::string bytes = tile({
        layer("building", {feature(3, {0, 0}, rings({kBox}))}, {"height"}, {doubleValue(30)}),
        layer("landcover", {feature(3, {0, 0}, rings({{{0, 0}, {4096, 0}, {4096, 4096}, {0, 4096}}}))}, {"class"},
              {stringValue("wood")}),
    });
    const auto buildings = decode(bytes, "building", z, x, y);
    ASSERT_TRUE(buildings.has_value());
    const auto tb = extractBuildings(z, x, y, *buildings);
    ASSERT_EQ(tb.footprints.size(), 1u);
    // Footprints are stored as fractions of the tile, so 1000 of 4096 units is about 0.244.
    EXPECT_NEAR(tb.footprints[0].rings[0].points[0][0], 1000.0 / 4096, 1e-9);
    // The half added to column and row puts the frame's origin at the middle of the tile.
    const glm::dvec3 centre = enuFrame(vesk::base::tileRowToLat(y + 0.5, z), vesk::base::tileColumnToLon(x + 0.5, z), 0).origin;
    // The mesh builder takes one ground height per sample point, in the order of the samples; here
    // the ground is flat at 10 m.
    const SceneMesh mesh = buildBuildingMesh(z, x, y, tb, std::vector<double>(tb.samples.size(), 10.0), centre);
    // Four walls and a roof with four vertices each make 20, at two triangles per face 10. The top
    // is 10 + 30 = 40 m, and the bottom reaches half a metre below the ground.
    EXPECT_EQ(mesh.mesh.positions.size() / 3, 20u);
    EXPECT_EQ(mesh.mesh.indices.size() / 3, 10u);
    EXPECT_DOUBLE_EQ(mesh.maximumHeight, 40.0);
    EXPECT_DOUBLE_EQ(mesh.minimumHeight, 9.5);

    const auto landcover = decode(bytes, "landcover", z, x, y);
    ASSERT_TRUE(landcover.has_value());
    const auto trees = placeTrees(z, x, y, *landcover);
    EXPECT_GT(trees.size(), 100u);
    // The building carries no wood class, so no trees grow from it although its polygon is valid.
    EXPECT_TRUE(placeTrees(z, x, y, *buildings).empty());
}

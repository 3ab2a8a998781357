// The local archive reader over small archives written here: its refusals
// of damaged archives and unreadable tiles (each without a crash and
// without reading past the file), its tile cache and its tile window.

#include "tests/app/reference/LabelOverlaysFixture.h"

#include <gtest/gtest.h>

using namespace vesk::test::labeloverlays;

// Every case but the first departs from the sound archive in one respect, so a refusal can be
// traced to that one change. The first case shows that the unchanged bytes do open.
TEST(OverlayArchive, DamagedArchivesAreNotOpened)
{
    const auto [x, y] = tileOf(10, 10, 3);
    const std::string tile = placeTile(3, x, y, "Here");
    // The first argument counts the leaf directories between the root and the tile. With 0, the
    // tile's entry stands in the root itself.
    const std::string good = chainedArchive(0, 3, x, y, tile);
    struct Case {
        const char *what;
        std::string bytes;
        bool valid;
    };
    std::vector<Case> cases;
    cases.push_back({"a sound archive", good, true});
    cases.push_back({"shorter than 16,384 bytes", good.substr(0, 16000), false});
    cases.push_back({"empty", std::string(), false});
    std::string magic = good;
    magic[0] = 'X';
    cases.push_back({"wrong magic", magic, false});
    std::string version = good;
    version[7] = 2;
    cases.push_back({"version 2", version, false});
    HandHeader deep;
    deep.maxZoom = 27;
    cases.push_back({"zoom 27", chainedArchive(0, 3, x, y, tile, deep), false});
    HandHeader inverted;
    inverted.minZoom = 5;
    inverted.maxZoom = 3;
    cases.push_back({"minimum above maximum", chainedArchive(0, 3, x, y, tile, inverted), false});
    std::string pastHead = good;
    // Bytes 8 to 15 hold the root's offset. The value 16,385 puts its start just beyond the 16,384
    // bytes in which the root must lie.
    putLittleEndian(pastHead, 8, 16385, 8);
    cases.push_back({"root past the first 16,384 bytes", pastHead, false});
    std::string longRoot = good;
    // Bytes 16 to 23 hold the root's length. The root starts at byte 127, so a length of 16,384
    // would end it at 16,511, past the limit even though its start is in range.
    putLittleEndian(longRoot, 16, 16384, 8);
    cases.push_back({"root running past the first 16,384 bytes", longRoot, false});
    std::string bogusRoot = good;
    // The root begins right after the 127-byte header. A byte of 0xff has the varint continuation
    // bit set, so 33 of them in a row give no number that ends within the ten bytes a 64-bit value
    // can take.
    for (std::size_t i = 127; i < 160; ++i)
        bogusRoot[i] = char(0xff);
    cases.push_back({"root of eleven-byte varints", bogusRoot, false});
    HandHeader gzipRoot;
    gzipRoot.internal = 2;
    cases.push_back({"root said to be gzip but stored plain", chainedArchive(0, 3, x, y, tile, gzipRoot), false});
    HandHeader brotli;
    brotli.internal = 3;
    cases.push_back({"root compressed with an unknown code", chainedArchive(0, 3, x, y, tile, brotli), false});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OverlayArchive archive;
        EXPECT_EQ(archive.open(QString::fromStdString(fileOf(c.bytes).string())), c.valid);
        EXPECT_EQ(archive.isValid(), c.valid);
        // A refused archive reports 0 for both zooms, and the sound one starts at 0 too, so it is
        // the maximum that tells them apart.
        EXPECT_EQ(archive.minZoom(), 0);
        EXPECT_EQ(archive.maxZoom(), c.valid ? 4 : 0);
        EXPECT_EQ(archive.tile({3, x, y}) != nullptr, c.valid);
    }
    OverlayArchive absent;
    // The temporary directory holds no such file, so opening fails, and a read of even one byte
    // then yields no value.
    EXPECT_FALSE(absent.open(QString::fromStdString((vesk::test::makeTempDir() / "nothing.pmtiles").string())));
    EXPECT_FALSE(absent.readAt(0, 1).has_value());
}

// Each archive in the table opens. What is wrong with it shows only when tile() goes looking for
// the tile, which must then give null and leave the tile marked as missing.
TEST(OverlayArchive, UnreadableTilesAreRememberedAsMissing)
{
    const auto [x, y] = tileOf(10, 10, 3);
    const std::string tile = placeTile(3, x, y, "Here");
    // A gzip member that inflates to 32 MiB of zeros.
    const std::string bomb = vesk::test::pmtiles::gzipBytes(std::string(std::size_t(32) << 20, '\0'));
    // A layer whose feature's geometry holds only an unknown command, and
    // one whose MoveTo promises a million points and holds one.
    vesk::style::test::ProtobufWriter unknownCommand;
    {
        vesk::style::test::ProtobufWriter feature, layer;
        // The pair 0, 0 joins the first key to the first value, which gives the feature the name
        // "Bogus". It has a name to show, so only its geometry can keep it out of the layer.
        feature.packed(2, std::vector<std::uint32_t>{0, 0});
        feature.varint(3, 1);
        // A geometry command keeps its repeat count above the low three bits: (1 << 3) | 5 is 13,
        // one use of command 5. Vector tiles define commands 1, 2 and 7.
        feature.packed(4, std::vector<std::uint32_t>{(1u << 3) | 5u, 10, 10});
        layer.varint(15, 2);
        layer.bytes(1, "place");
        layer.message(2, feature);
        layer.bytes(3, "name");
        vesk::style::test::ProtobufWriter value;
        value.bytes(1, "Bogus");
        layer.message(4, value);
        layer.varint(5, 4096);
        unknownCommand = layer;
    }
    struct Case {
        const char *what;
        std::string archive;
        bool readable;
    };
    std::vector<Case> cases;
    cases.push_back({"in the root", chainedArchive(0, 3, x, y, tile), true});
    cases.push_back({"three leaves deep", chainedArchive(3, 3, x, y, tile), true});
    cases.push_back({"four leaves deep", chainedArchive(4, 3, x, y, tile), false});
    // Without leaves the tile's bytes start at 16,384, so this cut drops the last three of them
    // and leaves the header and root whole.
    cases.push_back({"truncated tile data", chainedArchive(0, 3, x, y, tile).substr(0, 16384 + tile.size() - 3), false});
    HandHeader gz;
    gz.tile = 2;
    cases.push_back({"gzip bomb", chainedArchive(0, 3, x, y, bomb, gz), false});
    cases.push_back({"gzip said, plain stored", chainedArchive(0, 3, x, y, tile, gz), false});
    cases.push_back({"not a tile", chainedArchive(0, 3, x, y, std::string("\x0f\xff\xff\xff", 4)), false});
    std::string truncatedLeaf = chainedArchive(2, 3, x, y, tile);
    // Here a leaf directory starts at 16,384. Two bytes of it remain, enough for the archive to
    // open but not for the leaf to be read.
    truncatedLeaf.resize(16384 + 2);
    cases.push_back({"leaf cut short", truncatedLeaf, false});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OverlayArchive archive;
        ASSERT_TRUE(archive.open(QString::fromStdString(fileOf(c.archive).string())));
        const auto *layers = archive.tile({3, x, y});
        EXPECT_EQ(layers != nullptr, c.readable);
        EXPECT_EQ(archive.isMissing({3, x, y}), !c.readable);
        if (layers)
            EXPECT_EQ(vesk::style::propertyText(layers->at("place").front(), "name"), "Here");
        // Asked again: the same answer from the caches.
        EXPECT_EQ(archive.tile({3, x, y}) != nullptr, c.readable);
        // Tiles outside the tiling or not in the archive are missing.
        EXPECT_EQ(archive.tile({3, x + 1, y}), nullptr);
        EXPECT_EQ(archive.tile({40, 0, 0}), nullptr);
        // Zoom 3 has columns 0 to 7, so -1 and 8 are the nearest columns outside it on either
        // side.
        EXPECT_EQ(archive.tile({3, -1, 0}), nullptr);
        EXPECT_EQ(archive.tile({3, 8, 0}), nullptr);
    }

    // Geometry commands that make no point: the feature is skipped.
    const std::string bogus = tileBytes({unknownCommand});
    Overlay overlay(fileOf(chainedArchive(0, 3, x, y, bogus)));
    overlay.at(10, 10, 4.5);
    overlay.labels->setLayerVisible("placeNames", true);
    // The layer must be present before it is indexed: on a map, indexing an absent name would
    // insert an empty layer, and the check for no points would pass without proving anything.
    ASSERT_TRUE(overlay.layers.count("Place names"));
    EXPECT_TRUE(overlay.layers["Place names"].points.empty());
}

// The 16 columns and 8 rows make 128 tiles, each asked for once. The count climbs to 121, falls to
// 1 at the 122nd tile and ends at 7.
TEST(OverlayArchive, TheDecodedTileCacheIsEmptiedPastOneHundredTwenty)
{
    std::map<std::tuple<int, int, int>, std::string> tiles;
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 8; ++y)
            tiles[{4, x, y}] = placeTile(4, x, y, "T");
    OverlayArchive archive;
    ASSERT_TRUE(archive.open(QString::fromStdString(archiveOf(tiles, 4, 4).string())));
    int read = 0;
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 8; ++y) {
            ASSERT_NE(archive.tile({4, x, y}), nullptr);
            ++read;
            // 121 tiles at most: the 122nd finds 121 held and empties the cache first.
            EXPECT_EQ(archive.cachedTileCount(), std::size_t(read <= 121 ? read : read - 121));
        }
}

TEST(OverlayArchive, TheTileWindowOfAnInvertedOrHugeBoxStaysSmall)
{
    std::map<std::tuple<int, int, int>, std::string> shallow, deep;
    const auto [x4, y4] = tileOf(10, 10, 4);
    shallow[{4, x4, y4}] = placeTile(4, x4, y4, "Shallow");
    const auto [x20, y20] = tileOf(10, 10, 20);
    deep[{20, x20, y20}] = placeTile(20, x20, y20, "Deep");
    OverlayArchive small, fine;
    ASSERT_TRUE(small.open(QString::fromStdString(archiveOf(shallow, 0, 4).string())));
    ASSERT_TRUE(fine.open(QString::fromStdString(archiveOf(deep, 20, 22).string())));
    const double mpp = mppAtZoom(10, 3.5);

    // East and west swapped, or south and north, across tiles: no tile at all.
    const auto inverted = small.tileWindow(mpp, 10, 10, vesk::base::GeoBox{0, 40, 20, -40}, -1, 24);
    // The box is given as south, west, north, east, so west is 40 and east is -40 here. The window
    // still has a value; it is its tile list that is empty.
    ASSERT_TRUE(inverted);
    EXPECT_EQ(inverted->viewZoom, 3);
    EXPECT_TRUE(inverted->tiles.empty());
    EXPECT_TRUE(small.tileWindow(mpp, 10, 10, vesk::base::GeoBox{40, 0, -40, 20}, -1, 24)->tiles.empty());
    // Not a number anywhere: still an answer, and a small one.
    const double nan = std::nan("");
    const auto unknown = small.tileWindow(mpp, nan, nan, vesk::base::GeoBox{nan, nan, nan, nan}, -1, 24);
    ASSERT_TRUE(unknown);
    EXPECT_LE(unknown->tiles.size(), 24u);

    // A whole-world view over an archive of zoom 20 and up: the window holds
    // the 24 tiles nearest the centre, found without listing 2^40 tiles.
    const auto world = fine.tileWindow(mpp, 10, 10, vesk::base::GeoBox{-85, -180, 85, 180}, -1, 24);
    ASSERT_TRUE(world);
    ASSERT_EQ(world->tiles.size(), 24u);
    // The window lists the tile under the centre first, so a caller that stops early still gets
    // the middle of the view.
    EXPECT_EQ(world->tiles.front(), (TileKey{20, x20, y20}));
    for (const TileKey &t : world->tiles) {
        EXPECT_EQ(t.zoom, 20);
        // Twenty-four tiles packed around a centre fill a disc of radius about 2.8 tiles, which is
        // why 3 is enough in each direction.
        EXPECT_LE(std::abs(t.column - x20), 3);
        EXPECT_LE(std::abs(t.row - y20), 3);
    }
    Overlay overlay(archiveOf(deep, 20, 22));
    overlay.at(10, 10, 3.5);
    // The view is far wider than a zoom 20 tile, yet the label must appear, because its tile is
    // the one at the centre.
    overlay.halfSpan = 80;
    overlay.labels->setLayerVisible("placeNames", true);
    EXPECT_EQ(overlay.names("Place names"), (std::vector<QString>{"Deep"}));
}

/*
 * Checks reading of PMTiles archives, from the header through directories to tile bytes. Small
 * archives are put together byte by byte with RawArchive and encodeEntries, so that a test can
 * state offsets, codes and damage exactly; larger ones come from PmTilesWriter, which must finish
 * before its file is read. The tests then open the file by path and compare the info, the tiles or
 * the error text. Later tests change, cut or replace the file under an open archive, and the last
 * ones cover the choice by suffix and the checked opening with its messages.
 */
#include "map/engine/archives/PmTilesArchive.h"
#include "map/engine/archives/TileArchive.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "style/pmtiles/TileId.h"
#include "tests/map/engine/archives/PmTilesFixture.h"
#include "tests/support/AddressSpaceCap.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using vesk::map::engine::ArchiveInfo;
using vesk::map::engine::openTileArchive;
using vesk::map::engine::PmTilesArchive;
using vesk::map::engine::readArchiveInfo;
using vesk::map::engine::TileArchive;
using vesk::style::DirectoryEntry;
using vesk::style::zxyToTileId;
using namespace vesk::test;
using namespace vesk::test::pmtiles;

namespace {

// The marker keeps an absent tile apart from one that is present with no bytes.
std::string bytesOf(const std::optional<std::vector<uint8_t>> &tile)
{
    return tile ? std::string(tile->begin(), tile->end()) : std::string("<none>");
}

// The result depends only on the arguments, so a test can rebuild the expected bytes instead of
// keeping them. The name ends in ">", so 1/2 is not the beginning of 1/23, and the loop stops at
// 700 bytes or a little more.
std::string distinctTile(const std::string &tag, int x, int y)
{
    const std::string name = "<" + tag + " " + std::to_string(x) + "/" + std::to_string(y) + ">";
    std::string tile = name;
    while (tile.size() < 700)
        tile += std::to_string(tile.size() * 31 + static_cast<std::size_t>(x * 7 + y)) + name;
    return tile;
}

// Writes the bytes into a directory of their own and opens them there. After a failed opening the
// pointer returned is empty, so callers assert on it.
std::shared_ptr<TileArchive> openBytes(const std::string &bytes, const std::string &name = "a.pmtiles")
{
    const auto path = makeTempDir() / name;
    writeFile(path, bytes);
    std::string error;
    auto archive = vesk::test::valueOrEmpty(openTileArchive(path.string()), error);
    EXPECT_TRUE(archive) << error;
    return archive;
}

// Tiles 2/0/0, 2/1/0 and a run of three from 2/1/1 (ids 5, 6, 7-9), all in the root.
RawArchive smallArchive()
{
    RawArchive raw;
    raw.tileData = "nw"
                   "ne-"
                   "shared";
    // An entry is the first id, the run length, the offset in the tile data and the length. The
    // run of three starts at offset 5, after the 2 and 3 bytes of the others, and ends at 11, the
    // end of the data.
    raw.root = encodeEntries({{5, 1, 0, 2}, {6, 1, 2, 3}, {7, 3, 5, 6}});
    return raw;
}

} // namespace

TEST(PmTilesArchiveOpening, RefusesWhatIsNotAVersion3Archive)
{
    const auto dir = makeTempDir();
    const std::string good = smallArchive().bytes();
    RawArchive version2 = smallArchive();
    version2.version = 2;
    const std::pair<std::string, std::string> cases[] = {
        {"short.pmtiles", good.substr(0, 126)},
        {"empty.pmtiles", ""},
        {"foreign.pmtiles", "GIF89a" + std::string(200, 'x')},
        {"v2.pmtiles", version2.bytes()},
        // What a writer stopped before its end leaves: the head still zero.
        {"zeroed.pmtiles", std::string(81920, '\0') + "tile data"},
    };
    for (const auto &[name, bytes] : cases) {
        writeFile(dir / name, bytes);
        std::string error;
        EXPECT_FALSE(vesk::test::valueOrEmpty(openTileArchive((dir / name).string()), error)) << name;
        EXPECT_EQ(error, "\"" + (dir / name).string() + "\" is not a PMTiles archive (version 3)");
    }
    std::string error;
    const std::string missing = (dir / "missing.pmtiles").string();
    EXPECT_FALSE(vesk::test::valueOrEmpty(openTileArchive(missing), error));
    EXPECT_EQ(error, "\"" + missing + "\" could not be opened");
    error.clear();
    // Reading only the info has to give the same message as opening the whole archive.
    EXPECT_FALSE(vesk::test::optionalOf(readArchiveInfo(missing), error));
    EXPECT_EQ(error, "\"" + missing + "\" could not be opened");
    // A folder that carries the suffix holds no file to read.
    const std::string folder = (dir / "folder.pmtiles").string();
    // Opening a folder for reading succeeds on POSIX systems, so a successful open() alone does
    // not show that there is a file to read.
    std::filesystem::create_directory(folder);
    error.clear();
    EXPECT_FALSE(vesk::test::valueOrEmpty(openTileArchive(folder), error));
    EXPECT_EQ(error, "\"" + folder + "\" could not be opened");
}

TEST(PmTilesArchiveOpening, InfoComesFromTheHeaderAndMetadata)
{
    RawArchive raw = smallArchive();
    raw.tileType = 4;
    raw.minZoom = 2;
    raw.maxZoom = 15;
    // The header holds degrees times 10,000,000 as whole numbers, so -1,222,500,000 is -122.25.
    raw.west = -1'222'500'000;
    raw.south = 455'000'000;
    raw.east = -1'210'000'000;
    raw.north = 460'000'000;
    // Code 2 is gzip and covers both the root directory and the metadata, so both are compressed
    // here. If either were left plain, it could not be read under this header.
    raw.internalCompression = 2;
    raw.root = gzipBytes(raw.root);
    // Only the attribution at the top level counts, not the one in the nested object.
    raw.metadata = gzipBytes(R"({"name":"x","attribution":"© Makers","nested":{"attribution":"inner"}})");
    const std::string bytes = raw.bytes();
    const auto path = makeTempDir() / "info.pmtiles";
    writeFile(path, bytes);
    std::string error;
    const auto info = vesk::test::optionalOf(readArchiveInfo(path.string()), error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->tileType, 4);
    EXPECT_EQ(info->minZoom, 2);
    EXPECT_EQ(info->maxZoom, 15);
    EXPECT_DOUBLE_EQ(info->bounds.west, -122.25);
    EXPECT_DOUBLE_EQ(info->bounds.south, 45.5);
    EXPECT_DOUBLE_EQ(info->bounds.east, -121.0);
    EXPECT_DOUBLE_EQ(info->bounds.north, 46.0);
    EXPECT_EQ(info->attribution, "© Makers");
    EXPECT_EQ(info->fileSize, bytes.size());
}

TEST(PmTilesArchiveOpening, UnknownTileTypesBecomeZero)
{
    // Codes up to 5 are kept as stored, and higher ones such as 6 or 200 become 0 while the
    // archive still opens.
    for (const auto &[stored, expected] : {std::pair{0, 0}, {1, 1}, {5, 5}, {6, 0}, {200, 0}}) {
        RawArchive raw = smallArchive();
        raw.tileType = static_cast<std::uint8_t>(stored);
        const auto archive = openBytes(raw.bytes());
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->info.tileType, expected) << stored;
    }
}

TEST(PmTilesArchiveOpening, UnusableMetadataLeavesTheAttributionEmpty)
{
    // A parser that calls itself for each nested array would need 100,000 frames for this text and
    // could run out of stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // In the second text the name occurs twice and the later null wins, so the first value must
    // not be taken. In the one that holds the deep value, a good attribution follows it and is
    // given up as well.
    const std::string cases[] = {
        R"({"attribution": 5})",
        R"({"attribution": "first", "attribution": null})",
        R"(["attribution", "not an object"])",
        R"({"attribution": "unterminated)",
        "{\"attribution\": \"bad utf-8 \xff\"}",
        deep,
        "{\"a\":" + deep + ",\"attribution\":\"after a deep value\"}",
        "",
    };
    for (const std::string &metadata : cases) {
        RawArchive raw = smallArchive();
        raw.metadata = metadata;
        const auto archive = openBytes(raw.bytes());
        ASSERT_TRUE(archive) << metadata.substr(0, 40);
        EXPECT_EQ(archive->info.attribution, "") << metadata.substr(0, 40);
        // Metadata that cannot be used must not cost the tiles.
        EXPECT_EQ(bytesOf(archive->getTile(2, 0, 0)), "nw");
    }

    RawArchive oversized = smallArchive();
    oversized.metadata = R"({"attribution":"would fit"})";
    // The claimed length is 16,777,217 bytes, one more than 16 MiB, while the text itself is short
    // and valid. The claim alone is enough for it to be left unread.
    oversized.metadataLengthOverride = (std::uint64_t{16} << 20) + 1;
    const auto archive = openBytes(oversized.bytes());
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->info.attribution, "");

    RawArchive brotli = smallArchive();
    // The text is plain, but code 3 labels it brotli, so it is left unread and not tried as it
    // stands. The archive opens all the same.
    brotli.internalCompression = 3;
    brotli.metadata = R"({"attribution":"not readable"})";
    const auto brotliArchive = openBytes(brotli.bytes());
    ASSERT_TRUE(brotliArchive);
    EXPECT_EQ(brotliArchive->info.attribution, "");
}

TEST(PmTilesArchiveTiles, RunsBoundsAndZoomLimits)
{
    const auto archive = openBytes(smallArchive().bytes());
    ASSERT_TRUE(archive);
    EXPECT_EQ(bytesOf(archive->getTile(2, 0, 0)), "nw");
    EXPECT_EQ(bytesOf(archive->getTile(2, 1, 0)), "ne-");
    // Ids 7, 8 and 9 share one content; id 10 lies after the run.
    for (std::uint32_t x = 0; x < 4; ++x) {
        for (std::uint32_t y = 0; y < 4; ++y) {
            // Zoom 2 holds ids 5 to 20, numbered along a Hilbert curve and not row by row, so the
            // loop computes the id of each position before it decides what to expect.
            const std::uint64_t id = zxyToTileId(2, static_cast<int>(x), static_cast<int>(y));
            const std::string got = bytesOf(archive->getTile(2, x, y));
            if (id >= 7 && id <= 9)
                EXPECT_EQ(got, "shared") << x << "," << y;
            else if (id > 9)
                EXPECT_EQ(got, "<none>") << x << "," << y;
        }
    }
    // Id 0 lies before the first entry of the root, which starts at 5.
    EXPECT_EQ(bytesOf(archive->getTile(0, 0, 0)), "<none>");
    EXPECT_FALSE(archive->getTile(32, 0, 0));
    EXPECT_FALSE(archive->getTile(-1, 0, 0));
    // The smallest int, written as a difference because the literal 2147483648 does not fit an
    // int.
    EXPECT_FALSE(archive->getTile(-2147483647 - 1, 0, 0));
    // Zoom 3 has columns 0 to 7. A column or row outside the zoom throws, unlike a zoom outside
    // the range, which gives no tile. The try block is used because the message is compared as
    // well as the type.
    try {
        archive->getTile(3, 8, 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::overflow_error &e) {
        EXPECT_STREQ(e.what(), "tile x/y outside zoom level bounds");
    }
    EXPECT_THROW(archive->getTile(3, 0, 8), std::overflow_error);
}

TEST(PmTilesArchiveTiles, TileCompressionCodes)
{
    for (const int code : {0, 1, 2, 3, 4}) {
        RawArchive raw;
        // Only code 2 gets bytes that really are compressed. For 3 and 4 the content does not
        // matter, since getTile does not return tiles under those codes.
        const std::string tile = code == 2 ? gzipBytes("inflated tile") : std::string("stored tile");
        raw.tileCompression = static_cast<std::uint8_t>(code);
        raw.tileData = tile;
        raw.root = encodeEntries({{0, 1, 0, tile.size()}});
        const auto archive = openBytes(raw.bytes());
        ASSERT_TRUE(archive);
        // Codes 0 and 1 return the bytes as they are, 2 inflates them, and 3 and 4 give no tile.
        const std::string expected = code <= 1 ? "stored tile" : code == 2 ? "inflated tile" : "<none>";
        EXPECT_EQ(bytesOf(archive->getTile(0, 0, 0)), expected) << "code " << code;
        // As stored: the same bytes whatever the code, left for the caller to undo.
        auto *pmtiles = dynamic_cast<vesk::map::engine::PmTilesArchive *>(archive.get());
        ASSERT_NE(pmtiles, nullptr);
        EXPECT_EQ(bytesOf(pmtiles->getStoredTile(0, 0, 0)), tile) << "code " << code;
        EXPECT_EQ(pmtiles->tileCompressionCode(), code);
        EXPECT_EQ(bytesOf(pmtiles->getStoredTile(0, 0, 0, tile.size())), tile) << "code " << code;
        // The last argument is the largest length the caller accepts. A tile one byte longer is
        // refused whole and not shortened.
        EXPECT_FALSE(pmtiles->getStoredTile(0, 0, 0, tile.size() - 1).has_value()) << "longer than allowed";
        EXPECT_FALSE(pmtiles->getStoredTile(1, 0, 0).has_value()) << "code " << code;
    }
}

TEST(PmTilesArchiveTiles, LeafChainsAreFollowedThreeLevelsDeep)
{
    // The tile with id t sits below `levels` leaf directories.
    const std::uint64_t t = zxyToTileId(5, 9, 20);
    for (const int levels : {1, 2, 3, 4}) {
        RawArchive raw;
        raw.internalCompression = 2;
        raw.tileData = "deep tile";
        std::string leaves;
        // The chain is built from the bottom up. The first directory holds the tile's own entry,
        // with the 9 bytes of "deep tile" at offset 0.
        std::vector<DirectoryEntry> pointer = {{t, 1, 0, 9}};
        for (int level = 0; level < levels; ++level) {
            const std::string leaf = gzipBytes(encodeEntries(pointer));
            // A run length of 0 marks an entry that points to a leaf directory. The offset is
            // taken before the leaf is appended, so it is where that leaf will begin. First id 0
            // with no later entry makes the pointer cover id t.
            pointer = {{0, 0, leaves.size(), leaf.size()}};
            leaves += leaf;
        }
        raw.leaves = leaves;
        raw.root = gzipBytes(encodeEntries(pointer));
        const auto archive = openBytes(raw.bytes());
        ASSERT_TRUE(archive);
        // Three leaves below the root are followed, and a tile under a fourth is not found.
        EXPECT_EQ(bytesOf(archive->getTile(5, 9, 20)), levels <= 3 ? "deep tile" : "<none>") << levels << " levels";
    }
}

TEST(PmTilesArchiveTiles, DamagedDirectoriesAndLengthsGiveEmptyTiles)
{
    // The damage sits in the root or in the leaves, and the internal compression is code 1 unless
    // a case sets another.
    struct Case {
        const char *what;
        std::string root;
        std::string leaves;
        std::uint8_t internalCompression = 1;
    };
    const std::uint64_t huge = std::uint64_t{1} << 60;
    // Each case has an entry that would cover id 0 or a root that yields none. The offset of 2^64
    // - 4 would wrap round when the start of the tile data is added: with 127 it becomes 123, a
    // place inside the file. The leaf that points at itself would be followed for ever without a
    // limit on depth.
    const Case cases[] = {
        {"undecodable root", "\x05\x01", ""},
        {"empty root", std::string(1, '\0'), ""},
        {"gzip root cut short", gzipBytes(encodeEntries({{0, 1, 0, 2}})).substr(0, 10), "", 2},
        {"root labelled brotli", encodeEntries({{0, 1, 0, 2}}), "", 3},
        {"tile beyond the file", encodeEntries({{0, 1, 1000, 2}}), ""},
        {"tile of 2^60 bytes", encodeEntries({{0, 1, 0, huge}}), ""},
        {"offset near 2^64", encodeEntries({{0, 1, UINT64_MAX - 3, 2}}), ""},
        {"leaf longer than 64 MiB", encodeEntries({{0, 0, 0, (std::uint64_t{64} << 20) + 1}}), "x"},
        {"leaf of zero bytes", encodeEntries({{0, 0, 0, 0}}), "x"},
        {"leaf beyond the file", encodeEntries({{0, 0, 5000, 10}}), "x"},
        {"leaf that is garbage", encodeEntries({{0, 0, 0, 4}}), "\xff\xff\xff\xff"},
        {"leaf pointing at itself", encodeEntries({{0, 0, 0, 5}}), encodeEntries({{0, 0, 0, 5}})},
    };
    for (const Case &c : cases) {
        RawArchive raw;
        raw.root = c.root;
        raw.leaves = c.leaves;
        raw.internalCompression = c.internalCompression;
        raw.tileData = "ok";
        const auto archive = openBytes(raw.bytes());
        // Opening succeeds in each case, and the damage shows only when a tile is looked up.
        ASSERT_TRUE(archive) << c.what;
        EXPECT_EQ(bytesOf(archive->getTile(0, 0, 0)), "<none>") << c.what;
    }
}

TEST(PmTilesArchiveTiles, EveryTruncationAndRandomDamageIsSurvived)
{
    const auto dir = makeTempDir();
    const auto path = dir / "whole.pmtiles";
    {
        vesk::style::PmTilesWriter writer;
        vesk::style::PmTilesWriter::Options options;
        options.maxZoom = 9;
        ASSERT_TRUE(writer.open(path, options).ok());
        // 7200 tiles, each naming its own position: 119/59 holds "t119059". A wrong tile therefore
        // shows in its text.
        for (int x = 0; x < 120; ++x)
            for (int y = 0; y < 60; ++y)
                ASSERT_TRUE(writer.addTile(9, x, y, "t" + std::to_string(x * 1000 + y)));
        ASSERT_TRUE(writer.finish().value());
    }
    const std::string whole = readFile(path);
    ASSERT_GT(whole.size(), 81920u);

    // A cut file can only lose tiles; a damaged one may read anything, but
    // never throws and never yields more bytes than the file has.
    const auto check = [&](const std::string &bytes, const std::string &what, bool onlyCut) {
        writeFile(dir / "damaged.pmtiles", bytes);
        std::string error;
        const auto archive = vesk::test::valueOrEmpty(openTileArchive((dir / "damaged.pmtiles").string()), error);
        if (!archive) {
            // A refusal is acceptable for damaged bytes, provided it comes with a message.
            EXPECT_FALSE(error.empty()) << what;
            return;
        }
        // Three tiles that were written, at both ends and in the middle, and 5/200, which was not.
        for (const auto &[x, y] : {std::pair{0u, 0u}, {119u, 59u}, {60u, 30u}, {5u, 200u}}) {
            std::optional<std::vector<uint8_t>> tile;
            EXPECT_NO_THROW(tile = archive->getTile(9, x, y)) << what;
            if (!tile)
                continue;
            EXPECT_LE(tile->size(), bytes.size()) << what;
            // A byte changed at random may alter a tile's text or redirect its entry, so the exact
            // content is required only of files that were cut.
            if (onlyCut)
                EXPECT_EQ(bytesOf(tile), "t" + std::to_string(x * 1000 + y)) << what;
        }
    };
    // The lengths lie around the 127-byte header, 16,384, and 81,920, where the writer's tile data
    // begins, and reach to one byte short of the whole.
    const std::size_t cuts[] = {
        0, 1, 7, 8, 126, 127, 128, 200, 1000, 16383, 16384, 16400, 81919, 81920, 81921, whole.size() / 2, whole.size() - 1};
    for (const std::size_t cut : cuts)
        check(whole.substr(0, cut), "cut at " + std::to_string(cut), true);

    // The fixed seed makes the same damage in each run, so a failing round can be repeated.
    std::mt19937 random(7);
    const std::size_t rootEnd = 127 + 64;
    for (int round = 0; round < 300; ++round) {
        std::string damaged = whole;
        for (int flips = 0; flips < 4; ++flips) {
            // Odd rounds hit only the first 191 bytes, the header and the start of the root
            // directory, because a few random hits across the whole file would seldom reach them.
            // Even rounds hit anywhere.
            const std::size_t at = round % 2 ? random() % rootEnd : random() % damaged.size();
            damaged[at] = static_cast<char>(random());
        }
        check(damaged, "random damage round " + std::to_string(round), false);
    }

    // The undamaged archive reads every tile back.
    std::string error;
    const auto archive = vesk::test::valueOrEmpty(openTileArchive(path.string()), error);
    ASSERT_TRUE(archive) << error;
    // 18 columns by 12 rows, 216 tiles in all, including the last column.
    for (std::uint32_t x = 0; x < 120; x += 7)
        for (std::uint32_t y = 0; y < 60; y += 5)
            EXPECT_EQ(bytesOf(archive->getTile(9, x, y)), "t" + std::to_string(x * 1000 + y));
}

TEST(PmTilesArchiveCache, DirectoriesAreKeptUntilThe257thEmptiesTheCache)
{
    // 300 leaves of one tile each at zoom 9; tile k lives in leaf k.
    RawArchive raw;
    std::vector<DirectoryEntry> rootEntries;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles;
    std::vector<std::uint64_t> leafOffsets;
    std::vector<std::uint64_t> ids;
    for (std::uint32_t x = 0; ids.size() < 300; ++x)
        ids.push_back(zxyToTileId(9, static_cast<int>(x), 0)), tiles.emplace_back(x, 0);
    std::vector<std::size_t> order(ids.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Directory entries must be in ascending order of id, and ids along the Hilbert curve do not
    // rise steadily with x. From here on, order[k] is the tile whose leaf is number k.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
    std::vector<std::size_t> leafOf(ids.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t tile = order[k];
        const std::string leaf = encodeEntries({{ids[tile], 1, 0, 1}});
        // Run length 0 sends the lookup on to the leaf, which lies where the leaf section ends at
        // this moment.
        rootEntries.push_back({ids[tile], 0, raw.leaves.size(), leaf.size()});
        leafOffsets.push_back(raw.leaves.size());
        leafOf[tile] = k;
        raw.leaves += leaf;
    }
    raw.root = encodeEntries(rootEntries);
    raw.tileData = "AB"; // every tile reads byte 0 ("A") until its leaf is changed
    const std::string bytes = raw.bytes();
    const auto path = makeTempDir() / "cache.pmtiles";
    writeFile(path, bytes);
    std::string error;
    const auto archive = vesk::test::valueOrEmpty(openTileArchive(path.string()), error);
    ASSERT_TRUE(archive) << error;

    // This lookup brings the root and the first leaf into the cache, two directories.
    const auto [x0, y0] = tiles[order[0]];
    EXPECT_EQ(bytesOf(archive->getTile(9, x0, y0)), "A");

    // Point the first leaf at byte 1 of the tile data, on disk.
    const std::uint64_t leafSection = 127 + raw.root.size() + raw.metadata.size();
    std::string changed = bytes;
    const std::string newLeaf = encodeEntries({{ids[order[0]], 1, 1, 1}});
    // The new leaf must take exactly as many bytes as the old one, since the root still names the
    // old length and the next leaf follows directly.
    ASSERT_EQ(newLeaf.size(), rootEntries[0].length);
    changed.replace(leafSection + leafOffsets[0], newLeaf.size(), newLeaf);
    {
        // Opened for both reading and writing, the file is changed in place and not truncated or
        // replaced, so the open archive is still on the same file. The block closes the stream,
        // which writes the bytes out before the next lookup.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write(changed.data(), static_cast<std::streamsize>(changed.size()));
    }
    EXPECT_EQ(bytesOf(archive->getTile(9, x0, y0)), "A") << "the first leaf is still cached";

    // Root and first leaf are cached; 254 more leaves fill the cache to 256.
    for (std::size_t k = 1; k <= 254; ++k) {
        const auto [x, y] = tiles[order[k]];
        ASSERT_EQ(bytesOf(archive->getTile(9, x, y)), "A");
    }
    EXPECT_EQ(bytesOf(archive->getTile(9, x0, y0)), "A") << "256 directories are kept";
    // The root and leaves 0 to 254 make 256 directories, so leaf 255 is the 257th. The first leaf
    // then has to be read from the file again, where it now points at "B".
    const auto [x255, y255] = tiles[order[255]];
    EXPECT_EQ(bytesOf(archive->getTile(9, x255, y255)), "A");
    EXPECT_EQ(bytesOf(archive->getTile(9, x0, y0)), "B") << "the 257th directory emptied the cache";
}

TEST(PmTilesArchiveThreads, ConcurrentLookupsAllReadTheRightTiles)
{
    const auto path = makeTempDir() / "threads.pmtiles";
    {
        vesk::style::PmTilesWriter writer;
        vesk::style::PmTilesWriter::Options options;
        options.maxZoom = 8;
        ASSERT_TRUE(writer.open(path, options).ok());
        for (int x = 0; x < 256; ++x)
            for (int y = 0; y < 100; ++y)
                ASSERT_TRUE(writer.addTile(8, x, y, std::to_string(x) + "/" + std::to_string(y)));
        ASSERT_TRUE(writer.finish().value());
    }
    std::string error;
    const auto archive = vesk::test::valueOrEmpty(openTileArchive(path.string()), error);
    ASSERT_TRUE(archive) << error;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own generator, seeded with its number, because a shared one
            // would need a lock.
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < 3000; ++i) {
                // Rows 100 to 119 were not written, so about one lookup in six must find nothing
                // while others find tiles.
                const std::uint32_t x = random() % 256, y = random() % 120;
                const auto tile = archive->getTile(8, x, y);
                const std::string expected = y < 100 ? std::to_string(x) + "/" + std::to_string(y) : "<none>";
                if (bytesOf(tile) != expected)
                    ++wrong;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

// An archive of zoom 10 tiles whose contents are all different and long
// enough to fill many pages, so that each content is found once in the file.
std::filesystem::path writeDistinctTiles(const std::filesystem::path &path, const std::string &tag)
{
    vesk::style::PmTilesWriter writer;
    vesk::style::PmTilesWriter::Options options;
    options.maxZoom = 10;
    // EXPECT is used since the function returns a path and a fatal ASSERT needs a void function.
    EXPECT_TRUE(writer.open(path, options).ok());
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 40; ++y)
            EXPECT_TRUE(writer.addTile(10, x, y, distinctTile(tag, x, y)));
    EXPECT_TRUE(writer.finish().value());
    return path;
}

} // namespace

TEST(PmTilesArchiveFile, ACutFileGivesNoTileWhereItsBytesAreGoneWhileThreadsRead)
{
    // The page size matters because the archive reads through a mapping: touching a mapped page
    // that the file no longer reaches raises SIGBUS, which ends the process if nothing handles it.
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_GT(page, 0);
    const auto dir = makeTempDir();
    const std::string whole = readFile(writeDistinctTiles(dir / "source.pmtiles", "cut"));
    // Where each tile's bytes lie in the file.
    std::vector<std::pair<std::size_t, std::size_t>> extent(64 * 40);
    for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 40; ++y) {
            const std::string tile = distinctTile("cut", x, y);
            // The offset is found by searching the file for the content, which works because each
            // content is different and stored uncompressed.
            const std::size_t at = whole.find(tile);
            ASSERT_NE(at, std::string::npos);
            extent[static_cast<std::size_t>(x * 40 + y)] = {at, at + tile.size()};
        }

    // Cut at a page boundary, and inside a page: either way a tile wholly
    // before the cut reads as it was and a tile reaching a page the file no
    // longer has gives nothing. (Bytes past the cut on its own page read as
    // zeros, so tiles ending there are not judged.)
    const std::size_t middle = whole.size() / 2 / static_cast<std::size_t>(page) * static_cast<std::size_t>(page);
    for (const std::size_t cut : {middle, middle + 100}) {
        const auto path = dir / ("cut" + std::to_string(cut) + ".pmtiles");
        writeFile(path, whole);
        std::string error;
        const auto archive = vesk::test::valueOrEmpty(openTileArchive(path.string()), error);
        ASSERT_TRUE(archive) << error;
        // With the directories in memory, the later lookups depend only on whether the tile's own
        // bytes are still in the file.
        for (std::uint32_t x = 0; x < 64; ++x) // every directory cached
            ASSERT_EQ(bytesOf(archive->getTile(10, x, 0)), distinctTile("cut", static_cast<int>(x), 0));

        // The cut rounded up to a page. With pages of 4096 bytes, a cut at 8192 stays 8192 and a
        // cut at 8292 becomes 12,288, the first byte whose page is gone.
        const std::size_t lostFrom =
            (cut + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) * static_cast<std::size_t>(page);
        std::atomic<bool> isCut{false};
        std::atomic<int> wrong{0}, readAfterCut{0}, refusedAfterCut{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(static_cast<unsigned>(t));
                // Lookups go on until each thread has made 2000 after the cut.
                for (int afterCut = 0; afterCut < 2000;) {
                    // Read before the lookup, so that "after" means the whole lookup ran on the
                    // cut file. Read afterwards, it could also count lookups that began before the
                    // cut, which may still return a lost tile.
                    const bool after = isCut.load();
                    afterCut += after ? 1 : 0;
                    const int x = static_cast<int>(random() % 64), y = static_cast<int>(random() % 40);
                    const auto [begin, end] = extent[static_cast<std::size_t>(x * 40 + y)];
                    const std::string got =
                        bytesOf(archive->getTile(10, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)));
                    const std::string expected = distinctTile("cut", x, y);
                    // Bytes before the cut never change; those on pages
                    // past it are there or gone, never different. (While
                    // the file is being cut, the cut's own page is zeroed
                    // past the cut: tiles reaching into it are not judged.)
                    if (end <= cut) {
                        // A tile wholly before the cut must be right at all times, also while the
                        // file is being shortened.
                        if (got != expected)
                            ++wrong;
                        else if (after)
                            ++readAfterCut;
                    } else if (after) {
                        // A tile that reaches a lost page must be refused once the cut is done.
                        // One that ends on the cut's own page is not counted here, and the sweep
                        // after the threads have ended covers it.
                        if (end > lostFrom)
                            got == "<none>" ? ++refusedAfterCut : ++wrong;
                    } else if (begin >= lostFrom || cut == lostFrom) {
                        // The flag was not yet set, but the file may already be shorter, so both
                        // the full tile and no tile are right.
                        if (got != expected && got != "<none>")
                            ++wrong;
                    }
                }
            });
        }
        // Gives the threads time to start, so that the cut falls among running lookups.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::filesystem::resize_file(path, cut);
        // Set only after the file has been shortened. The other order would let a thread demand a
        // refusal while the bytes are still there.
        isCut = true;
        for (auto &thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0) << "cut at " << cut;
        // These two counts show that both kinds of tile were met after the cut, so a zero count of
        // wrong tiles means something.
        EXPECT_GT(readAfterCut.load(), 0) << "cut at " << cut;
        EXPECT_GT(refusedAfterCut.load(), 0) << "cut at " << cut;

        // Having met lost pages, the archive reads the file as it is now:
        // every tile reaching past the cut is refused, also one that ends on
        // the cut's own page, which the mapping would show with zeros.
        int endingOnTheCutPage = 0;
        for (int x = 0; x < 64; ++x) {
            for (int y = 0; y < 40; ++y) {
                const auto [begin, end] = extent[static_cast<std::size_t>(x * 40 + y)];
                // Counts tiles that end past the cut but on its page. A cut on a page boundary has
                // none, so the count is required only when the cut lies inside a page.
                endingOnTheCutPage += end > cut && end <= lostFrom ? 1 : 0;
                EXPECT_EQ(bytesOf(archive->getTile(10, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))),
                          end <= cut ? distinctTile("cut", x, y) : "<none>")
                    << "cut at " << cut << ", tile " << x << "/" << y;
            }
        }
        if (cut != lostFrom)
            EXPECT_GT(endingOnTheCutPage, 0) << "cut at " << cut;

        // Opened again, the cut file reads what it still holds.
        const auto reopened = vesk::test::valueOrEmpty(openTileArchive(path.string()), error);
        ASSERT_TRUE(reopened) << error;
        // The archive opened before the cut kept its directories in memory, while a new one must
        // read them from the file, so a lookup can fail here even where the tile's bytes remain.
        EXPECT_EQ(bytesOf(reopened->getTile(10, 63, 39)), "<none>") << "its directories are gone";
    }
}

TEST(PmTilesArchiveFile, AnArchiveReplacedByRenameIsReadAsItWasOpened)
{
    const auto dir = makeTempDir();
    const auto path = writeDistinctTiles(dir / "live.pmtiles", "old");
    std::string error;
    const auto warm = vesk::test::valueOrEmpty(openTileArchive(path.string()), error); // directories read before the swap
    // Having looked nothing up, this archive can give the old tiles only if it holds on to the
    // file it opened and does not go back to the path.
    const auto cold = vesk::test::valueOrEmpty(openTileArchive(path.string()), error); // nothing read before it
    ASSERT_TRUE(warm && cold) << error;
    EXPECT_EQ(bytesOf(warm->getTile(10, 3, 4)), distinctTile("old", 3, 4));

    writeDistinctTiles(dir / "next.pmtiles", "new");
    // A rename puts another file under the name, and the old file lives on for as long as
    // something has it open or mapped.
    std::filesystem::rename(dir / "next.pmtiles", path);
    for (const auto &[x, y] : {std::pair{3u, 4u}, {0u, 0u}, {63u, 39u}, {20u, 30u}}) {
        const std::string old = distinctTile("old", static_cast<int>(x), static_cast<int>(y));
        EXPECT_EQ(bytesOf(warm->getTile(10, x, y)), old);
        EXPECT_EQ(bytesOf(cold->getTile(10, x, y)), old);
    }
    // Opening by path after the rename reaches the new file.
    const auto fresh = vesk::test::valueOrEmpty(openTileArchive(path.string()), error);
    ASSERT_TRUE(fresh) << error;
    EXPECT_EQ(bytesOf(fresh->getTile(10, 3, 4)), distinctTile("new", 3, 4));
}

TEST(PmTilesArchiveFile, AFileTooLargeToMapIsReadWithPositionedReads)
{
    // A valid archive followed by 8 GiB of holes: under an address space
    // limit of 1 GiB above what the process has, the file cannot be mapped,
    // and the child reads every tile with positioned reads instead.
    const auto dir = makeTempDir();
    const auto path = writeDistinctTiles(dir / "large.pmtiles", "large");
    const auto size = std::filesystem::file_size(path);
    // The added 8 GiB are a hole and take almost no disk space, but they count in full towards the
    // size of a mapping.
    std::filesystem::resize_file(path, size + (std::uint64_t{8} << 30));

    // The limit applies to a whole process, so it is set in a child and the other tests keep their
    // address space. The child reports through its exit code, and _exit ends it without running
    // the parent's test clean-up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!vesk::test::capAddressSpaceAbovePresent(std::uint64_t{1} << 30))
            _exit(4);
        // Tries the mapping directly first, to prove that the limit has its effect. Without this
        // the test could pass through an ordinary mapping.
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (::mmap(nullptr, static_cast<std::size_t>(std::filesystem::file_size(path)), PROT_READ, MAP_SHARED, fd, 0) !=
            MAP_FAILED)
            _exit(5); // the limit does not keep the file from being mapped
        std::string error;
        const auto archive = vesk::test::valueOrEmpty(openTileArchive(path.string()), error);
        if (!archive)
            _exit(6);
        for (int x = 0; x < 64; ++x)
            for (int y = 0; y < 40; ++y)
                if (bytesOf(archive->getTile(10, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))) !=
                    distinctTile("large", x, y))
                    _exit(7);
        // Column 64 is the first one past those written.
        if (bytesOf(archive->getTile(10, 64, 0)) != "<none>")
            _exit(8);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this is checked before the code is read. Code
    // 4 means that the limit could not be set.
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "5: mapped despite the limit, 6: not opened, 7: a wrong tile, 8: a tile too many";
}

TEST(TileArchiveFactory, ArchivePathsAndKindsBySuffix)
{
    // Only the end of the path counts, in either case, and the dot belongs to the suffix, so
    // "pmtiles" alone is no archive path.
    const std::pair<const char *, bool> paths[] = {
        {"a.pmtiles", true},      {"a.mbtiles", true},
        {"A.PMTILES", true},      {"b.MBTiles", true},
        {"a.pmtiles.zip", false}, {"https://x/{z}/{x}/{y}.png", false},
        {"pmtiles", false},       {"", false},
    };
    for (const auto &[path, expected] : paths)
        EXPECT_EQ(vesk::map::engine::isTileArchivePath(path), expected) << path;

    // An upper-case MBTiles suffix opens as MBTiles: a PMTiles file under
    // that name is refused with the MBTiles message.
    const auto dir = makeTempDir();
    // The bytes are a good PMTiles archive, so the refusal shows that the suffix chooses the
    // reader and the content does not.
    writeFile(dir / "upper.MBTILES", smallArchive().bytes());
    std::string error;
    EXPECT_FALSE(vesk::test::valueOrEmpty(openTileArchive((dir / "upper.MBTILES").string()), error));
    EXPECT_EQ(error, "\"" + (dir / "upper.MBTILES").string() + "\" could not be opened as an MBTiles database");
    writeFile(dir / "upper.PMTILES", smallArchive().bytes());
    EXPECT_TRUE(vesk::test::valueOrEmpty(openTileArchive((dir / "upper.PMTILES").string()), error)) << error;
}

// An archive a user opens to look at is looked over once: damage that leaves
// nothing to show is refused with a sentence naming the file and the cause,
// and a file cut short that still holds whole tiles opens with a warning.
TEST(TileArchiveLookOver, DamageIsNamedAndACutFileWithWholeTilesOpens)
{
    // The eight bytes of the PNG signature and 40 of filler, 48 in all. There is no image behind
    // them, so an archive of such tiles opens only as long as the signature is enough for the
    // check.
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(40, 'p');
    const auto raw = [&](std::uint8_t type, std::uint8_t compression, const std::string &tile) {
        RawArchive archive;
        archive.tileType = type;
        archive.tileCompression = compression;
        // The tile data holds the same tile twice, for ids 0 and 1, so one can be cut while the
        // other stays whole.
        archive.tileData = tile + tile;
        archive.root = encodeEntries({{0, 1, 0, tile.size()}, {1, 1, tile.size(), tile.size()}});
        return archive;
    };
    const std::string whole = raw(2, 1, png).bytes();
    // The same archive whose header claims a root directory far past the end.
    std::string rootPastEnd = whole;
    // The root length is stored with its lowest byte first, so 0x00 and 0x10 give 4096. Added to
    // the 127 bytes of the header, it gives the 4,223 in the expected message.
    rootPastEnd[16] = '\x00';
    rootPastEnd[17] = '\x10'; // root length 4096
    std::string garbageRoot = whole;
    // The root keeps its place and length and only its bytes are spoilt, so the case reaches the
    // decoding and not the check of the file's length.
    for (std::size_t i = 127; i < 127 + raw(2, 1, png).root.size(); ++i)
        garbageRoot[i] = '\xff';
    const std::string again = " Copy or download it again.";
    // A case fills in at most one of the two texts, and with both empty the archive must open
    // without a warning.
    struct Case {
        const char *what;
        std::string bytes;
        std::string error;   // the sentence after the quoted path; empty: it opens
        std::string warning; // likewise
    } cases[] = {
        {"whole", whole, "", ""},
        {"root directory past the end", rootPastEnd,
         " is damaged: the file ends after " + std::to_string(whole.size()) +
             " bytes, before the tile directory that its header places at bytes 127 to 4,223; it was probably cut short "
             "while it was copied or downloaded." +
             again,
         ""},
        {"root that does not decode", garbageRoot, " is damaged: its tile directory cannot be read." + again, ""},
        {"PNG tiles that are no PNG", raw(2, 1, std::string(48, 'x')).bytes(),
         " is damaged: its tiles cannot be decoded as the PNG images its header names." + again, ""},
        {"gzip tiles that are not gzip", raw(1, 2, std::string(48, 'x')).bytes(),
         " is damaged: its tiles cannot be decoded as the vector tiles its header names." + again, ""},
        {"cut inside the first tile", whole.substr(0, whole.size() - png.size() - 10),
         " is damaged: the file ends after " + std::to_string(whole.size() - png.size() - 10) + " of the " +
             std::to_string(whole.size()) + " bytes its header names, and no tile in it is whole." + again,
         ""},
        {"cut inside the second tile", whole.substr(0, whole.size() - 10), "",
         " is cut short: the file ends after " + std::to_string(whole.size() - 10) + " of the " + std::to_string(whole.size()) +
             " bytes its header names, so the map shows only the tiles in the part that is there. Copy or download it "
             "again to see the rest."},
    };
    const auto dir = makeTempDir();
    for (const Case &c : cases) {
        const auto path = dir / "area.pmtiles";
        writeFile(path, c.bytes);
        const std::string quotedPath = "\"" + path.string() + "\"";
        const auto opened = vesk::map::engine::openCheckedTileArchive(path.string());
        if (c.error.empty()) {
            ASSERT_TRUE(opened.ok()) << c.what << ": " << opened.error();
            EXPECT_TRUE(*opened.value()) << c.what;
            // The whole list is compared, so an extra warning fails as well as a different one.
            EXPECT_EQ(opened.warnings(),
                      c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{quotedPath + c.warning})
                << c.what;
        } else {
            EXPECT_EQ(opened.error(), quotedPath + c.error) << c.what;
            EXPECT_FALSE(opened.hasValue()) << c.what;
        }
        // The layers' own opening stays as it was: damage only gives no tiles.
        std::string error;
        EXPECT_TRUE(vesk::test::valueOrEmpty(openTileArchive(path.string()), error)) << c.what << ": " << error;
    }

    // The big-archive case of a download cut short: a real archive of many
    // tiles cut a few bytes into its tile data keeps its first tile.
    const auto written = dir / "written.pmtiles";
    {
        vesk::style::PmTilesWriter writer;
        vesk::style::PmTilesWriter::Options options;
        options.tileType = 2;
        options.maxZoom = 2;
        ASSERT_TRUE(writer.open(written, options).ok());
        for (int z = 0; z <= 2; ++z)
            for (int x = 0; x < (1 << z); ++x)
                for (int y = 0; y < (1 << z); ++y)
                    ASSERT_TRUE(writer.addTile(z, x, y, png + std::to_string(z * 100 + x * 10 + y)));
        ASSERT_TRUE(writer.finish().value());
    }
    const std::string full = readFile(written);
    // 300 bytes reach past the header but not to the tile data at 81,920, so no tile is left. With
    // 60 bytes of tile data, the first tile of 49 bytes is whole and another does not fit after
    // it.
    for (const auto &[cut, opens] : {std::pair{std::size_t{300}, false}, {std::size_t{81920 + 60}, true}}) {
        writeFile(dir / "cut.pmtiles", full.substr(0, cut));
        const auto opened = vesk::map::engine::openCheckedTileArchive((dir / "cut.pmtiles").string());
        EXPECT_EQ(opened.ok(), opens) << cut << ": " << opened.error();
        if (opens) {
            // The count is asserted first because the next line reads the first warning.
            ASSERT_EQ(opened.warnings().size(), 1u) << cut;
            EXPECT_NE(opened.warnings()[0].find(" is cut short: "), std::string::npos) << opened.warnings()[0];
            EXPECT_EQ(bytesOf((*opened.value())->getTile(0, 0, 0)), png + "0");
        } else {
            EXPECT_NE(opened.error().find(" is damaged: "), std::string::npos) << opened.error();
        }
    }
}

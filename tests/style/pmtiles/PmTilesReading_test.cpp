/*
 * Checks the code that reads tile archives: numbering of tiles, header fields, variable-length
 * numbers, directory decoding and lookup, decompression and tile type detection. The inputs are
 * built in memory by small local encoders or zlib helpers, so the readers are tested against known
 * bytes and not against the archive writer. Bad input is expected to come back as an empty result
 * or false; only impossible tile coordinates throw. Directory decoding is tested in two forms, a
 * list of entries and a set of columns, which must agree with each other on acceptance, content
 * and lookup.
 */
#include "style/pmtiles/PmTilesDirectory.h"
#include "style/pmtiles/PmTilesHeader.h"
#include "style/pmtiles/TileCompression.h"
#include "style/pmtiles/TileId.h"
#include "style/pmtiles/TileType.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vesk::style;
using vesk::test::pmtiles::deflateBytes;
using vesk::test::pmtiles::gzipBytes;

namespace {

// Writes seven bits per byte, lowest first, with the high bit set on each byte except the last.
// 300 becomes AC 02: its low seven bits are 44, marked with 0x80, then 300 >> 7 is 2. Zero skips
// the loop and still yields one byte.
void putVarint(std::string &out, std::uint64_t value)
{
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// A directory in the format's column layout, from the numbers as stored.
std::string rawDirectory(std::initializer_list<std::uint64_t> idDeltas, std::initializer_list<std::uint64_t> runs,
                         std::initializer_list<std::uint64_t> lengths, std::initializer_list<std::uint64_t> storedOffsets)
{
    std::string out;
    // The entry count comes from the first list alone, so the four lists must have the same length
    // to form a well-formed directory.
    putVarint(out, idDeltas.size());
    for (auto v : idDeltas)
        putVarint(out, v);
    for (auto v : runs)
        putVarint(out, v);
    for (auto v : lengths)
        putVarint(out, v);
    for (auto v : storedOffsets)
        putVarint(out, v);
    return out;
}

// Overwrites bytes in place and never grows the string, so the caller must have sized it to at
// least at + count.
void putLe(std::string &bytes, std::size_t at, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string sampleHeaderBytes()
{
    // Bytes that are not set below stay zero, among them 72 to 96, between the eight 64-bit fields
    // and the single-byte ones.
    std::string bytes(127, '\0');
    std::memcpy(bytes.data(), "PMTiles", 7);
    bytes[7] = 3;
    // The eight values differ only in their lowest byte, so a test can tell when two fields are
    // swapped, and the bytes within a value differ, so a wrong byte order shows too. Field 2 is
    // stored at 24 as 02 07 06 05 04 03 02 01.
    for (int field = 0; field < 8; ++field)
        putLe(bytes, 8 + 8 * field, 0x0102030405060700ull + field, 8);
    bytes[97] = 2;
    bytes[98] = 1;
    bytes[99] = 4;
    bytes[100] = 3;
    // 200 is above 127, so reading it back correctly needs the byte to be taken as unsigned.
    bytes[101] = static_cast<char>(200);
    // Bounds are stored as degrees times ten million in signed 32-bit form. The cast gives the
    // two's complement bits: -1,800,000,000 stands for -180 degrees.
    putLe(bytes, 102, static_cast<std::uint32_t>(-1'800'000'000), 4);
    putLe(bytes, 106, static_cast<std::uint32_t>(-850'511'287), 4);
    putLe(bytes, 110, 1'800'000'000, 4);
    putLe(bytes, 114, 123'456'789, 4);
    return bytes;
}

} // namespace

TEST(PmTilesTileId, KnownIdsFollowTheHilbertCurve)
{
    struct Case {
        int z, x, y;
        std::uint64_t id;
    };
    // Ids run through the zooms one after another, and within a zoom along the curve, where
    // neighbours in id are neighbours on the map. Zoom 1 goes down, right, then up: (0,0), (0,1),
    // (1,1), (1,0). Zoom z starts at (4^z - 1) / 3, which is 5 for zoom 2.
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 0, 0, 1},
        {1, 0, 1, 2},
        {1, 1, 1, 3},
        {1, 1, 0, 4},
        {2, 0, 0, 5},
        {2, 1, 0, 6},
        {2, 1, 1, 7},
        {2, 0, 1, 8},
        {2, 3, 3, 15},
        {2, 3, 0, 20},
        // The first tile of each zoom is the count of all coarser tiles.
        {12, 0, 0, 5592405},
        {26, 0, 0, 1501199875790165ull},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zxyToTileId(c.z, c.x, c.y), c.id) << c.z << "/" << c.x << "/" << c.y;
}

TEST(PmTilesTileId, EveryTileOfAZoomHasItsOwnIdInThatZoomsRange)
{
    for (int z = 0; z <= 5; ++z) {
        const std::uint64_t first = zxyToTileId(z, 0, 0);
        // A zoom has 4^z tiles. If that many tiles get different ids within a range of that size,
        // no id in the range is left unused.
        const std::uint64_t count = std::uint64_t{1} << (2 * z);
        std::vector<bool> seen(count, false);
        for (int x = 0; x < (1 << z); ++x) {
            for (int y = 0; y < (1 << z); ++y) {
                const std::uint64_t id = zxyToTileId(z, x, y);
                // These two checks must stop the test at once: the id becomes an index into seen,
                // and id - first would wrap around for an id below first.
                ASSERT_GE(id, first);
                ASSERT_LT(id - first, count);
                EXPECT_FALSE(seen[id - first]) << "duplicate id at " << z << "/" << x << "/" << y;
                seen[id - first] = true;
            }
        }
    }
}

TEST(PmTilesTileId, ImpossibleTilesThrowWithTheirMessages)
{
    struct Case {
        int z, x, y;
        const char *message;
    };
    // Zoom 3 has columns and rows 0 to 7, so 8 is the first value outside, and zoom 27 is one
    // above the highest accepted zoom.
    const Case cases[] = {
        {27, 0, 0, "zoom out of range"}, {-1, 0, 0, "zoom out of range"}, {3, 8, 0, "tile out of range"},
        {3, -1, 0, "tile out of range"}, {3, 0, 8, "tile out of range"},  {0, 0, -1, "tile out of range"},
    };
    for (const Case &c : cases) {
        try {
            zxyToTileId(c.z, c.x, c.y);
            // Reached only when the call returns normally, since without it a missing exception
            // would pass unnoticed.
            ADD_FAILURE() << "no exception for " << c.z << "/" << c.x << "/" << c.y;
        } catch (const std::out_of_range &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(PmTilesTileId, UncheckedIdsReachZoom31)
{
    // Where both functions accept the tile they must agree. The checked one refuses zooms above
    // 26, so zoom 31 can be tested only through the unchecked one.
    EXPECT_EQ(hilbertTileId(26, 5, 9), zxyToTileId(26, 5, 9));
    // (4^31 - 1) / 3 tiles lie above zoom 31.
    EXPECT_EQ(hilbertTileId(31, 0, 0), 1537228672809129301ull);
}

TEST(PmTilesHeaderParsing, ReadsEveryFieldLittleEndian)
{
    const auto header = parseHeader(sampleHeaderBytes());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->rootOffset, 0x0102030405060700ull);
    EXPECT_EQ(header->rootLength, 0x0102030405060701ull);
    EXPECT_EQ(header->metadataOffset, 0x0102030405060702ull);
    EXPECT_EQ(header->metadataLength, 0x0102030405060703ull);
    EXPECT_EQ(header->leafDirectoryOffset, 0x0102030405060704ull);
    EXPECT_EQ(header->leafDirectoryLength, 0x0102030405060705ull);
    EXPECT_EQ(header->tileDataOffset, 0x0102030405060706ull);
    EXPECT_EQ(header->tileDataLength, 0x0102030405060707ull);
    EXPECT_EQ(header->internalCompression, 2);
    EXPECT_EQ(header->tileCompression, 1);
    EXPECT_EQ(header->tileType, 4);
    EXPECT_EQ(header->minZoom, 3);
    // A zoom of 200 comes through as stored; the parser neither clamps nor refuses it.
    EXPECT_EQ(header->maxZoom, 200);
    EXPECT_DOUBLE_EQ(header->bounds.west, -180.0);
    EXPECT_DOUBLE_EQ(header->bounds.south, -85.0511287);
    EXPECT_DOUBLE_EQ(header->bounds.east, 180.0);
    EXPECT_DOUBLE_EQ(header->bounds.north, 12.3456789);
}

TEST(PmTilesHeaderParsing, RefusesShortForeignOrOtherVersionHeaders)
{
    const std::string good = sampleHeaderBytes();
    std::string version2 = good;
    version2[7] = 2;
    std::string badMagic = good;
    badMagic[0] = 'p';
    // The first case is one byte short of the 127 the header needs. The last has the right magic
    // and version but ends straight after them.
    const std::string cases[] = {good.substr(0, 126), version2, badMagic, std::string(), "PMTiles\3"};
    for (const std::string &bytes : cases)
        EXPECT_FALSE(parseHeader(bytes)) << bytes.size() << " bytes";
    // Extra bytes after the header are allowed, so a caller may pass a longer piece of the
    // archive, or the whole of it.
    EXPECT_TRUE(parseHeader(good + "trailing root bytes"));
}

TEST(PmTilesVarint, ReadsUpToTenBytesAndAdvancesTheCursor)
{
    std::string bytes;
    putVarint(bytes, 300);
    putVarint(bytes, 0);
    // The largest 64-bit value needs ten bytes, as nine hold only 63 bits. With two bytes for 300
    // and one for 0, the cursor ends at 13.
    putVarint(bytes, UINT64_MAX);
    std::size_t cursor = 0;
    std::uint64_t value = 0;
    ASSERT_TRUE(readVarint(bytes, cursor, value));
    EXPECT_EQ(value, 300u);
    EXPECT_EQ(cursor, 2u);
    ASSERT_TRUE(readVarint(bytes, cursor, value));
    EXPECT_EQ(value, 0u);
    ASSERT_TRUE(readVarint(bytes, cursor, value));
    EXPECT_EQ(value, UINT64_MAX);
    EXPECT_EQ(cursor, bytes.size());
    EXPECT_FALSE(readVarint(bytes, cursor, value)) << "no bytes left";

    // Holds ten continuation bytes; the call below appends the eleventh, which is one more than a
    // 64-bit value can need.
    const std::string elevenBytes(10, '\x80');
    cursor = 0;
    EXPECT_FALSE(readVarint(elevenBytes + '\x01', cursor, value));
    cursor = 0;
    EXPECT_FALSE(readVarint("\x80\x80", cursor, value)) << "ends inside a number";
}

TEST(PmTilesDirectoryParsing, ZeroOffsetsFollowThePreviousEntry)
{
    // Ids are stored as differences, so 10, 1, 4 become 10, 11, 15. Offsets are stored plus one,
    // so 1 means 0, while a stored 0 means right after the previous entry: 0 + 100 = 100, then 100
    // + 50 = 150.
    const auto directory = parseDirectory(rawDirectory({10, 1, 4}, {1, 1, 1}, {100, 50, 20}, {1, 0, 0}), 1);
    ASSERT_TRUE(directory);
    const std::vector<DirectoryEntry> expected = {{10, 1, 0, 100}, {11, 1, 100, 50}, {15, 1, 150, 20}};
    EXPECT_EQ(*directory, expected);
}

TEST(PmTilesDirectoryParsing, ExplicitOffsetsLeafPointersAndEmptyDirectories)
{
    // Compression code 0 is read as plain bytes, just like 1. A run length of 0 marks an entry
    // that points to a leaf directory, and the stored offsets 101 and 6 mean 100 and 5.
    const auto directory = parseDirectory(rawDirectory({0, 7}, {0, 3}, {9, 4}, {101, 6}), 0);
    ASSERT_TRUE(directory);
    const std::vector<DirectoryEntry> expected = {{0, 0, 100, 9}, {7, 3, 5, 4}};
    EXPECT_EQ(*directory, expected);

    // A single zero byte is a count of zero and a valid empty directory, whereas an input of no
    // bytes at all is refused.
    const auto empty = parseDirectory(std::string(1, '\0'), 1);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(PmTilesDirectoryParsing, GzipDirectoriesAreInflatedFirst)
{
    const std::string raw = rawDirectory({5, 3}, {2, 1}, {10, 20}, {1, 0});
    const auto directory = parseDirectory(gzipBytes(raw), 2);
    ASSERT_TRUE(directory);
    // Both forms must decode to the same two entries: id 5 with run 2 at offset 0, and id 8 with
    // run 1 at offset 10.
    EXPECT_EQ(*directory, *parseDirectory(raw, 1));
    EXPECT_FALSE(parseDirectory(raw, 2)) << "plain bytes labelled gzip";
    EXPECT_FALSE(parseDirectory(raw, 3)) << "brotli is not read";
}

TEST(PmTilesDirectoryParsing, MalformedDirectoriesGiveNothing)
{
    std::string countTooLarge;
    // An entry takes at least four bytes, one in each column, so 19 bytes cannot hold the 1000
    // entries announced.
    putVarint(countTooLarge, 1000);
    countTooLarge += std::string(19, '\x01');
    std::string longVarint;
    putVarint(longVarint, 1);
    // The id difference of the single entry takes eleven bytes. The other three columns are well
    // formed, so only the overlong number can cause the refusal.
    longVarint += std::string(10, '\x80') + '\x01';
    longVarint += "\x01\x01\x01";

    // A stored offset of 0 refers to the previous entry, which the first one lacks. The huge count
    // has to be refused before memory is reserved for it, or an exception would escape instead of
    // an empty result.
    const std::string cases[] = {
        rawDirectory({3}, {1}, {10}, {0}), // first stored offset 0
        countTooLarge,
        longVarint,
        std::string(),
        std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 10), // a count near 2^64
    };
    for (const std::string &bytes : cases)
        EXPECT_FALSE(parseDirectory(bytes, 1)) << vesk::test::pmtiles::toHex(bytes);
}

TEST(PmTilesDirectoryParsing, EveryTruncationOfADirectoryIsRefusedQuietly)
{
    // Several numbers take two or three bytes, so the cuts fall inside numbers as well as between
    // them.
    const std::string raw = rawDirectory({1, 1, 1, 300}, {1, 2, 1, 0}, {1000, 20000, 3, 70}, {1, 0, 0, 99999});
    // The whole directory must parse first, so that the refusals below can be blamed on the cut.
    ASSERT_TRUE(parseDirectory(raw, 1));
    for (std::size_t cut = 0; cut < raw.size(); ++cut)
        EXPECT_FALSE(parseDirectory(raw.substr(0, cut), 1)) << "cut at " << cut;
    // The cuts also run through the gzip trailer, so a stream that has lost just its last byte
    // counts as broken.
    const std::string gz = gzipBytes(raw);
    for (std::size_t cut = 0; cut < gz.size(); ++cut)
        EXPECT_FALSE(parseDirectory(gz.substr(0, cut), 2)) << "gzip cut at " << cut;
}

TEST(PmTilesDirectoryLookup, FindsRunsAndLeafPointers)
{
    const std::vector<DirectoryEntry> directory = {{5, 3, 0, 10}, {20, 0, 0, 50}};
    struct Case {
        std::uint64_t id;
        int expectedEntry; // -1: none
    };
    // The run of three at 5 covers 5, 6 and 7, and ids 8 to 19 belong to no entry. The leaf
    // pointer at 20 has no end of its own: it matches each id from 20 up to the next entry, here
    // up to the largest id.
    const Case cases[] = {{0, -1}, {4, -1}, {5, 0}, {6, 0}, {7, 0}, {8, -1}, {19, -1}, {20, 1}, {21, 1}, {UINT64_MAX, 1}};
    for (const Case &c : cases) {
        const auto found = findDirectoryEntry(directory, c.id);
        if (c.expectedEntry < 0) {
            EXPECT_FALSE(found) << "id " << c.id;
        } else {
            ASSERT_TRUE(found) << "id " << c.id;
            EXPECT_EQ(*found, directory[static_cast<std::size_t>(c.expectedEntry)]) << "id " << c.id;
        }
    }
    EXPECT_FALSE(findDirectoryEntry({}, 0));
}

TEST(PmTilesDirectoryColumns, HoldAndFindWhatTheEntryListDoes)
{
    // Directories as stored: valid ones (runs, leaf pointers, repeated ids,
    // ids that wrap past 2^64 and so come out of order), malformed ones and
    // random ones; each is decoded both ways under two entry limits.
    std::vector<std::string> directories = {
        rawDirectory({10, 1, 4}, {1, 1, 1}, {100, 50, 20}, {1, 0, 0}),
        rawDirectory({0, 7}, {0, 3}, {9, 4}, {101, 6}),
        rawDirectory({5, 0, 0, 3}, {2, 1, 0, 1}, {10, 20, 30, 40}, {1, 0, 0, 0}),
        rawDirectory({UINT64_MAX - 1, 5, 1}, {1, 3, 0}, {1, 2, 3}, {1, 0, 0}),
        rawDirectory({3}, {1}, {10}, {0}),
        std::string(1, '\0'),
        std::string(),
    };
    // The encoded directory is 23 bytes long, so steps of three give eight shortened copies, cut
    // at 0 to 21, and never the whole.
    const std::string truncated = rawDirectory({1, 1, 1, 300}, {1, 2, 1, 0}, {1000, 20000, 3, 70}, {1, 0, 0, 99999});
    for (std::size_t cut = 0; cut <= truncated.size(); cut += 3)
        directories.push_back(truncated.substr(0, cut));
    // The fixed seed gives the same directories on each run, so a failure reported by directory
    // number can be reproduced.
    std::mt19937_64 random(11);
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        const std::size_t count = 1 + random() % 300;
        putVarint(bytes, count);
        // Most differences are 0 to 49, where 0 repeats an id. After the first entry about one in
        // eight is a full 64-bit number, which makes the running id wrap around.
        for (std::size_t i = 0; i < count; ++i)
            putVarint(bytes, i == 0 || random() % 8 ? random() % 50 : random());
        // Run lengths are 0 to 3, so about a quarter of the entries are leaf pointers.
        for (std::size_t i = 0; i < count; ++i)
            putVarint(bytes, random() % 4);
        for (std::size_t i = 0; i < count; ++i)
            putVarint(bytes, random() % 1000);
        // The first stored offset is never 0, as that would get the directory refused. Later ones
        // are 0 about half the time, to follow the entry before.
        for (std::size_t i = 0; i < count; ++i)
            putVarint(bytes, i == 0 || random() % 2 ? 1 + random() % 100000 : 0);
        directories.push_back(bytes);
    }

    for (std::size_t d = 0; d < directories.size(); ++d) {
        const std::string &bytes = directories[d];
        // The limit of three entries makes larger directories hit the limit; whatever one decoder
        // then does, the other must do too.
        for (const std::size_t limit : {SIZE_MAX, std::size_t{3}}) {
            const auto rows = decodeDirectory(bytes, limit);
            const auto columns = decodeDirectoryColumns(bytes, limit);
            ASSERT_EQ(rows.has_value(), columns.has_value()) << "directory " << d << " limit " << limit;
            if (!rows)
                continue;
            // Has to stop the test on a mismatch, because the loop below indexes both results by
            // the row count.
            ASSERT_EQ(columns->size(), rows->size()) << "directory " << d;
            std::vector<std::uint64_t> ids = {0, 1, UINT64_MAX, UINT64_MAX - 1};
            for (std::size_t i = 0; i < rows->size(); ++i) {
                EXPECT_EQ((*columns)[i], (*rows)[i]) << "directory " << d << " entry " << i;
                const DirectoryEntry &entry = (*rows)[i];
                // Lookups tend to go wrong at the edges of a run, so ids on and beside both ends
                // are tried. For id 5 with run 2 these are 4, 5, 6, 6 and 7. Unsigned arithmetic
                // may wrap here, which only adds ids from the far end of the range.
                for (const std::uint64_t id : {entry.tileId - 1, entry.tileId, entry.tileId + 1,
                                               entry.tileId + entry.runLength - 1, entry.tileId + entry.runLength})
                    ids.push_back(id);
            }
            for (const std::uint64_t id : ids)
                EXPECT_EQ(columns->find(id), findDirectoryEntry(*rows, id)) << "directory " << d << " id " << id;
        }
    }
}

TEST(PmTilesDecompression, CodesAndBrokenStreams)
{
    const std::string text = "a tile that is long enough to be worth compressing, a tile, a tile";
    const std::string gz = gzipBytes(text);
    // Codes 0 and 1 return the bytes unchanged, 2 expects gzip, and the others tried here give no
    // result.
    EXPECT_EQ(decompressTile(text, 0), text);
    EXPECT_EQ(decompressTile(text, 1), text);
    EXPECT_EQ(decompressTile(gz, 2), text);
    EXPECT_EQ(decompressTile(gz + "trailing bytes after the member", 2), text);
    // The last four bytes of a gzip member hold the length of the original data, so the compressed
    // data is complete here and only the trailer is not.
    EXPECT_FALSE(decompressTile(gz.substr(0, gz.size() - 4), 2)) << "last four bytes cut off";
    EXPECT_FALSE(decompressTile(deflateBytes(text, 15), 2)) << "zlib wrapper";
    EXPECT_FALSE(decompressTile(deflateBytes(text, -15), 2)) << "raw deflate";
    EXPECT_FALSE(decompressTile(gz, 3));
    EXPECT_FALSE(decompressTile(gz, 4));
    EXPECT_FALSE(decompressTile(gz, 200));
    // Empty input is not a gzip member, so it is a failure and not an empty tile.
    EXPECT_FALSE(decompressTile("", 2));
    std::string corrupt = gz;
    // The gzip header written by zlib is ten bytes long, so byte 12 lies in the compressed data.
    corrupt[12] = static_cast<char>(corrupt[12] ^ 0x55);
    EXPECT_FALSE(decompressTile(corrupt, 2));
}

TEST(PmTilesDecompression, OutputLargerThanOneStepAndEveryTruncation)
{
    std::string big;
    // 7919 and 100003 share no factor, so no number repeats within the loop and the text stays
    // hard to compress. The result is large enough to need more than one step of output.
    for (int i = 0; big.size() < 300000; ++i)
        big += std::to_string(i * 7919 % 100003) + ",";
    const std::string gz = gzipBytes(big);
    EXPECT_EQ(decompressTile(gz, 2), big);
    for (std::size_t cut = 0; cut < gz.size(); cut += 97)
        EXPECT_FALSE(decompressTile(gz.substr(0, cut), 2)) << "cut at " << cut;
}

TEST(PmTilesDecompression, HostileStreamsCannotGrowWithoutBound)
{
    // 65 MiB of zeros squeeze into some 65 KiB: more than the output limit.
    const std::string bomb = gzipBytes(std::string(kMaxDecompressedBytes + (1 << 20), '\0'));
    // Shows that the input itself is small, so the refusals below come from the size of the
    // output.
    ASSERT_LT(bomb.size(), 200000u);
    EXPECT_FALSE(decompressTile(bomb, 2));
    // Directories are inflated under a limit as well, not only tiles.
    EXPECT_FALSE(parseDirectory(bomb, 2));
    // A caller's own, smaller limit.
    const std::string small = gzipBytes(std::string(1000, 'a'));
    // The limit is inclusive: 1000 bytes are refused at 999 and accepted at 1000.
    EXPECT_FALSE(decompressTile(small, 2, 999));
    EXPECT_EQ(decompressTile(small, 2, 1000), std::string(1000, 'a'));
}

TEST(PmTilesTileTypes, NamesAndSniffing)
{
    const std::pair<std::uint8_t, const char *> names[] = {{0, "unknown"}, {1, "mvt"},     {2, "png"},
                                                           {3, "jpeg"},    {4, "webp"},    {5, "avif"},
                                                           {6, "unknown"}, {9, "unknown"}, {255, "unknown"}};
    for (const auto &[code, name] : names)
        EXPECT_STREQ(tileTypeName(code), name) << int(code);

    using vesk::style::sniffTileType;
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    // Several refused cases are one byte short of a signature or differ in one letter. Literals
    // that begin with zero bytes need an explicit length, or the string would end at once. They
    // are split after \x1c because the f of ftyp is a hex digit and would be read as part of the
    // escape.
    const std::pair<std::string, std::uint8_t> sniffs[] = {
        {png, 2},
        {png.substr(0, 7), 0},
        {std::string("\xFF\xD8\xFF", 3), 3},
        {std::string("\xFF\xD8", 2), 0},
        {"RIFF\x01\x02\x03\x04WEBP", 4},
        {"RIFF\x01\x02\x03\x04WEBQ", 0},
        {"RIFF\x01\x02\x03\x04WEB", 0},
        {std::string("\0\0\0\x1c"
                     "ftypavif",
                     12),
         5},
        {std::string("\0\0\0\x1c"
                     "ftypavis",
                     12),
         5},
        {std::string("\0\0\0\x1c"
                     "ftypheic",
                     12),
         0},
        {std::string("\x1a\x02\x0a\x00", 4), 0}, // vector tile bytes carry no magic
        {"", 0},
    };
    for (const auto &[bytes, type] : sniffs)
        EXPECT_EQ(vesk::style::sniffTileType(bytes), type) << vesk::test::pmtiles::toHex(bytes);
}

/*
 * Writes archives to temporary folders and checks them twice: byte by byte at fixed positions, and
 * by looking tiles up again with the reading code. A writer is opened, given tiles in whatever
 * order, and finished once; after a finish, a discard or a refused open, it takes no tiles.
 * Finishing sorts the entries by tile id, joins runs and moves large directories into leaves,
 * while the tile bytes stay in the order they were added. The remaining tests cover which files
 * may be left on disk when writing is refused, dropped or fails.
 */
#include "style/pmtiles/PmTilesWriter.h"

#include "style/pmtiles/PmTilesDirectory.h"
#include "style/pmtiles/PmTilesHeader.h"
#include "style/pmtiles/TileId.h"
#include "tests/support/ResultReading.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using vesk::style::DirectoryEntry;
using vesk::style::PmTilesWriter;
using vesk::test::makeTempDir;
using vesk::test::readFile;
using vesk::test::pmtiles::findTileInArchive;
using vesk::test::pmtiles::tileOfId;

namespace {

PmTilesWriter::Options pngOptions()
{
    PmTilesWriter::Options options;
    // The tests store short texts as tiles although the type says PNG, so the writer must take
    // contents as they are. Compression code 1 means plain, which lets those texts be found
    // unchanged in the file.
    options.tileType = 2;
    options.tileCompression = 1;
    options.minZoom = 0;
    options.maxZoom = 8;
    options.south = 45.5;
    options.west = -122.25;
    options.north = 46;
    options.east = -121;
    options.name = "Test area";
    options.attribution = "Test makers";
    return options;
}

std::uint64_t le(const std::string &bytes, std::size_t at, int count)
{
    std::uint64_t value = 0;
    // The cast to unsigned char keeps a byte such as 0x80 from being widened as a negative number,
    // which would set the upper bits of the result.
    for (int i = 0; i < count; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

std::int32_t le32s(const std::string &bytes, std::size_t at)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(le(bytes, at, 4)));
}

bool addById(PmTilesWriter &writer, std::uint64_t id, const std::string &bytes)
{
    // The search behind tileOfId ends at zoom 8, so ids above 87,380 throw before they reach the
    // writer.
    const auto [z, x, y] = tileOfId(id);
    return writer.addTile(z, x, y, bytes);
}

std::vector<DirectoryEntry> rootOf(const std::string &archive)
{
    const auto header = vesk::style::parseHeader(archive);
    // ASSERT macros return without a value and cannot be used in a function that returns one, so
    // the checks here are EXPECT.
    EXPECT_TRUE(header);
    const auto root = vesk::style::parseDirectory(std::string_view(archive).substr(header->rootOffset, header->rootLength),
                                                  header->internalCompression);
    EXPECT_TRUE(root);
    // A root that cannot be parsed yields an empty list, on top of the failure already recorded.
    return root.value_or(std::vector<DirectoryEntry>{});
}

} // namespace

TEST(PmTilesWriterArchive, HeaderLayoutAndTilesReadBack)
{
    const auto path = makeTempDir() / "area.pmtiles";
    PmTilesWriter writer;
    std::string error;
    ASSERT_TRUE(vesk::test::succeeded(writer.open(path, pngOptions()), error)) << error;
    // The tiles go in out of id order on purpose for the checks below: zoom 3 comes before zoom 0.
    ASSERT_TRUE(writer.addTile(3, 1, 2, "tile three"));
    ASSERT_TRUE(writer.addTile(0, 0, 0, "tile zero"));
    ASSERT_TRUE(writer.addTile(8, 255, 0, "tile eight"));
    EXPECT_EQ(writer.addressedTiles(), 3u);
    EXPECT_EQ(writer.tileBytes(), 29u);
    const auto summary = vesk::test::optionalOf(writer.finish(), error);
    ASSERT_TRUE(summary) << error;

    const std::string archive = readFile(path);
    // The file has a fixed front part: header and root up to 16,384, metadata from there up to
    // 81,920, then the tile data. The three texts add 10 + 9 + 10 = 29 bytes.
    ASSERT_EQ(archive.size(), 81920u + 29u);
    EXPECT_EQ(summary->fileBytes, archive.size());
    EXPECT_EQ(archive.substr(0, 7), "PMTiles");
    EXPECT_EQ(archive[7], 3);
    EXPECT_EQ(le(archive, 8, 8), 127u);
    EXPECT_EQ(le(archive, 24, 8), 16384u);
    // The leaf section would begin right after the tile data. With no leaves its length is 0 and
    // its offset equals the file size.
    EXPECT_EQ(le(archive, 40, 8), 81920u + 29u);
    EXPECT_EQ(le(archive, 48, 8), 0u);
    EXPECT_EQ(le(archive, 56, 8), 81920u);
    EXPECT_EQ(le(archive, 64, 8), 29u);
    EXPECT_EQ(le(archive, 72, 8), 3u);
    EXPECT_EQ(le(archive, 80, 8), 3u);
    EXPECT_EQ(le(archive, 88, 8), 3u);
    EXPECT_EQ(archive[96], 0) << "tile 0 was stored after tile 3/1/2";
    EXPECT_EQ(archive[97], 1);
    EXPECT_EQ(archive[98], 1);
    EXPECT_EQ(archive[99], 2);
    EXPECT_EQ(archive[100], 0);
    EXPECT_EQ(archive[101], 8);
    // Bounds are stored west, south, east, north, in degrees times ten million: -122.25 becomes
    // -1,222,500,000.
    EXPECT_EQ(le32s(archive, 102), -1'222'500'000);
    EXPECT_EQ(le32s(archive, 106), 455'000'000);
    EXPECT_EQ(le32s(archive, 110), -1'210'000'000);
    EXPECT_EQ(le32s(archive, 114), 460'000'000);
    // The centre is derived from the options: zoom 4 is halfway between 0 and 8, longitude
    // (-122.25 - 121) / 2 is -121.625, and latitude (45.5 + 46) / 2 is 45.75.
    EXPECT_EQ(archive[118], 4);
    EXPECT_EQ(le32s(archive, 119), -1'216'250'000);
    EXPECT_EQ(le32s(archive, 123), 457'500'000);

    const std::string metadata = R"({"name":"Test area","attribution":"Test makers","format":"png"})";
    EXPECT_EQ(le(archive, 32, 8), metadata.size());
    EXPECT_EQ(archive.substr(16384, metadata.size()), metadata);
    const std::uint64_t rootLength = le(archive, 16, 8);
    // The unused space after the root and after the metadata must be zero bytes, not left-over
    // data.
    EXPECT_EQ(archive.substr(127 + rootLength, 16384 - 127 - rootLength), std::string(16384 - 127 - rootLength, '\0'));
    EXPECT_EQ(archive.substr(16384 + metadata.size(), 81920 - 16384 - metadata.size()),
              std::string(81920 - 16384 - metadata.size(), '\0'));
    // Tile data lies in the order of the addTile calls; only the directory is sorted by id.
    EXPECT_EQ(archive.substr(81920), "tile threetile zerotile eight");

    EXPECT_EQ(findTileInArchive(archive, 3, 1, 2), "tile three");
    EXPECT_EQ(findTileInArchive(archive, 0, 0, 0), "tile zero");
    EXPECT_EQ(findTileInArchive(archive, 8, 255, 0), "tile eight");
    EXPECT_FALSE(findTileInArchive(archive, 3, 1, 3));
}

TEST(PmTilesWriterArchive, SameBytesOnConsecutiveIdsBecomeOneRun)
{
    const auto path = makeTempDir() / "runs.pmtiles";
    PmTilesWriter writer;
    ASSERT_TRUE(writer.open(path, pngOptions()).ok());
    // The ids arrive as 7, 5, 6, so the run can only be found once the entries are sorted. The
    // result is one entry that starts at 5, covers three ids and points to the three bytes of
    // "sea".
    for (std::uint64_t id : {7, 5, 6})
        ASSERT_TRUE(addById(writer, id, "sea"));
    const auto summary = writer.finish().value();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->tileContents, 1u);
    EXPECT_EQ(summary->addressedTiles, 3u);
    EXPECT_EQ(summary->tileEntries, 1u);
    EXPECT_EQ(summary->tileDataBytes, 3u);
    const std::string archive = readFile(path);
    const std::vector<DirectoryEntry> expected = {{5, 3, 0, 3}};
    EXPECT_EQ(rootOf(archive), expected);
    EXPECT_EQ(archive[96], 1);
}

TEST(PmTilesWriterArchive, SharedContentOnSeparateIdsAndClustering)
{
    const auto dir = makeTempDir();
    {
        PmTilesWriter writer;
        ASSERT_TRUE(writer.open(dir / "shared.pmtiles", pngOptions()).ok());
        // Ids 5 and 9 are not neighbours, so they need an entry each, but both point to the same
        // four stored bytes.
        ASSERT_TRUE(addById(writer, 5, "land"));
        ASSERT_TRUE(addById(writer, 9, "land"));
        const auto summary = writer.finish().value();
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->tileContents, 1u);
        EXPECT_EQ(summary->tileEntries, 2u);
        const std::string archive = readFile(dir / "shared.pmtiles");
        const std::vector<DirectoryEntry> expected = {{5, 1, 0, 4}, {9, 1, 0, 4}};
        EXPECT_EQ(rootOf(archive), expected);
        EXPECT_EQ(archive[96], 1) << "nothing after them points back";
    }
    {
        PmTilesWriter writer;
        ASSERT_TRUE(writer.open(dir / "unclustered.pmtiles", pngOptions()).ok());
        // "first" takes bytes 0 to 4 and "second" follows at 5. In id order, the entry for 5
        // therefore points further into the data than the entry for 9, and byte 96 becomes 0.
        ASSERT_TRUE(addById(writer, 9, "first"));
        ASSERT_TRUE(addById(writer, 5, "second"));
        ASSERT_TRUE(writer.finish().value());
        const std::string archive = readFile(dir / "unclustered.pmtiles");
        EXPECT_EQ(archive[96], 0);
        const std::vector<DirectoryEntry> expected = {{5, 1, 5, 6}, {9, 1, 0, 5}};
        EXPECT_EQ(rootOf(archive), expected);
    }
}

TEST(PmTilesWriterArchive, SameHashDifferentLengthOrBytesAreStoredApart)
{
    // Contents that share a prefix and a length still differ byte by byte;
    // each distinct content is stored and found again.
    const auto path = makeTempDir() / "distinct.pmtiles";
    PmTilesWriter writer;
    ASSERT_TRUE(writer.open(path, pngOptions()).ok());
    ASSERT_TRUE(writer.addTile(2, 0, 0, "abcd"));
    ASSERT_TRUE(writer.addTile(2, 1, 0, "abce"));
    // Repeats the first content after a different one, so four tiles end up as three stored
    // contents.
    ASSERT_TRUE(writer.addTile(2, 1, 1, "abcd"));
    ASSERT_TRUE(writer.addTile(2, 0, 1, "abc"));
    const auto summary = writer.finish().value();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->tileContents, 3u);
    const std::string archive = readFile(path);
    EXPECT_EQ(findTileInArchive(archive, 2, 0, 0), "abcd");
    EXPECT_EQ(findTileInArchive(archive, 2, 1, 0), "abce");
    EXPECT_EQ(findTileInArchive(archive, 2, 1, 1), "abcd");
    EXPECT_EQ(findTileInArchive(archive, 2, 0, 1), "abc");
}

TEST(PmTilesWriterArchive, EmptyTilesAreCountedButAbsent)
{
    const auto path = makeTempDir() / "empty-tile.pmtiles";
    PmTilesWriter writer;
    ASSERT_TRUE(writer.open(path, pngOptions()).ok());
    // Adding an empty tile succeeds, but it gets no directory entry. It shows up only in the
    // summary's emptyTiles, not among the addressed tiles.
    ASSERT_TRUE(writer.addTile(1, 0, 0, ""));
    ASSERT_TRUE(writer.addTile(1, 1, 0, "x"));
    EXPECT_EQ(writer.addressedTiles(), 1u);
    const auto summary = writer.finish().value();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->emptyTiles, 1u);
    EXPECT_EQ(summary->addressedTiles, 1u);
    const std::string archive = readFile(path);
    // A reader sees an empty tile exactly like one that was never added.
    EXPECT_FALSE(findTileInArchive(archive, 1, 0, 0));
    EXPECT_EQ(findTileInArchive(archive, 1, 1, 0), "x");
}

TEST(PmTilesWriterArchive, AnArchiveWithoutTiles)
{
    const auto path = makeTempDir() / "nothing.pmtiles";
    PmTilesWriter writer;
    ASSERT_TRUE(writer.open(path, pngOptions()).ok());
    const auto summary = writer.finish().value();
    ASSERT_TRUE(summary);
    const std::string archive = readFile(path);
    // The root is never missing: without tiles it is a single byte, the entry count 0.
    EXPECT_EQ(le(archive, 16, 8), 1u);
    EXPECT_EQ(archive[127], 0) << "a root of one zero byte";
    EXPECT_EQ(le(archive, 48, 8), 0u);
    EXPECT_EQ(le(archive, 64, 8), 0u);
    // The front part keeps its full size even when no tile data follows.
    EXPECT_EQ(summary->fileBytes, 81920u);
    EXPECT_EQ(archive.size(), 81920u);
    EXPECT_TRUE(rootOf(archive).empty());
}

TEST(PmTilesWriterDirectories, TwentyThousandEntriesMakeFiveLeaves)
{
    std::vector<DirectoryEntry> entries;
    // Ids three apart with a run of 1 leave gaps between the entries. Each offset follows on from
    // the entry before, which is the shortest form to store.
    for (std::uint64_t i = 0; i < 20000; ++i)
        entries.push_back({i * 3, 1, i * 10, 10});
    // Makes sure the case applies: at four bytes or more per entry, 20,000 entries take at least
    // 80,000 bytes and cannot stay in a root of 16,257.
    ASSERT_GT(PmTilesWriter::encodeDirectory(entries).size(), 16257u);
    const auto directories = PmTilesWriter::buildDirectories(entries, 16257);
    const auto root = vesk::style::parseDirectory(directories.root, 1);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->size(), 5u);
    std::uint64_t leafOffset = 0;
    // Leaves hold 4096 entries each, and the last takes the rest: 20,000 - 4 * 4096 = 3616.
    const std::size_t sizes[] = {4096, 4096, 4096, 4096, 3616};
    for (std::size_t i = 0; i < 5; ++i) {
        // A pointer has run length 0 and carries the id of the first entry in its leaf, so a
        // lookup can choose the leaf without opening it. Its offset counts from the start of the
        // leaves, not of the file.
        const DirectoryEntry &pointer = (*root)[i];
        EXPECT_EQ(pointer.runLength, 0u);
        EXPECT_EQ(pointer.tileId, entries[i * 4096].tileId);
        EXPECT_EQ(pointer.offset, leafOffset);
        const auto leaf =
            vesk::style::parseDirectory(std::string_view(directories.leaves).substr(pointer.offset, pointer.length), 1);
        ASSERT_TRUE(leaf);
        EXPECT_EQ(leaf->size(), sizes[i]);
        // Each leaf must decode on its own, so its first entry has to carry its full id and an
        // explicit offset instead of building on the leaf before.
        EXPECT_EQ(leaf->front(), entries[i * 4096]);
        leafOffset += pointer.length;
    }
    // The leaves lie back to back, with nothing before, between or after them.
    EXPECT_EQ(leafOffset, directories.leaves.size());
}

TEST(PmTilesWriterDirectories, SmallDirectoriesStayInTheRoot)
{
    const std::vector<DirectoryEntry> entries = {{1, 2, 0, 5}, {3, 1, 5, 5}, {4, 1, 100, 7}};
    const auto directories = PmTilesWriter::buildDirectories(entries, 16257);
    EXPECT_TRUE(directories.leaves.empty());
    // count 3; deltas 1, 2, 1; runs 2, 1, 1; lengths 5, 5, 7; offsets 1, 0 (follows), 101.
    EXPECT_EQ(directories.root, std::string("\x03\x01\x02\x01\x02\x01\x01\x05\x05\x07\x01\x00\x65", 13));
}

TEST(PmTilesWriterArchive, LeavesInAWholeArchiveAreFound)
{
    const auto path = makeTempDir() / "leaves.pmtiles";
    PmTilesWriter writer;
    ASSERT_TRUE(writer.open(path, pngOptions()).ok());
    // 256 columns times 80 rows give 20,480 tiles. Each text is different, so no run can join them
    // and each needs its own entry, too many for the root alone.
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 80; ++y)
            ASSERT_TRUE(writer.addTile(8, x, y, "t" + std::to_string(x) + "/" + std::to_string(y)));
    const auto summary = writer.finish().value();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->tileEntries, 20480u);
    const std::string archive = readFile(path);
    EXPECT_EQ(archive.size(), summary->fileBytes);
    EXPECT_GT(le(archive, 48, 8), 0u) << "leaf directories written";
    // 16,257 is the space between the 127-byte header and the metadata at 16,384; a longer root
    // would run into the metadata.
    EXPECT_LE(le(archive, 16, 8), 16257u);
    for (const auto &[x, y] : {std::pair{0, 0}, {255, 79}, {128, 40}, {17, 3}})
        EXPECT_EQ(findTileInArchive(archive, 8, x, y), "t" + std::to_string(x) + "/" + std::to_string(y));
    // Row 80 is the first one that was not written, so the walk has to end without a tile.
    EXPECT_FALSE(findTileInArchive(archive, 8, 3, 80));
}

TEST(PmTilesWriterMetadata, EscapesAndFormatOfTheTileTypeThenCurrent)
{
    const auto path = makeTempDir() / "names.pmtiles";
    PmTilesWriter writer;
    auto options = pngOptions();
    options.tileType = 0;
    options.name = "q\"b\\t\tc\x01 n\nr\r del\x7f é";
    options.attribution = "© OSM";
    ASSERT_TRUE(writer.open(path, options).ok());
    EXPECT_EQ(writer.tileType(), 0);
    // The type may still change after opening. Both the metadata's format and header byte 99 must
    // show the value in force at the finish, not the one passed to open.
    writer.setTileType(4);
    ASSERT_TRUE(writer.finish().value());
    const std::string archive = readFile(path);
    const std::string expected = std::string("{\"name\":\"q\\\"b\\\\t\\tc\\u0001 n\\nr\\r del\x7f é\",") +
                                 "\"attribution\":\"© OSM\",\"format\":\"webp\"}";
    EXPECT_EQ(archive.substr(16384, le(archive, 32, 8)), expected);
    EXPECT_EQ(archive[99], 4);
}

TEST(PmTilesWriterFailures, OversizedMetadataAndUnwritablePaths)
{
    const auto dir = makeTempDir();
    {
        PmTilesWriter writer;
        auto options = pngOptions();
        // The metadata has 81,920 - 16,384 = 65,536 bytes of space, so a name of 70,000 cannot
        // fit. This is refused on opening, before a file is created.
        options.name = std::string(70000, 'n');
        std::string error;
        EXPECT_FALSE(vesk::test::succeeded(writer.open(dir / "big.pmtiles", options), error));
        EXPECT_EQ(error, "the archive's name and attribution do not fit its header");
        EXPECT_FALSE(std::filesystem::exists(dir / "big.pmtiles"));
        EXPECT_FALSE(writer.addTile(0, 0, 0, "x"));
        EXPECT_FALSE(vesk::test::optionalOf(writer.finish(), error));
    }
    {
        PmTilesWriter writer;
        std::string error;
        // The parent folder does not exist, and the writer is expected not to create it.
        const auto path = dir / "no such folder" / "a.pmtiles";
        EXPECT_FALSE(vesk::test::succeeded(writer.open(path, pngOptions()), error));
        EXPECT_EQ(error, "cannot write " + path.string());
        EXPECT_FALSE(writer.open(path, pngOptions()).ok()) << "a null error is allowed";
        // Nothing was created, so the same writer may still open elsewhere.
        EXPECT_TRUE(writer.open(dir / "elsewhere.pmtiles", pngOptions()).ok());
    }
}

TEST(PmTilesWriterFailures, ImpossibleTilesThrowAndAreNotRecorded)
{
    PmTilesWriter writer;
    ASSERT_TRUE(writer.open(makeTempDir() / "bad.pmtiles", pngOptions()).ok());
    // Column 8 is one past the last at zoom 3, and zoom 27 is above the highest zoom with an id.
    // Both throw instead of returning false, and the count must stay at zero.
    EXPECT_THROW(writer.addTile(3, 8, 0, "x"), std::out_of_range);
    EXPECT_THROW(writer.addTile(27, 0, 0, "x"), std::out_of_range);
    EXPECT_EQ(writer.addressedTiles(), 0u);
}

TEST(PmTilesWriterLifecycle, UnfinishedArchivesAreRemovedFinishedOnesKept)
{
    const auto dir = makeTempDir();
    {
        PmTilesWriter writer;
        ASSERT_TRUE(writer.open(dir / "dropped.pmtiles", pngOptions()).ok());
        ASSERT_TRUE(writer.addTile(0, 0, 0, "x"));
        // The file is on disk before the finish, so an abandoned writer really has something to
        // remove.
        ASSERT_TRUE(std::filesystem::exists(dir / "dropped.pmtiles"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "dropped.pmtiles")) << "destroyed while open";

    {
        PmTilesWriter writer;
        ASSERT_TRUE(writer.open(dir / "discarded.pmtiles", pngOptions()).ok());
        writer.discard();
        EXPECT_FALSE(std::filesystem::exists(dir / "discarded.pmtiles"));
        EXPECT_FALSE(writer.addTile(0, 0, 0, "x"));
    }

    {
        PmTilesWriter writer;
        ASSERT_TRUE(writer.open(dir / "kept.pmtiles", pngOptions()).ok());
        ASSERT_TRUE(writer.addTile(0, 0, 0, "x"));
        ASSERT_TRUE(writer.finish().value());
        // A finished writer refuses more tiles, a second finish and a second open. The refused
        // open must not create its file either.
        EXPECT_FALSE(writer.addTile(0, 0, 0, "y"));
        EXPECT_FALSE(writer.finish().value()) << "finished once";
        EXPECT_FALSE(writer.open(dir / "second.pmtiles", pngOptions()).ok()) << "one archive per writer";
        EXPECT_FALSE(std::filesystem::exists(dir / "second.pmtiles"));
        writer.discard();
        EXPECT_TRUE(std::filesystem::exists(dir / "kept.pmtiles")) << "discard keeps a finished archive";
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "kept.pmtiles")) << "destruction keeps a finished archive";
}

TEST(PmTilesWriterLifecycle, DiscardNeverRemovesAFileTheWriterDidNotCreate)
{
    const auto dir = makeTempDir();
    const auto existing = dir / "users-own.pmtiles";
    vesk::test::writeFile(existing, "the user's archive");

    // Discarding a writer that was never opened must do nothing, as it has no file of its own.
    PmTilesWriter neverOpened;
    neverOpened.discard();

    PmTilesWriter refused;
    auto options = pngOptions();
    // The open is refused because of the long attribution. The path names a file that already
    // exists, so the size has to be checked before the file is opened for writing, or its content
    // would be lost.
    options.attribution = std::string(70000, 'a');
    EXPECT_FALSE(refused.open(existing, options).ok());
    refused.discard();
    EXPECT_EQ(readFile(existing), "the user's archive");
}

TEST(PmTilesWriterFailures, AFullDiskFailsTheWriteOrTheFinishAndLeavesNoFile)
{
    // In a child process whose file size limit is 100,000 bytes, writing
    // 200 different 1,000-byte tiles cannot all succeed.
    const auto path = makeTempDir() / "full.pmtiles";
    // The limit applies to a whole process, and a lowered hard limit cannot normally be raised
    // again, so it is set in a child. The outcome comes back as an exit code, since test failures
    // recorded in the child would not reach the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process when a file grows past the limit. Ignored, it
        // lets the write fail with an error that the writer can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // After the 81,920 bytes at the front, at most 18 tiles of 1,000 bytes fit below the
        // limit.
        rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        PmTilesWriter writer;
        if (!writer.open(path, pngOptions()).ok())
            _exit(10);
        bool refused = false;
        // Each tile is filled with a different byte value, as equal contents would be stored only
        // once and never reach the limit. The loop stops at the first refusal.
        for (int i = 0; i < 200 && !refused; ++i)
            refused = !writer.addTile(8, i, 0, std::string(1000, static_cast<char>(i)));
        std::string error;
        const auto summary = vesk::test::optionalOf(writer.finish(), error);
        if (summary)
            _exit(11);
        if (error != "could not finish " + path.string())
            _exit(12);
        // Checked while the writer still exists, so it is the failed finish that must have removed
        // the file, not the destructor.
        if (std::filesystem::exists(path))
            _exit(13);
        // _exit skips exit handlers and does not flush output buffers copied from the parent,
        // which could otherwise print the same text twice.
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, 0) << "1: no tile write was refused; 10-13: see the child's exits above";
}

// Archives written here are read by the outside `pmtiles` reader, and the
// header and metadata of archives that an outside script builds from the
// format's published layout are parsed here; tile ids are compared with the
// outside implementation's.

#include "style/pmtiles/PmTilesHeader.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "style/pmtiles/TileCompression.h"
#include "style/pmtiles/TileId.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using vesk::style::PmTilesWriter;
using namespace vesk::test;
using namespace vesk::test::pmtiles;

namespace {

std::filesystem::path referenceDir() { return sourceDir() / "tests/reference/pmtiles"; }

// Runs one of the reference scripts; fails the test when node or the pinned
// packages are missing or the script fails.
std::string runNode(const std::string &script, const std::vector<std::string> &args)
{
    // These are expectations and not assertions because a fatal assertion can only be used in a
    // function that returns void. After a failure the command still runs, and the caller gets
    // whatever was printed.
    EXPECT_TRUE(haveProgram("node")) << "node is needed for the outside PMTiles reader";
    EXPECT_TRUE(std::filesystem::exists(referenceDir() / "node_modules/pmtiles")) << "run npm ci in " << referenceDir();
    // Node starts inside the reference directory, where it finds the script and the installed
    // packages. A relative path among the arguments would be resolved from there too, and since
    // each argument is put between single quotes it must not contain one.
    std::string command = "cd '" + referenceDir().string() + "' && node " + script;
    for (const std::string &arg : args)
        command += " '" + arg + "'";
    std::string out;
    // The script's error stream is dropped so that warnings cannot mix with the output, which
    // callers parse as JSON or read line by line.
    const int status = runCommand(command + " 2>/dev/null", &out);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// Empty bytes stand for a tile that the archive should not have, so the same type serves for tiles
// to write and for queries that must find nothing.
struct Tile {
    int z, x, y;
    std::string bytes;
};

nlohmann::json readWithOutsideReader(const std::filesystem::path &archive, const std::vector<Tile> &tiles)
{
    // The request file lists coordinates only, for example {"tiles":[[2,0,0],[7,1,1]]}, and leaves
    // the expected bytes out, so the reader's answer cannot depend on them.
    nlohmann::json requests = {{"tiles", nlohmann::json::array()}};
    for (const Tile &t : tiles)
        requests["tiles"].push_back({t.z, t.x, t.y});
    const auto requestPath = archive.parent_path() / "requests.json";
    writeFile(requestPath, requests.dump());
    const std::string out = runNode("read-archive.mjs", {archive.string(), requestPath.string()});
    // With exceptions turned off, output that is not JSON becomes a discarded value, which is not
    // an object. Callers therefore check is_object before they look inside.
    return nlohmann::json::parse(out, nullptr, false);
}

// The outside reader's answer holds each wanted tile in order: its bytes, or
// absent where they are empty.
void expectTilesRead(const nlohmann::json &result, const std::vector<Tile> &wanted)
{
    // The sizes must match before the loop indexes both lists. A fatal failure here leaves only
    // this function, not the calling test.
    ASSERT_EQ(result["tiles"].size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto &got = result["tiles"][i];
        const Tile &want = wanted[i];
        SCOPED_TRACE(std::to_string(want.z) + "/" + std::to_string(want.x) + "/" + std::to_string(want.y));
        EXPECT_EQ(got["present"].get<bool>(), !want.bytes.empty());
        EXPECT_EQ(fromHex(got["hex"].get<std::string>()), want.bytes);
    }
}

// The outside implementation gives each of `tiles` ([z, x, y]) the id in `ours`.
void expectOutsideTileIds(const nlohmann::json &tiles, const std::vector<std::uint64_t> &ours)
{
    const auto path = makeTempDir() / "tiles.json";
    writeFile(path, tiles.dump());
    std::istringstream lines(runNode("tile-ids.mjs", {path.string()}));
    std::string line;
    std::size_t i = 0;
    while (std::getline(lines, line)) {
        // Surplus lines stop the loop before it indexes past the end, and the check after the loop
        // catches an answer that is too short.
        ASSERT_LT(i, ours.size());
        // The ids are compared as decimal text, so no 64-bit id is squeezed through a
        // floating-point number on this side.
        EXPECT_EQ(line, std::to_string(ours[i])) << tiles[i].dump();
        ++i;
    }
    EXPECT_EQ(i, ours.size());
}

} // namespace

TEST(PmTilesOutsideReader, ReadsOurArchiveWithRunsAndSharedContents)
{
    const auto path = makeTempDir() / "ours.pmtiles";
    PmTilesWriter::Options options;
    options.tileType = 3;
    options.tileCompression = 1;
    options.minZoom = 2;
    options.maxZoom = 7;
    options.south = -33.75;
    options.west = 150.5;
    options.north = -33.25;
    options.east = 151.5;
    options.name = "Sydney \"harbour\"";
    options.attribution = "© Crown\tand contributors";

    std::vector<Tile> tiles;
    // Of the 16 tiles, the 6 whose x + y is 0, 3 or 6 share one content and the other 10 are
    // distinct. Both loops add tiles by column and not in tile id order, so the writer has to cope
    // with any order.
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            tiles.push_back({2, x, y, (x + y) % 3 == 0 ? "shared content" : "z2 " + std::to_string(x * 4 + y)});
    for (int x = 100; x < 120; ++x)
        for (int y = 70; y < 90; ++y)
            tiles.push_back({7, x, y, "deep " + std::to_string(x) + "," + std::to_string(y)});
    // The same bytes again, far from the zoom 2 tiles: those have ids 5 to 20, while this one is
    // the first of zoom 7, id 5461. Sharing therefore has to work beyond a run of neighbouring
    // ids.
    tiles.push_back({7, 0, 0, "shared content"});

    PmTilesWriter writer;
    ASSERT_TRUE(writer.open(path, options).ok());
    for (const Tile &t : tiles)
        ASSERT_TRUE(writer.addTile(t.z, t.x, t.y, t.bytes));
    const auto summary = writer.finish().value();
    ASSERT_TRUE(summary);

    std::vector<Tile> queries = tiles;
    // Neither of these tiles was added. The first has id 5463, just past the shared tile at 5461,
    // so a run that reached too far would show up here; the second is on a zoom level with no
    // tiles.
    queries.push_back({7, 1, 1, ""});
    queries.push_back({3, 0, 0, ""});
    const nlohmann::json result = readWithOutsideReader(path, queries);
    ASSERT_TRUE(result.is_object());

    const auto &header = result["header"];
    EXPECT_EQ(header["specVersion"], 3);
    EXPECT_EQ(header["tileType"], 3);
    EXPECT_EQ(header["tileCompression"], 1);
    EXPECT_EQ(header["internalCompression"], 1);
    EXPECT_EQ(header["minZoom"], 2);
    EXPECT_EQ(header["maxZoom"], 7);
    // The options set no centre. The writer takes it from the ranges: (2 + 7) / 2 rounded down is
    // 4, and the midpoints of the bounds are 151.0 and -33.5.
    EXPECT_EQ(header["centerZoom"], 4);
    EXPECT_DOUBLE_EQ(header["minLon"].get<double>(), 150.5);
    EXPECT_DOUBLE_EQ(header["minLat"].get<double>(), -33.75);
    EXPECT_DOUBLE_EQ(header["maxLon"].get<double>(), 151.5);
    EXPECT_DOUBLE_EQ(header["maxLat"].get<double>(), -33.25);
    EXPECT_DOUBLE_EQ(header["centerLon"].get<double>(), 151.0);
    EXPECT_DOUBLE_EQ(header["centerLat"].get<double>(), -33.5);
    EXPECT_EQ(header["numAddressedTiles"], summary->addressedTiles);
    EXPECT_EQ(header["numTileEntries"], summary->tileEntries);
    EXPECT_EQ(header["numTileContents"], summary->tileContents);
    EXPECT_EQ(header["tileDataLength"], summary->tileDataBytes);
    // The format entry is not an option either; it follows from tile type 3. The quotes, the tab
    // and the non-ASCII sign in the texts check that they survive being written as JSON.
    EXPECT_EQ(result["metadata"],
              nlohmann::json({{"name", "Sydney \"harbour\""}, {"attribution", "© Crown\tand contributors"}, {"format", "jpeg"}}));

    expectTilesRead(result, queries);
}

TEST(PmTilesOutsideReader, ReadsOurLeafDirectories)
{
    const auto path = makeTempDir() / "leaves.pmtiles";
    PmTilesWriter::Options options;
    options.tileType = 1;
    options.minZoom = 9;
    options.maxZoom = 9;
    options.name = "leaves";
    PmTilesWriter writer;
    ASSERT_TRUE(writer.open(path, options).ok());
    std::vector<Tile> sample;
    for (int x = 0; x < 160; ++x) {
        for (int y = 0; y < 160; ++y) {
            // Every fifth row shares one content, which leaves 128 of 160 rows, or 20480 tiles,
            // with distinct bytes. Those cannot be merged into runs, so they alone exceed the
            // 16384 entries required below.
            const std::string bytes = y % 5 == 0 ? "water" : std::to_string(x) + ":" + std::to_string(y);
            ASSERT_TRUE(writer.addTile(9, x, y, bytes));
            // Keeps about one tile in 97, spread over the whole block, so that the lookups reach
            // many parts of the directory without asking for all 25600 tiles.
            if ((x * 31 + y * 17) % 97 == 0)
                sample.push_back({9, x, y, bytes});
        }
    }
    const auto summary = writer.finish().value();
    ASSERT_TRUE(summary);
    ASSERT_GT(summary->tileEntries, 4096u * 4) << "enough entries to need leaves";
    // One absent tile lies directly beside the filled block and the other in the far corner of
    // zoom 9.
    sample.push_back({9, 160, 0, ""});
    sample.push_back({9, 511, 511, ""});

    const nlohmann::json result = readWithOutsideReader(path, sample);
    ASSERT_TRUE(result.is_object());
    EXPECT_GT(result["header"]["leafDirectoryLength"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(result["metadata"]["format"], "mvt");
    expectTilesRead(result, sample);
}

TEST(PmTilesOutsideReader, GzipTilesLabelledByTheCallerAreInflatedByTheReader)
{
    const auto path = makeTempDir() / "gzip-tiles.pmtiles";
    PmTilesWriter::Options options;
    options.tileType = 1;
    options.tileCompression = 2;
    options.maxZoom = 1;
    PmTilesWriter writer;
    ASSERT_TRUE(writer.open(path, options).ok());
    const std::vector<Tile> tiles = {{0, 0, 0, "root tile"}, {1, 1, 0, "east tile"}};
    // The test compresses the bytes itself and the option only labels them. Had the writer
    // compressed them again, inflating once in the reader would leave gzip bytes and the
    // comparison with the plain text would fail.
    for (const Tile &t : tiles)
        ASSERT_TRUE(writer.addTile(t.z, t.x, t.y, gzipBytes(t.bytes)));
    ASSERT_TRUE(writer.finish().value());
    const nlohmann::json result = readWithOutsideReader(path, tiles);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["header"]["tileCompression"], 2);
    for (std::size_t i = 0; i < tiles.size(); ++i)
        EXPECT_EQ(fromHex(result["tiles"][i]["hex"].get<std::string>()), tiles[i].bytes);
}

class OutsideArchive : public testing::TestWithParam<const char *> {};

// The header and metadata of an archive built outside, as this library
// parses them. Its tiles are read by the program's own archive reader, in
// the map engine's archive tests, not by a walk written for the test.
TEST_P(OutsideArchive, HeaderAndMetadataOfAnArchiveBuiltOutside)
{
    const auto dir = makeTempDir();
    const auto archivePath = dir / "outside.pmtiles";
    const auto manifestPath = dir / "manifest.json";
    runNode("write-archive.mjs", {archivePath.string(), manifestPath.string(), GetParam()});
    const std::string archive = readFile(archivePath);
    const nlohmann::json manifest = nlohmann::json::parse(readFile(manifestPath), nullptr, false);
    ASSERT_TRUE(manifest.is_object());
    // The variant's name decides the expected values: gzip means compression 2 and a maximum zoom
    // of 6, plain means 1 and 4.
    const bool gzip = std::string(GetParam()) == "gzip";

    const auto header = vesk::style::parseHeader(archive);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->internalCompression, gzip ? 2 : 1);
    EXPECT_EQ(header->tileCompression, gzip ? 2 : 1);
    EXPECT_EQ(header->tileType, 2);
    EXPECT_EQ(header->maxZoom, gzip ? 6 : 4);
    EXPECT_DOUBLE_EQ(header->bounds.west, -179.5);
    EXPECT_DOUBLE_EQ(header->bounds.south, -84.25);
    EXPECT_DOUBLE_EQ(header->bounds.east, 179.75);
    EXPECT_DOUBLE_EQ(header->bounds.north, 85.0511);
    // The metadata is compressed with the archive's internal compression, which the header keeps
    // apart from that of the tiles. The view copies nothing, so archive must stay alive during the
    // call.
    const auto metadata = vesk::style::decompressTile(
        std::string_view(archive).substr(header->metadataOffset, header->metadataLength), header->internalCompression);
    ASSERT_TRUE(metadata);
    // The manifest holds the metadata as text, so this compares it byte for byte, including
    // spacing and key order.
    EXPECT_EQ(*metadata, manifest["metadata"].get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Variants, OutsideArchive, testing::Values("plain", "gzip"));

TEST(PmTilesOutsideReader, TileIdsAgreeOnEveryZoom)
{
    // The fixed seed gives the same tiles on every run, so a failure can be repeated.
    std::mt19937_64 random(20240601);
    nlohmann::json tiles = nlohmann::json::array();
    std::vector<std::uint64_t> ours;
    // Ids up to zoom 26 stay below (4^27 - 1) / 3, about 6.0e15, which is under 2^53, the range in
    // which a JavaScript number holds every integer exactly. Zoom 27 would go beyond it.
    for (int z = 0; z <= 26; ++z) {
        const std::uint64_t side = std::uint64_t{1} << z;
        // The four corners are always included besides the 40 random picks. At zoom 0 the side is
        // 1, so all of them are the same tile, which does no harm.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> picks = {{0, 0}, {side - 1, side - 1}, {0, side - 1}, {side - 1, 0}};
        for (int i = 0; i < 40; ++i)
            picks.emplace_back(random() % side, random() % side);
        for (const auto &[x, y] : picks) {
            tiles.push_back({z, x, y});
            ours.push_back(vesk::style::zxyToTileId(z, static_cast<int>(x), static_cast<int>(y)));
        }
    }
    expectOutsideTileIds(tiles, ours);
}

// Every tile of the first zoom levels, so that every turn of the curve in
// every group of levels is met, whatever the zoom's remainder by four.
TEST(PmTilesOutsideReader, TileIdsAgreeOnEveryTileOfTheFirstZooms)
{
    nlohmann::json tiles = nlohmann::json::array();
    std::vector<std::uint64_t> ours;
    // Zooms 0 to 7 have (4^8 - 1) / 3 = 21845 tiles together, few enough to send to the script in
    // a single run.
    for (int z = 0; z <= 7; ++z) {
        const std::uint64_t side = std::uint64_t{1} << z;
        for (std::uint64_t x = 0; x < side; ++x) {
            for (std::uint64_t y = 0; y < side; ++y) {
                tiles.push_back({z, x, y});
                // This calls hilbertTileId directly, where the test above goes through
                // zxyToTileId, so both functions are held to the outside ids.
                ours.push_back(vesk::style::hilbertTileId(static_cast<unsigned>(z), x, y));
            }
        }
    }
    expectOutsideTileIds(tiles, ours);
}

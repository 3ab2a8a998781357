// Archives that an outside script builds from the format's published layout
// (and checks with the outside `pmtiles` reader) are opened as map archives.

#include "map/engine/archives/TileArchive.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using vesk::map::engine::openTileArchive;
using namespace vesk::test;

// The parameter is handed to the script as its last argument and chooses which kind of archive it
// writes.
class OutsidePmTiles : public testing::TestWithParam<const char *> {};

TEST_P(OutsidePmTiles, EveryTileAttributionAndBounds)
{
    const auto referenceDir = sourceDir() / "tests/reference/pmtiles";
    ASSERT_TRUE(haveProgram("node"));
    ASSERT_TRUE(std::filesystem::exists(referenceDir / "node_modules/pmtiles")) << "run npm ci in " << referenceDir;
    const auto dir = makeTempDir();
    const auto archivePath = dir / "outside.pmtiles";
    const auto manifestPath = dir / "manifest.json";
    // The script runs inside its own folder, next to its node_modules, and writes both the archive
    // and a manifest of what the archive must contain.
    ASSERT_EQ(runCommand("cd '" + referenceDir.string() + "' && node write-archive.mjs '" + archivePath.string() + "' '" +
                         manifestPath.string() + "' " + GetParam() + " 2>/dev/null"),
              0);
    // With exceptions turned off, bad JSON gives a discarded value, which the object check below
    // rejects.
    const nlohmann::json manifest = nlohmann::json::parse(readFile(manifestPath), nullptr, false);
    ASSERT_TRUE(manifest.is_object());

    std::string error;
    const auto archive = vesk::test::valueOrEmpty(openTileArchive(archivePath.string()), error);
    ASSERT_TRUE(archive) << error;
    EXPECT_EQ(archive->info.tileType, 2);
    EXPECT_EQ(archive->info.minZoom, 0);
    // The two variants reach different depths: zoom 6 for "gzip" and zoom 4 for "plain".
    EXPECT_EQ(archive->info.maxZoom, std::string(GetParam()) == "gzip" ? 6 : 4);
    EXPECT_EQ(archive->info.attribution, "© Outside Writers <b>2024</b>");
    // West, south and east differ from the world's limits, so default values could not pass for
    // those read from the file.
    EXPECT_DOUBLE_EQ(archive->info.bounds.west, -179.5);
    EXPECT_DOUBLE_EQ(archive->info.bounds.south, -84.25);
    EXPECT_DOUBLE_EQ(archive->info.bounds.east, 179.75);
    EXPECT_DOUBLE_EQ(archive->info.bounds.north, 85.0511);
    EXPECT_EQ(archive->info.fileSize, std::filesystem::file_size(archivePath));

    std::size_t found = 0;
    for (const auto &tile : manifest["tiles"]) {
        // A manifest entry is an array of zoom, x, y and the tile's bytes in hex.
        const auto bytes = archive->getTile(tile[0].get<int>(), tile[1].get<uint32_t>(), tile[2].get<uint32_t>());
        ASSERT_TRUE(bytes) << tile.dump().substr(0, 30);
        EXPECT_EQ(pmtiles::toHex(std::string(bytes->begin(), bytes->end())), tile[3].get<std::string>());
        ++found;
    }
    EXPECT_EQ(found, manifest["tiles"].size());
    EXPECT_GT(found, 250u) << "the outside archive holds too few tiles to mean much";
    // Tiles the script left out must give nothing, so a lookup that answers with a neighbour's
    // bytes fails here.
    for (const auto &tile : manifest["absent"])
        EXPECT_FALSE(archive->getTile(tile[0].get<int>(), tile[1].get<uint32_t>(), tile[2].get<uint32_t>())) << tile.dump();
}

INSTANTIATE_TEST_SUITE_P(Variants, OutsidePmTiles, testing::Values("plain", "gzip"));

// PMTiles lookups: the engine's archive (directory cache, reads from the
// mapped file), the stateless reading functions over an archive held in
// memory, and the outside `pmtiles` reader (node) on the same archive and
// tiles. The last benchmark reports "speedup_vs_npm": the outside reader's
// time per lookup divided by the engine archive's, measured in the same run.

#include "map/engine/archives/TileArchive.h"
#include "style/pmtiles/PmTilesDirectory.h"
#include "style/pmtiles/PmTilesHeader.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "style/pmtiles/TileCompression.h"
#include "style/pmtiles/TileId.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Tile {
    int z;
    uint32_t x, y;
};

// 102,400 tiles at zoom 14 (a 320 × 320 block, every 5th column sharing one
// content), so the archive has leaf directories; 20,000 random lookups.
struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path archive;
    std::filesystem::path tilesJson;
    std::vector<Tile> tiles;
    std::string bytes;

    Fixture()
    {
        dir = std::filesystem::temp_directory_path() / ("vesk-bench-pmtiles-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        archive = dir / "bench.pmtiles";
        vesk::style::PmTilesWriter writer;
        vesk::style::PmTilesWriter::Options options;
        options.tileType = 1;
        options.minZoom = 14;
        options.maxZoom = 14;
        writer.open(archive, options);
        const int x0 = 8000, y0 = 5000;
        for (int x = x0; x < x0 + 320; ++x)
            for (int y = y0; y < y0 + 320; ++y)
                writer.addTile(14, x, y,
                               x % 5 == 0 ? std::string(300, 'w')
                                          : "tile " + std::to_string(x) + "/" + std::to_string(y) + std::string(200, 'v'));
        writer.finish();

        std::mt19937 random(42);
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < 20000; ++i) {
            const Tile t{14, static_cast<uint32_t>(x0 + random() % 320), static_cast<uint32_t>(y0 + random() % 320)};
            tiles.push_back(t);
            list.push_back({t.z, t.x, t.y});
        }
        tilesJson = dir / "tiles.json";
        std::ofstream(tilesJson) << list.dump();
        std::ifstream in(archive, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ~Fixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// One pass of the engine archive over the lookup list; returns bytes read.
std::size_t engineLookups(vesk::map::engine::TileArchive &archive)
{
    std::size_t bytes = 0;
    for (const Tile &t : fixture().tiles)
        if (const auto tile = archive.getTile(t.z, t.x, t.y))
            bytes += tile->size();
    return bytes;
}

void BM_EngineArchiveLookup(benchmark::State &state)
{
    const auto opened = vesk::map::engine::openTileArchive(fixture().archive.string());
    const auto archive = opened.valueOrDefault();
    if (!archive) {
        state.SkipWithError(opened.error().c_str());
        return;
    }
    engineLookups(*archive); // warm the directory cache
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes += engineLookups(*archive);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fixture().tiles.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EngineArchiveLookup)->Unit(benchmark::kMillisecond);

// The documented stateless walk over bytes in memory, parsing each directory
// on every lookup (what callers without a directory cache pay).
void BM_ReadingFunctionsUncached(benchmark::State &state)
{
    const std::string &archive = fixture().bytes;
    const auto header = vesk::style::parseHeader(archive);
    std::size_t found = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < 1000; ++i) {
            const Tile &t = fixture().tiles[i];
            const uint64_t id = vesk::style::zxyToTileId(t.z, static_cast<int>(t.x), static_cast<int>(t.y));
            uint64_t offset = header->rootOffset, length = header->rootLength;
            for (int depth = 0; depth < 4; ++depth) {
                const auto directory =
                    vesk::style::parseDirectory(std::string_view(archive).substr(offset, length), header->internalCompression);
                const auto entry = directory ? vesk::style::findDirectoryEntry(*directory, id) : std::nullopt;
                if (!entry)
                    break;
                if (entry->runLength > 0) {
                    const auto tile = vesk::style::decompressTile(
                        std::string_view(archive).substr(header->tileDataOffset + entry->offset, entry->length),
                        header->tileCompression);
                    found += tile ? 1 : 0;
                    break;
                }
                offset = header->leafDirectoryOffset + entry->offset;
                length = entry->length;
            }
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 1000));
}
BENCHMARK(BM_ReadingFunctionsUncached)->Unit(benchmark::kMillisecond);

void BM_TileIds(benchmark::State &state)
{
    uint64_t sum = 0;
    for (auto _ : state)
        for (const Tile &t : fixture().tiles)
            sum += vesk::style::zxyToTileId(t.z, static_cast<int>(t.x), static_cast<int>(t.y));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fixture().tiles.size()));
}
BENCHMARK(BM_TileIds);

// The outside reader times its own rounds; the engine archive's rounds are
// timed here on the same tiles, and the two are reported side by side. Each
// side warms up with one untimed round, then times the same number of
// rounds one by one, and its fastest round counts, so that a moment of load
// on the shared machine weighs on neither side alone.
void BM_NpmReaderLookup(benchmark::State &state)
{
    const std::filesystem::path reference = std::filesystem::path(VESK_SOURCE_DIR) / "tests/reference/pmtiles";
    if (!std::filesystem::exists(reference / "node_modules/pmtiles")) {
        state.SkipWithError("the outside reader is not installed (npm ci in tests/reference/pmtiles)");
        return;
    }
    constexpr int kRounds = 15;
    const auto archive = vesk::map::engine::openTileArchive(fixture().archive.string()).valueOrDefault();
    engineLookups(*archive);
    for (auto _ : state) {
        const std::string command = "cd '" + reference.string() + "' && node bench-lookup.mjs '" + fixture().archive.string() +
                                    "' '" + fixture().tilesJson.string() + "' " + std::to_string(kRounds);
        std::string output;
        if (FILE *pipe = popen(command.c_str(), "r")) {
            std::array<char, 4096> buffer{};
            std::size_t n;
            while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
                output.append(buffer.data(), n);
            pclose(pipe);
        }
        const auto result = nlohmann::json::parse(output, nullptr, false);
        if (!result.is_object()) {
            state.SkipWithError("the outside reader gave no timing");
            return;
        }
        const double npmSeconds = result["seconds"].get<double>();
        const double lookups = result["lookups"].get<double>();

        double oursSeconds = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(engineLookups(*archive));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            oursSeconds = round == 0 ? seconds : std::min(oursSeconds, seconds);
        }

        state.SetIterationTime(npmSeconds);
        state.counters["npm_ns_per_lookup"] = npmSeconds / lookups * 1e9;
        state.counters["engine_ns_per_lookup"] = oursSeconds / lookups * 1e9;
        state.counters["speedup_vs_npm"] = npmSeconds / oursSeconds;
    }
}
BENCHMARK(BM_NpmReaderLookup)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

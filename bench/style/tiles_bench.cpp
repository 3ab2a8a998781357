// Vector tile decoding throughput on tiles made by outside encoders
// (geojson-vt and vt-pbf), with its ratio against @mapbox/vector-tile
// decoding the same tiles to longitude/latitude features in node: once to
// nested features with property maps, once to the flat layer arrays.
#include "bench/style/ReferenceRun.h"
#include "style/VectorTileDecoder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

using nlohmann::json;

// One encoded tile held in memory, with the zoom, column and row the decoders need to turn its
// local coordinates into longitude and latitude.
struct Tile {
    std::vector<std::uint8_t> bytes;
    int z, x, y;
};

// Filled by prepare() before the benchmarks run and only read by them.
std::vector<Tile> tiles;
// Stays 0 when the reference could not be timed; the benchmarks then leave out the JavaScript
// counters.
double referenceNsPerPass = 0.0;

// One iteration is a pass over all tiles, the same unit as the reference's time. The features are
// counted so that the decoded result is used.
void BM_DecodeOutsideTiles(benchmark::State &state)
{
    std::size_t bytes = 0;
    std::size_t features = 0;
    for (const Tile &tile : tiles)
        bytes += tile.bytes.size();
    // The ratio needs the elapsed time inside this function, so the loop is timed here as well as
    // by the library. The clock starts after the tile sizes are added up.
    const auto start = std::chrono::steady_clock::now();
    std::size_t passes = 0;
    for (auto _ : state) {
        for (const Tile &tile : tiles) {
            const std::optional<vesk::style::TileLayers> layers =
                vesk::style::decodeVectorTile(tile.bytes, tile.z, tile.x, tile.y);
            if (layers)
                for (const auto &[name, list] : *layers)
                    features += list.size();
        }
        ++passes;
    }
    const double elapsedNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(features);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * passes));
    state.counters["tiles"] = static_cast<double>(tiles.size());
    // The mean over the whole loop: 3 passes in 60 ms give 20 ms per pass, and a reference of 80
    // ms per pass then gives a speedup of 4.
    const double ourNs = elapsedNs / static_cast<double>(passes);
    state.counters["ms_per_pass"] = ourNs / 1e6;
    if (referenceNsPerPass > 0.0) {
        state.counters["js_ms_per_pass"] = referenceNsPerPass / 1e6;
        state.counters["speedup_vs_js"] = referenceNsPerPass / ourNs;
    }
}
BENCHMARK(BM_DecodeOutsideTiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same tiles through the flat decoder, with one DecodedTile reused from
// tile to tile as a renderer's worker would. Every feature's coordinates
// and every property (its name and value, resolved through the layer's
// tables) are read, as the reference builds them for each feature.
void BM_DecodeOutsideTilesFlat(benchmark::State &state)
{
    std::size_t bytes = 0;
    for (const Tile &tile : tiles)
        bytes += tile.bytes.size();
    vesk::style::DecodedTile decoded;
    std::size_t touched = 0;
    double coordinateSum = 0;
    const auto start = std::chrono::steady_clock::now();
    std::size_t passes = 0;
    for (auto _ : state) {
        for (const Tile &tile : tiles) {
            if (!vesk::style::decodeVectorTileInto(tile.bytes, tile.z, tile.x, tile.y, decoded))
                continue;
            // Bounded by layerCount, not by the size of the container, because the decoded tile is
            // reused from one tile to the next.
            for (std::size_t l = 0; l < decoded.layerCount; ++l) {
                const vesk::style::DecodedLayer &layer = decoded.layers[l];
                for (const auto &feature : layer.features) {
                    for (std::uint32_t t = 0; t < feature.tagCount; ++t) {
                        // firstTag counts pairs, while tags is a flat list of key and value
                        // indices, hence the factor 2. With firstTag 3 and t 1, the key index is
                        // at 8 and the value index at 9.
                        const std::uint32_t at = 2 * (feature.firstTag + t);
                        const std::string &key = layer.keys[layer.tags[at]];
                        const vesk::style::TileValue &value = layer.values[layer.tags[at + 1]];
                        // The sums have no meaning of their own; they make the loop read each key
                        // and value, and each coordinate below, so the work cannot be dropped.
                        touched += key.size() + value.index();
                    }
                    for (std::uint32_t p = 0; p < feature.partCount; ++p)
                        for (const auto &[lon, lat] : layer.part(feature, p))
                            coordinateSum += lon + lat;
                }
            }
        }
        ++passes;
    }
    const double elapsedNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(touched);
    benchmark::DoNotOptimize(coordinateSum);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * passes));
    const double ourNs = elapsedNs / static_cast<double>(passes);
    state.counters["ms_per_pass"] = ourNs / 1e6;
    if (referenceNsPerPass > 0.0) {
        state.counters["js_ms_per_pass"] = referenceNsPerPass / 1e6;
        state.counters["speedup_vs_js"] = referenceNsPerPass / ourNs;
    }
}
BENCHMARK(BM_DecodeOutsideTilesFlat)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Has node make the tiles, loads them into memory, then has node time its own decoding of the same
// files. Returns false only if the tiles could not be made; if just the timing run fails, the
// benchmarks still run, without a ratio. Both globals must be filled here, before the benchmarks
// start.
bool prepare(const std::filesystem::path &dir)
{
    if (!vesk::bench::runNode("make-tiles.cjs", vesk::bench::shellQuoted(dir.string()) + " 1500"))
        return false;
    // The tile script has to leave this list in the folder, with each tile's file name relative to
    // it. A missing or malformed list makes the parse throw.
    const json reference = json::parse(std::ifstream(dir / "reference.json"));
    json list = json::array();
    for (const json &entry : reference.at("tiles")) {
        const std::filesystem::path file = dir / entry.at("file").get<std::string>();
        std::ifstream in(file, std::ios::binary);
        tiles.push_back(
            {std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), entry.at("z"), entry.at("x"), entry.at("y")});
        // The timing script gets full paths, so it does not depend on the folder it is started in.
        list.push_back({{"file", file.string()}, {"z", entry.at("z")}, {"x", entry.at("x")}, {"y", entry.at("y")}});
    }
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // node opens the file.
    std::ofstream(dir / "tiles.json") << list.dump();
    const std::optional<std::string> output =
        vesk::bench::runNode("bench-tiles.cjs", vesk::bench::shellQuoted((dir / "tiles.json").string()));
    if (output) {
        referenceNsPerPass = json::parse(*output).at("nsPerPass").get<double>();
        std::cerr << "reference (@mapbox/vector-tile): " << referenceNsPerPass / 1e6 << " ms per pass over " << tiles.size()
                  << " tiles\n";
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Comes first so that the library takes its own flags out of the arguments before any tiles
    // are made.
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path dir = vesk::bench::scratchDir("tiles");
    const bool ready = prepare(dir);
    // The tiles are in memory by now, so the folder can go before the measuring starts; removing
    // it ahead of the check also cleans up after a failed preparation.
    std::filesystem::remove_all(dir);
    if (!ready) {
        std::cerr << "the outside tiles could not be made; nothing to measure\n";
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Buffers on the ground of 100,000 points by 500 m (8 segments a quarter
// circle), every point in the azimuthal equidistant projection centred on
// it, against SpatiaLite doing the same per row through ogr2ogr -dialect
// SQLite: ST_Transform to the point's own projection (a PROJ definition made
// for the row), ST_Buffer, ST_Transform back to WGS84. The points are read
// from a GeoPackage made once in a cache folder of the build. Our figure is
// the operation on the features in memory; ogr2ogr's includes reading the
// GeoPackage and writing to a memory dataset, a small part of its time.
// A run times ours, then the peer, then ours again and takes the mean of
// ours, so both sides see the same load on a shared machine; it reports the
// peer's time over ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchMain.h"
#include "bench/ShellCommands.h"
#include "geoprocessing/engine/Buffer.h"
#include "gis/GdalSetup.h"

namespace fs = std::filesystem;
using namespace vesk::gis;

namespace {

const fs::path kCache = VESK_BENCH_CACHE_DIR;
constexpr int kPoints = 100000;
constexpr double kMetres = 500;
constexpr int kSegments = 8;

// 400 x 250 points 0.05° apart from (-10, 40), each with its index in "n".
FeatureSet pointSet()
{
    FeatureSet set;
    set.name = "pts";
    set.kind = GeometryKind::Point;
    set.fields.push_back({"n", FieldType::Integer});
    set.features.reserve(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        Feature f;
        f.id = i + 1;
        f.geometry = makePoint(-10.0 + (i % 400) * 0.05 + 0.013, 40.0 + (i / 400) * 0.05 + 0.017);
        f.values.push_back(int64_t{i});
        set.features.push_back(std::move(f));
    }
    return set;
}

// The points as a GeoPackage, written once through CSV and ogr2ogr; empty
// when ogr2ogr fails.
fs::path sourceFile(const FeatureSet &points)
{
    const fs::path path = kCache / "buffer-points-100000.gpkg";
    if (fs::exists(path))
        return path;
    fs::create_directories(kCache);
    const fs::path csv = kCache / "buffer-points.csv";
    const fs::path partial = kCache / "buffer-points-partial.gpkg";
    {
        std::ofstream out(csv);
        out << "WKT,n\n";
        char line[128];
        for (const Feature &f : points.features) {
            const Coord &c = f.geometry.parts[0][0];
            std::snprintf(line, sizeof line, "\"POINT (%.6f %.6f)\",%lld\n", c.lon, c.lat,
                          static_cast<long long>(std::get<int64_t>(f.values[0])));
            out << line;
        }
    }
    fs::remove(partial);
    const bool made =
        vesk::bench::runQuietly("LC_ALL=C ogr2ogr -f GPKG -a_srs EPSG:4326 -nln pts "
                                "-oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -oo AUTODETECT_TYPE=YES " +
                                vesk::bench::shellQuoted(partial.string()) + " " + vesk::bench::shellQuoted(csv.string()));
    fs::remove(csv);
    if (!made)
        return {};
    fs::rename(partial, path);
    return path;
}

// SpatiaLite's buffer of every row in the row's own projection. WGS84 is
// named by its PROJ definition: named "EPSG:4326", PROJ searches its
// database for every row and SpatiaLite takes 17 ms a row, not 1.
std::string peerSql()
{
    const std::string local = "printf('+proj=aeqd +lat_0=%.10f +lon_0=%.10f +datum=WGS84 +units=m +no_defs', "
                              "ST_Y(geom), ST_X(geom))";
    const std::string wgs84 = "'+proj=longlat +datum=WGS84 +no_defs'";
    return "SELECT n, ST_Transform(ST_Buffer(ST_Transform(geom, 0, NULL, " + wgs84 + ", " + local + "), " +
           std::to_string(static_cast<int>(kMetres)) + ", " + std::to_string(kSegments) + "), 4326, NULL, " + local + ", " +
           wgs84 + ") FROM pts";
}

void BM_BufferOnTheGround(benchmark::State &state)
{
    ensureGdalSetup();
    const FeatureSet points = pointSet();
    const fs::path source = sourceFile(points);
    if (source.empty()) {
        state.SkipWithError("ogr2ogr could not write the points");
        return;
    }
    const auto ours = [&] {
        const auto start = std::chrono::steady_clock::now();
        const vesk::geoprocessing::OpResult r = vesk::geoprocessing::buffer(points, kMetres, kSegments, false);
        benchmark::DoNotOptimize(r);
        if (!r.value() || r.value()->features.size() != points.features.size())
            state.SkipWithError("not every point was buffered");
        return vesk::bench::secondsSince(start);
    };
    double mean = 0;
    double peer = -1;
    for (auto _ : state) {
        const double before = ours();
        peer = vesk::bench::timeOnce("LC_ALL=C ogr2ogr -f Memory mem " + vesk::bench::shellQuoted(source.string()) +
                                     " -dialect SQLite -sql " + vesk::bench::shellQuoted(peerSql()));
        mean = (before + ours()) / 2;
    }
    state.counters["ours_s"] = mean;
    state.counters["spatialite_s"] = peer;
    if (peer > 0)
        state.counters["speedup_vs_spatialite"] = peer / mean;
    else
        state.SkipWithError("ogr2ogr failed");
}

} // namespace

BENCHMARK(BM_BufferOnTheGround)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv) { return vesk::bench::runBenchmarks(argc, argv); }

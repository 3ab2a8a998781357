// Buffer, dissolve and spatial join of 100,000 features through the engine,
// against ogr2ogr -dialect SQLite (SpatiaLite's ST_* functions) doing the
// same work on the same features, read from a GeoPackage made once in a
// cache folder of the build:
//  - buffer: 100,000 points, 100 m, 8 segments a quarter (ogr2ogr buffers in
//    Web Mercator with the distance scaled to the latitude);
//  - dissolve: 100,000 squares of a 400 x 250 grid in 100 groups;
//  - spatial join: 100,000 points against 100 zones, each point with the
//    first zone it touches and the count.
// Our figure is the operation on the features in memory; ogr2ogr's includes
// reading its GeoPackage and writing to a memory dataset. Each benchmark
// reports the ratio ours / ogr2ogr.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/ShellCommands.h"
#include "geoprocessing/engine/Buffer.h"
#include "geoprocessing/engine/Dissolve.h"
#include "geoprocessing/engine/Overlay.h"
#include "gis/GdalSetup.h"

namespace fs = std::filesystem;
using namespace vesk::gis;

namespace {

const fs::path kCache = VESK_BENCH_CACHE_DIR;
constexpr int kFeatures = 100000;

using vesk::bench::timeOnce;
std::string quote(const std::string &text) { return vesk::bench::shellQuoted(text); }

// Outside programs run in the C locale, so their numbers read back alike.
bool run(const std::string &command) { return vesk::bench::runQuietly("LC_ALL=C " + command); }

double pointLon(int i) { return -10.0 + (i % 400) * 0.05; }
double pointLat(int i) { return 40.0 + (i / 400) * 0.05; }

// An empty set of `kind` with one integer field.
FeatureSet integerSet(const std::string &name, GeometryKind kind, const std::string &field)
{
    FeatureSet set;
    set.name = name;
    set.kind = kind;
    set.fields.push_back({field, FieldType::Integer});
    return set;
}

// Adds the feature `id` with its one integer value.
void addFeature(FeatureSet &set, int64_t id, Geometry geometry, int64_t value)
{
    Feature f;
    f.id = id;
    f.geometry = std::move(geometry);
    f.values.push_back(value);
    set.features.push_back(std::move(f));
}

// The box `width` x `height` degrees with its south-west corner at (`x`, `y`).
Geometry box(double x, double y, double width, double height)
{
    return makePolygon({{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}});
}

FeatureSet pointSet()
{
    FeatureSet set = integerSet("pts", GeometryKind::Point, "n");
    set.features.reserve(kFeatures);
    for (int i = 0; i < kFeatures; ++i)
        addFeature(set, i + 1, makePoint(pointLon(i) + 0.013, pointLat(i) + 0.017), i);
    return set;
}

// Squares of 0.05° in a 400 x 250 grid, group = (column / 40) * 10 + row / 25.
FeatureSet squareSet()
{
    FeatureSet set = integerSet("sq", GeometryKind::Polygon, "grp");
    set.features.reserve(kFeatures);
    for (int i = 0; i < kFeatures; ++i) {
        const int column = i % 400, row = i / 400;
        addFeature(set, i + 1, box(pointLon(i), pointLat(i), 0.05, 0.05), (column / 40) * 10 + row / 25);
    }
    return set;
}

// 10 x 10 zones over the points' extent (20° x 12.5°).
FeatureSet zoneSet()
{
    FeatureSet set = integerSet("zones", GeometryKind::Polygon, "zone");
    for (int i = 0; i < 100; ++i)
        addFeature(set, i + 1, box(-10.0 + (i % 10) * 2.0, 40.0 + (i / 10) * 1.25, 2.0, 1.25), i);
    return set;
}

// The three sets as one GeoPackage, written once through CSV and ogr2ogr.
fs::path sourceFile()
{
    const fs::path path = kCache / "overlay-100000.gpkg";
    if (fs::exists(path))
        return path;
    fs::create_directories(kCache);
    const fs::path partial = kCache / "overlay-partial.gpkg";
    fs::remove(partial);
    const auto writeCsv = [](const fs::path &csv, const FeatureSet &set, const char *field) {
        std::ofstream out(csv);
        out << "WKT," << field << "\n";
        char line[256];
        for (const Feature &f : set.features) {
            const long long v = std::get<int64_t>(f.values[0]);
            if (set.kind == GeometryKind::Point) {
                const Coord &c = f.geometry.parts[0][0];
                std::snprintf(line, sizeof line, "\"POINT (%.6f %.6f)\",%lld\n", c.lon, c.lat, v);
            } else {
                const auto &r = f.geometry.polygons[0][0];
                std::snprintf(line, sizeof line, "\"POLYGON ((%.6f %.6f,%.6f %.6f,%.6f %.6f,%.6f %.6f,%.6f %.6f))\",%lld\n",
                              r[0].lon, r[0].lat, r[1].lon, r[1].lat, r[2].lon, r[2].lat, r[3].lon, r[3].lat, r[0].lon, r[0].lat,
                              v);
            }
            out << line;
        }
    };
    const struct {
        FeatureSet set;
        const char *field;
    } layers[] = {{pointSet(), "n"}, {squareSet(), "grp"}, {zoneSet(), "zone"}};
    for (const auto &l : layers) {
        const fs::path csv = kCache / (l.set.name + ".csv");
        writeCsv(csv, l.set, l.field);
        if (!run("ogr2ogr -f GPKG -update -append -a_srs EPSG:4326 -nln " + l.set.name +
                 " -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -oo AUTODETECT_TYPE=YES " + quote(partial.string()) +
                 " " + quote(csv.string())))
            return {};
        fs::remove(csv);
    }
    fs::rename(partial, path);
    return path;
}

double ogr2ogrSeconds(const std::string &sql)
{
    const fs::path source = sourceFile();
    if (source.empty())
        return -1;
    return timeOnce("LC_ALL=C ogr2ogr -f Memory mem " + quote(source.string()) + " -dialect SQLite -sql " + quote(sql));
}

void report(benchmark::State &state, double ours, double peer)
{
    state.counters["ogr2ogr_s"] = peer;
    state.counters["ours_s"] = ours;
    if (peer > 0)
        state.counters["ratio"] = ours / peer;
}

template <typename Op>
void measure(benchmark::State &state, Op op, const std::string &sql)
{
    double best = 1e300;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vesk::geoprocessing::OpResult r = op();
        benchmark::DoNotOptimize(r);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!r.error().empty())
            state.SkipWithError(r.error().c_str());
    }
    report(state, best, ogr2ogrSeconds(sql));
}

void BM_Buffer(benchmark::State &state)
{
    ensureGdalSetup();
    const FeatureSet points = pointSet();
    measure(
        state, [&] { return vesk::geoprocessing::buffer(points, 100, 8, false); },
        "SELECT n, ST_Transform(ST_Buffer(ST_Transform(geom, 3857), 100 / cos(radians(ST_Y(geom))), 8), 4326) "
        "FROM pts");
}

void BM_Dissolve(benchmark::State &state)
{
    ensureGdalSetup();
    const FeatureSet squares = squareSet();
    measure(
        state, [&] { return vesk::geoprocessing::dissolve(squares, 0); },
        "SELECT grp, count(*) AS count, ST_Union(geom) FROM sq GROUP BY grp");
}

void BM_SpatialJoin(benchmark::State &state)
{
    ensureGdalSetup();
    const FeatureSet points = pointSet();
    const FeatureSet zones = zoneSet();
    measure(
        state, [&] { return vesk::geoprocessing::spatialJoin(points, zones, false); },
        "SELECT p.n, min(z.zone) AS zone, count(*) AS join_count, p.geom FROM pts AS p JOIN zones AS z "
        "ON ST_Intersects(p.geom, z.geom) GROUP BY p.fid");
}

} // namespace

BENCHMARK(BM_Buffer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Dissolve)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SpatialJoin)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();

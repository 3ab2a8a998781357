// The same work as the desktop GIS and GDAL's utilities on the same inputs,
// made here with fixed seeds and kept in a cache folder of the build:
//  - 100,000 points, 10,000 overlapping polygons in 50 groups and 20
//    overlapping clip areas, all in longitude and latitude; the points also
//    in UTM zone 32 for the desktop GIS's buffer in metres;
//  - a 4,096 × 4,096 elevation grid in metres (a GeoTIFF).
// Clip, buffer (500 m, 8 segments a quarter), dissolve by the group field
// and the convex hull of every feature run twice: on layers held in memory
// in both (the tools alone), and from file to file as a user runs them
// (the input GeoPackages opened, the tool run, the result written as a
// GeoPackage: ours through the program's import and export, the desktop
// GIS's `processing.run` given the file names). Ours runs in this process,
// the desktop GIS's inside a Python process started for it
// (qgis_processing.py), its clock around `processing.run`. Hillshade,
// slope and contours (every 20 m) go from file to file in both.
// Every repetition records the machine's load (load_1min). For the ratio
// on one core, run the program under `taskset -c 0`: the peer's process
// inherits the one core.
// Each repetition runs ours and then the peer, so the two alternate; a
// repetition reports our time, the peer's, the ratio peer / ours
// (speedup_vs_qgis or speedup_vs_gdal) and whether the outputs agree
// (same_output: equal counts, areas within 1e-8 relative; rasters: the
// interior cells within the tolerance named at each benchmark).
// Without the desktop GIS (Debian's qgis and python3-qgis) its rows say so
// and time ours alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "bench/BenchMain.h"
#include "bench/ShellCommands.h"
#include "geoprocessing/engine/Buffer.h"
#include "geoprocessing/engine/Contours.h"
#include "geoprocessing/engine/Dissolve.h"
#include "geoprocessing/engine/Hulls.h"
#include "geoprocessing/engine/Overlay.h"
#include "geoprocessing/engine/TerrainFiles.h"
#include "gis/GdalHandles.h"
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"
#include "gis/VectorExport.h"
#include "gis/VectorImport.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk::gis;
using vesk::bench::shellQuoted;

const fs::path kCache = VESK_BENCH_CACHE_DIR;
// GDAL's drivers, before any file of the cache is opened.
const bool kGdalReady = (ensureGdalSetup(), true);
constexpr int kPoints = 100000;
constexpr int kPolygons = 10000;
constexpr int kAreas = 20;
constexpr int kSide = 4096;

// Writing the inputs and our outputs is checked only by the comparisons of
// the outputs; a failed write says so.
void said(OGRErr error)
{
    if (error != OGRERR_NONE)
        std::cerr << "a layer could not be written\n";
}
void said(CPLErr error)
{
    if (error != CE_None)
        std::cerr << "a grid could not be written\n";
}

// A ring of `corners` corners around (x, y), radius varied by `rng`.
Geometry blob(std::mt19937 &rng, double x, double y, double radius, int corners)
{
    std::uniform_real_distribution<double> wobble(0.7, 1.0);
    std::vector<Coord> ring;
    for (int i = 0; i < corners; ++i) {
        const double a = 2 * M_PI * i / corners;
        const double r = radius * wobble(rng);
        ring.push_back({x + r * std::cos(a), y + r * std::sin(a)});
    }
    return makePolygon(ring);
}

FeatureSet makePoints()
{
    FeatureSet set;
    set.name = "pts";
    set.kind = GeometryKind::Point;
    set.fields = {{"n", FieldType::Integer}};
    std::mt19937 rng(1001);
    std::uniform_real_distribution<double> lon(7.0, 9.0), lat(46.0, 47.5);
    for (int i = 0; i < kPoints; ++i)
        set.features.push_back({i + 1, makePoint(lon(rng), lat(rng)), {int64_t(i)}});
    return set;
}

// What a layer of random rings is drawn from.
struct Rings {
    const char *name;
    const char *field;
    int count;
    unsigned seed;
    double west, east, south, north; // where the centres lie
    double smallest, largest;        // radii in degrees
    int corners;
    int groups; // the field's value is the ring's number modulo this
};

FeatureSet makeRings(const Rings &r)
{
    FeatureSet set;
    set.name = r.name;
    set.kind = GeometryKind::Polygon;
    set.fields = {{r.field, FieldType::Integer}};
    std::mt19937 rng(r.seed);
    std::uniform_real_distribution<double> lon(r.west, r.east), lat(r.south, r.north), size(r.smallest, r.largest);
    for (int i = 0; i < r.count; ++i) {
        const double x = lon(rng), y = lat(rng), radius = size(rng);
        set.features.push_back({i + 1, blob(rng, x, y, radius, r.corners), {int64_t(i % r.groups)}});
    }
    return set;
}

FeatureSet makePolygons() { return makeRings({"poly", "grp", kPolygons, 2002, 7.0, 9.0, 46.0, 47.5, 0.004, 0.03, 12, 50}); }

FeatureSet makeAreas() { return makeRings({"areas", "n", kAreas, 3003, 7.1, 8.9, 46.1, 47.4, 0.08, 0.2, 40, kAreas}); }

const FeatureSet &points()
{
    static const FeatureSet set = makePoints();
    return set;
}
const FeatureSet &polygons()
{
    static const FeatureSet set = makePolygons();
    return set;
}
const FeatureSet &areas()
{
    static const FeatureSet set = makeAreas();
    return set;
}

// The layer as a GeoPackage (in WGS84, or `epsg` reprojected), written once.
fs::path saved(const FeatureSet &set, const std::string &name, int epsg = 4326)
{
    const fs::path path = kCache / (name + ".gpkg");
    if (fs::exists(path))
        return path;
    fs::create_directories(kCache);
    const fs::path partial = kCache / (name + ".partial.gpkg");
    fs::remove(partial);
    ensureGdalSetup();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GPKG");
    DatasetPtr d(driver->Create(partial.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    OGRSpatialReference wgs84, target;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target.importFromEPSG(epsg);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    TransformationPtr transform(epsg == 4326 ? nullptr : OGRCreateCoordinateTransformation(&wgs84, &target));
    OGRLayer *layer = d->CreateLayer(set.name.c_str(), &target, set.kind == GeometryKind::Point ? wkbPoint : wkbPolygon, nullptr);
    OGRFieldDefn field(set.fields[0].name.c_str(), OFTInteger);
    said(layer->CreateField(&field));
    said(layer->StartTransaction());
    for (const Feature &f : set.features) {
        FeaturePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
        feature->SetField(0, static_cast<GIntBig>(std::get<int64_t>(f.values[0])));
        std::unique_ptr<OGRGeometry> g = toOgr(f.geometry);
        if (transform)
            g->transform(transform.get());
        feature->SetGeometryDirectly(g.release());
        said(layer->CreateFeature(feature.get()));
    }
    said(layer->CommitTransaction());
    d.reset();
    fs::rename(partial, path);
    return path;
}

// The elevation grid (metres, no reference system), written once.
fs::path demFile()
{
    const fs::path path = kCache / "dem-4096.tif";
    if (fs::exists(path))
        return path;
    fs::create_directories(kCache);
    ensureGdalSetup();
    const fs::path partial = kCache / "dem-4096.partial.tif";
    DatasetPtr d(
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(partial.c_str(), kSide, kSide, 1, GDT_Float32, nullptr));
    double transform[6] = {0, 30, 0, 0, 0, -30};
    d->SetGeoTransform(transform);
    std::vector<float> row(kSide);
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            const double x = c / double(kSide), y = r / double(kSide);
            row[std::size_t(c)] = float(1200 + 600 * std::sin(9 * x) * std::cos(7 * y) + 90 * std::sin(60 * x * y) +
                                        15 * std::cos(210 * x + 130 * y));
        }
        said(d->GetRasterBand(1)->RasterIO(GF_Write, 0, r, kSide, 1, row.data(), kSide, 1, GDT_Float32, 0, 0, nullptr));
    }
    d.reset();
    fs::rename(partial, path);
    return path;
}

// Planar area in the layer's own units.
double planarArea(const FeatureSet &set)
{
    double sum = 0;
    for (const Feature &f : set.features) {
        const std::unique_ptr<OGRGeometry> o = toOgr(f.geometry);
        if (!o)
            continue;
        const auto type = wkbFlatten(o->getGeometryType());
        if (type == wkbPolygon)
            sum += o->toPolygon()->get_Area();
        else if (type == wkbMultiPolygon)
            sum += o->toMultiPolygon()->get_Area();
    }
    return sum;
}

bool haveDesktopGis()
{
    static const bool found =
        vesk::bench::runQuietly("command -v qgis_process") && vesk::bench::runQuietly("/usr/bin/python3 -c 'import qgis.core'");
    if (!found) {
        static bool said = false;
        if (!said)
            std::cerr << "the desktop GIS (Debian qgis, python3-qgis) is not installed: its rows time ours alone\n";
        said = true;
    }
    return found;
}

// The one-minute load average, as /proc/loadavg gives it; -1 without it.
double loadNow()
{
    double load = -1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

struct PeerRun {
    double seconds = -1;
    long long count = -1;
    double area = 0;
};

// One run of the PyQGIS timing script; seconds < 0 when it failed.
PeerRun runQgis(const std::string &arguments)
{
    PeerRun run;
    const std::string command = "cd " + shellQuoted(kCache.string()) +
                                " && env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + shellQuoted(kCache.string()) +
                                " HOME=" + shellQuoted(kCache.string()) + " LC_ALL=C /usr/bin/python3 " +
                                shellQuoted(VESK_QGIS_SCRIPT) + " " + arguments + " 2>/dev/null";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        double seconds = 0, area = 0;
        long long count = 0;
        if (std::sscanf(line, "seconds=%lf count=%lld area=%lf", &seconds, &count, &area) == 3) {
            run.seconds = seconds;
            run.count = count;
            run.area = area;
        }
    }
    if (::pclose(pipe) != 0)
        run.seconds = -1;
    return run;
}

enum Work { Clip, BufferWork, DissolveWork, Hull };

void BM_AgainstDesktopGis(benchmark::State &state)
{
    const Work work = Work(state.range(0));
    static const char *const names[] = {"clip", "buffer", "dissolve", "hull"};
    const fs::path pointFile = saved(points(), "points");
    const fs::path pointUtm = saved(points(), "points-utm32", 32632);
    const fs::path polygonFile = saved(polygons(), "polygons");
    const fs::path areaFile = saved(areas(), "areas");
    std::string peerArguments = names[work];
    switch (work) {
    case Clip: peerArguments += " " + shellQuoted(polygonFile.string()) + " " + shellQuoted(areaFile.string()); break;
    case BufferWork: peerArguments += " " + shellQuoted(pointUtm.string()); break;
    default: peerArguments += " " + shellQuoted(polygonFile.string()); break;
    }
    double ours = 0;
    PeerRun peer;
    long long count = 0;
    double area = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vesk::geoprocessing::OpResult made;
        switch (work) {
        case Clip: made = vesk::geoprocessing::clip(polygons(), areas()); break;
        case BufferWork: made = vesk::geoprocessing::buffer(points(), 500, 8, false); break;
        case DissolveWork: made = vesk::geoprocessing::dissolve(polygons(), 0); break;
        case Hull: made = vesk::geoprocessing::convexHull(polygons(), true); break;
        }
        ours = vesk::bench::secondsSince(start);
        state.SetIterationTime(ours);
        const FeatureSet &out = made.valueOrDefault();
        count = 0;
        for (const Feature &f : out.features)
            count += f.geometry.isEmpty() ? 0 : 1;
        area = planarArea(out);
        if (haveDesktopGis())
            peer = runQgis(peerArguments);
    }
    state.SetLabel(names[work]);
    state.counters["ms"] = ours * 1000;
    state.counters["features"] = double(count);
    state.counters["load_1min"] = loadNow();
    if (peer.seconds > 0) {
        state.counters["qgis_ms"] = peer.seconds * 1000;
        state.counters["speedup_vs_qgis"] = peer.seconds / ours;
        // The buffer's areas are in different units (degrees, metres).
        const bool sameArea = work == BufferWork || std::fabs(area - peer.area) <= 1e-8 * std::max(1.0, std::fabs(area));
        state.counters["same_output"] = peer.count == count && sameArea ? 1 : 0;
        if (peer.count != count || !sameArea)
            std::cerr << names[work] << ": ours " << count << " features, " << area << "; the desktop GIS's " << peer.count
                      << ", " << peer.area << "\n";
    }
}

// The first layer of a GeoPackage as the program opens a file.
vesk::gis::FeatureSet opened(const fs::path &path)
{
    vesk::gis::ImportResult in = vesk::gis::openDataFile(path.string());
    if (in.failed() || in.valueOrDefault().empty()) {
        std::cerr << path << ": " << in.error() << "\n";
        return {};
    }
    return std::move(in.value()->front());
}

// The same four tools from file to file: the input GeoPackages opened, the
// tool run and its result written as a GeoPackage, as a user runs them.
// Counts and areas come from reading each output file back.
void BM_FileToFileAgainstDesktopGis(benchmark::State &state)
{
    const Work work = Work(state.range(0));
    static const char *const names[] = {"clip", "buffer", "dissolve", "hull"};
    const fs::path pointFile = saved(points(), "points");
    const fs::path pointUtm = saved(points(), "points-utm32", 32632);
    const fs::path polygonFile = saved(polygons(), "polygons");
    const fs::path areaFile = saved(areas(), "areas");
    const fs::path ourFile = kCache / (std::string("ours-") + names[work] + ".gpkg");
    const fs::path peerFile = kCache / (std::string("qgis-") + names[work] + ".gpkg");
    std::string peerArguments = "--to " + shellQuoted(peerFile.string()) + " " + names[work];
    switch (work) {
    case Clip: peerArguments += " " + shellQuoted(polygonFile.string()) + " " + shellQuoted(areaFile.string()); break;
    case BufferWork: peerArguments += " " + shellQuoted(pointUtm.string()); break;
    default: peerArguments += " " + shellQuoted(polygonFile.string()); break;
    }
    double ours = 0, reading = 0, working = 0, writing = 0;
    PeerRun peer;
    for (auto _ : state) {
        fs::remove(ourFile);
        const auto start = std::chrono::steady_clock::now();
        const FeatureSet input = opened(work == BufferWork ? pointFile : polygonFile);
        const FeatureSet overlay = work == Clip ? opened(areaFile) : FeatureSet{};
        reading = vesk::bench::secondsSince(start);
        const auto workStart = std::chrono::steady_clock::now();
        vesk::geoprocessing::OpResult made;
        switch (work) {
        case Clip: made = vesk::geoprocessing::clip(input, overlay); break;
        case BufferWork: made = vesk::geoprocessing::buffer(input, 500, 8, false); break;
        case DissolveWork: made = vesk::geoprocessing::dissolve(input, 0); break;
        case Hull: made = vesk::geoprocessing::convexHull(input, true); break;
        }
        working = vesk::bench::secondsSince(workStart);
        const auto writeStart = std::chrono::steady_clock::now();
        const vesk::base::Status written = vesk::gis::exportFeatureSet(ourFile.string(), made.valueOrDefault());
        writing = vesk::bench::secondsSince(writeStart);
        ours = vesk::bench::secondsSince(start);
        state.SetIterationTime(ours);
        if (written.failed())
            state.SkipWithError(written.error().c_str());
        if (haveDesktopGis())
            peer = runQgis(peerArguments);
    }
    const FeatureSet back = opened(ourFile);
    long long count = 0;
    for (const Feature &f : back.features)
        count += f.geometry.isEmpty() ? 0 : 1;
    const double area = planarArea(back);
    state.SetLabel(names[work]);
    state.counters["ms"] = ours * 1000;
    state.counters["read_ms"] = reading * 1000;
    state.counters["tool_ms"] = working * 1000;
    state.counters["write_ms"] = writing * 1000;
    state.counters["features"] = double(count);
    state.counters["load_1min"] = loadNow();
    if (peer.seconds > 0) {
        state.counters["qgis_ms"] = peer.seconds * 1000;
        state.counters["speedup_vs_qgis"] = peer.seconds / ours;
        const bool sameArea = work == BufferWork || std::fabs(area - peer.area) <= 1e-8 * std::max(1.0, std::fabs(area));
        state.counters["same_output"] = peer.count == count && sameArea ? 1 : 0;
        if (peer.count != count || !sameArea)
            std::cerr << names[work] << " file to file: ours " << count << " features, " << area << "; the desktop GIS's "
                      << peer.count << ", " << peer.area << "\n";
    }
}

// The first band's samples, read as the program's terrain products read a
// file: blocks of whole Float32 rows straight into the samples, without
// GDAL's block cache; any other layout through RasterIO.
std::vector<float> readBand(const fs::path &path)
{
    DatasetPtr d(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    if (!d)
        return {};
    const int columns = d->GetRasterXSize(), rows = d->GetRasterYSize();
    std::vector<float> out(std::size_t(columns) * std::size_t(rows));
    GDALRasterBand *band = d->GetRasterBand(1);
    int blockColumns = 0, blockRows = 0;
    band->GetBlockSize(&blockColumns, &blockRows);
    if (band->GetRasterDataType() == GDT_Float32 && blockColumns == columns && blockRows > 0 && rows % blockRows == 0) {
        for (int block = 0; block < rows / blockRows; ++block)
            if (band->ReadBlock(0, block, out.data() + std::size_t(block) * std::size_t(blockRows) * std::size_t(columns)) !=
                CE_None)
                return {};
        return out;
    }
    if (band->RasterIO(GF_Read, 0, 0, columns, rows, out.data(), columns, rows, GDT_Float32, 0, 0, nullptr) != CE_None)
        return {};
    return out;
}

// Hillshade (0) and slope (1) from file to file against gdaldem. Agreement:
// slope within 1e-3 degrees on every interior cell; hillshade, which
// gdaldem writes as bytes 1 + 254 × brightness, within 0.6 where lit.
void BM_TerrainFileAgainstGdaldem(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const fs::path input = demFile();
    const fs::path ours = kCache / ("ours-" + std::to_string(kind) + ".tif");
    const fs::path theirs = kCache / ("gdaldem-" + std::to_string(kind) + ".tif");
    const std::string command = std::string("gdaldem ") + (kind == 0 ? "hillshade" : "slope") + " -q " +
                                shellQuoted(input.string()) + " " + shellQuoted(theirs.string());
    double seconds = 0, peer = -1;
    for (auto _ : state) {
        fs::remove(ours);
        const auto start = std::chrono::steady_clock::now();
        const vesk::base::Status made = vesk::geoprocessing::terrainProductFile(input, ours, kind, 315, 45, 1);
        seconds = vesk::bench::secondsSince(start);
        state.SetIterationTime(seconds);
        if (made.failed())
            state.SkipWithError(made.error().c_str());
        fs::remove(theirs);
        peer = vesk::bench::timeOnce(command);
    }
    state.SetLabel(kind == 0 ? "hillshade" : "slope");
    state.counters["ms"] = seconds * 1000;
    state.counters["load_1min"] = loadNow();
    if (peer <= 0)
        return;
    state.counters["gdal_ms"] = peer * 1000;
    state.counters["speedup_vs_gdal"] = peer / seconds;
    const std::vector<float> a = readBand(ours), b = readBand(theirs);
    int bad = int(a.size() != b.size());
    for (int r = 1; !bad && r + 1 < kSide; ++r)
        for (int c = 1; c + 1 < kSide; ++c) {
            const std::size_t i = std::size_t(r) * kSide + std::size_t(c);
            if (kind == 0) {
                if (b[i] > 1.0f && std::fabs(a[i] - (b[i] - 1) / 254 * 255) > 0.6)
                    ++bad;
            } else if (std::fabs(a[i] - b[i]) > 1e-3) {
                ++bad;
            }
        }
    state.counters["same_output"] = bad == 0 ? 1 : 0;
}

// Contours every 20 m from the grid file to a GeoPackage, against
// gdal_contour; the line counts must be equal.
void BM_ContoursFileAgainstGdalContour(benchmark::State &state)
{
    const fs::path input = demFile();
    const fs::path ours = kCache / "ours-contours.gpkg";
    const fs::path theirs = kCache / "gdal-contours.gpkg";
    double seconds = 0, peer = -1, reading = 0, tracing = 0;
    long long lines = 0;
    for (auto _ : state) {
        fs::remove(ours);
        const auto start = std::chrono::steady_clock::now();
        {
            vesk::geoprocessing::Grid grid;
            grid.columns = kSide;
            grid.rows = kSide;
            grid.samples = readBand(input);
            reading = vesk::bench::secondsSince(start);
            // The file's 30 m cells as degrees near the equator: the lines
            // are traced where the samples lie, whatever the units.
            grid.bounds = {0, -30.0 * (kSide - 1), 30.0 * (kSide - 1), 0};
            const auto traceStart = std::chrono::steady_clock::now();
            const auto tracedResult = vesk::geoprocessing::contours(grid, 20, 0, 5);
            tracing = vesk::bench::secondsSince(traceStart);
            if (tracedResult.failed())
                std::cerr << "contours: " << tracedResult.error() << "\n";
            const FeatureSet &traced = tracedResult.valueOrDefault();
            lines = static_cast<long long>(traced.features.size());
            // Written as the program exports a layer.
            const vesk::base::Status written = vesk::gis::exportFeatureSet(ours.string(), traced);
            if (written.failed())
                std::cerr << "contours: " << written.error() << "\n";
        }
        seconds = vesk::bench::secondsSince(start);
        state.SetIterationTime(seconds);
        fs::remove(theirs);
        peer = vesk::bench::timeOnce("gdal_contour -q -i 20 -a elev " + shellQuoted(input.string()) + " " +
                                     shellQuoted(theirs.string()));
    }
    state.counters["ms"] = seconds * 1000;
    state.counters["load_1min"] = loadNow();
    state.counters["read_ms"] = reading * 1000;
    state.counters["trace_ms"] = tracing * 1000;
    state.counters["lines"] = double(lines);
    if (peer <= 0)
        return;
    state.counters["gdal_ms"] = peer * 1000;
    state.counters["speedup_vs_gdal"] = peer / seconds;
    DatasetPtr d(GDALDataset::Open(theirs.c_str(), GDAL_OF_VECTOR));
    const long long theirLines = d && d->GetLayerCount() > 0 ? d->GetLayer(0)->GetFeatureCount() : -1;
    state.counters["same_output"] = theirLines == lines ? 1 : 0;
}

} // namespace

BENCHMARK(BM_AgainstDesktopGis)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);
BENCHMARK(BM_FileToFileAgainstDesktopGis)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);
BENCHMARK(BM_TerrainFileAgainstGdaldem)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_ContoursFileAgainstGdalContour)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

int main(int argc, char **argv) { return vesk::bench::runBenchmarks(argc, argv); }

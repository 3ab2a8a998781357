// Reading and writing large GIS files through the feature model, against
// ogr2ogr doing the same conversion:
//  - a GeoPackage of 1,000,000 points, read and written again as a GeoPackage;
//  - a shapefile of 100,000 polygons, read and written again as a shapefile.
// The files are made once with ogr2ogr into a cache folder of the build and
// reused by later runs. Each benchmark reports its own time (import plus
// export), the two halves, ogr2ogr's time and the ratio ours / ogr2ogr.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchMain.h"
#include "bench/ShellCommands.h"
#include "gis/GdalSetup.h"
#include "gis/VectorExport.h"
#include "gis/VectorImport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCache = VESK_BENCH_CACHE_DIR;

// Paths end up in shell command lines, so each goes through here to survive spaces and special
// characters.
std::string quote(const fs::path &path) { return vesk::bench::shellQuoted(path.string()); }

using vesk::bench::runQuietly;
using vesk::bench::secondsSince;

// The source files, made once.
fs::path pointsGpkg()
{
    const fs::path path = kCache / "points-1000000.gpkg";
    // The final name appears only through the rename at the end, so its existence means a finished
    // file.
    if (fs::exists(path))
        return path;
    fs::create_directories(kCache);
    const fs::path csv = kCache / "points.csv";
    {
        // The stream lives in its own block so that it is flushed and closed before ogr2ogr reads
        // the file.
        std::ofstream out(csv);
        out << "name,value,lon,lat\n";
        char line[128];
        for (int i = 0; i < 1000000; ++i) {
            // Points fill rows of 3600, 0.1 degrees apart, with rows 0.05 degrees apart. Point
            // 3601 lands at -179.9, -79.95 and the last, 999999, at 99.9, -66.15, so all
            // coordinates stay in range.
            const double lon = -180.0 + (i % 3600) * 0.1;
            const double lat = -80.0 + (i / 3600) * 0.05;
            // The fixed ".25" gives each value a fraction, so type detection makes the column a
            // real number; i = 1234 gives 234.25.
            std::snprintf(line, sizeof line, "p%d,%d.25,%.4f,%.4f\n", i, i % 1000, lon, lat);
            out << line;
        }
    }
    // The conversion writes under a temporary name, so an interrupted run leaves no file that
    // looks complete. A leftover is removed first, because ogr2ogr does not simply write over an
    // existing dataset.
    const fs::path partial = kCache / "points-partial.gpkg";
    fs::remove(partial);
    // A failure returns an empty path, which convert turns into a benchmark error.
    if (!runQuietly("ogr2ogr -f GPKG -a_srs EPSG:4326 -nln points -oo X_POSSIBLE_NAMES=lon -oo Y_POSSIBLE_NAMES=lat "
                    "-oo AUTODETECT_TYPE=YES " +
                    quote(partial) + " " + quote(csv)))
        return {};
    fs::remove(csv);
    fs::rename(partial, path);
    return path;
}

fs::path polygonsShp()
{
    const fs::path path = kCache / "polygons-100000.shp";
    if (fs::exists(path))
        return path;
    fs::create_directories(kCache);
    const fs::path csv = kCache / "polygons.csv";
    {
        std::ofstream out(csv);
        out << "name,area,WKT\n";
        char line[512];
        for (int i = 0; i < 100000; ++i) {
            // Polygons stand in rows of 500, 0.6 degrees apart, and are 0.4 wide, which leaves a
            // gap of 0.2 between neighbours. The 200 rows start at -60 and the last begins at
            // 59.4.
            const double x = -170.0 + (i % 500) * 0.6;
            const double y = -60.0 + (i / 500) * 0.6;
            // An octagon (nine coordinates, closed) with a square hole in every
            // tenth polygon.
            char hole[160] = "";
            // The text starts with a comma because it is inserted after the outer ring, before the
            // closing bracket of the POLYGON. The hole is 0.1 degrees wide and centred in the
            // octagon; 10,000 polygons get one.
            if (i % 10 == 0)
                std::snprintf(hole, sizeof hole, ",(%.3f %.3f,%.3f %.3f,%.3f %.3f,%.3f %.3f,%.3f %.3f)", x + 0.15, y + 0.15,
                              x + 0.25, y + 0.15, x + 0.25, y + 0.25, x + 0.15, y + 0.25, x + 0.15, y + 0.15);
            // The geometry contains commas itself, so it is quoted to remain one CSV column.
            std::snprintf(line, sizeof line,
                          "a%d,%d,\"POLYGON ((%.3f %.3f,%.3f %.3f,%.3f %.3f,%.3f %.3f,%.3f %.3f,%.3f %.3f,%.3f "
                          "%.3f,%.3f "
                          "%.3f,%.3f %.3f)%s)\"\n",
                          i, i % 97, x + 0.1, y, x + 0.3, y, x + 0.4, y + 0.1, x + 0.4, y + 0.3, x + 0.3, y + 0.4, x + 0.1,
                          y + 0.4, x, y + 0.3, x, y + 0.1, x + 0.1, y, hole);
            out << line;
        }
    }
    const fs::path partial = kCache / "polygons-partial.shp";
    // Leftovers of each part are cleared, as a stale sidecar could otherwise be mixed with the new
    // set. replace_extension changes its object, hence the fresh copy of the path.
    for (const char *ext : {".shp", ".shx", ".dbf", ".prj", ".cpg"})
        fs::remove(fs::path(partial).replace_extension(ext));
    if (!runQuietly("ogr2ogr -f 'ESRI Shapefile' -a_srs EPSG:4326 -nlt POLYGON " + quote(partial) + " " + quote(csv)))
        return {};
    fs::remove(csv);
    // The shapefile's parts are renamed together; the .shp last, so a
    // complete .shp means a complete set.
    for (const char *ext : {".shx", ".dbf", ".prj", ".cpg", ".shp"}) {
        const fs::path from = fs::path(partial).replace_extension(ext);
        // Some parts, such as .cpg, are optional, and renaming a missing file would throw.
        if (fs::exists(from))
            fs::rename(from, fs::path(path).replace_extension(ext));
    }
    return path;
}

// Removing a file that does not exist is no error, so one list serves both formats.
void removeDataset(const fs::path &path)
{
    for (const char *ext : {".gpkg", ".shp", ".shx", ".dbf", ".prj", ".cpg"})
        fs::remove(fs::path(path).replace_extension(ext));
}

void convert(benchmark::State &state, const fs::path &source, const std::string &outputExt, const char *ogrFormat)
{
    if (source.empty()) {
        state.SkipWithError("the source file could not be made (is ogr2ogr installed?)");
        return;
    }
    const fs::path ours = kCache / ("ours-out" + outputExt);
    const fs::path theirs = kCache / ("ogr2ogr-out" + outputExt);
    double importSeconds = 0, exportSeconds = 0, ogrSeconds = 0;
    std::size_t features = 0;
    for (auto _ : state) {
        // Old output is deleted before the clock starts, so it costs neither half of the
        // measurement.
        removeDataset(ours);
        const auto start = std::chrono::steady_clock::now();
        vesk::gis::ImportResult imported = vesk::gis::openDataFile(source.string());
        const double read = secondsSince(start);
        // Exactly one layer is expected; an import giving none or several ends the benchmark here,
        // before the first element is used.
        if (imported.valueOrDefault().size() != 1) {
            state.SkipWithError(("import failed: " + imported.error()).c_str());
            return;
        }
        features = imported.valueOrDefault()[0].features.size();
        const auto exportStart = std::chrono::steady_clock::now();
        const vesk::base::Status exported = vesk::gis::exportFeatureSet(ours.string(), imported.valueOrDefault()[0]);
        if (exported.failed()) {
            state.SkipWithError(("export failed: " + exported.error()).c_str());
            return;
        }
        const double written = secondsSince(exportStart);
        // With manual timing this sum is the reported time, so the ogr2ogr run below does not
        // enter it.
        state.SetIterationTime(read + written);
        importSeconds += read;
        exportSeconds += written;

        state.PauseTiming();
        // The imported features are freed first, so that ogr2ogr does not run while they still
        // occupy memory.
        imported = {};
        removeDataset(theirs);
        const auto ogrStart = std::chrono::steady_clock::now();
        const bool ok = runQuietly(std::string("ogr2ogr -f '") + ogrFormat + "' " + quote(theirs) + " " + quote(source));
        // This includes starting the ogr2ogr process, which our own time has no counterpart for.
        ogrSeconds += secondsSince(ogrStart);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("ogr2ogr failed");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["features"] = static_cast<double>(features);
    state.counters["import_s"] = importSeconds / n;
    state.counters["export_s"] = exportSeconds / n;
    state.counters["ogr2ogr_s"] = ogrSeconds / n;
    // Both sides are totals over the same iterations, so no division by n is needed. 3 s against 6
    // s gives 0.5; below 1 means ours is faster.
    state.counters["ratio_vs_ogr2ogr"] = (importSeconds + exportSeconds) / ogrSeconds;
    removeDataset(ours);
    removeDataset(theirs);
}

// The source file is made while the argument is evaluated, before convert starts its loop, so a
// first run with an empty cache is not charged for it.
void BM_GeoPackagePoints(benchmark::State &state) { convert(state, pointsGpkg(), ".gpkg", "GPKG"); }
void BM_ShapefilePolygons(benchmark::State &state) { convert(state, polygonsShp(), ".shp", "ESRI Shapefile"); }

// A single iteration is fixed because each one converts the whole file twice, once here and once
// with ogr2ogr.
BENCHMARK(BM_GeoPackagePoints)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapefilePolygons)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The build's data folder is used only if it contains a proj folder; otherwise the system's is
    // taken. This must be set before the benchmarks open any file.
    const char *dataDir = fs::exists(fs::path(VESK_DATA_DIR) / "proj") ? VESK_DATA_DIR : "/usr/share";
    vesk::gis::setGdalData(dataDir);
    return vesk::bench::runBenchmarks(argc, argv);
}

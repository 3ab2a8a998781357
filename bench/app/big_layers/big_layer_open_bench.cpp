// A GeoPackage layer of a million points opened in the window in picture
// mode (--open, --shot): the program's peak resident memory above that of
// the empty window, and the seconds to the settled picture, against
// ogr2ogr converting the same file to a GeoPackage. The counters:
// rss_above_empty_MB, open_s, open_cpu_s (the CPU seconds of all the
// program's threads: a run that drew many more frames before its map
// settled stands out), ogr2ogr_s and ratio_vs_ogr2ogr (ogr2ogr's seconds /
// ours; 1/1.5 = 0.67 is the least the window should reach).
//
// The same million points with hostile attributes: a text of 10 kB that is
// no UTF-8 (lone continuation bytes, overlong forms, cut sequences) on
// every point, and on one point in 100. The GeoPackage holds the ordinary
// grid once and a view that makes the text per row, so it takes no more
// disk than the grid. The counters: rss_above_empty_MB, open_s and refused
// (1 when the window shows no layer: its map is the empty window's); a
// refusal's sentence, as the import gives it, is the row's label. The same
// counters for a layer of 20,000,000 points: the grid twenty times over, a
// view of the grid joined with the numbers 0 to 19 (no more disk than the
// grid).
//
// Against the desktop GIS (Debian's qgis, where it is installed): the empty
// start, the first 100,000 and 200,000 of the points and all of them, each
// from start to picture, ours (--shot) and its `qgis --snapshot` of the same
// file at the same size taking turns, three times (speedup_vs_qgis: its
// seconds / ours; cpu_ratio_vs_qgis: its CPU seconds / ours). The points
// drawn are counted in each picture: lit_kpx is the thousands of pixels of
// the map that differ from the empty start's (qgis_lit_kpx the same in its
// picture), so a picture that shows a part of the layer stands out. Without
// it the rows time ours alone and say so.
//
// Peak resident memory of picture runs at 1280 x 800 (peak_MB): the plain
// run; the empty window over local imagery and terrain archives of zooms 0
// to 10 of the view; a small z0-5 imagery archive of the world (PNG) looking
// at the Alps, alone and with a z6-10 terrain archive of the Alps, and the
// two at 2 km range.
#include "bench/BenchMain.h"
#include "bench/ShellCommands.h"
#include "bench/app/big_layers/MeasuredPictureRuns.h"

#include "gis/VectorImport.h"
#include "tests/support/ArchiveFixtures.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using vesk::bench::ChildRun;
using vesk::bench::pictureCommand;
using vesk::bench::runMeasured;

constexpr int kPoints = 1000000;


// The folder with the million-point GeoPackage, made once per run.
struct Inputs {
    fs::path folder;
    fs::path gpkg;
    fs::path gpkg100k; // the first 100,000 points
    fs::path gpkg200k; // the first 200,000 points
    bool ok = false;

    Inputs()
    {
        folder = fs::temp_directory_path() / ("vesk_big_layer_" + std::to_string(getpid()));
        fs::create_directories(folder);
        const fs::path csv = folder / "points.csv";
        {
            std::ofstream out(csv);
            out << "lon,lat,name,kind,value,count\n";
            char line[160];
            const char *kinds[] = {"camp", "hut", "spring"};
            for (int i = 0; i < kPoints; ++i) {
                // A grid over the Alps; numbers written without the locale.
                char *p = line;
                const auto put = [&p, &line](double v) {
                    p = std::to_chars(p, line + sizeof line, v, std::chars_format::fixed, 6).ptr;
                    *p++ = ',';
                };
                put(6.0 + (i % 1000) * 0.004);
                put(45.5 + (i / 1000) * 0.002);
                p += std::snprintf(p, std::size_t(line + sizeof line - p), "pt%d,%s,", i, kinds[i % 3]);
                put((i % 9973) * 0.01);
                p += std::snprintf(p, std::size_t(line + sizeof line - p), "%d\n", i % 977);
                out.write(line, p - line);
            }
        }
        gpkg = folder / "points.gpkg";
        ok = vesk::bench::runQuietly("ogr2ogr -f GPKG " + vesk::bench::shellQuoted(gpkg.string()) + " " +
                                     vesk::bench::shellQuoted(csv.string()) +
                                     " -oo X_POSSIBLE_NAMES=lon -oo Y_POSSIBLE_NAMES=lat -oo AUTODETECT_TYPE=YES"
                                     " -a_srs EPSG:4326 -nln points");
        fs::remove(csv);
        gpkg100k = folder / "points-100000.gpkg";
        ok = ok && vesk::bench::runQuietly("ogr2ogr -f GPKG -limit 100000 " + vesk::bench::shellQuoted(gpkg100k.string()) + " " +
                                           vesk::bench::shellQuoted(gpkg.string()));
        gpkg200k = folder / "points-200000.gpkg";
        ok = ok && vesk::bench::runQuietly("ogr2ogr -f GPKG -limit 200000 " + vesk::bench::shellQuoted(gpkg200k.string()) + " " +
                                           vesk::bench::shellQuoted(gpkg.string()));
    }
    ~Inputs() { fs::remove_all(folder); }
};

Inputs &inputs()
{
    static Inputs made;
    return made;
}

// A copy of the grid named `name` whose only layer is the view
// `select` of it (a SELECT over the grid table gpkg_vesk_grid), made once;
// empty when it could not be made. The grid table leaves the layer list
// under a name GDAL passes over; the view takes its place in the
// GeoPackage's contents, so the copy takes no more disk than the grid.
fs::path gridViewCopy(const Inputs &in, const std::string &name, const std::string &select)
{
    const fs::path path = in.folder / name;
    if (fs::exists(path))
        return path;
    fs::copy_file(in.gpkg, path);
    const std::string sql = "ALTER TABLE points RENAME TO gpkg_vesk_grid; CREATE VIEW points AS " + select + ";";
    sqlite3 *db = nullptr;
    const bool made =
        sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!made) {
        fs::remove(path);
        return {};
    }
    return path;
}

// A copy of the grid whose only layer is a view of it with a "note" text
// on every `every`-th point: 10,240 bytes in 160 runs of 58 letters, a lone
// continuation byte (0x80), an overlong "/" (0xC0 0xAF), a cut sequence
// (0xE2 0x82) and a full stop; read as Latin-1 it takes 11,040 bytes.
fs::path hostileCopy(const Inputs &in, int every)
{
    const std::string note = "replace(printf('%.*c', 160, 'x'), 'x',"
                             " printf('%.*c', 58, 'a') || CAST(x'80C0AFE282' AS TEXT) || '.')";
    return gridViewCopy(in, "hostile-" + std::to_string(every) + ".gpkg",
                        "SELECT fid, geom, lon, lat, name, kind, value, count, CASE WHEN fid % " + std::to_string(every) +
                            " = 0 THEN " + note + " END AS note FROM gpkg_vesk_grid");
}

// The map between the ribbon and the status bar of a picture: the same in
// two pictures when neither shows a layer.
bool sameMap(const fs::path &a, const fs::path &b)
{
    const QImage one(QString::fromStdString(a.string()));
    const QImage two(QString::fromStdString(b.string()));
    if (one.isNull() || one.size() != two.size())
        return false;
    const int top = 130;
    const int bottom = one.height() - 30;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < one.width(); ++x)
            if (one.pixel(x, y) != two.pixel(x, y))
                return false;
    return true;
}


void BM_MillionPointGeoPackageInTheWindow(benchmark::State &state)
{
    const Inputs &in = inputs();
    if (!in.ok) {
        state.SkipWithError("ogr2ogr could not make the GeoPackage");
        return;
    }
    for (auto _ : state) {
        const ChildRun empty = runMeasured(pictureCommand(in.folder / "empty", ""));
        const ChildRun opened =
            runMeasured(pictureCommand(in.folder / "open", " --open " + vesk::bench::shellQuoted(in.gpkg.string())));
        const fs::path copy = in.folder / "copy.gpkg";
        fs::remove(copy);
        const ChildRun peer = runMeasured("ogr2ogr -f GPKG " + vesk::bench::shellQuoted(copy.string()) + " " +
                                          vesk::bench::shellQuoted(in.gpkg.string()));
        fs::remove(copy);
        if (!empty.ok || !opened.ok || !peer.ok) {
            state.SkipWithError("a run failed");
            break;
        }
        state.SetIterationTime(opened.seconds);
        state.counters["empty_MB"] = empty.peakMB;
        state.counters["rss_above_empty_MB"] = opened.peakMB - empty.peakMB;
        state.counters["open_s"] = opened.seconds;
        state.counters["open_cpu_s"] = opened.cpuSeconds;
        state.counters["ogr2ogr_s"] = peer.seconds;
        state.counters["ratio_vs_ogr2ogr"] = peer.seconds / opened.seconds;
    }
}
BENCHMARK(BM_MillionPointGeoPackageInTheWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Opens `gpkg` in the window once an iteration after an empty start:
// rss_above_empty_MB, open_s, refused (1 when the window shows no layer: its
// map is the empty window's); a refusal's sentence, as the import gives
// it, is the row's label.
void openRefusedOrDrawn(benchmark::State &state, const Inputs &in, const fs::path &gpkg)
{
    for (auto _ : state) {
        const ChildRun empty = runMeasured(pictureCommand(in.folder / "empty", ""));
        const fs::path emptyShot = in.folder / "empty.png";
        fs::copy_file(in.folder / "empty" / "out.png", emptyShot, fs::copy_options::overwrite_existing);
        const ChildRun opened =
            runMeasured(pictureCommand(in.folder / "open", " --open " + vesk::bench::shellQuoted(gpkg.string())));
        if (!empty.ok || !opened.ok) {
            state.SkipWithError("a run failed");
            break;
        }
        const bool refused = sameMap(emptyShot, in.folder / "open" / "out.png");
        state.SetIterationTime(opened.seconds);
        state.counters["empty_MB"] = empty.peakMB;
        state.counters["rss_above_empty_MB"] = opened.peakMB - empty.peakMB;
        state.counters["open_s"] = opened.seconds;
        state.counters["refused"] = refused ? 1.0 : 0.0;
        if (refused)
            state.SetLabel(vesk::gis::openDataFile(gpkg.string()).error());
    }
}

void BM_MillionHostilePointsInTheWindow(benchmark::State &state)
{
    const Inputs &in = inputs();
    const fs::path gpkg = in.ok ? hostileCopy(in, int(state.range(0))) : fs::path();
    if (gpkg.empty()) {
        state.SkipWithError("the hostile GeoPackage could not be made");
        return;
    }
    openRefusedOrDrawn(state, in, gpkg);
}
// The argument: one point in how many carries the text.
BENCHMARK(BM_MillionHostilePointsInTheWindow)->Arg(1)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A layer of 20,000,000 points: the grid twenty times over (a view that
// joins it with the numbers 0 to 19), drawn or refused with a sentence.
void BM_TwentyMillionPointsInTheWindow(benchmark::State &state)
{
    const Inputs &in = inputs();
    const fs::path gpkg = in.ok ? gridViewCopy(in, "twenty-million.gpkg",
                                               "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 19)"
                                               " SELECT k.i * 1000000 + g.fid AS fid, g.geom, g.name FROM k, gpkg_vesk_grid g")
                                : fs::path();
    if (gpkg.empty()) {
        state.SkipWithError("the GeoPackage of 20,000,000 points could not be made");
        return;
    }
    openRefusedOrDrawn(state, in, gpkg);
}
BENCHMARK(BM_TwentyMillionPointsInTheWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

bool haveDesktopGis()
{
    static const bool found = vesk::bench::runQuietly("command -v qgis");
    static bool said = false;
    if (!found && !said)
        std::fprintf(stderr, "the desktop GIS (Debian qgis) is not installed: its rows time ours alone\n");
    said = true;
    return found;
}

// The desktop GIS's picture of `layer` (none: its empty start) at the size
// of ours, in a private home below the folder. It may exit with a status
// other than 0 after writing its picture: the run counts when the picture
// is there.
ChildRun desktopGisPicture(const fs::path &home, const fs::path &layer)
{
    using vesk::bench::shellQuoted;
    fs::remove_all(home);
    fs::create_directories(home);
    ChildRun run = runMeasured("cd " + shellQuoted(home.string()) + " && env HOME=" + shellQuoted(home.string()) +
                               " XDG_RUNTIME_DIR=" + shellQuoted(home.string()) +
                               " qgis --nologo --noversioncheck --noplugins --snapshot shot.png --width 900 --height 700" +
                               (layer.empty() ? std::string() : " " + shellQuoted(layer.string())));
    std::error_code error;
    run.ok = fs::file_size(home / "shot.png", error) > 0 && !error;
    return run;
}

// Thousands of pixels of `picture` from row `top` to `bottom` rows above its
// end that differ from the same pixels of `empty`; -1 when either cannot
// be read or their sizes differ.
double litKilopixels(const fs::path &picture, const fs::path &empty, int top, int bottom)
{
    const QImage one(QString::fromStdString(picture.string()));
    const QImage two(QString::fromStdString(empty.string()));
    if (one.isNull() || one.size() != two.size())
        return -1.0;
    int64_t lit = 0;
    for (int y = top; y < one.height() - bottom; ++y)
        for (int x = 0; x < one.width(); ++x)
            lit += one.pixel(x, y) != two.pixel(x, y) ? 1 : 0;
    return double(lit) / 1000.0;
}

void BM_OpenAgainstDesktopGis(benchmark::State &state)
{
    const Inputs &in = inputs();
    if (!in.ok) {
        state.SkipWithError("ogr2ogr could not make the GeoPackage");
        return;
    }
    static const char *const names[] = {"empty start", "100,000 points", "200,000 points", "1,000,000 points"};
    const fs::path layers[] = {fs::path(), in.gpkg100k, in.gpkg200k, in.gpkg};
    const fs::path layer = layers[state.range(0)];
    const std::string open = layer.empty() ? std::string() : " --open " + vesk::bench::shellQuoted(layer.string());
    // The empty starts the lit pixels are counted against, made once.
    static const fs::path emptyOurs = [&in] {
        runMeasured(pictureCommand(in.folder / "ours-empty", ""));
        return in.folder / "ours-empty" / "out.png";
    }();
    static const fs::path emptyPeer = [&in] {
        if (!haveDesktopGis())
            return fs::path();
        desktopGisPicture(in.folder / "peer-empty", fs::path());
        return in.folder / "peer-empty" / "shot.png";
    }();
    for (auto _ : state) {
        const ChildRun ours = runMeasured(pictureCommand(in.folder / "ours", open));
        if (!ours.ok) {
            state.SkipWithError("our run failed");
            break;
        }
        state.SetIterationTime(ours.seconds);
        state.counters["ours_s"] = ours.seconds;
        state.counters["ours_cpu_s"] = ours.cpuSeconds;
        state.counters["peak_MB"] = ours.peakMB;
        state.counters["lit_kpx"] = litKilopixels(in.folder / "ours" / "out.png", emptyOurs, 130, 30);
        if (haveDesktopGis()) {
            const ChildRun peer = desktopGisPicture(in.folder / "peer", layer);
            if (peer.ok) {
                state.counters["qgis_s"] = peer.seconds;
                state.counters["qgis_cpu_s"] = peer.cpuSeconds;
                state.counters["speedup_vs_qgis"] = peer.seconds / ours.seconds;
                state.counters["cpu_ratio_vs_qgis"] = peer.cpuSeconds / ours.cpuSeconds;
                state.counters["qgis_lit_kpx"] = litKilopixels(in.folder / "peer" / "shot.png", emptyPeer, 0, 0);
            }
        }
    }
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_OpenAgainstDesktopGis)->DenseRange(0, 3)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

// Writes a PMTiles archive of imagery as PNG tiles over zooms `minZoom` to
// `maxZoom` for every tile touching the box: smooth colours of land and
// sea, so that the tiles compress as a small basemap's do. Empty on
// success.
std::string writeImageryArchive(const fs::path &path, double south, double west, double north, double east, int minZoom,
                                int maxZoom)
{
    return vesk::test::writeTerrariumArchive(path, south, west, north, east, minZoom, maxZoom, [](double lat, double lon) {
        // Terrarium bytes are red = metres / 256, green = metres % 256 and
        // blue the fraction: a slow wave in red, a faster one in green, no
        // blue.
        return std::floor(-32768.0 + 256.0 * std::floor(90.0 + 60.0 * std::sin(lat * 0.05) * std::cos(lon * 0.04)) +
                          100.0 * (1.0 + std::sin(lat * 0.3 + lon * 0.2)));
    });
}

void BM_PeakMemoryOfPictureRuns(benchmark::State &state)
{
    const Inputs &in = inputs();
    std::string extra;
    const auto quoted = [](const fs::path &path) { return vesk::bench::shellQuoted(path.string()); };
    static const char *const labels[] = {"plain", "empty, local imagery and terrain archives z0-10",
                                         "z0-5 imagery archive of the world, looking at the Alps",
                                         "z0-5 imagery and z6-10 terrain archive of the Alps, looking at the Alps",
                                         "z0-5 imagery and z6-10 terrain archive of the Alps, 2 km range"};
    if (state.range(0) == 1) {
        // Imagery with some texture and hills, over the view at zooms 0 to 10.
        const fs::path imagery = in.folder / "imagery.pmtiles";
        const fs::path terrain = in.folder / "terrain.pmtiles";
        const std::string made =
            vesk::test::writeTerrariumArchive(
                imagery, 45.0, 5.5, 47.0, 8.5, 0, 10,
                [](double lat, double lon) { return -32768.0 + 40000.0 + 9000.0 * std::sin(lat * 40) * std::cos(lon * 30); }) +
            vesk::test::writeTerrariumArchive(terrain, 45.0, 5.5, 47.0, 8.5, 0, 10, [](double lat, double lon) {
                return 1500.0 + 900.0 * std::sin(lat * 7) * std::cos(lon * 5);
            });
        if (!made.empty()) {
            state.SkipWithError(made.c_str());
            return;
        }
        extra = " --map-archive " + quoted(imagery) + " --terrain-archive " + quoted(terrain);
    } else if (state.range(0) >= 2) {
        const fs::path imagery = in.folder / "world-imagery-z0-5.pmtiles";
        const fs::path terrain = in.folder / "alps-terrain-z6-10.pmtiles";
        std::string made;
        if (!fs::exists(imagery))
            made += writeImageryArchive(imagery, -85.0, -180.0, 85.0, 179.999, 0, 5);
        if (state.range(0) >= 3 && !fs::exists(terrain))
            made += vesk::test::writeTerrariumArchive(terrain, 45.0, 5.5, 47.0, 8.5, 6, 10, [](double lat, double lon) {
                return 1500.0 + 900.0 * std::sin(lat * 7) * std::cos(lon * 5) + 60.0 * std::sin(lat * 300.0 + lon * 170.0);
            });
        if (!made.empty()) {
            state.SkipWithError(made.c_str());
            return;
        }
        extra = " --map-archive " + quoted(imagery);
        if (state.range(0) >= 3)
            extra += " --terrain-archive " + quoted(terrain);
        extra += state.range(0) == 4 ? " --goto '46, 7' --range 2000" : " --goto '46, 7' --range 200000";
        state.counters["archive_MB"] = double(fs::file_size(imagery)) / 1e6;
    }
    for (auto _ : state) {
        const ChildRun run = runMeasured(pictureCommand(in.folder / "memory", extra, "1280x800"));
        if (!run.ok) {
            state.SkipWithError("the run failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        state.counters["peak_MB"] = run.peakMB;
    }
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_PeakMemoryOfPictureRuns)->DenseRange(0, 4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) { return vesk::bench::runBenchmarks(argc, argv); }

// GeoPackages as the exporter writes them, checked against GDAL: ogrinfo
// reads the same features; the packed spatial index answers box queries
// exactly as the index GDAL builds for a copy of the same file (both read
// through SQLite's R*Tree and through ogrinfo -spat); SQLite's own checks
// and GDAL's validation script pass; edits made later by GDAL keep the
// index in step. A write cut short (the disk full, the process killed)
// leaves nothing under the final name, or the old file as it was.
#include "gis/GeoPackageIndex.h"
#include "gis/VectorExport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/gis/GisTestTools.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
using namespace vesk::test;
using namespace vesk::test::gis;
namespace fs = std::filesystem;

namespace {

const char *const kValidator = "/usr/lib/python3/dist-packages/osgeo_utils/samples/validate_gpkg.py";

Geometry blob(std::mt19937 &rng, double x, double y, double radius)
{
    std::uniform_real_distribution<double> wobble(0.6, 1.0);
    std::vector<Coord> ring;
    for (int i = 0; i < 9; ++i) {
        const double a = 2 * M_PI * i / 9;
        ring.push_back({x + radius * wobble(rng) * std::cos(a), y + radius * wobble(rng) * std::sin(a)});
    }
    return makePolygon(ring);
}

// Polygons of mixed sizes over a region, some features without geometry.
FeatureSet areas(const std::string &name, int count, unsigned seed)
{
    FeatureSet set;
    set.name = name;
    set.kind = GeometryKind::Polygon;
    set.addField("n", FieldType::Integer);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> lon(-10, 30), lat(35, 60), size(0.001, 0.8);
    for (int i = 0; i < count; ++i) {
        Feature f;
        f.id = i + 1;
        f.values = {int64_t(i)};
        if (i % 97 != 13)
            f.geometry = blob(rng, lon(rng), lat(rng), size(rng));
        set.features.push_back(std::move(f));
    }
    return set;
}

FeatureSet points(int count, unsigned seed)
{
    FeatureSet set;
    set.name = "points";
    set.kind = GeometryKind::Point;
    set.addField("n", FieldType::Integer);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90);
    for (int i = 0; i < count; ++i) {
        Feature f;
        f.id = i + 1;
        f.values = {int64_t(i)};
        f.geometry = makePoint(lon(rng), lat(rng));
        set.features.push_back(std::move(f));
    }
    return set;
}

FeatureSet lines(int count, unsigned seed)
{
    FeatureSet set;
    set.name = "lines";
    set.kind = GeometryKind::Line;
    set.addField("n", FieldType::Integer);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> lon(0, 10), lat(40, 50), step(-0.05, 0.05);
    for (int i = 0; i < count; ++i) {
        double x = lon(rng), y = lat(rng);
        CoordList coords;
        for (int k = 0; k < 6; ++k) {
            coords.push_back({x, y});
            x += step(rng);
            y += step(rng);
        }
        Feature f;
        f.id = i + 1;
        f.values = {int64_t(i)};
        f.geometry = makeLine(coords);
        set.features.push_back(std::move(f));
    }
    return set;
}

struct Box {
    double minX, minY, maxX, maxY;
};

// Query boxes over the data: small, large, across the edges, one that
// holds nothing and one that holds everything.
std::vector<Box> queryBoxes()
{
    std::vector<Box> boxes = {{0, 40, 1, 41},       {-5, 38, 12, 52},        {29.5, 59.5, 40, 70}, {100, -80, 101, -79},
                              {-180, -90, 180, 90}, {5.25, 45, 5.26, 45.01}, {-20, 30, -9.9, 61}};
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> x(-15, 35), y(30, 62), w(0.01, 3);
    for (int i = 0; i < 20; ++i) {
        const double a = x(rng), b = y(rng);
        boxes.push_back({a, b, a + w(rng), b + w(rng)});
    }
    return boxes;
}

// A name in SQL: as an identifier, and as a text literal.
std::string identifier(const std::string &name)
{
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}
std::string literal(const std::string &name)
{
    std::string out = "'";
    for (char c : name)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

struct Database {
    explicit Database(const fs::path &path)
    {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path;
    }
    ~Database() { sqlite3_close_v2(db); }

    // Every row of a one-column query as text.
    std::vector<std::string> column(const std::string &sql, const std::vector<double> &numbers = {}) const
    {
        std::vector<std::string> out;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
            return out;
        }
        for (std::size_t i = 0; i < numbers.size(); ++i)
            sqlite3_bind_double(statement, int(i + 1), numbers[i]);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char *text = sqlite3_column_text(statement, 0);
            out.emplace_back(text != nullptr ? reinterpret_cast<const char *>(text) : "");
        }
        sqlite3_finalize(statement);
        return out;
    }

    std::set<std::string> inBox(const std::string &rtree, const Box &b) const
    {
        const std::vector<std::string> ids =
            column("SELECT id FROM " + identifier(rtree) + " WHERE maxx >= ?1 AND minx <= ?2 AND maxy >= ?3 AND miny <= ?4",
                   {b.minX, b.maxX, b.minY, b.maxY});
        return {ids.begin(), ids.end()};
    }

    sqlite3 *db = nullptr;
};

// The feature ids ogrinfo lists for a layer under a spatial filter.
std::set<long long> ogrFidsInBox(const fs::path &file, const std::string &layer, const Box &b)
{
    std::string out;
    char spat[200];
    std::snprintf(spat, sizeof spat, "-spat %.17g %.17g %.17g %.17g", b.minX, b.minY, b.maxX, b.maxY);
    EXPECT_EQ(runTool("ogrinfo -ro -q " + std::string(spat) + " " + shellQuote(file.string()) + " " + shellQuote(layer), &out), 0)
        << out;
    std::set<long long> fids;
    const std::string marker = "OGRFeature(" + layer + "):";
    for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1))
        fids.insert(std::atoll(out.c_str() + at + marker.size()));
    return fids;
}

class GeoPackageWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        VESK_REQUIRE_PROGRAM("ogrinfo", "gdal-bin");
        VESK_REQUIRE_PROGRAM("ogr2ogr", "gdal-bin");
        useSystemGdalData();
        dir = makeTempDir("gpkg");
    }

    // GDAL's own copy of `ours`, every layer indexed by GDAL, ids kept.
    fs::path gdalCopy(const fs::path &ours)
    {
        const fs::path copy = dir / ("gdal-" + ours.filename().string());
        std::string out;
        EXPECT_EQ(runTool("ogr2ogr -preserve_fid -f GPKG " + shellQuote(copy.string()) + " " + shellQuote(ours.string()), &out),
                  0)
            << out;
        return copy;
    }

    fs::path dir;
};

} // namespace

TEST_F(GeoPackageWrites, SameFeaturesAndAnIndexThatAnswersAsGdalsOwn)
{
    const FeatureSet a = areas("areas", 3000, 11);
    const FeatureSet odd = areas("it's a \"quoted\" name; DROP TABLE areas", 120, 12);
    const FeatureSet p = points(700, 13);
    const FeatureSet l = lines(400, 14);
    FeatureSet table;
    table.name = "table";
    table.addField("text", FieldType::Text);
    table.features.push_back({1, {}, {std::string("no geometry")}});
    const fs::path ours = dir / "ours.gpkg";
    std::string error;
    ASSERT_TRUE(succeeded(exportVectorFile(ours.string(), {&a, &odd, &p, &l, &table}), error)) << error;

    // ogrinfo reads every feature, each with its geometry and values.
    const std::vector<OgrLayerSummary> layers = ogrSummary(ours);
    ASSERT_EQ(layers.size(), 5u);
    EXPECT_EQ(layers[0].featureCount, 3000);
    EXPECT_EQ(layers[1].name, odd.name);
    EXPECT_EQ(layers[1].featureCount, 120);
    EXPECT_EQ(layers[2].featureCount, 700);
    EXPECT_EQ(layers[3].featureCount, 400);
    EXPECT_EQ(layers[4].featureCount, 1);
    const nlohmann::json read = ogrFeatures(ours, "areas");
    ASSERT_EQ(read["features"].size(), 3000u);
    for (std::size_t i = 0; i < a.features.size(); i += 37) {
        const nlohmann::json &f = read["features"][i];
        EXPECT_EQ(f["properties"]["n"], int64_t(i));
        EXPECT_EQ(f["geometry"].is_null(), a.features[i].geometry.isEmpty()) << i;
        if (!f["geometry"].is_null())
            EXPECT_NEAR(f["geometry"]["coordinates"][0][0][0].get<double>(), a.features[i].geometry.polygons[0][0][0].lon,
                        1e-12); // the GeoJSON text holds 15 digits
    }

    // GDAL takes the index as its own.
    std::string out;
    ASSERT_EQ(runTool("ogrinfo -ro -q -sql \"SELECT HasSpatialIndex('areas', 'geom')\" " + shellQuote(ours.string()), &out), 0)
        << out;
    EXPECT_NE(out.find("= 1"), std::string::npos) << out;

    // Box queries: through SQLite on the index itself and through GDAL's
    // spatial filter, the same answers as GDAL's index of a copy.
    const fs::path theirs = gdalCopy(ours);
    const Database ourDb(ours), theirDb(theirs);
    const std::vector<std::string> rtrees = {"rtree_areas_geom", "rtree_" + odd.name + "_geom", "rtree_points_geom",
                                             "rtree_lines_geom"};
    for (const std::string &rtree : rtrees) {
        EXPECT_EQ(ourDb.column("SELECT rtreecheck(" + literal(rtree) + ")"), std::vector<std::string>{"ok"}) << rtree;
        EXPECT_EQ(ourDb.column("SELECT count(*) FROM " + identifier(rtree)),
                  theirDb.column("SELECT count(*) FROM " + identifier(rtree)))
            << rtree;
        for (const Box &b : queryBoxes())
            EXPECT_EQ(ourDb.inBox(rtree, b), theirDb.inBox(rtree, b)) << rtree << " " << b.minX << " " << b.minY;
    }
    EXPECT_EQ(ourDb.column("SELECT count(*) FROM rtree_areas_geom"), std::vector<std::string>{"2969"}); // 31 without geometry
    EXPECT_EQ(ourDb.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    for (const Box &b : {Box{0, 40, 1, 41}, Box{-5, 38, 12, 52}, Box{29.5, 59.5, 40, 70}}) {
        const std::set<long long> fids = ogrFidsInBox(ours, "areas", b);
        EXPECT_EQ(fids, ogrFidsInBox(theirs, "areas", b));
        EXPECT_FALSE(fids.empty());
    }

    if (fs::exists(kValidator)) {
        EXPECT_EQ(runTool("/usr/bin/python3 " + std::string(kValidator) + " " + shellQuote(ours.string()), &out), 0) << out;
    }
}

// Trees of every depth, and counts around the node capacity (51 cells a
// node in a file of 4 KiB pages): the same answers as GDAL's index.
TEST_F(GeoPackageWrites, PackedTreesOfEveryDepth)
{
    for (const int count : {0, 1, 50, 51, 52, 103, 2601, 2602, 12000}) {
        SCOPED_TRACE(count);
        const fs::path ours = dir / ("n" + std::to_string(count) + ".gpkg");
        const FeatureSet set = points(count, unsigned(count) + 5);
        std::string error;
        ASSERT_TRUE(succeeded(exportFeatureSet(ours.string(), set), error)) << error;
        const fs::path theirs = gdalCopy(ours);
        const Database ourDb(ours), theirDb(theirs);
        EXPECT_EQ(ourDb.column("SELECT rtreecheck('rtree_points_geom')"), std::vector<std::string>{"ok"});
        EXPECT_EQ(ourDb.column("SELECT count(*) FROM rtree_points_geom"), std::vector<std::string>{std::to_string(count)});
        for (const Box &b : {Box{-180, -90, 180, 90}, Box{-30, -20, 40, 10}, Box{100, 50, 101, 51}, Box{0, 0, 0, 0}})
            EXPECT_EQ(ourDb.inBox("rtree_points_geom", b), theirDb.inBox("rtree_points_geom", b));
        if (fs::exists(kValidator)) {
            std::string out;
            EXPECT_EQ(runTool("/usr/bin/python3 " + std::string(kValidator) + " " + shellQuote(ours.string()), &out), 0) << out;
        }
    }
}

// The triggers keep the index in step when GDAL edits the file later.
TEST_F(GeoPackageWrites, LaterEditsKeepTheIndex)
{
    const fs::path ours = dir / "edit.gpkg";
    const FeatureSet set = areas("areas", 200, 21);
    std::string error;
    ASSERT_TRUE(succeeded(exportFeatureSet(ours.string(), set), error)) << error;
    std::string out;
    ASSERT_EQ(runTool("ogrinfo -q -sql \"DELETE FROM areas WHERE fid = 7\" " + shellQuote(ours.string()), &out), 0) << out;
    ASSERT_EQ(runTool("ogrinfo -q -sql \"UPDATE areas SET geom = (SELECT geom FROM areas WHERE fid = 9) WHERE fid = 8\" " +
                          shellQuote(ours.string()),
                      &out),
              0)
        << out;
    const fs::path extra = dir / "extra.geojson";
    writeFile(extra, R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":999},)"
                     R"("geometry":{"type":"Polygon","coordinates":[[[170,-50],[171,-50],[171,-49],[170,-50]]]}}]})");
    ASSERT_EQ(runTool("ogr2ogr -append -nln areas " + shellQuote(ours.string()) + " " + shellQuote(extra.string()), &out), 0)
        << out;
    const Database db(ours);
    EXPECT_EQ(db.column("SELECT rtreecheck('rtree_areas_geom')"), std::vector<std::string>{"ok"});
    EXPECT_EQ(db.column("SELECT count(*) FROM rtree_areas_geom WHERE id = 7"), std::vector<std::string>{"0"});
    EXPECT_EQ(db.column("SELECT minx || ' ' || maxx || ' ' || miny || ' ' || maxy FROM rtree_areas_geom WHERE id = 8"),
              db.column("SELECT minx || ' ' || maxx || ' ' || miny || ' ' || maxy FROM rtree_areas_geom WHERE id = 9"));
    EXPECT_EQ(db.inBox("rtree_areas_geom", {170.2, -49.9, 170.3, -49.8}), std::set<std::string>{"201"});
}

// A table that already has its index is refused, and the file keeps what
// it had.
TEST_F(GeoPackageWrites, AnIndexIsNotWrittenTwice)
{
    const fs::path ours = dir / "twice.gpkg";
    std::string error;
    ASSERT_TRUE(succeeded(exportFeatureSet(ours.string(), points(60, 3)), error)) << error;
    GeoPackageTableBoxes again{"points", "geom", "fid", {{1, 0, 1, 0, 1}}};
    const vesk::base::Status twice = addGeoPackageSpatialIndexes(ours.string(), {again});
    ASSERT_TRUE(twice.failed());
    EXPECT_EQ(twice.error().rfind("the spatial index could not be written: ", 0), 0u) << twice.error();
    const Database db(ours);
    EXPECT_EQ(db.column("SELECT rtreecheck('rtree_points_geom')"), std::vector<std::string>{"ok"});
    EXPECT_EQ(db.column("SELECT count(*) FROM rtree_points_geom"), std::vector<std::string>{"60"});
}

namespace {

// Runs `work` in a child process and returns its exit status (-signal when
// it was killed). `kill` decides, polled every few milliseconds while the
// child runs, whether to kill it now.
int inChild(const std::function<int()> &work, const std::function<bool()> &kill = {})
{
    const pid_t child = fork();
    if (child == 0)
        _exit(work());
    int status = 0;
    while (true) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (kill && kill()) {
            ::kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The size of the largest file under `folder`'s hidden staging folders.
std::uintmax_t stagedBytes(const fs::path &folder)
{
    std::uintmax_t most = 0;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        if (it->path().string().find(".vesk-export-") != std::string::npos && it->is_regular_file(ignored))
            most = std::max(most, it->file_size(ignored));
    return most;
}

} // namespace

// The disk filling up under the write (a file size limit in a child): the
// export fails, the old file stays as it was and nothing else is left.
TEST_F(GeoPackageWrites, DiskFullLeavesTheOldFile)
{
    const fs::path target = dir / "full.gpkg";
    std::string error;
    ASSERT_TRUE(succeeded(exportFeatureSet(target.string(), points(10, 1)), error)) << error;
    const std::string before = readFile(target);
    const FeatureSet big = areas("areas", 20000, 31);
    const fs::path whole = dir / "whole" / "full.gpkg";
    fs::create_directories(whole.parent_path());
    ASSERT_TRUE(succeeded(exportFeatureSet(whole.string(), big), error)) << error;
    const std::uintmax_t size = fs::file_size(whole);
    fs::remove_all(whole.parent_path());
    // Limits through the write: the rows, the index after them, the close.
    for (const double part : {0.05, 0.5, 0.9, 0.99}) {
        const rlim_t limit = rlim_t(double(size) * part);
        SCOPED_TRACE(limit);
        const int status = inChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit cap{limit, limit};
            setrlimit(RLIMIT_FSIZE, &cap);
            return exportFeatureSet(target.string(), big).failed() ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "the export reported success";
        EXPECT_EQ(readFile(target), before);
        EXPECT_EQ(folderListing(dir), std::vector<std::string>{"full.gpkg"});
    }
}

// The process killed at moments through the write: under the final name
// there is either nothing (a new file) or the old file as it was, never a
// part; once a write finishes, the file is whole.
TEST_F(GeoPackageWrites, KilledWriteLeavesNoHalfFile)
{
    const FeatureSet big = areas("areas", 60000, 41);
    const fs::path fresh = dir / "fresh.gpkg";
    const fs::path old = dir / "old.gpkg";
    std::string error;
    ASSERT_TRUE(succeeded(exportFeatureSet(old.string(), points(10, 2)), error)) << error;
    const std::string before = readFile(old);
    int killed = 0;
    for (const std::uintmax_t killAt : {std::uintmax_t(1), std::uintmax_t(2) << 20, std::uintmax_t(5) << 20}) {
        SCOPED_TRACE(killAt);
        for (const fs::path &target : {fresh, old}) {
            const int status = inChild([&] { return exportFeatureSet(target.string(), big).failed() ? 1 : 0; },
                                       [&] { return stagedBytes(dir) >= killAt; });
            // What a killed write left in its own folder goes before the next.
            for (const fs::directory_entry &entry : fs::directory_iterator(dir))
                if (entry.path().filename().string().find(".vesk-export-") != std::string::npos)
                    fs::remove_all(entry.path());
            if (status == 0) {
                fs::remove(fresh);
                continue; // finished before the kill
            }
            ++killed;
            EXPECT_EQ(status, -SIGKILL);
            if (target == fresh)
                EXPECT_FALSE(fs::exists(fresh));
            else
                EXPECT_EQ(readFile(old), before);
        }
    }
    EXPECT_GE(killed, 4);
    ASSERT_TRUE(succeeded(exportFeatureSet(fresh.string(), big), error)) << error;
    const std::vector<OgrLayerSummary> layers = ogrSummary(fresh);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].featureCount, 60000);
}

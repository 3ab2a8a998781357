// Terrain products against gdaldem, contours against gdal_contour and the
// inverse-distance surface against gdal_grid, on the same data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sys/wait.h>
#include <unistd.h>

#include "geoprocessing/engine/Contours.h"
#include "geoprocessing/engine/GdalMemory.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/Interpolation.h"
#include "geoprocessing/engine/TerrainFiles.h"
#include "geoprocessing/engine/TerrainProducts.h"
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
using vesk::test::valueOf;
namespace fs = std::filesystem;

namespace {

using vesk::test::shellQuote;

struct Closer {
    void operator()(GDALDataset *d) const { GDALClose(GDALDataset::ToHandle(d)); }
};
using Dataset = std::unique_ptr<GDALDataset, Closer>;

// Hills and a valley with some fine texture: no flat cells, every slope
// direction, heights from about 100 to 900 m.
vesk::geoprocessing::Grid terrain(int columns, int rows)
{
    vesk::geoprocessing::Grid g;
    g.columns = columns;
    g.rows = rows;
    // Square cells: gdaldem's aspect takes the height differences as they
    // are, without the cell sizes, so it agrees only where they are equal.
    const double midLat = 46.0 + 0.0004 * (rows - 1) / 2;
    const double lonStep = 0.0004 / std::cos(midLat * 3.141592653589793 / 180);
    g.bounds = {8.0, 46.0, 8.0 + lonStep * (columns - 1), 46.0 + 0.0004 * (rows - 1)};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const double x = c / double(columns - 1);
            const double y = r / double(rows - 1);
            g.samples.push_back(float(500 + 300 * std::sin(5.1 * x) * std::cos(3.7 * y) + 80 * std::sin(17 * x * y) +
                                      12 * std::cos(41 * x + 13 * y) + 0.5 * c));
        }
    }
    return g;
}

// The grid as a GeoTIFF: with `metres` the pixels are the grid's cell sizes
// in metres (what gdaldem measures with), otherwise degrees with each
// sample at its pixel's centre.
fs::path writeGrid(const vesk::geoprocessing::Grid &g, const fs::path &path, bool metres)
{
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    Dataset d(driver->Create(path.c_str(), g.columns, g.rows, 1, GDT_Float32, nullptr));
    if (metres) {
        double transform[6] = {0, g.cellWidthMetres(), 0, 0, 0, -g.cellHeightMetres()};
        d->SetGeoTransform(transform);
    } else {
        const double w = (g.bounds.maxX - g.bounds.minX) / (g.columns - 1);
        const double h = (g.bounds.maxY - g.bounds.minY) / (g.rows - 1);
        double transform[6] = {g.bounds.minX - w / 2, w, 0, g.bounds.maxY + h / 2, 0, -h};
        d->SetGeoTransform(transform);
    }
    std::vector<float> copy = g.samples;
    EXPECT_EQ(d->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, g.columns, g.rows, copy.data(), g.columns, g.rows, GDT_Float32, 0, 0,
                                            nullptr),
              CE_None);
    return path;
}

std::vector<float> readBand(const fs::path &path, int columns, int rows)
{
    Dataset d(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    if (!d)
        return {};
    std::vector<float> out(std::size_t(columns) * rows);
    if (d->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, columns, rows, out.data(), columns, rows, GDT_Float32, 0, 0, nullptr) !=
        CE_None)
        return {};
    return out;
}

bool haveTools()
{
    return vesk::test::haveProgram("gdaldem") && vesk::test::haveProgram("gdal_contour") && vesk::test::haveProgram("gdal_grid");
}

#define REQUIRE_TOOLS()                                                                                                          \
    if (!haveTools())                                                                                                            \
    VESK_MISSING_TOOL() << "gdal-bin is missing (scripts/packages.txt lists it)"

} // namespace

TEST(GdaldemReference, TerrainProductsOnInteriorCells)
{
    REQUIRE_TOOLS();
    ensureGdalSetup();
    // The small grid is worked on one thread; the large one is split into
    // bands of rows worked on threads of their own, whose seams must not show.
    for (const auto &[columns, rows] : {std::pair{64, 48}, std::pair{1024, 640}}) {
        SCOPED_TRACE(testing::Message() << columns << " x " << rows);
        const vesk::geoprocessing::Grid dem = terrain(columns, rows);
        const fs::path dir = vesk::test::makeTempDir("dem");
        const fs::path input = writeGrid(dem, dir / "dem.tif", true);
        struct Product {
            int kind;
            std::string arguments;
            double tolerance;
        };
        // gdaldem writes hillshade as bytes 1 + 254 × brightness (1 also for
        // shade); TRI as the mean absolute difference with -alg Wilson. Its
        // aspect ignores the cell sizes, and the large grid's gentle slopes
        // make that show beyond the tolerance: the other products find its
        // seams.
        const Product products[] = {
            {1, "slope", 1e-3},
            {2, "aspect", 0.01},
            {3, "roughness", 1e-3},
            {4, "TRI -alg Wilson", 1e-3},
            {5, "TPI", 1e-3},
            {0, "hillshade -az 315 -alt 45", 0.6},
            {0, "hillshade -az 120 -alt 30 -z 3", 0.6},
        };
        for (const Product &p : products) {
            if (p.kind == 2 && columns > 64)
                continue;
            const fs::path output = dir / ("out" + std::to_string(&p - products) + ".tif");
            const std::string command =
                "gdaldem " + p.arguments + " -q " + shellQuote(input.string()) + " " + shellQuote(output.string());
            ASSERT_EQ(vesk::test::runCommand(command), 0) << command;
            const std::vector<float> theirs = readBand(output, dem.columns, dem.rows);
            ASSERT_EQ(theirs.size(), dem.samples.size()) << p.arguments;
            double azimuth = 315, altitude = 45, z = 1;
            if (p.arguments.find("-az 120") != std::string::npos) {
                azimuth = 120;
                altitude = 30;
                z = 3;
            }
            const vesk::geoprocessing::Grid ours =
                valueOf(vesk::geoprocessing::terrainProduct(dem, p.kind, azimuth, altitude, z));
            int compared = 0;
            int mismatches = 0;
            for (int r = 1; r + 1 < dem.rows; ++r) {
                for (int c = 1; c + 1 < dem.columns; ++c) {
                    const std::size_t i = std::size_t(r) * dem.columns + c;
                    double mine = ours.samples[i];
                    double reference = theirs[i];
                    if (p.kind == 0) {
                        if (reference <= 1.0) // shaded: theirs 1, ours 0
                            continue;
                        reference = (reference - 1) / 254 * 255;
                    }
                    if (std::abs(mine - reference) > p.tolerance && ++mismatches <= 5)
                        ADD_FAILURE() << p.arguments << " at " << c << ", " << r << ": " << mine << " vs " << reference;
                    ++compared;
                }
            }
            EXPECT_EQ(mismatches, 0) << p.arguments;
            EXPECT_GT(compared, (dem.columns - 2) * (dem.rows - 2) / 2) << p.arguments;
        }
    }
}

TEST(GdaldemReference, HolesAndEdgesOnEveryPath)
{
    // Single holes, a block of holes, a hole on the edge and a column of
    // them: cells whose nine samples are numbers take the fast interior
    // path, the others (edges, neighbours of holes) the careful one. The
    // oracle is gdaldem -compute_edges, which counts a missing neighbour as
    // the centre's height as ours does, run on the grid with its edge
    // samples repeated once around it, so its interior is our whole grid.
    // The same products are then made from file to file in strips of a few
    // rows and must equal the in-memory ones bit for bit.
    REQUIRE_TOOLS();
    ensureGdalSetup();
    const int columns = 203, rows = 157;
    vesk::geoprocessing::Grid dem = terrain(columns, rows);
    const float hole = std::nanf("");
    const auto set = [&dem](int c, int r, float v) { dem.samples[std::size_t(r) * dem.columns + c] = v; };
    for (int k = 0; k < 40; ++k)
        set(3 + (k * 37) % (columns - 6), 2 + (k * 53) % (rows - 4), hole);
    for (int r = 60; r < 66; ++r)
        for (int c = 90; c < 101; ++c)
            set(c, r, hole);
    set(0, 30, hole);
    set(columns - 1, 0, hole);
    for (int r = 100; r < rows; ++r)
        set(150, r, hole);

    vesk::geoprocessing::Grid padded;
    padded.columns = columns + 2;
    padded.rows = rows + 2;
    padded.bounds = dem.bounds;
    for (int r = -1; r <= rows; ++r)
        for (int c = -1; c <= columns; ++c) {
            const float v = dem.sampleAt(c, r);
            padded.samples.push_back(std::isnan(v) ? -32768.0f : v);
        }
    const fs::path dir = vesk::test::makeTempDir("holes");
    const fs::path input = dir / "padded.tif";
    {
        GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GTiff");
        Dataset d(driver->Create(input.c_str(), padded.columns, padded.rows, 1, GDT_Float32, nullptr));
        double transform[6] = {0, dem.cellWidthMetres(), 0, 0, 0, -dem.cellHeightMetres()};
        d->SetGeoTransform(transform);
        d->GetRasterBand(1)->SetNoDataValue(-32768);
        ASSERT_EQ(d->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, padded.columns, padded.rows, padded.samples.data(),
                                                padded.columns, padded.rows, GDT_Float32, 0, 0, nullptr),
                  CE_None);
    }
    // The unpadded grid as a file for our strips, no data as NaN.
    const fs::path plain = writeGrid(dem, dir / "plain.tif", true);

    struct Product {
        int kind;
        std::string arguments;
        double tolerance;
    };
    const Product products[] = {
        {1, "slope", 1e-3},
        {3, "roughness", 1e-3},
        {4, "TRI -alg Wilson", 1e-3},
        {5, "TPI", 1e-3},
        {0, "hillshade -az 315 -alt 45", 0.6},
    };
    for (const Product &p : products) {
        SCOPED_TRACE(p.arguments);
        const fs::path output = dir / ("out" + std::to_string(&p - products) + ".tif");
        const std::string command =
            "gdaldem " + p.arguments + " -compute_edges -q " + shellQuote(input.string()) + " " + shellQuote(output.string());
        ASSERT_EQ(vesk::test::runCommand(command), 0) << command;
        const std::vector<float> theirs = readBand(output, padded.columns, padded.rows);
        ASSERT_EQ(theirs.size(), padded.samples.size());
        const vesk::geoprocessing::Grid ours = valueOf(vesk::geoprocessing::terrainProduct(dem, p.kind, 315, 45, 1));
        ASSERT_EQ(ours.samples.size(), dem.samples.size());
        int compared = 0, nearHoles = 0, mismatches = 0;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const std::size_t i = std::size_t(r) * columns + c;
                const double mine = ours.samples[i];
                if (std::isnan(dem.samples[i])) {
                    EXPECT_TRUE(std::isnan(mine)) << c << ", " << r;
                    continue;
                }
                double reference = theirs[std::size_t(r + 1) * padded.columns + std::size_t(c + 1)];
                if (p.kind == 0) {
                    if (reference <= 1.0)
                        continue;
                    reference = (reference - 1) / 254 * 255;
                }
                bool holeNear = false;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        holeNear |= std::isnan(dem.sampleAt(c + dc, r + dr));
                nearHoles += holeNear ? 1 : 0;
                if (!(std::abs(mine - reference) <= p.tolerance) && ++mismatches <= 5)
                    ADD_FAILURE() << "at " << c << ", " << r << ": " << mine << " vs " << reference;
                ++compared;
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(compared, columns * rows * 3 / 4);
        EXPECT_GT(nearHoles, 300);

        // From file to file in strips of five rows (the bound fits seven
        // rows of input and output together), and then refused when even
        // four rows do not fit.
        const fs::path stripped = dir / ("strips" + std::to_string(&p - products) + ".tif");
        const vesk::base::Status made = vesk::geoprocessing::terrainProductFile(plain.string(), stripped.string(), p.kind, 315,
                                                                                45, 1, std::size_t(12) * columns * sizeof(float));
        ASSERT_TRUE(made.ok()) << made.error();
        const std::vector<float> fromStrips = readBand(stripped, columns, rows);
        ASSERT_EQ(fromStrips.size(), ours.samples.size());
        int different = 0;
        for (std::size_t i = 0; i < fromStrips.size(); ++i)
            different += std::memcmp(&fromStrips[i], &ours.samples[i], sizeof(float)) != 0 &&
                         !(std::isnan(fromStrips[i]) && std::isnan(ours.samples[i]));
        EXPECT_EQ(different, 0);
    }
    // A raster in degrees of a geographic reference system is measured in
    // metres as the grid measures itself.
    {
        const fs::path degrees = writeGrid(dem, dir / "degrees.tif", false);
        Dataset d(GDALDataset::Open(degrees.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ASSERT_TRUE(d);
        OGRSpatialReference wgs84;
        wgs84.importFromEPSG(4326);
        d->SetSpatialRef(&wgs84);
        d.reset();
        const fs::path sloped = dir / "degrees-slope.tif";
        ASSERT_TRUE(vesk::geoprocessing::terrainProductFile(degrees.string(), sloped.string(), 1, 315, 45, 1).ok());
        const std::vector<float> fromFile = readBand(sloped, columns, rows);
        const vesk::geoprocessing::Grid inMemory = valueOf(vesk::geoprocessing::terrainProduct(dem, 1, 315, 45, 1));
        ASSERT_EQ(fromFile.size(), inMemory.samples.size());
        int far = 0;
        for (std::size_t i = 0; i < fromFile.size(); ++i)
            far += !(std::abs(fromFile[i] - inMemory.samples[i]) <= 1e-4) &&
                   !(std::isnan(fromFile[i]) && std::isnan(inMemory.samples[i]));
        EXPECT_EQ(far, 0);
    }
    const vesk::base::Status refused = vesk::geoprocessing::terrainProductFile(
        plain.string(), (dir / "refused.tif").string(), 1, 315, 45, 1, std::size_t(3) * columns * sizeof(float));
    EXPECT_EQ(refused.error(), "the grid is too large for a terrain product");
    EXPECT_FALSE(fs::exists(dir / "refused.tif"));
    const vesk::base::Status over = vesk::geoprocessing::terrainProductFile(plain.string(), plain.string(), 1, 315, 45, 1);
    EXPECT_EQ(over.error(), "the product cannot be written over its elevation");
    EXPECT_EQ(readBand(plain, columns, rows).size(), dem.samples.size());
}

// The same elevation in the layouts a GeoTIFF may hold it (strips of one
// row, strips of seven rows whose edges the work's strips cut, square
// tiles, 16-bit integers): the products are equal bit for bit, however
// the rows reach the work and however the strips fall.
TEST(TerrainFiles, EveryLayoutGivesTheSameProduct)
{
    REQUIRE_TOOLS();
    ensureGdalSetup();
    const int columns = 97, rows = 83;
    vesk::geoprocessing::Grid dem = terrain(columns, rows);
    for (float &z : dem.samples)
        z = std::round(z); // what 16-bit integers hold exactly
    const fs::path dir = vesk::test::makeTempDir("layouts");
    const fs::path plain = writeGrid(dem, dir / "plain.tif", true);
    const std::vector<std::pair<const char *, const char *>> layouts = {
        {"strips7", "-co BLOCKYSIZE=7"},
        {"tiles", "-co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16"},
        {"int16", "-ot Int16"},
        {"int16tiles", "-ot Int16 -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=32"},
    };
    for (const int kind : {0, 1, 6}) {
        SCOPED_TRACE(kind);
        const fs::path reference = dir / ("reference-" + std::to_string(kind) + ".tif");
        ASSERT_TRUE(vesk::geoprocessing::terrainProductFile(plain.string(), reference.string(), kind, 315, 45, 1).ok());
        const std::vector<float> expected = readBand(reference, columns, rows);
        ASSERT_EQ(expected.size(), dem.samples.size());
        for (const auto &[name, options] : layouts) {
            const fs::path input = dir / (std::string(name) + ".tif");
            if (!fs::exists(input))
                ASSERT_EQ(vesk::test::runCommand("gdal_translate -q " + std::string(options) + " " + shellQuote(plain.string()) +
                                                 " " + shellQuote(input.string())),
                          0);
            // Strips of five rows, then the whole grid at once.
            for (const std::size_t bound : {std::size_t(12) * columns * sizeof(float), vesk::geoprocessing::terrainStripBytes}) {
                SCOPED_TRACE(testing::Message() << name << ", bound " << bound);
                const fs::path product = dir / (std::string(name) + "-product.tif");
                const vesk::base::Status made =
                    vesk::geoprocessing::terrainProductFile(input.string(), product.string(), kind, 315, 45, 1, bound);
                ASSERT_TRUE(made.ok()) << made.error();
                const std::vector<float> got = readBand(product, columns, rows);
                ASSERT_EQ(got.size(), expected.size());
                EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
            }
        }
    }
}

// A product is written under a name of its own and takes the target's
// name only when whole: refused or killed halfway, the older product at
// the target stays as it was (a new target stays absent); a finished one
// replaces it. Nothing but the products is left under the folder's names.
TEST(TerrainFiles, CutWritesLeaveNoPartOfAProduct)
{
    REQUIRE_TOOLS();
    ensureGdalSetup();
    const fs::path dir = vesk::test::makeTempDir("cut");
    const vesk::geoprocessing::Grid small = terrain(40, 30);
    const fs::path smallInput = writeGrid(small, dir / "small.tif", true);
    const fs::path target = dir / "slope.tif";
    ASSERT_TRUE(vesk::geoprocessing::terrainProductFile(smallInput.string(), target.string(), 1, 315, 45, 1).ok());
    const std::string before = vesk::test::readFile(target);

    // Refused for its memory bound: the old product stays.
    const vesk::base::Status refused = vesk::geoprocessing::terrainProductFile(smallInput.string(), target.string(), 0, 315, 45,
                                                                               1, std::size_t(3) * 40 * sizeof(float));
    EXPECT_EQ(refused.error(), "the grid is too large for a terrain product");
    EXPECT_EQ(vesk::test::readFile(target), before);

    // Killed while the rows are written, over the old product and to a
    // new name.
    const vesk::geoprocessing::Grid big = terrain(2400, 2400);
    const fs::path bigInput = writeGrid(big, dir / "big.tif", true);
    const fs::path fresh = dir / "fresh.tif";
    const auto partialBytes = [&dir] {
        std::uintmax_t most = 0;
        std::error_code ignored;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir, ignored))
            if (entry.path().filename().string().find(".vesk-partial-") != std::string::npos)
                most = std::max(most, entry.file_size(ignored));
        return most;
    };
    int killed = 0;
    for (const fs::path &to : {target, fresh}) {
        const pid_t child = fork();
        if (child == 0)
            _exit(vesk::geoprocessing::terrainProductFile(bigInput.string(), to.string(), 0, 315, 45, 1,
                                                          std::size_t(64) * 2400 * sizeof(float))
                          .ok()
                      ? 0
                      : 1);
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (partialBytes() > (std::uintmax_t(4) << 20)) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (WIFSIGNALED(status)) {
            ++killed;
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
        }
        for (const fs::directory_entry &entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().find(".vesk-partial-") != std::string::npos)
                fs::remove(entry.path());
    }
    EXPECT_EQ(killed, 2) << "a write finished before it could be cut";
    EXPECT_EQ(vesk::test::readFile(target), before);
    EXPECT_FALSE(fs::exists(fresh));

    // Finished: the new product replaces the old one, with nothing beside.
    ASSERT_TRUE(vesk::geoprocessing::terrainProductFile(smallInput.string(), target.string(), 0, 315, 45, 1).ok());
    EXPECT_NE(vesk::test::readFile(target), before);
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.tif", "slope.tif", "small.tif"}));
}

TEST(GdalContourReference, SameLinesAtTheSamePlaces)
{
    REQUIRE_TOOLS();
    ensureGdalSetup();
    // The small grid is traced in one pass; the large one (a million cells
    // and more) by threads each tracing a share of the levels, with holes
    // that lines must end at.
    for (const auto &[columns, rows] : {std::pair{60, 40}, std::pair{1100, 1000}}) {
        SCOPED_TRACE(testing::Message() << columns << " x " << rows);
        vesk::geoprocessing::Grid dem = terrain(columns, rows);
        dem.samples[std::size_t(rows / 2 * columns + columns / 2)] = std::nanf(""); // a hole, as no data to both
        for (int k = 0; k < 30 && columns > 100; ++k)
            dem.samples[std::size_t((k * 97 % rows) * columns + k * 131 % columns)] = std::nanf("");
        const fs::path dir = vesk::test::makeTempDir("contour");
        vesk::geoprocessing::Grid forTool = dem;
        for (float &v : forTool.samples)
            if (std::isnan(v))
                v = -32768;
        const fs::path input = writeGrid(forTool, dir / "dem.tif", false);
        const fs::path output = dir / "lines.gpkg";
        const std::string command = "gdal_contour -q -snodata -32768 -i 25 -off 5 -a elev " + shellQuote(input.string()) + " " +
                                    shellQuote(output.string());
        ASSERT_EQ(vesk::test::runCommand(command), 0) << command;

        std::string error;
        const FeatureSet ours = valueOf(vesk::geoprocessing::contours(dem, 25, 5, 4), error);
        ASSERT_TRUE(error.empty()) << error;

        // Per level: the number of lines and every vertex, in order.
        std::map<double, std::vector<std::vector<Coord>>> theirs;
        {
            Dataset d(GDALDataset::Open(output.c_str(), GDAL_OF_VECTOR));
            ASSERT_TRUE(d);
            OGRLayer *layer = d->GetLayer(0);
            for (auto &feature : *layer) {
                const Geometry g = fromOgr(feature->GetGeometryRef(), GeometryKind::Line);
                for (const auto &part : g.parts)
                    theirs[feature->GetFieldAsDouble("elev")].emplace_back(part);
            }
        }
        std::map<double, std::vector<std::vector<Coord>>> mine;
        for (const Feature &f : ours.features)
            for (const auto &part : f.geometry.parts)
                mine[std::get<double>(f.values[0])].emplace_back(part);
        ASSERT_EQ(mine.size(), theirs.size());
        ASSERT_GT(mine.size(), 10u);
        for (const auto &[level, lines] : theirs) {
            ASSERT_EQ(mine[level].size(), lines.size()) << level;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                ASSERT_EQ(mine[level][k].size(), lines[k].size()) << level;
                for (std::size_t i = 0; i < lines[k].size(); ++i) {
                    EXPECT_NEAR(mine[level][k][i].lon, lines[k][i].lon, 1e-9);
                    EXPECT_NEAR(mine[level][k][i].lat, lines[k][i].lat, 1e-9);
                }
            }
        }
        for (const Feature &f : ours.features) {
            const double level = std::get<double>(f.values[0]);
            const bool index = std::fmod(std::round((level - 5) / 25), 4.0) == 0;
            EXPECT_EQ(std::get<vesk::gis::Text>(f.values[1]), index ? "Index" : "Intermediate");
        }
    }
}

TEST(GdalGridReference, InverseDistanceOnTheGridNodes)
{
    REQUIRE_TOOLS();
    ensureGdalSetup();
    // Scattered points with a measured value, and the node lattice the
    // surface is placed on.
    FeatureSet layer;
    layer.kind = GeometryKind::Point;
    layer.fields = {{"depth", FieldType::Double}};
    const Bounds box{-1.02, 51.3, -0.98, 51.33};
    for (int i = 0; i < 60; ++i) {
        Feature f;
        const double lon = box.minX + (box.maxX - box.minX) * std::fmod(i * 0.618034, 1.0);
        const double lat = box.minY + (box.maxY - box.minY) * std::fmod(i * 0.414214 + 0.1, 1.0);
        f.geometry = makePoint(lon, lat);
        f.values = {Value(10 + 5 * std::sin(i * 0.9) + i * 0.1)};
        layer.features.push_back(f);
    }
    const int columns = 40, rows = 30;
    const double radius = 900;
    std::string error;
    const vesk::geoprocessing::Grid ours =
        valueOf(vesk::geoprocessing::interpolateIdw(layer, 0, box, columns, rows, 2, radius), error);
    ASSERT_TRUE(error.empty()) << error;

    // The same points in the same local metres, and an extent reaching half
    // a node spacing beyond the box so that gdal_grid's cell centres are
    // the grid's nodes.
    const double kx = vesk::gis::measures::metresPerDegree * std::cos(vesk::gis::measures::toRadians((box.minY + box.maxY) / 2));
    const double width = (box.maxX - box.minX) * kx;
    const double height = (box.maxY - box.minY) * vesk::gis::measures::metresPerDegree;
    const double dx = width / (columns - 1), dy = height / (rows - 1);
    const fs::path dir = vesk::test::makeTempDir("grid");
    std::string csv = "x,y,z\n";
    for (const Feature &f : layer.features) {
        const Coord c = f.geometry.parts[0][0];
        csv += vesk::geoprocessing::gdalNumber((c.lon - box.minX) * kx, 17) + "," +
               vesk::geoprocessing::gdalNumber((c.lat - box.minY) * vesk::gis::measures::metresPerDegree, 17) + "," +
               vesk::geoprocessing::gdalNumber(std::get<double>(f.values[0]), 17) + "\n";
    }
    vesk::test::writeFile(dir / "points.csv", csv);
    vesk::test::writeFile(dir / "points.vrt", "<OGRVRTDataSource><OGRVRTLayer name=\"points\"><SrcDataSource>" +
                                                  (dir / "points.csv").string() +
                                                  "</SrcDataSource><GeometryType>wkbPoint</GeometryType>"
                                                  "<GeometryField encoding=\"PointFromColumns\" x=\"x\" y=\"y\" z=\"z\"/>"
                                                  "</OGRVRTLayer></OGRVRTDataSource>");
    const std::string extent =
        "-txe " + vesk::geoprocessing::gdalNumber(-dx / 2, 17) + " " + vesk::geoprocessing::gdalNumber(width + dx / 2, 17) +
        " -tye " + vesk::geoprocessing::gdalNumber(height + dy / 2, 17) + " " + vesk::geoprocessing::gdalNumber(-dy / 2, 17) +
        " -outsize " + std::to_string(columns) + " " + std::to_string(rows);
    const fs::path output = dir / "idw.tif";
    const std::string command = "gdal_grid -q -ot Float32 -a invdistnn:power=2:radius=900:max_points=16:min_points=1:"
                                "nodata=-3.0e38 " +
                                extent + " -l points " + shellQuote((dir / "points.vrt").string()) + " " +
                                shellQuote(output.string());
    ASSERT_EQ(vesk::test::runCommand(command), 0) << command;
    const std::vector<float> theirs = readBand(output, columns, rows);
    ASSERT_EQ(theirs.size(), ours.samples.size());
    int holes = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        if (theirs[i] < -1e37f) {
            EXPECT_TRUE(std::isnan(ours.samples[i])) << i;
            ++holes;
        } else {
            EXPECT_NEAR(ours.samples[i], theirs[i], 1e-4) << i;
        }
    }
    EXPECT_LT(holes, int(theirs.size()));
}

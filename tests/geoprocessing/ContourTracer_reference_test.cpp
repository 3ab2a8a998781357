// The contour tracer against GDAL's contour generator: gdal_contour on
// fixed grids, and the generator gdal_contour runs on many small random
// grids with holes, flat areas and samples exactly on a level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "geoprocessing/engine/ContourTracer.h"
#include "geoprocessing/engine/Contours.h"
#include "geoprocessing/engine/GdalMemory.h"
#include "gis/GdalHandles.h"
#include "gis/GdalSetup.h"
#include "gis/OgrGeometry.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

using namespace vesk::gis;
using vesk::geoprocessing::Grid;
using vesk::test::valueOf;
namespace fs = std::filesystem;

namespace {

// Lines per level, each as its vertices in order.
using LinesByLevel = std::map<double, std::vector<std::vector<Coord>>>;

LinesByLevel byLevel(const FeatureSet &set)
{
    LinesByLevel out;
    for (const Feature &f : set.features)
        for (const auto &part : f.geometry.parts)
            out[std::get<double>(f.values[0])].emplace_back(part.begin(), part.end());
    return out;
}

// The level and first vertex of every line, in the order handed back.
using LineOrder = std::vector<std::pair<double, Coord>>;

LineOrder orderOf(const FeatureSet &set)
{
    LineOrder out;
    for (const Feature &f : set.features)
        out.emplace_back(std::get<double>(f.values[0]), f.geometry.parts[0][0]);
    return out;
}

struct Layer {
    LinesByLevel lines;
    LineOrder order;
};

Layer readLayer(OGRLayer *layer)
{
    Layer out;
    layer->ResetReading();
    for (auto &feature : *layer) {
        const Geometry g = fromOgr(feature->GetGeometryRef(), GeometryKind::Line);
        const double level = feature->GetFieldAsDouble("elev");
        for (const auto &part : g.parts) {
            out.lines[level].emplace_back(part.begin(), part.end());
            out.order.emplace_back(level, part[0]);
        }
    }
    return out;
}

// Where the two orders first part, or "".
std::string orderDifference(const LineOrder &mine, const LineOrder &theirs)
{
    for (std::size_t i = 0; i < std::max(mine.size(), theirs.size()); ++i) {
        if (i >= mine.size() || i >= theirs.size() || mine[i].first != theirs[i].first ||
            std::abs(mine[i].second.lon - theirs[i].second.lon) > 1e-9 ||
            std::abs(mine[i].second.lat - theirs[i].second.lat) > 1e-9)
            return "the lines part at line " + std::to_string(i);
    }
    return "";
}

// The first difference between two sets of lines, or "" when each level
// has the same lines in the same order with the same vertices (1e-9).
std::string difference(const LinesByLevel &mine, const LinesByLevel &theirs)
{
    std::ostringstream said;
    if (mine.size() != theirs.size()) {
        said << mine.size() << " levels against " << theirs.size() << ":";
        for (const auto &level : mine)
            said << ' ' << level.first;
        said << " against";
        for (const auto &level : theirs)
            said << ' ' << level.first;
        return said.str();
    }
    for (const auto &[level, lines] : theirs) {
        const auto found = mine.find(level);
        if (found == mine.end()) {
            said << "no lines at " << level;
            return said.str();
        }
        if (found->second.size() != lines.size()) {
            said << found->second.size() << " lines at " << level << " against " << lines.size();
            return said.str();
        }
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const auto &a = found->second[k];
            const auto &b = lines[k];
            bool same = a.size() == b.size();
            for (std::size_t i = 0; same && i < a.size(); ++i)
                same = std::abs(a[i].lon - b[i].lon) <= 1e-9 && std::abs(a[i].lat - b[i].lat) <= 1e-9;
            if (!same) {
                said.precision(12);
                said << "line " << k << " at " << level << ":\n ours  ";
                for (const Coord &c : a)
                    said << " (" << c.lon << " " << c.lat << ")";
                said << "\n theirs";
                for (const Coord &c : b)
                    said << " (" << c.lon << " " << c.lat << ")";
                return said.str();
            }
        }
    }
    return "";
}

// The geotransform that puts sample (c, r) of the grid at its node.
void transformOf(const Grid &g, double transform[6])
{
    const double w = (g.bounds.maxX - g.bounds.minX) / (g.columns - 1);
    const double h = (g.bounds.maxY - g.bounds.minY) / (g.rows - 1);
    const double t[6] = {g.bounds.minX - w / 2, w, 0, g.bounds.maxY + h / 2, 0, -h};
    std::copy(t, t + 6, transform);
}

// GDAL's generator (what gdal_contour runs) over the grid in memory, NaN
// and -32768 no data.
Layer gdalLines(const Grid &g, double interval, double base)
{
    GDALDriver *rasterDriver = vesk::geoprocessing::memoryDriver(true);
    GDALDriver *vectorDriver = vesk::geoprocessing::memoryDriver(false);
    DatasetPtr raster(rasterDriver->Create("", g.columns, g.rows, 1, GDT_Float32, nullptr));
    std::vector<float> copy = g.samples;
    EXPECT_EQ(raster->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, g.columns, g.rows, copy.data(), g.columns, g.rows, GDT_Float32,
                                                 0, 0, nullptr),
              CE_None);
    double transform[6];
    transformOf(g, transform);
    raster->SetGeoTransform(transform);
    DatasetPtr vector(vectorDriver->Create("", 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer *layer = vector->CreateLayer("contours", nullptr, wkbLineString, nullptr);
    OGRFieldDefn id("id", OFTInteger);
    OGRFieldDefn elev("elev", OFTReal);
    layer->CreateField(&id, TRUE);
    layer->CreateField(&elev, TRUE);
    OptionList options;
    options.set("LEVEL_INTERVAL", vesk::geoprocessing::gdalNumber(interval, 10));
    options.set("LEVEL_BASE", vesk::geoprocessing::gdalNumber(base, 10));
    options.set("ID_FIELD", "0");
    options.set("ELEV_FIELD", "1");
    options.set("NODATA", "-32768");
    EXPECT_EQ(GDALContourGenerateEx(GDALRasterBand::ToHandle(raster->GetRasterBand(1)), OGRLayer::ToHandle(layer), options.list,
                                    nullptr, nullptr),
              CE_None);
    return readLayer(layer);
}

Grid gridOf(int columns, int rows)
{
    Grid g;
    g.columns = columns;
    g.rows = rows;
    g.bounds = {7.25, 45.5, 7.25 + 0.001 * (columns - 1), 45.5 + 0.0008 * (rows - 1)};
    g.samples.assign(std::size_t(columns) * rows, 0.0f);
    return g;
}

std::string describe(const Grid &g)
{
    std::ostringstream out;
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.columns; ++c)
            out << ' ' << g.samples[std::size_t(r) * g.columns + c];
        out << '\n';
    }
    return out.str();
}

} // namespace

TEST(ContourTracerReference, RandomGridsAsGdalsGenerator)
{
    ensureGdalSetup();
    // Small integer heights with an interval of 2 put many samples exactly
    // on a level, many cells flat and many saddles; holes are NaN or
    // -32768, single or in runs, inside and on the edges.
    std::mt19937 random(20261227);
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        const int columns = 2 + int(random() % 9), rows = 2 + int(random() % 9);
        Grid g = gridOf(columns, rows);
        const int kind = int(random() % 4);
        for (float &v : g.samples) {
            const unsigned pick = random() % 100;
            if (kind >= 2 && pick < 12)
                v = pick % 2 ? std::nanf("") : -32768.0f;
            else if (kind == 3)
                v = float(random() % 1000) / 37.0f;
            else
                v = float(random() % 9);
        }
        const double interval = kind == 1 ? 1.5 : 2.0, base = kind == 1 ? 0.5 : 0.0;
        std::string error;
        const FeatureSet ours = valueOf(vesk::geoprocessing::contours(g, interval, base, 0), error);
        ASSERT_TRUE(error.empty()) << error;
        const Layer theirs = gdalLines(g, interval, base);
        const std::string apart = difference(byLevel(ours), theirs.lines) + orderDifference(orderOf(ours), theirs.order);
        ASSERT_EQ(apart, "") << "round " << round << ", every " << interval << " from " << base << ":\n" << describe(g);
        ++compared;
    }
    EXPECT_EQ(compared, 3000);
}

TEST(ContourTracerReference, SameLinesAsGdalContour)
{
    if (!vesk::test::haveProgram("gdal_contour"))
        VESK_MISSING_TOOL() << "gdal-bin is missing (scripts/packages.txt lists it)";
    ensureGdalSetup();
    // Whole-metre hills traced every 5 m (many samples exactly on a level),
    // a plateau exactly on a level and one between levels, a block of NaN
    // inside, runs of -32768 along the western and northern edges and
    // single holes. The small grid is traced on one thread, the large one
    // on threads each with a share of the levels.
    for (const auto &[columns, rows] : {std::pair{61, 47}, std::pair{1200, 1000}}) {
        SCOPED_TRACE(testing::Message() << columns << " x " << rows);
        Grid g = gridOf(columns, rows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const double x = c / double(columns - 1), y = r / double(rows - 1);
                float v = std::round(float(120 + 60 * std::sin(7 * x) * std::cos(5 * y) + 15 * std::sin(31 * x * y)));
                if (x > 0.55 && x < 0.7 && y > 0.2 && y < 0.35)
                    v = 150.0f; // on a level
                if (x > 0.15 && x < 0.3 && y > 0.6 && y < 0.7)
                    v = 102.5f; // between levels
                if (x > 0.4 && x < 0.5 && y > 0.45 && y < 0.55)
                    v = std::nanf("");
                if ((c == 0 && r % 7 < 3) || (r == 0 && c % 11 < 4))
                    v = -32768.0f;
                if ((c * 7 + r * 13) % 97 == 0)
                    v = (c + r) % 2 ? std::nanf("") : -32768.0f;
                g.samples[std::size_t(r) * columns + c] = v;
            }
        }
        const fs::path dir = vesk::test::makeTempDir("tracer");
        const fs::path input = dir / "dem.tif";
        {
            DatasetPtr d(
                GetGDALDriverManager()->GetDriverByName("GTiff")->Create(input.c_str(), columns, rows, 1, GDT_Float32, nullptr));
            double transform[6];
            transformOf(g, transform);
            d->SetGeoTransform(transform);
            std::vector<float> copy = g.samples;
            ASSERT_EQ(d->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, columns, rows, copy.data(), columns, rows, GDT_Float32, 0, 0,
                                                    nullptr),
                      CE_None);
        }
        const fs::path output = dir / "lines.gpkg";
        const std::string command = "gdal_contour -q -snodata -32768 -i 5 -a elev " + vesk::test::shellQuote(input.string()) +
                                    " " + vesk::test::shellQuote(output.string());
        ASSERT_EQ(vesk::test::runCommand(command), 0) << command;
        DatasetPtr d(GDALDataset::Open(output.c_str(), GDAL_OF_VECTOR));
        ASSERT_TRUE(d);
        const Layer theirs = readLayer(d->GetLayer(0));

        std::string error;
        const FeatureSet ours = valueOf(vesk::geoprocessing::contours(g, 5, 0, 0), error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_GT(theirs.lines.size(), 20u);
        EXPECT_TRUE(theirs.lines.count(150.0) && theirs.lines.count(105.0));
        EXPECT_EQ(difference(byLevel(ours), theirs.lines), "");
        EXPECT_EQ(orderDifference(orderOf(ours), theirs.order), "");
    }
}

TEST(ContourTracer, SameLinesWhateverTheThreadsAcrossStrips)
{
    // A wide grid of few rows is worked in several strips of rows, on one
    // thread and on three; the lines that cross the strips' seams must be
    // joined the same, and come in the same order, either way.
    const int columns = 100000, rows = 48;
    std::vector<float> samples(std::size_t(columns) * rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            samples[std::size_t(r) * columns + c] =
                float(100 + 40 * std::sin(c * 0.013) * std::cos(r * 0.21) + 9 * std::sin(c * 0.0007 + r * 0.5));
    for (int k = 0; k < 200; ++k)
        samples[std::size_t(k * 7 % rows) * columns + std::size_t(k * 4999 % columns)] = std::nanf("");
    vesk::geoprocessing::ContourTraceInput in;
    in.samples = samples.data();
    in.columns = columns;
    in.rows = rows;
    in.origin = 0;
    in.step = 5;
    in.firstIndex = 10;
    in.levelCount = 20;
    const auto one = vesk::geoprocessing::traceContours(in, 1);
    const auto three = vesk::geoprocessing::traceContours(in, 3);
    ASSERT_EQ(one.size(), three.size());
    std::size_t lines = 0, crossing = 0;
    for (std::size_t k = 0; k < one.size(); ++k) {
        ASSERT_EQ(one[k].size(), three[k].size()) << "level " << k;
        for (std::size_t i = 0; i < one[k].size(); ++i) {
            EXPECT_EQ(one[k][i].finishedAfter, three[k][i].finishedAfter);
            EXPECT_TRUE(one[k][i].points == three[k][i].points) << "level " << k << " line " << i;
            double top = rows, bottom = 0;
            for (const auto &p : one[k][i].points) {
                top = std::min(top, p.y);
                bottom = std::max(bottom, p.y);
            }
            crossing += top < 16 && bottom > 33 ? 1 : 0;
        }
        lines += one[k].size();
    }
    EXPECT_GT(lines, 100u);
    EXPECT_GT(crossing, 10u) << "lines run through more than one strip";
}

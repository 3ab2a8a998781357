// Grids: geometry of the lattice, terrain products and cut and fill,
// contours, interpolation and density, colouring and statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "geoprocessing/engine/Contours.h"
#include "geoprocessing/engine/GdalMemory.h"
#include "geoprocessing/engine/GridColouring.h"
#include "geoprocessing/engine/Interpolation.h"
#include "geoprocessing/engine/OpResult.h"
#include "geoprocessing/engine/TerrainProducts.h"
#include "tests/support/ResultReading.h"

using namespace vesk::gis;
using vesk::test::valueOf;

namespace {

// Builds small synthetic grids whose answers follow by hand and runs the terrain, volume, contour,
// interpolation, colouring and statistics functions on them. Samples lie row after row from north
// to south in one vector, and NaN marks a cell without data. Operations that can refuse return a
// result which valueOf unpacks, with an optional string that receives the error sentence. Where no
// answer can be written down, two ways of working are compared, such as vectors against single
// cells or strips against the whole grid in memory. The largest grids run in a child process, so
// that its memory can be capped.
constexpr float noValue = std::numeric_limits<float>::quiet_NaN();
// Metres in one degree; dividing a spacing in metres by it gives the step in degrees.
constexpr double degree = 111195.08023353292;

// A grid at the equator whose nodes are `spacing` metres apart.
vesk::geoprocessing::Grid gridOf(int columns, int rows, double spacing, const std::function<float(int, int)> &height)
{
    vesk::geoprocessing::Grid g;
    g.columns = columns;
    g.rows = rows;
    const double step = spacing / degree;
    // The bounds run through the outermost nodes, so they span one step fewer than there are
    // nodes. Three rows at 100 m reach from 100 m south to 100 m north of the equator, which keeps
    // cell widths and heights practically equal.
    g.bounds = {0, -step * (rows - 1) / 2, step * (columns - 1), step * (rows - 1) / 2};
    // Rows must be the outer loop, since readers find a sample at row × columns + column, and row
    // 0 is the northern edge.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            g.samples.push_back(height(c, r));
    return g;
}

// There is no range check, so column and row must lie inside the grid; Grid::sampleAt is the one
// that clamps.
float at(const vesk::geoprocessing::Grid &g, int c, int r) { return g.samples[std::size_t(r * g.columns + c)]; }

// The feature has a single value, which belongs to field 0 of the layers below.
Feature pointFeature(double lon, double lat, Value v)
{
    Feature f;
    f.geometry = makePoint(lon, lat);
    f.values = {std::move(v)};
    return f;
}

} // namespace

// Checks the grid type on its own, since the other tests lean on its clamping, node positions and
// validity.
TEST(Grid, ValidityClampedSamplesAndNodes)
{
    // The samples are 0, 1, 2 in the northern row and 3, 4, 5 in the southern one.
    vesk::geoprocessing::Grid g = gridOf(3, 2, 100, [](int c, int r) { return float(r * 3 + c); });
    EXPECT_TRUE(g.isValid());
    // Indices outside the grid are drawn back to the nearest edge: (-1, 0) reads (0, 0), (3, 2)
    // reads (2, 1), which is 5, and (1, -7) reads (1, 0).
    EXPECT_EQ(g.sampleAt(-1, 0), 0.0f);
    EXPECT_EQ(g.sampleAt(3, 2), 5.0f);
    EXPECT_EQ(g.sampleAt(1, -7), 1.0f);
    const Coord nw = g.nodeCoord(0, 0);
    const Coord se = g.nodeCoord(2, 1);
    // The comparison is exact on purpose: the corner nodes must give the bounds themselves,
    // without a rounding error.
    EXPECT_TRUE(nw.lon == g.bounds.minX && nw.lat == g.bounds.maxY);
    EXPECT_TRUE(se.lon == g.bounds.maxX && se.lat == g.bounds.minY);
    EXPECT_NEAR(g.cellHeightMetres(), 100, 1e-9);

    vesk::geoprocessing::Grid one = g;
    one.rows = 1;
    // The samples are cut to match the single row, so that only the row count can make the grid
    // invalid.
    one.samples.resize(3);
    EXPECT_FALSE(one.isValid());
    EXPECT_TRUE(std::isfinite(one.cellHeightMetres())); // divisor 1, not 0
    vesk::geoprocessing::Grid bad = g;
    // Five samples for 3 × 2 cells: the sizes are fine but the count disagrees with them.
    bad.samples.pop_back();
    EXPECT_FALSE(bad.isValid());
    // An empty grid has no edge to clamp to, so the answer is NaN instead of a read outside the
    // vector.
    EXPECT_TRUE(std::isnan(vesk::geoprocessing::Grid{}.sampleAt(0, 0)));
}

// Uses ground whose slope and direction are known exactly, so each product can be compared with a
// closed formula.
TEST(TerrainProducts, FlatGroundAndAPlane)
{
    const vesk::geoprocessing::Grid flat = gridOf(5, 5, 30, [](int, int) { return 100.0f; });
    // Every product here measures a difference in height, so level ground gives exactly 0 whatever
    // its height.
    for (int kind : {1, 3, 4, 5, 6})
        for (float v : valueOf(vesk::geoprocessing::terrainProduct(flat, kind, 315, 45, 1)).samples)
            EXPECT_EQ(v, 0.0f) << vesk::geoprocessing::terrainProductName(kind);
    // Level ground faces no direction, so the aspect is no data and not 0, which would read as
    // north.
    for (float v : valueOf(vesk::geoprocessing::terrainProduct(flat, 2, 315, 45, 1)).samples)
        EXPECT_TRUE(std::isnan(v));
    // Sample 12 is the centre of the 5 × 5 grid. Level ground is lit by the sine of the sun's
    // altitude: 255 × sin 45° is about 180.3.
    EXPECT_NEAR(valueOf(vesk::geoprocessing::terrainProduct(flat, 0, 315, 45, 1)).samples[12], 255 * std::sin(M_PI / 4), 1e-3);

    // Rising 1 m per metre toward the east.
    const vesk::geoprocessing::Grid plane = gridOf(5, 4, 10, [](int c, int) { return float(c * 10); });
    const vesk::geoprocessing::Grid slope = valueOf(vesk::geoprocessing::terrainProduct(plane, 1, 315, 45, 1));
    const vesk::geoprocessing::Grid aspect = valueOf(vesk::geoprocessing::terrainProduct(plane, 2, 315, 45, 1));
    // One metre up for each metre east is a gradient of 1, and atan 1 is 45 degrees.
    EXPECT_NEAR(at(slope, 2, 1), 45.0, 1e-4);
    // Beyond the edge the cell's own column is repeated, so 10 m of rise is divided by the full 20
    // m window: atan 0.5 is 26.565 degrees.
    EXPECT_NEAR(at(slope, 0, 1), 26.565, 1e-3); // the edge repeats: p = 0.5
    EXPECT_NEAR(at(slope, 4, 2), 26.565, 1e-3);
    // Aspect is the downhill direction, clockwise from north. Ground rising to the east falls to
    // the west, hence 270.
    EXPECT_NEAR(at(aspect, 2, 1), 270.0, 1e-4);
    EXPECT_NEAR(at(aspect, 0, 1), 270.0, 1e-4);
    // zFactor 2 steepens the slope.
    EXPECT_NEAR(at(valueOf(vesk::geoprocessing::terrainProduct(plane, 1, 0, 45, 2)), 2, 1), std::atan(2.0) * 180 / M_PI, 1e-4);

    // A north-west-facing slope is lit more by a north-west sun.
    const vesk::geoprocessing::Grid facesNorthWest = gridOf(5, 5, 10, [](int c, int r) { return float((c + r) * 10); });
    // The same plane with its sign turned, so both slopes are equally steep and only their
    // direction can change the light.
    const vesk::geoprocessing::Grid facesSouthEast = gridOf(5, 5, 10, [](int c, int r) { return float(-(c + r) * 10); });
    EXPECT_GT(at(valueOf(vesk::geoprocessing::terrainProduct(facesNorthWest, 0, 315, 45, 1)), 2, 2),
              at(valueOf(vesk::geoprocessing::terrainProduct(facesSouthEast, 0, 315, 45, 1)), 2, 2));
    // The fall to the north equals the fall to the west, so the direction lies halfway between 270
    // and 360.
    EXPECT_NEAR(at(valueOf(vesk::geoprocessing::terrainProduct(facesNorthWest, 2, 315, 45, 1)), 2, 2), 315.0, 1e-4);
}

// Checks the products that look at a 3 × 3 window, then how holes, unknown kinds and invalid grids
// are treated.
TEST(TerrainProducts, WindowsNoDataScalingAndSurface)
{
    // A single peak of 8 m in a 3 × 3 grid at 0.
    const vesk::geoprocessing::Grid peak = gridOf(3, 3, 10, [](int c, int r) { return c == 1 && r == 1 ? 8.0f : 0.0f; });
    // Roughness is the highest height in the window less the lowest, 8 − 0.
    EXPECT_EQ(at(valueOf(vesk::geoprocessing::terrainProduct(peak, 3, 0, 45, 1)), 1, 1), 8.0f);  // roughness
    EXPECT_EQ(at(valueOf(vesk::geoprocessing::terrainProduct(peak, 4, 0, 45, 1)), 1, 1), 8.0f);  // ruggedness: mean |z − z5|
    // Position is the centre less the mean of its eight neighbours, 8 − 0, and so would be
    // negative in a pit.
    EXPECT_EQ(at(valueOf(vesk::geoprocessing::terrainProduct(peak, 5, 0, 45, 1)), 1, 1), 8.0f);  // position
    EXPECT_EQ(at(valueOf(vesk::geoprocessing::terrainProduct(peak, 5, 0, 45, 2)), 1, 1), 16.0f); // doubled by zFactor 2
    EXPECT_NEAR(at(valueOf(vesk::geoprocessing::terrainProduct(peak, 6, 0, 45, 1)), 1, 1), 32.0, 1e-3); // −200 × (−8/100 − 8/100)
    EXPECT_GT(at(valueOf(vesk::geoprocessing::terrainProduct(peak, 6, 0, 45, 1)), 1, 1), 0.0f);         // convex

    // A NaN cell stays NaN; a NaN neighbour counts as the centre's height.
    vesk::geoprocessing::Grid holed = peak;
    // Sample 0 is the north-western corner, which is one of the eight neighbours of the centre.
    holed.samples[0] = noValue;
    for (int kind = 0; kind <= 6; ++kind) {
        const vesk::geoprocessing::Grid out = valueOf(vesk::geoprocessing::terrainProduct(holed, kind, 315, 45, 1));
        EXPECT_TRUE(std::isnan(out.samples[0])) << kind;
    }
    // The hole is read as 8, the centre's height, so the range of the window stays 8 − 0.
    EXPECT_EQ(at(valueOf(vesk::geoprocessing::terrainProduct(holed, 3, 0, 45, 1)), 1, 1), 8.0f);
    // The eight neighbours now sum to 8 and their mean is 1, which leaves 8 − 1 = 7.
    EXPECT_NEAR(at(valueOf(vesk::geoprocessing::terrainProduct(holed, 5, 0, 45, 1)), 1, 1), 7.0, 1e-5); // 8 − 8/8

    // Kinds outside 0 to 6 hand the heights back as they are, and the height factor of 3 has no
    // effect on them.
    for (int kind : {7, 8, -1}) {
        EXPECT_STREQ(vesk::geoprocessing::terrainProductName(kind), "Surface");
        EXPECT_EQ(valueOf(vesk::geoprocessing::terrainProduct(peak, kind, 0, 45, 3)).samples, peak.samples); // unscaled
    }
    EXPECT_STREQ(vesk::geoprocessing::terrainProductName(4), "Terrain Ruggedness");
    vesk::geoprocessing::Grid invalid = peak;
    // One column is too few for a terrain product, so the samples come back untouched instead of
    // being worked on.
    invalid.columns = 1;
    EXPECT_EQ(valueOf(vesk::geoprocessing::terrainProduct(invalid, 1, 0, 45, 1)).samples, peak.samples);
}

// Rows whose three input rows hold no NaN are worked on whole vectors of
// cells (wider where the processor allows); a single hole sends its rows
// through the cells one at a time. Every cell away from the hole must come
// out bit for bit alike both ways, on rolling and rough ground and cliffs,
// with a height factor that is not a power of two.
TEST(TerrainProducts, FastAndCarefulPathsAgreeBitForBit)
{
    // A named surface: its height function takes column and row, and the spacing in metres decides
    // how steep it becomes.
    struct Ground {
        const char *name;
        double spacing;
        std::function<float(int, int)> height;
    };
    // The rough ground jumps between 0 and about 370 m from cell to cell, and the cliffs switch
    // between about -400 m and 8000 m every nine columns, so rounding differences have many
    // chances to show.
    const std::vector<Ground> grounds = {
        {"rolling", 30, [](int c, int r) { return float(1200 + 300 * std::sin(c * 0.07) * std::cos(r * 0.05)); }},
        {"rough", 1, [](int c, int r) { return float(((c * 7919 + r * 104729) % 1000) * 0.37); }},
        {"cliffs", 5, [](int c, int r) { return float((c / 9) % 2 ? 8000 + r : -400 + c * 0.001); }},
    };
    const int columns = 67, rows = 9; // odd widths leave a tail after the vectors
    for (const Ground &g : grounds) {
        const vesk::geoprocessing::Grid whole = gridOf(columns, rows, g.spacing, g.height);
        vesk::geoprocessing::Grid holed = whole;
        holed.samples[std::size_t(4 * columns + 33)] = noValue; // rows 3 to 5 go the careful way
        for (int kind = 0; kind <= 6; ++kind) {
            SCOPED_TRACE(testing::Message() << g.name << ", " << vesk::geoprocessing::terrainProductName(kind));
            const vesk::geoprocessing::Grid fast = valueOf(vesk::geoprocessing::terrainProduct(whole, kind, 315, 45, 0.3));
            const vesk::geoprocessing::Grid careful = valueOf(vesk::geoprocessing::terrainProduct(holed, kind, 315, 45, 0.3));
            int different = 0, compared = 0;
            // These are the rows whose three input rows include row 4. All others take the same
            // path in both runs and would prove nothing.
            for (int r = 3; r <= 5; ++r)
                for (int c = 0; c < columns; ++c) {
                    // The windows of columns 32 to 34 contain the hole itself, so their results
                    // may rightly differ.
                    if (std::abs(c - 33) <= 1)
                        continue;
                    const float a = at(fast, c, r), b = at(careful, c, r);
                    ++compared;
                    // Comparing the bytes counts 0 and -0 as different but lets identical NaNs
                    // agree, which matters for the aspect of level cells. Every difference is
                    // counted, though only the first three are printed.
                    if (std::memcmp(&a, &b, sizeof a) != 0 && ++different <= 3)
                        ADD_FAILURE() << "at " << c << ", " << r << ": " << a << " against " << b;
                }
            EXPECT_EQ(different, 0);
            // Three rows of 64 columns make 192 cells. Without this check a loop that skipped
            // everything would pass.
            EXPECT_EQ(compared, 3 * (columns - 3));
        }
    }
}

TEST(TerrainProducts, StripsArriveInOrderAndStopAtAFailure)
{
    // A grid with holes worked in strips from a row source into a sink:
    // with room for one output strip, and with room for two (each written
    // while the next is worked). Every row arrives once, in order, equal to
    // the product in memory; a failing read or write stops the work with
    // its sentence, with every strip before it handed over and none after.
    const int columns = 37, rows = 41;
    // The holes are scattered by a remainder, roughly one cell in 23, so they fall on strip edges
    // as well as inside strips.
    const vesk::geoprocessing::Grid dem = gridOf(columns, rows, 30, [](int c, int r) {
        return (c * 7 + r * 3) % 23 == 0 ? noValue : float(100 + 20 * std::sin(c * 0.3) * std::cos(r * 0.2) + r);
    });
    // The product made in one go is the reference that every strip size has to reproduce.
    const vesk::geoprocessing::Grid whole = valueOf(vesk::geoprocessing::terrainProduct(dem, 0, 315, 45, 1));
    // The source carries only sizes, the cell's width and height in metres and a read function;
    // nothing in it says that the rows lie in memory.
    vesk::geoprocessing::GridRows source;
    source.columns = columns;
    source.rows = rows;
    source.cellWidth = dem.cellWidthMetres();
    source.cellHeight = dem.cellHeightMetres();
    // The read function captures this by reference, so changing it between runs decides which read
    // fails. No read starts at row -1, so that value lets all of them through.
    int failReadAt = -1;
    source.read = [&](int first, int count, float *out) {
        // Only a read that starts at exactly this row fails, not one that merely passes over it;
        // the choice of row further down depends on that.
        if (first == failReadAt)
            return false;
        std::copy_n(dem.samples.begin() + std::ptrdiff_t(first) * columns, std::size_t(count) * columns, out);
        return true;
    };
    const std::size_t rowBytes = std::size_t(columns) * sizeof(float);
    // The bounds run from barely enough rows to 60, which is more than the 41 of the grid.
    for (const std::size_t boundRows : {std::size_t(4), std::size_t(8), std::size_t(11), std::size_t(60)}) {
        SCOPED_TRACE(testing::Message() << boundRows << " rows of memory");
        const std::size_t bound = boundRows * rowBytes;
        std::vector<float> got;
        std::vector<int> firsts;
        int failWriteAt = -1;
        const vesk::geoprocessing::GridRowSink sink = [&](int first, int count, const float *values) {
            // The row is noted before any refusal, so the strip that fails to be written appears
            // in the list too.
            firsts.push_back(first);
            // A strip is also refused unless it begins where the rows received so far end, which
            // catches gaps, repeats and a wrong order.
            if (int(firsts.size()) == failWriteAt || std::size_t(first) * columns != got.size())
                return false;
            got.insert(got.end(), values, values + std::size_t(count) * columns);
            return true;
        };
        ASSERT_TRUE(vesk::geoprocessing::terrainProductInStrips(source, sink, 0, 315, 45, 1, bound).ok());
        ASSERT_EQ(got.size(), whole.samples.size());
        int different = 0;
        // NaN is unequal to itself, so two holes at the same cell need the second test to count as
        // equal.
        for (std::size_t i = 0; i < got.size(); ++i)
            different += !(got[i] == whole.samples[i]) && !(std::isnan(got[i]) && std::isnan(whole.samples[i]));
        EXPECT_EQ(different, 0);
        // The starts from the successful run serve as the plan for the failing runs, which use the
        // same bound and so must cut the rows alike.
        const std::vector<int> strips = firsts;
        // The failing runs need a second strip, both for the second write and for the search that
        // begins at index 1.
        ASSERT_GE(strips.size(), 2u);

        // The sink compares each strip with the size of the collected rows, so leftovers from the
        // run before would make it refuse the first strip.
        got.clear();
        firsts.clear();
        failWriteAt = 2;
        EXPECT_EQ(vesk::geoprocessing::terrainProductInStrips(source, sink, 0, 315, 45, 1, bound).error(),
                  "the product could not be written");
        // The first strip is accepted and the second refused, and no third may follow.
        EXPECT_EQ(firsts, std::vector<int>(strips.begin(), strips.begin() + 2));

        got.clear();
        firsts.clear();
        failWriteAt = -1;
        // The first strip whose first input row (the row before it) no
        // strip before it starts its reading at.
        std::size_t failing = 1;
        // A strip starting at row 1 would begin its reading at row 0, just as the first strip
        // does, so a failure there would already stop the first one. The search moves on to a
        // strip that starts at row 2 or later.
        while (failing + 1 < strips.size() && strips[failing] < 2)
            ++failing;
        // A strip reads from one row above its first, because its windows reach that far up. A
        // strip at row 5, say, starts reading at row 4.
        failReadAt = strips[failing] - 1;
        EXPECT_EQ(vesk::geoprocessing::terrainProductInStrips(source, sink, 0, 315, 45, 1, bound).error(),
                  "the elevation could not be read");
        // All strips ahead of the failing one have been written, and the failing one never reaches
        // the sink.
        EXPECT_EQ(firsts, std::vector<int>(strips.begin(), strips.begin() + std::ptrdiff_t(failing)));
        // The variable lives outside the loop, so it must be reset or the next bound's successful
        // run would fail.
        failReadAt = -1;
    }
}

// Volumes are counted per node: the height above or below the level times the area of one full
// cell.
TEST(CutFill, VolumesAboveAndBelowALevel)
{
    const vesk::geoprocessing::Grid peak = gridOf(3, 3, 10, [](int c, int r) { return c == 1 && r == 1 ? 2.0f : 0.0f; });
    // The cell area is measured from the grid itself, about 10 × 10 m, so the expected volumes
    // follow its own metres.
    const double a = peak.cellWidthMetres() * peak.cellHeightMetres();
    // A null area means the whole grid.
    vesk::geoprocessing::CutFillVolumes v = vesk::geoprocessing::cutFill(peak, 0, nullptr);
    // Only the centre rises above level 0, by 2 m. The area is nine cells, since edge nodes count
    // as full cells too.
    EXPECT_NEAR(v.cut, 2 * a, 1e-6);
    EXPECT_EQ(v.fill, 0.0);
    EXPECT_NEAR(v.area, 9 * a, 1e-6);
    v = vesk::geoprocessing::cutFill(peak, 1, nullptr);
    // At level 1 the centre stands 1 m above and the other eight nodes 1 m below, so the cut is
    // one cell area and the fill eight.
    EXPECT_NEAR(v.cut, a, 1e-6);
    EXPECT_NEAR(v.fill, 8 * a, 1e-6);
    const vesk::geoprocessing::Grid level = gridOf(3, 3, 10, [](int, int) { return 5.0f; });
    v = vesk::geoprocessing::cutFill(level, 5, nullptr);
    // Ground exactly at the level is neither cut nor fill, yet it still counts toward the area.
    EXPECT_TRUE(v.cut == 0 && v.fill == 0);
    EXPECT_NEAR(v.area, 9 * a, 1e-6);
    // An area that holds no node counts nothing; one around the centre node one cell.
    const Coord centre = peak.nodeCoord(1, 1);
    // This many degrees is about 1.1 m, far less than the 10 m between nodes, so the square around
    // the centre holds no other node.
    const double e = 1e-5;
    const Geometry around = makePolygon({{centre.lon - e, centre.lat - e},
                                         {centre.lon + e, centre.lat - e},
                                         {centre.lon + e, centre.lat + e},
                                         {centre.lon - e, centre.lat + e}});
    v = vesk::geoprocessing::cutFill(peak, 0, &around);
    EXPECT_NEAR(v.cut, 2 * a, 1e-6);
    EXPECT_NEAR(v.area, a, 1e-6);
    // An area that does not touch the grid gives zeros for all three figures, without an error.
    const Geometry far = makePolygon({{50, 50}, {51, 50}, {51, 51}});
    v = vesk::geoprocessing::cutFill(peak, 0, &far);
    EXPECT_TRUE(v.cut == 0 && v.fill == 0 && v.area == 0);
}

// Checks the refusals first, then the placing of the lines and which of them are marked as index
// lines.
TEST(Contours, RefusalsAndLevels)
{
    const vesk::geoprocessing::Grid ramp = gridOf(11, 3, 10, [](int c, int) { return float(c * 10); }); // 0 … 100 west to east
    struct Refusal {
        vesk::geoprocessing::Grid grid;
        double interval;
    };
    vesk::geoprocessing::Grid oneRow = ramp;
    oneRow.rows = 1;
    // The samples are cut to fit, so the single row is the only reason for the refusal.
    oneRow.samples.resize(11);
    // NaN compares false with everything, so a plain test for an interval of 0 or less would let
    // it through; it has to be refused as well.
    for (const Refusal &r : {Refusal{ramp, 0}, Refusal{ramp, -5}, Refusal{ramp, std::nan("")}, Refusal{oneRow, 10},
                             Refusal{vesk::geoprocessing::Grid{}, 10}}) {
        std::string error;
        const FeatureSet out = valueOf(vesk::geoprocessing::contours(r.grid, r.interval, 0, 5), error);
        EXPECT_EQ(error, "contours need elevation and an interval above zero");
        EXPECT_TRUE(out.features.empty());
        // Even a refused result has its two fields, the level and the kind of line.
        ASSERT_EQ(out.fields.size(), 2u);
    }
    std::string error;
    // Heights of 0 to 100 at this interval would make 100 million levels.
    EXPECT_TRUE(valueOf(vesk::geoprocessing::contours(ramp, 1e-6, 0, 5), error).features.empty());
    EXPECT_EQ(error, "the interval makes more than 100,000 contour levels");

    // The string still holds the refusal above, which would otherwise be taken for the answer to
    // the flat grid.
    error.clear();
    const FeatureSet flat =
        valueOf(vesk::geoprocessing::contours(gridOf(4, 4, 10, [](int, int) { return 3.0f; }), 1, 0, 5), error);
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(flat.features.empty());

    // The interval is 10, counted from a base of 0, and every fifth line is an index line.
    const FeatureSet lines = valueOf(vesk::geoprocessing::contours(ramp, 10, 0, 5), error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(lines.name, "Contours");
    EXPECT_EQ(lines.kind, GeometryKind::Line);
    ASSERT_FALSE(lines.features.empty());
    for (std::size_t i = 0; i < lines.features.size(); ++i) {
        const Feature &f = lines.features[i];
        EXPECT_EQ(f.id, int64_t(i) + 1);
        const double level = std::get<double>(f.values[0]);
        const std::string kind = std::get<vesk::gis::Text>(f.values[1]).str();
        // Five intervals of 10 make 50, so an index line is one whose level divides by 50 without
        // remainder.
        EXPECT_EQ(kind, std::fmod(level, 50.0) == 0.0 ? "Index" : "Intermediate") << level;
        // Placed against the samples' own positions: level L lies at column L / 10.
        for (const Coord &c : f.geometry.parts[0])
            EXPECT_NEAR(c.lon, ramp.nodeCoord(0, 0).lon + level / 10 * (ramp.bounds.maxX / 10), 1e-9) << level;
    }
    // With 0 as the index spacing no line is an index line, and the remainder must not be taken by
    // 0.
    const FeatureSet none = valueOf(vesk::geoprocessing::contours(ramp, 10, 0, 0), error);
    for (const Feature &f : none.features)
        EXPECT_EQ(std::get<vesk::gis::Text>(f.values[1]), "Intermediate");
    // With a base of 5 the levels are 15, 25 and so on, and index lines are counted from the base:
    // 5 + 5 × 10 = 55.
    const FeatureSet shifted = valueOf(vesk::geoprocessing::contours(ramp, 10, 5, 5), error);
    bool saw55 = false;
    for (const Feature &f : shifted.features) {
        const double level = std::get<double>(f.values[0]);
        EXPECT_EQ(std::fmod(level - 5, 10.0), 0.0);
        if (level == 55) {
            saw55 = true;
            EXPECT_EQ(std::get<vesk::gis::Text>(f.values[1]), "Index");
        }
    }
    // Without this flag the loop would pass even if the level 55 had never been traced.
    EXPECT_TRUE(saw55);
}

TEST(Contours, FractionalIntervalsWhateverTheLocale)
{
    // The tests run in a German locale, where printf would write "2,5".
    const std::pair<double, const char *> texts[] = {{2.5, "2.5"}, {-32768, "-32768"}, {1e12, "1e+12"}, {0.125, "0.125"}};
    // The second argument limits the significant digits: with 10 of them 2.5 and -32768 are
    // written out, while 1e12 at 6 digits takes the exponent form.
    EXPECT_EQ(vesk::geoprocessing::gdalNumber(texts[0].first, 10), texts[0].second);
    EXPECT_EQ(vesk::geoprocessing::gdalNumber(texts[1].first, 10), texts[1].second);
    EXPECT_EQ(vesk::geoprocessing::gdalNumber(texts[2].first, 6), texts[2].second);
    EXPECT_EQ(vesk::geoprocessing::gdalNumber(texts[3].first, 6), texts[3].second);

    const vesk::geoprocessing::Grid ramp = gridOf(11, 3, 10, [](int c, int) { return float(c); }); // 0 … 10
    std::string error;
    // From 0.5 in steps of 2.5 the levels are 0.5, 3, 5.5 and 8; the next, 10.5, lies above the
    // highest ground.
    const FeatureSet lines = valueOf(vesk::geoprocessing::contours(ramp, 2.5, 0.5, 2), error);
    ASSERT_TRUE(error.empty()) << error;
    std::vector<double> levels;
    for (const Feature &f : lines.features)
        levels.push_back(std::get<double>(f.values[0]));
    // Sorted first, because only the set of levels matters here and not the order in which the
    // lines are returned.
    std::sort(levels.begin(), levels.end());
    // These levels have exact binary values, so comparing them without a tolerance works.
    EXPECT_EQ(levels, (std::vector<double>{0.5, 3, 5.5, 8}));
    // Every second line from the base is an index line, so these are 0.5 and 5.5 while 3 and 8 lie
    // between.
    for (const Feature &f : lines.features)
        EXPECT_EQ(std::get<vesk::gis::Text>(f.values[1]),
                  std::get<double>(f.values[0]) == 0.5 || std::get<double>(f.values[0]) == 5.5 ? "Index" : "Intermediate");
}

// Contours must stop at missing heights, whether these are marked with NaN or with a no data
// number.
TEST(Contours, LinesEndAtHolesAndNoDataHeights)
{
    // Rows 0 … 4 rise east; the middle column is no data in every row.
    vesk::geoprocessing::Grid g = gridOf(9, 5, 10, [](int c, int) { return float(c * 10); });
    // The gap splits the grid into a western half of 0 to 30 m and an eastern half of 50 to 80 m,
    // so no line may appear at a level between 30 and 50.
    for (int r = 0; r < 5; ++r)
        g.samples[std::size_t(r * 9 + 4)] = noValue;
    // This cell holds the number itself, not NaN. Read as a height it would add thousands of
    // levels below zero around it, still few enough to escape the limit on levels.
    g.samples[std::size_t(2 * 9 + 2)] = -32768.0f;
    std::string error;
    const FeatureSet lines = valueOf(vesk::geoprocessing::contours(g, 5, 0, 0), error);
    ASSERT_TRUE(error.empty());
    for (const Feature &f : lines.features) {
        const double level = std::get<double>(f.values[0]);
        EXPECT_FALSE(level > 30 && level < 50) << "traced through the hole at " << level;
        EXPECT_GT(level, -1000);
    }
}

// The refusals are tried with layers that break more than one rule, which also fixes the order in
// which the rules are checked.
TEST(Interpolation, IdwRefusalsAndPlacement)
{
    FeatureSet layer;
    layer.kind = GeometryKind::Point;
    layer.fields = {{"z", FieldType::Double}};
    std::string error;
    const Bounds box{0, 0, 0.01, 0.01};
    // The western edge lies east of the eastern one. The layer has no points either, but the box
    // is complained about first.
    valueOf(vesk::geoprocessing::interpolateIdw(layer, 0, {1, 0, 0, 1}, 10, 10, 2, 0), error);
    EXPECT_EQ(error, "the area to interpolate is empty");
    error.clear();
    // One column cannot span the box, so it is refused like an empty area, yet the returned grid
    // keeps its 1 × 10 samples.
    vesk::geoprocessing::Grid g = valueOf(vesk::geoprocessing::interpolateIdw(layer, 0, box, 1, 10, 2, 0), error);
    EXPECT_EQ(error, "the area to interpolate is empty");
    EXPECT_EQ(g.samples.size(), 10u);

    // Only the first of the three points counts: "x" is not a number and the last value is null.
    layer.features = {pointFeature(0.005, 0.005, Value(1.0)), pointFeature(0.006, 0.005, Value(std::string("x"))),
                      pointFeature(0.007, 0.005, Value())};
    error.clear();
    valueOf(vesk::geoprocessing::interpolateIdw(layer, 0, box, 10, 10, 2, 0), error);
    EXPECT_EQ(error, "interpolation needs at least two points with a number in the field");
    // Two features now have a number, but they are polygons, and only points are used.
    FeatureSet polygons = layer;
    polygons.features[0].geometry = makePolygon({{0, 0}, {0.01, 0}, {0.01, 0.01}});
    polygons.features[1].values = {Value(2.0)};
    polygons.features[1].geometry = polygons.features[0].geometry;
    error.clear();
    valueOf(vesk::geoprocessing::interpolateIdw(polygons, 0, box, 10, 10, 2, 0), error);
    EXPECT_EQ(error, "interpolation needs at least two points with a number in the field");

    error.clear();
    // Ten thousand million cells are refused without samples being made. The layer still has a
    // single usable point, so the size is checked before the points.
    g = valueOf(vesk::geoprocessing::interpolateIdw(layer, 0, box, 100000, 100000, 2, 0), error);
    EXPECT_EQ(error, "the grid is too large to interpolate");
    EXPECT_TRUE(g.samples.empty());
    EXPECT_FALSE(g.isValid());

    // Two points at one place with different numbers are accepted; with no
    // radius every cell gets a value, and a point on a node gives its own number there.
    layer.features = {pointFeature(0.0025, 0.0075, Value(10.0)), pointFeature(0.0025, 0.0075, Value(int64_t(20))),
                      pointFeature(0.0075, 0.0025, Value(std::string("40")))};
    error.clear();
    // Five nodes over 0.01 degrees lie 0.0025 apart, so each point falls on a node. The text "40"
    // is read as a number.
    g = valueOf(vesk::geoprocessing::interpolateIdw(layer, 0, box, 5, 5, 2, 0), error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(g.samples.size(), 25u);
    for (float v : g.samples)
        EXPECT_TRUE(std::isfinite(v));
    // A point at distance 0 would have an infinite weight, so its own value has to be taken
    // directly.
    EXPECT_NEAR(at(g, 3, 3), 40.0, 1e-4);                                     // node (3, 3) is (0.0075, 0.0025)
    EXPECT_TRUE(at(g, 1, 1) == 10.0f || at(g, 1, 1) == 20.0f) << at(g, 1, 1); // on the shared place
    // Cells farther than the radius from every point are no data.
    error.clear();
    // The radius is 100 m while nodes are about 278 m apart. Node (0, 4) is the corner (0, 0),
    // some 880 m from the nearest point.
    g = valueOf(vesk::geoprocessing::interpolateIdw(layer, 0, box, 5, 5, 2, 100), error);
    EXPECT_TRUE(std::isnan(at(g, 0, 4)));
    EXPECT_NEAR(at(g, 3, 3), 40.0, 1e-4);
}

// Places two points so that the weights are known, which shows a power that was rounded to a whole
// number.
TEST(Interpolation, IdwHonoursAFractionalPower)
{
    FeatureSet layer;
    layer.kind = GeometryKind::Point;
    layer.fields = {{"z", FieldType::Double}};
    layer.features = {pointFeature(0, 0.01, Value(0.0)), pointFeature(0.01, 0.01, Value(10.0))};
    std::string error;
    const vesk::geoprocessing::Grid g =
        valueOf(vesk::geoprocessing::interpolateIdw(layer, 0, {0, 0, 0.01, 0.01}, 3, 3, 1.5, 0), error);
    ASSERT_TRUE(error.empty()) << error;
    // Weights fall as distance to the power −1.5, and √5 to that power is 5 to the −0.75, about
    // 0.299. The node gets about 2.30; a power of 1 would give 3.09 and a power of 2 would give
    // 1.67.
    const double w = std::pow(5.0, -0.75); // the far point is √5 times as far from node (0, 1)
    EXPECT_NEAR(at(g, 0, 1), 10 * w / (1 + w), 1e-4);
    // The middle node is equally far from both points, so it gets their plain mean whatever the
    // power.
    EXPECT_NEAR(at(g, 1, 1), 5.0, 1e-4);
}

// Places one point on the middle node of a 21 × 21 grid with nodes 100 m apart, so the peak of the
// kernel can be read there.
TEST(Interpolation, KernelDensityWeightsAndBounds)
{
    FeatureSet layer;
    layer.kind = GeometryKind::Point;
    layer.fields = {{"w", FieldType::Text}};
    const double step = 100 / degree;
    const Bounds box{0, 0, step * 20, step * 20};
    layer.features = {pointFeature(step * 10, step * 10, Value())};
    // The point has no values at all; with a field index of -1 none is looked up and the weight is
    // 1.
    layer.features[0].values.clear();
    vesk::geoprocessing::Grid g = vesk::geoprocessing::kernelDensity(layer, -1, box, 21, 21, 1000);
    // The kernel peaks at 3 / (π × radius²) for each square metre, and the factor 1e6 turns this
    // into square kilometres: 3 / π is about 0.955.
    const double peak = 3 / (M_PI * 1000.0 * 1000.0) * 1e6;
    EXPECT_NEAR(at(g, 10, 10), peak, 1e-6);
    EXPECT_NEAR(peak, 0.955, 1e-3);
    EXPECT_EQ(at(g, 0, 0), 0.0f); // beyond the radius
    EXPECT_GT(at(g, 12, 10), 0.0f);

    // A weight that is absent, null or not a number weighs 0; −2 subtracts.
    for (Value w : {Value(), Value(std::string("x"))}) {
        layer.features[0].values = {w};
        EXPECT_EQ(at(vesk::geoprocessing::kernelDensity(layer, 0, box, 21, 21, 1000), 10, 10), 0.0f);
    }
    // The value list is shorter than the field list, so the weight is missing, which counts as 0
    // and not as 1.
    layer.features[0].values.clear();
    EXPECT_EQ(at(vesk::geoprocessing::kernelDensity(layer, 0, box, 21, 21, 1000), 10, 10), 0.0f);
    layer.features[0].values = {Value(int64_t(-2))};
    // Negative weights are not cut off at 0, so the surface dips to minus twice the peak.
    EXPECT_NEAR(at(vesk::geoprocessing::kernelDensity(layer, 0, box, 21, 21, 1000), 10, 10), -2 * peak, 1e-5);
    EXPECT_NEAR(at(vesk::geoprocessing::kernelDensity(layer, 5, box, 21, 21, 1000), 10, 10), peak,
                1e-6); // no such field: weight 1

    // Polygons add nothing; bad sizes and radii give zeros; too large gives 0 × 0.
    FeatureSet areas = layer;
    areas.features[0].geometry = makePolygon({{0, 0}, {step * 20, 0}, {step * 20, step * 20}});
    for (float v : vesk::geoprocessing::kernelDensity(areas, -1, box, 21, 21, 1000).samples)
        EXPECT_EQ(v, 0.0f);
    for (const double radius : {0.0, -1.0, std::nan("")})
        for (float v : vesk::geoprocessing::kernelDensity(layer, -1, box, 21, 21, radius).samples)
            EXPECT_EQ(v, 0.0f);
    // A refused grid of 1 × 21 still has its 21 zeros, while a negative column count leaves no
    // samples.
    EXPECT_EQ(vesk::geoprocessing::kernelDensity(layer, -1, box, 1, 21, 1000).samples.size(), 21u);
    EXPECT_EQ(vesk::geoprocessing::kernelDensity(layer, -1, box, -3, 21, 1000).samples.size(), 0u);
    // The box has no width, so all 21 × 21 = 441 cells are 0.
    EXPECT_EQ(vesk::geoprocessing::kernelDensity(layer, -1, {0, 0, 0, 1}, 21, 21, 1000).samples, std::vector<float>(441, 0.0f));
    // 2 to the 40th cells cannot be held, and the size comes back as 0 instead of the size asked
    // for. There is no error sentence, so callers have to look at the grid.
    const vesk::geoprocessing::Grid huge = vesk::geoprocessing::kernelDensity(layer, -1, box, 1 << 20, 1 << 20, 1000);
    EXPECT_TRUE(huge.samples.empty());
    EXPECT_EQ(huge.columns, 0);
    // A point far outside the box touches nothing.
    layer.features[0].geometry = makePoint(1e12, -1e12);
    for (float v : vesk::geoprocessing::kernelDensity(layer, -1, box, 21, 21, 1000).samples)
        EXPECT_EQ(v, 0.0f);
}

// Pixels are four bytes each, red, green, blue and alpha, in the order of the samples, so cell n
// begins at byte 4n.
TEST(GridColouring, RampsClassesAndTransparency)
{
    vesk::geoprocessing::Grid g = gridOf(3, 2, 10, [](int c, int r) { return float(c * 5 + r); });
    // Replaces the heights just made; only the size of the grid is kept. The values cover the
    // middle, both ends, both sides beyond the range and a hole.
    g.samples = {5, -3, 12, 0, 10, noValue};
    const vesk::geoprocessing::GridImage image = vesk::geoprocessing::greyscaleGrid(g, 0, 10, 255);
    ASSERT_EQ(image.pixels.size(), 24u);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    // 5 is half of the range, so 127.5 rounds to 128. -3 is held at black and 12 at white, and the
    // hole is 0 in all four bytes, alpha included.
    const std::vector<uint8_t> expected{128, 128, 128, 255, 0,   0,   0,   255, 255, 255, 255, 255,
                                        0,   0,   0,   255, 255, 255, 255, 255, 0,   0,   0,   0};
    EXPECT_EQ(image.pixels, expected);

    // low = high: a cell at low is the first colour, one 1 above it the last.
    const std::vector<vesk::gis::measures::Rgb> ramp{{10, 20, 30}, {200, 100, 50}};
    vesk::geoprocessing::Grid two = g;
    two.samples = {4, 5, 6, 4.5f, noValue, 7};
    // A range of no width would divide by zero, so it is taken as 1 wide: 5 lies at 0 and 6 at 1
    // along the ramp.
    const vesk::geoprocessing::GridImage same = vesk::geoprocessing::colouriseGrid(two, ramp, 5, 5, 220);
    EXPECT_EQ(same.pixels[4], 10);
    EXPECT_EQ(same.pixels[8], 200);
    EXPECT_EQ(same.pixels[11], 220);
    EXPECT_EQ(vesk::geoprocessing::colouriseGrid(two, {{1, 2, 3}}, 0, 10, 255).pixels[8], 1);      // one-entry ramp
    EXPECT_EQ(vesk::geoprocessing::colouriseGrid(two, ramp, std::nan(""), 10, 255).pixels[0], 10); // NaN range end: no crash

    vesk::geoprocessing::Grid allNaN = g;
    allNaN.samples.assign(6, noValue);
    // Without one finite sample there is no lowest or highest, so the result is empty instead of a
    // made-up range.
    EXPECT_FALSE(vesk::geoprocessing::sampleRange(allNaN).has_value());
    EXPECT_FALSE(vesk::geoprocessing::sampleRange(vesk::geoprocessing::Grid{}).has_value());
    for (uint8_t b : vesk::geoprocessing::colouriseGrid(allNaN, ramp, 0, 1, 255).pixels)
        EXPECT_EQ(b, 0);
    // The hole is passed over, leaving −3 and 12 as the ends.
    EXPECT_EQ(*vesk::geoprocessing::sampleRange(g), std::make_pair(-3.0, 12.0));

    // Without breaks nothing separates the classes, so the first cell gets the first colour.
    const vesk::geoprocessing::GridImage classes = vesk::geoprocessing::colouriseClasses(g, {}, {{1, 1, 1}, {2, 2, 2}}, 99);
    EXPECT_EQ(classes.pixels[0], 1);
    EXPECT_EQ(classes.pixels[3], 99);
    // Breaks are upper ends: −3 is at most 0 and falls in class 0, 5 is at most 6 and falls in
    // class 1. 12 would be class 2, which has no colour, so the last one is used.
    const vesk::geoprocessing::GridImage byBreaks = vesk::geoprocessing::colouriseClasses(g, {0, 6}, {{1, 1, 1}, {2, 2, 2}}, 99);
    EXPECT_EQ(byBreaks.pixels[0], 2);  // 5 in class 1
    EXPECT_EQ(byBreaks.pixels[4], 1);  // −3 in class 0
    EXPECT_EQ(byBreaks.pixels[8], 2);  // 12 above every break: last class
    EXPECT_EQ(byBreaks.pixels[23], 0); // NaN transparent

    // A grid whose size and samples disagree gives an empty image.
    vesk::geoprocessing::Grid lying = g;
    // The grid claims 2 to the 31st cells but has six samples. The mismatch must be noticed before
    // an image of the claimed size is set up.
    lying.columns = 1 << 30;
    EXPECT_TRUE(vesk::geoprocessing::colouriseGrid(lying, ramp, 0, 1, 255).pixels.empty());
    // Halves round up, and values outside 0 to 255 are held at the ends instead of wrapping
    // around.
    EXPECT_EQ(vesk::geoprocessing::toByte(127.5), 128);
    EXPECT_EQ(vesk::geoprocessing::toByte(-4), 0);
    EXPECT_EQ(vesk::geoprocessing::toByte(300), 255);
}

// Uses four known heights, then takes away a cell, the area and the validity in turn.
TEST(GridStatistics, CellsInsideAnArea)
{
    vesk::geoprocessing::Grid g = gridOf(2, 2, 10, [](int c, int r) { return float(r * 2 + c + 1); });
    vesk::geoprocessing::GridStatistics s = vesk::geoprocessing::gridStatistics(g, nullptr);
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.mean, 2.5);
    // The deviations from 2.5 square to 2.25, 0.25, 0.25 and 2.25, in all 5. Dividing by 4 gives
    // 1.25, so the whole count is the divisor and not one less.
    EXPECT_NEAR(s.standardDeviation, std::sqrt(1.25), 1e-12);
    EXPECT_EQ(s.minimum, 1);
    EXPECT_EQ(s.maximum, 4);
    EXPECT_NEAR(s.area, 4 * g.cellWidthMetres() * g.cellHeightMetres(), 1e-9);
    g.samples[0] = noValue;
    s = vesk::geoprocessing::gridStatistics(g, nullptr);
    // A hole is counted apart and does not enter the count of values.
    EXPECT_EQ(s.noData, 1u);
    EXPECT_EQ(s.count, 3u);
    const Geometry far = makePolygon({{50, 50}, {51, 50}, {51, 51}});
    s = vesk::geoprocessing::gridStatistics(g, &far);
    // With no cell inside, the lowest and highest are 0 and not the infinities or limits a search
    // might start from.
    EXPECT_TRUE(s.count == 0 && s.noData == 0 && s.minimum == 0 && s.maximum == 0 && s.area == 0);
    // A line encloses nothing, so no cell counts although this one crosses the grid.
    const Geometry line = makeLine({{-1, -1}, {1, 1}});
    EXPECT_EQ(vesk::geoprocessing::gridStatistics(g, &line).count, 0u);
    vesk::geoprocessing::Grid invalid = g;
    invalid.rows = 1;
    EXPECT_EQ(vesk::geoprocessing::gridStatistics(invalid, nullptr).count, 0u);
}

TEST(Grid, OperationsRefuseGridsAboveTheEngineLimit)
{
    // Sizes around the limit, without samples: one column or row more than
    // 8192 × 8192 holds is refused with the sentence before anything is
    // copied; a grid within the limit is only invalid without its samples.
    struct Size {
        int columns, rows;
        bool tooLarge;
    } sizes[] = {{8192, 8192, false}, {8193, 8192, true}, {8192, 8193, true}, {20000, 20000, true}, {70000, 70000, true}};
    for (const Size &size : sizes) {
        SCOPED_TRACE(std::to_string(size.columns) + " × " + std::to_string(size.rows));
        vesk::geoprocessing::Grid g;
        g.columns = size.columns;
        g.rows = size.rows;
        g.bounds = {10, 50, 11, 51};
        for (const int kind : {0, 1, 6, 7}) {
            std::string error;
            const vesk::geoprocessing::Grid out = valueOf(vesk::geoprocessing::terrainProduct(g, kind, 315, 45, 1), error);
            EXPECT_EQ(error, size.tooLarge ? "the grid is too large for a terrain product" : "") << kind;
            EXPECT_TRUE(out.samples.empty());
            if (size.tooLarge) {
                EXPECT_EQ(out.columns, 0);
                EXPECT_EQ(out.rows, 0);
            }
        }
        std::string error;
        const FeatureSet lines = valueOf(vesk::geoprocessing::contours(g, 10, 0, 5), error);
        EXPECT_EQ(error, size.tooLarge ? "the grid is too large to trace contours"
                                       : "contours need elevation and an interval above zero");
        EXPECT_TRUE(lines.features.empty());
        EXPECT_EQ(lines.fields.size(), 2u);
    }
}

// Each case runs in its own child process and answers through its exit code, since a failed check
// inside the child would not reach this test's result.
TEST(Grid, HugeGridsAreWorkedWhereTheirOutputFits)
{
    // A 20,000 × 20,000 grid (1.6 GB of samples) with one raised sample, in
    // a child process whose address space is capped as `ulimit -v` would:
    // with 4,000,000 KiB the slope (1.6 GB more for its output) and the
    // contours (no copy) are made; with 2,600,000 KiB the slope's output
    // cannot be had and it is refused with its sentence, while contours
    // still come back.
    constexpr int side = 20000;
    constexpr int raisedColumn = 12345, raisedRow = 777;
    // Each case pairs a cap on the address space with the work to do and the exact text it should
    // answer with.
    struct Case {
        const char *name;
        long capKiB;
        std::function<std::string(const vesk::geoprocessing::Grid &)> run;
        std::string said;
    } cases[] = {
        {"contours", 2600000,
         [](const vesk::geoprocessing::Grid &g) {
             std::string error;
             const FeatureSet lines = valueOf(vesk::geoprocessing::contours(g, 10, 5, 5), error);
             if (!error.empty())
                 return error;
             // The bump of 50 m crosses the levels 105 … 145, one ring each.
             return std::to_string(lines.features.size()) + " lines";
         },
         "5 lines"},
        {"slope", 4000000,
         [](const vesk::geoprocessing::Grid &g) {
             std::string error;
             const vesk::geoprocessing::Grid out = valueOf(vesk::geoprocessing::terrainProduct(g, 1, 315, 45, 1), error);
             if (!error.empty())
                 return error;
             // The size is checked first, because the reads that follow index the samples without
             // a range check.
             if (out.columns != side || out.rows != side || out.samples.size() != g.samples.size())
                 return std::string("a product of another size");
             const auto at = [&out](int c, int r) { return out.samples[std::size_t(r) * side + std::size_t(c)]; };
             // Flat everywhere but around the raised sample, which is the
             // top of its bump (zero gradient by Horn's weights).
             const bool shaped = at(0, 0) == 0.0f && at(side - 1, side - 1) == 0.0f && at(raisedColumn, raisedRow) == 0.0f &&
                                 at(raisedColumn + 1, raisedRow) > 0.0f && at(raisedColumn, raisedRow + 1) > 0.0f &&
                                 at(raisedColumn + 2, raisedRow) == 0.0f;
             return shaped ? std::string("made") : std::string("wrong slopes");
         },
         "made"},
        {"slope without room for its output", 2600000,
         [](const vesk::geoprocessing::Grid &g) {
             std::string error;
             const vesk::geoprocessing::Grid out = valueOf(vesk::geoprocessing::terrainProduct(g, 1, 315, 45, 1), error);
             // A refusal must show in all its signs: no samples, a width of 0 and the sentence
             // that is returned here.
             return out.samples.empty() && out.columns == 0 ? error : std::string("a product came back");
         },
         "the grid is too large for a terrain product"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cap cannot be lifted again once its hard limit is lowered, so it is set in a child
        // and ends with it.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The limit is given in bytes, hence the factor 1024, and both the soft and the hard
            // limit are set.
            const rlimit cap{rlim_t(c.capKiB) * 1024, rlim_t(c.capKiB) * 1024};
            if (setrlimit(RLIMIT_AS, &cap) != 0)
                _exit(4);
            try {
                vesk::geoprocessing::Grid g;
                g.columns = side;
                g.rows = side;
                g.bounds = {10, 50, 11, 51};
                // This takes 400 million floats of 4 bytes, 1.6 GB, from the cap before the work
                // begins. If it does not fit, bad_alloc leads to exit code 3.
                g.samples.assign(std::size_t(side) * side, 100.0f);
                g.samples[std::size_t(raisedRow) * side + raisedColumn] = 150.0f;
                const std::string said = c.run(g);
                // The text is printed by the child, as the parent learns only the exit code.
                if (said != c.said) {
                    std::fprintf(stderr, "%s said: %s\n", c.name, said.c_str());
                    _exit(2);
                }
            } catch (const std::bad_alloc &) {
                _exit(3);
            }
            // The child must leave with _exit: returning would run the remaining tests a second
            // time, and exit would flush buffers copied from the parent.
            _exit(0);
        }
        int status = 0;
        // Waiting for the child also keeps the cases from running side by side, each with its
        // gigabytes.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit code means something only if the child ended by itself, so a death by signal is
        // reported first.
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "2: another answer, 3: memory ran out, 4: no cap";
    }
}

TEST(Interpolation, BoxesWithANonFiniteEdgeMakeNoGrid)
{
    // A box with NaN or an infinite edge is no area: neither surface is made
    // over it, and no grid carries such bounds.
    FeatureSet layer;
    layer.kind = GeometryKind::Point;
    layer.fields = {{"z", FieldType::Double}};
    // Both points have numbers and lie apart, so the box is the only reason to refuse.
    layer.features = {pointFeature(0.002, 0.002, Value(1.0)), pointFeature(0.008, 0.008, Value(2.0))};
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN makes every comparison false, and the third box passes a test for minimum below maximum,
    // so the edges have to be tested for being finite.
    const Bounds boxes[] = {
        {-inf, 0, 0.01, 0.01}, {0, 0, inf, 0.01}, {0, -inf, 0.01, inf}, {nan, 0, 0.01, 0.01}, {0, 0, 0.01, nan}};
    for (const Bounds &box : boxes) {
        SCOPED_TRACE(std::to_string(box.minX) + " " + std::to_string(box.minY) + " " + std::to_string(box.maxX) + " " +
                     std::to_string(box.maxY));
        std::string error;
        const vesk::geoprocessing::Grid idw = valueOf(vesk::geoprocessing::interpolateIdw(layer, 0, box, 10, 10, 2, 0), error);
        EXPECT_EQ(error, "the area to interpolate is empty");
        // kernelDensity gives no sentence, so the empty grid of 0 × 0 is its only sign of a
        // refusal.
        const vesk::geoprocessing::Grid density = vesk::geoprocessing::kernelDensity(layer, -1, box, 10, 10, 500);
        for (const vesk::geoprocessing::Grid *g : {&idw, &density}) {
            EXPECT_TRUE(g->samples.empty());
            EXPECT_EQ(g->columns, 0);
            EXPECT_EQ(g->rows, 0);
            // The refused grids must not pass the bad edges on, as later sums with the bounds
            // would turn into NaN or infinity.
            EXPECT_TRUE(std::isfinite(g->bounds.minX) && std::isfinite(g->bounds.maxX));
            EXPECT_TRUE(std::isfinite(g->bounds.minY) && std::isfinite(g->bounds.maxY));
        }
    }
}

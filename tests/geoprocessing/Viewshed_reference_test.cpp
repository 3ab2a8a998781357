// The viewshed against gdal_viewshed on the same height grid and observer.
#include "geoprocessing/engine/Viewshed.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// The side is odd so that one cell is the exact middle: kN / 2 = 64 leaves 64 cells on either
// side. gdalViewshed puts the tool's observer there and the tests check the same cell of our mask,
// so an even side would leave no middle cell.
constexpr int kN = 129;
// Cell side in metres, used for the ASCII header, the observer's position and our own parameters;
// the three must agree for the masks to be comparable.
constexpr double kCell = 30.0;

// One case of the first test. height takes the row first, and row 0 is the northern edge because
// the ASCII grid is written from the top. Both heights are metres above the ground.
struct Terrain {
    const char *name;
    std::function<float(int row, int column)> height;
    double observerM;
    double targetM;
    double minAgreement; // share of cells on which both agree
};

// Shortest text that reads back as the same double, with a point as decimal sign whatever the
// locale. Such text is at most 24 characters, so the buffer cannot run out.
std::string number(double v)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

// False when the program does not start, runs beyond 60 seconds, crashes or exits with a code
// other than 0. The arguments go over as a list without a shell, so paths need no quoting.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Writes the grid as an ESRI ASCII grid (cells without a height as its
// no-data value), turns it into a UTM GeoTIFF (so the tool knows the earth's
// radius for its curvature), runs the tool and reads its answer back as ASCII.
std::vector<int> gdalViewshed(const QString &dir, const std::vector<float> &heights, double observerM, double targetM)
{
    std::string text = "ncols " + std::to_string(kN) + "\nnrows " + std::to_string(kN) +
                       "\nxllcorner 500000\nyllcorner 5000000\ncellsize " + number(kCell) + "\n";
    if (std::any_of(heights.begin(), heights.end(), [](float h) { return std::isnan(h); }))
        text += "NODATA_value -9999\n";
    for (int r = 0; r < kN; ++r) {
        for (int c = 0; c < kN; ++c) {
            const float h = heights[std::size_t(r) * kN + c];
            text += (std::isnan(h) ? std::string("-9999") : number(h)) + (c + 1 < kN ? " " : "\n");
        }
    }
    QFile asc(dir + "/dem.asc");
    if (!asc.open(QIODevice::WriteOnly))
        return {};
    asc.write(text.data(), qint64(text.size()));
    // Closing flushes Qt's buffer; the tool started next would otherwise read a file cut short.
    asc.close();
    if (!run("gdal_translate", {"-q", "-a_srs", "EPSG:32633", dir + "/dem.asc", dir + "/dem.tif"}))
        return {};
    // The half cell puts the observer in the middle of its cell, not on a border between two. Rows
    // count down from the north while y grows from the south: x = 500000 + 64.5 × 30 = 501935 and
    // y = 5000000 + (129 - 64.5) × 30 = 5001935.
    const int centre = kN / 2;
    const double x = 500000.0 + (centre + 0.5) * kCell;
    const double y = 5000000.0 + (kN - centre - 0.5) * kCell;
    // Seen cells become 1, and hidden ones and those out of range 0, so the answer reads as a
    // mask. With -cc 1 the earth's curvature counts in full, without the tool's default allowance
    // for refraction: about 0.29 m at 1920 m, the distance to the edge.
    if (!run("gdal_viewshed", {"-q", "-ox", QString::fromStdString(number(x)), "-oy", QString::fromStdString(number(y)), "-oz",
                               QString::fromStdString(number(observerM)), "-tz", QString::fromStdString(number(targetM)), "-cc",
                               "1", "-vv", "1", "-iv", "0", "-ov", "0", dir + "/dem.tif", dir + "/seen.tif"}))
        return {};
    if (!run("gdal_translate", {"-q", "-of", "AAIGrid", dir + "/seen.tif", dir + "/seen.asc"}))
        return {};
    QFile seen(dir + "/seen.asc");
    if (!seen.open(QIODevice::ReadOnly))
        return {};
    std::vector<int> values;
    for (const QByteArray &line : seen.readAll().split('\n')) {
        // Header lines start with a letter and rows of values do not. The cast matters because
        // isalpha is undefined for negative char values.
        if (line.isEmpty() || std::isalpha(static_cast<unsigned char>(line[0])))
            continue;
        for (const QByteArray &word : line.simplified().split(' ')) {
            int v = 0;
            if (std::from_chars(word.data(), word.data() + word.size(), v).ec == std::errc())
                values.push_back(v);
        }
    }
    // Row by row from the north, in the order of heights. Each failed step above returns an empty
    // vector instead, which the callers catch by asserting the size before they index.
    return values;
}

TEST(ViewshedReference, AgreesWithGdalViewshed)
{
    VESK_REQUIRE_PROGRAM("gdal_viewshed", "gdal-bin");
    VESK_REQUIRE_PROGRAM("gdal_translate", "gdal-bin");
    const int c = kN / 2;
    // The wall stands in column 74, 300 m east and 50 m above the plain; a sight line from 102 m
    // over its top is at about 409 m by the eastern edge, so the ground behind is hidden. The pit
    // is a bowl with the observer at its bottom, rising to about 164 m in the corners.
    const Terrain terrains[] = {
        {"gentle slope", [](int r, int col) { return float(100.0 + 0.5 * col + 0.2 * r); }, 2.0, 0.0, 0.999},
        {"wall east of the observer", [c](int, int col) { return float(col == c + 10 ? 150.0 : 100.0); }, 2.0, 0.0, 0.995},
        {"rolling hills",
         [](int r, int col) { return float(300.0 + 40.0 * std::sin(r * 0.11) * std::cos(col * 0.07) + 0.3 * col); }, 5.0, 0.0,
         0.98},
        {"pit with targets 10 m up",
         [c](int r, int col) { return float(0.2 * ((r - c) * (r - c) + (col - c) * (col - c)) / 10.0); }, 2.0, 10.0, 0.99},
    };
    for (const Terrain &terrain : terrains) {
        SCOPED_TRACE(terrain.name);
        std::vector<float> heights(std::size_t(kN) * kN);
        for (int r = 0; r < kN; ++r)
            for (int col = 0; col < kN; ++col)
                heights[std::size_t(r) * kN + col] = terrain.height(r, col);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::vector<int> gdal = gdalViewshed(dir.path(), heights, terrain.observerM, terrain.targetM);
        ASSERT_EQ(gdal.size(), std::size_t(kN) * kN);
        const auto ours =
            vesk::geoprocessing::computeViewshed(heights, kN, {kCell, kCell, terrain.observerM, terrain.targetM, false});
        ASSERT_TRUE(ours.has_value());
        long agree = 0;
        long oursSeen = 0;
        long gdalSeen = 0;
        for (std::size_t i = 0; i < gdal.size(); ++i) {
            agree += ((*ours)[i] != 0) == (gdal[i] != 0);
            oursSeen += (*ours)[i] != 0;
            gdalSeen += gdal[i] != 0;
        }
        const double share = double(agree) / double(gdal.size());
        // Of 16641 cells a share of 0.999 lets 16 differ, and 0.98 lets 332.
        EXPECT_GE(share, terrain.minAgreement) << "ours " << oursSeen << " cells seen, gdal " << gdalSeen;
        EXPECT_EQ((*ours)[std::size_t(c) * kN + c], 1);
    }
}

// Rolling hills with holes: scattered cells, a block beside the observer, and
// stretches of the northern and western edges and of the eastern column
// without heights. Every set of instructions gives the one mask, and it agrees
// with the tool's on the cells that have a height (the tool reads a hole as
// its no-data value, we neither block nor see there).
TEST(ViewshedReference, AgreesWithGdalViewshedOverHolesAndEdges)
{
    VESK_REQUIRE_PROGRAM("gdal_viewshed", "gdal-bin");
    VESK_REQUIRE_PROGRAM("gdal_translate", "gdal-bin");
    const int c = kN / 2;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> heights(std::size_t(kN) * kN);
    long holes = 0;
    for (int r = 0; r < kN; ++r) {
        for (int col = 0; col < kN; ++col) {
            const bool scattered = (r * 7 + col * 13) % 31 == 0;
            const bool block = r >= c - 6 && r <= c - 3 && col >= c + 2 && col <= c + 5;
            const bool northEdge = r == 0 && col >= 20 && col < 70;
            const bool westEdge = col == 0 && r >= 40 && r < 100;
            const bool eastColumn = col == kN - 2 && r >= 10 && r < 50;
            // The observer's cell must keep a height. No pattern reaches it as they stand (64 × 7
            // + 64 × 13 = 1280, which leaves 9 modulo 31), and the last condition keeps that true
            // if they change.
            const bool hole = (scattered || block || northEdge || westEdge || eastColumn) && (r != c || col != c);
            holes += hole;
            heights[std::size_t(r) * kN + col] =
                hole ? nan
                     : float(300.0 + 40.0 * std::sin(r * 0.11) * std::cos(col * 0.07) + 15.0 * std::sin(col * 0.23 + r * 0.05));
        }
    }
    // More than 416 holes, so that the test cannot pass on a nearly whole grid.
    ASSERT_GT(holes, kN * kN / 40);
    for (const double targetM : {0.0, 3.0}) {
        SCOPED_TRACE(testing::Message() << "targets " << targetM << " m up");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::vector<int> gdal = gdalViewshed(dir.path(), heights, 2.0, targetM);
        ASSERT_EQ(gdal.size(), std::size_t(kN) * kN);
        const vesk::geoprocessing::ViewshedParams params{kCell, kCell, 2.0, targetM, false};
        const auto ours = vesk::geoprocessing::computeViewshed(heights, kN, params);
        ASSERT_TRUE(ours.has_value());
        using vesk::geoprocessing::ViewshedInstructions;
        for (const ViewshedInstructions widest : {ViewshedInstructions::Baseline, ViewshedInstructions::Avx2}) {
            const auto narrower = vesk::geoprocessing::computeViewshedUpTo(widest, heights, kN, params);
            ASSERT_TRUE(narrower.has_value());
            // Equality is exact here, unlike the share allowed against the tool: a single cell
            // that differs between instruction sets fails.
            EXPECT_TRUE(*ours == *narrower) << "narrower instructions (" << int(widest) << ") give another mask";
        }
        long agree = 0;
        long known = 0;
        long oursSeen = 0;
        long gdalSeen = 0;
        for (std::size_t i = 0; i < gdal.size(); ++i) {
            if (std::isnan(heights[i])) {
                EXPECT_EQ((*ours)[i], 0) << "a cell without a height is seen at " << i;
                continue;
            }
            ++known;
            agree += ((*ours)[i] != 0) == (gdal[i] != 0);
            oursSeen += (*ours)[i] != 0;
            gdalSeen += gdal[i] != 0;
        }
        // Divided by the cells with a height only. The holes are over 2.5 % of the grid, more than
        // the 2 % of disagreement allowed, so dividing by all cells would fail even a perfect
        // match.
        const double share = double(agree) / double(known);
        EXPECT_GE(share, 0.98) << "ours " << oursSeen << " cells seen, gdal " << gdalSeen;
        EXPECT_EQ((*ours)[std::size_t(c) * kN + c], 1);
    }
}

} // namespace

#include "geoprocessing/engine/TerrainProducts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/OpResult.h"
#include "geoprocessing/engine/Parallel.h"

namespace vesk::geoprocessing {

const char *terrainProductName(int kind)
{
    switch (kind) {
    case 0: return "Hillshade";
    case 1: return "Slope";
    case 2: return "Aspect";
    case 3: return "Roughness";
    case 4: return "Terrain Ruggedness";
    case 5: return "Topographic Position";
    case 6: return "Curvature";
    default: return "Surface";
    }
}

namespace {

// What a product needs beside the heights: the cell sizes, the sun and the
// height factor.
struct Kernel {
    double w = 1.0;
    double h = 1.0;
    double perEast = 0.125;  // 1 / (8 w)
    double perSouth = 0.125; // 1 / (8 h)
    double sinAlt = 0.0;
    double cosAzCosAlt = 0.0;
    double sinAzCosAlt = 0.0;
    double zFactor = 1.0;
};

// Radians in degrees by the same two operations as
// vesk::gis::measures::toDegrees, here where the compiler sees them in the
// loop over the cells instead of calling out for every cell.
[[gnu::always_inline]] inline double degreesOf(double radians) { return radians * 180.0 / 3.141592653589793; }

// Not a product: the tangent of the slope, whose arctangent in degrees the
// slope is.
constexpr int kSlopeTangent = 100;

// The product of one neighbourhood, z1 … z9 row by row from the north-west,
// heights already multiplied by the factor.
template <int Kind>
[[gnu::always_inline]] inline double productOf(const Kernel &k, double z1, double z2, double z3, double z4, double z5, double z6,
                                               double z7, double z8, double z9)
{
    // Horn's weights over 8 w and 8 h, taken as one multiplication each.
    const double p = ((z3 + 2.0 * z6 + z9) - (z1 + 2.0 * z4 + z7)) * k.perEast;
    const double q = ((z7 + 2.0 * z8 + z9) - (z1 + 2.0 * z2 + z3)) * k.perSouth;
    if constexpr (Kind == 0) {
        const double s = (k.sinAlt + k.cosAzCosAlt * q - k.sinAzCosAlt * p) / std::sqrt(1.0 + p * p + q * q);
        // As std::clamp (a NaN stays NaN), in a form the compiler works on
        // whole vectors of cells.
        return std::min(std::max(s, 0.0), 1.0) * 255.0;
    } else if constexpr (Kind == 1 || Kind == kSlopeTangent) {
        // p and q are slopes of real ground: their squares neither overflow
        // nor vanish, so the plain root serves where hypot guards in vain.
        const double tangent = std::sqrt(p * p + q * q);
        if constexpr (Kind == kSlopeTangent)
            return tangent;
        else
            return degreesOf(std::atan(tangent));
    } else if constexpr (Kind == 2) {
        if (std::fabs(p) < 1e-9 && std::fabs(q) < 1e-9)
            return std::numeric_limits<double>::quiet_NaN();
        const double value = degreesOf(std::atan2(-p, q));
        return value < 0.0 ? value + 360.0 : value;
    } else if constexpr (Kind == 3) {
        const double z[9] = {z1, z2, z3, z4, z5, z6, z7, z8, z9};
        return *std::max_element(z, z + 9) - *std::min_element(z, z + 9);
    } else if constexpr (Kind == 4) {
        double sum = 0.0;
        sum += std::fabs(z1 - z5);
        sum += std::fabs(z2 - z5);
        sum += std::fabs(z3 - z5);
        sum += std::fabs(z4 - z5);
        sum += std::fabs(z6 - z5);
        sum += std::fabs(z7 - z5);
        sum += std::fabs(z8 - z5);
        sum += std::fabs(z9 - z5);
        return sum / 8.0;
    } else if constexpr (Kind == 5) {
        return z5 - (z1 + z2 + z3 + z4 + z6 + z7 + z8 + z9) / 8.0;
    } else {
        return -2.0 * (((z4 + z6) / 2.0 - z5) / (k.w * k.w) + ((z2 + z8) / 2.0 - z5) / (k.h * k.h)) * 100.0;
    }
}

// One cell the careful way: neighbours beyond the west and east edges read
// the edge sample, a NaN neighbour counts as the centre's height, a NaN
// centre stays NaN.
template <int Kind>
inline float edgeCell(const Kernel &k, const float *rowN, const float *rowC, const float *rowS, int col, int columns)
{
    const double z0 = rowC[col];
    if (std::isnan(z0))
        return std::numeric_limits<float>::quiet_NaN();
    const int west = std::max(col - 1, 0);
    const int east = std::min(col + 1, columns - 1);
    double z[9] = {rowN[west], rowN[col], rowN[east], rowC[west], z0, rowC[east], rowS[west], rowS[col], rowS[east]};
    for (double &v : z) {
        if (std::isnan(v))
            v = z0;
        v *= k.zFactor;
    }
    return float(productOf<Kind>(k, z[0], z[1], z[2], z[3], z[4], z[5], z[6], z[7], z[8]));
}

// One cell of the interior whose nine samples are all numbers.
template <int Kind>
[[gnu::always_inline]] inline double interiorValue(const Kernel &k, const float *rowN, const float *rowC, const float *rowS,
                                                   int col)
{
    const double f = k.zFactor;
    return productOf<Kind>(k, rowN[col - 1] * f, rowN[col] * f, rowN[col + 1] * f, rowC[col - 1] * f, rowC[col] * f,
                           rowC[col + 1] * f, rowS[col - 1] * f, rowS[col] * f, rowS[col + 1] * f);
}
template <int Kind>
[[gnu::always_inline]] inline float interiorCell(const Kernel &k, const float *rowN, const float *rowC, const float *rowS,
                                                 int col)
{
    return float(interiorValue<Kind>(k, rowN, rowC, rowS, col));
}

// Whether the row holds a NaN. A NaN is the one float whose bits, the sign
// left out, lie above those of infinity: tested on the bits as integers,
// the loop runs on whole vectors of samples.
bool anyNaN(const float *row, int columns)
{
    int found = 0;
    for (int i = 0; i < columns; ++i) {
        int32_t bits = 0;
        std::memcpy(&bits, row + i, sizeof bits);
        found |= int((bits & 0x7fffffff) > 0x7f800000);
    }
    return found != 0;
}

// The interior cells of a row whose three input rows hold no NaN.
template <int Kind>
[[gnu::always_inline]] inline void interiorRow(const Kernel &k, const float *rowN, const float *rowC, const float *rowS,
                                               float *out, int columns)
{
    if constexpr (Kind == 1) {
        // The arctangent is a call into the maths library, which no loop
        // takes on vectors: the tangents of a run of cells are worked on
        // vectors, their arctangents one by one, and the degrees on vectors
        // again, each step as the cell by cell product takes it.
        constexpr int kRun = 256;
        double run[kRun];
        for (int start = 1; start + 1 < columns; start += kRun) {
            const int n = std::min(kRun, columns - 1 - start);
            for (int i = 0; i < n; ++i)
                run[i] = interiorValue<kSlopeTangent>(k, rowN, rowC, rowS, start + i);
            for (int i = 0; i < n; ++i)
                run[i] = std::atan(run[i]);
            for (int i = 0; i < n; ++i)
                out[start + i] = float(degreesOf(run[i]));
        }
    } else {
        for (int col = 1; col + 1 < columns; ++col)
            out[col] = interiorCell<Kind>(k, rowN, rowC, rowS, col);
    }
}

// The same for processors with AVX2, four cells to a vector where the
// baseline takes two. The operations and their order are the same and
// nothing is fused (AVX2 alone brings no fused multiply-add), so every
// cell comes out bit for bit as on the baseline.
template <int Kind>
[[gnu::target("avx2")]] void interiorRowAvx2(const Kernel &k, const float *rowN, const float *rowC, const float *rowS, float *out,
                                             int columns)
{
    interiorRow<Kind>(k, rowN, rowC, rowS, out, columns);
}

// Whether the processor has AVX2, asked once (after the processor's
// features are read, which a test made while statics are built would not
// wait for).
bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// One output row from its northern, own and southern input rows (the same
// row twice at the grid's first and last rows). Rows without a NaN among
// the three run the interior without a test; the two edge columns always
// take the careful path.
template <int Kind>
void productRow(const Kernel &k, const float *rowN, const float *rowC, const float *rowS, float *out, int columns)
{
    out[0] = edgeCell<Kind>(k, rowN, rowC, rowS, 0, columns);
    if (columns > 1)
        out[columns - 1] = edgeCell<Kind>(k, rowN, rowC, rowS, columns - 1, columns);
    if (!anyNaN(rowN, columns) && !anyNaN(rowC, columns) && !anyNaN(rowS, columns)) {
        if (hasAvx2())
            interiorRowAvx2<Kind>(k, rowN, rowC, rowS, out, columns);
        else
            interiorRow<Kind>(k, rowN, rowC, rowS, out, columns);
        return;
    }
    for (int col = 1; col + 1 < columns; ++col) {
        const bool holes = std::isnan(rowN[col - 1]) || std::isnan(rowN[col]) || std::isnan(rowN[col + 1]) ||
                           std::isnan(rowC[col - 1]) || std::isnan(rowC[col]) || std::isnan(rowC[col + 1]) ||
                           std::isnan(rowS[col - 1]) || std::isnan(rowS[col]) || std::isnan(rowS[col + 1]);
        out[col] = holes ? edgeCell<Kind>(k, rowN, rowC, rowS, col, columns) : interiorCell<Kind>(k, rowN, rowC, rowS, col);
    }
}

using RowFunction = void (*)(const Kernel &, const float *, const float *, const float *, float *, int);

RowFunction rowFunction(int kind)
{
    switch (kind) {
    case 0: return &productRow<0>;
    case 1: return &productRow<1>;
    case 2: return &productRow<2>;
    case 3: return &productRow<3>;
    case 4: return &productRow<4>;
    case 5: return &productRow<5>;
    default: return &productRow<6>;
    }
}

Kernel kernelFor(double cellWidth, double cellHeight, double azimuth, double altitude, double zFactor)
{
    Kernel k;
    k.w = std::max(cellWidth, 0.000001);
    k.h = std::max(cellHeight, 0.000001);
    k.perEast = 1.0 / (8.0 * k.w);
    k.perSouth = 1.0 / (8.0 * k.h);
    const double alt = vesk::gis::measures::toRadians(altitude);
    const double az = vesk::gis::measures::toRadians(azimuth);
    k.sinAlt = std::sin(alt);
    k.cosAzCosAlt = std::cos(az) * std::cos(alt);
    k.sinAzCosAlt = std::sin(az) * std::cos(alt);
    k.zFactor = zFactor;
    return k;
}

base::Result<Grid> refusedGrid()
{
    base::Result<Grid> refused = base::Result<Grid>::success(Grid{});
    refused.addError(kGridTooLargeForProduct);
    return refused;
}

} // namespace

base::Result<Grid> terrainProduct(const Grid &elevation, int kind, double azimuth, double altitude, double zFactor)
{
    if (!elevation.isValid() || kind < 0 || kind > 6) {
        // Unchanged; a claimed size without its samples is not copied out.
        if (gridTooLarge(elevation) && !elevation.isValid())
            return refusedGrid();
        return base::Result<Grid>::success(Grid(elevation));
    }
    Grid out;
    try {
        out.samples.resize(elevation.samples.size());
    } catch (const std::bad_alloc &) {
        return refusedGrid();
    }
    out.columns = elevation.columns;
    out.rows = elevation.rows;
    out.bounds = elevation.bounds;
    const Kernel k = kernelFor(elevation.cellWidthMetres(), elevation.cellHeightMetres(), azimuth, altitude, zFactor);
    const RowFunction rowOf = rowFunction(kind);
    const int columns = elevation.columns;
    const int rows = elevation.rows;
    const float *src = elevation.samples.data();
    float *dst = out.samples.data();
    const auto rowAt = [&](int row) { return src + std::size_t(row) * std::size_t(columns); };
    // Every cell reads only the input, so bands of rows run on threads of
    // their own (one below 256 Ki cells).
    const std::size_t rowsPerBand = std::max<std::size_t>(1, (std::size_t(256) << 10) / std::size_t(columns));
    inBands(std::size_t(rows), rowsPerBand, [&](std::size_t firstRow, std::size_t endRow) {
        for (int row = int(firstRow); row < int(endRow); ++row)
            rowOf(k, rowAt(std::max(row - 1, 0)), rowAt(row), rowAt(std::min(row + 1, rows - 1)),
                  dst + std::size_t(row) * std::size_t(columns), columns);
    });
    return base::Result<Grid>::success(std::move(out));
}

base::Status terrainProductInStrips(const GridRows &input, const GridRowSink &output, int kind, double azimuth, double altitude,
                                    double zFactor, std::size_t memoryBound)
{
    const int columns = input.columns;
    const int rows = input.rows;
    if (columns < 2 || rows < 2 || kind < 0 || kind > 6 || !input.read || !output)
        return base::Status::failure("terrain products need a grid of at least 2 × 2 samples");
    // A strip of n rows holds n + 2 input rows and n output rows. Where a
    // second output strip fits as well, each strip is written on a thread of
    // its own while the next one is read and worked.
    const std::size_t rowBytes = std::size_t(columns) * sizeof(float);
    const std::size_t fit = memoryBound / rowBytes;
    if (fit < 4)
        return base::Status::failure(kGridTooLargeForProduct);
    const bool overlap = (fit - 2) / 3 >= 1 && std::size_t(rows) > (fit - 2) / 2;
    // Rows go to the threads in bands of 256 Ki cells, four bands a thread
    // at the most: a strip longer than that keeps no more threads busy and
    // only touches more fresh memory, which the system hands out page by
    // page. The strips' buffers are filled before they are read, so they
    // are taken as they come, not cleared.
    const std::size_t rowsPerBand = std::max<std::size_t>(1, (std::size_t(256) << 10) / std::size_t(columns));
    const std::size_t busyRows = rowsPerBand * 4 * usableThreads();
    const int stripRows = int(std::min({(fit - 2) / (overlap ? 3 : 2), std::size_t(rows), std::max<std::size_t>(busyRows, 4)}));
    const Kernel k = kernelFor(input.cellWidth, input.cellHeight, azimuth, altitude, zFactor);
    const RowFunction rowOf = rowFunction(kind);
    std::unique_ptr<float[]> in;
    std::unique_ptr<float[]> out[2];
    try {
        in = std::make_unique_for_overwrite<float[]>(std::size_t(stripRows + 2) * std::size_t(columns));
        for (int b = 0; b < (overlap ? 2 : 1); ++b)
            out[b] = std::make_unique_for_overwrite<float[]>(std::size_t(stripRows) * std::size_t(columns));
    } catch (const std::bad_alloc &) {
        return base::Status::failure(kGridTooLargeForProduct);
    }
    // The write of the strip before, when it runs on its own thread; a
    // return waits for it before the buffers go.
    std::future<bool> writing;
    const auto written = [&writing] { return !writing.valid() || writing.get(); };
    for (int first = 0, strip = 0; first < rows; first += stripRows, ++strip) {
        const int count = std::min(stripRows, rows - first);
        // Input rows first - 1 … first + count, clamped into the grid.
        const int top = std::max(first - 1, 0);
        const int bottom = std::min(first + count, rows - 1);
        if (!input.read(top, bottom - top + 1, in.get())) {
            written();
            return base::Status::failure("the elevation could not be read");
        }
        float *finished = out[overlap ? strip % 2 : 0].get();
        const auto rowAt = [&](int row) { return in.get() + std::size_t(row - top) * std::size_t(columns); };
        inBands(std::size_t(count), rowsPerBand, [&](std::size_t a, std::size_t b) {
            for (int i = int(a); i < int(b); ++i) {
                const int row = first + i;
                rowOf(k, rowAt(std::max(row - 1, 0)), rowAt(row), rowAt(std::min(row + 1, rows - 1)),
                      finished + std::size_t(i) * std::size_t(columns), columns);
            }
        });
        if (!written())
            return base::Status::failure("the product could not be written");
        if (overlap) {
            try {
                writing =
                    std::async(std::launch::async, [&output, first, count, finished] { return output(first, count, finished); });
                continue;
            } catch (const std::system_error &) {
                // No thread to be had: this strip is written here.
            }
        }
        if (!output(first, count, finished))
            return base::Status::failure("the product could not be written");
    }
    if (!written())
        return base::Status::failure("the product could not be written");
    return base::Status::success();
}

CutFillVolumes cutFill(const Grid &elevation, double level, const vesk::gis::Geometry *area)
{
    CutFillVolumes v;
    if (!elevation.isValid())
        return v;
    const double a = elevation.cellWidthMetres() * elevation.cellHeightMetres();
    forEachSampleIn(elevation, area, [&](double z) {
        if (std::isnan(z))
            return;
        const double d = a * (z - level);
        if (z - level > 0.0)
            v.cut += d;
        else
            v.fill -= d;
        v.area += a;
    });
    return v;
}

} // namespace vesk::geoprocessing

#include "geoprocessing/engine/TerrainProducts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/OpResult.h"
#include "gis/measures/PlanarPredicates.h"

namespace vesk::geoprocessing {

const char *terrainProductName(int kind)
{
    switch (kind) {
    case 0:
        return "Hillshade";
    case 1:
        return "Slope";
    case 2:
        return "Aspect";
    case 3:
        return "Roughness";
    case 4:
        return "Terrain Ruggedness";
    case 5:
        return "Topographic Position";
    case 6:
        return "Curvature";
    default:
        return "Surface";
    }
}

base::Result<Grid> terrainProduct(const Grid &elevation, int kind, double azimuth, double altitude,
                                  double zFactor)
{
    if (gridTooLarge(elevation)) {
        base::Result<Grid> refused = base::Result<Grid>::success(Grid{});
        refused.addError("the grid is too large for a terrain product");
        return refused;
    }
    Grid out = elevation;
    if (!elevation.isValid() || kind < 0 || kind > 6)
        return base::Result<Grid>::success(std::move(out));
    const double w = std::max(elevation.cellWidthMetres(), 0.000001);
    const double h = std::max(elevation.cellHeightMetres(), 0.000001);
    const double alt = vesk::gis::measures::toRadians(altitude);
    const double az = vesk::gis::measures::toRadians(azimuth);
    const double sinAlt = std::sin(alt);
    const double cosAzCosAlt = std::cos(az) * std::cos(alt);
    const double sinAzCosAlt = std::sin(az) * std::cos(alt);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int columns = elevation.columns;
    const int rows = elevation.rows;
    const float *src = elevation.samples.data();
    float *dst = out.samples.data();

    // Every cell reads only the input, so bands of rows run on threads of
    // their own and write apart; the values are the same as from one thread.
    const auto band = [&](int firstRow, int endRow) {
        for (int row = firstRow; row < endRow; ++row) {
            const int north = std::max(row - 1, 0);
            const int south = std::min(row + 1, rows - 1);
            const float *rowN = src + std::size_t(north) * std::size_t(columns);
            const float *rowC = src + std::size_t(row) * std::size_t(columns);
            const float *rowS = src + std::size_t(south) * std::size_t(columns);
            for (int col = 0; col < columns; ++col) {
                const std::size_t index = std::size_t(row) * std::size_t(columns) + std::size_t(col);
                const double z0 = rowC[col];
                if (std::isnan(z0)) {
                    dst[index] = float(nan);
                    continue;
                }
                const int west = std::max(col - 1, 0);
                const int east = std::min(col + 1, columns - 1);
                double z[9] = {rowN[west], rowN[col], rowN[east], rowC[west], z0,
                               rowC[east], rowS[west], rowS[col], rowS[east]};
                for (double &v : z) {
                    if (std::isnan(v))
                        v = z0;
                    v *= zFactor;
                }
                const double z1 = z[0], z2 = z[1], z3 = z[2], z4 = z[3], z5 = z[4], z6 = z[5], z7 = z[6], z8 = z[7],
                             z9 = z[8];
                const double p = ((z3 + 2.0 * z6 + z9) - (z1 + 2.0 * z4 + z7)) / (8.0 * w);
                const double q = ((z7 + 2.0 * z8 + z9) - (z1 + 2.0 * z2 + z3)) / (8.0 * h);
                double value = 0.0;
                switch (kind) {
                case 0: {
                    const double s = (sinAlt + cosAzCosAlt * q - sinAzCosAlt * p) / std::sqrt(1.0 + p * p + q * q);
                    value = std::clamp(s, 0.0, 1.0) * 255.0;
                    break;
                }
                case 1:
                    value = vesk::gis::measures::toDegrees(std::atan(std::hypot(p, q)));
                    break;
                case 2:
                    if (std::fabs(p) < 1e-9 && std::fabs(q) < 1e-9) {
                        value = nan;
                    } else {
                        value = vesk::gis::measures::toDegrees(std::atan2(-p, q));
                        if (value < 0.0)
                            value += 360.0;
                    }
                    break;
                case 3:
                    value = *std::max_element(z, z + 9) - *std::min_element(z, z + 9);
                    break;
                case 4: {
                    double sum = 0.0;
                    for (int k = 0; k < 9; ++k) {
                        if (k != 4)
                            sum += std::fabs(z[k] - z5);
                    }
                    value = sum / 8.0;
                    break;
                }
                case 5:
                    value = z5 - (z1 + z2 + z3 + z4 + z6 + z7 + z8 + z9) / 8.0;
                    break;
                case 6:
                    value = -2.0 * (((z4 + z6) / 2.0 - z5) / (w * w) + ((z2 + z8) / 2.0 - z5) / (h * h)) * 100.0;
                    break;
                }
                dst[index] = float(value);
            }
        }
    };
    const long long cells = static_cast<long long>(rows) * columns;
    const int threads = static_cast<int>(std::clamp<long long>(
        std::min<long long>(std::thread::hardware_concurrency(), cells / (256LL * 1024LL)), 1, 8));
    if (threads <= 1) {
        band(0, rows);
        return base::Result<Grid>::success(std::move(out));
    }
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(threads - 1));
    const int per = (rows + threads - 1) / threads;
    // A band whose thread cannot be started (the process is at its thread
    // limit) is worked here after the first.
    std::vector<std::pair<int, int>> leftOver;
    for (int t = 1; t < threads; ++t) {
        const int first = std::min(rows, t * per);
        const int end = std::min(rows, first + per);
        if (first >= end)
            continue;
        try {
            workers.emplace_back(band, first, end);
        } catch (const std::system_error &) {
            leftOver.emplace_back(first, end);
        }
    }
    band(0, std::min(rows, per));
    for (const auto &[first, end] : leftOver)
        band(first, end);
    for (std::thread &worker : workers)
        worker.join();
    return base::Result<Grid>::success(std::move(out));
}

CutFillVolumes cutFill(const Grid &elevation, double level, const vesk::gis::Geometry *area)
{
    CutFillVolumes v;
    if (!elevation.isValid())
        return v;
    const double a = elevation.cellWidthMetres() * elevation.cellHeightMetres();
    for (int row = 0; row < elevation.rows; ++row) {
        for (int col = 0; col < elevation.columns; ++col) {
            if (area) {
                const vesk::gis::Coord node = elevation.nodeCoord(col, row);
                if (!vesk::gis::measures::containsPoint(*area, node.lon, node.lat))
                    continue;
            }
            const double z = elevation.samples[std::size_t(row) * std::size_t(elevation.columns) + std::size_t(col)];
            if (std::isnan(z))
                continue;
            const double d = a * (z - level);
            if (z - level > 0.0)
                v.cut += d;
            else
                v.fill -= d;
            v.area += a;
        }
    }
    return v;
}

} // namespace vesk::geoprocessing

/*
 * Converts between degrees and fractional tile columns and rows; each pair of functions undoes the
 * other inside the Mercator square.
 */
#include "map/engine/terrain/WebMercatorTiles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::map::engine {

double tileColumnToLon(double x, int z)
{
    return x / std::exp2(z) * 360.0 - 180.0;
}

double tileRowToLat(double y, int z)
{
    return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y / std::exp2(z)))) * 180.0 / std::numbers::pi;
}

double lonToTileColumn(double lon, int z)
{
    return std::exp2(z) * (lon + 180.0) / 360.0;
}

double latToTileRow(double lat, int z)
{
    // At a pole, tan φ and 1/cos φ grow without bound; the clamp keeps the row near 0 or 2^z.
    const double phi = std::clamp(lat, -kMaxMercatorLatitude, kMaxMercatorLatitude) * std::numbers::pi / 180.0;
    return (1.0 - std::log(1.0 / std::cos(phi) + std::tan(phi)) / std::numbers::pi) * 0.5 * std::exp2(z);
}

} // namespace vesk::map::engine

/*
 * Converts between degrees and tile positions, and lists the tiles that cover a box. The
 * fractional functions return doubles, while the whole-tile ones pass through floorToInt and may
 * lie outside the tiling. tilesNearestFirst builds on the latter and clamps their results itself.
 */
#include "base/WebMercator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vesk::base {

namespace {

// floor() as an int; values beyond the int range are held at its ends and
// NaN gives 0.
int floorToInt(double v)
{
    const double f = std::floor(v);
    if (std::isnan(f))
        return 0;
    // Both ends are tested before the cast, because converting an out-of-range double to int is
    // undefined.
    if (f <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (f >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(f);
}

} // namespace

double tileColumnToLon(double x, int z) { return x / std::exp2(z) * 360.0 - 180.0; }

double tileRowToLat(double y, int z)
{
    return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y / std::exp2(z)))) * 180.0 / std::numbers::pi;
}

double lonToTileColumn(double lon, int z) { return std::exp2(z) * (lon + 180.0) / 360.0; }

double latToTileRow(double lat, int z)
{
    // Without the clamp the row would run far outside the tiling towards the poles; the equator
    // gives log(1) = 0 and so half of 2^z.
    const double phi = std::clamp(lat, -kMaxMercatorLatitude, kMaxMercatorLatitude) * std::numbers::pi / 180.0;
    return (1.0 - std::log(1.0 / std::cos(phi) + std::tan(phi)) / std::numbers::pi) * 0.5 * std::exp2(z);
}

int lonToTileX(double lon, int z) { return floorToInt((lon + 180.0) / 360.0 * std::ldexp(1.0, z)); }

int latToTileY(double lat, int z)
{
    const double s = std::sin(lat * 3.141592653589793 / 180.0);
    // At 90° the quotient is infinite and at -90° it is 0, so the logarithm is infinite either way
    // and floorToInt turns the row into an end of the int range.
    const double t = std::log((s + 1.0) / (1.0 - s)) / 12.566370614359172;
    return floorToInt(std::ldexp(1.0, z) * (0.5 - t));
}

std::vector<TileXY> tilesNearestFirst(const GeoBox &box, double lat, double lon, int z, std::size_t limit)
{
    // The shift needs z from 0 to 30. Clamping to last brings 180° east, column 2^z, back onto the
    // last column.
    const int last = (1 << z) - 1;
    const int x0 = std::clamp(lonToTileX(box.west, z), 0, last);
    const int x1 = std::clamp(lonToTileX(box.east, z), 0, last);
    // Rows grow southwards, so the northern edge gives the smaller row. A box whose west lies east
    // of its east edge can leave the loops without tiles.
    const int y0 = std::clamp(latToTileY(box.north, z), 0, last);
    const int y1 = std::clamp(latToTileY(box.south, z), 0, last);
    std::vector<TileXY> tiles;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            tiles.push_back({x, y});
    const double cx = (lon + 180.0) / 360.0 * double(1 << z);
    // The column keeps its fraction, but the row is the middle of the point's tile, so vertical
    // distances are whole rows. Tiles equally far away come in no fixed order.
    const double cy = std::clamp(latToTileY(lat, z), 0, last) + 0.5;
    const auto distance = [&](const TileXY &t) { return std::hypot(t.x + 0.5 - cx, t.y + 0.5 - cy); };
    // Only the nearest are kept: a partial sort keeps a wide view cheap.
    const std::size_t keep = std::min(tiles.size(), limit);
    std::partial_sort(tiles.begin(), tiles.begin() + std::ptrdiff_t(keep), tiles.end(),
                      [&](const TileXY &a, const TileXY &b) { return distance(a) < distance(b); });
    tiles.resize(keep);
    return tiles;
}

} // namespace vesk::base

#pragma once

// Web Mercator tile arithmetic: zoom z divides the world into 2^z by 2^z
// tiles, column 0 at 180° west, row 0 at the northern edge.

#include "base/GeoBox.h"

#include <cstddef>
#include <vector>

namespace vesk::base {

// Largest latitude the Web Mercator square reaches, in degrees.
inline constexpr double kMaxMercatorLatitude = 85.05112877980659;

// Fractional positions; callers take floors where they need whole tiles.

// x / 2^z × 360 − 180.
double tileColumnToLon(double x, int z);
// atan(sinh(π (1 − 2y / 2^z))) in degrees.
double tileRowToLat(double y, int z);
// 2^z (lon + 180) / 360, not clamped.
double lonToTileColumn(double lon, int z);
// (1 − ln(1/cos φ + tan φ) / π) × 0.5 × 2^z, φ clamped to ±85.05112877980659°.
double latToTileRow(double lat, int z);

// Whole tiles, not clamped to the tiling. Values beyond the int range (the
// poles) are held at its ends and NaN gives 0.

// The tile column of a longitude at zoom z (180° east gives 2^z, one past
// the last column).
int lonToTileX(double lon, int z);
// The tile row of a latitude at zoom z, from the sine of the latitude
// (±90° give the ends of the int range).
int latToTileY(double lat, int z);

struct TileXY {
    int x = 0;
    int y = 0;
};

// The tiles of zoom z (0 … 30) covering `box`, columns and rows held to the
// tiling: at most `limit` of them, those whose centres lie nearest the
// point (lat, lon) first.
std::vector<TileXY> tilesNearestFirst(const GeoBox &box, double lat, double lon, int z, std::size_t limit);

} // namespace vesk::base

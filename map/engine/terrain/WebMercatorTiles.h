#pragma once

namespace vesk::map::engine {

// Web Mercator tile arithmetic, rows counted from the north. Results are
// fractional; callers take floors where they need whole tiles.

// Largest latitude the Web Mercator square reaches, in degrees.
inline constexpr double kMaxMercatorLatitude = 85.05112877980659;

// x / 2^z × 360 − 180.
double tileColumnToLon(double x, int z);
// atan(sinh(π (1 − 2y / 2^z))) in degrees.
double tileRowToLat(double y, int z);
// 2^z (lon + 180) / 360, not clamped.
double lonToTileColumn(double lon, int z);
// (1 − ln(1/cos φ + tan φ) / π) × 0.5 × 2^z, φ clamped to ±85.05112877980659°.
double latToTileRow(double lat, int z);

} // namespace vesk::map::engine

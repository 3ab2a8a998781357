#pragma once

// Per-tile rasters of the terrain layers: the sun position, which ground
// lies in sun or shade at one moment, and steep ground coloured by slope
// angle or by the direction it faces, with the legend classes of those
// palettes and the Web Mercator tile geometry they need. Inputs are n × n
// terrarium RGBA images; outputs are 256 × 256 RGBA tiles (kTileBytes),
// rows north to south. Pure functions; safe on any thread.

#include "map/terrain/TerrainBands.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vesk::map::terrain {

// Degrees above the horizon (negative below) and clockwise from north
// (0 ≤ azimuth < 360).
struct SunPosition {
    double altitude = 0.0;
    double azimuth = 0.0;
};

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba &) const = default;
};

struct LegendClass {
    std::string label;
    uint8_t r = 0, g = 0, b = 0;
};

// Low-precision solar position at `timeMs` (milliseconds since 1970-01-01
// UTC) seen from the given place.
SunPosition sunPosition(double timeMs, double latitudeDeg, double longitudeDeg);

// Lit cells (255, 205, 40, 130), shaded ones (40, 80, 190, 150), and the
// whole tile (20, 30, 70, 170) with the sun at or below the horizon.
// Shadows are marched cell by cell towards the sun within the tile until
// the ray is 3000 m above its start. `rgba` must hold n × n × 4 bytes
// (anything smaller, or n < 1, gives the transparent tile).
std::vector<uint8_t> sunShadeTile(std::span<const uint8_t> rgba, int n, double metresPerPixel, SunPosition sun);

// Slope classes (or, with `aspect`, the downhill direction of slopes of 10°
// and more) of an n × n terrarium image of tile row `tileY` at `zoom`.
// Throws std::invalid_argument when n < 1 or `rgba` is too small.
std::vector<uint8_t> shadeSlopeTile(std::span<const uint8_t> rgba, int n, int zoom, int tileY, bool aspect, bool colourBlind);

// Nothing below 27°; the class colour with its alpha otherwise.
std::optional<Rgba> slopeAngleColour(double slopeDeg, bool colourBlind);
// Nothing below a slope of 10°; the 45° sector's colour with alpha 150.
std::optional<Rgba> aspectColour(double aspectDeg, double slopeDeg, bool colourBlind);

std::array<LegendClass, 6> slopeAngleClasses(bool colourBlind);
std::array<LegendClass, 8> aspectClasses(bool colourBlind);

// Latitude and longitude (degrees) of the centre of XYZ tile (x, y).
std::pair<double, double> cellCentre(int z, int x, int y);
// Ground metres per pixel of a tile of `tileSize` pixels at that latitude.
double tileMetresPerPixel(int z, double latitudeDeg, int tileSize);
// Latitude of the centre of XYZ row y, and its metres per pixel.
double tileRowLatitude(int y, int z);
double tileRowMetresPerPixel(int y, int z, int tileSize);

} // namespace vesk::map::terrain

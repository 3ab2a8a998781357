#pragma once

// Terrain colouring by value bands: each band is a range of elevation,
// slope angle or slope aspect with a colour. The band model, its default
// tables, the compact encoded text kept in settings and layer options, the
// editable text of the band editor, and the tint tile that colours one
// terrarium height tile. Pure functions, no Qt; safe on any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::map::terrain {

// 0 elevation (metres), 1 slope angle (degrees 0..90), 2 aspect (compass
// bearing of the downhill direction, degrees 0..360).
using BandKind = int32_t;
inline constexpr BandKind kElevation = 0;
inline constexpr BandKind kSlope = 1;
inline constexpr BandKind kAspect = 2;

// Bands kept by usableBands.
inline constexpr size_t kMaxBands = 12;
// Edge of every output tile, and its size in bytes.
inline constexpr int kTileEdge = 256;
inline constexpr size_t kTileBytes = size_t(kTileEdge) * kTileEdge * 4;

// A band holds v when from <= v < to. The colour is "#rrggbb".
struct TerrainBand {
    double from = 0.0;
    double to = 0.0;
    std::string colour;
    bool operator==(const TerrainBand &) const = default;
};

// The first band that holds a value decides its colour.
struct TerrainBands {
    BandKind kind = kElevation;
    std::vector<TerrainBand> bands;
    bool operator==(const TerrainBands &) const = default;
};

TerrainBands defaultBands(int kind);
// "elevation", "slope", "aspect"; any other kind gives "elevation".
std::string bandKindName(int kind);
// Exactly one of the three names (case-sensitive), else nothing.
std::optional<int> parseBandKind(std::string_view text);
// "°" for slope and aspect; "ft" or "m" for elevation.
std::string bandUnit(int kind, bool feet);

// True when both limits are finite, from < to, and the colour is "#" and six
// hexadecimal digits of either case.
bool isUsableBand(const TerrainBand &band);
// The usable bands in order, at most kMaxBands.
TerrainBands usableBands(const TerrainBands &bands);
// The window's name for the same cleaning: one rule for the engine's
// layer, the saved settings and the band editor.
inline TerrainBands cleanBands(const TerrainBands &bands) { return usableBands(bands); }

// "kind;from,to,#rrggbb;…" with every band (usable or not), numbers in
// JavaScript number text.
std::string encodeBands(const TerrainBands &bands);
// The encoded text read back: unknown kind names give nothing, malformed
// segments are skipped, and a text that leaves no usable band gives nothing.
std::optional<TerrainBands> parseEncodedBands(std::string_view text);

// The band editor's text: "from-to #rrggbb" entries joined by "; ", whole
// numbers rounded half up (elevations converted to feet when `feet`).
std::string bandsText(const TerrainBands &bands, bool feet);
// Entries separated by ";" or line feeds, each "from - to #rrggbb";
// others are skipped. Nothing when no usable band is left.
std::optional<TerrainBands> parseBandText(std::string_view text, int kind, bool feet);

// floor(x + 0.5), saturated to the 64-bit range (NaN gives 0).
int64_t roundHalfUp(double x);

// Height in metres of a terrarium pixel: R × 256 + G + B / 256 − 32768.
inline double terrariumHeight(uint8_t r, uint8_t g, uint8_t b) { return r * 256.0 + g + b / 256.0 - 32768.0; }
// n × n heights of an n × n RGBA image, row by row. `rgba` must hold at
// least n × n × 4 bytes.
std::vector<float> decodeTerrarium(const uint8_t *rgba, int n);
// East and south height gradients (rise over run) of an n × n grid whose
// cells are `metresPerPixel` apart: central differences inside, one-sided
// at the edges.
void gradients(const std::vector<float> &heights, int n, double metresPerPixel, std::vector<float> &east,
               std::vector<float> &south);
// Slope angle in degrees and aspect (compass bearing of the downhill
// direction, 0 ≤ aspect < 360) of a gradient.
double slopeDegrees(double east, double south);
double aspectDegrees(double east, double south);

// A 256 × 256 RGBA tile (kTileBytes) coloured by the bands from an n × n
// terrarium RGBA image (`rgba` holds n × n × 4 bytes, n ≥ 1; anything
// smaller gives the transparent tile). Nearest cell per pixel; pixels in no
// band are transparent.
std::vector<uint8_t> tintTile(std::span<const uint8_t> rgba, int n, double metresPerPixel, const TerrainBands &bands,
                              uint8_t alpha);

} // namespace vesk::map::terrain

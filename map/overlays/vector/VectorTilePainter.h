#pragma once

// Paints one Mapbox Vector Tile with a compiled vector style into a square
// RGBA raster tile for the globe's vector basemap: fills, lines (with
// dashes, caps and joins) and labels along lines in the label font that
// start-up hands to vesk::map::engine::setLabelFont. The source tile may be
// an ancestor of the painted tile (over-zoom); its features are then
// magnified and cut at the tile's edges. Drawn with cairo; every call owns
// its own surface, so many tiles may be painted at once on worker threads.
// Features are styled through their layer's interned key table, never by
// building per-feature property maps; each thread keeps its decoding
// buffers from tile to tile, except after tiles of more than 1 MiB.
//
// Limits: tiles of more than kMaxVectorTileBytes, or that do not decode,
// paint nothing (size 0); at most kMaxPaintedFeatures features and
// kMaxDashPieces dashes are drawn per tile (further dashes are drawn solid);
// label texts are cut to kMaxLabelBytes at a character boundary; sizes are
// clamped to 1 .. 4096 pixels.

#include "style/VectorStyle.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk::map::overlays {

inline constexpr size_t kMaxVectorTileBytes = size_t(16) << 20;
inline constexpr size_t kMaxPaintedFeatures = 250000;
inline constexpr size_t kMaxDashPieces = 200000;
inline constexpr size_t kMaxLabelBytes = 256;

// `size` × `size` straight (not premultiplied) RGBA pixels, rows from the
// north; size 0 when nothing could be decoded, no pixels when nothing was
// painted.
struct PaintedTile {
    int32_t size = 0;
    std::vector<uint8_t> rgba;
};

// The Web Mercator frame of an output tile.
struct PixelTransform {
    double worldTiles = 1.0; // 2^zoom
    double tileX = 0.0;
    double tileY = 0.0; // rows from the north
    double size = 256.0;
};

struct PixelPoint {
    double x = 0.0, y = 0.0;
    bool operator==(const PixelPoint &) const = default;
};

// The longest nearly straight stretch of a polyline.
struct StraightRun {
    PixelPoint start, end;
    double length = 0.0;
};

// Pixel position of a longitude and latitude (degrees; the latitude clamped
// to ±85.05112878) in the tile's frame; not limited to the tile.
PixelPoint lonLatToPixel(const PixelTransform &transform, double longitude, double latitude);

// A style colour under an opacity as A << 24 | R << 16 | G << 8 | B,
// straight channels, rounded half away from zero.
uint32_t colourToRgba32(const vesk::style::Colour &colour, double opacity);

// A tile of the style's background colour; without one, the pixels are
// empty.
PaintedTile backgroundTile(const vesk::style::VectorStyle &style, int32_t size);

// Paints source tile (sourceZoom, sourceX, sourceY) into output tile
// (zoom, x, y), XYZ rows from the north. `pixelScale` is the view's device
// pixel ratio (not finite or not above 0 counts as 1): the style is
// evaluated log2(pixelScale) zooms lower and widths and text sizes are
// multiplied by it.
PaintedTile paintVectorTile(std::span<const uint8_t> bytes, const vesk::style::VectorStyle &style, int32_t sourceZoom,
                            int32_t sourceX, int32_t sourceY, int32_t zoom, int32_t x, int32_t y, int32_t size,
                            bool drawBackground, double pixelScale);
PaintedTile paintVectorTile(std::span<const uint8_t> bytes, const vesk::style::VectorStyle &style, int32_t zoom, int32_t x,
                            int32_t y, int32_t size, bool drawBackground, double pixelScale);

// Geometry of the painter, for its tests.

// The polyline cut to the square lo..hi on both axes: sub-polylines that
// break where the line leaves the square, each of at least 2 points.
std::vector<std::vector<PixelPoint>> clipPolyline(std::span<const PixelPoint> line, double lo, double hi);
// A closed ring cut to the box lo..hi (the part of its area inside).
std::vector<PixelPoint> clipRing(std::span<const PixelPoint> ring, double lo, double hi);
// Headings that turn by more than 0.45 radians start a new run; zero-length
// segments are skipped.
StraightRun longestStraightRun(std::span<const PixelPoint> line);
// The drawn dashes of a polyline: `dashes` alternate drawn and gap lengths
// (each at least 0.1), starting drawn, running on across vertices. Only the
// parts inside the box lo..hi are cut into dashes; the pattern is carried
// across the rest without cutting. At most `budget` dashes are cut (the
// budget is used up); past it the visible rest is one solid piece per
// segment run.
std::vector<std::vector<PixelPoint>> cutDashes(std::span<const PixelPoint> line, std::span<const double> dashes, double lo,
                                               double hi, size_t &budget);

} // namespace vesk::map::overlays

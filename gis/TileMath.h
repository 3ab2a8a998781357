#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/GeoBox.h"
#include "base/WebMercator.h"

namespace vesk::gis {

// A box on the ground in degrees, in the order of the globe view's ground
// box: south, west, north, east.
using TileBox = base::GeoBox;

// One tile of the Web Mercator tiling and its address.
struct TileRequest {
    int32_t z = 0;
    int32_t x = 0;
    int32_t y = 0;
    std::string url;
};

// Zoom levels are 0 to 30; levels outside that range add no tiles.

// The tile column of a longitude at zoom z (0 at 180° west; 180° east
// gives 2^z, one past the last column), and the tile row of a latitude (0
// at the northern edge): the tiling's own arithmetic in base/WebMercator.h.
using base::latToTileY;
using base::lonToTileX;

// The number of tiles over zoom levels minZoom..maxZoom that cover the
// box; the spans are not clamped to the tiling, and a span below one
// column or row counts as one.
int64_t countTiles(const TileBox &box, int minZoom, int maxZoom);

// Every tile over minZoom..maxZoom that covers the box, clamped to the
// tiling, columns outer and rows inner, with its address made from the
// template ("{z}", "{x}", "{y}", "{s}" subdomain a/b/c, "{r}" removed; each
// token replaced at its first occurrence only).
std::vector<TileRequest> tileRequests(const TileBox &box, int minZoom, int maxZoom, const std::string &urlTemplate);

// The same for any box type with south, west, north and east members (the
// globe view's ground box).
template <class Box>
int64_t countTiles(const Box &box, int minZoom, int maxZoom)
{
    return countTiles(TileBox{box.south, box.west, box.north, box.east}, minZoom, maxZoom);
}

template <class Box>
std::vector<TileRequest> tileRequests(const Box &box, int minZoom, int maxZoom, const std::string &urlTemplate)
{
    return tileRequests(TileBox{box.south, box.west, box.north, box.east}, minZoom, maxZoom, urlTemplate);
}

} // namespace vesk::gis

#pragma once

#include <cstdint>
#include <vector>

namespace vesk::geo {

// An RGBA image laid on the ground: its extent in degrees (outer pixel
// edges), its size in pixels, and 4 bytes a pixel with rows from the north
// edge.
struct GeoImage {
    double south = 0.0;
    double west = 0.0;
    double north = 0.0;
    double east = 0.0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

} // namespace vesk::geo

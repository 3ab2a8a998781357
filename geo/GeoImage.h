#pragma once

#include <cstdint>
#include <vector>

#include "base/GeoBox.h"

namespace vesk::geo {

// An RGBA image laid on the ground: its extent in degrees (the box of its
// outer pixel edges), its size in pixels, and 4 bytes a pixel with rows from
// the north edge.
struct GeoImage : base::GeoBox {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

} // namespace vesk::geo

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::map::tiles {

// A decoded image: rows from the top, pixels as 8-bit RGBA (`channels` 4,
// `bytesPerChannel` 1) unless a producer says otherwise. `sourceChannels`
// and `sourceBitDepth` tell what the encoded image held (1 grey, 2 grey
// and alpha, 3 colour, 4 colour and alpha; 8 or 16 bits, fewer for
// palette and low-depth grey images), for callers that accept only some.
struct ImageAsset {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 4;
    int32_t bytesPerChannel = 1;
    int32_t sourceChannels = 0;
    int32_t sourceBitDepth = 0;
    std::vector<std::byte> pixelData;
};

} // namespace vesk::map::tiles

#pragma once

// Images and textures the renderer's GL tests upload.

#include "map/engine/render/Renderer.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::test::render {

// An image of `channels` channels of `bytesPerChannel` bytes, every byte
// 90; `bytes` of pixel data when given, else width × height × channels ×
// bytesPerChannel.
inline vesk::map::tiles::ImageAsset image(int width, int height, int channels, int bytesPerChannel = 1, size_t bytes = 0)
{
    vesk::map::tiles::ImageAsset a;
    a.width = width;
    a.height = height;
    a.channels = channels;
    a.bytesPerChannel = bytesPerChannel;
    a.pixelData.resize(bytes ? bytes : size_t(width) * size_t(height) * size_t(channels) * size_t(bytesPerChannel),
                       std::byte(90));
    return a;
}

// A 4 × 4 texture of one colour, clamped at its edges.
inline uint32_t solidTexture(const std::array<uint8_t, 4> &rgba)
{
    vesk::map::tiles::ImageAsset a;
    a.width = 4;
    a.height = 4;
    a.channels = 4;
    for (int i = 0; i < 16; ++i)
        for (uint8_t v : rgba)
            a.pixelData.push_back(std::byte(v));
    return vesk::map::engine::uploadTexture(a, 0x812F, 0x812F, 1.0f);
}

} // namespace vesk::test::render

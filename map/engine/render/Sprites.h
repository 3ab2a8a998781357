#pragma once

#include <cstdint>
#include <vector>

namespace vesk::map::engine {

// An RGBA image drawn as a screen-aligned symbol: rows from the top, bytes
// R, G, B, A (not premultiplied), width × height × 4 bytes.
struct SpriteImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
    double pixelScale = 1.0; // image pixels per logical pixel
    double anchorX = 0.5;    // fraction of the width from the left
    double anchorY = 0.5;    // fraction of the height from the top
};

// The engine's own symbols, painted in software.
// Own-position marker, 40 × 40: a shaded ball, grey or blue, with a heading
// pointer above it when `pointer` is set.
SpriteImage makeMarkerSprite(bool grey, bool pointer);
// Viewshed observer dot, 20 × 20.
SpriteImage makeDotSprite();
// A filled disc with a fading white rim, or a ring; pixel scale 2.
SpriteImage makeCircleSprite(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha, double radius, bool ring);
// Sketch vertex: a white square in a frame of the colour, 20 × 20, pixel scale 2.
SpriteImage makeSquareSprite(uint8_t r, uint8_t g, uint8_t b);

} // namespace vesk::map::engine

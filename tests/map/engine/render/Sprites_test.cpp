// The painted sprites: sizes, anchors and transparent edges of the circle,
// square, marker and dot images.
#include "map/engine/render/Sprites.h"

#include <gtest/gtest.h>

namespace {

using namespace vesk::map::engine;

uint8_t alphaAt(const SpriteImage &image, int x, int y) { return image.rgba[size_t((y * image.width + x) * 4 + 3)]; }

TEST(Sprites, SizesAnchorsAndEdges)
{
    const SpriteImage ring = makeCircleSprite(34, 211, 238, 255, 9.0, true);
    EXPECT_EQ(ring.width, 44);
    EXPECT_EQ(ring.height, 44);
    EXPECT_EQ(ring.pixelScale, 2.0);
    // Inside the ring, farther than 1.5 units from the radius, is transparent.
    EXPECT_EQ(alphaAt(ring, 22, 22), 0);
    const SpriteImage small = makeCircleSprite(255, 0, 0, 255, 0.5, false);
    EXPECT_EQ(small.width, 12) << "a radius below 1 is sized as radius 1";
    const SpriteImage square = makeSquareSprite(10, 20, 30);
    EXPECT_EQ(square.width, 20);
    EXPECT_EQ(square.rgba[0], 10);
    EXPECT_EQ(square.rgba[size_t((10 * 20 + 10) * 4)], 255) << "white centre";

    for (bool grey : {false, true})
        for (bool pointer : {false, true}) {
            const SpriteImage marker = makeMarkerSprite(grey, pointer);
            ASSERT_EQ(marker.width, 40);
            ASSERT_EQ(marker.rgba.size(), 40u * 40u * 4u);
            EXPECT_EQ(alphaAt(marker, 0, 0), 0);
            EXPECT_EQ(alphaAt(marker, 39, 39), 0);
            EXPECT_EQ(alphaAt(marker, 20, 20), 255) << "the ball's centre";
            for (int y = 30; y < 40; ++y)
                for (int x = 0; x < 40; ++x)
                    EXPECT_EQ(alphaAt(marker, x, y), 0) << "rows 30 to 39 are empty";
            // Above the ball only the pointer draws (rows 2 to 9).
            EXPECT_EQ(alphaAt(marker, 20, 5) > 0, pointer);
        }
    const SpriteImage dot = makeDotSprite();
    EXPECT_EQ(dot.width, 20);
    EXPECT_EQ(dot.rgba[size_t((10 * 20 + 10) * 4)], 0x10);
}

} // namespace

// What a drawn symbol covers, without a GL context: the reach of an icon's
// samples under the linear filter, and the cover that leaves out symbols
// painted over.
#include "map/engine/render/Sprites.h"
#include "map/engine/render/SymbolCover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

using namespace vesk::map::engine;

// The reach of an icon's samples: outside it, every position the linear
// filter can sample reads only texels of alpha 0 (the texels floor(t - 1/2)
// and the one after, clamped to the image), and each texel that is not
// blank lies inside. Icons with one texel shown in the middle, a block
// whose texels lie within two of the left and bottom edges, a blank one and
// a full one.
TEST(SampleReach, HoldsEverySampleThatCanReadATexelNotBlank)
{
    struct Case {
        const char *name;
        int width, height;
        std::vector<std::array<int, 2>> shown; // texels of alpha above 0
        float x0, y0, x1, y1;                  // the reach expected
    };
    constexpr float kAll = 1e30f;
    const Case cases[] = {
        {"one texel", 10, 8, {{4, 3}}, 3.25f, 2.25f, 5.75f, 4.75f},
        {"near two edges", 9, 7, {{1, 4}, {3, 5}}, -kAll, 3.25f, 4.75f, kAll},
        {"full", 3, 3, {{0, 0}, {1, 1}, {2, 2}}, -kAll, -kAll, kAll, kAll},
        {"blank", 6, 6, {}, kAll, kAll, -kAll, -kAll},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgba(size_t(c.width * c.height * 4), 0);
        for (size_t i = 0; i < rgba.size(); i += 4)
            rgba[i] = rgba[i + 1] = 200; // colour under alpha 0 counts for nothing
        for (const auto &[x, y] : c.shown)
            rgba[size_t((y * c.width + x) * 4 + 3)] = 1;
        const SampleReach reach = sampleReach(rgba.data(), c.width, c.height);
        EXPECT_FLOAT_EQ(reach.x0, c.x0);
        EXPECT_FLOAT_EQ(reach.y0, c.y0);
        EXPECT_FLOAT_EQ(reach.x1, c.x1);
        EXPECT_FLOAT_EQ(reach.y1, c.y1);
        const auto reads = [&](double t, int n, int texel) {
            const int first = int(std::floor(t - 0.5));
            return std::clamp(first, 0, n - 1) == texel || std::clamp(first + 1, 0, n - 1) == texel;
        };
        for (double ty = 0.0; ty <= c.height; ty += 1.0 / 16.0)
            for (double tx = 0.0; tx <= c.width; tx += 1.0 / 16.0) {
                const bool inside = tx >= reach.x0 && tx <= reach.x1 && ty >= reach.y0 && ty <= reach.y1;
                if (inside)
                    continue;
                for (const auto &[x, y] : c.shown)
                    ASSERT_FALSE(reads(tx, c.width, x) && reads(ty, c.height, y))
                        << "a sample at " << tx << ", " << ty << " outside the reach reads texel " << x << ", " << y;
            }
    }
    const SampleReach none = sampleReach(nullptr, 4, 4);
    EXPECT_TRUE(none.x0 < -1e29f && none.x1 > 1e29f) << "an icon without texels reaches everywhere";
}

// An icon above 64 texels a side covers the pixels whose linear filter
// reads only texels of its opaque rectangle: an icon of 72 × 68 texels
// with a clear frame (10 texels left, 9 right, 7 top, 11 bottom) drawn on
// 18 × 17 pixels at (10, 10) covers the pixels 13 to 25 across and 12 to 23
// down, and no other.
TEST(SymbolCover, LargeIconCoversWhereItsFilterReadsOpaqueTexels)
{
    constexpr int kWidth = 72, kHeight = 68;
    std::vector<uint8_t> rgba(size_t(kWidth * kHeight * 4), 255);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (x < 10 || y < 7 || x >= kWidth - 9 || y >= kHeight - 11)
                rgba[size_t((y * kWidth + x) * 4 + 3)] = 0;
    const IconCover icon = iconCover(rgba.data(), kWidth, kHeight);
    ASSERT_TRUE(icon.blocks.empty()) << "a large icon covers with its rectangle";
    EXPECT_EQ(icon.box.x0, 10);
    EXPECT_EQ(icon.box.x1, kWidth - 9);
    EXPECT_EQ(icon.box.y0, 7);
    EXPECT_EQ(icon.box.y1, kHeight - 11);
    SymbolCover cover;
    cover.reset(40, 40);
    cover.cover(10.0, 10.0, 18.0, 17.0, icon);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inside = x >= 13 && x <= 25 && y >= 12 && y <= 23;
            EXPECT_EQ(cover.hidden(x + 0.1, y + 0.1, x + 0.9, y + 0.9), inside) << x << "," << y;
        }
    EXPECT_TRUE(cover.hidden(13.1, 12.1, 25.9, 23.9));
    EXPECT_FALSE(cover.hidden(12.9, 12.1, 25.9, 23.9));
}

// Symbols whose quads start on whole pixels take the runs of the symbol of
// the same icon and size before them, shifted: the cover they leave is the
// one each symbol's own reckoning gives (taken here with its corner a
// little off the whole pixel), with icons and sizes changing between
// symbols and symbols cut by every edge of the view.
TEST(SymbolCover, SymbolsOnWholePixelsCoverAsTheirOwnReckoningDoes)
{
    // A disc of opaque texels inside a clear frame, and a bar.
    constexpr int kSide = 24;
    std::vector<uint8_t> disc(size_t(kSide * kSide * 4), 0);
    std::vector<uint8_t> bar(size_t(kSide * kSide * 4), 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            if (std::hypot(x - 11.5, y - 11.5) < 10.0)
                disc[size_t((y * kSide + x) * 4 + 3)] = 255;
            if (y >= 8 && y < 16 && x >= 2)
                bar[size_t((y * kSide + x) * 4 + 3)] = 255;
        }
    const IconCover round = iconCover(disc.data(), kSide, kSide);
    const IconCover flat = iconCover(bar.data(), kSide, kSide);
    struct Symbol {
        double left, top, size;
        const IconCover *icon;
    };
    const std::vector<Symbol> symbols = {
        {10, 10, 12, &round}, {30, 12, 12, &round}, {31, 40, 12, &flat},  {-5, 20, 12, &flat},
        {50, -6, 24, &round}, {55, 55, 24, &round}, {-7, -7, 12, &round}, {20, 33, 6, &round},
    };
    constexpr int kView = 64;
    SymbolCover shifted;
    SymbolCover reckoned;
    shifted.reset(kView, kView);
    reckoned.reset(kView, kView);
    for (const Symbol &s : symbols) {
        shifted.cover(s.left + 0.0004, s.top - 0.0004, s.size, s.size, *s.icon);
        reckoned.cover(s.left + 0.003, s.top + 0.003, s.size + 0.0005, s.size, *s.icon);
    }
    int covered = 0;
    for (int y = 0; y < kView; ++y)
        for (int x = 0; x < kView; ++x) {
            const bool one = shifted.hidden(x + 0.5, y + 0.5, x + 0.5, y + 0.5);
            EXPECT_EQ(one, reckoned.hidden(x + 0.5, y + 0.5, x + 0.5, y + 0.5)) << x << "," << y;
            covered += one ? 1 : 0;
        }
    EXPECT_GT(covered, 150) << "the symbols cover much of the view";
    EXPECT_TRUE(shifted.hidden(0.5, 0.5, 1.5, 1.5)) << "a symbol cut by the top left corner covers inside the view";
    EXPECT_FALSE(shifted.hidden(12.5, 38.5, 13.5, 39.5)) << "the bar's clear end covers nothing";
}

} // namespace

// Big point layers drawn as symbols in a real OpenGL 4.1 core context: a
// layer of a million points in a view that holds them all shows every one
// of them, read back pixel by pixel at the place each point is drawn.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace vesk::map::engine;
using vesk::test::downAt;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

bool red(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }

class PointsOnGl : public vesk::test::MapOnGl {
protected:
    void SetUp() override
    {
        if (!startMap(kWidth, kHeight))
            return;
        map->setGridVisible(false, false);
    }
};

// A grid of 1,000 x 1,000 points of a 2 x 2 red icon over 3.6° by 2.6°,
// looked at straight down: the pixel under every point is red (a symbol
// covers the pixel its place falls in), and the symbol pass drew a symbol
// for each point it did not find hidden under later ones.
TEST_F(PointsOnGl, AMillionPointsAreEveryOneDrawn)
{
    if (!map)
        return;
    const int32_t icon = map->addIcon(vesk::test::solidIcon(2, {240, 20, 20, 255}));
    constexpr int kSide = 1000;
    const auto place = [](int i) { return GeoPoint{-1.3 + (i / kSide) * 0.0026, -1.8 + (i % kSide) * 0.0036, std::nullopt}; };
    int made = 0;
    const FeatureSource source(
        [&](MapFeature &feature) {
            if (made == kSide * kSide)
                return false;
            feature.parts.push_back({0, {{place(made)}}});
            feature.icon = icon;
            ++made;
            return true;
        },
        std::size_t(kSide) * kSide);
    map->addFeatureLayer("million", source);
    map->setCamera(downAt(0, 0, 620'000), 0);
    vesk::test::settle(*map, *gl, 120000);
    ASSERT_FALSE(map->needsRedraw()) << "the map did not settle";
    map->drawNextFrameInFull();
    map->render(gl->framebuffer());
    const QImage picture = gl->image();

    int64_t onScreen = 0, lit = 0;
    std::vector<int> unlitRows;
    for (int i = 0; i < kSide * kSide; ++i) {
        const auto at = map->toScreen(place(i));
        ASSERT_TRUE(at) << "point " << i << " is behind the globe";
        const int x = int(std::floor(at->x)), y = int(std::floor(at->y));
        ASSERT_TRUE(x >= 0 && y >= 0 && x < kWidth && y < kHeight)
            << "point " << i << " is off the screen at " << at->x << ", " << at->y;
        ++onScreen;
        if (red(picture.pixel(x, y)))
            ++lit;
        else if (unlitRows.empty() || unlitRows.back() != i / kSide)
            unlitRows.push_back(i / kSide);
    }
    EXPECT_EQ(onScreen, int64_t(kSide) * kSide);
    EXPECT_EQ(lit, onScreen) << unlitRows.size() << " rows of the grid hold unlit points, the first "
                             << (unlitRows.empty() ? -1 : unlitRows.front());
    // Symbols wholly under later ones are left out; what is left covers the
    // grid's area, far more than a fifth of the layer's symbols would leave.
    EXPECT_GT(map->renderer().symbolsDrawn(), std::size_t(kSide) * kSide / 20);
}

} // namespace

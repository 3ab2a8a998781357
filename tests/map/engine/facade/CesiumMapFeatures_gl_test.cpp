// The program's own features on the globe in a real OpenGL 4.1 core
// context: filled polygons painted into the feature overlay over the grey
// ground, the order of feature layers, visibility, removal, and a change of
// features that swaps overlays without a frame in which none is drawn.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>

#include <cmath>
#include <functional>
#include <thread>

namespace {

using namespace vesk::map;
using vesk::test::OffscreenGl;
using vesk::test::downAt;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// An opaque filled box without outline.
MapFeature box(double west, double south, double east, double north, Rgba colour)
{
    MapFeature feature;
    FeaturePart part;
    part.kind = 2;
    part.rings.push_back({GeoPoint{south, west}, GeoPoint{south, east}, GeoPoint{north, east}, GeoPoint{north, west}});
    feature.parts.push_back(std::move(part));
    feature.fill.colour = colour;
    feature.stroke.width = 0.0;
    return feature;
}

constexpr Rgba kRed{220, 30, 30, 255};
constexpr Rgba kBlue{30, 30, 220, 255};
constexpr Rgba kGreen{30, 200, 30, 255};

bool reddish(QRgb p) { return qRed(p) > 2 * qBlue(p) + 20 && qRed(p) > 2 * qGreen(p) && qRed(p) > 100; }
bool bluish(QRgb p) { return qBlue(p) > 2 * qRed(p) + 20 && qBlue(p) > 2 * qGreen(p) && qBlue(p) > 100; }
bool greenish(QRgb p) { return qGreen(p) > 2 * qRed(p) + 20 && qGreen(p) > 2 * qBlue(p) && qGreen(p) > 100; }
bool greyish(QRgb p)
{
    return std::abs(qRed(p) - qBlue(p)) < 25 && std::abs(qRed(p) - qGreen(p)) < 25 && qRed(p) > 60;
}
std::string describe(QRgb p)
{
    return std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p));
}

class FeaturesOnGl : public vesk::test::MapOnGl {
protected:
    void SetUp() override
    {
        if (!startMap(kWidth, kHeight))
            return;
        map->setCamera(downAt(0, 0, 20'000'000), 0);
    }

    // Draws frames until the map needs no more (at most 30 s); `eachFrame`
    // sees every frame's picture.
    void settle(const std::function<void(const QImage &)> &eachFrame = {})
    {
        vesk::test::settle(*map, *gl, 30000, [&] {
            if (eachFrame)
                eachFrame(gl->image());
            return false;
        });
        EXPECT_FALSE(map->needsRedraw()) << "the map did not settle";
    }
    QRgb westPixel() const { return gl->image().pixel(kWidth / 4, kHeight / 2); }
    QRgb eastPixel() const { return gl->image().pixel(3 * kWidth / 4, kHeight / 2); }
};

TEST_F(FeaturesOnGl, LayersArePaintedInTheirOrderAndFollowVisibilityAndRemoval)
{
    const uint64_t west = map->addFeatureLayer("west", {box(-170, -60, -1, 60, kRed)});
    settle();
    EXPECT_TRUE(reddish(westPixel())) << describe(westPixel());
    EXPECT_TRUE(greyish(eastPixel())) << describe(eastPixel());

    // A later layer covers the earlier one.
    const uint64_t all = map->addFeatureLayer("all", {box(-170, -60, 170, 60, kGreen)});
    settle();
    EXPECT_TRUE(greenish(westPixel())) << describe(westPixel());
    EXPECT_TRUE(greenish(eastPixel())) << describe(eastPixel());

    // Reordered, the first layer is painted last.
    map->orderFeatureLayers({all, west});
    settle();
    EXPECT_TRUE(reddish(westPixel())) << describe(westPixel());
    EXPECT_TRUE(greenish(eastPixel())) << describe(eastPixel());

    map->setLayerVisible(all, false);
    settle();
    EXPECT_TRUE(reddish(westPixel())) << describe(westPixel());
    EXPECT_TRUE(greyish(eastPixel())) << describe(eastPixel());

    // Nothing visible left: the overlay goes and the ground is grey again.
    map->removeLayer(west);
    settle();
    EXPECT_TRUE(greyish(westPixel())) << describe(westPixel());
    EXPECT_TRUE(greyish(eastPixel())) << describe(eastPixel());
    EXPECT_EQ(map->pendingLoads(), 0);

    map->setLayerVisible(all, true);
    settle();
    EXPECT_TRUE(greenish(westPixel())) << describe(westPixel());
}

TEST_F(FeaturesOnGl, NewFeaturesReplaceTheOldOnesWithoutAFrameShowingNeither)
{
    const uint64_t layer = map->addFeatureLayer("area", {box(-170, -60, 170, 60, kRed)});
    settle();
    ASSERT_TRUE(reddish(westPixel())) << describe(westPixel());

    map->setFeatures(layer, {box(-170, -60, 170, 60, kBlue)});
    int frames = 0;
    int greyFrames = 0;
    settle([&](const QImage &picture) {
        ++frames;
        const QRgb p = picture.pixel(kWidth / 4, kHeight / 2);
        if (!reddish(p) && !bluish(p))
            ++greyFrames;
    });
    EXPECT_EQ(greyFrames, 0) << "of " << frames << " frames";
    EXPECT_TRUE(bluish(westPixel())) << describe(westPixel());
    EXPECT_TRUE(bluish(eastPixel())) << describe(eastPixel());

    // Half opacity mixes the features with the ground.
    map->setLayerOpacity(layer, 0.5);
    settle();
    const QRgb half = westPixel();
    EXPECT_GT(qBlue(half), qRed(half) + 30) << describe(half);
    EXPECT_GT(qRed(half), 50) << describe(half);
}

TEST_F(FeaturesOnGl, MalformedFeaturesPaintNothingAndDoNotHoldTheMap)
{
    MapFeature open = box(-170, -60, 170, 60, kRed);
    open.parts[0].rings[0].resize(2); // not a ring
    MapFeature nan = box(-170, -60, 170, 60, kRed);
    nan.parts[0].rings[0][1].lon = std::nan("");
    MapFeature unknown = box(-170, -60, 170, 60, kRed);
    unknown.parts[0].kind = 7;
    map->addFeatureLayer("bad", {open, unknown, MapFeature{}});
    settle();
    EXPECT_TRUE(greyish(westPixel())) << describe(westPixel());
    EXPECT_TRUE(greyish(eastPixel())) << describe(eastPixel());
    const uint64_t layer = map->addFeatureLayer("nan", {nan});
    settle();
    EXPECT_EQ(map->pendingLoads(), 0);
    map->removeLayer(layer);
    settle();
}

} // namespace

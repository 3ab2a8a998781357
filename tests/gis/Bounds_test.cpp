// Bounding boxes: the empty box, edges and corners, non-finite points and
// uniting boxes.
#include "tests/gis/FeatureModelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vesk::gis;
using namespace vesk::test::featuremodel;

TEST(Bounds, EmptyBoxIsInvalid)
{
    const Bounds empty;
    EXPECT_EQ(empty.minX, kMax);
    EXPECT_EQ(empty.minY, kMax);
    EXPECT_EQ(empty.maxX, -kMax);
    EXPECT_EQ(empty.maxY, -kMax);
    EXPECT_FALSE(empty.contains(0, 0));
    EXPECT_FALSE(empty.intersects(Bounds{-10, -10, 10, 10}));
    EXPECT_FALSE((Bounds{-10, -10, 10, 10}).intersects(empty));
    EXPECT_FALSE((Bounds{kNaN, 0, 1, 1}).contains(0.5, 0.5));

    FeatureSet none;
    EXPECT_FALSE(none.bounds().contains(0, 0));
    FeatureSet noCoords;
    Feature f;
    f.geometry.kind = GeometryKind::Line;
    f.geometry.parts.emplace_back();
    noCoords.features.push_back(f);
    const Bounds b = noCoords.bounds();
    EXPECT_EQ(b.minX, kMax);
    EXPECT_EQ(b.maxY, -kMax);
}

TEST(Bounds, EdgesAndCornersCount)
{
    const Bounds box{0, 0, 10, 10};
    EXPECT_TRUE(box.contains(10, 5));
    EXPECT_TRUE(box.contains(0, 0));
    EXPECT_FALSE(box.contains(10.000001, 5));
    EXPECT_TRUE(box.intersects(Bounds{10, 10, 20, 20}));   // corner
    EXPECT_TRUE(box.intersects(Bounds{10, -5, 20, 5}));    // edge
    EXPECT_FALSE(box.intersects(Bounds{10.5, 0, 20, 10})); // apart
}

TEST(Bounds, PointsWithANonFiniteCoordinateNeverEnterABox)
{
    // A point with NaN or an infinity on either axis is no place: neither of
    // its coordinates enters the box, and a box holding one is not valid.
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x, y;
    } bad[] = {{kNaN, 4}, {1, kNaN}, {inf, 46}, {-inf, 46}, {10, inf}, {10, -inf}, {inf, -inf}, {kNaN, kNaN}};
    for (const auto &p : bad) {
        SCOPED_TRACE(std::to_string(p.x) + " " + std::to_string(p.y));
        Bounds box;
        box.extend(p.x, p.y);
        EXPECT_EQ(box.minX, kMax);
        EXPECT_EQ(box.minY, kMax);
        EXPECT_EQ(box.maxX, -kMax);
        EXPECT_EQ(box.maxY, -kMax);
        box.extend(10, 50);
        box.extend(p.x, p.y);
        box.extend(11, 51);
        EXPECT_EQ(box.minX, 10);
        EXPECT_EQ(box.minY, 50);
        EXPECT_EQ(box.maxX, 11);
        EXPECT_EQ(box.maxY, 51);
        EXPECT_TRUE(box.isValid());

        // A box made by hand with such a corner is not valid, and uniting
        // it changes nothing.
        Bounds made{0, 0, 20, 60};
        if (std::isfinite(p.x))
            made.maxY = p.y;
        else
            made.maxX = p.x;
        EXPECT_FALSE(made.isValid());
        EXPECT_FALSE(made.contains(0.5, 0.5));
        EXPECT_FALSE(made.intersects(box));
        Bounds united = box;
        united.unite(made);
        EXPECT_EQ(united.minX, 10);
        EXPECT_EQ(united.maxY, 51);
    }
    // The same through a layer: the good points give the box.
    FeatureSet set;
    set.kind = GeometryKind::Point;
    set.features.push_back(featureWithId(1));
    set.features[0].geometry = makePoint(10, 50);
    set.features.push_back(featureWithId(2));
    set.features[1].geometry = makePoint(inf, 46);
    const Bounds layerBox = set.bounds();
    EXPECT_EQ(layerBox.minY, 50);
    EXPECT_EQ(layerBox.maxX, 10);
}

TEST(Bounds, UniteIgnoresInvalidBoxes)
{
    Bounds box{0, 0, 1, 1};
    box.unite(Bounds{});
    box.unite(Bounds{5, 5, 4, 6}); // upside down
    box.unite(Bounds{kNaN, 0, 9, 9});
    EXPECT_EQ(box.maxX, 1);
    EXPECT_EQ(box.maxY, 1);
    box.unite(Bounds{-2, 3, -1, 4});
    EXPECT_EQ(box.minX, -2);
    EXPECT_EQ(box.maxY, 4);
}

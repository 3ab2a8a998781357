// The program's own features on the globe in a real OpenGL 4.1 core
// context: filled polygons painted into the feature overlay over the grey
// ground, the order of feature layers, visibility, removal, a change of
// features that swaps overlays without a frame in which none is drawn, and
// outlines that keep their place and width across the edges of the tiles
// they are painted into, and changes of painted features that are drawn
// within a second while markers and other lines keep changing.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using namespace vesk::map::engine;
using vesk::test::downAt;
using vesk::test::OffscreenGl;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

MapFeature box(double west, double south, double east, double north, Rgba colour)
{
    return vesk::test::filledBox(west, south, east, north, colour);
}

constexpr Rgba kRed{220, 30, 30, 255};
constexpr Rgba kBlue{30, 30, 220, 255};
constexpr Rgba kGreen{30, 200, 30, 255};

bool reddish(QRgb p) { return qRed(p) > 2 * qBlue(p) + 20 && qRed(p) > 2 * qGreen(p) && qRed(p) > 100; }
bool bluish(QRgb p) { return qBlue(p) > 2 * qRed(p) + 20 && qBlue(p) > 2 * qGreen(p) && qBlue(p) > 100; }
bool greenish(QRgb p) { return qGreen(p) > 2 * qRed(p) + 20 && qGreen(p) > 2 * qBlue(p) && qGreen(p) > 100; }
bool greyish(QRgb p) { return std::abs(qRed(p) - qBlue(p)) < 25 && std::abs(qRed(p) - qGreen(p)) < 25 && qRed(p) > 60; }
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

// How much of the red stroke (220, 30, 30) a pixel over the grey ground
// holds: 0 to 1.
double strokeCover(QRgb p) { return std::clamp((qRed(p) - 0.5 * (qGreen(p) + qBlue(p))) / 190.0, 0.0, 1.0); }

// Across one straight stroke from `from` to `to` (screen pixels, mostly
// vertical or mostly horizontal), at every pixel row or column along it
// (`inset` pixels kept from its ends): the stroke's centre (coverage
// weighted) and width (summed coverage) within `reach` pixels of the line.
struct Profile {
    std::vector<double> along, centre, width;
};
Profile strokeProfile(const QImage &picture, ScreenPoint from, ScreenPoint to, int inset = 8, int reach = 9)
{
    Profile profile;
    const bool vertical = std::abs(to.y - from.y) > std::abs(to.x - from.x);
    const double a0 = vertical ? std::min(from.y, to.y) : std::min(from.x, to.x);
    const double a1 = vertical ? std::max(from.y, to.y) : std::max(from.x, to.x);
    for (int a = int(std::ceil(a0)) + inset; a <= int(std::floor(a1)) - inset; ++a) {
        const double t = ((a + 0.5) - (vertical ? from.y : from.x)) / ((vertical ? to.y : to.x) - (vertical ? from.y : from.x));
        const double expected = vertical ? from.x + t * (to.x - from.x) : from.y + t * (to.y - from.y);
        double sum = 0.0, weighted = 0.0;
        for (int c = int(std::floor(expected)) - reach; c <= int(std::floor(expected)) + reach; ++c) {
            const int x = vertical ? c : a, y = vertical ? a : c;
            if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height())
                continue;
            const double cover = strokeCover(picture.pixel(x, y));
            sum += cover;
            weighted += cover * (c + 0.5);
        }
        if (sum <= 0.0)
            continue;
        profile.along.push_back(a + 0.5);
        profile.centre.push_back(weighted / sum);
        profile.width.push_back(sum);
    }
    return profile;
}

// The largest distance of a profile's centres from the straight line that
// fits them best.
double worstOffLine(const Profile &p)
{
    const double n = double(p.along.size());
    double sa = 0, sc = 0, saa = 0, sac = 0;
    for (size_t i = 0; i < p.along.size(); ++i) {
        sa += p.along[i];
        sc += p.centre[i];
        saa += p.along[i] * p.along[i];
        sac += p.along[i] * p.centre[i];
    }
    const double slope = (n * sac - sa * sc) / (n * saa - sa * sa);
    const double intercept = (sc - slope * sa) / n;
    double worst = 0.0;
    for (size_t i = 0; i < p.along.size(); ++i)
        worst = std::max(worst, std::abs(p.centre[i] - (intercept + slope * p.along[i])));
    return worst;
}

// Seen from straight above at 64 km, a polygon's outline (3 pixels wide, no
// fill) crosses the equator and the prime meridian, where tiles of every
// level meet: along each of its four sides the stroke stays on one straight
// line within half a pixel and keeps its width, and that width is the
// stroke's own, so no tile shows it blurred and widened from a raster
// coarser than the tile's size on screen.
TEST_F(FeaturesOnGl, OutlinesLineUpAndKeepTheirWidthAcrossTileEdges)
{
    struct Case {
        const char *name;
        double lat, lon;                 // camera target
        double west, south, east, north; // the polygon
    };
    const Case cases[] = {{"north-east of both edges", 0.08, 0.08, -0.1, -0.04, 0.2, 0.2},
                          {"south-west of both edges", -0.05, -0.1, -0.25, -0.17, 0.04, 0.05}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapFeature outline = box(c.west, c.south, c.east, c.north, Rgba{0, 0, 0, 0});
        outline.stroke.colour = Rgba{220, 30, 30, 255};
        outline.stroke.width = 3.0;
        const uint64_t layer = map->addFeatureLayer("outline", {outline});
        map->setCamera(downAt(c.lat, c.lon, 64'000), 0);
        settle();
        const QImage picture = gl->image();
        const GeoPoint corners[4] = {{c.south, c.west}, {c.south, c.east}, {c.north, c.east}, {c.north, c.west}};
        std::vector<ScreenPoint> screen;
        for (const GeoPoint &corner : corners) {
            const auto p = map->toScreen(corner);
            ASSERT_TRUE(p);
            ASSERT_TRUE(p->x > 4 && p->x < kWidth - 4 && p->y > 4 && p->y < kHeight - 4) << p->x << ", " << p->y;
            screen.push_back(*p);
        }
        // The tile edges lie on screen, between the outline's ends.
        const auto equator = map->toScreen(GeoPoint{0.0, c.lon});
        const auto meridian = map->toScreen(GeoPoint{c.lat, 0.0});
        ASSERT_TRUE(equator && meridian);
        EXPECT_TRUE(equator->y > std::min(screen[0].y, screen[3].y) + 10 && equator->y < std::max(screen[0].y, screen[3].y) - 10);
        EXPECT_TRUE(meridian->x > std::min(screen[0].x, screen[1].x) + 10 &&
                    meridian->x < std::max(screen[0].x, screen[1].x) - 10);
        for (int side = 0; side < 4; ++side) {
            SCOPED_TRACE("side " + std::to_string(side));
            const Profile p = strokeProfile(picture, screen[size_t(side)], screen[size_t((side + 1) % 4)]);
            ASSERT_GT(p.along.size(), 40u) << "the stroke is drawn along the side";
            EXPECT_LE(worstOffLine(p), 0.5);
            const auto [thinnest, widest] = std::minmax_element(p.width.begin(), p.width.end());
            EXPECT_LE(*widest - *thinnest, 0.5) << "widths " << *thinnest << " to " << *widest;
            EXPECT_GE(*thinnest, 2.3);
            EXPECT_LE(*widest, 3.7);
        }
        map->removeLayer(layer);
        settle();
    }
}

// A moving aircraft's marker is set again at every frame and its track
// line four times a second, while the route drawn beside it changes once:
// the route's new colour is on the map within a second, and the marker is
// drawn where it was last put. (Every change used to start a new overlay
// in place of the one still loading, so none was shown while the aircraft
// moved.)
TEST_F(FeaturesOnGl, PaintedChangesShowWithinASecondWhileMarkersAndLinesKeepChanging)
{
    const int32_t icon = map->addIcon(vesk::test::solidIcon(12, {30, 200, 30, 255}));
    ASSERT_GE(icon, 0);
    const auto marker = [icon](double lon) {
        MapFeature feature;
        feature.parts.push_back({0, {{GeoPoint{10.0, lon, std::nullopt}}}});
        feature.icon = icon;
        return feature;
    };
    const auto track = [](int step) {
        MapFeature line;
        std::vector<GeoPoint> points;
        for (int i = 0; i <= step % 20 + 1; ++i)
            points.push_back(GeoPoint{-30.0 + i, 90.0, std::nullopt});
        line.parts.push_back({1, {points}});
        line.stroke.colour = Rgba{220, 220, 30, 255};
        line.stroke.width = 3.0;
        return line;
    };
    const uint64_t route = map->addFeatureLayer("route", {box(-170, -60, -1, 60, kRed)});
    const uint64_t aircraft = map->addFeatureLayer("aircraft", {marker(60)});
    const uint64_t flown = map->addFeatureLayer("track", {track(0)});
    settle();
    ASSERT_TRUE(reddish(westPixel())) << describe(westPixel());

    map->setFeatures(route, {box(-170, -60, -1, 60, kBlue)});
    QElapsedTimer clock;
    clock.start();
    qint64 trackChanged = 0;
    int step = 0;
    double lon = 60;
    qint64 shownAfter = -1;
    while (clock.elapsed() < 5000) {
        lon = 60 + (step % 40) * 0.5;
        map->setFeatures(aircraft, {marker(lon)});
        if (clock.elapsed() - trackChanged >= 250) {
            trackChanged = clock.elapsed();
            map->setFeatures(flown, {track(step)});
        }
        map->render(gl->framebuffer());
        ++step;
        if (bluish(westPixel())) {
            shownAfter = clock.elapsed();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(shownAfter, 0) << "the route's change was not drawn within 5 s (" << step << " frames)";
    EXPECT_LT(shownAfter, 1000) << step << " frames";
    std::cout << "route change drawn after " << shownAfter << " ms, " << step << " frames\n";
    const auto where = map->toScreen(GeoPoint{10.0, lon, std::nullopt});
    ASSERT_TRUE(where);
    EXPECT_TRUE(greenish(gl->image().pixel(int(where->x), int(where->y))))
        << describe(gl->image().pixel(int(where->x), int(where->y)));
}

} // namespace

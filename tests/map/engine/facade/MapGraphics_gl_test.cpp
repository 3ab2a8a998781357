// The map's own graphics drawn by the engine into an offscreen framebuffer
// for a known north-up camera over flat ground at (0, 0): lines, the
// measured area and image drapes, grids and their labels, symbols with
// variants, label declutter by layer order, and the own-position marker,
// each read back at the screen place the map reports for it.
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/map/engine/facade/MapGlFixtures.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace {

using namespace vesk::map::engine;
using vesk::test::OffscreenGl;
using vesk::test::settle;
using vesk::test::solidIcon;

// An even size puts the view centre on whole numbers, x 160 and y 120, which the graticule labels
// are checked against.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Latitude comes first and the height is left unset, unlike the camera targets, which give 0.0.
GeoPoint at(double lat, double lon) { return GeoPoint{lat, lon, std::nullopt}; }

// One part of kind 0 holding a single one-point ring. The icon id is passed on unchecked, so a
// test can also hand over one that was never registered.
MapFeature pointFeature(const GeoPoint &point, int32_t icon)
{
    MapFeature feature;
    feature.parts.push_back(FeaturePart{0, {{point}}});
    feature.icon = icon;
    return feature;
}

// The feature has no parts, so its label is the only thing it can draw.
MapFeature labelFeature(const GeoPoint &anchor, int32_t labelIcon)
{
    MapFeature feature;
    feature.label = FeatureLabel{anchor, labelIcon};
    return feature;
}

// SetUp makes only the context and the map, so a test can still act on the map before its renderer
// exists and calls start() when it is ready. A skip raised by makeMap in SetUp keeps the test body
// from running, which is why its result is not looked at.
class GraphicsOnGl : public vesk::test::MapOnGl {
protected:
    void SetUp() override { makeMap(kWidth, kHeight); }
    // Starts the renderer, looks straight down on (0, 0) and draws until the map settles. At the
    // default range a pixel covers about 44.7 m (2 × 20000 × tan 15° / 240), so the picture spans
    // about 0.13° by 0.1° and a point 0.01° from the centre lies about 25 pixels away from it.
    void start(double range = 20'000)
    {
        ASSERT_TRUE(readyMap());
        Camera c;
        c.target = GeoPoint{0.0, 0.0, 0.0};
        c.range = range;
        c.pitch = -90;
        map->setCamera(c, 0);
        settle(*map, *gl, 20000);
    }
    // Projects with the map's present camera, so `frame` must have been drawn with that same
    // camera. A place outside the picture reads the nearest border pixel: x 320.4 becomes 319.
    QRgb pixelAt(const QImage &frame, const GeoPoint &point)
    {
        const auto s = map->toScreen(point);
        EXPECT_TRUE(s.has_value());
        // Returns after the failed check above, as there is no screen place to read; the 0 would
        // itself count as grey.
        if (!s)
            return 0;
        return frame.pixel(std::clamp(int(s->x), 0, kWidth - 1), std::clamp(int(s->y), 0, kHeight - 1));
    }
    // Settles first, so whatever was set on the map just before is in the frame that is read.
    QRgb frameAt(const GeoPoint &point)
    {
        settle(*map, *gl, 20000);
        return pixelAt(gl->image(), point);
    }
    // Compares neighbouring channels only: (100, 105, 110) passes although red and blue differ by
    // 10, (100, 106, 106) does not. The bare ground passes, so a coloured graphic shows up as not
    // grey.
    static bool grey(QRgb p) { return std::abs(qRed(p) - qGreen(p)) < 6 && std::abs(qGreen(p) - qBlue(p)) < 6; }
};

TEST_F(GraphicsOnGl, LinesDrawWhereTheirPointsAreAndGoWhenCleared)
{
    start();
    const GeoPoint onLine = at(0.0, 0.01);
    const GeoPoint offLine = at(0.02, 0.01);
    const QRgb ground = frameAt(onLine);
    // The later checks take grey to mean that nothing is drawn, which holds only if the bare
    // ground is grey.
    ASSERT_TRUE(grey(ground));

    map->setGraphics({Graphic{{at(0, -0.03), at(0, 0.03)}, {255, 0, 0, 255}}});
    QRgb p = frameAt(onLine);
    EXPECT_GT(qRed(p), 180);
    EXPECT_LT(qGreen(p), 60);
    EXPECT_TRUE(grey(frameAt(offLine)));

    // The highlight colour (#22d3ee) over a halo, on a vertical line.
    map->setGraphics({});
    map->setHighlights({Highlight{1, {{at(-0.03, -0.01), at(0.03, -0.01)}}}});
    // Read at latitude 0.01, clear of the equator where the red line ran, while `onLine` lies
    // 0.02° east of the highlight and can show that the red is gone.
    p = frameAt(at(0.01, -0.01));
    EXPECT_LT(qRed(p), 80);
    EXPECT_GT(qBlue(p), 180);
    EXPECT_TRUE(grey(frameAt(onLine))) << "the cleared graphic is gone";

    // The area outline in orange, closed back to its first point.
    map->setHighlights({});
    // The two edges between the given points run along latitude -0.02 and longitude 0.02, so only
    // the closing edge can colour the centre.
    map->setAreaOutline(std::vector<GeoPoint>{at(-0.02, -0.02), at(-0.02, 0.02), at(0.02, 0.02)});
    p = frameAt(at(0.0, 0.0)); // on the closing edge from (0.02, 0.02) to (-0.02, -0.02)
    EXPECT_GT(qRed(p), 200);
    EXPECT_LT(qBlue(p), 80);

    // A sketch line of the sketch's colour; malformed inputs draw nothing.
    map->setAreaOutline(std::nullopt);
    map->setSketch(Sketch{1, {at(0.01, -0.03), at(0.01, 0.03)}, {0, 0, 255, 255}, false});
    p = frameAt(at(0.01, 0.0));
    EXPECT_GT(qBlue(p), 180);
    EXPECT_LT(qRed(p), 60);
    map->setSketch(std::nullopt);
    // A line of one point, a ring of radius 0 and a line with non-finite coordinates: each must be
    // dropped without a message. The streamed messages.front() is evaluated only when the check
    // fails, so it does not touch an empty list.
    map->setMeasureLine(std::vector<GeoPoint>{at(0, 0)});
    map->setViewshedRing(Ring{at(0, 0), 0.0});
    map->setGraphics({Graphic{{at(NAN, 0), at(0, INFINITY)}, {255, 0, 0, 255}}});
    EXPECT_TRUE(grey(frameAt(at(0, 0))));
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(GraphicsOnGl, MeasureAreaAndDrapeImageTintTheGroundInside)
{
    start();
    const GeoPoint inside = at(0.005, 0.005);
    const GeoPoint outside = at(0.03, 0.03);
    map->setMeasureArea(std::vector<GeoPoint>{at(-0.01, -0.01), at(-0.01, 0.02), at(0.02, 0.02), at(0.02, -0.01)});
    QRgb p = frameAt(inside);
    // With plain blending, alpha 38 of 255 passes on about 15% of the colour, so a gap of 12 needs
    // a colour whose blue exceeds its green by about 80.
    EXPECT_GT(qBlue(p) - qGreen(p), 12) << "purple at alpha 38 over grey";
    EXPECT_TRUE(grey(frameAt(outside)));
    map->setMeasureArea(std::vector<GeoPoint>{at(0, 0), at(0, 1)});
    EXPECT_TRUE(grey(frameAt(inside))) << "two points clear the area";

    GeoImage image;
    image.west = -0.01;
    image.south = -0.01;
    image.east = 0.01;
    image.north = 0.01;
    image.width = 4;
    image.height = 4;
    for (int i = 0; i < 16; ++i)
        image.pixels.insert(image.pixels.end(), {0, 200, 0, 255});
    map->setDrapeImage(image);
    p = frameAt(at(0, 0));
    EXPECT_GT(qGreen(p), 150);
    EXPECT_LT(qRed(p), 60);
    EXPECT_TRUE(grey(frameAt(outside)));
    image.pixels.pop_back(); // one byte short: dropped
    // The rejected image, 63 bytes instead of 4 × 4 × 4 = 64, must also take the earlier drape
    // away, or the centre would stay green.
    map->setDrapeImage(image);
    EXPECT_TRUE(grey(frameAt(at(0, 0))));
}

TEST_F(GraphicsOnGl, GraticuleDrawsAndLabelsItsCentreLinesAtTheTopAndLeft)
{
    start();
    // On the zero meridian but away from the equator, so only one of the two centre lines passes
    // through the pixel.
    const GeoPoint onMeridian = at(0.02, 0.0);
    const QRgb before = frameAt(onMeridian);
    EXPECT_TRUE(map->gridLabels().empty());
    map->setGridVisible(false, true);
    const QRgb after = frameAt(onMeridian);
    // At that alpha red rises by 0.6 × (255 - ground), which stays above 10 for a ground up to
    // about 238.
    EXPECT_GT(qRed(after), qRed(before) + 10) << "a white line at alpha 0.6";
    // The next lines lie 5′, about 0.083°, from the centre, beyond the half-width of the view of
    // about 0.064°, so they bring no labels.
    const auto labels = map->gridLabels();
    std::string texts;
    for (const GridLabel &l : labels)
        texts += l.text + (l.vertical ? "|" : "-") + std::to_string(l.x) + "," + std::to_string(l.y) + " ";
    // Lists each label with its direction and place in the message of a check that fails below.
    SCOPED_TRACE(texts);
    // The meridian and the parallel carry the same text, so `vertical` has to tell them apart.
    const auto zero =
        std::find_if(labels.begin(), labels.end(), [](const GridLabel &l) { return l.text == "0°00′" && l.vertical; });
    ASSERT_NE(zero, labels.end());
    EXPECT_FALSE(zero->utm);
    EXPECT_NEAR(zero->x, kWidth / 2.0, 1.5);
    EXPECT_NEAR(zero->y, 0.0, 1e-6);
    const auto parallel =
        std::find_if(labels.begin(), labels.end(), [](const GridLabel &l) { return l.text == "0°00′" && !l.vertical; });
    ASSERT_NE(parallel, labels.end());
    EXPECT_NEAR(parallel->x, 0.0, 1e-6);
    EXPECT_NEAR(parallel->y, kHeight / 2.0, 1.5);
    // The interval of this view is 5′, wider than the view: only the
    // meridian and parallel through its centre are labelled.
    EXPECT_EQ(labels.size(), 2u);

    map->setGridVisible(false, false);
    EXPECT_EQ(qRed(frameAt(onMeridian)), qRed(before));
    EXPECT_TRUE(map->gridLabels().empty());
}

TEST_F(GraphicsOnGl, UtmGridDrawsWithKilometreLabels)
{
    // Sets the map up by itself, since start() looks at (0, 0). From 4000 m the picture covers
    // about 2.9 km by 2.1 km, with a kilometre about 112 pixels long.
    map->initializeGL(gl->resolver());
    map->resize(kWidth, kHeight, 1.0);
    map->setSkyVisible(false);
    Camera c;
    c.target = GeoPoint{45.5, 7.3, 0.0};
    c.range = 4'000;
    c.pitch = -90;
    map->setCamera(c, 0);
    settle(*map, *gl, 20000);
    const QImage without = gl->image();
    map->setGridVisible(true, true);
    settle(*map, *gl, 20000);
    const QImage with = gl->image();
    int changed = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (qRed(with.pixel(x, y)) > qRed(without.pixel(x, y)) + 10)
                ++changed;
    // A single line one pixel wide would brighten at most about 320 pixels, so passing 500 takes
    // more than one.
    EXPECT_GT(changed, 500) << "1 km lines cross the view";
    const auto labels = map->gridLabels();
    ASSERT_FALSE(labels.empty());
    int eastings = 0, northings = 0;
    for (const GridLabel &label : labels) {
        EXPECT_TRUE(label.utm);
        EXPECT_GE(label.x, 0.0);
        EXPECT_LE(label.x, kWidth);
        EXPECT_GE(label.y, 0.0);
        EXPECT_LE(label.y, kHeight);
        // Easting labels belong to the vertical lines and sit on the top edge, northing labels to
        // the horizontal ones.
        if (label.vertical && label.text.back() == 'E') {
            ++eastings;
            EXPECT_NEAR(label.y, 0.0, 1e-6) << label.text;
        }
        if (!label.vertical && label.text.back() == 'N')
            ++northings;
    }
    EXPECT_GE(eastings, 3);
    EXPECT_GE(northings, 3);
}

TEST_F(GraphicsOnGl, SymbolsUseTheirIconsAndTheVariantOfTheZoom)
{
    // Registered before the renderer exists: uploaded when it starts.
    const int32_t blue = map->addIcon(solidIcon(12, {0, 0, 255, 255}));
    EXPECT_EQ(blue, 0);
    start();
    // The white base and the five variants all differ in colour, so the pixel tells which image
    // was drawn.
    MapIcon withVariants = solidIcon(12, {255, 255, 255, 255});
    const Rgba colours[5] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {255, 0, 255, 255}};
    for (const Rgba &colour : colours)
        withVariants.variants.push_back(solidIcon(12, colour));
    const int32_t varied = map->addIcon(withVariants);
    EXPECT_EQ(varied, 1);
    const int32_t broken = map->addIcon(MapIcon{}); // zero-sized: an id that draws nothing
    EXPECT_EQ(broken, 2);
    // A variant one byte short is never uploaded: its base image stands in.
    MapIcon shortVariant = withVariants;
    shortVariant.pixels = solidIcon(12, {255, 128, 0, 255}).pixels;
    // Index 1 is the variant this zoom picks, so cutting that one forces the fallback, and the
    // orange base set above tells it from the white one.
    shortVariant.variants[1].pixels.pop_back();
    const int32_t fallback = map->addIcon(shortVariant);
    const GeoPoint d = at(0.01, -0.01);

    // The four points sit in separate quadrants about 50 pixels apart, so 12-pixel icons cannot
    // cover one another.
    const GeoPoint a = at(0.01, 0.01), b = at(-0.01, -0.01), c = at(-0.01, 0.01);
    // The NaN point and the unknown icon id 99 share the layer with good features, which must
    // still draw.
    map->addFeatureLayer("Symbols", {pointFeature(a, blue), pointFeature(b, varied), pointFeature(c, broken),
                                     pointFeature(d, fallback), pointFeature(at(NAN, 0), blue), pointFeature(at(0, 0.02), 99)});
    settle(*map, *gl, 20000);
    const QImage frame = gl->image();
    QRgb p = pixelAt(frame, a);
    EXPECT_EQ(qBlue(p), 255);
    EXPECT_EQ(qRed(p), 0);
    // Zoom about 11.8 at this range: the second variant, green.
    p = pixelAt(frame, b);
    EXPECT_EQ(qGreen(p), 255);
    EXPECT_EQ(qRed(p), 0);
    EXPECT_TRUE(grey(pixelAt(frame, c)));
    EXPECT_TRUE(grey(pixelAt(frame, at(0, 0.02))));
    p = pixelAt(frame, d);
    EXPECT_EQ(qRed(p), 255);
    EXPECT_EQ(qGreen(p), 128);
}

TEST_F(GraphicsOnGl, LabelsOfTheLaterOrderedLayerWinTheDeclutter)
{
    start();
    const int32_t red = map->addIcon(solidIcon(20, {255, 0, 0, 255}));
    const int32_t green = map->addIcon(solidIcon(20, {0, 255, 0, 255}));
    const int32_t blue = map->addIcon(solidIcon(20, {0, 0, 255, 255}));
    const GeoPoint here = at(0.0, 0.005);
    // The labels of both layers share one anchor, so only one of them can show and its colour
    // names the winner.
    const uint64_t first = map->addFeatureLayer("First", {labelFeature(here, red)});
    // Within one layer the earlier feature wins.
    const uint64_t second = map->addFeatureLayer("Second", {labelFeature(here, green), labelFeature(here, blue)});
    // 12345 is not an id returned here; the known layers must still take their order around it.
    map->orderFeatureLayers({first, 12345, second});
    QRgb p = frameAt(here);
    EXPECT_EQ(qGreen(p), 255);
    EXPECT_EQ(qRed(p), 0);
    map->orderFeatureLayers({second, first});
    p = frameAt(here);
    EXPECT_EQ(qRed(p), 255);
    EXPECT_EQ(qGreen(p), 0);
    // A hidden layer gives up its claim to the place, so the label it had beaten comes back.
    map->setLayerVisible(first, false);
    p = frameAt(here);
    EXPECT_EQ(qGreen(p), 255);
    // Labels apart do not clutter: both show.
    map->setFeatures(second, {labelFeature(here, green), labelFeature(at(0.0, -0.01), blue)});
    // The anchors are 0.015° apart, about 37 pixels, which leaves room for two 20-pixel labels.
    settle(*map, *gl, 20000);
    EXPECT_EQ(qGreen(pixelAt(gl->image(), here)), 255);
    EXPECT_EQ(qBlue(pixelAt(gl->image(), at(0.0, -0.01))), 255);
}

TEST_F(GraphicsOnGl, OwnPositionObserverAndSketchVerticesShow)
{
    start();
    const GeoPoint own = at(-0.01, 0.01);
    EXPECT_TRUE(grey(frameAt(own)));
    map->setOwnPosition(OwnPosition{own, 90.0, false});
    QRgb p = frameAt(own);
    EXPECT_FALSE(grey(p)) << "the shaded marker ball";
    EXPECT_GT(qBlue(p), qRed(p));
    // An invalid position must remove the marker, not leave it at its last place.
    map->setOwnPosition(OwnPosition{at(NAN, 0), std::nullopt, false});
    EXPECT_TRUE(grey(frameAt(own)));

    // The vertex square: white inside a frame of the sketch colour.
    const GeoPoint vertex = at(0.01, 0.01);
    const QRgb bare = frameAt(vertex);
    map->setSketch(Sketch{0, {vertex}, {255, 0, 0, 255}, true});
    p = frameAt(vertex);
    EXPECT_GT(qRed(p), qRed(bare) + 20);
    // The red frame alone would not raise blue, so this shows the white inside.
    EXPECT_GT(qBlue(p), qBlue(bare) + 20);
    map->setSketch(Sketch{0, {vertex}, {255, 0, 0, 255}, false});
    // Without the vertex flag a one-point sketch leaves no trace, down to the exact ground colour.
    EXPECT_EQ(frameAt(vertex), bare);

    const GeoPoint observer = at(0.0, -0.01);
    // A radius of 500 m is about 11 pixels, so the ring itself stays clear of the centre pixel
    // read below.
    map->setViewshedRing(Ring{observer, 500.0});
    p = frameAt(observer);
    EXPECT_FALSE(grey(p)) << "the observer dot";
}

TEST_F(GraphicsOnGl, SymbolPlacementMarginScaleAndNorthUnderAHeading)
{
    start();
    MapIcon curved = solidIcon(8, {255, 255, 255, 255});
    curved.sizeMode = 1;
    const int32_t id = map->addIcon(curved);
    // Metres per pixel at the view centre, to put points a known number of
    // pixels beyond the right edge.
    const auto centre = map->toScreen(at(0, 0));
    const auto east = map->toScreen(at(0, 0.01));
    ASSERT_TRUE(centre && east);
    const double degreesPerPixel = 0.01 / (east->x - centre->x);
    // Longitude of the right edge, counted from the centre at longitude 0.
    const double edge = (kWidth - centre->x) * degreesPerPixel;
    MapFeature turned = pointFeature(at(0, 0), id);
    turned.rotation = 90;
    // Points outside the picture cannot be read back as pixels, so the sprites are collected
    // directly. `turned` comes first because the checks on sprites[0] rely on the feature order.
    map->addFeatureLayer("Placed", {turned, pointFeature(at(0, edge + 150 * degreesPerPixel), id),
                                    pointFeature(at(0, edge + 250 * degreesPerPixel), id)});
    settle(*map, *gl, 20000);
    auto sprites = map->collectSprites(map->frameView());
    ASSERT_EQ(sprites.size(), 2u) << "150 px outside is kept, 250 px is not";
    // Zoom about 11.8: size mode 1 gives 0.55 - (12 - D) × 0.095.
    const double zoom = std::log2(156'543.03392 / (2 * 20'000 * std::tan(15 * 3.141592653589793 / 180) / kHeight));
    // The same line as above written from zoom 10: 0.55 - 2 × 0.095 = 0.36, and zoom 11.775 gives
    // about 0.529 either way.
    EXPECT_NEAR(sprites[0].scale, 0.36 + (zoom - 10) * 0.095, 0.01);
    EXPECT_NEAR(sprites[0].rotation, 3.141592653589793 / 2, 1e-3) << "north up: the symbol's own rotation";

    // Highlighted points add a ring each, after the symbols; other kinds none.
    map->setHighlights({Highlight{0, {{at(0.001, 0.001), at(0.002, 0.002)}, {at(NAN, 0)}}},
                        Highlight{1, {{at(0.001, 0.001), at(0.002, 0.002)}}}});
    const auto withRings = map->collectSprites(map->frameView());
    // Two symbols and two rings: the NaN point and the highlight of kind 1 add nothing.
    ASSERT_EQ(withRings.size(), 4u);
    EXPECT_EQ(withRings[2].icon, withRings[3].icon);
    EXPECT_NE(withRings[2].icon, withRings[0].icon);
    // Rings keep full size, while the symbols shrink with the zoom.
    EXPECT_EQ(withRings[2].scale, 1.0f);
    map->setHighlights({});

    // Heading 90 (east up): north points left, so rotation 90 draws as 0.
    Camera c = map->camera();
    c.heading = 90;
    c.target.height = 0.0;
    map->setCamera(c, 0);
    settle(*map, *gl, 20000);
    sprites = map->collectSprites(map->frameView());
    // The count is left open: with east up, the point once 150 pixels past the right edge lies
    // about 190 past the top, and the checks above place the margin only between 150 and 250.
    ASSERT_FALSE(sprites.empty());
    EXPECT_NEAR(sprites[0].rotation, 0.0, 1e-3);
}

} // namespace

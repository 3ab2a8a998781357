// The globe's first draws of each kind of map content once its first
// picture has settled: a line layer, an area layer, a marker and a labelled
// marker, lines over the ground, a draped image and an image layer, each
// shown for the first time. The pipelines drawn ahead of time cost the
// window's thread nothing while it shows its first picture, and none of the
// first draws holds it for 100 ms or more, measured by a timer that
// measures its own lateness. A line layer's tiles are images of about the
// view's size: their mipmap levels are made on the workers, and their upload
// and the first draw with them are not one long hold of the window.
#include "app/globe/GlobeView.h"
#include "tests/support/GlobeGl.h"
#include "tests/support/GlobeServicesFixture.h"
#include "tests/support/StallProbe.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <cstdio>
#include <memory>
#include <functional>
#include <string>
#include <vector>

namespace {

using vesk::app::globe::GlobeView;
using vesk::map::engine::FeaturePart;
using vesk::map::engine::GeoPoint;
using vesk::map::engine::MapFeature;
using vesk::map::engine::MapIcon;
using vesk::map::engine::Rgba;
using vesk::test::globegl::waitFor;

class FirstDrawsOnGl : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vesk::test::globegl::useGl41(); }
};

MapFeature lineFeature(double lat, double lon, Rgba colour)
{
    MapFeature feature;
    FeaturePart part;
    part.kind = 1;
    part.rings.push_back({GeoPoint{lat - 0.05, lon - 0.08}, GeoPoint{lat + 0.04, lon + 0.02}, GeoPoint{lat - 0.02, lon + 0.09}});
    feature.parts.push_back(std::move(part));
    feature.stroke.colour = colour;
    feature.stroke.width = 3.0;
    return feature;
}

MapFeature areaFeature(double lat, double lon, Rgba colour)
{
    MapFeature feature;
    FeaturePart part;
    part.kind = 2;
    part.rings.push_back({GeoPoint{lat - 0.03, lon - 0.03}, GeoPoint{lat - 0.03, lon + 0.03}, GeoPoint{lat + 0.03, lon + 0.03},
                          GeoPoint{lat + 0.03, lon - 0.03}});
    feature.parts.push_back(std::move(part));
    feature.fill.colour = colour;
    feature.stroke.colour = {20, 20, 160, 255};
    return feature;
}

MapFeature pointFeature(double lat, double lon, int32_t icon, std::optional<int32_t> labelIcon)
{
    MapFeature feature;
    FeaturePart part;
    part.kind = 0;
    part.rings.push_back({GeoPoint{lat, lon}});
    feature.parts.push_back(std::move(part));
    feature.icon = icon;
    if (labelIcon) {
        vesk::map::engine::FeatureLabel label;
        label.anchor = GeoPoint{lat, lon};
        label.icon = *labelIcon;
        feature.label = label;
    }
    return feature;
}

// An icon of `width` × `height` texels: a disc of `colour` on clear texels.
MapIcon discIcon(int width, int height, Rgba colour)
{
    MapIcon icon;
    icon.width = width;
    icon.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = (x + 0.5) / width - 0.5;
            const double dy = (y + 0.5) / height - 0.5;
            const bool inside = dx * dx + dy * dy < 0.25;
            icon.pixels.insert(icon.pixels.end(), {colour[0], colour[1], colour[2], uint8_t(inside ? 255 : 0)});
        }
    }
    return icon;
}

vesk::map::engine::GeoImage stripes(double south, double west, double north, double east)
{
    vesk::map::engine::GeoImage image;
    image.south = south;
    image.west = west;
    image.north = north;
    image.east = east;
    image.width = 64;
    image.height = 48;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.pixels.insert(image.pixels.end(),
                                {uint8_t((x / 8) % 2 ? 230 : 40), uint8_t(120), uint8_t((y / 6) % 2 ? 200 : 60), 160});
    return image;
}

// Closes the window as the user does: it must be gone within 2 s.
void closeQuickly(std::unique_ptr<GlobeView> globe, const std::string &when)
{
    QElapsedTimer closing;
    closing.start();
    globe->close();
    globe.reset();
    EXPECT_LT(closing.elapsed(), 2000) << "closed " << when;
    QCoreApplication::processEvents();
}

TEST_F(FirstDrawsOnGl, NoFirstDrawOfAKindHoldsTheWindowAfterItsFirstPicture)
{
    GlobeView globe{vesk::test::globeServices()};
    globe.resize(900, 640);
    ASSERT_NO_FATAL_FAILURE(vesk::test::globegl::showGlobe(globe, {900, 640}, [&] { return globe.terrainLayer() != 0; }));
    auto *engine = globe.engine();
    ASSERT_NE(engine, nullptr);
    const double lat = 10.0, lon = 20.0;
    globe.setView(lat, lon, 30'000, 0, -90);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); })) << "the first picture settles";
    // From the first picture on: the window's own work while the user
    // looks at it a moment before opening anything (the pipelines are drawn
    // ahead then), then each first draw.
    vesk::test::StallProbe probe;
    probe.start();
    QTest::qWait(3000);
    probe.stop();
    std::printf("looking at the first picture: longest stall %lld ms\n", static_cast<long long>(probe.worstMs()));
    EXPECT_LT(probe.worstMs(), 50) << "while the pipelines are drawn ahead";

    const int32_t marker = engine->addIcon(discIcon(24, 24, {230, 40, 40, 255}));
    const int32_t label = engine->addIcon(discIcon(70, 18, {250, 250, 250, 255}));
    struct Step {
        const char *what;
        std::function<void()> show;
        qint64 boundMs = 100;
    };
    const std::vector<Step> steps = {
        {"a line layer",
         [&] {
             engine->addFeatureLayer("roads", {lineFeature(lat, lon, {220, 30, 30, 255})});
         }},
        {"an area layer",
         [&] {
             engine->addFeatureLayer("parcels", {areaFeature(lat, lon, {30, 200, 30, 128})});
         }},
        {"a marker", [&] { engine->addFeatureLayer("pins", {pointFeature(lat + 0.01, lon, marker, std::nullopt)}); }},
        {"a labelled marker", [&] { engine->addFeatureLayer("names", {pointFeature(lat - 0.01, lon, marker, label)}); }},
        {"lines over the ground",
         [&] {
             engine->setGraphics({{{GeoPoint{lat - 0.02, lon - 0.05}, GeoPoint{lat + 0.02, lon + 0.05}}, {250, 200, 20, 255}}});
         }},
        {"a draped image", [&] { engine->setDrapeImage(stripes(lat - 0.05, lon - 0.05, lat + 0.05, lon + 0.05)); }},
        {"an image layer", [&] { engine->addImageLayer("scan", stripes(lat - 0.04, lon - 0.1, lat + 0.0, lon - 0.02)); }},
    };

    qint64 worst = 0;
    for (const Step &step : steps) {
        vesk::test::StallProbe stepProbe;
        stepProbe.start();
        step.show();
        globe.update();
        EXPECT_TRUE(waitFor([&] { return globe.isSettled(); })) << step.what << " is drawn";
        QTest::qWait(400);
        stepProbe.stop();
        std::printf("%s: longest stall %lld ms\n", step.what, static_cast<long long>(stepProbe.worstMs()));
        worst = std::max(worst, stepProbe.worstMs());
        EXPECT_LT(stepProbe.worstMs(), step.boundMs) << "showing " << step.what << " for the first time";
    }
    std::printf("worst-stall-ms=%lld\n", static_cast<long long>(std::max(worst, probe.worstMs())));
}

TEST_F(FirstDrawsOnGl, ClosingWhilePipelinesAreDrawnAheadIsQuickAndClean)
{
    // Closed at moments from just before the first step to well into them.
    for (const int afterMs : {200, 320, 600}) {
        auto globe = std::make_unique<GlobeView>(vesk::test::globeServices());
        ASSERT_NO_FATAL_FAILURE(vesk::test::globegl::showGlobe(*globe, {400, 300}, [&] { return globe->terrainLayer() != 0; }));
        globe->setView(10, 20, 30'000, 0, -90);
        ASSERT_TRUE(waitFor([&] { return globe->isSettled(); }));
        QTest::qWait(afterMs);
        closeQuickly(std::move(globe), std::to_string(afterMs) + " ms after the picture settled");
    }
    // The program draws on after them.
    GlobeView globe{vesk::test::globeServices()};
    ASSERT_NO_FATAL_FAILURE(vesk::test::globegl::showGlobe(globe, {320, 200}));
    globe.setView(0, 0, 20'000'000, 0, -90);
    EXPECT_TRUE(waitFor([&] { return globe.isSettled(); }));
    const QImage frame = globe.grabFramebuffer();
    const QRgb centre = frame.pixel(frame.width() / 2, frame.height() / 2);
    EXPECT_GT(qRed(centre) + qGreen(centre) + qBlue(centre), 400) << "the ground at the centre";
}

TEST_F(FirstDrawsOnGl, ClosingWhileALineLayerIsUploadedIsQuickAndClean)
{
    // Closed while the layer's tiles are made on the workers, handed over
    // and uploaded, from the call that adds it to its first frames.
    for (const int afterMs : {0, 40, 120, 300}) {
        auto globe = std::make_unique<GlobeView>(vesk::test::globeServices());
        ASSERT_NO_FATAL_FAILURE(vesk::test::globegl::showGlobe(*globe, {600, 400}, [&] { return globe->terrainLayer() != 0; }));
        globe->setView(10, 20, 30'000, 0, -90);
        ASSERT_TRUE(waitFor([&] { return globe->isSettled(); }));
        globe->engine()->addFeatureLayer("roads", {lineFeature(10, 20, {220, 30, 30, 255})});
        globe->update();
        if (afterMs > 0)
            QTest::qWait(afterMs);
        closeQuickly(std::move(globe), std::to_string(afterMs) + " ms after the layer was added");
    }
    // A window opened after them draws the layer whole.
    GlobeView globe{vesk::test::globeServices()};
    ASSERT_NO_FATAL_FAILURE(vesk::test::globegl::showGlobe(globe, {600, 400}, [&] { return globe.terrainLayer() != 0; }));
    globe.setView(10, 20, 30'000, 0, -90);
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    const QImage bare = globe.grabFramebuffer();
    globe.engine()->addFeatureLayer("roads", {lineFeature(10, 20, {220, 30, 30, 255})});
    globe.update();
    ASSERT_TRUE(waitFor([&] { return globe.isSettled(); }));
    const QImage drawn = globe.grabFramebuffer();
    ASSERT_EQ(drawn.size(), bare.size());
    int red = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb p = drawn.pixel(x, y);
            if (p != bare.pixel(x, y) && qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90)
                ++red;
        }
    // Three legs of about 0.1 degrees at 3 pixels wide, seen from 30 km.
    EXPECT_GT(red, 300) << "the line is drawn";
}

} // namespace

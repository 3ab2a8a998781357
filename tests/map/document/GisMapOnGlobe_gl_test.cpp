// A GIS document made here, mirrored onto the real engine drawing into an
// offscreen framebuffer: its point symbols appear where the points are, go
// when the layer is hidden, a polygon's fill is painted into the ground and
// a selected polygon is outlined in the highlight colour.
#include "gis/document/GisDocument.h"
#include "map/engine/io/AssetContext.h"
#include "map/document/GisMap.h"
#include "map/engine/facade/CesiumMap.h"
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>

using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

bool grey(QRgb p) { return std::abs(qRed(p) - qGreen(p)) < 6 && std::abs(qGreen(p) - qBlue(p)) < 6; }

TEST(GisMapOnGlobe, DocumentLayersAndSelectionShowOnTheGlobe)
{
    vesk::test::OffscreenGl gl(kWidth, kHeight);
    VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
    vesk::map::engine::CesiumMap engine{vesk::test::engineServices()};
    engine.initializeGL(gl.resolver());
    ASSERT_TRUE(engine.renderer().initialised());
    engine.resize(kWidth, kHeight, 1.0);
    engine.setSkyVisible(false);
    vesk::map::engine::Camera camera;
    camera.target = vesk::map::engine::GeoPoint{0.0, 0.0, 0.0};
    camera.range = 20'000;
    camera.pitch = -90;
    engine.setCamera(camera, 0);
    const auto frame = [&] {
        QElapsedTimer clock;
        clock.start();
        do
            engine.render(gl.framebuffer());
        while (engine.needsRedraw() && clock.elapsed() < 20000);
        return gl.image();
    };
    const auto pixel = [&](const QImage &image, double lat, double lon) {
        const auto s = engine.toScreen(vesk::map::engine::GeoPoint{lat, lon, std::nullopt});
        EXPECT_TRUE(s.has_value());
        return s ? image.pixel(int(s->x), int(s->y)) : QRgb(0);
    };

    GisDocument document;
    vesk::map::document::GisMapView view;
    view.engine = &engine;
    view.repaint = [] {};
    view.devicePixelRatio = [] { return 1.0; };
    view.font = [](int pixelSize, int weight) {
        QFont font;
        font.setPixelSize(pixelSize);
        font.setWeight(QFont::Weight(weight));
        return font;
    };
    vesk::map::document::GisMap mirror(&document, view);

    GisLayer points;
    points.name = "Points";
    points.features.kind = GeometryKind::Point;
    points.features.fields = {{"name", FieldType::Text}};
    points.features.features.push_back({1, vesk::gis::makePoint(0.01, 0.01), {std::string("a")}});
    const uint64_t pointLayer = document.addLayer(points);
    GisLayer areas;
    areas.name = "Areas";
    areas.features.kind = GeometryKind::Polygon;
    areas.features.fields = {{"name", FieldType::Text}};
    areas.features.features.push_back(
        {1, vesk::gis::makePolygon({{-0.02, -0.02}, {-0.005, -0.02}, {-0.005, -0.005}, {-0.02, -0.005}}), {std::string("b")}});
    const uint64_t areaLayer = document.addLayer(areas);
    ASSERT_NE(mirror.engineLayer(pointLayer), 0u);

    QImage image = frame();
    EXPECT_FALSE(grey(pixel(image, 0.01, 0.01))) << "the point's marker symbol";
    EXPECT_TRUE(grey(pixel(image, 0.01, -0.01)));

    // The polygon's fill is painted into the ground inside it, not outside.
    EXPECT_FALSE(grey(pixel(image, -0.0125, -0.0125))) << "the area's fill";
    EXPECT_TRUE(grey(pixel(image, -0.0125, 0.0125)));

    document.setVisible(pointLayer, false);
    image = frame();
    EXPECT_TRUE(grey(pixel(image, 0.01, 0.01))) << "hidden with its layer";
    document.setVisible(areaLayer, false);
    image = frame();
    EXPECT_TRUE(grey(pixel(image, -0.0125, -0.0125))) << "the fill goes with its layer";
    document.setVisible(areaLayer, true);
    image = frame();
    EXPECT_FALSE(grey(pixel(image, -0.0125, -0.0125)));

    // The selected polygon's outline in the highlight colour (#22d3ee).
    const auto highlighted = [](QRgb p) { return qBlue(p) > qRed(p) + 60 && qGreen(p) > qRed(p) + 60; };
    EXPECT_FALSE(highlighted(pixel(image, -0.0125, -0.005))) << "the layer's own outline";
    document.setSelection(areaLayer, {0});
    image = frame();
    const QRgb edge = pixel(image, -0.0125, -0.005);
    EXPECT_TRUE(highlighted(edge));
}

} // namespace

// A GIS document made here, mirrored onto the real engine drawing into an
// offscreen framebuffer: its point symbols appear where the points are, go
// when the layer is hidden, a polygon's fill is painted into the ground and
// a selected polygon is outlined in the highlight colour. A layer of places
// near the view, made again at each view of a tour, keeps the label images
// the engine holds within their bound.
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

// Whether two pictures are the same but for the edges of label text
// painted again: the font engine may outline a glyph a fraction of a pixel
// apart from an earlier time, which moves no channel of an edge pixel by
// more than 64, on at most one pixel in 50. Another text, or an image in
// another's place, differs by far more.
bool sameButForTextEdges(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return false;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int most =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
            if (most > 64)
                return false;
            differing += most > 0;
        }
    return differing * 50 <= a.width() * a.height();
}

// Draws until the map has nothing more to draw (20 s at most).
QImage settledFrame(vesk::map::engine::CesiumMap &engine, vesk::test::OffscreenGl &gl)
{
    QElapsedTimer clock;
    clock.start();
    do
        engine.render(gl.framebuffer());
    while (engine.needsRedraw() && clock.elapsed() < 20000);
    return gl.image();
}

// The mirror's view of the engine: pixel ratio 1, fonts of the size and
// weight asked for, repaints left to the test.
vesk::map::document::GisMapView mirrorView(vesk::map::engine::CesiumMap &engine)
{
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
    return view;
}

// The engine drawing into an offscreen framebuffer, without the sky.
struct GisMapOnGlobe : ::testing::Test {
    vesk::test::OffscreenGl gl{kWidth, kHeight};
    vesk::map::engine::CesiumMap engine{vesk::test::engineServices()};

    void SetUp() override
    {
        VESK_REQUIRE_TOOL(gl.ready(), "an OpenGL 4.1 core context (Xvfb with Mesa)");
        engine.initializeGL(gl.resolver());
        ASSERT_TRUE(engine.renderer().initialised());
        engine.resize(kWidth, kHeight, 1.0);
        engine.setSkyVisible(false);
    }
};

TEST_F(GisMapOnGlobe, DocumentLayersAndSelectionShowOnTheGlobe)
{
    vesk::map::engine::Camera camera;
    camera.target = vesk::map::engine::GeoPoint{0.0, 0.0, 0.0};
    camera.range = 20'000;
    camera.pitch = -90;
    engine.setCamera(camera, 0);
    const auto frame = [&] { return settledFrame(engine, gl); };
    const auto pixel = [&](const QImage &image, double lat, double lon) {
        const auto s = engine.toScreen(vesk::map::engine::GeoPoint{lat, lon, std::nullopt});
        EXPECT_TRUE(s.has_value());
        return s ? image.pixel(int(s->x), int(s->y)) : QRgb(0);
    };

    GisDocument document;
    vesk::map::document::GisMap mirror(&document, mirrorView(engine));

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

TEST_F(GisMapOnGlobe, LabelImagesHeldStayWithinTheirBoundOnATourOfPlaces)
{
    const auto frame = [&] { return settledFrame(engine, gl); };
    GisDocument document;
    vesk::map::document::GisMap mirror(&document, mirrorView(engine));
    GisLayer places;
    places.name = "Places";
    places.features.kind = GeometryKind::Point;
    places.features.fields = {{"name", FieldType::Text}};
    places.style.labelField = "name";
    const uint64_t layer = document.addLayer(places);
    ASSERT_NE(mirror.engineLayer(layer), 0u);

    // The places around each of 48 views, named after the view, as a layer
    // of the places near the view is made again as the view moves.
    constexpr int kPlaces = 12;
    constexpr int kViews = 48;
    const auto show = [&](int v, int named) {
        const double lat = -40.0 + 1.7 * v, lon = -170.0 + 7.0 * v;
        vesk::map::engine::Camera camera;
        camera.target = vesk::map::engine::GeoPoint{lat, lon, 0.0};
        camera.range = 60'000;
        camera.pitch = -90;
        engine.setCamera(camera, 0);
        std::vector<vesk::gis::Feature> features;
        for (int k = 0; k < kPlaces; ++k)
            features.push_back({k + 1,
                                vesk::gis::makePoint(lon + 0.05 * (k % 6 - 2.5), lat + 0.04 * (k / 6 - 2.0)),
                                {std::string("Place ") + std::to_string(named) + "-" + std::to_string(k)}});
        document.replaceFeatures(layer, std::move(features));
        return frame();
    };
    const QImage first = show(0, 0);
    // The renderer's own symbols and the layer's marker besides the labels.
    const int otherImages = engine.iconImagesHeld() - int(mirror.labelIconsHeld());
    const QImage early = show(1, 1);
    std::size_t most = 0;
    int mostImages = 0;
    QImage last;
    for (int v = 2; v < kViews; ++v) {
        last = show(v, v);
        most = std::max(most, mirror.labelIconsHeld());
        mostImages = std::max(mostImages, engine.iconImagesHeld() - otherImages);
    }
    EXPECT_GT(std::size_t(kViews * kPlaces), 2 * (kPlaces + vesk::map::document::GisMap::kIdleLabelIcons))
        << "the tour shows more labels than are kept";
    EXPECT_LE(most, kPlaces + vesk::map::document::GisMap::kIdleLabelIcons);
    EXPECT_LE(std::size_t(mostImages), kPlaces + vesk::map::document::GisMap::kIdleLabelIcons);

    // Back at the first views, whose labels went long ago, and at the last,
    // whose labels stayed: the pictures are as they were, labels and all.
    const QImage again = show(0, 0);
    EXPECT_TRUE(sameButForTextEdges(again, first)) << "the first view, its labels painted again";
    EXPECT_TRUE(show(kViews - 1, kViews - 1) == last) << "the last view, its labels kept";
    EXPECT_TRUE(sameButForTextEdges(show(1, 1), early));
    EXPECT_FALSE(sameButForTextEdges(show(1, 2), early)) << "other names are told apart";

    document.setVisible(layer, false);
    EXPECT_FALSE(frame() == early) << "the labels are drawn";
}

} // namespace

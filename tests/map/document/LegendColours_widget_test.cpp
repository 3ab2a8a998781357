// The legend shows what the map draws: for every style kind and geometry
// kind, the colours read back from the legend's swatch images (as the map's
// legend box and the printed legend draw them) are the colours of the
// feature records the globe is given for the same layer.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <optional>
#include <cmath>
#include <string>
#include <vector>

#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"
#include "tests/map/document/RecordingMapFacade.h"

using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
using vesk::map::document::GisMap;

namespace {

struct Ink {
    int r = 0, g = 0, b = 0;
    bool operator==(const Ink &o) const { return r == o.r && g == o.g && b == o.b; }
};

bool near(const Ink &a, const Ink &b, int tolerance = 4)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

Ink inkOf(const vesk::map::engine::Rgba &c) { return {c[0], c[1], c[2]}; }

// What an outline of `stroke` painted over a fill of `fill` shows, both
// with their opacity, as straight colour.
Ink over(const vesk::map::engine::Rgba &stroke, const vesk::map::engine::Rgba &fill)
{
    const double as = stroke[3] / 255.0, af = fill[3] / 255.0;
    const double a = as + af * (1.0 - as);
    if (a <= 0.0)
        return {};
    const auto channel = [&](int i) { return int(std::lround((stroke[i] * as + fill[i] * af * (1.0 - as)) / a)); };
    return {channel(0), channel(1), channel(2)};
}
Ink inkOf(QRgb p) { return {qRed(p), qGreen(p), qBlue(p)}; }

std::string text(const Ink &c) { return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")"; }

// The colours a swatch image shows: its fill (the middle of an area or a
// marker; none for a line) and its outline (the middle of an area's left
// edge; a line's most opaque pixel; none for a marker).
struct SwatchInks {
    std::optional<Ink> fill;
    std::optional<Ink> stroke;
};

SwatchInks readSwatch(const QImage &swatch, GeometryKind kind)
{
    const QImage image = swatch.convertToFormat(QImage::Format_ARGB32);
    const int middle = image.width() / 2;
    SwatchInks inks;
    switch (kind) {
    case GeometryKind::Point: inks.fill = inkOf(image.pixel(middle, middle)); break;
    case GeometryKind::Line: {
        QRgb best = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > qAlpha(best))
                    best = image.pixel(x, y);
        inks.stroke = inkOf(best);
        break;
    }
    default:
        inks.fill = inkOf(image.pixel(middle, middle));
        inks.stroke = inkOf(image.pixel(4, middle)); // the outline runs 2 logical pixels in
        break;
    }
    return inks;
}

// Fields: "colour" (text), "kind" (text), "depth" (number).
GisLayer layerOf(GeometryKind kind, const LayerStyle &style)
{
    GisLayer layer;
    layer.name = QStringLiteral("Layer");
    layer.features.kind = kind;
    layer.features.fields = {{"colour", FieldType::Text}, {"kind", FieldType::Text}, {"depth", FieldType::Double}};
    const char *colours[] = {"#22d3ee", "#ef4444", "#facc15", "#22D3EE", "not a colour"};
    const char *kinds[] = {"camp", "hut", "camp", "spring", "hut"};
    const double depths[] = {3, 14, 27, 8, 19};
    for (int i = 0; i < 5; ++i) {
        vesk::gis::Geometry geometry =
            kind == GeometryKind::Point ? vesk::gis::makePoint(i, i)
            : kind == GeometryKind::Line
                ? vesk::gis::makeLine({{double(i), 0}, {i + 0.5, 1}})
                : vesk::gis::makePolygon({{double(i), 0}, {i + 0.5, 0}, {i + 0.5, 0.5}, {double(i), 0.5}});
        layer.features.features.push_back(
            {i + 1, std::move(geometry), {std::string(colours[i]), std::string(kinds[i]), depths[i]}});
    }
    layer.style = style;
    return layer;
}

LayerStyle styleOf(int renderer, GeometryKind kind)
{
    LayerStyle style = defaultLayerStyle(kind, 0);
    style.renderer = renderer;
    style.width = 3;
    style.size = 14;
    switch (renderer) {
    case 1:
        style.field = QStringLiteral("kind");
        style.categories = {
            {"camp", QColor(0x1d, 0x4e, 0xd8)}, {"hut", QColor(0x16, 0xa3, 0x4a)}, {"spring", QColor(0xdb, 0x27, 0x77)}};
        break;
    case 2:
        style.field = QStringLiteral("depth");
        style.ramp = QStringLiteral("Viridis");
        style.breaks = {10, 20, 30};
        break;
    case 3: style.field = QStringLiteral("colour"); break;
    default: break;
    }
    return style;
}

} // namespace

TEST(LegendColours, EverySwatchShowsTheColoursItsFeaturesAreDrawnIn)
{
    const char *rendererNames[] = {"single", "categories", "graduated", "colour field"};
    for (const GeometryKind kind : {GeometryKind::Point, GeometryKind::Line, GeometryKind::Polygon}) {
        for (int renderer = 0; renderer <= 3; ++renderer) {
            const std::string label = std::string(rendererNames[renderer]) + " / kind " + std::to_string(int(kind));
            GisDocument doc;
            vesk::test::RecordingMapFacade engine;
            vesk::map::document::GisMapView view;
            view.engine = &engine;
            const GisMap map(&doc, view);
            const LayerStyle style = styleOf(renderer, kind);
            const uint64_t id = doc.addLayer(layerOf(kind, style));
            const GisLayer *layer = doc.layer(id);
            ASSERT_NE(layer, nullptr);
            const auto &records = engine.features[map.engineLayer(id)];
            ASSERT_EQ(records.size(), 5u) << label;

            // The legend's images, made as the legend box makes them.
            std::vector<SwatchInks> legend;
            for (const GisMap::LegendEntry &entry : map.legendEntries(*layer)) {
                const vesk::map::document::SwatchStyle swatch{entry.stroke, style.width, entry.fill, style.size, entry.shape};
                legend.push_back(
                    readSwatch(GisMap::legendSwatch(swatch, GeometryKind(entry.kind), 16), GeometryKind(entry.kind)));
            }
            ASSERT_FALSE(legend.empty()) << label;

            // Every drawn feature's colours are those of one legend row, and
            // every legend row stands for at least one drawn feature.
            std::vector<bool> used(legend.size(), false);
            for (const vesk::map::engine::MapFeature &record : records) {
                const Ink fill = inkOf(record.fill.colour);
                // An area's outline is seen over its fill.
                const Ink stroke =
                    kind == GeometryKind::Polygon ? over(record.stroke.colour, record.fill.colour) : inkOf(record.stroke.colour);
                bool found = false;
                for (std::size_t i = 0; i < legend.size() && !found; ++i) {
                    const bool fillMatches = !legend[i].fill || near(*legend[i].fill, fill);
                    const bool strokeMatches = !legend[i].stroke || near(*legend[i].stroke, stroke);
                    if (fillMatches && strokeMatches)
                        found = used[i] = true;
                }
                EXPECT_TRUE(found) << label << ": a feature drawn with fill " << text(fill) << " and outline " << text(stroke)
                                   << " has no legend swatch in those colours";
            }
            for (std::size_t i = 0; i < legend.size(); ++i)
                EXPECT_TRUE(used[i]) << label << ": legend row " << i << " (fill "
                                     << (legend[i].fill ? text(*legend[i].fill) : "-") << ", outline "
                                     << (legend[i].stroke ? text(*legend[i].stroke) : "-") << ") is drawn nowhere";
        }
    }
}

// A layer coloured from a field lists each colour drawn once, named by the
// field's text, in the order the features first use it; a layer whose
// features all share one colour has one row under the layer's name.
TEST(LegendColours, ColourFieldRowsAreTheDistinctColoursDrawn)
{
    GisDocument doc;
    vesk::test::RecordingMapFacade engine;
    vesk::map::document::GisMapView view;
    view.engine = &engine;
    const GisMap map(&doc, view);
    GisLayer layer = layerOf(GeometryKind::Polygon, styleOf(3, GeometryKind::Polygon));
    std::vector<GisMap::LegendEntry> rows = map.legendEntries(layer);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].label, QStringLiteral("#22d3ee"));
    EXPECT_EQ(rows[1].label, QStringLiteral("#ef4444"));
    EXPECT_EQ(rows[2].label, QStringLiteral("#facc15"));
    EXPECT_EQ(rows[3].label, QStringLiteral("not a colour")); // drawn in the style's own fill
    EXPECT_EQ(rows[3].fill.rgb(), layer.style.fill.rgb());

    for (vesk::gis::Feature &feature : layer.features.features)
        feature.values[0] = std::string("#ef4444");
    rows = map.legendEntries(layer);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, QStringLiteral("Layer"));
    EXPECT_EQ(rows[0].fill.rgb(), QColor(0xef, 0x44, 0x44).rgb());

    // Many colours: the list stops at its bound.
    layer.features.features.clear();
    for (int i = 0; i < 300; ++i)
        layer.features.features.push_back({i + 1,
                                           vesk::gis::makePolygon({{0, 0}, {1, 0}, {1, 1}}),
                                           {QColor(i % 256, (i / 256) * 100, 7).name().toStdString(), std::string(), 0.0}});
    EXPECT_EQ(map.legendEntries(layer).size(), GisMap::kMaxFieldColourRows);
}

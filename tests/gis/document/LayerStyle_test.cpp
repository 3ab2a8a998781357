// Default styles, colour and renderer texts, and reclassification.
#include <gtest/gtest.h>

#include "gis/document/GisLayer.h"
#include "gis/document/LayerStyle.h"

using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
using vesk::gis::Value;

namespace {

// Builds one feature per value, with ids from 1 and a single field "kind" of the given type. All
// points lie at the same place because these tests depend on the values alone.
GisLayer layerWith(FieldType type, std::vector<Value> values)
{
    GisLayer layer;
    layer.features.kind = GeometryKind::Point;
    layer.features.fields = {{"kind", type}};
    int64_t id = 1;
    for (Value &v : values)
        layer.features.features.push_back({id++, vesk::gis::makePoint(0, 0), {std::move(v)}});
    return layer;
}

} // namespace

TEST(LayerStyle, DefaultsOfTheRecord)
{
    const LayerStyle style;
    EXPECT_EQ(colourToText(style.stroke), "#f97316");
    // A colour that isn't opaque is written with its alpha first, as #aarrggbb. This is the
    // stroke's orange with alpha 0x5a, which is 90 of 255.
    EXPECT_EQ(colourToText(style.fill), "#5af97316");
    EXPECT_EQ(style.ramp, "Viridis");
    EXPECT_EQ(style.method, 2);
    EXPECT_EQ(style.classes, 5);
    EXPECT_EQ(style.labelSize, 12);
    EXPECT_TRUE(style.labelHalo);
    EXPECT_EQ(style.labelHaloColour, QColor(10, 10, 12, 210));
    EXPECT_EQ(style.labelHaloWidth, 1.5);
}

TEST(LayerStyle, DefaultStyleByKindAndPosition)
{
    // The second argument is the layer's position, which picks the colour. Points carry that
    // colour in the fill and have a white outline, while areas and lines use it for the stroke.
    const LayerStyle point = defaultLayerStyle(GeometryKind::Point, 0);
    EXPECT_EQ(point.stroke, QColor(255, 255, 255));
    EXPECT_EQ(point.fill, QColor(0xF9, 0x73, 0x16));
    EXPECT_EQ(point.width, 1.5);
    EXPECT_EQ(point.size, 10.0);

    const LayerStyle area = defaultLayerStyle(GeometryKind::Polygon, 9);
    EXPECT_EQ(area.stroke, QColor(0x38, 0xBD, 0xF8));
    // An area's fill repeats its stroke colour with alpha 70, so that what lies below still shows
    // through.
    EXPECT_EQ(area.fill, QColor(0x38, 0xBD, 0xF8, 70));
    EXPECT_EQ(area.width, 2.0);

    const LayerStyle line = defaultLayerStyle(GeometryKind::Line, 7);
    EXPECT_EQ(line.stroke, QColor(0x81, 0x8C, 0xF8));
    EXPECT_EQ(line.width, 2.5);

    const LayerStyle table = defaultLayerStyle(GeometryKind::None, 6);
    EXPECT_EQ(table.fill, QColor(0xF4, 0x3F, 0x5E)) << "a table's fill stays opaque";
    EXPECT_EQ(table.renderer, 0);
}

TEST(LayerStyle, ColourTexts)
{
    // Surrounding blanks and letter case are ignored, and eight digits are read with alpha first,
    // so 80 gives 128. The short form doubles each digit. Text that can't be read, including the
    // five digits of "#12345", gives the fallback QColor(1, 2, 3).
    const std::vector<std::pair<QString, QColor>> reads = {
        {"  #ff0000 ", QColor(255, 0, 0)},
        {"#80ff0000", QColor(255, 0, 0, 128)},
        {"#abc", QColor(0xaa, 0xbb, 0xcc)},
        {"Red", QColor(255, 0, 0)},
        {"transparent", QColor(Qt::transparent)},
        {"not a colour", QColor(1, 2, 3)},
        {"", QColor(1, 2, 3)},
        {"#12345", QColor(1, 2, 3)},
    };
    // The comparison uses rgba(), which is 8 bits per channel, because QColor's own equality also
    // compares the colour model and its 16-bit channels.
    for (const auto &[text, expected] : reads)
        EXPECT_EQ(colourFromText(text, QColor(1, 2, 3)).rgba(), expected.rgba()) << text.toStdString();
    EXPECT_EQ(colourToText(QColor(0x12, 0xAB, 0xEF)), "#12abef");
    // The alpha 0x0C has to keep its leading zero, or the text would have seven digits and could
    // not be read back.
    EXPECT_EQ(colourToText(QColor(0x12, 0xAB, 0xEF, 0x0C)), "#0c12abef");
}

TEST(LayerStyle, RendererNames)
{
    // Name and number must convert back and forth without loss for 0 to 3. Outside these, both
    // directions fall back to renderer 0: number 7 gives "single", and a name that doesn't match
    // exactly gives 0.
    for (int kind = 0; kind < 4; ++kind)
        EXPECT_EQ(rendererFromName(QString::fromLatin1(rendererName(kind))), kind);
    EXPECT_STREQ(rendererName(7), "single");
    EXPECT_EQ(rendererFromName("Graduated"), 0);
    EXPECT_EQ(rendererFromName("fieldColour"), 3);
}

TEST(Reclassify, CategoriesSortedWithNullLast)
{
    GisLayer layer = layerWith(FieldType::Text, {std::string("b"), std::string("a"), std::string("b"), Value{}});
    layer.style.renderer = 1;
    layer.style.field = "KIND"; // found ignoring case
    // These breaks stand for leftovers of an earlier renderer; reclassifying into categories has
    // to clear them.
    layer.style.breaks = {1, 2};
    layer.reclassify();
    // Four values give three categories, because the repeated "b" is counted once and the null
    // value gets an entry of its own.
    ASSERT_EQ(layer.style.categories.size(), 3u);
    EXPECT_EQ(layer.style.categories[0].label, "a");
    EXPECT_EQ(layer.style.categories[1].label, "b");
    EXPECT_EQ(layer.style.categories[2].label, "");
    EXPECT_TRUE(layer.style.breaks.empty());
    // Viridis sampled for three values: start, middle, end.
    EXPECT_EQ(layer.style.categories[0].colour, QColor(68, 1, 84));
    EXPECT_EQ(layer.style.categories[1].colour, QColor(33, 145, 140));
    EXPECT_EQ(layer.style.categories[2].colour, QColor(253, 231, 37));
}

TEST(Reclassify, CategoricalPaletteRepeatsAndTheListStopsAt256)
{
    std::vector<Value> many;
    // 300 distinct values are more than the list takes. Sorted as numbers, the first 256 are 0 to
    // 255, so the last label is "255"; sorted as text, "10" would come before "2".
    for (int i = 0; i < 300; ++i)
        many.push_back(int64_t(i));
    GisLayer layer = layerWith(FieldType::Integer, many);
    layer.style.renderer = 1;
    layer.style.field = "kind";
    layer.style.ramp = "Categorical";
    layer.reclassify();
    ASSERT_EQ(layer.style.categories.size(), 256u);
    // The palette starts over when it runs out of colours, so entry 20 has the same colour as
    // entry 0.
    EXPECT_EQ(layer.style.categories[20].colour, layer.style.categories[0].colour);
    EXPECT_EQ(layer.style.categories[0].colour, QColor(0x4e, 0x79, 0xa7));
    EXPECT_EQ(layer.style.categories[255].label, "255");
}

TEST(Reclassify, GraduatedBreaksAndRenderersWithoutClasses)
{
    GisLayer layer = layerWith(FieldType::Double, {1.0, 2.0, 3.0, 4.0});
    layer.style.renderer = 2;
    layer.style.field = "kind";
    layer.style.classes = 0;
    layer.style.method = 0;
    layer.reclassify();
    // A break is the upper bound of its class, so a single class over 1 to 4 has the one break
    // 4.0.
    EXPECT_EQ(layer.style.breaks, (std::vector<double>{4.0})) << "zero classes compute one class";

    layer.style.classes = 3;
    // A field the layer doesn't have must also remove the break 4.0 computed before, so that no
    // classes of another field remain.
    layer.style.field = "missing";
    layer.reclassify();
    EXPECT_TRUE(layer.style.breaks.empty());

    layer.style.field = "kind";
    layer.style.renderer = 3;
    // Renderer 3 uses no classes, so a category set beforehand must be gone after reclassifying.
    layer.style.categories = {{"x", Qt::red}};
    layer.reclassify();
    EXPECT_TRUE(layer.style.breaks.empty());
    EXPECT_TRUE(layer.style.categories.empty());
}

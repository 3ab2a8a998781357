// The symbology pane: which rows each layer kind and renderer shows, edits
// reaching the layer's style, the document's signals and the map mirror,
// when classes are rebuilt, the sliders, the legend and stored values the
// controls cannot show.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>

#include <set>

#include "app/workbench/panes/ColourButton.h"
#include "app/workbench/panes/SymbologyPane.h"
#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"
#include "tests/map/document/RecordingMapFacade.h"

using namespace vesk::app::workbench::panes;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

namespace {

// Builds a layer whose features lie 0.01 apart, with one text and one number field. Any kind other
// than point or line becomes a small triangle.
vesk::gis::document::GisLayer layerOf(GeometryKind kind, int count)
{
    vesk::gis::document::GisLayer layer;
    layer.name = QStringLiteral("Layer %1").arg(int(kind));
    layer.features.kind = kind;
    layer.features.fields = {{"kind", FieldType::Text}, {"value", FieldType::Double}};
    for (int i = 0; i < count; ++i) {
        vesk::gis::Geometry g;
        if (kind == GeometryKind::Point)
            g = vesk::gis::makePoint(i * 0.01, 0);
        else if (kind == GeometryKind::Line)
            g = vesk::gis::makeLine({{i * 0.01, 0}, {i * 0.01, 0.01}});
        else
            g = vesk::gis::makePolygon({{i * 0.01, 0}, {i * 0.01 + 0.005, 0}, {i * 0.01, 0.005}});
        // Ids start at 1. Each text is different, so 4 features classified by "kind" give 4
        // categories. The numbers are squares, so 12 features run unevenly from 0 to 121.
        layer.features.features.push_back({i + 1, std::move(g), {"k" + std::to_string(i), double(i * i)}});
    }
    return layer;
}

// The pane holds pointers to the map and the document, and the map to the document and the engine.
// Members are destroyed in reverse order, so the pane goes first and the document last; keep the
// declarations in this order.
struct PaneFixture : ::testing::Test {
    vesk::gis::document::GisDocument doc;
    vesk::test::RecordingMapFacade engine;
    std::unique_ptr<vesk::map::document::GisMap> map;
    std::unique_ptr<SymbologyPane> pane;

    void SetUp() override
    {
        vesk::map::document::GisMapView view;
        view.engine = &engine;
        view.repaint = [] {};
        view.devicePixelRatio = [] { return 1.0; };
        map = std::make_unique<vesk::map::document::GisMap>(&doc, view);
        pane = std::make_unique<SymbologyPane>(&doc, map.get());
    }
    // The pane itself is never shown in these tests, so isVisible would be false for every
    // control. isVisibleTo asks whether the control would appear if the pane did.
    bool shown(QWidget *w) { return w->isVisibleTo(pane.get()); }
};

} // namespace

TEST_F(PaneFixture, WithoutAVectorLayerThePaneIsDisabled)
{
    EXPECT_FALSE(pane->isEnabled());
    EXPECT_EQ(pane->title()->text(), QStringLiteral("Choose a layer in Contents"));
    vesk::gis::document::GisLayer raster;
    raster.name = QStringLiteral("Hillshade");
    raster.raster = vesk::gis::document::LayerRaster{};
    // A raster layer has no symbols to edit, yet the pane still takes its name as the title,
    // unlike the case without a layer.
    pane->setLayer(doc.addLayer(std::move(raster)));
    EXPECT_FALSE(pane->isEnabled());
    EXPECT_EQ(pane->title()->text(), QStringLiteral("Hillshade"));
    EXPECT_TRUE(pane->legendTexts().isEmpty());

    const uint64_t id = doc.addLayer(layerOf(GeometryKind::Point, 2));
    pane->setLayer(id);
    EXPECT_TRUE(pane->isEnabled());
    // The pane is not told about the removal by the test; it has to follow the document and fall
    // back to layer id 0 on its own.
    doc.removeLayer(id);
    EXPECT_FALSE(pane->isEnabled());
    EXPECT_EQ(pane->layerId(), 0u);
    EXPECT_EQ(pane->title()->text(), QStringLiteral("Choose a layer in Contents"));
}

TEST_F(PaneFixture, RowsFollowTheGeometryKindAndTheRenderer)
{
    struct Case {
        GeometryKind kind;
        int renderer;
        bool field, fill, fillOpacity, size, width, colours, classification;
    };
    // Renderer 0 draws one symbol, 1 draws categories and 2 draws graduated classes, as the tests
    // below use them. The fill button appears only with renderer 0, because the ramp colours the
    // classes of 1 and 2. Fill opacity belongs to polygons alone, and the class settings to
    // renderer 2 alone.
    const Case cases[] = {
        {GeometryKind::Point, 0, false, true, false, true, false, false, false},
        {GeometryKind::Line, 0, false, false, false, false, true, false, false},
        {GeometryKind::Polygon, 0, false, true, true, false, true, false, false},
        {GeometryKind::Polygon, 1, true, false, true, false, true, true, false},
        {GeometryKind::Point, 2, true, false, false, true, false, true, true},
        {GeometryKind::Line, 3, true, false, false, false, true, false, false},
    };
    for (const Case &c : cases) {
        // Names the failing case by its kind in the tens and its renderer in the units.
        SCOPED_TRACE(int(c.kind) * 10 + c.renderer);
        vesk::gis::document::GisLayer layer = layerOf(c.kind, 3);
        layer.style.renderer = c.renderer;
        layer.style.field = QStringLiteral("value");
        pane->setLayer(doc.addLayer(std::move(layer)));
        EXPECT_EQ(shown(pane->fieldBox()), c.field);
        EXPECT_EQ(shown(pane->fillButton()), c.fill);
        EXPECT_EQ(shown(pane->fillOpacitySlider()), c.fillOpacity);
        EXPECT_EQ(shown(pane->sizeBox()), c.size);
        // The marker shape has no column of its own: it is shown exactly when the size is, which
        // means for points.
        EXPECT_EQ(shown(pane->shapeBox()), c.size);
        EXPECT_EQ(shown(pane->widthBox()), c.width);
        EXPECT_EQ(shown(pane->rampBox()), c.colours);
        EXPECT_EQ(shown(pane->classificationBlock()), c.classification);
        EXPECT_TRUE(shown(pane->outlineButton()));
    }
}

TEST_F(PaneFixture, GraduatedColoursRebuildTheClassesAndRestyleTheMap)
{
    const uint64_t id = doc.addLayer(layerOf(GeometryKind::Polygon, 12));
    pane->setLayer(id);
    QSignalSpy styled(&doc, &vesk::gis::document::GisDocument::styleChanged);
    engine.clearCalls();
    // Counts the distinct fill colours the map engine holds for the layer. Red, green and blue are
    // packed into one number, so (1, 2, 3) becomes 0x010203; alpha is left out and cannot make two
    // fills differ.
    const auto fillsOnMap = [&] {
        std::set<uint32_t> colours;
        for (const auto &f : engine.features[map->engineLayer(id)])
            colours.insert(uint32_t(f.fill.colour[0]) << 16 | uint32_t(f.fill.colour[1]) << 8 | f.fill.colour[2]);
        return colours.size();
    };
    EXPECT_EQ(fillsOnMap(), 1u);

    // Rows are found by their stored value and not by their label or position. The field is chosen
    // before the renderer, so the classes are built from "value".
    pane->fieldBox()->setCurrentIndex(pane->fieldBox()->findData(QStringLiteral("value")));
    pane->rendererBox()->setCurrentIndex(pane->rendererBox()->findData(2));
    // A reference to the stored layer, so the checks after each edit read the current style
    // without fetching it again.
    const vesk::gis::document::GisLayer &layer = *doc.layer(id);
    EXPECT_EQ(layer.style.renderer, 2);
    EXPECT_EQ(layer.style.field, QStringLiteral("value"));
    EXPECT_FALSE(layer.style.breaks.empty());
    EXPECT_GE(styled.count(), 1);
    EXPECT_GT(fillsOnMap(), 3u) << "the globe shows the classes";
    EXPECT_EQ(pane->legendTexts().size(), qsizetype(map->legendEntries(layer).size()));
    EXPECT_TRUE(shown(pane->classificationBlock()));

    pane->classesBox()->setValue(3);
    EXPECT_EQ(layer.style.classes, 3);
    // A copy is needed here: the layer is a reference, and its breaks are rebuilt by the next
    // edit.
    const auto threeBreaks = layer.style.breaks;
    pane->classesBox()->setValue(6);
    EXPECT_NE(layer.style.breaks, threeBreaks);

    // Going back to one symbol has to undo all that the classes brought: the legend, the class
    // settings and the separate fills on the map.
    pane->rendererBox()->setCurrentIndex(pane->rendererBox()->findData(0));
    EXPECT_TRUE(pane->legendTexts().isEmpty());
    EXPECT_FALSE(shown(pane->classificationBlock()));
    EXPECT_EQ(fillsOnMap(), 1u);
}

TEST_F(PaneFixture, AnOutlineChangeKeepsCategoriesAnUnknownRampIsReplaced)
{
    vesk::gis::document::GisLayer layer = layerOf(GeometryKind::Point, 4);
    layer.style.renderer = 1;
    layer.style.field = QStringLiteral("kind");
    layer.style.ramp = QStringLiteral("Viridis");
    // The categories are built before the layer is stored, one for each of the texts k0 to k3.
    layer.reclassify();
    const uint64_t id = doc.addLayer(std::move(layer));
    pane->setLayer(id);
    const vesk::gis::document::GisLayer &stored = *doc.layer(id);
    ASSERT_EQ(stored.style.categories.size(), 4u);
    vesk::gis::document::LayerStyle marked = stored.style;
    marked.categories[0].colour = QColor(1, 2, 3); // a mark a rebuild would wipe
    doc.setStyle(id, marked);
    // The outline plays no part in the classification, so this edit must leave the categories
    // alone, and with them the marked colour.
    pane->outlineButton()->pick(QColor(10, 20, 30, 40));
    EXPECT_EQ(stored.style.stroke, QColor(10, 20, 30, 40));
    EXPECT_EQ(stored.style.categories[0].colour, QColor(1, 2, 3));

    vesk::gis::document::LayerStyle unknownRamp = stored.style;
    unknownRamp.ramp = QStringLiteral("NoSuchRamp");
    doc.setStyle(id, unknownRamp);
    // Rebuilding only fills the controls. The ramp box cannot show the unknown name and falls back
    // to its first row, while the document keeps what it had.
    pane->rebuild();
    EXPECT_EQ(pane->rampBox()->currentText(), QStringLiteral("Categorical"));
    EXPECT_EQ(stored.style.ramp, QStringLiteral("NoSuchRamp")); // kept until the next edit
    // An edit writes the values of the controls into the style, so the ramp shown replaces the
    // unknown one. That changes the classification, the categories are rebuilt and the marked
    // colour is lost.
    pane->outlineButton()->pick(QColor(Qt::white));
    EXPECT_EQ(stored.style.ramp, QStringLiteral("Categorical"));
    EXPECT_NE(stored.style.categories[0].colour, QColor(1, 2, 3)) << "the classification changed";
}

TEST_F(PaneFixture, SlidersFillAlphaAndClampedValues)
{
    vesk::gis::document::GisLayer layer = layerOf(GeometryKind::Polygon, 2);
    // The stored alpha is split between two controls: the button shows the colour opaque and the
    // slider shows the 90. Width 25 and 1 class lie outside what the boxes accept, so they appear
    // as 20 and 2.
    layer.style.fill = QColor(200, 100, 50, 90);
    layer.style.width = 25;
    layer.style.classes = 1;
    const uint64_t id = doc.addLayer(std::move(layer));
    pane->setLayer(id);
    const vesk::gis::document::GisLayer &stored = *doc.layer(id);
    EXPECT_EQ(pane->fillButton()->colour(), QColor(200, 100, 50, 255));
    EXPECT_EQ(pane->fillOpacitySlider()->value(), 90);
    EXPECT_EQ(pane->widthBox()->value(), 20.0);
    EXPECT_EQ(pane->classesBox()->value(), 2);

    pane->fillOpacitySlider()->setValue(30); // a drag stores nothing until released
    EXPECT_EQ(stored.style.fill.alpha(), 90);
    // setValue moves the slider without a mouse, so the end of the drag is signalled by hand. The
    // edit stores the other controls as well, which is why the clamped width and class count reach
    // the style only now.
    emit pane->fillOpacitySlider()->sliderReleased();
    EXPECT_EQ(stored.style.fill.alpha(), 30);
    EXPECT_EQ(stored.style.width, 20.0);
    EXPECT_EQ(stored.style.classes, 2);

    // A translucent colour picked in the dialog still takes the slider's alpha.
    pane->fillButton()->pick(QColor(0, 0, 255, 200));
    EXPECT_EQ(stored.style.fill, QColor(0, 0, 255, 30));

    QSignalSpy display(&doc, &vesk::gis::document::GisDocument::displayChanged);
    // Unlike the fill opacity, the layer's opacity is stored at every step and not on release. Two
    // steps therefore give two signals, and 41 percent is stored as 0.41.
    pane->layerOpacitySlider()->setValue(40);
    pane->layerOpacitySlider()->setValue(41);
    EXPECT_DOUBLE_EQ(stored.opacity, 0.41);
    EXPECT_EQ(display.count(), 2);
}

TEST_F(PaneFixture, TheLegendStopsAfterFortyRows)
{
    // One category more than the legend lists: 40 rows and the closing line "… and 1 more" make 41
    // texts.
    vesk::gis::document::GisLayer layer = layerOf(GeometryKind::Point, 41);
    layer.style.renderer = 1;
    layer.style.field = QStringLiteral("kind");
    layer.style.ramp = QStringLiteral("Categorical");
    layer.reclassify();
    pane->setLayer(doc.addLayer(std::move(layer)));
    const QStringList texts = pane->legendTexts();
    ASSERT_EQ(texts.size(), 41);
    EXPECT_EQ(texts.back(), QStringLiteral("… and 1 more"));

    // "(no labels)" comes first and stores an empty label field.
    EXPECT_EQ(pane->labelFieldBox()->itemText(0), QStringLiteral("(no labels)"));
    // Fields start at row 1, after the "no labels" row, so row 1 is the layer's first field,
    // "kind".
    pane->labelFieldBox()->setCurrentIndex(1);
    EXPECT_EQ(doc.layer(pane->layerId())->style.labelField, QStringLiteral("kind"));
    pane->labelFieldBox()->setCurrentIndex(0);
    EXPECT_TRUE(doc.layer(pane->layerId())->style.labelField.isEmpty());
}

TEST_F(PaneFixture, TheRampListHoldsCategoricalThenEveryRamp)
{
    QStringList names;
    for (int i = 0; i < pane->rampBox()->count(); ++i)
        names << pane->rampBox()->itemText(i);
    // The order counts as well as the names. "Categorical" stands first and is the row an unknown
    // ramp falls back to; the others follow by alphabet. A ramp added to the program has to be
    // added here too.
    EXPECT_EQ(names, QStringList({"Categorical", "Blues", "Grays", "Greens", "Heat", "Magma", "Purples", "Red-Blue",
                                  "Red-Yellow-Green", "Spectral", "Terrain", "Viridis", "Yellow-Orange-Red"}));
}

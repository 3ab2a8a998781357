// A successful run's output taken over by the document: layers, styles,
// rasters, selections and the texts for the host.

#include <gtest/gtest.h>

#include "geoprocessing/tools/ApplyToolOutput.h"
#include "geoprocessing/tools/ToolHelpers.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "gis/document/GisDocument.h"
#include "tests/geoprocessing/tools/ToolFixtures.h"

using namespace vesk::gis::document;

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload must live in the
// namespace of QString. These macros open that namespace when Qt is built inside one and expand to
// nothing otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

TEST(ApplyToolOutput, LayersStylesAndEmptyResults)
{
    GisDocument doc;
    GisLayer existing;
    existing.name = "posts";
    existing.features = vesk::test::pointLayer();
    // The document already holds a layer named "posts", so the first output layer of the same name
    // collides with it and must come out as "posts (2)".
    doc.addLayer(std::move(existing));

    vesk::geoprocessing::tools::ToolOutput out;
    out.layers.push_back(vesk::test::pointLayer()); // named "posts": made unique
    out.layers.push_back(vesk::test::lineLayer());
    vesk::gis::FeatureSet none = vesk::test::areaLayer();
    // The layer keeps its kind and fields but has no features. It must become a notice, not a
    // third layer in the document.
    none.features.clear();
    out.layers.push_back(none);
    // One style for three layers: styles pair with layers by index, so layer 0 takes this colour
    // and layer 1 has to fall back to a default.
    out.styles.push_back(vesk::geoprocessing::tools::areaStyle(QColor(1, 2, 3), 40));
    // The line break and the surplus spaces must fold into single spaces, because the log entry is
    // one line: "one two".
    out.message = QStringLiteral("one\n two  \n");
    const vesk::geoprocessing::tools::ToolSpec &tool = *vesk::geoprocessing::tools::findTool("buffer");
    const vesk::geoprocessing::tools::AppliedToolOutput applied =
        vesk::geoprocessing::tools::applyToolOutput(doc, tool, std::move(out));
    ASSERT_EQ(applied.addedLayers.size(), 2u);
    const GisLayer *first = doc.layerConst(applied.addedLayers[0]);
    const GisLayer *second = doc.layerConst(applied.addedLayers[1]);
    EXPECT_EQ(first->name, QStringLiteral("posts (2)"));
    EXPECT_EQ(first->style.stroke, QColor(1, 2, 3));
    EXPECT_EQ(second->name, QStringLiteral("tracks"));
    // The 2 matches the layers already present when "tracks" goes in, "posts" and "posts (2)", so
    // its default colour follows from its place in the document.
    EXPECT_EQ(second->style.stroke, defaultLayerStyle(vesk::gis::GeometryKind::Line, 2).stroke);
    EXPECT_FALSE(second->editable);
    // Layers go in one after another, each on top, so the last one added is both topmost and
    // active.
    EXPECT_EQ(doc.layersTopFirstConst().front(), second);
    EXPECT_EQ(doc.activeId(), applied.addedLayers[1]);
    EXPECT_EQ(applied.notices, QStringList({"Buffer produced no features."}));
    EXPECT_EQ(applied.logLine, QStringLiteral("Buffer finished: one two"));

    // Without a message, the log line must end after "finished", with no colon left hanging.
    vesk::geoprocessing::tools::ToolOutput quiet;
    EXPECT_EQ(vesk::geoprocessing::tools::applyToolOutput(doc, tool, std::move(quiet)).logLine,
              QStringLiteral("Buffer finished"));
    vesk::geoprocessing::tools::ToolOutput failed = vesk::geoprocessing::tools::toolError("no");
    // A failed output that still carries a layer: the error wins and the document keeps its layer
    // count.
    failed.layers.push_back(vesk::test::pointLayer());
    const size_t before = doc.layers().size();
    EXPECT_TRUE(vesk::geoprocessing::tools::applyToolOutput(doc, tool, std::move(failed)).addedLayers.empty());
    EXPECT_EQ(doc.layers().size(), before);
}

TEST(ApplyToolOutput, RastersAndSelections)
{
    GisDocument doc;
    GisLayer posts;
    posts.name = "posts";
    posts.features = vesk::test::pointLayer();
    const uint64_t id = doc.addLayer(std::move(posts));

    // The bounds run through the outermost samples. Three columns over 1 degree and five rows over
    // 2 degrees both give a spacing of 0.5, so the picture reaches half a cell, 0.25, further on
    // each side: west 10 becomes 9.75 and north 52 becomes 52.25.
    vesk::geoprocessing::Grid grid;
    grid.columns = 3;
    grid.rows = 5;
    grid.bounds.minX = 10;
    grid.bounds.maxX = 11;
    grid.bounds.minY = 50;
    grid.bounds.maxY = 52;
    grid.samples.assign(15, 1.0f);
    vesk::geoprocessing::tools::ToolOutput out;
    vesk::geoprocessing::tools::RasterOutput raster =
        vesk::geoprocessing::tools::makeRasterOutput("Slope", grid, "Magma", 0, 60, "°", 230);
    raster.opacity = 0.5;
    out.rasters.push_back(std::move(raster));
    out.rasters.push_back(vesk::geoprocessing::tools::RasterOutput{}); // no picture: not added
    // 99 lies beyond the five points of the layer and must be dropped, leaving 1 and 3.
    out.selections["input"] = {1, 3, 99};
    out.selections["other"] = {0};
    out.layerIds["input"] = id;
    // Id 0 stands for no document layer here, so the selection under "other" is passed over and
    // only the real layer is reported as selected.
    out.layerIds["other"] = 0;
    const vesk::geoprocessing::tools::AppliedToolOutput applied =
        vesk::geoprocessing::tools::applyToolOutput(doc, *vesk::geoprocessing::tools::findTool("slope"), std::move(out));
    ASSERT_EQ(applied.addedLayers.size(), 1u);
    const GisLayer *layer = doc.layerConst(applied.addedLayers[0]);
    ASSERT_TRUE(layer->raster);
    EXPECT_EQ(layer->name, QStringLiteral("Slope"));
    EXPECT_DOUBLE_EQ(layer->raster->west, 9.75);
    EXPECT_DOUBLE_EQ(layer->raster->east, 11.25);
    EXPECT_DOUBLE_EQ(layer->raster->south, 49.75);
    EXPECT_DOUBLE_EQ(layer->raster->north, 52.25);
    EXPECT_EQ(layer->raster->width, 3);
    EXPECT_EQ(layer->raster->height, 5);
    // 3 columns by 5 rows at 4 bytes per pixel make 60.
    EXPECT_EQ(layer->raster->pixels.size(), 60u);
    EXPECT_EQ(layer->raster->ramp, QStringLiteral("Magma"));
    EXPECT_EQ(layer->raster->hi, 60);
    EXPECT_EQ(layer->raster->units, QStringLiteral("°"));
    EXPECT_EQ(layer->opacity, 0.5);
    EXPECT_EQ(doc.layerConst(id)->selection, (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(applied.selectedLayers, std::vector<uint64_t>{id});
}

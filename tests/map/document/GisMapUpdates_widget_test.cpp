// A layer whose features are updated in place reaches the engine as the
// same records a hand-over of the whole layer gives: changed markers are
// replaced, new ones join at their places, gone ones leave, labels follow
// their features and the layer's label limit holds in the new order. The
// records of the features that stayed are not made again.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"
#include "tests/map/document/RecordingMapFacade.h"

using namespace vesk::gis::document;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

namespace {

vesk::gis::Feature marker(const std::string &label, double lon, const std::string &colour = "#00ff00")
{
    return {0, vesk::gis::makePoint(lon, 47.0), {label, colour}};
}

struct UpdatedLayer : ::testing::Test {
    GisDocument doc;
    vesk::test::RecordingMapFacade engine;
    std::unique_ptr<vesk::map::document::GisMap> map;
    uint64_t id = 0;

    void SetUp() override
    {
        vesk::map::document::GisMapView view;
        view.engine = &engine;
        view.repaint = [] {};
        map = std::make_unique<vesk::map::document::GisMap>(&doc, view);
        GisLayer layer;
        layer.name = QStringLiteral("Team");
        layer.features.kind = GeometryKind::Point;
        layer.features.fields = {{"name", FieldType::Text}, {"colour", FieldType::Text}};
        layer.style.labelField = QStringLiteral("name");
        layer.style.renderer = 3;
        layer.style.field = QStringLiteral("colour");
        id = doc.addLayer(std::move(layer));
    }

    const std::vector<vesk::map::engine::MapFeature> &records() { return engine.features[map->engineLayer(id)]; }

    // What the engine holds, one line per record: position, marker, label.
    std::vector<std::string> drawn()
    {
        std::vector<std::string> lines;
        for (const vesk::map::engine::MapFeature &f : records()) {
            const auto &at = f.parts.at(0).rings.at(0).at(0);
            std::string line = std::to_string(at.lon) + " icon " + std::to_string(f.icon) + " fill";
            for (const uint8_t channel : f.fill.colour)
                line += " " + std::to_string(channel);
            if (f.label)
                line += " label " + std::to_string(f.label->icon) + " at " + std::to_string(f.label->anchor.lon);
            lines.push_back(line);
        }
        return lines;
    }

    // What the engine gets when the whole layer is handed over again.
    std::vector<std::string> drawnWhole()
    {
        const GisLayer *layer = doc.layer(id);
        doc.setStyle(id, layer->style);
        return drawn();
    }
};

} // namespace

TEST_F(UpdatedLayer, EachUpdateDrawsWhatTheWholeLayerDraws)
{
    doc.updateFeatures(id, {{FeatureUpdate::kNew, FeatureUpdate::kNew, FeatureUpdate::kNew},
                            {marker("Ann", 1), marker("Bob", 2), marker("Cy", 3)}});
    ASSERT_EQ(records().size(), 3u);
    struct Step {
        const char *what;
        FeatureUpdate update;
        std::vector<double> lons; // where the markers are, in order
    };
    const std::size_t kNew = FeatureUpdate::kNew;
    std::vector<Step> steps;
    steps.push_back({"a marker moves and changes colour", {{0, kNew, 2}, {marker("Bob", 2.5, "#ff0000")}}, {1, 2.5, 3}});
    steps.push_back({"a marker joins in the middle", {{0, kNew, 1, 2}, {marker("Dan", 4)}}, {1, 4, 2.5, 3}});
    steps.push_back({"markers leave", {{1, 3}, {}}, {4, 3}});
    steps.push_back({"a label changes", {{kNew, 1}, {marker("Dan (lead)", 4)}}, {4, 3}});
    steps.push_back({"the order turns round", {{1, 0}, {}}, {3, 4}});
    for (Step &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(doc.updateFeatures(id, std::move(step.update)));
        const std::vector<std::string> updated = drawn();
        ASSERT_EQ(updated.size(), step.lons.size());
        for (std::size_t i = 0; i < step.lons.size(); ++i)
            EXPECT_EQ(records()[i].parts[0].rings[0][0].lon, step.lons[i]);
        EXPECT_EQ(updated, drawnWhole());
    }
    // The labels went with their features: the lead's new text, Cy's old one.
    const GisLayer *layer = doc.layer(id);
    EXPECT_EQ(vesk::gis::valueToText(layer->features.features[1].values[0], -1), "Dan (lead)");
    EXPECT_TRUE(records()[0].label && records()[1].label);
    EXPECT_NE(records()[0].label->icon, records()[1].label->icon);
}

TEST_F(UpdatedLayer, TheLabelLimitFollowsTheNewOrderAndKeptRecordsAreNotMadeAgain)
{
    // More markers than a layer labels: the first ones in order carry labels.
    const std::size_t count = 4010;
    FeatureUpdate first;
    for (std::size_t i = 0; i < count; ++i) {
        first.from.push_back(FeatureUpdate::kNew);
        first.features.push_back(marker("M" + std::to_string(i), double(i) * 1e-3));
    }
    ASSERT_TRUE(doc.updateFeatures(id, std::move(first)));
    const auto labelled = [this] {
        std::size_t n = 0;
        for (const auto &f : records())
            n += f.label ? 1 : 0;
        return n;
    };
    const std::size_t limit = labelled();
    ASSERT_LT(limit, count);
    EXPECT_FALSE(records()[limit].label);

    // One marker joins first: the last labelled one loses its label, the
    // others keep theirs, and only the newcomer's label image is made.
    const std::size_t iconsBefore = engine.icons.size();
    FeatureUpdate join;
    join.from.push_back(FeatureUpdate::kNew);
    join.features.push_back(marker("Newcomer", -1));
    for (std::size_t i = 0; i < count; ++i)
        join.from.push_back(i);
    ASSERT_TRUE(doc.updateFeatures(id, std::move(join)));
    EXPECT_EQ(engine.icons.size(), iconsBefore + 1);
    EXPECT_EQ(labelled(), limit);
    EXPECT_TRUE(records()[0].label);
    EXPECT_FALSE(records()[limit].label) << "the marker that was last to carry a label";
    const std::vector<std::string> updated = drawn();
    EXPECT_EQ(updated, drawnWhole());

    // The first marker leaves again: the one past it regains its label
    // with the image made for it before.
    FeatureUpdate leave;
    for (std::size_t i = 1; i <= count; ++i)
        leave.from.push_back(i);
    const std::size_t iconsNow = engine.icons.size();
    ASSERT_TRUE(doc.updateFeatures(id, std::move(leave)));
    EXPECT_EQ(engine.icons.size(), iconsNow);
    EXPECT_TRUE(records()[limit - 1].label);
    EXPECT_EQ(drawn(), drawnWhole());
}

TEST_F(UpdatedLayer, AnotherChangeOfTheLayerDropsTheKeptRecords)
{
    ASSERT_TRUE(doc.updateFeatures(id, {{FeatureUpdate::kNew, FeatureUpdate::kNew}, {marker("Ann", 1), marker("Bob", 2)}}));
    // Replaced whole, then updated: the update works from the replaced list.
    doc.replaceFeatures(id, {marker("Cy", 5), marker("Dan", 6), marker("Eve", 7)});
    ASSERT_EQ(records().size(), 3u);
    ASSERT_TRUE(doc.updateFeatures(id, {{2, FeatureUpdate::kNew}, {marker("Fay", 8)}}));
    ASSERT_EQ(records().size(), 2u);
    EXPECT_EQ(records()[0].parts[0].rings[0][0].lon, 7);
    EXPECT_EQ(records()[1].parts[0].rings[0][0].lon, 8);
    EXPECT_EQ(drawn(), drawnWhole());
    // A style change draws the kept features in the new style.
    LayerStyle style = doc.layer(id)->style;
    style.size = 24;
    doc.setStyle(id, style);
    const int bigMarker = records()[0].icon;
    ASSERT_TRUE(doc.updateFeatures(id, {{0, 1}, {}}));
    EXPECT_EQ(records()[0].icon, bigMarker);
    EXPECT_EQ(records()[0].fill.size, 12.0);
}

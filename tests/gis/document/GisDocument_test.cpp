// The document's operations and the signals each one emits, in order.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gis/document/GisDocument.h"

using namespace vesk::gis::document;
using vesk::gis::GeometryKind;

namespace {

// Writes every signal of a document down as one line, in emission order.
class SignalLog {
public:
    // The lambdas capture this and are connected without a receiver object, so they run directly
    // inside the emission. A line is therefore already written when the operation returns, and no
    // signal may be emitted once the log is gone. For the same reason the log must stay at one
    // address.
    explicit SignalLog(GisDocument &doc)
    {
        QObject::connect(&doc, &GisDocument::layersChanged, [this] { lines.push_back("layers"); });
        QObject::connect(&doc, &GisDocument::layerChanged, [this](uint64_t id) { add("layer", id); });
        QObject::connect(&doc, &GisDocument::styleChanged, [this](uint64_t id) { add("style", id); });
        QObject::connect(&doc, &GisDocument::displayChanged, [this](uint64_t id) { add("display", id); });
        QObject::connect(&doc, &GisDocument::selectionChanged, [this](uint64_t id) { add("selection", id); });
        QObject::connect(&doc, &GisDocument::activeChanged, [this](uint64_t id) { add("active", id); });
        QObject::connect(&doc, &GisDocument::periodsChanged, [this] { lines.push_back("periods"); });
        QObject::connect(&doc, &GisDocument::featureAdded,
                         [this](uint64_t id, uint64_t index) { add("featureAdded", id, index); });
        QObject::connect(&doc, &GisDocument::geometryChanged,
                         [this](uint64_t id, uint64_t index) { add("geometry", id, index); });
        QObject::connect(&doc, &GisDocument::valuesChanged, [this](uint64_t id, int field) { add("values", id, field); });
        QObject::connect(&doc, &GisDocument::fieldAdded, [this](uint64_t id, int field) { add("fieldAdded", id, field); });
        QObject::connect(&doc, &GisDocument::featuresRemoved, [this](uint64_t id) { add("featuresRemoved", id); });
        QObject::connect(&doc, &GisDocument::itemExtrasChanged, [this](uint64_t id) { add("extras", id); });
        // Each entry of from stands for one place in the new order and holds the old index of the
        // feature now there, or kNew. An update with {9, kNew, 0, kNew} on layer 2 is written as
        // "updated(2,9 new 0 new)".
        QObject::connect(&doc, &GisDocument::featuresUpdated, [this](uint64_t id, const std::vector<std::size_t> &from) {
            std::string where;
            for (const std::size_t was : from)
                where += (where.empty() ? "" : " ") + (was == FeatureUpdate::kNew ? std::string("new") : std::to_string(was));
            lines.push_back("updated(" + std::to_string(id) + "," + where + ")");
        });
    }
    // Handing the lines out empties the log, so every check sees just the signals sent since the
    // previous take().
    std::vector<std::string> take() { return std::exchange(lines, {}); }

private:
    void add(const char *name, uint64_t id) { lines.push_back(std::string(name) + "(" + std::to_string(id) + ")"); }
    // The wide second parameter lets feature indexes (uint64_t) and field numbers (int) share this
    // overload.
    void add(const char *name, uint64_t id, long long second)
    {
        lines.push_back(std::string(name) + "(" + std::to_string(id) + "," + std::to_string(second) + ")");
    }
    std::vector<std::string> lines;
};

// The kind is set even when there are no features, so an empty layer still counts as a point
// layer. A feature at index i has id i + 1 and lies at (i, i): index 3 has id 4 and longitude 3.
// Later checks rely on this to recognise features after they have moved.
GisLayer pointLayer(const QString &name, int features = 0)
{
    GisLayer layer;
    layer.name = name;
    layer.features.kind = GeometryKind::Point;
    for (int i = 0; i < features; ++i)
        layer.features.features.push_back({i + 1, vesk::gis::makePoint(i, i), {}});
    return layer;
}

// The order of layers() is kept as it is: the first entry is the bottom layer and the last one is
// the top.
std::vector<QString> namesBottomFirst(const GisDocument &doc)
{
    std::vector<QString> names;
    for (const auto &l : doc.layers())
        names.push_back(l->name);
    return names;
}

// A document holding A (id 1), B (id 2) and C (id 3, on top and active);
// B has ten features.
struct ThreeLayers : ::testing::Test {
    GisDocument doc;
    // The order of these calls fixes the ids 1, 2 and 3, and each added layer goes on top and
    // becomes active. They run before a test creates its SignalLog, so none of their signals show
    // up in a log.
    void SetUp() override
    {
        doc.addLayer(pointLayer("A"));
        doc.addLayer(pointLayer("B", 10));
        doc.addLayer(pointLayer("C"));
    }
};

} // namespace

// All steps run on the same document, so each one starts from the state the steps before it left.
// Inserting, removing or reordering a step can change the ids and signals expected further down;
// the final active(7), for example, depends on ids 4, 5 and 6 having been handed out earlier.
TEST_F(ThreeLayers, EachOperationEmitsWhatItShould)
{
    // The expected list is compared whole, so an extra, missing or reordered signal fails the
    // step. An empty list means the operation has to stay silent.
    struct Step {
        const char *what;
        std::function<void(GisDocument &)> operation;
        std::vector<std::string> expected;
    };
    // Adding sends layers before active, while removing the active layer sends active first.
    // Renaming trims, so "  A2 " is stored as "A2" and " A2" is then no change. Moving layer 2 by
    // +5 stops at the top, which is why the next +1 is silent. An unchanged visibility sends
    // nothing, but an unchanged opacity still sends display. Clearing sends its three signals even
    // when the document is already empty.
    const std::vector<Step> steps = {
        {"add", [](GisDocument &d) { d.addLayer(pointLayer("D")); }, {"layers", "active(4)"}},
        {"remove the active top layer", [](GisDocument &d) { d.removeLayer(4); }, {"active(3)", "layers"}},
        {"remove an unknown id", [](GisDocument &d) { d.removeLayer(99); }, {}},
        {"rename", [](GisDocument &d) { d.renameLayer(1, "  A2 "); }, {"layers"}},
        {"rename to blanks", [](GisDocument &d) { d.renameLayer(1, "   "); }, {}},
        {"rename to the same name", [](GisDocument &d) { d.renameLayer(1, " A2"); }, {}},
        {"move to the top", [](GisDocument &d) { d.moveLayer(2, +5); }, {"layers"}},
        {"move the top layer up", [](GisDocument &d) { d.moveLayer(2, +1); }, {}},
        {"move down", [](GisDocument &d) { d.moveLayer(2, -1); }, {"layers"}},
        {"activate", [](GisDocument &d) { d.setActive(1); }, {"active(1)"}},
        {"activate again", [](GisDocument &d) { d.setActive(1); }, {}},
        {"activate an unknown id", [](GisDocument &d) { d.setActive(77); }, {}},
        {"deactivate", [](GisDocument &d) { d.setActive(0); }, {"active(0)"}},
        {"show a shown layer", [](GisDocument &d) { d.setVisible(1, true); }, {}},
        {"hide", [](GisDocument &d) { d.setVisible(1, false); }, {"display(1)"}},
        {"same opacity", [](GisDocument &d) { d.setOpacity(1, 1.0); }, {"display(1)"}},
        {"opacity of an unknown id", [](GisDocument &d) { d.setOpacity(42, 0.5); }, {}},
        {"select",
         [](GisDocument &d) {
             // Index 99 is past the ten features of B and 2 is given twice, so the stored
             // selection becomes {2, 5}.
             d.setSelection(2, {5, 2, 2, 99});
         },
         {"selection(2)"}},
        {"select the same",
         [](GisDocument &d) {
             // The comparison is made against the cleaned selection {2, 5}, not against the list
             // passed in before, so this is no change.
             d.setSelection(2, {2, 5});
         },
         {}},
        {"select in an unknown layer", [](GisDocument &d) { d.setSelection(42, {0}); }, {}},
        {"set a style", [](GisDocument &d) { d.setStyle(3, LayerStyle()); }, {"style(3)"}},
        {"style an unknown id", [](GisDocument &d) { d.setStyle(42, LayerStyle()); }, {}},
        {"add a period", [](GisDocument &d) { d.addPeriod("P1"); }, {"periods"}},
        {"clear the selection", [](GisDocument &d) { d.clearSelection(); }, {"selection(2)"}},
        {"clear an empty selection", [](GisDocument &d) { d.clearSelection(); }, {}},
        {"ensure a new layer",
         [](GisDocument &d) { d.ensureLayer("Clues", GeometryKind::Point, {}, {}); },
         {"layers", "active(5)"}},
        {"ensure it again", [](GisDocument &d) { d.ensureLayer("Clues", GeometryKind::Point, {}, {}); }, {}},
        {"items layer, no create", [](GisDocument &d) { d.itemsLayer(GeometryKind::Line, false); }, {}},
        {"items layer, create", [](GisDocument &d) { d.itemsLayer(GeometryKind::Line, true); }, {"layers", "active(6)"}},
        {"clear", [](GisDocument &d) { d.clear(); }, {"periods", "layers", "active(0)"}},
        {"clear an empty document", [](GisDocument &d) { d.clear(); }, {"periods", "layers", "active(0)"}},
        {"add after clear", [](GisDocument &d) { d.addLayer(pointLayer("E")); }, {"layers", "active(7)"}},
    };
    // The log is created after SetUp() has filled the document, so the first take() holds only
    // what the first step sent.
    SignalLog log(doc);
    for (const Step &step : steps) {
        step.operation(doc);
        EXPECT_EQ(log.take(), step.expected) << step.what;
    }
}

// Each feature operation sends its own signal once, then layerChanged once;
// what it refuses changes nothing and sends nothing.
TEST_F(ThreeLayers, FeatureOperationsEmitTheirSignalsOnceEach)
{
    using vesk::gis::FieldType;
    using vesk::gis::Value;
    // The operations also check their return values inside the lambda, so a step covers both what
    // the caller is told and what listeners hear.
    struct Step {
        const char *what;
        std::function<void(GisDocument &)> operation;
        std::vector<std::string> expected;
    };
    // Layer 3 starts empty and is built up step by step: features at index 0 and 1, then the
    // fields "note" (0) and "n" (1). The index checks depend on this; feature 2 and field 1 are
    // refused in the middle steps because they don't exist at that point.
    const std::vector<Step> steps = {
        {"add a feature",
         [](GisDocument &d) {
             // The result is the index of the feature within its layer, not its id: the feature
             // with id 7 is stored at index 0.
             EXPECT_EQ(d.addFeature(3, {7, vesk::gis::makePoint(1, 2), {}}), 0u);
         },
         {"featureAdded(3,0)", "layer(3)"}},
        {"add another",
         [](GisDocument &d) {
             // This feature, at index 1, is the one the geometry and value steps change and the
             // one that survives the removal, so the checks after the loop look at it.
             EXPECT_EQ(d.addFeature(3, {8, vesk::gis::makePoint(3, 4), {}}), 1u);
         },
         {"featureAdded(3,1)", "layer(3)"}},
        {"add to an unknown layer", [](GisDocument &d) { EXPECT_FALSE(d.addFeature(42, {}).has_value()); }, {}},
        {"move a point",
         [](GisDocument &d) { EXPECT_TRUE(d.setGeometry(3, 1, vesk::gis::makePoint(5, 6))); },
         {"geometry(3,1)", "layer(3)"}},
        {"move a point past the features",
         [](GisDocument &d) { EXPECT_FALSE(d.setGeometry(3, 2, vesk::gis::makePoint(5, 6))); },
         {}},
        {"add a field",
         [](GisDocument &d) { EXPECT_EQ(d.addField(3, "note", FieldType::Text), 0); },
         {"fieldAdded(3,0)", "layer(3)"}},
        {"add it again", [](GisDocument &d) { EXPECT_EQ(d.addField(3, "note", FieldType::Integer), 0); }, {}},
        {"add a blank field", [](GisDocument &d) { EXPECT_EQ(d.addField(3, "", FieldType::Text), -1); }, {}},
        {"set a value",
         [](GisDocument &d) { EXPECT_TRUE(d.setValue(3, 1, 0, Value(std::string("x")))); },
         {"values(3,0)", "layer(3)"}},
        {"set a value of no field", [](GisDocument &d) { EXPECT_FALSE(d.setValue(3, 1, 1, Value(1.0))); }, {}},
        {"set a value of no feature", [](GisDocument &d) { EXPECT_FALSE(d.setValue(3, 2, 0, Value(1.0))); }, {}},
        {"fill a new field",
         [](GisDocument &d) {
             // Values are handed out by feature index: 4 goes to the first feature and 5 to the
             // second, while the third value has no feature to go to. The returned 1 is the number
             // of the new field. The next step passes a single value, which must leave the second
             // feature's 5 alone.
             EXPECT_EQ(d.setFieldValues(3, "n", FieldType::Integer, {Value(int64_t(4)), Value(int64_t(5)), Value(6.0)}), 1);
         },
         {"fieldAdded(3,1)", "values(3,1)", "layer(3)"}},
        {"fill it again",
         [](GisDocument &d) { EXPECT_EQ(d.setFieldValues(3, "n", FieldType::Text, {Value(1.5)}), 1); },
         {"values(3,1)", "layer(3)"}},
        {"fill a field of an unknown layer",
         [](GisDocument &d) { EXPECT_EQ(d.setFieldValues(42, "n", FieldType::Text, {}), -1); },
         {}},
        {"remove features of a layer without a selection",
         [](GisDocument &d) {
             // Index 9 is out of range and is ignored. Removing index 0 drops the feature with id
             // 7, so the one with id 8 moves down to index 0. Nothing was selected in this layer,
             // so no selection signal follows.
             d.removeFeatures(3, {0, 9});
         },
         {"featuresRemoved(3)", "layer(3)"}},
        {"remove from an unknown layer", [](GisDocument &d) { d.removeFeatures(42, {0}); }, {}},
        {"item extras of an unknown layer", [](GisDocument &d) { d.setItemExtras(42, "vq-x", {}); }, {}},
        {"restyle", [](GisDocument &d) { d.setStyle(3, LayerStyle(), true); }, {"style(3)"}},
        {"select, then remove",
         [](GisDocument &d) {
             // Both selected features are removed, so the selection has to change as well. Its
             // signal comes last, after featuresRemoved and layer, when the features are already
             // gone.
             d.setSelection(2, {1, 4});
             d.removeFeatures(2, {4, 1, 1, 30});
         },
         {"selection(2)", "featuresRemoved(2)", "layer(2)", "selection(2)"}},
    };
    SignalLog log(doc);
    for (const Step &step : steps) {
        step.operation(doc);
        EXPECT_EQ(log.take(), step.expected) << step.what;
    }

    const GisLayer &c = *doc.layer(3);
    ASSERT_EQ(c.features.features.size(), 1u);
    // Index 0 is now the feature added second. Its position (5, 6) comes from the move step; it
    // was created at (3, 4).
    const vesk::gis::Feature &kept = c.features.features[0];
    EXPECT_EQ(kept.id, 8);
    EXPECT_EQ(kept.geometry.parts.at(0).at(0).lon, 5);
    EXPECT_EQ(kept.geometry.parts.at(0).at(0).lat, 6);
    ASSERT_EQ(c.features.fields.size(), 2u);
    EXPECT_EQ(c.features.fields[0].type, FieldType::Text) << "an existing field keeps its type";
    EXPECT_EQ(c.features.fields[1].type, FieldType::Integer);
    // Both fields were added after this feature existed, so its value list must have grown along
    // with the fields.
    ASSERT_EQ(kept.values.size(), 2u);
    EXPECT_EQ(kept.values[0], Value(std::string("x")));
    EXPECT_EQ(kept.values[1], Value(int64_t(5))) << "the second feature's value of the first filling";

    const GisLayer &b = *doc.layer(2);
    std::vector<int64_t> ids;
    for (const vesk::gis::Feature &feature : b.features.features)
        ids.push_back(feature.id);
    // Ids start at 1, so removing the indexes 4 and 1 takes away ids 5 and 2. The repeated 1 must
    // not remove a second feature, and 30 is ignored. The remaining features keep their ids and
    // their order.
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 3, 4, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(b.selection.empty());
}

// An update keeps the features it names as they were, in their new
// places, and takes the new ones in order; one that does not fit the
// layer changes and announces nothing.
TEST_F(ThreeLayers, UpdatesMoveKeptFeaturesAndPlaceNewOnes)
{
    // Marks a place in the new order that is filled from the list of new features instead of from
    // an old index.
    const std::size_t kNew = FeatureUpdate::kNew;
    // The layer is read again on each call, so the result shows its current state. Original
    // features have longitudes 0 to 9 and the new ones use 20 and above, so a longitude alone
    // tells where a feature came from.
    const auto lons = [this] {
        std::vector<double> out;
        for (const vesk::gis::Feature &f : doc.layer(2)->features.features)
            out.push_back(f.geometry.parts.at(0).at(0).lon);
        return out;
    };
    const auto ids = [this] {
        std::vector<int64_t> out;
        for (const vesk::gis::Feature &f : doc.layer(2)->features.features)
            out.push_back(f.id);
        return out;
    };
    SignalLog log(doc);
    // Here fresh is the number of new features supplied, which must equal the number of kNew
    // entries in from. The index 10 is the first one past the ten features.
    const struct {
        const char *what;
        std::vector<std::size_t> from;
        std::size_t fresh;
    } refused[] = {
        {"an index past the features", {0, 10}, 0},
        {"an index twice", {3, 3}, 0},
        {"fewer new features than asked for", {kNew, 0}, 0},
        {"more new features than asked for", {0}, 1},
    };
    for (const auto &bad : refused) {
        // The parentheses pick the count constructor, giving bad.fresh copies of one feature;
        // braces would be read as a list of elements. The update is moved into the call, so every
        // round builds its own.
        FeatureUpdate update{bad.from, std::vector<vesk::gis::Feature>(bad.fresh, {0, vesk::gis::makePoint(50, 0), {}})};
        EXPECT_FALSE(doc.updateFeatures(2, std::move(update))) << bad.what;
        // A refused update must leave all ten features in place, even where part of its list was
        // valid, such as the 0 in {0, 10}.
        EXPECT_EQ(lons().size(), 10u) << bad.what;
        EXPECT_TRUE(log.take().empty()) << bad.what;
    }
    EXPECT_FALSE(doc.updateFeatures(42, {}));
    EXPECT_TRUE(log.take().empty());

    // Feature 1 is selected so that the coming update, which leaves it out, has a selection to
    // clear. The take() drops the signal of this call so that it isn't counted with those of the
    // update.
    doc.setSelection(2, {1});
    log.take();
    // The places are filled from left to right: old feature 9, the first new one, old feature 0,
    // the second new one. That gives longitudes 9, 20, 0, 30. Old features 1 to 8 are not named
    // and are therefore removed.
    FeatureUpdate update{{9, kNew, 0, kNew}, {{0, vesk::gis::makePoint(20, 0), {}}, {0, vesk::gis::makePoint(30, 0), {}}}};
    ASSERT_TRUE(doc.updateFeatures(2, std::move(update)));
    EXPECT_EQ(lons(), (std::vector<double>{9, 20, 0, 30}));
    EXPECT_EQ(ids(), (std::vector<int64_t>{10, 0, 1, 0})) << "each keeps its own id";
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(2,9 new 0 new)", "layer(2)", "selection(2)"}));
    EXPECT_TRUE(doc.layer(2)->selection.empty());

    // The indexes refer to the order the previous update left, so 3 is the feature at longitude 30
    // and 1 the one at 20. The trailing true renumbers the ids from 1, for kept features too. The
    // selection is already empty, so no selection signal is sent.
    FeatureUpdate numbered{{3, 1, kNew}, {{0, vesk::gis::makePoint(40, 0), {}}}, true};
    ASSERT_TRUE(doc.updateFeatures(2, std::move(numbered)));
    EXPECT_EQ(lons(), (std::vector<double>{30, 20, 40}));
    EXPECT_EQ(ids(), (std::vector<int64_t>{1, 2, 3})) << "numbered in the new order";
    EXPECT_EQ(log.take(), (std::vector<std::string>{"updated(2,3 1 new)", "layer(2)"}));
}

TEST_F(ThreeLayers, RemovingLayersMovesTheActiveOne)
{
    SignalLog log(doc);
    // Removing a layer that is not active leaves the active id alone, so only the layers signal is
    // due.
    doc.removeLayer(2); // not active
    EXPECT_EQ(log.take(), (std::vector<std::string>{"layers"}));
    EXPECT_EQ(doc.activeId(), 3u);
    // With B gone, A is the only layer left to take over from C. Listeners hear about the new
    // active layer before the change of the list.
    doc.removeLayer(3);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"active(1)", "layers"}));
    doc.removeLayer(1);
    // An active id of 0 stands for no active layer.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"active(0)", "layers"}));
    EXPECT_TRUE(doc.layers().empty());
}

TEST_F(ThreeLayers, SelectionIsSortedUniqueAndInRange)
{
    // The spy counts signals across the whole test: one for the first selection, none for the same
    // set in another order, and a second one for emptying it.
    QSignalSpy spy(&doc, &GisDocument::selectionChanged);
    doc.setSelection(2, {5, 2, 2, 99});
    EXPECT_EQ(doc.layer(2)->selection, (std::vector<uint64_t>{2, 5}));
    // The argument is a feature index, the same numbering the selection uses, not a feature id.
    EXPECT_TRUE(doc.layer(2)->isSelected(5));
    EXPECT_FALSE(doc.layer(2)->isSelected(3));
    doc.setSelection(2, {5, 2});
    EXPECT_EQ(spy.count(), 1);
    doc.setSelection(2, {});
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(doc.layer(2)->selection.empty());
}

TEST_F(ThreeLayers, MovingKeepsPointersAndOrder)
{
    // This pointer is kept across both moves to show that reordering leaves the layer object
    // itself where it is.
    const GisLayer *b = doc.layer(2);
    // A step larger than the distance left stops at the end of the list: B goes from the middle to
    // the top with +5, and from there to the bottom with -10.
    doc.moveLayer(2, +5);
    EXPECT_EQ(namesBottomFirst(doc), (std::vector<QString>{"A", "C", "B"}));
    doc.moveLayer(2, -10);
    EXPECT_EQ(namesBottomFirst(doc), (std::vector<QString>{"B", "A", "C"}));
    EXPECT_EQ(doc.layer(2), b) << "layers never move in memory";
    // This is the reverse of layers(): the stored order B, A, C comes out as C, A, B.
    const auto top = doc.layersTopFirst();
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top.front()->name, "C");
    EXPECT_EQ(top.back(), b);
    EXPECT_EQ(doc.layersTopFirstConst().front(), doc.layerConst(3));
}

TEST(GisDocument, IdsNamesAndOpacity)
{
    GisDocument doc;
    EXPECT_EQ(doc.addLayer(pointLayer("")), 1u);
    doc.addLayer(pointLayer(""));
    doc.addLayer(pointLayer(""));
    EXPECT_EQ(namesBottomFirst(doc), (std::vector<QString>{"Layer", "Layer (2)", "Layer (3)"}));
    // The feature set carries a copy of the layer's name, and it must receive the numbered name,
    // not the one asked for.
    EXPECT_EQ(doc.layer(2)->features.name, "Layer (2)");
    doc.clear();
    // Three ids were handed out before clear(), so the next one is 4. An id kept from before can't
    // come to mean a different layer.
    EXPECT_EQ(doc.addLayer(pointLayer("Roads")), 4u) << "ids are not reused after clear";
    // With "Roads" and "Roads (3)" taken, the lowest free number is used, so the next "Roads"
    // becomes "Roads (2)" and not "Roads (4)".
    doc.addLayer(pointLayer("Roads (3)"));
    EXPECT_EQ(doc.uniqueName("Roads"), "Roads (2)");
    EXPECT_EQ(doc.uniqueName("roads"), "roads") << "names compare case-sensitively";
    // Renaming makes the name unique in the same way as adding. Layer 4 already holds "Roads", so
    // layer 5 gets "Roads (2)", and its feature set follows.
    doc.renameLayer(5, "Roads");
    EXPECT_EQ(doc.layer(5)->name, "Roads (2)");
    EXPECT_EQ(doc.layer(5)->features.name, "Roads (2)");
    EXPECT_EQ(doc.layer(0), nullptr);

    // Names holding place markers of their own are numbered like any other.
    for (const QString &marked : {QStringLiteral("Zone %2"), QStringLiteral("Run %1"), QStringLiteral("50%")}) {
        // The second layer forces numbering. The name must come through unchanged, with " (2)"
        // after it; filling in numbers with QString::arg over text that already contains the name
        // would also replace a marker inside it.
        const uint64_t first = doc.addLayer(pointLayer(marked));
        const uint64_t second = doc.addLayer(pointLayer(marked));
        EXPECT_EQ(doc.layer(first)->name, marked);
        EXPECT_EQ(doc.layer(second)->name, marked + " (2)") << marked.toStdString();
        // Both layers are removed so that only layers 4 and 5 remain for the checks below.
        doc.removeLayer(second);
        doc.removeLayer(first);
    }

    // Opacity is limited to the range 0 to 1: 1.7 is stored as 1 and -1 as 0, while a value inside
    // the range is kept exactly.
    doc.setOpacity(4, 1.7);
    EXPECT_EQ(doc.layer(4)->opacity, 1.0);
    doc.setOpacity(4, -1);
    EXPECT_EQ(doc.layer(4)->opacity, 0.0);
    doc.setOpacity(4, 0.25);
    EXPECT_EQ(doc.layer(4)->opacity, 0.25);
}

TEST(GisDocument, ItemsLayersAndEnsuredLayers)
{
    GisDocument doc;
    // Without permission to create, a missing items layer is reported as a null pointer and the
    // document stays as it is.
    EXPECT_EQ(doc.itemsLayer(GeometryKind::Point, false), nullptr);
    const GisLayer *points = doc.itemsLayer(GeometryKind::Point, true);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->name, QString::fromUtf8("Map Items \xC2\xB7 Points"));
    EXPECT_TRUE(points->editable);
    // Further fields may follow, but the first four are fixed in name and order. The assertion
    // also keeps the loop below from indexing past the fields.
    ASSERT_GE(points->features.fields.size(), 4u);
    const char *expected[] = {"name", "description", "colour", "created"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(points->features.fields[i].name, expected[i]);
        EXPECT_EQ(points->features.fields[i].type, vesk::gis::FieldType::Text);
    }
    // Renderer 3 is the one named "fieldColour", and it is pointed at the layer's own "colour"
    // field, so the style depends on the fields checked above.
    EXPECT_EQ(points->style.renderer, 3);
    EXPECT_EQ(points->style.field, "colour");
    EXPECT_EQ(points->style.labelField, "name");
    EXPECT_EQ(points->style.shape, 5);
    EXPECT_EQ(points->style.size, 26.0);
    EXPECT_EQ(doc.activeId(), points->id);
    // The layer created first is found again and returned as the same object; a second one is not
    // made.
    EXPECT_EQ(doc.itemsLayer(GeometryKind::Point, true), points);
    EXPECT_EQ(doc.itemsLayer(GeometryKind::Polygon, true)->name, QString::fromUtf8("Map Items \xC2\xB7 Areas"));
    EXPECT_EQ(doc.itemsLayer(GeometryKind::Line, true)->style.size, 10.0);

    // Any editable layer without a source serves as an items layer.
    GisDocument other;
    GisLayer drawn = pointLayer("Sketch");
    drawn.editable = true;
    other.addLayer(std::move(drawn));
    EXPECT_EQ(other.itemsLayer(GeometryKind::Point, true)->name, "Sketch");

    LayerStyle style;
    style.width = 7;
    // The fields and the style given here are used when the layer is created. The repeated call
    // below passes empty ones and still gets this layer, since the match is made on name and kind.
    const GisLayer *clues = doc.ensureLayer("Clues", GeometryKind::Point, {{"note", vesk::gis::FieldType::Text}}, style);
    EXPECT_EQ(clues->style.width, 7);
    EXPECT_EQ(clues->features.fields.size(), 1u);
    EXPECT_EQ(doc.ensureLayer("Clues", GeometryKind::Point, {}, {}), clues);
    // The same name with another geometry kind is no match, so a separate layer is returned.
    EXPECT_NE(doc.ensureLayer("Clues", GeometryKind::Line, {}, {}), clues);
}

TEST(GisDocument, PeriodsCycleEightColours)
{
    GisDocument doc;
    // Nine periods are one more than there are colours, so the ninth, at index 8, starts again
    // with the colour of index 0.
    for (int i = 0; i < 9; ++i)
        doc.addPeriod(QStringLiteral("P%1").arg(i));
    EXPECT_EQ(doc.periods()[0].colour, QColor(0xEF, 0x44, 0x44));
    EXPECT_EQ(doc.periods()[7].colour, QColor(0x84, 0xCC, 0x16));
    EXPECT_EQ(doc.periods()[8].colour, QColor(0xEF, 0x44, 0x44));
    doc.addPeriod("P1");
    EXPECT_EQ(*doc.periodColour("P1"), QColor(0x3B, 0x82, 0xF6)) << "the first period of a name wins";
    // Names are compared case-sensitively, and an unknown name gives an empty optional instead of
    // a default colour.
    EXPECT_FALSE(doc.periodColour("p1").has_value());
}

TEST(GisDocument, GeometryIconNames)
{
    EXPECT_EQ(geometryIconName(GeometryKind::Point), "location_on");
    EXPECT_EQ(geometryIconName(GeometryKind::Line), "timeline");
    EXPECT_EQ(geometryIconName(GeometryKind::Polygon), "pentagon");
    EXPECT_EQ(geometryIconName(GeometryKind::None), "table");
    // A number that matches none of the kinds above falls back to the icon used for layers without
    // geometry.
    EXPECT_EQ(geometryIconName(static_cast<GeometryKind>(9)), "table");
}

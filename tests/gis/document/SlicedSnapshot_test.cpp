// A snapshot copied a slice at a time equals the one taken at once at the
// moment it is taken, whatever the document went through between slices.
#include "gis/document/SlicedSnapshot.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <chrono>
#include <functional>

using namespace vesk::gis::document;
using vesk::gis::Feature;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

namespace {

// Ids run from 1, so the feature at position i has id i + 1. Each feature carries one value for
// the one field, p0, p1 and so on, which makes a lost, repeated or misplaced feature show up in
// the text compared.
GisLayer pointsLayer(const QString &name, int count, bool live = false)
{
    GisLayer layer;
    layer.name = name;
    layer.editable = true;
    layer.live = live;
    layer.features.name = name.toStdString();
    layer.features.kind = GeometryKind::Point;
    layer.features.fields = {{"name", FieldType::Text}};
    for (int i = 0; i < count; ++i)
        layer.features.features.push_back(
            {i + 1, vesk::gis::makePoint(7.0 + i * 1e-4, 46.0), {std::string("p") + std::to_string(i)}});
    return layer;
}

// Two snapshots are compared by their JSON, so a difference counts here only if toJson() writes
// it.
QByteArray text(const DocumentSnapshot &snapshot) { return QJsonDocument(snapshot.toJson()).toJson(); }

// Steps with the smallest budget until `steps` slices have run (or the copy
// ended), so a change can fall between two of them.
int stepSome(SlicedSnapshot &slices, int steps)
{
    // A step that ends the copy returns true and is not counted, so a result below `steps` means
    // the copy is over.
    int ran = 0;
    while (ran < steps && !slices.step(std::chrono::microseconds(0)))
        ++ran;
    return ran;
}

TEST(SlicedSnapshot, EqualsTheWholeSnapshotAfterChangesBetweenSlices)
{
    // Every change must bear being made twice on one document: on the second call its layer may
    // already be gone or its features already replaced.
    struct Case {
        const char *name;
        std::function<void(GisDocument &, uint64_t big, uint64_t small)> change;
    } cases[] = {
        {"nothing", [](GisDocument &, uint64_t, uint64_t) {}},
        {"a feature added",
         [](GisDocument &d, uint64_t big, uint64_t) {
             d.addFeature(big, {0, vesk::gis::makePoint(1, 2), {std::string("new")}});
         }},
        {"features removed",
         [](GisDocument &d, uint64_t big, uint64_t) {
             d.removeFeatures(big, {0, 1, 5000, 9999});
         }},
        {"a geometry moved", [](GisDocument &d, uint64_t big, uint64_t) { d.setGeometry(big, 3, vesk::gis::makePoint(-3, -4)); }},
        {"a value set", [](GisDocument &d, uint64_t big, uint64_t) { d.setValue(big, 2, 0, std::string("renamed")); }},
        {"a field added with values",
         [](GisDocument &d, uint64_t big, uint64_t) {
             // Two values for a layer of 10000 features: the list is far shorter than the layer.
             d.setFieldValues(big, QStringLiteral("note"), FieldType::Text, {std::string("a"), std::string("b")});
         }},
        {"all features replaced",
         [](GisDocument &d, uint64_t big, uint64_t) {
             // The layer shrinks from 10000 features to 7, so a place the copy had reached before
             // the change can lie past the new end.
             d.replaceFeatures(big, pointsLayer(QStringLiteral("x"), 7).features.features);
         }},
        {"renamed, hidden and restyled",
         [](GisDocument &d, uint64_t big, uint64_t small) {
             d.renameLayer(big, QStringLiteral("Renamed"));
             d.setVisible(small, false);
             d.setOpacity(big, 0.25);
             LayerStyle style;
             style.renderer = 0;
             d.setStyle(small, style);
             d.setSelection(big, {4, 8});
         }},
        {"a layer removed", [](GisDocument &d, uint64_t, uint64_t small) { d.removeLayer(small); }},
        {"a layer added and moved",
         [](GisDocument &d, uint64_t big, uint64_t) {
             d.addLayer(pointsLayer(QStringLiteral("Late"), 3000));
             d.moveLayer(big, 5);
             d.addPeriod(QStringLiteral("Day 2"));
         }},
        {"everything cleared", [](GisDocument &d, uint64_t, uint64_t) { d.clear(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GisDocument document;
        // The size matters: two slices of the smallest budget must not finish the copy, or no
        // change would fall inside it.
        const uint64_t big = document.addLayer(pointsLayer(QStringLiteral("Big"), 10000));
        document.addLayer(pointsLayer(QStringLiteral("Tracks"), 500, true)); // live: never saved
        const uint64_t small = document.addLayer(pointsLayer(QStringLiteral("Small"), 40));
        document.addPeriod(QStringLiteral("Day 1"));
        SlicedSnapshot slices(document);
        // If the copy had already ended, the case would pass without testing a change between
        // slices. ASSERT leaves the whole test, so later cases do not run either.
        ASSERT_EQ(stepSome(slices, 2), 2) << "the copy ended in the first slices";
        EXPECT_GT(slices.copiedFeatures(), 0u);
        c.change(document, big, small);
        // This may return 0 when the first change left little to copy, as after clear(). The
        // second change then comes after the copy ended, and the loop below has to step again
        // before take().
        stepSome(slices, 1);
        c.change(document, big, small); // again, after more was copied
        // Nothing touches the document between the step that returns true and snapshot() below, so
        // both describe the same moment.
        while (!slices.step(std::chrono::milliseconds(50))) {
        }
        EXPECT_EQ(text(slices.take()), text(document.snapshot()));
    }
}

// Each unfinished slice is followed by an edit to the layer being copied, so a copy that merely
// started over would never end.
TEST(SlicedSnapshot, ALayerChangedAtEverySliceIsCopiedWholeAtLast)
{
    GisDocument document;
    const uint64_t id = document.addLayer(pointsLayer(QStringLiteral("Busy"), 20000));
    SlicedSnapshot slices(document);
    int slicesRun = 0;
    int value = 0;
    while (!slices.step(std::chrono::microseconds(0))) {
        // The count goes up before the edit and only for unfinished steps; the bound turns an
        // endless copy into a failure.
        ASSERT_LT(++slicesRun, 1000) << "the copy never ends";
        // The growing number makes every edit a real change of value.
        document.setValue(id, 0, 0, std::string("edit ") + std::to_string(++value));
    }
    EXPECT_EQ(slicesRun, SlicedSnapshot::kRestartsBeforeWhole);
    EXPECT_EQ(text(slices.take()), text(document.snapshot()));
}

TEST(SlicedSnapshot, ADocumentGoneGivesAnEmptySnapshot)
{
    // Held by pointer so that it can be destroyed while the SlicedSnapshot still refers to it.
    auto document = std::make_unique<GisDocument>();
    document->addLayer(pointsLayer(QStringLiteral("Big"), 10000));
    SlicedSnapshot slices(*document);
    // The copy must still be under way here, or the document would go only after the work was
    // done.
    EXPECT_FALSE(slices.step(std::chrono::microseconds(0)));
    document.reset();
    // With the document gone a step reports the end at once, so a caller looping until true stops;
    // take() then gives nothing of what was copied before.
    EXPECT_TRUE(slices.step(std::chrono::microseconds(0)));
    const DocumentSnapshot taken = slices.take();
    EXPECT_TRUE(taken.layers.empty());
    EXPECT_TRUE(taken.periods.empty());
}

} // namespace

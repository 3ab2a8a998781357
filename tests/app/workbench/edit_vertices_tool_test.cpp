// The edit-vertices tool on a flat recording surface against a real
// document: clicks, Shift-clicks, drags and undo, and the document changing
// under the running tool.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/workbench/tools/EditVerticesInteraction.h"
#include "gis/document/GisDocument.h"
#include "tests/app/workbench/RecordingSurface.h"

using namespace vesk::app::workbench;
using vesk::app::testing::RecordingSurface;
using vesk::gis::Coord;
using vesk::gis::GeometryKind;

namespace {

// Pixel positions as coordinates of the recording surface.
Coord at(double x, double y)
{
    const auto g = RecordingSurface::ground(x, y);
    return Coord{g.lon, g.lat};
}

vesk::gis::Geometry ring(std::vector<QPointF> pixels)
{
    std::vector<Coord> coords;
    for (const auto &p : pixels)
        coords.push_back(at(p.x(), p.y()));
    return vesk::gis::makePolygon(std::move(coords));
}

vesk::gis::Geometry line(std::vector<QPointF> pixels)
{
    std::vector<Coord> coords;
    for (const auto &p : pixels)
        coords.push_back(at(p.x(), p.y()));
    return vesk::gis::makeLine(std::move(coords));
}

struct Rig {
    vesk::gis::document::GisDocument document;
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
    uint64_t layerId = 0;
    std::unique_ptr<QSignalSpy> changes;
    std::shared_ptr<EditVerticesInteraction> tool;

    // Features with ids 1, 2, …; the tool edits `edited`.
    Rig(std::vector<vesk::gis::Geometry> geometries, std::size_t edited)
    {
        vesk::gis::document::GisLayer layer;
        layer.name = "Edited";
        layer.features.kind = geometries.at(0).kind;
        int64_t id = 1;
        for (auto &g : geometries)
            layer.features.features.push_back(vesk::gis::Feature{id++, std::move(g), {}});
        layer.editable = true;
        layerId = document.addLayer(std::move(layer));
        changes = std::make_unique<QSignalSpy>(&document, &vesk::gis::document::GisDocument::layerChanged);
        tool = std::make_shared<EditVerticesInteraction>(&document, surface, layerId, edited);
    }
    const vesk::gis::Geometry &stored(std::size_t i) { return document.layer(layerId)->features.features.at(i).geometry; }
    void click(double x, double y, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        tool->click(RecordingSurface::ground(x, y), QPointF(x, y), m);
    }
    void drag(QPointF from, std::vector<QPointF> path)
    {
        for (std::size_t i = 0; i < path.size(); ++i)
            tool->boxDragged(from, path[i], i + 1 == path.size(), Qt::NoModifier);
    }
};

std::size_t ringSize(const vesk::gis::Geometry &g) { return g.polygons.at(0).at(0).size(); }

} // namespace

TEST(EditVerticesTool, ShiftClickRemovesOnlyAboveTheMinimum)
{
    struct Case {
        const char *name;
        vesk::gis::Geometry geometry;
        QPointF vertex;
        std::size_t before;
        std::size_t after;
    };
    const std::vector<Case> cases = {
        {"triangle", ring({{0, 0}, {100, 0}, {0, 100}}), {100, 0}, 3, 3},
        {"square", ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), {100, 0}, 4, 3},
        {"two-point line", line({{0, 0}, {100, 0}}), {100, 0}, 2, 2},
        {"three-point line", line({{0, 0}, {100, 0}, {200, 0}}), {100, 0}, 3, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig({c.geometry}, 0);
        rig.click(c.vertex.x() + 3, c.vertex.y() + 3, Qt::ShiftModifier);
        const auto &g = rig.stored(0);
        const std::size_t n = g.kind == GeometryKind::Polygon ? ringSize(g) : g.parts.at(0).size();
        EXPECT_EQ(n, c.after);
        EXPECT_EQ(rig.changes->count(), c.before == c.after ? 0 : 1);
        EXPECT_EQ(rig.tool->canUndo(), c.before != c.after);
        if (rig.tool->canUndo()) {
            rig.tool->undo();
            const auto &back = rig.stored(0);
            EXPECT_EQ(back.kind == GeometryKind::Polygon ? ringSize(back) : back.parts.at(0).size(), c.before);
            EXPECT_EQ(rig.changes->count(), 2); // the undo reaches the document as well
        }
    }
}

TEST(EditVerticesTool, ClicksInsertOnTheNearestEdge)
{
    // 1 pixel is about 111 m here; the insertion tolerance is 8 pixels.
    Rig rig({ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}})}, 0);
    rig.click(100, 0); // on a vertex (and on two edges): nothing
    EXPECT_EQ(ringSize(rig.stored(0)), 4u);
    rig.click(50, 50); // inside, far from every edge
    EXPECT_EQ(ringSize(rig.stored(0)), 4u);
    EXPECT_EQ(rig.changes->count(), 0);

    rig.click(50, 3); // the first edge
    auto r = rig.stored(0).polygons[0][0];
    ASSERT_EQ(r.size(), 5u);
    EXPECT_NEAR(r[1].lon, at(50, 3).lon, 1e-12);
    EXPECT_NEAR(r[1].lat, at(50, 3).lat, 1e-12);

    rig.click(-2, 60); // the closing edge from the last corner back to the first
    r = rig.stored(0).polygons[0][0];
    ASSERT_EQ(r.size(), 6u);
    EXPECT_NEAR(r.back().lat, at(-2, 60).lat, 1e-12);
    EXPECT_EQ(rig.changes->count(), 2);

    // A line has no closing edge.
    Rig open({line({{0, 0}, {100, 0}, {100, 100}})}, 0);
    open.click(50, 50);
    open.click(2, 50);
    EXPECT_EQ(open.stored(0).parts[0].size(), 3u);
    open.click(100, 40);
    EXPECT_EQ(open.stored(0).parts[0].size(), 4u);

    // Without a ground scale nothing is near enough to take a vertex.
    Rig noScale({line({{0, 0}, {100, 0}})}, 0);
    noScale.surface->mpp = 0.0;
    noScale.click(50, 1);
    EXPECT_EQ(noScale.stored(0).parts[0].size(), 2u);
}

TEST(EditVerticesTool, DraggingMovesOneVertexPerUndoStep)
{
    Rig rig({line({{0, 0}, {100, 0}, {200, 0}})}, 0);
    EXPECT_TRUE(rig.tool->wantsBoxDrag());
    rig.drag({150, 50}, {{160, 60}, {170, 70}}); // starts 50 px from every vertex
    EXPECT_EQ(rig.changes->count(), 0);
    EXPECT_FALSE(rig.tool->canUndo());

    rig.drag({105, 5}, {{110, 20}, {-30, 0} /* sky: stays */, {120, 40}});
    auto coords = rig.stored(0).parts[0];
    EXPECT_NEAR(coords[1].lon, at(120, 40).lon, 1e-12);
    EXPECT_NEAR(coords[1].lat, at(120, 40).lat, 1e-12);
    EXPECT_EQ(rig.changes->count(), 1); // written once, at the end of the drag
    const auto sketch = rig.surface->current();
    ASSERT_TRUE(sketch.has_value());
    EXPECT_EQ(sketch->kind, 0);
    EXPECT_EQ(sketch->points.size(), 3u);
    EXPECT_EQ(sketch->colour, kVertexColour);

    rig.tool->undo();
    coords = rig.stored(0).parts[0];
    EXPECT_NEAR(coords[1].lon, at(100, 0).lon, 1e-12);
    EXPECT_NEAR(coords[1].lat, at(100, 0).lat, 1e-12);
    EXPECT_FALSE(rig.tool->canUndo());
}

TEST(EditVerticesTool, ClosedRingsStayClosed)
{
    // A ring stored with its first coordinate repeated at its end.
    Rig rig({ring({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}})}, 0);
    rig.drag({1, 1}, {{-0.0, -0.0}, {20, -20}});
    auto r = rig.stored(0).polygons[0][0];
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r.front().lon, r.back().lon);
    EXPECT_EQ(r.front().lat, r.back().lat);
    EXPECT_NEAR(r.front().lon, at(20, -20).lon, 1e-12);

    rig.click(20, -20, Qt::ShiftModifier); // the shared first-and-last vertex goes
    r = rig.stored(0).polygons[0][0];
    ASSERT_EQ(r.size(), 4u);
    EXPECT_NEAR(r.front().lon, at(100, 0).lon, 1e-12);
    EXPECT_EQ(r.front().lon, r.back().lon);
    EXPECT_EQ(r.front().lat, r.back().lat);

    // Three corners and the closing copy are the least a closed ring keeps.
    rig.click(100, 0, Qt::ShiftModifier);
    EXPECT_EQ(rig.stored(0).polygons[0][0].size(), 4u);
}

TEST(EditVerticesTool, FeatureChangedUnderTheTool)
{
    // Features before the edited one go: the edit follows its id.
    {
        Rig rig({line({{0, 500}, {100, 500}}), line({{0, 0}, {100, 0}, {200, 0}})}, 1);
        const auto &features = rig.document.layer(rig.layerId)->features.features;
        rig.document.removeFeatures(rig.layerId, {0});
        rig.click(100, 0, Qt::ShiftModifier);
        ASSERT_EQ(features.size(), 1u);
        EXPECT_EQ(features[0].geometry.parts[0].size(), 2u);
        EXPECT_EQ(rig.tool->featureIndex(), 0u);
    }
    // The feature at the index was replaced by another one: it is left alone.
    {
        Rig rig({line({{0, 0}, {100, 0}, {200, 0}})}, 0);
        const auto &features = rig.document.layer(rig.layerId)->features.features;
        rig.document.removeFeatures(rig.layerId, {0});
        rig.document.addFeature(rig.layerId, vesk::gis::Feature{42, line({{0, 0}, {50, 0}, {90, 0}, {300, 0}}), {}});
        rig.changes->clear(); // counted from here: what the tool writes
        rig.click(100, 0, Qt::ShiftModifier);
        EXPECT_EQ(features[0].geometry.parts[0].size(), 4u);
        EXPECT_EQ(rig.changes->count(), 0);
        // The tool keeps editing its own copy.
        EXPECT_EQ(rig.tool->geometry().parts[0].size(), 2u);
    }
    // The feature or the whole layer is gone: nothing is written, nothing breaks.
    {
        Rig rig({line({{0, 0}, {100, 0}, {200, 0}})}, 0);
        rig.document.removeFeatures(rig.layerId, {0});
        rig.changes->clear(); // counted from here: what the tool writes
        rig.click(100, 0, Qt::ShiftModifier);
        rig.drag({0, 0}, {{10, 10}});
        rig.tool->undo();
        EXPECT_EQ(rig.changes->count(), 0);
        rig.document.removeLayer(rig.layerId);
        rig.click(50, 1);
        rig.drag({0, 0}, {{10, 10}});
        rig.tool->undo();
        rig.tool->undo();
        EXPECT_EQ(rig.changes->count(), 0);
    }
    // A tool opened on an index past the end edits nothing.
    {
        Rig rig({line({{0, 0}, {100, 0}})}, 7);
        EXPECT_EQ(rig.tool->geometry().vertexCount(), 0u);
        rig.click(50, 0);
        rig.drag({0, 0}, {{10, 10}});
        EXPECT_EQ(rig.changes->count(), 0);
    }
}

TEST(EditVerticesTool, VertexSearchAndSketch)
{
    Rig rig({line({{0, 0}, {10, 0}, {10, 0}, {300, 0}})}, 0);
    // Equal distances: the later vertex wins.
    const auto ref = rig.tool->vertexAt(QPointF(10, 0), 10);
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(ref->vertex, 2u);
    EXPECT_FALSE(rig.tool->vertexAt(QPointF(150, 0), 10).has_value());
    // Vertices behind the horizon are never found.
    EXPECT_TRUE(rig.tool->vertexAt(QPointF(0, 0), 5).has_value());
    rig.surface->hiddenWestOf = 0.0005;
    EXPECT_FALSE(rig.tool->vertexAt(QPointF(0, 0), 5).has_value());
    EXPECT_EQ(rig.tool->hint(),
              "Edit Vertices: drag a vertex  ·  click an edge to add one  ·  Shift+click removes one  ·  Esc when done");
    rig.tool->cancel();
    EXPECT_FALSE(rig.surface->current().has_value());
    EXPECT_FALSE(rig.tool->canFinish());
    EXPECT_FALSE(rig.tool->isDone());
}

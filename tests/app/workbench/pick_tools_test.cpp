// Selecting, identifying and picking on a flat recording surface against a
// real document: hit tests, clicks with modifiers, the choice between
// stacked features, boxes, and the one- and two-point tools.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/workbench/tools/PickInteractions.h"
#include "gis/document/GisDocument.h"
#include "tests/app/workbench/RecordingSurface.h"

using vesk::app::testing::RecordingSurface;
using vesk::app::workbench::hitTest;
using vesk::app::workbench::IdentifyInteraction;
using vesk::app::workbench::PickPointInteraction;
using vesk::app::workbench::SelectInteraction;
using vesk::app::workbench::TwoPointInteraction;

namespace vesk::app::workbench::panes {
// Defined in the namespace of Hit so that argument-dependent lookup finds it when std::vector
// compares its elements inside EXPECT_EQ.
bool operator==(const Hit &a, const Hit &b) { return a.layerId == b.layerId && a.featureIndex == b.featureIndex; }
// Lets GoogleTest print a hit as "{layer, index}" when a comparison fails; it is found through the
// same lookup.
std::ostream &operator<<(std::ostream &out, const Hit &h) { return out << "{" << h.layerId << ", " << h.featureIndex << "}"; }
} // namespace vesk::app::workbench::panes
using vesk::gis::Coord;
using vesk::gis::GeometryKind;

namespace {

// Turns a pixel into a coordinate. Coord takes longitude before latitude, while the surface's
// ground point lists latitude first, so the members are passed by name.
Coord at(double x, double y)
{
    const auto g = RecordingSurface::ground(x, y);
    return Coord{g.lon, g.lat};
}

// A layer of points at the given pixels, named "<name> n".
vesk::gis::document::GisLayer pointLayer(const QString &name, std::vector<QPointF> pixels, double symbolSize = 10.0)
{
    vesk::gis::document::GisLayer layer;
    layer.name = name;
    layer.features.kind = GeometryKind::Point;
    // The one field is declared before the features are added, and each feature carries exactly
    // one value to match it.
    layer.features.addField("name", vesk::gis::FieldType::Text);
    layer.style.size = symbolSize;
    // Ids and names count from 1, but hits and selections use the index from 0: the feature at
    // index 1 of "Points" is called "Points 2".
    int64_t id = 1;
    for (const auto &p : pixels) {
        const Coord c = at(p.x(), p.y());
        layer.features.features.push_back(vesk::gis::Feature{
            id, vesk::gis::makePoint(c.lon, c.lat), {vesk::gis::Value(std::string((name + " %1").arg(id).toStdString()))}});
        ++id;
    }
    return layer;
}

vesk::gis::document::GisLayer lineLayer(const QString &name, std::vector<std::pair<QPointF, QPointF>> segments)
{
    vesk::gis::document::GisLayer layer;
    layer.name = name;
    // The layer gets no fields, so its features have no name and their labels have to fall back to
    // "Feature n".
    layer.features.kind = GeometryKind::Line;
    int64_t id = 1;
    for (const auto &[a, b] : segments)
        layer.features.features.push_back(
            vesk::gis::Feature{id++, vesk::gis::makeLine({at(a.x(), a.y()), at(b.x(), b.y())}), {}});
    return layer;
}

// Document, surface and a scripted menu for one test. The tool made by select() keeps the address
// of the document and of this object, so a Rig must stay in place and outlive its tools.
struct Rig {
    vesk::gis::document::GisDocument document;
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
    std::vector<std::pair<QString, QStringList>> menus;
    // The index that the next menu returns; empty means the menu was closed without a choice. It
    // is read when the menu opens, so a test can change it between two clicks of the same tool.
    std::optional<std::size_t> answer;

    Rig() { surface->mpp = 1.0; } // one metre a pixel: tolerances in metres equal pixels

    std::shared_ptr<SelectInteraction> select()
    {
        return std::make_shared<SelectInteraction>(&document, surface, [this](const QString &h, const QStringList &l) {
            menus.push_back({h, l});
            return answer;
        });
    }
    // Returns a copy of the selected indices, so a result does not change with later clicks.
    std::vector<uint64_t> selection(uint64_t id) { return document.layer(id)->selection; }
};

// Pixel distances on the surface at 1 m a pixel: a point `metres` east of (0, 0).
QPointF eastMetres(double metres) { return QPointF(metres / 111195.08 / RecordingSurface::kDegreesPerPixel, 0); }

} // namespace

TEST(HitTest, PointSymbolsWidenTheTolerance)
{
    // Symbol size 20 → 13 px, 10 → 8 px, 4 → the given 6 px.
    struct Case {
        double size;
        double metres;
        bool hit;
    };
    // Each size is tried half a metre on either side of its limit. The limits fit half the symbol
    // size plus 3: 20 gives 13 and 10 gives 8, while 4 would give 5 and so the passed 6 applies.
    const std::vector<Case> cases = {{20, 12.5, true}, {20, 13.5, false}, {10, 7.5, true},
                                     {10, 8.5, false}, {4, 5.5, true},    {4, 6.5, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " / " + std::to_string(c.metres));
        // A new Rig for each row keeps the points of earlier rows out of the hit test.
        Rig rig;
        rig.document.addLayer(pointLayer("P", {eastMetres(c.metres)}, c.size));
        const auto hits = hitTest(&rig.document, *rig.surface, RecordingSurface::ground(0, 0), 6.0);
        EXPECT_EQ(hits.size(), c.hit ? 1u : 0u);
    }
}

TEST(HitTest, LayersTopFirstNearestFirstAndOnlyDrawnVectors)
{
    Rig rig;
    // The line passes about 0.2 m from the click: a pixel step is 0.001° and 0.002 of it is
    // 0.000002°. It is nearer than both points that are hit, yet is expected last, because layer
    // order counts before distance.
    const uint64_t bottom = rig.document.addLayer(lineLayer("Lines", {{{-100, -0.002}, {100, -0.002}}}));
    // Symbols of size 10 reach 8 m here, so the points at 5 m and 1 m are hit and the one at 30 m
    // is not. They are stored out of order to show that the hits get sorted by distance.
    const uint64_t top = rig.document.addLayer(pointLayer("Points", {eastMetres(5), eastMetres(1), eastMetres(30)}));
    const uint64_t hidden = rig.document.addLayer(pointLayer("Hidden", {eastMetres(0)}));
    rig.document.setVisible(hidden, false);
    vesk::gis::document::GisLayer raster = pointLayer("Raster", {eastMetres(0)});
    // The raster and the service layer below each keep a point exactly under the click, so they
    // would lead the result if they were treated as drawn vectors.
    raster.raster = vesk::gis::document::LayerRaster{};
    rig.document.addLayer(std::move(raster));
    vesk::gis::document::GisLayer service = pointLayer("Service", {eastMetres(0)});
    service.service = vesk::gis::document::LayerService{"wms", "http://127.0.0.1/", "a", 19};
    rig.document.addLayer(std::move(service));
    vesk::gis::document::GisLayer table;
    table.name = "Table";
    // A row with empty geometry has no position, so the hit test must get past it without a hit.
    table.features.features.push_back(vesk::gis::Feature{1, {}, {}});
    rig.document.addLayer(std::move(table));

    const auto hits = hitTest(&rig.document, *rig.surface, RecordingSurface::ground(0, 0), 6.0);
    const std::vector<vesk::app::workbench::panes::Hit> expected = {{top, 1}, {top, 0}, {bottom, 0}};
    EXPECT_EQ(hits, expected);

    EXPECT_EQ(vesk::app::workbench::hitLabel(&rig.document, {top, 1}), "Points · Points 2");
    EXPECT_EQ(vesk::app::workbench::hitLabel(&rig.document, {bottom, 0}), "Lines · Feature 1");
    // An index past the end and an unknown layer id both give an empty label instead of failing.
    EXPECT_EQ(vesk::app::workbench::hitLabel(&rig.document, {top, 9}), "");
    EXPECT_EQ(vesk::app::workbench::hitLabel(&rig.document, {999, 0}), "");
    // A blank name falls back to the number.
    rig.document.setValue(top, 2, 0, vesk::gis::Value(std::string("   ")));
    // Three spaces count as no name, and index 2 is shown as number 3.
    EXPECT_EQ(vesk::app::workbench::hitLabel(&rig.document, {top, 2}), "Points · Feature 3");
}

TEST(SelectTool, ClicksWithModifiers)
{
    Rig rig;
    const uint64_t a = rig.document.addLayer(pointLayer("A", {{0, 0}, {100, 0}}));
    const uint64_t b = rig.document.addLayer(pointLayer("B", {{0, 100}}));
    auto tool = rig.select();
    // Passes the ground point and the screen point of the same pixel, as a real click would.
    // Points 100 pixels apart lie about 11 km apart on the ground, far beyond the tolerance, so a
    // click meets one feature at most.
    auto click = [&](double x, double y, Qt::KeyboardModifiers m) {
        tool->click(RecordingSurface::ground(x, y), QPointF(x, y), m);
    };

    click(0, 100, Qt::NoModifier);
    EXPECT_EQ(rig.selection(b), std::vector<uint64_t>{0});
    EXPECT_EQ(rig.document.activeId(), b);
    click(100, 0, Qt::NoModifier); // replaces: the other layer is cleared
    EXPECT_TRUE(rig.selection(b).empty());
    EXPECT_EQ(rig.selection(a), std::vector<uint64_t>{1});
    EXPECT_EQ(rig.document.activeId(), a);
    click(0, 0, Qt::ShiftModifier); // adds
    EXPECT_EQ(rig.selection(a), (std::vector<uint64_t>{0, 1}));
    click(0, 0, Qt::ShiftModifier); // Shift on a selected one keeps it
    EXPECT_EQ(rig.selection(a), (std::vector<uint64_t>{0, 1}));
    click(0, 100, Qt::ControlModifier); // Ctrl toggles and leaves the other layer alone
    EXPECT_EQ(rig.selection(b), std::vector<uint64_t>{0});
    EXPECT_EQ(rig.selection(a), (std::vector<uint64_t>{0, 1}));
    // Ctrl on a selected feature takes it out, while the other one in the layer stays.
    click(100, 0, Qt::ControlModifier);
    EXPECT_EQ(rig.selection(a), std::vector<uint64_t>{0});
    click(500, 500, Qt::ShiftModifier); // empty ground with a modifier: nothing
    click(500, 500, Qt::ControlModifier);
    EXPECT_EQ(rig.selection(a), std::vector<uint64_t>{0});
    EXPECT_EQ(rig.selection(b), std::vector<uint64_t>{0});
    click(500, 500, Qt::NoModifier); // empty ground: everything cleared
    EXPECT_TRUE(rig.selection(a).empty());
    EXPECT_TRUE(rig.selection(b).empty());
    // None of the clicks met more than one feature, so the menu must not have opened.
    EXPECT_TRUE(rig.menus.empty());
}

TEST(SelectTool, StackedFeaturesAskWhichOne)
{
    Rig rig;
    // Nine points from 0 to 4 m east, all within the 8 m reach and already in order of distance,
    // so a position in the menu equals the feature's index.
    std::vector<QPointF> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(eastMetres(i * 0.5));
    const uint64_t id = rig.document.addLayer(pointLayer("Stack", nine));
    auto tool = rig.select();
    const auto ground = RecordingSurface::ground(0, 0);

    rig.answer = std::nullopt; // menu closed: no change
    rig.document.setSelection(id, {4});
    tool->click(ground, {}, Qt::NoModifier);
    ASSERT_EQ(rig.menus.size(), 1u);
    EXPECT_EQ(rig.menus[0].first, "9 features here");
    // The title counts all nine features, but the list stops after eight entries.
    ASSERT_EQ(rig.menus[0].second.size(), 8);
    EXPECT_EQ(rig.menus[0].second[0], "Stack · Stack 1"); // nearest first
    EXPECT_EQ(rig.selection(id), std::vector<uint64_t>{4});

    // The answer is a position in the menu list; position 2 is the third nearest, which is feature
    // 2 here.
    rig.answer = 2;
    tool->click(ground, {}, Qt::NoModifier);
    EXPECT_EQ(rig.selection(id), std::vector<uint64_t>{2});

    // With Shift no menu: the first hit is added.
    tool->click(ground, {}, Qt::ShiftModifier);
    // The count stays at the two menus that the plain clicks opened.
    EXPECT_EQ(rig.menus.size(), 2u);
    EXPECT_EQ(rig.selection(id), (std::vector<uint64_t>{0, 2}));

    // The document goes while the menu is open.
    auto doomed = std::make_unique<vesk::gis::document::GisDocument>();
    doomed->addLayer(pointLayer("S", nine));
    // This tool gets its own callback, which destroys the document and then returns a valid
    // choice. The tool therefore has to look for its document again after the menu returns, before
    // it applies the answer.
    auto tool2 = std::make_shared<SelectInteraction>(doomed.get(), rig.surface, [&](const QString &, const QStringList &) {
        doomed.reset();
        return std::optional<std::size_t>(1);
    });
    tool2->click(ground, {}, Qt::NoModifier);
    // Shows that the menu really opened and the callback ran; without that the click would have
    // proved nothing.
    EXPECT_FALSE(doomed);
    tool2->click(ground, {}, Qt::NoModifier); // a tool over a gone document ignores clicks
}

TEST(SelectTool, Boxes)
{
    Rig rig;
    const uint64_t points = rig.document.addLayer(pointLayer("P", {{10, 10}, {50, 50}, {200, 200}}));
    // The first line ends at x = -10, just outside the first box; the second lies inside the box
    // from 150 to 450.
    const uint64_t lines = rig.document.addLayer(lineLayer("L", {{{-50, 20}, {-10, 20}}, {{300, 300}, {400, 400}}}));
    // This point shares its place with the first one of "P", so a box that looked at hidden layers
    // would select it.
    const uint64_t hidden = rig.document.addLayer(pointLayer("H", {{10, 10}}));
    rig.document.setVisible(hidden, false);
    rig.document.setSelection(points, {2});
    // The hidden layer is made active so that a change of the active layer, or a limit to it,
    // would show up in the checks.
    rig.document.setActive(hidden);
    auto tool = rig.select();
    EXPECT_TRUE(tool->wantsBoxDrag());

    tool->boxDragged({0, 0}, {100, 100}, false, Qt::NoModifier); // still dragging: nothing
    EXPECT_EQ(rig.selection(points), std::vector<uint64_t>{2});
    tool->boxDragged({0, 0}, {100, 100}, true, Qt::NoModifier);
    // Without a modifier the box replaces the selection: index 2, selected before, lies outside
    // and drops out.
    EXPECT_EQ(rig.selection(points), (std::vector<uint64_t>{0, 1}));
    EXPECT_TRUE(rig.selection(lines).empty());
    EXPECT_TRUE(rig.selection(hidden).empty());
    EXPECT_EQ(rig.document.activeId(), hidden); // boxes do not change the active layer

    tool->boxDragged({150, 150}, {450, 450}, true, Qt::ShiftModifier);
    // Shift adds across layers: index 2 joins 0 and 1, and the second line is selected in the same
    // drag.
    EXPECT_EQ(rig.selection(points), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(rig.selection(lines), std::vector<uint64_t>{1});

    // Two corners over the sky: nothing changes.
    tool->boxDragged({-100, 0}, {100, 100}, true, Qt::NoModifier);
    // The box would span points 0 and 1, so if it were applied index 2 would be lost from the
    // selection.
    EXPECT_EQ(rig.selection(points), (std::vector<uint64_t>{0, 1, 2}));
}

TEST(IdentifyTool, SelectsTheNearestAndReportsAll)
{
    Rig rig;
    // The farther point is stored first, so the expected order {a, 1}, {a, 0} comes from distance
    // and not from storage.
    const uint64_t a = rig.document.addLayer(pointLayer("A", {eastMetres(3), eastMetres(1)}));
    const uint64_t b = rig.document.addLayer(pointLayer("B", {{300, 300}}));
    // A selection in another layer is set beforehand to show that identifying clears it.
    rig.document.setSelection(b, {0});
    std::vector<std::vector<vesk::app::workbench::panes::Hit>> reports;
    IdentifyInteraction tool(&rig.document, rig.surface,
                             [&](const vesk::map::engine::GeoPoint &, std::vector<vesk::app::workbench::panes::Hit> hits) {
                                 reports.push_back(hits);
                             });
    EXPECT_EQ(tool.hint(), "Identify: click a feature to read its attributes  ·  Esc to stop");
    tool.click(RecordingSurface::ground(0, 0), {}, Qt::NoModifier);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (std::vector<vesk::app::workbench::panes::Hit>{{a, 1}, {a, 0}}));
    // Both hits are reported, but only the first of them, the nearest, becomes the selection.
    EXPECT_EQ(rig.selection(a), std::vector<uint64_t>{1});
    EXPECT_TRUE(rig.selection(b).empty());

    tool.click(RecordingSurface::ground(900, 900), {}, Qt::NoModifier);
    // A click on empty ground still reports, with an empty list, so the receiver of the report can
    // clear what it shows.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[1].empty());
    EXPECT_TRUE(rig.selection(a).empty());
}

TEST(PointTools, PickPointAndTwoPoints)
{
    std::vector<Coord> picked;
    PickPointInteraction pick("Pick the spot", [&](const Coord &c) { picked.push_back(c); });
    EXPECT_EQ(pick.hint(), "Pick the spot");
    EXPECT_FALSE(pick.isDone());
    // The ground point holds latitude, longitude and altitude, so 1.5 has to come out as the
    // latitude and 2.5 as the longitude.
    pick.click(vesk::map::engine::GeoPoint{1.5, 2.5, 40.0}, {}, Qt::NoModifier);
    EXPECT_TRUE(pick.isDone());
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].lon, 2.5);
    EXPECT_EQ(picked[0].lat, 1.5);
    // The altitude of 40 is not passed on. NaN marks a coordinate without altitude, and it needs
    // isnan() because it never equals itself.
    EXPECT_TRUE(std::isnan(picked[0].alt));

    auto surface = std::make_shared<RecordingSurface>();
    std::vector<std::pair<Coord, Coord>> pairs;
    int changes = 0;
    {
        // The callbacks refer to pairs and changes, which are declared outside this block and so
        // outlive the tool.
        TwoPointInteraction two(surface, "first", "second", [&](const Coord &a, const Coord &b) { pairs.push_back({a, b}); });
        two.setChangeCallback([&] { ++changes; });
        EXPECT_EQ(two.hint(), "first");
        two.hover(RecordingSurface::ground(50, 50)); // no first point: no sketch
        EXPECT_TRUE(surface->sketches.empty());
        two.click(RecordingSurface::ground(0, 0), {}, Qt::NoModifier);
        EXPECT_EQ(two.hint(), "second");
        EXPECT_FALSE(two.isDone());
        two.hover(RecordingSurface::ground(100, 0));
        two.hover(std::nullopt); // over the sky the rubber line stays
        ASSERT_TRUE(surface->current().has_value());
        EXPECT_EQ(surface->current()->kind, 1);
        EXPECT_EQ(surface->current()->points.size(), 2u);
        // The second sketch point is still the last ground position hovered: pixel 100 is 0.1°.
        EXPECT_DOUBLE_EQ(surface->current()->points[1].lon, 0.1);
        two.click(RecordingSurface::ground(200, 0), {}, Qt::NoModifier);
        EXPECT_TRUE(two.isDone());
        // The rubber line is removed once the second point is set, so no sketch stays behind on
        // the surface.
        EXPECT_FALSE(surface->current().has_value());
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_DOUBLE_EQ(pairs[0].first.lon, 0.0);
        EXPECT_DOUBLE_EQ(pairs[0].second.lon, 0.2);
        // Each of the two clicks counts as one change; the hovers between them do not.
        EXPECT_EQ(changes, 2);
        two.click(RecordingSurface::ground(300, 0), {}, Qt::NoModifier); // done: no second result
        EXPECT_EQ(pairs.size(), 1u);
    }
}

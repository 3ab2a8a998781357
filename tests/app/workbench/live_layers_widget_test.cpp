// Live layers: filled by name, each call replacing the layer's content with
// one change signal; never saved, never editable, and never taking over a
// user's layer of the same name.
#include <QSignalSpy>

#include <algorithm>
#include <cmath>

#include "WorkbenchFixture.h"
#include "app/workbench/LiveLayers.h"
#include "gis/Value.h"

using namespace vesk::app::workbench;
using vesk::gis::GeometryKind;
using vesk::test::workbench::WorkbenchTest;

namespace {

// The bench under test comes from the fixture. live() reaches the LiveLayers object that the
// bench's parts hold, so a test can look a layer up by the caller's name even where the document
// shows it under another name.
struct LiveLayersTest : WorkbenchTest {
    LiveLayers &live() { return *bench->parts().liveLayers; }
    // Takes latitude first, while the paths of lines and shapes below are written longitude first.
    // A course left out stays an empty optional, which is not the same as 0.0. The label is "P"
    // for each point, so tests that tell markers apart set their own.
    static vesk::gis::document::LivePoint point(double lat, double lon, const QString &icon, const QString &colour,
                                                std::optional<double> course = std::nullopt)
    {
        vesk::gis::document::LivePoint p;
        p.lat = lat;
        p.lon = lon;
        p.label = QStringLiteral("P");
        p.colour = colour;
        p.symbol = icon;
        p.heading = course;
        return p;
    }
};

} // namespace

// Runs a table of icon names through vehicleSymbolClass. The match is on the whole name, not on a
// part of it: "light_aircraft" is a plane while "Aircraft" is a jet, and "drones" is nothing
// although it contains "drone".
TEST(VehicleSymbols, WholeWordsOnlyAfterTrimmingAndLowerCase)
{
    // An empty vehicle means that the icon is no known vehicle.
    const struct {
        const char *icon;
        const char *vehicle;
    } cases[] = {
        {" Drone ", "drone"},
        {"UAV", "drone"},
        {"quadcopter", "drone"},
        {"uas", "drone"},
        {"flight", "jet"},
        {"local_airport", "jet"},
        {"Aircraft", "jet"},
        {"airplane", "jet"},
        {"jet", "jet"},
        {"plane", "plane"},
        {"light_aircraft", "plane"},
        {"prop", "plane"},
        {"helicopter", "helicopter"},
        {"rotorcraft", "helicopter"},
        {"helicopter-red", ""},
        {"drones", ""},
        {"", ""},
        {"person", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vehicleSymbolClass(QString::fromUtf8(c.icon)), QString::fromLatin1(c.vehicle)) << c.icon;
}

// Follows one layer through three calls: the first list with points fixes fields, style and the
// listed flag, a later list changes only the features, and an empty list leaves the layer in place
// without any.
TEST_F(LiveLayersTest, PointsReplaceTheLayerAndKeepItsFirstFieldsAndStyle)
{
    // An empty list makes nothing.
    bench->setLivePoints("Contacts", {}, true, 16, 11, true);
    EXPECT_TRUE(doc().layers().empty());

    // The spy starts after the empty call above, so its count belongs to the one call that
    // follows.
    QSignalSpy changed(&doc(), &vesk::gis::document::GisDocument::layerChanged);
    // The three points cover the three icon cases: a known vehicle with colour and course, an icon
    // that is no vehicle, and neither icon nor colour. The false is the listed flag, 16 the symbol
    // size, 11 the label size and the last true the label halo.
    bench->setLivePoints(
        "Contacts", {point(45, 10, " Drone ", "#22c55e", 0.0), point(46, 11, "helicopter-red", "#ff0000"), point(47, 12, "", "")},
        false, 16, 11, true);
    ASSERT_EQ(doc().layers().size(), 1u);
    const vesk::gis::document::GisLayer &layer = top();
    EXPECT_EQ(layer.name, "Contacts");
    EXPECT_TRUE(layer.live);
    EXPECT_FALSE(layer.editable);
    EXPECT_FALSE(layer.listed);
    EXPECT_EQ(changed.count(), 1) << "one change for the whole list";
    // Icon and course come after the four basic fields because this list has icons; the "Plain"
    // layer at the end of this test, made without any, has only those four.
    ASSERT_EQ(layer.features.fields.size(), 6u);
    EXPECT_EQ(layer.features.fields[4].name, "icon");
    EXPECT_EQ(layer.features.fields[5].name, "course");
    // A known vehicle is stored as its class joined with the point's colour, so " Drone " with
    // "#22c55e" becomes "vehicle-drone:#22c55e". "helicopter-red" matches no vehicle and is stored
    // as it came.
    EXPECT_EQ(value(layer, 0, "icon"), "vehicle-drone:#22c55e");
    // A course of 0 is a real direction and must survive as a value; only a point without a course
    // gets null, as the next point shows.
    EXPECT_EQ(value(layer, 0, "course"), "0");
    EXPECT_EQ(value(layer, 1, "icon"), "helicopter-red");
    EXPECT_EQ(value(layer, 1, "course"), "<null>");
    EXPECT_EQ(value(layer, 2, "icon"), "<null>");
    EXPECT_EQ(value(layer, 2, "colour"), "<null>");
    EXPECT_EQ(value(layer, 0, "created"), "<null>");
    EXPECT_EQ(layer.features.features[0].geometry.parts[0][0].lat, 45.0) << "latitude first in, longitude first stored";
    EXPECT_EQ(layer.features.features[0].geometry.parts[0][0].lon, 10.0);
    EXPECT_EQ(layer.style.size, 16.0);
    EXPECT_EQ(layer.style.labelSize, 11);
    EXPECT_TRUE(layer.style.labelHalo);
    EXPECT_EQ(layer.style.labelColour, QColor(242, 242, 242));
    EXPECT_EQ(layer.style.labelHaloColour, QColor(42, 42, 42));
    EXPECT_EQ(layer.style.iconField, "icon");
    EXPECT_EQ(layer.style.rotationField, "course");
    EXPECT_TRUE(doc().toJson().value("layers").toArray().isEmpty()) << "never saved";

    // A later list replaces the features; a later size or flag changes nothing.
    const uint64_t id = layer.id;
    // Size 40, label size 20, listed true and no halo all differ from the first call, so a style
    // or flag taken over by mistake would show in the checks below.
    bench->setLivePoints("Contacts", {point(1, 2, "", "")}, true, 40, 20, false);
    EXPECT_EQ(doc().layer(id)->features.features.size(), 1u);
    // Ids start at 1 again with the new list and do not carry on from the three features before.
    EXPECT_EQ(doc().layer(id)->features.features[0].id, 1);
    EXPECT_EQ(doc().layer(id)->style.size, 16.0);
    EXPECT_FALSE(doc().layer(id)->listed);
    // An empty list empties the layer, which stays.
    bench->setLivePoints("Contacts", {}, true, 16, 11, true);
    ASSERT_NE(doc().layer(id), nullptr);
    EXPECT_TRUE(doc().layer(id)->features.features.empty());

    // Made from points without icons: no icon or course, later ones not kept.
    bench->setLivePoints("Plain", {point(1, 2, "", "")}, true, 10, 10, false);
    // The fields were settled when the layer was made, so this icon and its course of 90 have no
    // field to go to.
    bench->setLivePoints("Plain", {point(1, 2, "drone", "#fff", 90.0)}, true, 10, 10, false);
    EXPECT_EQ(top().features.fields.size(), 4u);
    EXPECT_TRUE(top().style.iconField.isEmpty());
}

TEST_F(LiveLayersTest, LinesDropShortPartsAndIgnoreLaterStyles)
{
    vesk::gis::document::LiveLine kept;
    kept.label = QStringLiteral("Route");
    // One part with a single point, which makes no line, and one with two. Only the second part
    // survives, so the feature ends with one part.
    kept.paths = {{{10, 45}}, {{10, 45}, {11, 46}}};
    vesk::gis::document::LiveLine single;
    // Two points in all, but one in each part: neither part is a line, so the whole feature is
    // left out.
    single.paths = {{{1, 1}}, {{2, 2}}};
    bench->setLiveLines("Paths", {kept, single}, QColor(1, 2, 3), 4.0, true);
    const vesk::gis::document::GisLayer &layer = top();
    ASSERT_EQ(layer.features.features.size(), 1u);
    ASSERT_EQ(layer.features.features[0].geometry.parts.size(), 1u);
    EXPECT_EQ(layer.features.features[0].geometry.parts[0][1].lon, 11.0);
    // A path point without a height is stored as NaN, since 0 would read as a real height.
    EXPECT_TRUE(std::isnan(layer.features.features[0].geometry.parts[0][1].alt));
    EXPECT_EQ(value(layer, 0, "name"), "Route");
    EXPECT_EQ(layer.style.stroke, QColor(1, 2, 3));
    EXPECT_EQ(layer.style.width, 4.0);
    EXPECT_EQ(layer.style.labelField, "name");
    EXPECT_EQ(layer.style.labelSize, 10);
    // Colour and width differ from the first call. The held layer is found again and keeps its
    // style, and no second layer joins it.
    bench->setLiveLines("Paths", {kept}, QColor(9, 9, 9), 9.0, false);
    EXPECT_EQ(top().style.stroke, QColor(1, 2, 3));
    EXPECT_EQ(top().style.width, 4.0);
    EXPECT_EQ(doc().layers().size(), 1u);
}

TEST_F(LiveLayersTest, NothingToShowMakesNoLayerOfAnyKindButEmptiesAHeldOne)
{
    bench->setLiveLines("Paths", {}, QColor(1, 2, 3), 4.0, true);
    vesk::gis::document::LiveShapeStyle style;
    bench->setLiveShapes("Plugin", vesk::gis::document::LiveShapeKind::Areas, {}, style, true);
    EXPECT_TRUE(doc().layers().empty());

    // A held layer is emptied, not removed.
    vesk::gis::document::LiveLine line;
    line.paths = {{{10, 45}, {11, 46}}};
    bench->setLiveLines("Paths", {line}, QColor(1, 2, 3), 4.0, true);
    // The id is kept to show that the emptied layer is the same one and not a new layer of the
    // same name.
    const std::uint64_t id = top().id;
    bench->setLiveLines("Paths", {}, QColor(1, 2, 3), 4.0, true);
    ASSERT_NE(doc().layer(id), nullptr);
    EXPECT_TRUE(doc().layer(id)->features.features.empty());

    // Shapes of another kind drop the held layer; with nothing to show no
    // new one is made in its place.
    vesk::gis::document::LiveShape square;
    square.parts = {{{10, 45}, {11, 45}, {11, 46}, {10, 45}}};
    bench->setLiveShapes("Plugin", vesk::gis::document::LiveShapeKind::Areas, {square}, style, true);
    ASSERT_EQ(doc().layers().size(), 2u);
    // An empty list of the same kind would keep the layer, but an area layer cannot take lines.
    // The kind is therefore compared even when nothing is to be shown, and the layer count falls
    // from two to one.
    bench->setLiveShapes("Plugin", vesk::gis::document::LiveShapeKind::Lines, {}, style, true);
    ASSERT_EQ(doc().layers().size(), 1u);
    EXPECT_EQ(doc().layers().front()->id, id);
    // The name is forgotten along with the layer, so a lookup gives null and not a layer that is
    // gone.
    EXPECT_EQ(live().find(QStringLiteral("Plugin")), nullptr);
}

TEST_F(LiveLayersTest, ShapesByKindColourAndRings)
{
    vesk::gis::document::LiveShape triangle;
    // The first part is an open ring of three points, the second has two points and cannot enclose
    // an area.
    triangle.parts = {{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}, {6, 5}}};
    triangle.colour = QString();
    vesk::gis::document::LiveShape closed;
    closed.parts = {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}};
    closed.colour = QStringLiteral("#00ff00");
    vesk::gis::document::LiveShape empty;
    vesk::gis::document::LiveShapeStyle style;
    // This text names no colour, so the style falls back to #f97316. The triangle has no colour of
    // its own and ends with the same one, while the closed shape keeps its #00ff00.
    style.colour = QStringLiteral("no colour");
    style.fillOpacity = 1.7;
    bench->setLiveShapes("Plugin", vesk::gis::document::LiveShapeKind::Areas, {triangle, closed, empty}, style, true);
    const vesk::gis::document::GisLayer &areas = top();
    EXPECT_EQ(areas.features.kind, GeometryKind::Polygon);
    ASSERT_EQ(areas.features.features.size(), 2u) << "the shape without parts is skipped";
    // The first index picks the polygon, the second its ring. at() throws when one is missing, so
    // a wrong result fails the test and does not read past the end.
    const auto &ring = areas.features.features[0].geometry.polygons.at(0).at(0);
    ASSERT_EQ(ring.size(), 4u) << "closed with a copy of the first point";
    EXPECT_EQ(ring.back().lon, ring.front().lon);
    EXPECT_EQ(areas.features.features[0].geometry.polygons.at(0).size(), 1u) << "a two-point ring is dropped";
    EXPECT_EQ(areas.features.features[1].geometry.polygons.at(0).at(0).size(), 4u) << "already closed";
    EXPECT_EQ(value(areas, 0, "colour"), "#f97316");
    EXPECT_EQ(value(areas, 1, "colour"), "#00ff00");
    EXPECT_EQ(areas.style.stroke, QColor(0xF9, 0x73, 0x16));
    EXPECT_EQ(areas.style.fill.alpha(), 255) << "opacity clamped to 1";
    // Copied now because the next call removes this layer, and `areas` refers to it.
    const uint64_t areaId = areas.id;

    // The same name as lines: the area layer goes, a line layer comes.
    bench->setLiveShapes("Plugin", vesk::gis::document::LiveShapeKind::Lines, {triangle}, style, true);
    EXPECT_EQ(doc().layer(areaId), nullptr);
    EXPECT_EQ(top().features.kind, GeometryKind::Line);
    EXPECT_EQ(doc().layers().size(), 1u);

    // Point sizes are clamped; points take the first point of the first part.
    for (const auto &[radius, size] : {std::pair{2.0, 4.0}, std::pair{100.0, 48.0}, std::pair{12.0, 12.0}}) {
        // Sizes are held between 4 and 48: 2 becomes 4, 100 becomes 48 and 12 passes unchanged.
        // Each size has its own layer name, so each call makes a new layer with its own style.
        vesk::gis::document::LiveShapeStyle points;
        points.colour = QStringLiteral("red");
        points.pointSize = radius;
        const QString name = QStringLiteral("Points %1").arg(radius);
        // The shape without parts gives no point, so one feature is left, placed at the triangle's
        // first corner.
        bench->setLiveShapes(name, vesk::gis::document::LiveShapeKind::Points, {triangle, empty}, points, true);
        EXPECT_EQ(top().style.size, size) << radius;
        EXPECT_EQ(top().style.stroke, QColor(Qt::black));
        ASSERT_EQ(top().features.features.size(), 1u);
        EXPECT_EQ(top().features.features[0].geometry.parts[0][0].lon, 0.0);
    }
    vesk::gis::document::LiveShapeStyle half;
    half.colour = QStringLiteral("#0000ff");
    half.fillOpacity = 0.5;
    bench->setLiveShapes("Half", vesk::gis::document::LiveShapeKind::Areas, {closed}, half, true);
    // The tolerance leaves room for rounding: in steps of 255, one half is stored as 128, which
    // reads back as about 0.502.
    EXPECT_NEAR(top().style.fill.alphaF(), 0.5, 0.01);
}

TEST_F(LiveLayersTest, TilesChangeOnlyOpacityForTheSameSource)
{
    // The opacity is clamped at both ends: -0.5 gives 0 here and 1.7 gives 1 in the next call,
    // which keeps the layer and its id because the address is the same.
    bench->setLiveTiles("Overlay", "https://127.0.0.1/{z}/{x}/{y}.png", 12, -0.5);
    const uint64_t first = top().id;
    EXPECT_TRUE(top().live);
    EXPECT_TRUE(top().listed);
    ASSERT_TRUE(top().service.has_value());
    EXPECT_EQ(top().service->service, "xyz");
    EXPECT_EQ(top().opacity, 0.0);
    bench->setLiveTiles("Overlay", "https://127.0.0.1/{z}/{x}/{y}.png", 12, 1.7);
    EXPECT_EQ(top().id, first);
    EXPECT_EQ(top().opacity, 1.0);
    // With a second layer present, the check for the top place means something; alone, the
    // replacement would be on top wherever it was put.
    doc().addLayer(vesk::test::workbench::lineLayer("Other", 1, true));
    // Another address is another source, so the held layer is dropped and a new one with a new id
    // takes its name.
    bench->setLiveTiles("Overlay", "https://127.0.0.1/other/{z}/{x}/{y}.png", 12, 0.5);
    EXPECT_EQ(doc().layer(first), nullptr);
    EXPECT_EQ(top().name, "Overlay");
    EXPECT_EQ(doc().activeId(), top().id) << "the new one on top and active";
}

TEST_F(LiveLayersTest, NamesAreCaseSensitiveAndUserLayersAreLeftAlone)
{
    bench->setLivePoints("Team", {point(1, 1, "", "")}, true, 10, 10, false);
    bench->setLivePoints("team", {point(2, 2, "", "")}, true, 10, 10, false);
    EXPECT_EQ(doc().layers().size(), 2u);
    bench->removeLiveLayer("team");
    ASSERT_EQ(doc().layers().size(), 1u);
    EXPECT_EQ(top().name, "Team");
    // Neither an empty name nor an unknown one may remove anything.
    bench->removeLiveLayer("");
    bench->removeLiveLayer("Nobody");
    EXPECT_EQ(doc().layers().size(), 1u);

    // A user's editable layer of the caller's name keeps its features; the
    // live layer takes the unique form of the name and is still found.
    doc().clear();
    const uint64_t own = doc().addLayer(vesk::test::workbench::lineLayer("Drones", 3, true));
    // The name is already taken by the user's layer, so the live layer is called "Drones (2)" in
    // the document, while the caller goes on using "Drones" to fill, find and remove it.
    bench->setLiveLines("Drones", {vesk::gis::document::LiveLine{{{{0, 0}, {1, 1}}}, "a"}}, Qt::red, 2, true);
    bench->setLiveLines(
        "Drones",
        {vesk::gis::document::LiveLine{{{{0, 0}, {1, 1}}}, "b"}, vesk::gis::document::LiveLine{{{{0, 0}, {2, 2}}}, "c"}}, Qt::red,
        2, true);
    EXPECT_EQ(doc().layers().size(), 2u) << "found again under the caller's name";
    EXPECT_EQ(doc().layer(own)->features.features.size(), 3u);
    EXPECT_TRUE(doc().layer(own)->editable);
    const vesk::gis::document::GisLayer *liveLayer = live().find("Drones");
    ASSERT_NE(liveLayer, nullptr);
    EXPECT_EQ(liveLayer->name, "Drones (2)");
    EXPECT_EQ(liveLayer->features.features.size(), 2u);
    // Removal goes by the caller's name and must hit the live layer, although the user's layer is
    // the one that carries exactly that name.
    bench->removeLiveLayer("Drones");
    EXPECT_EQ(doc().layers().size(), 1u);
    EXPECT_NE(doc().layer(own), nullptr);

    // An empty name makes nothing.
    bench->setLivePoints("", {point(1, 1, "", "")}, true, 10, 10, false);
    EXPECT_EQ(doc().layers().size(), 1u);
}

// Each list of markers reaches the layer as a change of the one before:
// markers that stay as they were keep their features, changed ones are
// made again, new ones join and gone ones leave, and the layer ends as a
// layer filled at once with the last list (same features, order, ids and
// values), repeated labels included.
TEST_F(LiveLayersTest, MarkersFollowEachListAndKeepTheFeaturesThatStayed)
{
    // Longitude and icon are the same for each marker, so the steps below differ only in label,
    // latitude, colour and order. The detail text follows the label, so a rename changes both.
    const auto named = [](const QString &label, double lat, const QString &colour = QStringLiteral("#00ff00")) {
        vesk::gis::document::LivePoint p = point(lat, 8, QStringLiteral("tak-ball"), colour);
        p.label = label;
        p.detail = label + QStringLiteral(" · Member");
        return p;
    };
    using Points = std::vector<vesk::gis::document::LivePoint>;
    // The steps run in order on one layer, so `made` counts against the row before. Turning the
    // order round makes nothing anew, so markers are not matched by position. With "Cy" twice, the
    // one at latitude 3 is kept and only the one at 5 is made, so the label alone does not decide
    // either.
    const struct {
        const char *what;
        Points points;
        std::size_t made; // features made anew
    } steps[] = {
        {"first list", {named("Ann", 1), named("Bob", 2), named("Cy", 3)}, 3},
        {"the same again", {named("Ann", 1), named("Bob", 2), named("Cy", 3)}, 0},
        {"one moves", {named("Ann", 1), named("Bob", 2.5), named("Cy", 3)}, 1},
        {"one turns grey", {named("Ann", 1), named("Bob", 2.5), named("Cy", 3, "#9ca3af")}, 1},
        {"one joins in the middle", {named("Ann", 1), named("Dan", 4), named("Bob", 2.5), named("Cy", 3, "#9ca3af")}, 1},
        {"one leaves", {named("Dan", 4), named("Bob", 2.5), named("Cy", 3, "#9ca3af")}, 0},
        {"renamed", {named("Dan", 4), named("Robert", 2.5), named("Cy", 3, "#9ca3af")}, 1},
        {"the order turns round", {named("Cy", 3, "#9ca3af"), named("Robert", 2.5), named("Dan", 4)}, 0},
        {"a label twice", {named("Cy", 3, "#9ca3af"), named("Cy", 5), named("Robert", 2.5), named("Dan", 4)}, 1},
        {"both kept, one leaves", {named("Cy", 3, "#9ca3af"), named("Cy", 5), named("Dan", 4)}, 0},
    };
    // Holds the last update's origins, with one entry for each feature in the new list; kNew marks
    // a feature that was not carried over.
    std::vector<std::size_t> from;
    QObject::connect(&doc(), &vesk::gis::document::GisDocument::featuresUpdated,
                     [&](uint64_t, const std::vector<std::size_t> &was) { from = was; });
    QSignalSpy changed(&doc(), &vesk::gis::document::GisDocument::layerChanged);
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared before each step, so that a call which sends no update fails the size check
        // below and does not pass on the entries of the step before.
        from.clear();
        changed.clear();
        bench->setLivePoints("Team", step.points, true, 16, 12, false);
        EXPECT_EQ(changed.count(), 1);
        ASSERT_EQ(from.size(), step.points.size());
        EXPECT_EQ(std::size_t(std::count(from.begin(), from.end(), vesk::gis::document::FeatureUpdate::kNew)), step.made);

        // The yardstick: an empty document filled once with the same list. Ids are compared too,
        // so a kept feature must not hold on to a number that only earlier lists explain.
        vesk::gis::document::GisDocument fresh;
        LiveLayers once(fresh);
        once.setPoints("Team", step.points, true, 16, 12, false);
        const auto &want = once.find("Team")->features;
        const auto &have = live().find("Team")->features;
        // Must stop the test when it fails, since the loop indexes both lists up to the length of
        // one.
        ASSERT_EQ(have.features.size(), want.features.size());
        for (std::size_t i = 0; i < want.features.size(); ++i) {
            EXPECT_EQ(have.features[i].id, want.features[i].id);
            EXPECT_TRUE(have.features[i].values == want.features[i].values) << i;
            EXPECT_EQ(have.features[i].geometry.parts.at(0).at(0).lat, want.features[i].geometry.parts.at(0).at(0).lat) << i;
            EXPECT_EQ(have.features[i].geometry.parts.at(0).at(0).lon, want.features[i].geometry.parts.at(0).at(0).lon) << i;
        }
    }
    // Filled some other way meanwhile: the next list makes the layer again whole.
    const uint64_t id = live().find("Team")->id;
    // Takes out the first "Cy" without going through the live layers. The document now holds two
    // features where the last list had three, so pairing by the old positions would keep the wrong
    // ones.
    doc().removeFeatures(id, {0});
    changed.clear();
    bench->setLivePoints("Team", {named("Eve", 6), named("Dan", 4)}, true, 16, 12, false);
    EXPECT_EQ(changed.count(), 1);
    // Looked up by the id from before: the layer itself stays, and only its content is made again.
    ASSERT_EQ(doc().layer(id)->features.features.size(), 2u);
    EXPECT_EQ(value(*doc().layer(id), 0, "name"), "Eve");
    EXPECT_EQ(value(*doc().layer(id), 1, "name"), "Dan");
}

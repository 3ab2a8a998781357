// What ends in the document through the workbench: finished drawings as map
// items and range-ring layers, the draw colour and its palette, named
// points, raster and tool results, and the tools pane opened on a tool or on
// a layer's statistics.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDateTime>
#include <QMenu>
#include <QSettings>
#include <QToolButton>

#include <cmath>
#include <map>

#include "WorkbenchFixture.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/WorkbenchDrawing.h"
#include "app/workbench/tools/MapTools.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/panes/ItemPane.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "tests/support/GlobeServicesFixture.h"
#include "app/workbench/WorkbenchContext.h"

using namespace vesk::app::workbench;
using vesk::gis::GeometryKind;
using vesk::test::workbench::Question;
using vesk::test::workbench::ScriptedDialogs;

namespace {

QString text(const vesk::gis::FeatureSet &set, std::size_t feature, const char *field)
{
    const int i = set.fieldIndex(field);
    if (i < 0 || feature >= set.features.size())
        return QStringLiteral("<none>");
    const auto &value = set.features[feature].values.at(std::size_t(i));
    return vesk::gis::isNull(value) ? QStringLiteral("<null>") : QString::fromStdString(vesk::gis::valueToText(value));
}

// Uses the program's own formatter, so expectations built with it check which length and which
// units were used, not how the digits are written.
QString distance(double metres, bool metric) { return QString::fromStdString(vesk::geo::formatDistance(metres, metric)); }

// A workbench whose settings pass a gate like the window's: written only
// while `keepSettings` is on.
struct Results : ::testing::Test {
    // The workbench gets plain pointers to the globe and to dialogParent. Both are declared before
    // it, so they are destroyed after it.
    vesk::app::globe::GlobeView globe{vesk::test::globeServices()};
    QWidget dialogParent;
    QStringList statuses;
    QStringList logs;
    std::vector<QWidget *> sidePanes;
    std::vector<QWidget *> taskPanes;
    std::vector<Question> asked;
    // Not owned here: the shared pointer goes into the host, and the host is moved into the
    // workbench. Do not use it once the workbench is gone.
    ScriptedDialogs *dialogs = nullptr;
    // Affects only what is written through the host's storeSetting. Tests that write to QSettings
    // directly get past it.
    bool keepSettings = true;
    std::unique_ptr<GisWorkbench> bench;

    void SetUp() override
    {
        // QSettings outlives the process, so values left by an earlier run would replace the
        // defaults these tests expect: #EF4444 for the colour and "0.5, 1, 2, 3" for the rings.
        for (const char *key : {"draw/colour", "draw/rings"})
            QSettings().remove(key);
        WorkbenchHost host;
        host.showSidePane = [this](QWidget *w) { sidePanes.push_back(w); };
        host.showTaskPane = [this](QWidget *w) { taskPanes.push_back(w); };
        host.setStatus = [this](const QString &s) { statuses << s; };
        host.log = [this](const QString &s) { logs << s; };
        host.storeSetting = [this](const QString &key, const QVariant &value) {
            if (keepSettings)
                QSettings().setValue(key, value);
        };
        auto scripted = std::make_shared<ScriptedDialogs>();
        scripted->asked = &asked;
        dialogs = scripted.get();
        host.dialogs = scripted;
        // Comes last, as the host is moved away here: a hook set on it afterwards would not reach
        // the workbench.
        bench = std::make_unique<GisWorkbench>(&globe, &dialogParent, std::move(host));
    }
    void TearDown() override
    {
        for (const char *key : {"draw/colour", "draw/rings"})
            QSettings().remove(key);
    }

    vesk::gis::document::GisDocument &doc() { return *bench->document(); }
    // The layer added last, as layers() runs from bottom to top. The document must hold at least
    // one layer, because back() on an empty list is undefined.
    const vesk::gis::document::GisLayer &top() { return *doc().layers().back(); }
    // Adds a layer of `count` points along 45°N, one degree apart from 10°E, and returns its id.
    // Feature ids start at 1 while indices start at 0, and "pop" is 100, 200 and so on, so a
    // mix-up of id and index shows.
    uint64_t addPoints(const QString &name, int count, bool editable = false)
    {
        vesk::gis::document::GisLayer layer;
        layer.name = name;
        layer.editable = editable;
        layer.features.kind = GeometryKind::Point;
        layer.features.addField("pop", vesk::gis::FieldType::Integer);
        for (int i = 0; i < count; ++i)
            layer.features.features.push_back(
                vesk::gis::Feature{i + 1, vesk::gis::makePoint(10.0 + i, 45.0), {int64_t(100 * (i + 1))}});
        return doc().addLayer(std::move(layer));
    }
};

} // namespace

TEST_F(Results, EachDrawingKindBecomesANamedItem)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto line = vesk::gis::makeLine({{10.0, 45.0, nan}, {10.1, 45.0, nan}});
    // A square of 0.01° at 45°N.
    const auto square = vesk::gis::makePolygon({{10.0, 45.0}, {10.01, 45.0}, {10.01, 45.01}, {10.0, 45.01}, {10.0, 45.0}});
    // Just under 0.9 km², or around 216 acres. The area cases pass 1.0 as their measure, so this
    // value can only come from the geometry.
    const double area = vesk::gis::measures::polygonArea(square);
    const double lineLength = vesk::gis::measures::lineLength(line);
    const struct {
        DrawKind kind;
        vesk::gis::Geometry geometry;
        // Its meaning depends on the kind: the length of a line, the radius of a circle or sector,
        // the bearing of a bearing line. Points and areas do not use it; a bearing line takes its
        // length from the geometry.
        double measure;
        bool metric;
        // The number is the item's place in the layer for its geometry, not a count per kind:
        // circle, sector and areas share the polygon layer, hence Circle 1, Sector 2, Area 3.
        // Bearing lines are named by the rounded bearing in three digits, where 359.6 rounds to
        // 360 and becomes 000.
        QString name;
        QString description;
    } cases[] = {
        {DrawKind::Point, vesk::gis::makePoint(10, 45), 0.0, true, "Point 1", ""},
        {DrawKind::Point, vesk::gis::makePoint(11, 45), 0.0, true, "Point 2", ""},
        {DrawKind::Line, line, 1250.0, true, "Line 1", "1.25 km"},
        {DrawKind::FreehandLine, line, 1250.0, false, "Line 2", distance(1250.0, false)},
        {DrawKind::Circle, square, 800.0, true, "Circle 1", "radius 800 m"},
        {DrawKind::Sector, square, 2500.0, true, "Sector 2", "radius 2.50 km"},
        {DrawKind::Polygon, square, 1.0, true, "Area 3", QString::fromStdString(vesk::geo::formatArea(area, true))},
        {DrawKind::Rectangle, square, 1.0, true, "Area 4", QString::number(area / 1e6, 'f', 3) + QString::fromUtf8(" km²")},
        {DrawKind::Rectangle, square, 1.0, false, "Area 5", QString::number(area / 4046.8564224, 'f', 1) + " ac"},
        {DrawKind::FreehandArea, square, 1.0, true, "Area 6", QString::fromStdString(vesk::geo::formatArea(area, true))},
        {DrawKind::BearingLine, line, 7.4, true, "Bearing 007°", "7° true, " + distance(lineLength, true)},
        {DrawKind::BearingLine, line, 359.6, true, "Bearing 000°", "0° true, " + distance(lineLength, true)},
        {DrawKind::BearingLine, line, 359.4, false, "Bearing 359°", "359° true, " + distance(lineLength, false)},
    };
    // The stored time has whole seconds only. An item drawn at 12:00:00.7 says 12:00:00, which
    // would lie before a start taken in the same second, so the start is moved back by one.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        globe.setMetric(c.metric);
        // Emptied for each case, so that every drawing has to bring up the item pane itself.
        sidePanes.clear();
        bench->drawingFinished(c.kind, c.geometry, c.measure);
        const vesk::gis::document::GisLayer *layer = doc().itemsLayer(c.geometry.kind, false);
        ASSERT_NE(layer, nullptr);
        // New items are appended. The selection and the item pane both refer to a feature by this
        // index, not by its id.
        const std::size_t last = layer->features.features.size() - 1;
        EXPECT_EQ(text(layer->features, last, "name"), c.name);
        // A point has nothing to describe, and its description stays null instead of becoming an
        // empty text.
        EXPECT_EQ(text(layer->features, last, "description"), c.description.isEmpty() ? "<null>" : c.description);
        EXPECT_EQ(text(layer->features, last, "colour"), "#EF4444");
        const QDateTime created = QDateTime::fromString(text(layer->features, last, "created"), Qt::ISODate);
        EXPECT_TRUE(created.isValid());
        EXPECT_EQ(created.timeSpec(), Qt::UTC);
        EXPECT_GE(created, before);
        EXPECT_TRUE(text(layer->features, last, "created").endsWith('Z'));
        EXPECT_EQ(logs.back(), c.description.isEmpty() ? "Drew " + c.name : "Drew " + c.name + " — " + c.description);
        // The new item is the document's one selected feature, shown in the item pane.
        for (const vesk::gis::document::GisLayer *other : doc().layersTopFirstConst())
            EXPECT_EQ(other->selection, other == layer ? std::vector<uint64_t>{last} : std::vector<uint64_t>{});
        EXPECT_EQ(bench->panes().itemPane->layerId(), layer->id);
        EXPECT_EQ(bench->panes().itemPane->featureIndex(), last);
        EXPECT_EQ(bench->panes().itemPane->metricUnits, c.metric);
        EXPECT_EQ(sidePanes, std::vector<QWidget *>{bench->panes().itemPane});
    }
    // One log line for each drawing, and none besides.
    EXPECT_EQ(std::size_t(logs.size()), std::size(cases));
}

TEST_F(Results, DrawingsGoToTheActiveEditableLayerOfTheirKind)
{
    // An editable point layer of three features of another origin is active: the next point is Point 4 there.
    const uint64_t mine = addPoints("Mine", 3, true);
    bench->drawingFinished(DrawKind::Point, vesk::gis::makePoint(12, 46), 0.0);
    ASSERT_EQ(doc().layer(mine)->features.features.size(), 4u);
    // The new feature's id is 4 but its index is 3, and the index is what the selection below
    // holds.
    EXPECT_EQ(doc().layer(mine)->features.features.back().id, 4);
    EXPECT_EQ(logs.back(), "Drew Point 4");
    // The layer has no "name" field: nothing but the geometry goes in, and nothing is lost.
    EXPECT_EQ(text(doc().layer(mine)->features, 3, "pop"), "<null>");
    EXPECT_EQ(doc().layer(mine)->selection, std::vector<uint64_t>{3});

    // A line does not fit it: the drawn-items layer of lines takes it.
    bench->drawingFinished(DrawKind::Line, vesk::gis::makeLine({{10, 45}, {10.1, 45}}), 100.0);
    EXPECT_EQ(doc().layer(mine)->features.features.size(), 4u);
    // Drawing into one layer clears the selection of the others, so the document has a single
    // selected item.
    EXPECT_EQ(doc().layer(mine)->selection, std::vector<uint64_t>{});
    ASSERT_NE(doc().itemsLayer(GeometryKind::Line, false), nullptr);

    // A locked active layer is not drawn into.
    const uint64_t locked = addPoints("Locked", 2, false);
    bench->drawingFinished(DrawKind::Point, vesk::gis::makePoint(12, 46), 0.0);
    EXPECT_EQ(doc().layer(locked)->features.features.size(), 2u);
    // "Mine" holds four points by now, so the new one is number 5. In "Locked", with its two, it
    // would have been Point 3.
    EXPECT_EQ(logs.back(), "Drew Point 5"); // into "Mine", the first editable point layer without a source
}

TEST_F(Results, DrawColourIsStoredThroughTheSettingsGate)
{
    // With the gate closed the colour is not stored, and the next point gets the default #EF4444.
    // The chosen colour therefore lives in the settings alone; the drawing part keeps no copy that
    // new items would use.
    keepSettings = false;
    bench->parts().drawing->setDrawColour("#3B82F6");
    EXPECT_FALSE(QSettings().contains("draw/colour"));
    bench->drawingFinished(DrawKind::Point, vesk::gis::makePoint(10, 45), 0.0);
    keepSettings = true;
    bench->parts().drawing->setDrawColour("#3B82F6");
    EXPECT_EQ(QSettings().value("draw/colour").toString(), "#3B82F6");
    bench->drawingFinished(DrawKind::Point, vesk::gis::makePoint(11, 45), 0.0);
    // A text that is no colour is still what new items carry.
    QSettings().setValue("draw/colour", "not a colour");
    bench->drawingFinished(DrawKind::Point, vesk::gis::makePoint(12, 45), 0.0);
    const vesk::gis::document::GisLayer *items = doc().itemsLayer(GeometryKind::Point, false);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(text(items->features, 0, "colour"), "#EF4444");
    EXPECT_EQ(text(items->features, 1, "colour"), "#3B82F6");
    EXPECT_EQ(text(items->features, 2, "colour"), "not a colour");
}

TEST_F(Results, PaletteMenuChecksTheStoredColourAndStoresThePick)
{
    QWidget parent;
    QSettings().setValue("draw/colour", "#3b82f6"); // small letters still match Blue
    QMenu *menu = bench->parts().drawing->makeDrawColourMenu(&parent);
    // The menu is a child of the widget passed in and is deleted with it, so the test does not
    // delete it.
    ASSERT_EQ(menu->parent(), &parent);
    const QStringList names{"Orange", "Red", "Yellow", "Green", "Cyan", "Blue", "Purple", "Pink", "White", "Black"};
    const QStringList colours{"#F97316", "#EF4444", "#FACC15", "#22C55E", "#22D3EE",
                              "#3B82F6", "#A855F7", "#EC4899", "#F2F3F5", "#111111"};
    const auto actions = menu->actions();
    // Has to hold before the loop, which uses the same index for the actions, the two lists and
    // the palette.
    ASSERT_EQ(actions.size(), names.size());
    for (int i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(actions[i]->text(), names[i]);
        EXPECT_TRUE(actions[i]->isCheckable());
        EXPECT_EQ(actions[i]->isChecked(), names[i] == "Blue");
        ASSERT_NE(actions[i]->actionGroup(), nullptr);
        // The exclusive group is what takes the mark off Blue when Green is picked below.
        EXPECT_TRUE(actions[i]->actionGroup()->isExclusive());
        // The swatch: the entry's colour at the centre, transparent in the corner.
        const QImage swatch = actions[i]->icon().pixmap(16, 16).toImage();
        EXPECT_EQ(swatch.pixelColor(8, 8).name(QColor::HexRgb).toUpper(), colours[i]);
        EXPECT_EQ(swatch.pixelColor(0, 0).alpha(), 0);
        // The palette and the menu must keep the same order, as entry i of one is compared with
        // entry i of the other.
        EXPECT_EQ(WorkbenchDrawing::drawPalette()[std::size_t(i)].colour, colours[i]);
    }
    // Entry 3 is Green and entry 5 is Blue, the one that was checked.
    actions[3]->trigger();
    EXPECT_EQ(QSettings().value("draw/colour").toString(), "#22C55E");
    EXPECT_TRUE(actions[3]->isChecked());
    EXPECT_FALSE(actions[5]->isChecked());
    // Only the setting changed: nothing was drawn or announced.
    EXPECT_TRUE(doc().layers().empty());
    // A stored text that is no entry checks none.
    QSettings().setValue("draw/colour", "#123456");
    // A second menu is made so that its marks come from the text just stored.
    QMenu *other = bench->parts().drawing->makeDrawColourMenu(&parent);
    for (QAction *action : other->actions())
        EXPECT_FALSE(action->isChecked()) << action->text().toStdString();
    // A pick while settings are not kept changes nothing stored.
    keepSettings = false;
    // Triggers Orange while the gate is closed, so the text stored before has to stay.
    other->actions()[0]->trigger();
    EXPECT_EQ(QSettings().value("draw/colour").toString(), "#123456");
}

TEST_F(Results, RangeRingsAskForRadiiAndAddALayer)
{
    const vesk::gis::Geometry centre = vesk::gis::makePoint(10.0, 50.0);
    const struct {
        QString typed; // a null text cancels
        bool metric;
        // The typed numbers in metres: 0.5 miles is 0.5 × 1609.344 = 804.672. Entries that are not
        // finite numbers above zero are dropped, so "2, ,0, -1, x, 5" leaves 2 and 5, while a
        // repeated radius gives two rings. An empty text that is confirmed still adds a layer,
        // without rings.
        std::vector<double> radii;
        QStringList labels;
    } cases[] = {
        {"0.5, 1, 2, 3", true, {500, 1000, 2000, 3000}, {"500 m", "1.00 km", "2.00 km", "3.00 km"}},
        {"0.5, 1, 2, 3", false, {804.672, 1609.344, 3218.688, 4828.032}, {"0.50 mi", "1.00 mi", "2.00 mi", "3.00 mi"}},
        {"2, ,0, -1, x, 5", true, {2000, 5000}, {"2.00 km", "5.00 km"}},
        {"3, 3", true, {3000, 3000}, {"3.00 km", "3.00 km"}},
        {" 1.5 ,nan, inf", true, {1500}, {"1.50 km"}},
        {"", true, {}, {}},
    };
    int added = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + (c.metric ? " metric" : " imperial"));
        globe.setMetric(c.metric);
        // What the dialog should start with: the text stored by the case before, or the default in
        // the first case.
        const QString before = QSettings().value("draw/rings", "0.5, 1, 2, 3").toString();
        asked.clear();
        dialogs->answers = {c.typed};
        const auto logged = logs.size();
        bench->drawingFinished(DrawKind::RangeRings, centre, 0.0);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, "text");
        EXPECT_EQ(asked[0].title, "Range Rings");
        EXPECT_EQ(asked[0].label, c.metric ? "Radii in kilometers, separated by commas" : "Radii in miles, separated by commas");
        EXPECT_EQ(asked[0].start, before);
        // The text is stored as it was typed, entries that gave no ring included.
        EXPECT_EQ(QSettings().value("draw/rings").toString(), c.typed);
        // Counts the layer this case should have added; the name below uses the same count, so the
        // second layer is "Range rings (2)".
        ASSERT_EQ(int(doc().layers().size()), ++added);
        const vesk::gis::document::GisLayer &rings = top();
        EXPECT_EQ(rings.name, added == 1 ? QStringLiteral("Range rings") : QStringLiteral("Range rings (%1)").arg(added));
        EXPECT_EQ(doc().activeId(), rings.id);
        EXPECT_EQ(rings.features.kind, GeometryKind::Line);
        ASSERT_EQ(rings.features.fields.size(), 2u);
        EXPECT_EQ(rings.features.fields[0].name, "radius_m");
        EXPECT_EQ(rings.features.fields[0].type, vesk::gis::FieldType::Double);
        EXPECT_EQ(rings.features.fields[1].name, "label");
        EXPECT_EQ(rings.features.fields[1].type, vesk::gis::FieldType::Text);
        ASSERT_EQ(rings.features.features.size(), c.radii.size());
        for (std::size_t i = 0; i < c.radii.size(); ++i) {
            const auto &ring = rings.features.features[i];
            EXPECT_EQ(ring.id, int64_t(i + 1));
            EXPECT_NEAR(*vesk::gis::toNumber(ring.values[0]), c.radii[i], 1e-6);
            EXPECT_EQ(text(rings.features, i, "label"), c.labels[int(i)]);
            ASSERT_EQ(ring.geometry.parts.size(), 1u);
            const auto &coords = ring.geometry.parts[0];
            // 128 steps around the circle and the first point once more. The two ends are compared
            // exactly, so the closing point must be a copy and not a newly computed one.
            ASSERT_EQ(coords.size(), 129u);
            EXPECT_EQ(coords.front().lon, coords.back().lon);
            EXPECT_EQ(coords.front().lat, coords.back().lat);
            // Samples one vertex away from the start. The tolerance is a thousandth of the radius,
            // 0.5 m for a ring of 500 m.
            EXPECT_NEAR(vesk::gis::measures::haversineDistance({10.0, 50.0}, coords[40]), c.radii[i], c.radii[i] * 1e-3);
        }
        EXPECT_EQ(rings.style.stroke, QColor("#EF4444"));
        EXPECT_EQ(rings.style.width, 2.0);
        EXPECT_EQ(rings.style.labelField, "label");
        // Unlike a drawn item, the new rings are not selected.
        EXPECT_TRUE(rings.selection.empty());
        EXPECT_EQ(logs.size(), logged); // no log line for rings
    }
    // The empty text was stored: the next dialog opens empty. Cancelling adds
    // nothing and keeps the text.
    asked.clear();
    // Without a scripted answer the dialog returns a null text, which means cancel. An empty text
    // would be a confirmed answer and would add a layer.
    dialogs->answers.clear();
    bench->drawingFinished(DrawKind::RangeRings, centre, 0.0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].start, "");
    EXPECT_EQ(int(doc().layers().size()), added);
    EXPECT_EQ(QSettings().value("draw/rings").toString(), "");

    // The rings take the draw colour; a text that is no colour falls back to orange.
    QSettings().setValue("draw/colour", "#22C55E");
    dialogs->answers = {"1"};
    bench->drawingFinished(DrawKind::RangeRings, centre, 0.0);
    EXPECT_EQ(top().style.stroke, QColor("#22C55E"));
    QSettings().setValue("draw/colour", "nonsense");
    dialogs->answers = {"1"};
    bench->drawingFinished(DrawKind::RangeRings, centre, 0.0);
    // This is the fallback for a stored text that is no colour. With nothing stored the rings are
    // #EF4444, as in the cases above.
    EXPECT_EQ(top().style.stroke, QColor("#F97316"));
}

TEST_F(Results, NamedPointsCarryTheDrawColourAndBecomeTheSelection)
{
    // Latitude comes first here, whereas makePoint() takes the longitude first.
    bench->addPointItem(45.5, 10.25, "Camp");
    QSettings().setValue("draw/colour", "#22C55E");
    bench->addPointItem(45.6, 10.35, "Camp");
    const vesk::gis::document::GisLayer *items = doc().itemsLayer(GeometryKind::Point, false);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->name, QString::fromUtf8("Map Items · Points"));
    ASSERT_EQ(items->features.features.size(), 2u);
    EXPECT_EQ(items->features.features[1].id, items->features.features[0].id + 1);
    EXPECT_EQ(items->features.features[1].geometry.parts[0][0].lon, 10.35);
    EXPECT_EQ(items->features.features[1].geometry.parts[0][0].lat, 45.6);
    EXPECT_EQ(text(items->features, 0, "name"), "Camp");
    // A named point stores an empty description, while a drawn point leaves it null.
    EXPECT_EQ(text(items->features, 0, "description"), "");
    EXPECT_EQ(text(items->features, 0, "colour"), "#EF4444");
    EXPECT_EQ(text(items->features, 1, "colour"), "#22C55E");
    EXPECT_TRUE(QDateTime::fromString(text(items->features, 1, "created"), Qt::ISODate).isValid());
    // The index of the newest point; the one selected before it is dropped.
    EXPECT_EQ(items->selection, std::vector<uint64_t>{1});
    EXPECT_TRUE(statuses.isEmpty());

    // Fields added later stay null.
    doc().addField(items->id, "shared", vesk::gis::FieldType::Text);
    bench->addPointItem(45.7, 10.45, "Later");
    EXPECT_EQ(text(items->features, 2, "shared"), "<null>");
    EXPECT_EQ(text(items->features, 2, "name"), "Later");
}

TEST_F(Results, RasterResultsCoverTheirOuterCells)
{
    // The grid's bounds run through the centres of the outer cells, while the image has to cover
    // those cells whole, so each side moves out by half a step. Three columns from 10 to 12 have a
    // step of (12 - 10) / (3 - 1) = 1 and reach from 9.5 to 12.5. A single column has no step to
    // halve.
    const struct {
        int columns, rows;
        double minX, minY, maxX, maxY;
        double west, south, east, north;
    } cases[] = {
        {3, 3, 10, 40, 12, 42, 9.5, 39.5, 12.5, 42.5},
        {1, 5, 10, 40, 10, 44, 10, 39.5, 10, 44.5}, // one column: not widened in longitude
        {5, 2, 0, 0, 4, 1, -0.5, -0.5, 4.5, 1.5},
    };
    for (const auto &c : cases) {
        vesk::geoprocessing::tools::RasterOutput raster;
        raster.name = "Heights";
        raster.grid.columns = c.columns;
        raster.grid.rows = c.rows;
        raster.grid.bounds.minX = c.minX;
        raster.grid.bounds.minY = c.minY;
        raster.grid.bounds.maxX = c.maxX;
        raster.grid.bounds.maxY = c.maxY;
        raster.image.width = c.columns;
        raster.image.height = c.rows;
        // Four bytes for each pixel. The pixels must arrive in the layer unchanged.
        raster.image.pixels.assign(std::size_t(c.columns * c.rows * 4), 7);
        raster.ramp = "Viridis";
        raster.units = "m";
        raster.low = -3;
        raster.high = 9;
        raster.opacity = 0.4;
        bench->addRasterLayer(raster);
        const vesk::gis::document::GisLayer &layer = top();
        ASSERT_TRUE(layer.raster.has_value());
        // The address tells the first case from the others: the second raster of the same name is
        // "Heights (2)", the third "Heights (3)".
        EXPECT_EQ(layer.name, &c == cases ? QStringLiteral("Heights") : QStringLiteral("Heights (%1)").arg(int(&c - cases) + 1));
        EXPECT_DOUBLE_EQ(layer.raster->west, c.west);
        EXPECT_DOUBLE_EQ(layer.raster->south, c.south);
        EXPECT_DOUBLE_EQ(layer.raster->east, c.east);
        EXPECT_DOUBLE_EQ(layer.raster->north, c.north);
        EXPECT_EQ(layer.raster->width, c.columns);
        EXPECT_EQ(layer.raster->height, c.rows);
        EXPECT_EQ(layer.raster->pixels, raster.image.pixels);
        EXPECT_EQ(layer.raster->ramp, "Viridis");
        EXPECT_EQ(layer.raster->units, "m");
        EXPECT_EQ(layer.raster->lo, -3);
        EXPECT_EQ(layer.raster->hi, 9);
        // The opacity goes to the layer itself; the ramp, units and value range go to its raster.
        EXPECT_EQ(layer.opacity, 0.4);
        EXPECT_EQ(doc().activeId(), layer.id);
    }
}

TEST_F(Results, FinishedToolRunsEndInTheDocument)
{
    const uint64_t towns = addPoints("Towns", 6);
    const uint64_t roads = addPoints("Roads", 2);
    vesk::geoprocessing::tools::ToolSpec spec;
    spec.id = "buffer";
    spec.title = "Buffer";

    vesk::geoprocessing::tools::ToolOutput output;
    // The first layer stays without features, so it is reported in the status and not added.
    output.layers.resize(3);
    output.layers[0].name = "Empty";
    output.layers[0].kind = GeometryKind::Polygon;
    output.layers[1].name = "Buffered";
    output.layers[1].kind = GeometryKind::Point;
    output.layers[1].features.push_back({1, vesk::gis::makePoint(1, 2), {}});
    output.layers[2].name = "Also";
    output.layers[2].kind = GeometryKind::Point;
    output.layers[2].features.push_back({1, vesk::gis::makePoint(3, 4), {}});
    vesk::gis::document::LayerStyle styled;
    styled.stroke = QColor("#123456");
    // Styles belong to layers by position, the skipped one included: the second style is for
    // "Buffered" even though "Empty" never becomes a layer.
    output.styles = {vesk::gis::document::LayerStyle(), styled}; // the third layer has no style
    vesk::geoprocessing::tools::RasterOutput raster;
    raster.name = "Density";
    raster.grid.columns = raster.grid.rows = 2;
    raster.grid.bounds.minX = raster.grid.bounds.minY = 0;
    raster.grid.bounds.maxX = raster.grid.bounds.maxY = 1;
    raster.image.width = raster.image.height = 2;
    raster.image.pixels.assign(16, 255);
    output.rasters.push_back(raster);
    // Selections are stored under an input's name, and layerIds says which layer that input was.
    // Towns has indices 0 to 5, so {4, 1, 1, 40} becomes {1, 4}. "gone" leads to an id that no
    // layer has and "unset" to no id at all; both are passed over.
    output.selections["target"] = {4, 1, 1, 40};
    output.selections["gone"] = {0};
    output.selections["unset"] = {0};
    output.layerIds["target"] = towns;
    output.layerIds["gone"] = 999;
    // Runs of blanks and line breaks shrink to one space in the log, and those at the ends go.
    output.message = "  3 features\n   within   the area  ";

    bench->parts().results->toolFinished(spec, std::move(output));
    EXPECT_EQ(statuses, QStringList{"Buffer produced no features."});
    // Two layers from the start, two of the three results and the raster.
    ASSERT_EQ(doc().layers().size(), 5u);
    const auto &layers = doc().layers();
    EXPECT_EQ(layers[2]->name, "Buffered");
    EXPECT_EQ(layers[2]->style.stroke, QColor("#123456"));
    EXPECT_TRUE(layers[2]->source.isEmpty());
    EXPECT_EQ(layers[3]->name, "Also");
    // Three layers were there when this one was added, and the default style is chosen by that
    // number.
    EXPECT_EQ(layers[3]->style.stroke, vesk::gis::document::defaultLayerStyle(GeometryKind::Point, 3).stroke);
    EXPECT_EQ(layers[4]->name, "Density");
    ASSERT_TRUE(layers[4]->raster.has_value());
    // A grid of 2 by 2 from 0 to 1 has a step of 1, so its west edge lies half a step out at -0.5.
    EXPECT_DOUBLE_EQ(layers[4]->raster->west, -0.5);
    // The selection: sorted, duplicates and indices past the features dropped; the table shows that layer.
    EXPECT_EQ(doc().layer(towns)->selection, (std::vector<uint64_t>{1, 4}));
    EXPECT_TRUE(doc().layer(roads)->selection.empty());
    // With a selection in the result, the table goes to the layer selected in and not to the new
    // layers.
    EXPECT_EQ(bench->panes().attributeTable->layerBox()->currentData().toULongLong(), towns);
    EXPECT_EQ(logs, QStringList{"Buffer finished: 3 features within the area"});

    // Without a summary the line ends at "finished"; a failed run changes nothing.
    vesk::geoprocessing::tools::ToolOutput quiet;
    bench->parts().results->toolFinished(spec, std::move(quiet));
    EXPECT_EQ(logs.back(), "Buffer finished");
    vesk::geoprocessing::tools::ToolOutput failed;
    failed.error = "No layer.";
    // The failed run brings a layer with a feature, so the unchanged count below shows that the
    // error is looked at first.
    failed.layers.resize(1);
    failed.layers[0].features.push_back({1, vesk::gis::makePoint(1, 2), {}});
    bench->parts().results->toolFinished(spec, std::move(failed));
    EXPECT_EQ(doc().layers().size(), 5u);
    // The first run and the quiet one. The failed run leaves no line here.
    EXPECT_EQ(logs.size(), 2);

    // A run's new feature layer is what the table shows next; a raster is not shown there.
    vesk::geoprocessing::tools::ToolOutput more;
    more.layers.resize(1);
    more.layers[0].name = "More";
    more.layers[0].kind = GeometryKind::Point;
    more.layers[0].features.push_back({1, vesk::gis::makePoint(5, 6), {}});
    more.rasters.push_back(raster);
    bench->parts().results->toolFinished(spec, std::move(more));
    // The five from before, then the feature layer at index 5 and the raster above it at 6.
    ASSERT_EQ(doc().layers().size(), 7u);
    EXPECT_TRUE(top().raster.has_value());
    EXPECT_EQ(doc().layers()[5]->name, "More");
    // Nothing was selected this time, so the table turns to the new feature layer, although the
    // raster lies on top.
    EXPECT_EQ(bench->panes().attributeTable->layerBox()->currentData().toULongLong(), doc().layers()[5]->id);
}

TEST_F(Results, ToolsPaneOpensOnToolsAndStatistics)
{
    // Without a tools pane nothing opens.
    EXPECT_FALSE(bench->parts().results->openToolById("buffer"));
    const uint64_t lower = addPoints("Lower", 3);
    const uint64_t upper = addPoints("Upper", 2);
    bench->parts().results->showStatistics(lower);
    EXPECT_TRUE(sidePanes.empty());

    vesk::geoprocessing::ui::GeoprocessingPane pane(bench->document());
    // Connects the pane to the workbench: sets its engine and the two hooks used below, viewExtent
    // for the visible area and addOutput for finished runs.
    bench->parts().results->setGeoprocessingPane(&pane);
    EXPECT_EQ(bench->parts().results->geoprocessingPane(), &pane);
    EXPECT_EQ(pane.engine, globe.engine());
    ASSERT_TRUE(bool(pane.viewExtent));
    // Compares only whether there is an extent, so the test holds with or without visible bounds.
    EXPECT_EQ(pane.viewExtent().has_value(), bench->parts().results->viewBounds().has_value());

    ASSERT_EQ(doc().activeId(), lower);
    // Makes the other layer active first, so that showStatistics() has to switch both the active
    // layer and the tool's input to "Lower".
    doc().setActive(upper);
    bench->parts().results->showStatistics(lower);
    ASSERT_NE(pane.currentTool(), nullptr);
    EXPECT_EQ(pane.currentTool()->id, "summary");
    EXPECT_EQ(doc().activeId(), lower);
    auto *layerBox = qobject_cast<QComboBox *>(pane.inputWidget("input"));
    ASSERT_NE(layerBox, nullptr);
    EXPECT_EQ(layerBox->currentData(Qt::UserRole).toULongLong(), lower);
    EXPECT_EQ(sidePanes, std::vector<QWidget *>{&pane});

    // The attribute table's Statistics button asks for the layer it shows.
    bench->panes().attributeTable->showLayer(upper);
    QToolButton *statistics = nullptr;
    // The button is found by its text, so a new caption on it has to be changed here too.
    for (auto *button : bench->panes().attributeTable->findChildren<QToolButton *>())
        if (button->text() == "Statistics")
            statistics = button;
    ASSERT_NE(statistics, nullptr);
    statistics->click();
    EXPECT_EQ(doc().activeId(), upper);
    EXPECT_EQ(layerBox = qobject_cast<QComboBox *>(pane.inputWidget("input")), layerBox);
    // The input widget is asked for anew, since opening the tool again may have replaced the box
    // found earlier.
    EXPECT_EQ(qobject_cast<QComboBox *>(pane.inputWidget("input"))->currentData(Qt::UserRole).toULongLong(), upper);
    EXPECT_EQ(sidePanes.size(), 2u);

    // Opening by id: known tools open and are shown; an unknown id leaves the pane as it was.
    EXPECT_TRUE(bench->parts().results->openToolById("buffer"));
    EXPECT_EQ(pane.currentTool()->id, "buffer");
    EXPECT_FALSE(bench->parts().results->openToolById("no-such-tool"));
    EXPECT_EQ(pane.currentTool()->id, "buffer");
    // Two from the statistics and two from openToolById(): the unknown id returned false and kept
    // the tool, but the pane was still brought to the front.
    EXPECT_EQ(sidePanes.size(), 4u);

    // The Geoprocessing Tools action: back to the tool list, shown.
    bench->parts().results->showToolBrowser();
    // Page 0 is the list of tools.
    EXPECT_EQ(pane.currentPage(), 0);
    EXPECT_EQ(sidePanes.size(), 5u);

    // A finished run reaches the document through the hook the workbench set.
    vesk::geoprocessing::tools::ToolOutput output;
    output.layers.resize(1);
    output.layers[0].name = "Result";
    output.layers[0].kind = GeometryKind::Point;
    output.layers[0].features.push_back({1, vesk::gis::makePoint(1, 2), {}});
    ASSERT_TRUE(bool(pane.addOutput));
    // Calls the hook the way the pane would at the end of a run. The tool's title, "Buffer",
    // begins the log line.
    pane.addOutput(*vesk::geoprocessing::tools::findTool("buffer"), std::move(output));
    EXPECT_EQ(top().name, "Result");
    EXPECT_EQ(logs.back(), "Buffer finished");
    // The hooks outlive the workbench harmlessly.
    bench.reset();
    vesk::geoprocessing::tools::ToolOutput late;
    late.layers.resize(1);
    pane.addOutput(*vesk::geoprocessing::tools::findTool("buffer"), std::move(late));
    EXPECT_FALSE(pane.viewExtent().has_value());
}

TEST_F(Results, AttributeTableActionShowsTheActiveLayer)
{
    // The id of the layer shown, taken from the data of the box's current entry.
    auto shown = [&] { return bench->panes().attributeTable->layerBox()->currentData().toULongLong(); };
    const uint64_t first = addPoints("First", 1);
    const uint64_t second = addPoints("Second", 1);
    doc().setActive(first);
    bench->parts().results->showAttributeTable();
    EXPECT_EQ(shown(), first);
    EXPECT_EQ(taskPanes, std::vector<QWidget *>{bench->panes().attributeTable});
    // Without an active layer the table keeps its layer and is still shown.
    doc().setActive(0);
    bench->parts().results->showAttributeTable();
    EXPECT_EQ(shown(), first);
    // The pane is asked for on every call, even if the table has no new layer to show.
    EXPECT_EQ(taskPanes.size(), 2u);
    doc().setActive(second);
    bench->parts().results->showAttributeTable();
    EXPECT_EQ(shown(), second);
}

TEST_F(Results, PrintLayoutCancelledSaysNothing)
{
    // The scripted dialogs cancel the layout dialog: nothing asked further,
    // nothing said.
    bench->parts().results->printLayout();
    EXPECT_TRUE(statuses.isEmpty());
    // The cancelled layout dialog itself leaves no entry in this list either.
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(doc().layers().empty());
}

// The workbench's panes: made once, shown by name through the host, wired
// to the workbench's services (status line, framing, adding points), and
// never outliving the document when the window did not take them.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QPushButton>
#include <QSettings>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

#include "app/globe/GlobeView.h"
#include "app/globe/MapInteraction.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchPaneControl.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "app/workbench/panes/IdentifyPane.h"
#include "app/workbench/panes/SymbologyPane.h"
#include "gis/document/GisDocument.h"
#include "gis/document/MapItemsLayer.h"
#include "tests/support/GlobeServicesFixture.h"

using namespace vesk::app::workbench;
using namespace vesk::app::workbench::panes;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;

namespace {

// Members are destroyed in reverse order, so the workbench, declared last, goes before the globe
// and the dialog parent it points to and before the lists its host callbacks write to.
struct Bench : ::testing::Test {
    vesk::app::globe::GlobeView globe{vesk::test::globeServices()};
    QWidget dialogParent;
    std::vector<std::pair<QString, QWidget *>> shown;
    QStringList statuses;
    std::unique_ptr<GisWorkbench> bench;

    void SetUp() override
    {
        // The session file is removed before the workbench is made, so that one left by an earlier
        // test cannot affect this one.
        QFile::remove(GisWorkbench::sessionPath());
        WorkbenchHost host;
        // The callbacks only record which area was asked for and with which widget. They do not
        // take the pane over, so it stays with the workbench.
        host.showSidePane = [this](QWidget *w) { shown.emplace_back("side", w); };
        host.showTaskPane = [this](QWidget *w) { shown.emplace_back("task", w); };
        host.setStatus = [this](const QString &s) { statuses << s; };
        host.log = [](const QString &) {};
        bench = std::make_unique<GisWorkbench>(&globe, &dialogParent, std::move(host));
    }
};

} // namespace

TEST_F(Bench, PanesAreShownByNameThroughTheHost)
{
    vesk::gis::document::GisLayer layer;
    layer.name = QStringLiteral("Roads");
    layer.features.kind = GeometryKind::Line;
    // The layer is moved into the document, and from here on it is reached by its id.
    const uint64_t id = bench->document()->addLayer(std::move(layer));
    bench->document()->setActive(id);

    struct Case {
        const char *name;
        const char *where;
        QWidget *pane;
    };
    // The pane pointers are read before any pane is shown. The comparison below therefore also
    // proves that showing a pane hands over the existing widget and does not make another.
    const Case cases[] = {
        {"symbology", "side", bench->panes().symbologyPane},
        {"identify", "side", bench->panes().identifyPane},
        {"coordinates", "side", bench->panes().coordinatePane},
        {"table", "task", bench->panes().attributeTable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        ASSERT_NE(c.pane, nullptr);
        EXPECT_TRUE(bench->parts().paneControl->showPaneByName(QString::fromLatin1(c.name)));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, QString::fromLatin1(c.where));
        EXPECT_EQ(shown[0].second, c.pane);
    }
    // Only the symbology pane depends on the active layer here, and it must have picked up the one
    // made active above.
    EXPECT_EQ(bench->panes().symbologyPane->layerId(), id);
    // A name that belongs to no pane is refused through the return value.
    EXPECT_FALSE(bench->parts().paneControl->showPaneByName(QStringLiteral("receiver")));
}

TEST_F(Bench, PaneHooksReachTheWorkbench)
{
    // The table's refusals reach the host's status line.
    vesk::gis::document::GisLayer layer;
    layer.name = QStringLiteral("Wells");
    layer.features.kind = GeometryKind::Point;
    layer.features.fields = {{"depth", FieldType::Double}};
    layer.features.features.push_back({1, vesk::gis::makePoint(8.5, 47.2), {2.0}});
    const uint64_t id = bench->document()->addLayer(std::move(layer));
    AttributeTable *table = bench->panes().attributeTable;
    table->showLayer(id);
    // The field is a Double, so the text "deep" cannot be stored. The edit returns false, and the
    // message names the rejected text.
    EXPECT_FALSE(table->proxy()->setData(table->proxy()->index(0, 1), QStringLiteral("deep")));
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.back().contains(QStringLiteral("deep")));

    // Zooming to a feature frames it on the globe.
    bench->panes().identifyPane->onZoomTo(id, 0);
    EXPECT_NEAR(globe.latitude(), 47.2, 1e-3);
    EXPECT_NEAR(globe.longitude(), 8.5, 1e-3);
    // The layer has a single feature, so index 5 is out of range and the view has to stay where it
    // was.
    bench->panes().identifyPane->onZoomTo(id, 5); // past the features: nothing
    EXPECT_NEAR(globe.latitude(), 47.2, 1e-3);

    // The pick button asks the globe for one click and converts it.
    for (QToolButton *b : bench->panes().coordinatePane->findChildren<QToolButton *>())
        if (b->toolTip() == QStringLiteral("Pick a point on the map"))
            b->click();
    ASSERT_NE(globe.interaction(), nullptr);
    EXPECT_EQ(globe.interaction()->hint(), QStringLiteral("Convert Coordinates: click the map"));
    // The clicked position is given as latitude, then longitude, and the pane writes it in that
    // order with six decimals. makePoint above takes longitude first.
    globe.interaction()->click({-33.5, 151.25, std::nullopt}, QPointF(), Qt::NoModifier);
    EXPECT_EQ(bench->panes().coordinatePane->inputLine()->text(), QStringLiteral("-33.500000, 151.250000"));
    // One click completes the interaction, so a second click on the map would not be converted as
    // well.
    EXPECT_TRUE(globe.interaction()->isDone());

    // "Add Point" in the coordinate pane adds a named map item.
    CoordinatePane *coordinates = bench->panes().coordinatePane;
    // The pane needs a point to offer before its button has something to add.
    coordinates->showPoint(46.5, 7.25);
    for (QPushButton *b : coordinates->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Add Point"))
            b->click();
    const vesk::gis::document::GisLayer *items = bench->document()->itemsLayer(GeometryKind::Point, false);
    ASSERT_NE(items, nullptr);
    ASSERT_TRUE(vesk::gis::document::isMapItemsLayer(*items));
    ASSERT_EQ(items->features.features.size(), 1u);
    const auto &feature = items->features.features[0];
    // The new item is named after the first line of the pane, so the name is compared with what
    // the label shows and not with a fixed text.
    EXPECT_EQ(std::get<vesk::gis::Text>(feature.values[std::size_t(items->features.fieldIndex("name"))]),
              coordinates->valueLabel(0)->text().toStdString());
    // The item also needs a sync_id from the start, though the pane shows none.
    EXPECT_FALSE(vesk::gis::isNull(feature.values[std::size_t(items->features.fieldIndex("sync_id"))]));
}

TEST_F(Bench, IdentifyClicksSelectTheNearestFeatureAndFillThePane)
{
    vesk::gis::document::GisLayer wells;
    wells.name = QStringLiteral("Wells");
    wells.features.kind = GeometryKind::Point;
    wells.features.fields = {{"name", FieldType::Text}};
    // A hundred-thousandth of a degree of longitude is about 0.76 m at this latitude. The click at
    // 8.500008 is thus some 0.6 m from "Far" and 0.15 m from "Near". "Far" is stored first, so
    // only sorting by distance can put "Near" on top.
    wells.features.features.push_back({1, vesk::gis::makePoint(8.5, 47.2), {std::string("Far")}});
    wells.features.features.push_back({2, vesk::gis::makePoint(8.50001, 47.2), {std::string("Near")}});
    wells.features.features.push_back({3, vesk::gis::makePoint(9.5, 47.2), {std::string("Elsewhere")}});
    vesk::gis::document::GisLayer roads;
    roads.name = QStringLiteral("Roads");
    roads.features.kind = GeometryKind::Line;
    // The road runs along latitude 47.2 from 8.49 to 8.51, straight through the clicked point.
    roads.features.features.push_back({1, vesk::gis::makeLine({{8.49, 47.2}, {8.51, 47.2}}), {}});
    // The roads are added first and the wells second, which puts the wells above them.
    const uint64_t roadsId = bench->document()->addLayer(std::move(roads));
    const uint64_t wellsId = bench->document()->addLayer(std::move(wells));
    // A selection in another layer is set up so that the click can be seen to clear it.
    bench->document()->setSelection(roadsId, {0});

    EXPECT_TRUE(bench->parts().paneControl->showPaneByName(QStringLiteral("identify")));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().second, bench->panes().identifyPane);
    // Showing the identify pane also starts its map tool, which the other panes are not tested
    // for.
    ASSERT_NE(globe.interaction(), nullptr);

    bench->parts().paneControl->identifyAt({47.2, 8.500008, std::nullopt}, 20.0);
    // The first nine characters are the count with its two spaces; what follows is left out of the
    // comparison. "Elsewhere", a whole degree away, is not among the three.
    EXPECT_EQ(bench->panes().identifyPane->header()->text().left(9), QStringLiteral("3 found  "));
    QTreeWidget *tree = bench->panes().identifyPane->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Near  ·  Wells")); // top layer, nearest first
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Far  ·  Wells"));
    // The road has no fields to take a title from, so its row shows the layer's name alone.
    EXPECT_EQ(tree->topLevelItem(2)->text(0), QStringLiteral("Roads"));
    // The selection holds the index 1, which is the feature with id 2, "Near". Of the three found,
    // only the first is selected.
    EXPECT_EQ(bench->document()->layer(wellsId)->selection, std::vector<uint64_t>{1});
    EXPECT_TRUE(bench->document()->layer(roadsId)->selection.empty());

    // A click that finds nothing also clears the selection the previous click made.
    bench->parts().paneControl->identifyAt({0.0, 0.0, std::nullopt}, 20.0);
    EXPECT_TRUE(bench->panes().identifyPane->header()->text().startsWith(QStringLiteral("Nothing here  ·  ")));
    EXPECT_TRUE(bench->document()->layer(wellsId)->selection.empty());
}

TEST_F(Bench, PanesTheWindowNeverTookGoWithTheWorkbench)
{
    QWidget host;
    QPointer<QWidget> placed = bench->panes().identifyPane.data();
    // Giving the pane another parent stands for the window taking it. The other pane, below, is
    // left as the workbench made it.
    placed->setParent(&host);
    QPointer<QWidget> loose = bench->panes().symbologyPane.data();
    // The QPointers turn null by themselves when their widget is deleted, so they show who was
    // destroyed here. The placed pane lives on until its container goes at the end of the test.
    bench.reset();
    EXPECT_TRUE(loose.isNull());
    ASSERT_FALSE(placed.isNull()); // its container owns it
}

// The contents list against a document: rows, their order and texts,
// visibility, legends, and the gestures that activate a layer and ask for
// its menu or its symbology.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QToolButton>

#include "app/globe/GlobeView.h"
#include "ui/kit/Icons.h"
#include "app/workbench/GisLayerList.h"
#include "app/workbench/GisWorkbench.h"
#include "gis/document/GisDocument.h"
#include "tests/support/GlobeServicesFixture.h"

using vesk::app::workbench::detail::LayerRow;

using namespace vesk::app::workbench;
using vesk::gis::GeometryKind;

namespace {

// Fixture with a workbench on a real globe and a layer list built on that workbench's document and
// map. The workbench takes raw pointers to globe and dialogParent, so both are declared before it
// and are destroyed after it.
struct LayerList : ::testing::Test {
    vesk::app::globe::GlobeView globe{vesk::test::globeServices()};
    QWidget dialogParent;
    std::unique_ptr<GisWorkbench> bench;
    std::unique_ptr<GisLayerList> list;
    QLocale saved;

    void SetUp() override
    {
        // The default locale belongs to the whole process, so it is kept here and put back in
        // TearDown. US English is set because the row texts group digits: 1234 features must read
        // "1,234".
        saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        WorkbenchHost host;
        host.showSidePane = [](QWidget *) {};
        host.showTaskPane = [](QWidget *) {};
        host.setStatus = [](const QString &) {};
        host.log = [](const QString &) {};
        bench = std::make_unique<GisWorkbench>(&globe, &dialogParent, std::move(host));
        list = std::make_unique<GisLayerList>(bench->document(), bench->gisMap());
    }
    void TearDown() override
    {
        // The list works on the document and map it got from the workbench, so it goes first,
        // while the workbench is still there.
        list.reset();
        QLocale::setDefault(saved);
    }
    vesk::gis::document::GisDocument &doc() { return *bench->document(); }

    // The rows now in the list (rows scheduled for deletion are deleted first).
    std::vector<LayerRow *> rows()
    {
        // Rows dropped by a rebuild stay children of the list until their deletion is delivered,
        // and findChildren would return them beside the new ones. Row pointers from an earlier
        // call may therefore dangle after this one, so tests fetch the rows again after a change
        // that rebuilds the list.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<LayerRow *> out;
        // Children keep the order in which the rows were laid out.
        for (auto *row : list->findChildren<LayerRow *>(Qt::FindDirectChildrenOnly))
            out.push_back(row);
        return out;
    }
    static QStringList texts(QWidget *w)
    {
        // The search goes through nested children too. Labels with no text, such as those holding
        // a pixmap, are skipped, so a row yields its name and then its summary.
        QStringList out;
        for (auto *label : w->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                out << label->text();
        return out;
    }
    // Finds the hint by its exact text whether it is shown or hidden, so callers test isHidden()
    // on the result. Null means that no label has this text.
    QLabel *hint()
    {
        for (auto *label : list->findChildren<QLabel *>())
            if (label->text() == "Add data from the Map or Data tab, or draw on the map.")
                return label;
        return nullptr;
    }
    // Adds a point layer and returns its id. The points lie on the equator a thousandth of a
    // degree apart and are numbered from 1, and they carry no fields or values.
    uint64_t addPoints(const QString &name, int count, bool editable = false)
    {
        vesk::gis::document::GisLayer layer;
        layer.name = name;
        layer.editable = editable;
        layer.features.kind = GeometryKind::Point;
        for (int i = 0; i < count; ++i)
            layer.features.features.push_back(vesk::gis::Feature{i + 1, vesk::gis::makePoint(i * 1e-3, 0), {}});
        return doc().addLayer(std::move(layer));
    }
};

} // namespace

TEST_F(LayerList, EmptyAndUnlistedShowTheHint)
{
    ASSERT_NE(hint(), nullptr);
    // The list is never shown in these tests, so isVisible() would be false in any case;
    // isHidden() tells whether the hint itself was hidden.
    EXPECT_FALSE(hint()->isHidden());
    EXPECT_TRUE(rows().empty());
    vesk::gis::document::GisLayer live;
    live.name = "Tracks";
    // An unlisted layer is in the document but gets no row, and it must not count as content that
    // hides the hint.
    live.listed = false;
    doc().addLayer(std::move(live));
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(hint()->isHidden());
    addPoints("Shown", 1);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_TRUE(hint()->isHidden());
}

TEST_F(LayerList, RowsTopFirstWithTheirSummaries)
{
    const uint64_t points = addPoints("Points", 1234, true);
    // Two selected features, which the summary reports as "2 selected".
    doc().setSelection(points, {3, 9});
    vesk::gis::document::GisLayer service;
    service.name = "Service";
    service.service = vesk::gis::document::LayerService{"wms", "http://127.0.0.1/wms", "a", 19};
    doc().addLayer(std::move(service));
    vesk::gis::document::GisLayer raster;
    raster.name = "Raster";
    raster.source = "/data/dem.tif";
    raster.raster = vesk::gis::document::LayerRaster{};
    raster.raster->width = 512;
    raster.raster->height = 256;
    const uint64_t rasterId = doc().addLayer(std::move(raster));
    vesk::gis::document::GisLayer table;
    // This layer has neither features nor a service or raster, so its summary shows what a default
    // layer reads as.
    table.name = "Table";
    doc().addLayer(std::move(table));
    // Adding a layer makes it active, so without this call the mark would be on Table, the last
    // one added.
    doc().setActive(rasterId);

    // Rows run against the order of adding: Table, added last, is r[0] and Points, added first, is
    // r[3].
    const auto r = rows();
    ASSERT_EQ(r.size(), 4u);
    const std::vector<QStringList> expected = {
        {"Table", "Table  ·  0 features"},
        {"Raster", "Raster  ·  512 × 256"},
        {"Service", "WMS tile service"},
        {"Points", "Point  ·  1,234 features  ·  2 selected  ·  editable"},
    };
    for (std::size_t i = 0; i < r.size(); ++i) {
        QStringList t = texts(r[i]);
        EXPECT_EQ(t, expected[i]) << i;
    }
    // The active row is marked and its name is bold; its tooltip is the source.
    EXPECT_TRUE(r[1]->styleSheet().contains("background: #2a3036; border-left: 2px solid #d97824;"));
    EXPECT_TRUE(r[0]->styleSheet().isEmpty());
    for (auto *label : r[1]->findChildren<QLabel *>())
        if (label->text() == "Raster") {
            EXPECT_EQ(label->font().weight(), QFont::Weight(600));
            EXPECT_EQ(label->toolTip(), "/data/dem.tif");
        }
    // The swatches of services and rasters are their icons.
    const QPixmap serviceSwatch = layerSwatch(bench->gisMap(), *doc().layer(rasterId - 1));
    // The service was added just before the raster, so rasterId - 1 finds it as long as ids are
    // handed out one after another. The comparison goes through QImage because QPixmap has no
    // equality operator.
    EXPECT_EQ(serviceSwatch.toImage(), vesk::ui::kit::iconPixmap("language", 18, QColor(0xe6, 0xe9, 0xed)).toImage());
    EXPECT_EQ(layerSwatch(bench->gisMap(), *doc().layer(rasterId)).toImage(),
              vesk::ui::kit::iconPixmap("gradient", 18, QColor(0xe6, 0xe9, 0xed)).toImage());
}

TEST_F(LayerList, VisibilityWithoutRebuilding)
{
    const uint64_t id = addPoints("P", 2);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    auto *check = r[0]->findChild<QCheckBox *>();
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(check->toolTip(), "Draw this layer");
    // click() emits the same signals as a press by the user, so this runs the path from the check
    // box to the document.
    check->click();
    EXPECT_FALSE(doc().layer(id)->visible);
    EXPECT_EQ(rows(), r); // the same row is still there
}

TEST_F(LayerList, ClassifiedLayersShowTwelveClasses)
{
    const uint64_t id = addPoints("Classes", 15);
    vesk::gis::document::LayerStyle style = doc().layer(id)->style;
    style.renderer = 1;
    // The points have no such field, so the legend entries can come only from the categories of
    // the style.
    style.field = "kind";
    for (int i = 0; i < 15; ++i)
        style.categories.push_back(
            vesk::gis::document::StyleCategory{QStringLiteral("Class %1").arg(i + 1), QColor::fromHsv(i * 20, 200, 200)});
    doc().setStyle(id, std::move(style));
    // Called for its side effect: it deletes the rows replaced by setStyle, whose labels texts()
    // would otherwise collect as well.
    rows();
    QStringList all = texts(list.get());
    // Of the 15 classes the first 12 are listed and the other 15 - 12 = 3 are summed up in one
    // line.
    EXPECT_TRUE(all.contains("Class 12"));
    EXPECT_FALSE(all.contains("Class 13"));
    EXPECT_TRUE(all.contains("… 3 more"));
}

TEST_F(LayerList, GesturesActivateAndAsk)
{
    const uint64_t lower = addPoints("Lower", 1);
    const uint64_t upper = addPoints("Upper", 1);
    // The layer added last is active, so r[0] is Upper and active, and r[1] is Lower and inactive.
    ASSERT_EQ(doc().activeId(), upper);
    std::vector<std::pair<uint64_t, QPoint>> menus;
    std::vector<uint64_t> styles;

    // Without callbacks the gestures only activate.
    auto r = rows();
    QContextMenuEvent bare(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(100, 200));
    QApplication::sendEvent(r[1], &bare);
    EXPECT_EQ(doc().activeId(), lower);

    list->onLayerMenu = [&](uint64_t id, const QPoint &p) { menus.push_back({id, p}); };
    list->onLayerStyle = [&](uint64_t id) { styles.push_back(id); };
    // The activation above rebuilt the list, so the old row pointers can't be used any more.
    r = rows();
    ASSERT_EQ(r.size(), 2u);
    // Right-click on the inactive row: activates (the list rebuilds), then asks for the menu.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(300, 400));
    QApplication::sendEvent(r[0], &menu);
    EXPECT_EQ(doc().activeId(), upper);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].first, upper);
    // The callback gets the global position of the event, not the (5, 5) inside the row, so a menu
    // can be opened there directly.
    EXPECT_EQ(menus[0].second, QPoint(300, 400));

    r = rows();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(r[1], &press);
    EXPECT_EQ(doc().activeId(), lower);
    r = rows();
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(r[1], &twice);
    // A single entry shows that the plain press before did not ask for the symbology; the double
    // click alone did.
    EXPECT_EQ(styles, std::vector<uint64_t>{lower});

    // The options button activates its layer and opens the menu under itself.
    auto *options = r[0]->findChild<QToolButton *>();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->toolTip(), "Layer options");
    options->click();
    // Lower was active until now, so the change to Upper comes from the button.
    EXPECT_EQ(doc().activeId(), upper);
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(menus[1].first, upper);
}

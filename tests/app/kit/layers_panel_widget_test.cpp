/*
 * Checks a panel of map layers from the outside: the tests fill it, find its widgets by object
 * name and read their text, tooltips and hidden flags. One test adds archive and tileset rows
 * keyed by path or URL, clicks them and watches the signals that ask for a basemap or a removal.
 * The other ties toggle and opacity rows to a QAction and checks that both sides agree after each
 * step. The panel is not shown, so visibility is read with isHidden().
 */
#include "ui/kit/Kit.h"
#include "app/kit/LayersPanel.h"
#include "tests/app/kit/SentClicks.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace vesk::app::kit;

namespace {

// Grows the widget to at least 100 by 20 first, so that the point (5, 5) lies inside it even when
// no layout pass has sized the row.
void leftClick(QWidget *w)
{
    w->resize(std::max(w->width(), 100), std::max(w->height(), 20));
    vesk::test::sendClick(w, QPoint(5, 5));
}

// Takes the second label in findChildren order, so the row must hold at least two; with fewer,
// value(1) is null.
QString title(QWidget *row) { return row->findChildren<QLabel *>().value(1)->text(); }

} // namespace

TEST(LayersPanelTest, ArchivesTerrainAndTilesets)
{
    LayersPanel panel;
    QSignalSpy chosen(&panel, &LayersPanel::basemapChosen);
    QSignalSpy removing(&panel, &LayersPanel::archiveRemoveRequested);
    panel.addArchive("/maps/early.pmtiles", "early", "Early", "1 MB"); // no group yet: dropped
    int pickerClicks = 0;
    panel.addBasemapPicker([&] { ++pickerClicks; });
    panel.addArchive("/data/terrain.pmtiles", "", "Too early", "2 MB"); // terrain group not there yet
    panel.addTerrainRow("Terrain", "Built-in elevation");
    panel.addTilesetGroup();
    struct Add {
        const char *path;
        const char *id;
        const char *name;
    };
    // The second entry repeats the first one's path under a new id and is dropped, so the path is
    // the key, not the id. The third has an empty id, which makes it a terrain archive.
    for (const Add a : {Add{"/maps/valley.pmtiles", "valley", "Valley"}, Add{"/maps/valley.pmtiles", "v2", "Other"},
                        Add{"/data/alps.pmtiles", "", "Alps <b>DEM</b>"}})
        panel.addArchive(QString::fromLatin1(a.path), QString::fromLatin1(a.id), QString::fromLatin1(a.name), "3 MB");
    panel.addTilesetRow("/maps/valley.pmtiles", "Same key"); // key taken by an archive
    panel.addTilesetRow("https://tiles.example/city/tileset.json", "City");

    // Of the seven add calls so far, three leave a row: Valley, Alps and City. Tileset rows carry
    // the same object name as archive rows.
    auto archives = panel.findChildren<vesk::ui::kit::kit::ClickRow *>("ArchiveRow");
    ASSERT_EQ(archives.size(), 3);
    QStringList titles;
    for (auto *r : archives)
        titles << title(r);
    EXPECT_TRUE(titles.contains("Valley") && titles.contains("Alps <b>DEM</b>") && titles.contains("City"));
    EXPECT_FALSE(titles.contains("Other") || titles.contains("Early") || titles.contains("Too early"));

    vesk::ui::kit::kit::ClickRow *valley = nullptr;
    vesk::ui::kit::kit::ClickRow *alps = nullptr;
    for (auto *r : archives) {
        if (title(r) == "Valley")
            valley = r;
        if (title(r).startsWith("Alps"))
            alps = r;
    }
    ASSERT_TRUE(valley && alps);
    EXPECT_EQ(valley->toolTip(), QStringLiteral("/maps/valley.pmtiles\n3 MB\nClick to use it as the basemap."));
    EXPECT_EQ(alps->toolTip(), QStringLiteral("/data/alps.pmtiles\n3 MB"));
    EXPECT_EQ(alps->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(alps->findChildren<QLabel *>().value(2)->text(), QString::fromUtf8("Terrain archive  \u00b7  3 MB"));
    EXPECT_EQ(alps->findChildren<QLabel *>().value(1)->textFormat(), Qt::PlainText);
    // Both rows get the same click but one signal is expected: the terrain row has no id to
    // choose. The signal carries the id, not the path.
    leftClick(valley);
    leftClick(alps);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toString(), QStringLiteral("valley"));

    valley->findChild<QToolButton *>("RowRemove")->click();
    ASSERT_EQ(removing.count(), 1);
    EXPECT_EQ(removing[0][0].toString(), QStringLiteral("/maps/valley.pmtiles"));
    EXPECT_FALSE(valley->isHidden()); // the panel only asks

    // Remove and add again in one turn: a new row while the old awaits deletion.
    panel.removeArchive("/maps/valley.pmtiles");
    panel.removeArchive("/not/listed");
    // The old row still exists here, so removeArchive itself must free the path, not the row's
    // deletion; otherwise this add would be dropped as a duplicate.
    panel.addArchive("/maps/valley.pmtiles", "valley", "Valley again", "3 MB");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    titles.clear();
    for (auto *r : panel.findChildren<vesk::ui::kit::kit::ClickRow *>("ArchiveRow"))
        titles << title(r);
    EXPECT_TRUE(titles.contains("Valley again"));
    EXPECT_FALSE(titles.contains("Valley"));
    // Tileset rows are removed through the same call, with their URL as the key. "Valley again"
    // and Alps remain, hence two.
    panel.removeArchive("https://tiles.example/city/tileset.json");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(panel.findChildren<vesk::ui::kit::kit::ClickRow *>("ArchiveRow").size(), 2);

    auto *picker = panel.findChild<vesk::ui::kit::kit::ClickRow *>("Picker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->toolTip(), QStringLiteral("Change the basemap"));
    leftClick(picker);
    EXPECT_EQ(pickerClicks, 1);
    // An empty second text hides its label, and the same label comes back once there is text, so
    // the pointers in labels serve both calls.
    panel.setBasemapCaption("Streets", "");
    auto labels = picker->findChildren<QLabel *>();
    EXPECT_EQ(labels.value(1)->text(), QStringLiteral("Streets"));
    EXPECT_EQ(labels.value(1)->font().weight(), QFont::Weight(600));
    EXPECT_TRUE(labels.value(2)->isHidden());
    panel.setBasemapCaption("Imagery", "Satellite");
    EXPECT_FALSE(labels.value(2)->isHidden());
}

TEST(LayersPanelTest, TogglesFollowTheirActionsAndOpacity)
{
    LayersPanel panel;
    QAction add(QStringLiteral("Add layer"));
    add.setToolTip(QStringLiteral("Add a layer"));
    QSignalSpy added(&add, &QAction::triggered);
    panel.addSection("Overlays", &add);
    auto *plus = panel.findChild<QToolButton *>("SectionAdd");
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->toolTip(), QStringLiteral("Add a layer"));
    plus->click();
    EXPECT_EQ(added.count(), 1);

    QAction roads(QStringLiteral("Roads"));
    roads.setCheckable(true);
    roads.setChecked(true);
    QList<int> values;
    panel.addToggleRow("Roads && tracks", &roads, "Show roads", "");
    // The starting value 100 must not reach the callback: at the end values holds just the 5 set
    // through the slider.
    panel.addOpacityRow(&roads, 100, [&](int v) { values << v; });
    auto *toggle = panel.findChild<QPushButton *>("LayerToggle");
    auto *glyph = panel.findChild<QLabel *>("LayerCheck");
    auto *opacity = panel.findChild<QWidget *>("OpacityRow");
    ASSERT_TRUE(toggle && glyph && opacity);
    EXPECT_EQ(panel.findChild<QLabel *>("LayerTitle")->text(), QStringLiteral("Roads & tracks"));
    EXPECT_EQ(toggle->property("role").toString(), QStringLiteral("layer"));
    struct Step {
        const char *what;
        std::function<void()> run;
        bool on;
    };
    // The steps build on each other: checked at first, off through the action, on through the
    // button, off through the action again. They cover both directions of the link.
    const Step steps[] = {
        {"start", [] {}, true},
        {"action off elsewhere", [&] { roads.setChecked(false); }, false},
        {"row clicked", [&] { toggle->click(); }, true},
        {"action toggled", [&] { roads.toggle(); }, false},
    };
    for (const Step &s : steps) {
        s.run();
        EXPECT_EQ(toggle->isChecked(), s.on) << s.what;
        EXPECT_EQ(roads.isChecked(), s.on) << s.what;
        EXPECT_EQ(glyph->property("checkGlyph").toString(),
                  s.on ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank"))
            << s.what;
        EXPECT_EQ(opacity->isHidden(), !s.on) << s.what;
        EXPECT_FALSE(glyph->pixmap().isNull());
    }
    auto *readout = panel.findChild<QLabel *>("OpacityReadout");
    EXPECT_EQ(readout->text(), QStringLiteral("100%"));
    const int minimum = readout->minimumWidth();
    panel.findChild<QSlider *>()->setValue(5);
    EXPECT_EQ(readout->text(), QStringLiteral("5%"));
    EXPECT_EQ(readout->minimumWidth(), minimum);
    EXPECT_EQ(values, QList<int>{5});
}

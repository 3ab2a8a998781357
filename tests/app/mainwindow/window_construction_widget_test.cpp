// The window as constructed under the program's style sheet: the side
// pages made in the places they stay, and no combo box of those pages moved
// in after it was made (a moved combo box is styled again and builds its
// popup list at once, long before anyone opens it).
#include "app/mainwindow/MainWindow.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "app/globe/panes/ViewshedPane.h"
#include "app/kit/LayersPanel.h"
#include "app/kit/SidePanel.h"
#include "app/kit/StyleSheet.h"
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "app/mainwindow/panes/DownloadWiring.h"
#include "app/mainwindow/panes/PluginHost.h"
#include "app/server/ui/ServerPane.h"
#include "app/sync/ui/TeamSyncPane.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/panes/AttributeTable.h"
#include "app/workbench/panes/CoordinatePane.h"
#include "app/workbench/panes/IdentifyPane.h"
#include "app/workbench/panes/ItemPane.h"
#include "app/workbench/panes/SymbologyPane.h"
#include "offline/ui/DownloadAreaPane.h"
#include "plugins/manager/ui/PluginsPane.h"
#include "uas/ui/UasPane.h"
#include "tests/support/EngineServicesFixture.h"

#include <QApplication>
#include <QEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QTabWidget>

#include <map>
#include <QScrollArea>

using namespace vesk::app::mainwindow;

namespace {

// A combo box's popup list lives in a frame made as its child when first
// needed.
bool popupMade(const QComboBox *box) { return !box->findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly).isEmpty(); }

// The style changes each widget is sent.
class StyleChanges : public QObject {
public:
    std::map<const QObject *, int> counts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange && watched->isWidgetType())
            ++counts[watched];
        return false;
    }
};

} // namespace

TEST_F(MainWindowTest, PagesAreMadeWhereTheyStayAndTheirComboBoxesAreNotStyledTwice)
{
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(vesk::app::kit::applicationStyleSheet());
    {
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        vesk::app::team::TeamPane *team = window.teamPane();
        vesk::app::globe::panes::ViewshedPane *viewshed = window.analysisPanes()->viewshedPane();
        ASSERT_TRUE(team && viewshed);
        for (QWidget *page : {static_cast<QWidget *>(team), static_cast<QWidget *>(viewshed),
                              static_cast<QWidget *>(window.shell().layersPanel)}) {
            ASSERT_NE(page->parentWidget(), nullptr);
            EXPECT_TRUE(qobject_cast<QScrollArea *>(page->parentWidget()->parentWidget()))
                << page->metaObject()->className() << " is not in the area that scrolls its page";
        }

        std::vector<QComboBox *> boxes;
        for (QWidget *pane : {static_cast<QWidget *>(team), static_cast<QWidget *>(viewshed)})
            for (QComboBox *box : pane->findChildren<QComboBox *>())
                boxes.push_back(box);
        auto *bands = window.shell().layersPanel->findChild<QComboBox *>(QStringLiteral("TerrainBandKind"));
        ASSERT_NE(bands, nullptr);
        boxes.push_back(bands);
        EXPECT_GE(boxes.size(), 8u);
        for (QComboBox *box : boxes)
            EXPECT_FALSE(popupMade(box)) << box->parentWidget()->metaObject()->className() << " "
                                         << box->currentText().toStdString();

        // Opened, a box builds its list as usual.
        bands->view();
        EXPECT_TRUE(popupMade(bands));
    }
    qApp->setStyleSheet(sheet);
}

TEST_F(MainWindowTest, PanesMadeBeforeThePagesAheadOfThemAreInTheirPlacesAndTheirBoxesHaveNoListYet)
{
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(vesk::app::kit::applicationStyleSheet());
    {
        StyleChanges changes;
        qApp->installEventFilter(&changes);
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        qApp->removeEventFilter(&changes);
        vesk::app::workbench::GisWorkbench *bench = window.workbench();
        auto *uas = window.findChild<vesk::uas::ui::UasPane *>();
        auto *teamSync = window.findChild<vesk::app::sync::ui::TeamSyncPane *>();
        ASSERT_TRUE(bench && uas && teamSync && window.pluginHost() && window.pluginHost()->pane());
        const std::vector<QWidget *> sidePanes = {bench->panes().symbologyPane,
                                                  bench->panes().identifyPane,
                                                  bench->panes().coordinatePane,
                                                  bench->panes().itemPane,
                                                  uas,
                                                  teamSync,
                                                  window.pluginHost()->pane()};
        vesk::app::kit::SidePanel *side = window.shell().sidePanel;
        for (QWidget *pane : sidePanes) {
            ASSERT_NE(pane, nullptr);
            ASSERT_NE(pane->parentWidget(), nullptr);
            EXPECT_TRUE(qobject_cast<QScrollArea *>(pane->parentWidget()->parentWidget()))
                << pane->metaObject()->className() << " is not in the area that scrolls its page";
            EXPECT_TRUE(side->isAncestorOf(pane)) << pane->metaObject()->className();
            // A pane moved in after it was built sends every widget in it
            // a style change more: the widgets made in it got one each.
            for (QWidget *child : pane->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                EXPECT_LE(changes.counts[child], 1) << pane->metaObject()->className() << " was moved in";
        }
        QWidget *table = bench->panes().attributeTable;
        ASSERT_NE(table, nullptr);
        EXPECT_TRUE(window.shell().taskTabs->isAncestorOf(table));
        EXPECT_EQ(window.shell().taskTabs->indexOf(table), 0);

        // No box of these panes, of the server pane or of the download pane
        // built its list while the window was made.
        std::vector<QWidget *> panes = sidePanes;
        panes.push_back(table);
        panes.push_back(window.findChild<vesk::app::server::ui::ServerPane *>());
        panes.push_back(window.download()->pane());
        size_t boxes = 0;
        for (QWidget *pane : panes) {
            ASSERT_NE(pane, nullptr);
            for (QComboBox *box : pane->findChildren<QComboBox *>()) {
                // The colour ramps' box makes its list to size the ramps' pictures in it.
                if (box == bench->panes().symbologyPane->rampBox())
                    continue;
                ++boxes;
                EXPECT_FALSE(popupMade(box)) << pane->metaObject()->className() << " " << box->itemText(0).toStdString();
            }
        }
        EXPECT_GE(boxes, 15u);

        // Each on the page of its own title, in the side panel's order.
        const struct {
            QWidget *pane;
            const char *title;
        } pages[] = {{bench->panes().symbologyPane, "Symbology"},
                     {bench->panes().identifyPane, "Identify"},
                     {bench->panes().coordinatePane, "Convert Coordinates"},
                     {bench->panes().itemPane, "Properties"},
                     {teamSync, "Team Sync"},
                     {window.pluginHost()->pane(), "Plugins"},
                     {uas, "UAS Tool"}};
        auto *title = side->findChild<QLabel *>(QStringLiteral("PanelTitle"));
        ASSERT_NE(title, nullptr);
        int previous = -1;
        for (const auto &page : pages) {
            int index = -1;
            for (int i = 0; i < 64 && index < 0; ++i) {
                side->showPage(i);
                if (side->currentIndex() == i && page.pane->isVisibleTo(side))
                    index = i;
            }
            ASSERT_GE(index, 0) << page.title;
            EXPECT_EQ(title->text(), QString::fromUtf8(page.title));
            EXPECT_GT(index, previous) << page.title << " out of order";
            previous = index;
        }
    }
    qApp->setStyleSheet(sheet);
}

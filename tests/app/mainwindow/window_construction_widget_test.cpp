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
#include "app/team/ui/TeamPane.h"
#include "tests/support/EngineServicesFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QScrollArea>

using namespace vesk::app::mainwindow;

namespace {

// A combo box's popup list lives in a frame made as its child when first
// needed.
bool popupMade(const QComboBox *box)
{
    return !box->findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
}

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

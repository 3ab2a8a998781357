// The item Properties pane in the window's side column: from the first
// layout pass after a feature is drawn, every field and button of the pane
// lies whole inside the side column, at the window's first size, and the
// pane never scrolls sideways.
#include "app/mainwindow/MainWindow.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

#include "app/kit/StyleSheet.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/tools/MapTools.h"
#include "app/workbench/panes/ItemPane.h"
#include "gis/Geometry.h"
#include "gis/document/GisDocument.h"
#include "tests/support/EngineServicesFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest/QTest>

#include <limits>

using namespace vesk::app::mainwindow;

namespace {

using WindowProperties = MainWindowTest;

QRect windowRect(const QWidget *w, const QWidget *window) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

// The part of `w` the user sees, in window coordinates: its rectangle cut
// by every widget it lies in.
QRect seenRect(const QWidget *w, const QWidget *window)
{
    QRect seen = windowRect(w, window);
    for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        seen &= windowRect(p, window);
    return seen;
}

// Every editor and button of the pane that is not whole in sight inside
// `column`, and every scroll area of the pane that can scroll sideways.
QStringList cutWidgets(vesk::app::workbench::panes::ItemPane *pane, const QWidget *column, const QWidget *window)
{
    QStringList cut;
    const QRect inColumn = seenRect(column, window);
    for (QWidget *w : pane->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || !(qobject_cast<QLineEdit *>(w) || qobject_cast<QAbstractButton *>(w) ||
                                         qobject_cast<QComboBox *>(w) || qobject_cast<QPlainTextEdit *>(w)))
            continue;
        const QRect whole = windowRect(w, window);
        if (seenRect(w, window) != whole || !inColumn.contains(whole)) {
            const auto *button = qobject_cast<QAbstractButton *>(w);
            const auto *line = qobject_cast<QLineEdit *>(w);
            cut << QStringLiteral("%1 \"%2\" at %3,%4 %5x%6 (column %7..%8)")
                       .arg(QString::fromLatin1(w->metaObject()->className()), button ? button->text()
                                                                               : line ? line->text()
                                                                                      : QString())
                       .arg(whole.x())
                       .arg(whole.y())
                       .arg(whole.width())
                       .arg(whole.height())
                       .arg(inColumn.left())
                       .arg(inColumn.right());
        }
    }
    for (QScrollArea *area : pane->findChildren<QScrollArea *>())
        if (area->isVisibleTo(window) && area->horizontalScrollBar()->maximum() > 0)
            cut << QStringLiteral("scrolls sideways by %1 px").arg(area->horizontalScrollBar()->maximum());
    return cut;
}

TEST_F(WindowProperties, ADrawnFeatureShowsThePaneWholeInTheSideColumn)
{
    qApp->setStyleSheet(vesk::app::kit::applicationStyleSheet());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *name;
        vesk::app::workbench::DrawKind kind;
        vesk::gis::Geometry geometry;
    } drawings[] = {
        {"point", vesk::app::workbench::DrawKind::Point, vesk::gis::makePoint(10, 45)},
        {"line", vesk::app::workbench::DrawKind::Line, vesk::gis::makeLine({{10.0, 45.0, nan}, {10.1, 45.0, nan}})},
        {"polygon", vesk::app::workbench::DrawKind::Polygon, vesk::gis::makePolygon({{10.0, 45.0}, {10.1, 45.0}, {10.0, 45.1}})},
    };
    for (const auto &drawing : drawings) {
        SCOPED_TRACE(drawing.name);
        MainWindow window{vesk::test::engineServicesWithOverlays()};
        window.keepSettings = false;
        // On the screen with its map, as the user sees it: the map column
        // takes part in how wide the side column is laid out.
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
        ASSERT_EQ(window.size(), QSize(1600, 950)) << "the window's first size";
        vesk::app::workbench::GisWorkbench *bench = window.workbench();
        vesk::app::workbench::panes::ItemPane *pane = bench->panes().itemPane;
        ASSERT_NE(pane, nullptr);
        const auto *column = window.findChild<QWidget *>(QStringLiteral("TaskSidePanel"));
        ASSERT_NE(column, nullptr);

        bench->drawingFinished(drawing.kind, drawing.geometry, 0.0);
        // One pass of the event loop, as before the first paint.
        QCoreApplication::processEvents();
        ASSERT_TRUE(pane->isVisible());
        const QLineEdit *name = nullptr;
        const QAbstractButton *remove = nullptr;
        for (QLineEdit *line : pane->findChildren<QLineEdit *>())
            if (line->isVisibleTo(&window) && !name)
                name = line;
        for (QAbstractButton *button : pane->findChildren<QAbstractButton *>())
            if (button->text() == QStringLiteral("Delete"))
                remove = button;
        ASSERT_NE(name, nullptr) << "the Name field";
        ASSERT_NE(remove, nullptr);
        EXPECT_TRUE(remove->isVisibleTo(&window));
        EXPECT_EQ(cutWidgets(pane, column, &window).join(QStringLiteral("; ")).toStdString(), "") << "after the first pass";
        QTest::qWait(200);
        EXPECT_EQ(cutWidgets(pane, column, &window).join(QStringLiteral("; ")).toStdString(), "") << "once settled";
    }
}

} // namespace

// The window's own title bar: which presses resize which edges, and the
// frame decision with and without VESKGIS_NATIVE_TITLEBAR.
#include "app/mainwindow/MainWindow.h"

#include "app/kit/CommandBar.h"

#include <QSettings>
#include <gtest/gtest.h>

using namespace vesk::app;

TEST(FrameEdges, Table)
{
    const QSize size(1000, 700);
    struct Case {
        QPoint pos;
        bool maximized;
        Qt::Edges edges;
    };
    const Case cases[] = {
        {{2, 3}, false, Qt::LeftEdge | Qt::TopEdge},
        {{998, 1}, false, Qt::RightEdge | Qt::TopEdge},
        {{500, 0}, false, Qt::TopEdge},
        {{500, 699}, false, Qt::BottomEdge},
        {{0, 350}, false, Qt::LeftEdge},
        {{994, 350}, false, Qt::RightEdge},   // the band's last pixel
        {{993, 350}, false, Qt::Edges()},     // one pixel inside it
        {{6, 6}, false, Qt::Edges()},
        {{2, 3}, true, Qt::Edges()},          // a maximised window does not resize
        {{-1, 3}, false, Qt::Edges()},        // outside the window
        {{500, 700}, false, Qt::Edges()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frameEdges(c.pos, size, MainWindow::kResizeBand, c.maximized), c.edges)
            << c.pos.x() << "," << c.pos.y() << (c.maximized ? " maximised" : "");
}

TEST(WindowChrome, OwnTitleBarUnlessTheNativeOneIsAskedFor)
{
    QSettings().clear();
    qunsetenv("VESKGIS_NATIVE_TITLEBAR");
    {
        MainWindow window;
        EXPECT_TRUE(window.customFrame());
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_FALSE(window.commandBar()->findChild<QWidget *>(QStringLiteral("WindowButtons"))->isHidden());
    }
    qputenv("VESKGIS_NATIVE_TITLEBAR", "1");
    {
        MainWindow window;
        EXPECT_FALSE(window.customFrame());
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(window.commandBar()->findChild<QWidget *>(QStringLiteral("WindowButtons"))->isHidden());
    }
    qunsetenv("VESKGIS_NATIVE_TITLEBAR");
}

// The window's own title bar: which presses resize which edges, the cursor
// over the resize bands, and the frame decision with and without
// VESKGIS_NATIVE_TITLEBAR.
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "app/kit/CommandBar.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/EngineServicesFixture.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QWindow>
#include <gtest/gtest.h>

using namespace vesk::app::mainwindow;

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
        {{994, 350}, false, Qt::RightEdge}, // the band's last pixel
        {{993, 350}, false, Qt::Edges()},   // one pixel inside it
        {{6, 6}, false, Qt::Edges()},
        {{2, 3}, true, Qt::Edges()},   // a maximised window does not resize
        {{-1, 3}, false, Qt::Edges()}, // outside the window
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
        MainWindow window{vesk::test::engineServices()};
        EXPECT_TRUE(window.customFrame());
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_FALSE(window.shell().commandBar->findChild<QWidget *>(QStringLiteral("WindowButtons"))->isHidden());
    }
    qputenv("VESKGIS_NATIVE_TITLEBAR", "1");
    {
        MainWindow window{vesk::test::engineServices()};
        EXPECT_FALSE(window.customFrame());
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(window.shell().commandBar->findChild<QWidget *>(QStringLiteral("WindowButtons"))->isHidden());
    }
    qunsetenv("VESKGIS_NATIVE_TITLEBAR");
}

namespace {

// The pointer moves (no button held) over the window at a spot in it.
void movePointer(MainWindow &window, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(window.mapToGlobal(pos)), Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(window.windowHandle(), &move);
}

// The cursor shape that overrides the widgets' own, or -1 for none.
int overrideShape()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor ? int(cursor->shape()) : -1;
}

} // namespace

TEST(WindowChrome, ResizeCursorOverTheBands)
{
    QSettings().clear();
    qunsetenv("VESKGIS_NATIVE_TITLEBAR");
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        MainWindow window{vesk::test::engineServices()};
        window.resize(1000, 700);
        window.globe()->hide(); // no map drawing needed: the window shows without a GL context
        window.show();
        ASSERT_TRUE(vesk::test::waitUntil([&] { return window.windowHandle() && window.isVisible(); }, 30000));
        ASSERT_TRUE(window.customFrame());
        const int w = window.width();
        const int h = window.height();
        struct Case {
            QPoint pos;
            int shape; // -1: the widgets' own cursor
        };
        const Case cases[] = {
            {{2, 3}, Qt::SizeFDiagCursor},
            {{w - 2, h - 2}, Qt::SizeFDiagCursor},
            {{w - 2, 1}, Qt::SizeBDiagCursor},
            {{1, h - 3}, Qt::SizeBDiagCursor},
            {{w / 2, h / 2}, -1},
            {{0, h / 2}, Qt::SizeHorCursor},
            {{w - 1, h / 2}, Qt::SizeHorCursor},
            {{w / 2, 0}, Qt::SizeVerCursor},
            {{w / 2, h - 1}, Qt::SizeVerCursor},
            {{w / 2, h / 2}, -1},
            {{w / 2, h / 2}, -1},
        };
        for (const Case &c : cases) {
            movePointer(window, c.pos);
            EXPECT_EQ(overrideShape(), c.shape) << c.pos.x() << "," << c.pos.y();
        }
        // One override at most: back in the middle nothing is left over.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

        // A drag (button held) does not change the cursor; leaving the
        // window restores the widgets' own.
        movePointer(window, {w / 2, 0}, Qt::LeftButton);
        EXPECT_EQ(overrideShape(), -1);
        movePointer(window, {w / 2, 0});
        EXPECT_EQ(overrideShape(), int(Qt::SizeVerCursor));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(window.windowHandle(), &leave);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

        // The window goes while the cursor shows: nothing is left behind.
        movePointer(window, {0, h / 2});
        EXPECT_EQ(overrideShape(), int(Qt::SizeHorCursor));
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // With the native title bar the window manager draws the frame.
    qputenv("VESKGIS_NATIVE_TITLEBAR", "1");
    {
        MainWindow window{vesk::test::engineServices()};
        window.globe()->hide();
        window.show();
        ASSERT_TRUE(vesk::test::waitUntil([&] { return window.windowHandle() && window.isVisible(); }, 30000));
        movePointer(window, {2, 3});
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    qunsetenv("VESKGIS_NATIVE_TITLEBAR");
}

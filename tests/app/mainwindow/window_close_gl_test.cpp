// The window's close while a box waits for an answer: the window system's
// close request (as a window manager sends it when the user closes the
// window) and the program's own close (a stop signal's) both close the
// window, save its layout and end the box as cancelled, well within 2 s.
#include "app/mainwindow/MainWindow.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

using namespace vesk::app::mainwindow;

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
}

// The close request a window manager sends for `window`: WM_DELETE_WINDOW
// in a WM_PROTOCOLS client message.
void sendWindowSystemClose(QWidget &window)
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t *connection = x11->connection();
    const auto id = xcb_window_t(window.windowHandle()->winId());
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // No event mask: the message goes to the client that made the window.
    xcb_send_event(connection, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
}

} // namespace

TEST_F(MainWindowTest, TheWindowClosesAndSavesWhileABoxWaitsForAnAnswer)
{
    // The window system's close request is sent as an X11 window manager does.
    VESK_REQUIRE_TOOL(QGuiApplication::platformName() == QLatin1String("xcb"), "the X11 platform (xcb)");
    struct Case {
        const char *how;
        std::function<void(MainWindow &)> close;
        // Which box the user left open.
        std::function<bool(MainWindow &)> ask;
    } cases[] = {
        {"window system, question box", [](MainWindow &w) { sendWindowSystemClose(w); },
         [](MainWindow &w) {
             return QMessageBox::question(&w, QStringLiteral("Delete"), QStringLiteral("Delete the layer?")) == QMessageBox::Yes;
         }},
        {"window system, file chooser", [](MainWindow &w) { sendWindowSystemClose(w); },
         [](MainWindow &w) {
             return !QFileDialog::getOpenFileName(&w, QStringLiteral("Open"), QString(), QString(), nullptr,
                                                  QFileDialog::DontUseNativeDialog)
                         .isEmpty();
         }},
        {"stop signal, message box", [](MainWindow &w) { w.close(); },
         [](MainWindow &w) {
             QMessageBox box(QMessageBox::Warning, QStringLiteral("Import"), QStringLiteral("Read 3 of 4 files."),
                             QMessageBox::NoButton, &w);
             box.addButton(QStringLiteral("Understood"), QMessageBox::AcceptRole);
             return box.exec() == QDialog::Accepted;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        QSettings().clear();
        MainWindow window{vesk::test::engineServices()};
        window.resize(900, 640);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        bool boxWasOpen = false;
        QElapsedTimer sinceClose;
        // Runs inside the box's own event loop.
        QTimer::singleShot(50, &window, [&] {
            boxWasOpen = QApplication::activeModalWidget() != nullptr;
            sinceClose.start();
            c.close(window);
        });
        // A box the close did not end is answered after 10 s, so a failure
        // shows as one.
        QTimer::singleShot(10000, &window, [] {
            if (QWidget *box = QApplication::activeModalWidget())
                box->hide();
        });
        const bool answered = c.ask(window);
        const qint64 closedAfterMs = sinceClose.elapsed();

        EXPECT_TRUE(boxWasOpen);
        EXPECT_FALSE(answered) << "the box ends as cancelled";
        EXPECT_LT(closedAfterMs, 2000);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(QSettings().contains(QStringLiteral("layout/geometry"))) << "the layout is saved";
    }
}

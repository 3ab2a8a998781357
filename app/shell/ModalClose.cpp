#include "app/shell/ModalClose.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vesk::app::shell {

namespace {

bool isModalBox(const QWidget *widget)
{
    return widget->isWindow() && widget->isVisible() && widget->windowModality() != Qt::NonModal;
}

std::uint32_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 1, std::uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return 0;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

int endModalBoxes()
{
    // A box ends as "Cancel" does; one that refuses (a message box without
    // an escape button) is hidden, which ends its exec() as well.
    const auto end = [](QWidget *widget) {
        QPointer<QWidget> box(widget);
        if (auto *dialog = qobject_cast<QDialog *>(widget))
            dialog->done(QDialog::Rejected);
        else
            widget->close();
        if (box && box->isVisible())
            box->hide();
    };
    int ended = 0;
    // Innermost first: a box opened from another box ends before its opener.
    // The cap stops a box that opens itself again.
    for (QWidget *box = QApplication::activeModalWidget(); box && ended < 256; box = QApplication::activeModalWidget()) {
        end(box);
        ++ended;
    }
    std::vector<QPointer<QWidget>> rest;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (isModalBox(widget))
            rest.emplace_back(widget);
    for (const QPointer<QWidget> &box : rest) {
        if (box && isModalBox(box)) {
            end(box);
            ++ended;
        }
    }
    return ended;
}

void hideWindowNow(QWidget *window)
{
    if (!window)
        return;
    window->hide();
    if (auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t *connection = x11->connection())
            xcb_flush(connection);
}

ModalClose::ModalClose(QWidget *window) : QObject(window), m_window(window)
{
    if (auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t *connection = x11->connection()) {
            m_protocolsAtom = internAtom(connection, "WM_PROTOCOLS");
            m_deleteAtom = internAtom(connection, "WM_DELETE_WINDOW");
        }
    }
    qApp->installNativeEventFilter(this);
}

ModalClose::~ModalClose()
{
    if (qApp)
        qApp->removeNativeEventFilter(this);
}

bool ModalClose::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (m_deleteAtom == 0 || !m_window || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto *client = reinterpret_cast<const xcb_client_message_event_t *>(event);
    if (client->format != 32 || client->type != m_protocolsAtom || client->data.data32[0] != m_deleteAtom)
        return false;
    const QWindow *handle = m_window->windowHandle();
    if (!handle || client->window != xcb_window_t(handle->winId()))
        return false;
    closeRequested();
    // The window system's own handling goes on: it closes an unblocked
    // window and drops the request of a blocked one.
    return false;
}

void ModalClose::closeRequested()
{
    QWidget *box = QApplication::activeModalWidget();
    if (!box || box == m_window)
        return;
    ++m_taken;
    // After the message is handled, not from inside the window system's
    // event handling.
    QMetaObject::invokeMethod(
        m_window.data(),
        [window = m_window] {
            if (window)
                window->close();
        },
        Qt::QueuedConnection);
}

} // namespace vesk::app::shell

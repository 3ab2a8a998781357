#pragma once

// The main window's close is never held by a box that waits for an answer.
//
// A modal box (a question, a file chooser, a settings dialog run with exec())
// blocks every other window of the program, and the window system's close
// request for a blocked window never reaches it. While a box blocks `window`,
// `ModalClose` takes the window system's close request of `window` itself
// (on X11, where the request is a WM_DELETE_WINDOW message) and closes the
// window as the user asked, through its own close path.
//
// `endModalBoxes` is the close path's part: every box still open is answered
// as if cancelled (a QDialog is done with Rejected, so its exec() returns and
// its caller goes on as after "Cancel"; any other modal window is closed), so
// that no nested event loop outlives the window.
//
// GUI thread only.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>

namespace vesk::app::shell {

// Answers every open modal box as cancelled; how many there were.
int endModalBoxes();

// Hides `window` and hands the window system the request at once, so the
// window is gone from the screen even while the GUI thread stays busy
// afterwards (a close that saves a large session).
void hideWindowNow(QWidget *window);

class ModalClose : public QObject, public QAbstractNativeEventFilter {
public:
    // Watches the window system's close requests for `window` from now on,
    // for the life of this object, a child of `window`.
    explicit ModalClose(QWidget *window);
    ~ModalClose() override;
    ModalClose(const ModalClose &) = delete;
    ModalClose &operator=(const ModalClose &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // How many close requests were taken past a box so far.
    int takenCloses() const { return m_taken; }

private:
    // The window system's close request for `window` arrived: closes the
    // window when a box blocks it (the request would be dropped otherwise).
    void closeRequested();

    QPointer<QWidget> m_window;
    std::uint32_t m_protocolsAtom = 0;
    std::uint32_t m_deleteAtom = 0;
    int m_taken = 0;
};

} // namespace vesk::app::shell

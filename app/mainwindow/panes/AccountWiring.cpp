/*
 * Ties one account object to the window: its change signal refreshes the command bar button, and
 * its sign-in request opens the account window. Two dialogs share that account, a start prompt
 * that is deleted when closed and a lasting window that is made once and shown again. The window's
 * close event is watched so that the prompt closes with it. The last lines pass the main window's
 * own calls on to this owner.
 */
#include "app/mainwindow/panes/AccountWiring.h"

#include "app/account/Account.h"
#include "app/account/AccountItems.h"
#include "app/account/ui/AccountDialog.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

namespace vesk::app::mainwindow {

void centerOnScreen(QWidget *anchor, QWidget *dialog)
{
    QScreen *screen = nullptr;
    // windowHandle() is null until the window has a native handle, and then the primary screen is
    // used.
    if (anchor && anchor->window()->windowHandle())
        screen = anchor->window()->windowHandle()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    dialog->adjustSize();
    // The size is read after adjustSize() and cut to the free area, so the offsets below can't be
    // negative. A 400 x 300 dialog on a free area of 1920 x 1040 at 0,0 lands at 760,370.
    const QSize size = dialog->size().boundedTo(available.size());
    dialog->resize(size);
    dialog->move(available.x() + (available.width() - size.width()) / 2,
                 available.y() + (available.height() - size.height()) / 2);
}

AccountWiring::AccountWiring(QWidget *window)
    : QObject(window), m_window(window), m_account(new account::Account(account::ui::defaultAccountServices(), window))
{
    connect(m_account, &account::Account::changed, this, &AccountWiring::refreshAccountButton);
    connect(m_account, &account::Account::signInRequested, this, &AccountWiring::showAccountWindow);
    window->installEventFilter(this);
}

QWidget *AccountWiring::signInPrompt() const { return m_prompt.data(); }

bool AccountWiring::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close && m_prompt)
        m_prompt->close();
    // The close event is passed on rather than consumed, so the window still closes.
    return QObject::eventFilter(watched, event);
}

void AccountWiring::attachButton(QToolButton *button)
{
    m_button = button;
    if (button)
        connect(button, &QToolButton::clicked, this, &AccountWiring::showAccountWindow);
    refreshAccountButton();
}

void AccountWiring::load() { m_account->load(); }

void AccountWiring::startSync(vesk::gis::document::GisDocument *document)
{
    // Only the first document is synchronised; a later call, or one without a document, changes
    // nothing.
    if (m_items || !document)
        return;
    m_items = new account::AccountItems(m_account, document, this);
    m_items->start();
}

void AccountWiring::offerSignIn()
{
    if (m_account->signedIn())
        return;
    // The prompt comes 400 ms later, so the account is asked again when the timer fires: a sign-in
    // may have completed meanwhile, or an earlier offer may already show its prompt. With the
    // window as context, a waiting offer is dropped when the window is destroyed.
    QTimer::singleShot(400, m_window, [this] {
        if (m_account->signedIn() || m_signInOffered)
            return;
        m_signInOffered = true;
        auto *prompt = new account::ui::AccountDialog(m_account, m_window, true);
        prompt->setAttribute(Qt::WA_DeleteOnClose);
        // Not modal: a window under a modal box takes no close request, and
        // closing the window must always end the program (saving as usual).
        // The prompt stays above the window it belongs to and goes with it.
        prompt->setWindowModality(Qt::NonModal);
        m_prompt = prompt;
        // The flag holds only while the prompt is open, so a later offer can show a new one.
        connect(prompt, &QDialog::finished, this, [this] { m_signInOffered = false; });
        centerOnScreen(m_window, prompt);
        prompt->show();
        prompt->raise();
        prompt->activateWindow();
    });
}

void AccountWiring::showAccountWindow()
{
    if (!m_accountWindow)
        m_accountWindow = new account::ui::AccountDialog(m_account, m_window, false);
    centerOnScreen(m_window, m_accountWindow);
    m_accountWindow->show();
    m_accountWindow->raise();
    m_accountWindow->activateWindow();
}

void AccountWiring::refreshAccountButton()
{
    if (!m_button)
        return;
    // Signed in, the button shows the callsign, or the email address when the callsign is empty.
    if (!m_account->signedIn())
        m_button->setText(QStringLiteral("Sign In"));
    else
        m_button->setText(m_account->callsign().isEmpty() ? m_account->email() : m_account->callsign());
}

QString AccountWiring::accountToken() const { return m_account->signedIn() ? m_account->sessionToken() : QString(); }

} // namespace vesk::app::mainwindow

// The window's own calls into its account owner.
#include "app/mainwindow/MainWindow.h"
#include "app/workbench/GisWorkbench.h"

namespace vesk::app::mainwindow {

void MainWindow::offerSignIn() { m_accountWiring->offerSignIn(); }

void MainWindow::showAccountWindow() { m_accountWiring->showAccountWindow(); }

} // namespace vesk::app::mainwindow

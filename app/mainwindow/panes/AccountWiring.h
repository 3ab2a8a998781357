#pragma once

// The account service in the window: the one Account, the account window
// (made on first use and kept), the sign-in prompt offered once at start,
// the command bar's account button, and the map-item synchronisation with
// the account (outside picture mode).

#include "app/mainwindow/WindowForward.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace vesk::app::mainwindow {

// Sizes the dialog to its size hint, bounded by the available area of the
// screen that shows `anchor` (the primary screen when it shows on none),
// and centres it there; nothing without any screen.
void centerOnScreen(QWidget *anchor, QWidget *dialog);

class AccountWiring : public QObject {
    Q_OBJECT
public:
    // `window` is the parent of the account and the dialogs.
    explicit AccountWiring(QWidget *window);

    vesk::app::account::Account *account() const { return m_account; }
    // The command bar's account button: opens the account window and
    // follows the account's state.
    void attachButton(QToolButton *button);
    // Reads the account file (once, after the signals are connected).
    void load();
    // Creates and starts the synchronisation of the document's map items.
    void startSync(vesk::gis::document::GisDocument *document);

    void offerSignIn();
    bool signInOffered() const { return m_signInOffered; }
    void showAccountWindow();
    vesk::app::account::ui::AccountDialog *accountWindow() const { return m_accountWindow; }
    void refreshAccountButton();
    // The session token while signed in; empty otherwise.
    QString accountToken() const;
    // The start prompt while it is shown.
    QWidget *signInPrompt() const;

protected:
    // A window that closes takes the start prompt with it.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    vesk::app::account::Account *m_account;
    QPointer<QToolButton> m_button;
    vesk::app::account::ui::AccountDialog *m_accountWindow = nullptr;
    QPointer<vesk::app::account::ui::AccountDialog> m_prompt;
    vesk::app::account::AccountItems *m_items = nullptr;
    bool m_signInOffered = false;
};

} // namespace vesk::app::mainwindow

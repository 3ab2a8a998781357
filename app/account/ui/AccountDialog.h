#pragma once

// The window in which the user signs in to the account service, creates an
// account and, once signed in, manages it and chooses whether map items
// follow the account. Two uses: the sign-in prompt offered at start
// (`signInPrompt` true: offline banner, "Exit", reachability tracking and a
// probe of the service every 15 s; it accepts itself once signed in), and
// the account window (`signInPrompt` false), which follows the account's
// state for as long as it exists. The caller sets modality and
// delete-on-close; the dialog never runs exec().
//
// GUI thread only. The Account must outlive the dialog.

#include "app/account/Account.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace vesk::app::account::ui {

// Whether the operating system reports a network. `available` is false when
// no report can be had (then only the probe decides).
class AccountReachability : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool available() const = 0;
    virtual bool offline() const = 0;
signals:
    void offlineChanged(bool offline);
};

// The dialog's outside services; defaultAccountDialogServices fills them
// with the system's, tests hand in their own.
struct AccountDialogServices {
    // Creates the reachability report (owned by `parent`); null for none.
    std::function<AccountReachability *(QObject *parent)> reachability;
    std::function<bool(const QUrl &)> openUrl;
    // The account web site, before the paths of its pages.
    QString webSite;
    int probeIntervalMs = 15000;
    int linkCopiedMs = 2500;
};

AccountDialogServices defaultAccountDialogServices();
// The account's services in this program: the API base (VESK_API_BASE), the
// web site, the browser (openExternalUrl) and the system clock.
AccountServices defaultAccountServices();

class AccountDialog : public QDialog {
    Q_OBJECT
public:
    AccountDialog(Account *account, QWidget *parent, bool signInPrompt,
                  AccountDialogServices services = defaultAccountDialogServices());

public slots:
    void reject() override;

private:
    void setMode(bool createAccount);
    void setBusy(bool busy);
    void submit();
    void showProviders();
    void addProviderButton(const QString &id, const QString &label);
    void probeServer();
    void updateOfflineBanner();
    void refreshFromAccount();
    void togglePasswordVisibility();
    void openSitePage(const QString &path);
    void startProviderSignIn(const QString &id, QPushButton *button);
    void setOffline(bool offline);

    AccountDialogServices m_services;
    Account *account = nullptr;
    QStackedWidget *pages = nullptr;
    QLabel *bandTitle = nullptr;
    QLabel *bandIcon = nullptr;
    QWidget *callsignRow = nullptr;
    QLabel *bandSubtitle = nullptr;
    QLineEdit *emailEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QLineEdit *callsignEdit = nullptr;
    QCheckBox *rememberMe = nullptr;
    QPushButton *submitButton = nullptr;
    QPushButton *modeLink = nullptr;
    QLabel *errorLabel = nullptr;
    QVBoxLayout *providerLayout = nullptr;
    QHash<QString, QPushButton *> providerButtons;
    QLabel *identityLabel = nullptr;
    bool createMode = false;
    bool signInPrompt = false;
    bool offline = false;
    bool serverUnreachable = false;
    QLabel *bannerIcon = nullptr;
    QWidget *banner = nullptr;
    QLabel *bannerText = nullptr;
    QPushButton *exitButton = nullptr;
    QWidget *linkHelp = nullptr;
    QString signInLink;
    QAction *eyeAction = nullptr;
};

} // namespace vesk::app::account::ui

#pragma once

// The server tab of the side panel, the user's face of the one team-server
// session: a sign-in form with a status line and, when the server asks for
// one, a two-step code box while signed out; an identity line with a
// sign-out button, the page list grouped as the catalogue groups it and a
// stack of the pages made so far while signed in. It asks the certificate
// and sign-out questions the session cannot ask itself. Pages are made on
// first visit, kept while signed in and deleted on leaving the signed-in
// state. GUI thread only.

#include "app/server/ServerFwd.h"
#include "app/server/ui/ServerHooks.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;

namespace vesk::app::server::ui {

class ServerPage;

class ServerPane : public QWidget {
    Q_OBJECT
public:
    ServerPane(ServerSession *session, ServerHooks hooks, QWidget *parent = nullptr);
    ~ServerPane() override;

    // Shows the page with this catalogue id; an unknown id, or an
    // administrator page for another user, shows "overview". While signed
    // out the sign-in form shows and the page opens after the sign-in.
    void showPage(const QString &id);

    // For tests and the window's picture: what the pane shows.
    QString currentPageId() const { return m_currentId; }
    ServerPage *page(const QString &id) const;
    QComboBox *pageList() const { return m_pageList; }
    QStackedWidget *pageStack() const { return m_pageStack; }
    bool showsSignIn() const;
    QLineEdit *addressField() const { return m_address; }
    QLineEdit *userField() const { return m_user; }
    QLineEdit *passwordField() const { return m_password; }
    QLineEdit *codeField() const { return m_code; }
    QWidget *codeBox() const { return m_codeBox; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *identityLabel() const { return m_identity; }
    QLabel *noteLabel() const { return m_note; }
    QPushButton *signInButton() const { return m_signIn; }

signals:
    void pageShown(const QString &id);

protected:
    // The pane asks for its 500 px only while it shows, so the side panel's
    // other pages keep their own widths.
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refreshState();
    void submit();
    void rebuildPageList();
    void clearPages();
    void askTrust(const ServerTrust &trust);
    void confirmSignOut();
    void selectListItem(const QString &id);

    ServerSession *m_session = nullptr;
    ServerHooks m_hooks;
    QStackedWidget *m_outer = nullptr;
    QWidget *m_signInView = nullptr;
    QWidget *m_signedInView = nullptr;
    QLineEdit *m_address = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_signIn = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_codeBox = nullptr;
    QLabel *m_codePrompt = nullptr;
    QLineEdit *m_code = nullptr;
    QLabel *m_identity = nullptr;
    QLabel *m_note = nullptr;
    QWidget *m_noteBox = nullptr;
    QComboBox *m_pageList = nullptr;
    QStandardItemModel *m_pageModel = nullptr;
    QStackedWidget *m_pageStack = nullptr;
    std::map<QString, QPointer<ServerPage>> m_pages;
    QString m_currentId;
    QString m_wantedId = QStringLiteral("overview");
};

} // namespace vesk::app::server::ui

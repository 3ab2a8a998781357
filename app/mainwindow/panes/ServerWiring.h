#pragma once

// The team server in the window: the ribbon's "Server" tab, the server pane
// with the hooks it reaches the rest of the program through, the session's
// state mirrored on the ribbon, the stored sign-in resumed at start, the
// sign-in of picture mode, the server's live link handed to the team pane
// as its signed-in server entry, and whether that link was on.

#include "app/mainwindow/WindowForward.h"
#include "app/server/ui/ServerDialogs.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

namespace vesk::app::mainwindow {

// What the server's owner uses. Every member is set; `teamPane` may return
// null (no team pane: the live link then goes nowhere).
struct ServerWiringHooks {
    // The parent of the sign-out question.
    QWidget *dialogParent = nullptr;
    std::function<void(double lat, double lon)> goTo;
    // A layer on top of the document, made the active one.
    std::function<void(vesk::gis::document::GisLayer layer)> addLayer;
    // The live line layer "Server Tracks" shows exactly these lines; none removes it.
    std::function<void(const std::vector<vesk::gis::document::LiveLine> &lines)> showTracks;
    std::function<vesk::app::team::TeamPane *()> teamPane;
    std::function<void(int page)> showSidePage;
    std::function<void(const QString &text)> setStatus;
    // A line for the message log (an error page a server answered with).
    std::function<void(const QString &text)> log;
    // The window's one gate for writing a setting.
    std::function<void(const QString &key, const QVariant &value)> storeSetting;
    // The sign-out question and every dialog of the server pane and its
    // pages; empty members are the real dialogs.
    vesk::app::server::ui::ServerDialogs dialogs;
};

class ServerWiring : public QObject {
    Q_OBJECT
public:
    // Makes the session (a child of this owner).
    ServerWiring(ServerWiringHooks hooks, QObject *parent);

    vesk::app::server::ServerSession *session() const { return m_session; }
    vesk::app::server::ui::ServerPane *pane() const { return m_pane; }
    // The pane's side-panel page, -1 until it is placed.
    int page() const { return m_page; }
    void setPage(int page) { m_page = page; }
    // The ribbon's "Sign In"/"Sign Out" action and its page buttons.
    QAction *signInAction() const { return m_signInAction; }
    const QList<QPair<QString, QAction *>> &pageActions() const { return m_pageActions; }
    // At the next hand-over of the server's live link, ask to join it.
    bool joinLivePending() const { return m_joinLivePending; }

    // The ribbon's "Server" tab: the sign-in action, then the pages by group.
    void fillRibbon(vesk::app::kit::Ribbon *ribbon);
    // The server pane over the session, made once.
    vesk::app::server::ui::ServerPane *buildPane(QWidget *parent = nullptr);
    // The callbacks the server pane and its pages reach the program through.
    vesk::app::server::ui::ServerHooks hooks();
    // Brings the server pane up on the page with that catalogue id.
    void showPage(const QString &id);
    // Signed in: asks whether to sign out; otherwise opens the sign-in form.
    void toggleSignIn();
    // Follows the session and the team pane's link, then resumes the stored
    // sign-in (once, after the panes exist).
    void connectSession();
    void syncState();
    void signIn(const QString &address, const QString &user, const QString &password, const QString &fingerprint);

private:
    ServerWiringHooks m_hooks;
    vesk::app::server::ServerSession *m_session = nullptr;
    vesk::app::server::ui::ServerPane *m_pane = nullptr;
    int m_page = -1;
    QAction *m_signInAction = nullptr;
    QList<QPair<QString, QAction *>> m_pageActions;
    QList<QToolButton *> m_pageButtons; // beside m_pageActions
    bool m_joinLivePending = false;
    bool m_wasSignedIn = false;
    bool m_resumingSignIn = false;
    bool m_quitting = false;
};

} // namespace vesk::app::mainwindow

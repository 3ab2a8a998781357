/*
 * Ties the server session to the window: the ribbon's Server tab, the server pane, the sign-in
 * switch and the team pane's live link. The session's state, account and live-link signals end in
 * syncState, which reads the session afresh, updates the ribbon and hands the account to the team
 * pane. Flags carried between those calls tell a sign-in resumed at start from one the user makes,
 * so that the live link is joined once and when wanted. The stored setting "server/live" carries
 * that wish to the next start. The MainWindow functions at the end supply the hooks and forward to
 * the owner, which buildServerOwner has to create first.
 */
#include "app/mainwindow/panes/ServerWiring.h"
#include "app/mainwindow/MainWindow.h"
#include "app/globe/GlobeView.h"
#include "app/workbench/GisWorkbench.h"

#include "ui/kit/Icons.h"
#include "app/kit/Ribbon.h"
#include "app/server/ServerCatalogue.h"
#include "app/server/ServerSession.h"
#include "app/server/ui/ServerDialogs.h"
#include "app/server/ui/ServerHooks.h"
#include "app/server/ui/ServerPane.h"
#include "app/team/ui/TeamPane.h"
#include "gis/document/GisDocument.h"

#include <QAction>
#include <QCoreApplication>
#include <QHash>
#include <QSettings>
#include <QToolButton>

using vesk::app::server::ServerState;

namespace vesk::app::mainwindow {
namespace {

QString serverRibbonLabel(const server::ServerPageInfo &info)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("connect"), QStringLiteral("Connect Device")}, {QStringLiteral("account"), QStringLiteral("My Account")},
        {QStringLiteral("feeds"), QStringLiteral("Data Feeds")},       {QStringLiteral("links"), QStringLiteral("Links")},
        {QStringLiteral("updates"), QStringLiteral("Updates")},
    };
    // Pages without an entry above fall back to their own title.
    return labels.value(info.id, info.title);
}

QString serverPageTip(const server::ServerPageInfo &info)
{
    return info.adminOnly ? QStringLiteral("%1 on the TAK server  \u00b7  administrators").arg(info.title)
                          : QStringLiteral("%1 on the TAK server").arg(info.title);
}

// Sets the icon text but not the action's text; syncState copies the one to the other after
// calling this.
void styleRibbonAction(QAction *action, const QString &iconName, const QString &text, const QString &tip)
{
    action->setIcon(vesk::ui::kit::tintedIcon(iconName, Qt::white, Qt::white, QColor(0xd9, 0x78, 0x24)));
    action->setIconText(text);
    action->setToolTip(tip);
}

QString signInTip() { return QStringLiteral("Sign in to %1 or to your own VESK TAK server").arg(server::hostedServerHost()); }

} // namespace

ServerWiring::ServerWiring(ServerWiringHooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks))
{
    m_session = new server::ServerSession(this);
}

// The lambdas capture this owner, so the returned hooks must not be called after it is gone.
server::ui::ServerHooks ServerWiring::hooks()
{
    server::ui::ServerHooks hooks;
    hooks.goTo = m_hooks.goTo;
    hooks.addTileLayer = [this](const QString &name, const QString &urlTemplate, int maxZoom) {
        vesk::gis::document::GisLayer layer;
        layer.name = name;
        layer.service = vesk::gis::document::LayerService{QStringLiteral("xyz"), urlTemplate, QString(), maxZoom};
        m_hooks.addLayer(std::move(layer));
    };
    hooks.showTracks = m_hooks.showTracks;
    hooks.dialogs = m_hooks.dialogs;
    hooks.liveLinkConnected = [this] {
        team::TeamPane *teamPane = m_hooks.teamPane();
        // A live link to some other server does not count, even when it is up: the team pane must
        // also be using the account's entry.
        return teamPane && teamPane->takServerConnected() && teamPane->usesAccountServer();
    };
    // The wish is noted first and then acted on. If the session is signed in and its link is
    // ready, syncState joins now; otherwise the flag waits for a later call that finds both.
    hooks.joinLiveLink = [this] {
        m_joinLivePending = true;
        syncState();
    };
    hooks.setStatus = m_hooks.setStatus;
    return hooks;
}

server::ui::ServerPane *ServerWiring::buildPane(QWidget *parent)
{
    // Made on the first call; later calls return the same pane and ignore their parent argument.
    if (!m_pane)
        m_pane = new server::ui::ServerPane(m_session, hooks(), parent);
    return m_pane;
}

void ServerWiring::fillRibbon(kit::Ribbon *ribbon)
{
    ribbon->addTab(tr("Server"));
    m_signInAction = new QAction(tr("Sign In"), this);
    styleRibbonAction(m_signInAction, QStringLiteral("login"), tr("Sign In"), signInTip());
    connect(m_signInAction, &QAction::triggered, this, &ServerWiring::toggleSignIn);
    ribbon->addGroup(tr("Account"))->addButton(m_signInAction);
    // Groups set the outer order and pages keep their own order within a group. A page whose group
    // is not in the list gets no button.
    for (const QString &group : server::serverPageGroups()) {
        kit::RibbonGroup *ribbonGroup = ribbon->addGroup(group);
        for (const server::ServerPageInfo &info : server::serverPages()) {
            if (info.group != group)
                continue;
            const QString label = serverRibbonLabel(info);
            auto *action = new QAction(label, this);
            styleRibbonAction(action, info.icon, label, serverPageTip(info));
            const QString id = info.id;
            connect(action, &QAction::triggered, this, [this, id] { showPage(id); });
            // The button and action lists grow together, because syncState uses one index for
            // both.
            m_pageButtons.append(ribbonGroup->addButton(action));
            m_pageActions.append({id, action});
        }
    }
}

void ServerWiring::showPage(const QString &id)
{
    // A negative page number means the pane has no place in the side panel yet; the request is
    // then dropped.
    if (!m_pane || m_page < 0)
        return;
    m_hooks.showSidePage(m_page);
    m_pane->showPage(id);
}

void ServerWiring::toggleSignIn()
{
    // Any state but SignedIn opens the overview page, including a check or sign-in still under
    // way, so signing out is offered just when there is a session to end.
    if (m_session->state() != ServerState::SignedIn) {
        showPage(QStringLiteral("overview"));
        return;
    }
    const bool yes = server::ui::askYesNo(m_hooks.dialogs, m_hooks.dialogParent, QStringLiteral("VESK Dididovevov"),
                                          QStringLiteral("Sign out of %1? The Dididovevov stops sharing as %2.")
                                              .arg(m_session->displayAddress(), m_session->user()));
    if (yes)
        m_session->signOut();
}

// The signals are connected before resume() is called, so changes it makes at once are not missed.
// The team pane must exist by now for its link to be watched, as this is the one place that
// connects to it.
void ServerWiring::connectSession()
{
    // Closing the program also takes the link down. The flag keeps that from being stored as the
    // user's wish to stay off the link, so the next start can join again.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_quitting = true; });
    connect(m_session, &server::ServerSession::stateChanged, this, &ServerWiring::syncState);
    connect(m_session, &server::ServerSession::meChanged, this, &ServerWiring::syncState);
    connect(m_session, &server::ServerSession::liveLinkChanged, this, &ServerWiring::syncState);
    connect(m_session, &server::ServerSession::logLine, this, [this](const QString &text) {
        if (m_hooks.log)
            m_hooks.log(text);
    });
    connect(m_session, &server::ServerSession::signedOut, this, [this](const QString &reason) {
        // After a sign-out the next start does not join the live link by itself.
        m_hooks.storeSetting(QStringLiteral("server/live"), false);
        if (!reason.isEmpty())
            m_hooks.setStatus(reason);
    });
    // The pane is the context, so the handler ends with the pane and never
    // meets a link going off while the window takes its children down.
    if (team::TeamPane *teamPane = m_hooks.teamPane())
        connect(teamPane->takLink(), &vesk::links::TakLink::statusChanged, teamPane,
                [this, teamPane](vesk::links::TakLink::Status status) {
                    if (m_quitting || !teamPane->usesAccountServer())
                        return;
                    // Off is stored only while the session is signed in, so a link that drops
                    // because the account went away does not change the setting here. Statuses
                    // other than Connected and Off leave it as it is.
                    if (status == vesk::links::TakLink::Connected)
                        m_hooks.storeSetting(QStringLiteral("server/live"), true);
                    else if (status == vesk::links::TakLink::Off && m_session->state() == ServerState::SignedIn)
                        m_hooks.storeSetting(QStringLiteral("server/live"), false);
                });
    // This first call shows the present state and must come before the resuming flag is set, since
    // syncState clears that flag when the session is neither signed in nor on its way there.
    m_wasSignedIn = false;
    syncState();
    m_resumingSignIn = true;
    // A resumed sign-in joins the live link if it was on when last stored, not merely because the
    // sign-in succeeded.
    m_joinLivePending = QSettings().value(QStringLiteral("server/live"), false).toBool();
    m_session->resume();
    const ServerState state = m_session->state();
    // Resuming led nowhere, so the next sign-in is the user's own and must count as a new one.
    if (state != ServerState::Checking && state != ServerState::SigningIn && state != ServerState::SignedIn)
        m_resumingSignIn = false;
}

void ServerWiring::syncState()
{
    const ServerState state = m_session->state();
    if (m_signInAction) {
        if (state == ServerState::SignedIn)
            styleRibbonAction(m_signInAction, QStringLiteral("logout"), tr("Sign Out"),
                              tr("Signed in to %1 as %2. Sign out of it").arg(m_session->displayAddress(), m_session->user()));
        else
            styleRibbonAction(m_signInAction, QStringLiteral("login"), tr("Sign In"), signInTip());
        m_signInAction->setText(m_signInAction->iconText());
    }
    for (qsizetype i = 0; i < m_pageActions.size(); ++i) {
        const server::ServerPageInfo *info = server::findServerPage(m_pageActions[i].first);
        const bool adminOnly = info && info->adminOnly;
        // Administrator pages are hidden just from a signed-in user who is not an administrator.
        // Signed out, or while the session is still checking, they stay visible, as does a page
        // whose id is not found.
        const bool visible = !(state == ServerState::SignedIn && adminOnly && !m_session->isAdmin());
        m_pageActions[i].second->setVisible(visible);
        if (i < m_pageButtons.size() && m_pageButtons[i])
            m_pageButtons[i]->setVisible(visible);
    }
    // Moving into SignedIn counts as new once: a later account or link signal finds m_wasSignedIn
    // true and asks for no second join. Checking and SigningIn leave the resuming flag alone, so a
    // resume passing through them to SignedIn is still known as one.
    if (state == ServerState::SignedIn) {
        // A sign-in the user has just completed joins the live link.
        if (!m_wasSignedIn && !m_resumingSignIn)
            m_joinLivePending = true;
    } else if (state != ServerState::Checking && state != ServerState::SigningIn) {
        m_resumingSignIn = false;
    }
    // Recorded before the early returns below, so the change of state is noted even when the
    // account cannot be handed over yet; the join wish waits in its own flag.
    m_wasSignedIn = state == ServerState::SignedIn;
    // The live link goes to the team pane as its signed-in server entry.
    team::TeamPane *teamPane = m_hooks.teamPane();
    if (!teamPane)
        return;
    if (state != ServerState::SignedIn) {
        teamPane->clearAccount();
        return;
    }
    const server::LiveLink live = m_session->liveLink();
    if (!live.ready)
        return; // handed over at a later call, the flags kept till then
    // The resume ends here, at the first handover, and not when the state turns to SignedIn,
    // because the link details may come later.
    m_resumingSignIn = false;
    const QString label = m_session->user() + QStringLiteral(" on ") + m_session->displayAddress();
    // The last argument asks the pane to join. It is cleared afterwards, so later calls pass the
    // account's current details without asking again.
    teamPane->setAccount(live.url, live.token, m_session->tlsConfiguration(), label, live.note, m_joinLivePending);
    m_joinLivePending = false;
}

void ServerWiring::signIn(const QString &address, const QString &user, const QString &password, const QString &fingerprint)
{
    // The fingerprint is set first because signIn does not carry it and starts with what the
    // session holds.
    m_session->setTrustedFingerprint(fingerprint);
    m_session->signIn(address, user, password);
}

// ---- in the window ----

void MainWindow::buildServerOwner(const server::ui::ServerDialogs &dialogs)
{
    // The hooks reach the globe, the workbench and the team pane through the window when they are
    // called, so those need not exist yet when the owner is built.
    ServerWiringHooks hooks;
    hooks.dialogParent = this;
    hooks.dialogs = dialogs;
    hooks.goTo = [this](double lat, double lon) { m_globe->goTo(lat, lon); };
    hooks.addLayer = [this](vesk::gis::document::GisLayer layer) { m_workbench->document()->addLayer(std::move(layer)); };
    hooks.showTracks = [this](const std::vector<vesk::gis::document::LiveLine> &lines) { showServerTracks(lines); };
    hooks.teamPane = [this] { return teamPane(); };
    hooks.showSidePage = [this](int page) { showSidePage(page); };
    hooks.setStatus = [this](const QString &text) { setStatus(text); };
    hooks.log = [this](const QString &text) { log(text); };
    hooks.storeSetting = [this](const QString &key, const QVariant &value) { storeSetting(key, value); };
    m_server = new ServerWiring(std::move(hooks), this);
}

void MainWindow::showServerTracks(const std::vector<vesk::gis::document::LiveLine> &lines)
{
    static const QString name = QStringLiteral("Server Tracks");
    // No lines means the layer is removed, not left in the list empty.
    if (lines.empty()) {
        m_workbench->removeLiveLayer(name);
        return;
    }
    // The server's tracks do not take the user's active layer away.
    vesk::gis::document::GisDocument *document = m_workbench->document();
    // Read before the tracks are set, since that call may change which layer is active.
    const uint64_t active = document->activeId();
    m_workbench->setLiveLines(name, lines, QColor(QStringLiteral("#ffd54f")), 2.0, true);
    // An id of 0 is taken as no active layer. The layer is looked up again so that an id no longer
    // in the document is not made active.
    if (active != 0 && document->layer(active))
        document->setActive(active);
}

// These forwards use m_server without a null test, so buildServerOwner has to run before any of
// them.
server::ui::ServerPane *MainWindow::buildServerPane(QWidget *parent) { return m_server->buildPane(parent); }
void MainWindow::fillServerRibbon(kit::Ribbon *ribbon) { m_server->fillRibbon(ribbon); }
void MainWindow::showServerPage(const QString &id) { m_server->showPage(id); }
void MainWindow::connectServerSession() { m_server->connectSession(); }

} // namespace vesk::app::mainwindow

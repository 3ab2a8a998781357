// The team server in the window: the ribbon's "Server" tab, the server pane
// on its side-panel page with the hooks it reaches the window through, the
// session's state mirrored on the ribbon, the stored sign-in resumed at
// start, the sign-in of picture mode, the server's live link handed to the
// team pane as its signed-in server entry, and whether that link was on.
#include "app/mainwindow/MainWindow.h"

#include "app/globe/GlobeView.h"
#include "ui/kit/Icons.h"
#include "app/kit/Ribbon.h"
#include "app/server/ServerCatalogue.h"
#include "app/server/ServerSession.h"
#include "app/server/ui/ServerDialogs.h"
#include "app/server/ui/ServerHooks.h"
#include "app/server/ui/ServerPane.h"
#include "app/team/ui/TeamPane.h"
#include "app/workbench/GisWorkbench.h"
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
        {QStringLiteral("connect"), QStringLiteral("Connect Device")},
        {QStringLiteral("account"), QStringLiteral("My Account")},
        {QStringLiteral("feeds"), QStringLiteral("Data Feeds")},
        {QStringLiteral("links"), QStringLiteral("Links")},
        {QStringLiteral("updates"), QStringLiteral("Updates")},
    };
    return labels.value(info.id, info.title);
}

QString serverPageTip(const server::ServerPageInfo &info)
{
    return info.adminOnly ? QStringLiteral("%1 on the TAK server  \u00b7  administrators").arg(info.title)
                          : QStringLiteral("%1 on the TAK server").arg(info.title);
}

void styleRibbonAction(QAction *action, const QString &iconName, const QString &text, const QString &tip)
{
    action->setIcon(vesk::ui::kit::tintedIcon(iconName, Qt::white, Qt::white, QColor(0xd9, 0x78, 0x24)));
    action->setIconText(text);
    action->setToolTip(tip);
}

QString signInTip()
{
    return QStringLiteral("Sign in to %1 or to your own VESK TAK server").arg(server::hostedServerHost());
}

} // namespace

server::ui::ServerHooks MainWindow::serverHooks()
{
    server::ui::ServerHooks hooks;
    hooks.goTo = [this](double lat, double lon) { m_globe->goTo(lat, lon); };
    hooks.addTileLayer = [this](const QString &name, const QString &urlTemplate, int maxZoom) {
        vesk::gis::document::GisLayer layer;
        layer.name = name;
        layer.service = vesk::gis::document::LayerService{QStringLiteral("xyz"), urlTemplate, QString(), maxZoom};
        m_workbench->document()->addLayer(std::move(layer));
    };
    hooks.showTracks = [this](const std::vector<vesk::gis::document::LiveLine> &lines) { showServerTracks(lines); };
    hooks.liveLinkConnected = [this] {
        return m_teamPane && m_teamPane->takServerConnected() && m_teamPane->usesAccountServer();
    };
    hooks.joinLiveLink = [this] {
        m_joinLivePending = true;
        syncServerState();
    };
    hooks.setStatus = [this](const QString &text) { setStatus(text); };
    return hooks;
}

void MainWindow::showServerTracks(const std::vector<vesk::gis::document::LiveLine> &lines)
{
    static const QString name = QStringLiteral("Server Tracks");
    if (lines.empty()) {
        m_workbench->removeLiveLayer(name);
        return;
    }
    // The server's tracks do not take the user's active layer away.
    vesk::gis::document::GisDocument *document = m_workbench->document();
    const uint64_t active = document->activeId();
    m_workbench->setLiveLines(name, lines, QColor(QStringLiteral("#ffd54f")), 2.0, true);
    if (active != 0 && document->layer(active))
        document->setActive(active);
}

server::ui::ServerPane *MainWindow::buildServerPane()
{
    m_serverPane = new server::ui::ServerPane(m_serverSession, serverHooks());
    return m_serverPane;
}

void MainWindow::fillServerRibbon(kit::Ribbon *ribbon)
{
    ribbon->addTab(tr("Server"));
    m_signInAction = new QAction(tr("Sign In"), this);
    styleRibbonAction(m_signInAction, QStringLiteral("login"), tr("Sign In"), signInTip());
    connect(m_signInAction, &QAction::triggered, this, &MainWindow::toggleServerSignIn);
    ribbon->addGroup(tr("Account"))->addButton(m_signInAction);
    for (const QString &group : server::serverPageGroups()) {
        kit::RibbonGroup *ribbonGroup = ribbon->addGroup(group);
        for (const server::ServerPageInfo &info : server::serverPages()) {
            if (info.group != group)
                continue;
            const QString label = serverRibbonLabel(info);
            auto *action = new QAction(label, this);
            styleRibbonAction(action, info.icon, label, serverPageTip(info));
            const QString id = info.id;
            connect(action, &QAction::triggered, this, [this, id] { showServerPage(id); });
            m_serverPageButtons.append(ribbonGroup->addButton(action));
            m_serverPageActions.append({id, action});
        }
    }
}

void MainWindow::showServerPage(const QString &id)
{
    if (!m_serverPane || m_serverPageIndex < 0)
        return;
    showSidePage(m_serverPageIndex);
    m_serverPane->showPage(id);
}

void MainWindow::toggleServerSignIn()
{
    if (m_serverSession->state() != ServerState::SignedIn) {
        showServerPage(QStringLiteral("overview"));
        return;
    }
    const bool yes = server::ui::askYesNo(this, QStringLiteral("VESK Dididovevov"),
                              QStringLiteral("Sign out of %1? The Dididovevov stops sharing as %2.")
                                  .arg(m_serverSession->displayAddress(), m_serverSession->user()));
    if (yes)
        m_serverSession->signOut();
}

void MainWindow::connectServerSession()
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_quitting = true; });
    connect(m_serverSession, &server::ServerSession::stateChanged, this, &MainWindow::syncServerState);
    connect(m_serverSession, &server::ServerSession::meChanged, this, &MainWindow::syncServerState);
    connect(m_serverSession, &server::ServerSession::liveLinkChanged, this, &MainWindow::syncServerState);
    connect(m_serverSession, &server::ServerSession::signedOut, this, [this](const QString &reason) {
        storeSetting(QStringLiteral("server/live"), false);
        if (!reason.isEmpty())
            setStatus(reason);
    });
    // The pane is the context, so the handler ends with the pane and never
    // meets a link going off while the window takes its children down.
    if (m_teamPane)
        connect(m_teamPane->takLink(), &vesk::links::TakLink::statusChanged, m_teamPane, [this](vesk::links::TakLink::Status status) {
            if (m_quitting || !m_teamPane->usesAccountServer())
                return;
            if (status == vesk::links::TakLink::Connected)
                storeSetting(QStringLiteral("server/live"), true);
            else if (status == vesk::links::TakLink::Off && m_serverSession->state() == ServerState::SignedIn)
                storeSetting(QStringLiteral("server/live"), false);
        });
    m_wasSignedIn = false;
    syncServerState();
    m_resumingSignIn = true;
    m_joinLivePending = QSettings().value(QStringLiteral("server/live"), false).toBool();
    m_serverSession->resume();
    const ServerState state = m_serverSession->state();
    if (state != ServerState::Checking && state != ServerState::SigningIn && state != ServerState::SignedIn)
        m_resumingSignIn = false;
}

void MainWindow::syncServerState()
{
    const ServerState state = m_serverSession->state();
    if (m_signInAction) {
        if (state == ServerState::SignedIn)
            styleRibbonAction(m_signInAction, QStringLiteral("logout"), tr("Sign Out"),
                              tr("Signed in to %1 as %2. Sign out of it")
                                  .arg(m_serverSession->displayAddress(), m_serverSession->user()));
        else
            styleRibbonAction(m_signInAction, QStringLiteral("login"), tr("Sign In"), signInTip());
        m_signInAction->setText(m_signInAction->iconText());
    }
    for (qsizetype i = 0; i < m_serverPageActions.size(); ++i) {
        const server::ServerPageInfo *info = server::findServerPage(m_serverPageActions[i].first);
        const bool adminOnly = info && info->adminOnly;
        const bool visible = !(state == ServerState::SignedIn && adminOnly && !m_serverSession->isAdmin());
        m_serverPageActions[i].second->setVisible(visible);
        if (i < m_serverPageButtons.size() && m_serverPageButtons[i])
            m_serverPageButtons[i]->setVisible(visible);
    }
    if (state == ServerState::SignedIn) {
        // A sign-in the user has just completed joins the live link.
        if (!m_wasSignedIn && !m_resumingSignIn)
            m_joinLivePending = true;
    } else if (state != ServerState::Checking && state != ServerState::SigningIn) {
        m_resumingSignIn = false;
    }
    m_wasSignedIn = state == ServerState::SignedIn;
    // The live link goes to the team pane as its signed-in server entry.
    if (!m_teamPane)
        return;
    if (state != ServerState::SignedIn) {
        m_teamPane->clearAccount();
        return;
    }
    const server::LiveLink live = m_serverSession->liveLink();
    if (!live.ready)
        return; // handed over at a later call, the flags kept till then
    m_resumingSignIn = false;
    const QString label = m_serverSession->user() + QStringLiteral(" on ") + m_serverSession->displayAddress();
    m_teamPane->setAccount(live.url, live.token, m_serverSession->tlsConfiguration(), label, live.note,
                           m_joinLivePending);
    m_joinLivePending = false;
}

void MainWindow::signInToServer(const QString &address, const QString &user, const QString &password,
                                const QString &fingerprint)
{
    m_serverSession->setTrustedFingerprint(fingerprint);
    m_serverSession->signIn(address, user, password);
}

} // namespace vesk::app::mainwindow

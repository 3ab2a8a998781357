// The window's side of its owners: the records it fills for them, and the
// window's entry points into the UAS and plugin owners, each a short call.
#include "app/mainwindow/panes/WindowOwners.h"

#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/WindowCommands.h"
#include "app/mainwindow/panes/AccountWiring.h"
#include "app/mainwindow/panes/ReceiverWiring.h"
#include "app/mainwindow/panes/PluginHost.h"
#include "app/mainwindow/panes/TeamSyncWiring.h"
#include "app/mainwindow/panes/UasWiring.h"
#include "plugins/manager/PluginManager.h"
#include "uas/ui/UasPane.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace vesk::app::mainwindow {

// Copies a pointer to the window into the callbacks, so the record can outlive this call but must
// not be used after the window is gone. The globe and the workbench are read here, once; the
// callbacks look up their part when they run.
OwnerServices ownerServices(MainWindow &window)
{
    MainWindow *w = &window;
    OwnerServices services;
    services.window = w;
    services.globe = w->globe();
    services.workbench = w->workbench();
    services.teamPane = [w] { return w->teamPane(); };
    // Without a receiver the link is null, so callers have to test it before use.
    services.gnssLink = [w] { return w->receiver() ? w->receiver()->link() : nullptr; };
    services.log = [w](const QString &line) { w->log(line); };
    services.setStatus = [w](const QString &text) { w->setStatus(text); };
    services.notify = [w](const QString &title, const QString &text, std::function<void()> onClick) {
        w->notify(title, text, std::move(onClick));
    };
    services.showSidePage = [w](int page) { w->showSidePage(page); };
    services.showTaskPane = [w](QWidget *pane) { w->showTaskPane(pane); };
    services.storeSetting = [w](const QString &key, const QVariant &value) { w->storeSetting(key, value); };
    // Reads the window's value at each call, so a change made after the record was filled still
    // counts.
    services.keepSettings = [w] { return w->keepSettings; };
    services.decorateAction = &decorateAction;
    // The window's own question seams, which its tests answer.
    services.dialogs.warning = [w](const QString &title, const QString &text) {
        // With no warning box set, the warning is dropped and the caller is told nothing.
        if (w->dialogs.warningBox)
            w->dialogs.warningBox(title, text);
    };
    services.dialogs.openFile = [w](const QString &caption, const QString &folder, const QString &filter) {
        // An unset question gives an empty file name.
        return w->dialogs.openFileIn ? w->dialogs.openFileIn(caption, folder, filter) : QString();
    };
    services.dialogs.confirm = [w](const QString &title, const QString &text) {
        // No is the default button, and Escape or closing the box also counts as No, so only a
        // deliberate Yes gives true.
        return QMessageBox::question(w, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // Keeps a cancelled question (nullopt) apart from an accepted empty text, which comes back as
    // an empty string.
    services.dialogs.askText = [w](const QString &title, const QString &label, const QString &text) -> std::optional<QString> {
        bool ok = false;
        const QString answer = QInputDialog::getText(w, title, label, QLineEdit::Normal, text, &ok);
        return ok ? std::optional<QString>(answer) : std::nullopt;
    };
    return services;
}

// Fills the chat callbacks under the same lifetime rule as ownerServices: they hold a bare pointer
// to the window.
TeamSyncChat teamSyncChat(MainWindow &window)
{
    MainWindow *w = &window;
    TeamSyncChat chat;
    chat.send = [w](const QString &text) { return w->sendChat(text); };
    chat.arrived = [w](const QString &from, const QString &text) { w->teamChatArrived(from, text); };
    chat.show = [w] { w->showChat(); };
    chat.refreshConnected = [w] { w->refreshConnectedCount(); };
    return chat;
}

// ---- the UAS pane ----

QWidget *MainWindow::buildUasPane(QWidget *parent)
{
    // The owner is made on the first request, so until then m_uas is null and the code that uses
    // it has to check.
    if (!m_uas)
        m_uas = std::make_unique<UasWiring>(ownerServices(*this));
    return m_uas->pane(parent);
}

// ---- the plugins ----

void MainWindow::buildPlugins()
{
    // A second call must not replace the host, which would leave the first one behind with its
    // actions.
    if (m_pluginHost)
        return;
    PluginWindowParts parts;
    parts.ribbon = [this] { return m_shell.ribbon; };
    parts.sidePanel = [this] { return m_shell.sidePanel; };
    parts.openData = [this](const QString &file) { m_commands->openData(file); };
    // False until buildUasPane has made the UAS owner, and also when that owner has no player.
    parts.playVideo = [this](const QString &url) { return m_uas && m_uas->playVideo(url); };
    parts.consent = [this](const vesk::plugins::PluginManifest &manifest, const QString &richText) {
        // With no consent question set, the answer is no, so consent is never given by default.
        return dialogs.pluginConsent && dialogs.pluginConsent(manifest, richText);
    };
    // Without account wiring the token is an empty string.
    parts.accountToken = [this] { return m_accountWiring ? m_accountWiring->accountToken() : QString(); };
    m_pluginHost =
        new PluginHost(ownerServices(*this), std::move(parts), [this](const QString &text) { return makeAction(text); });
}

void MainWindow::wirePlugins()
{
    // Does nothing before buildPlugins has run, so the order of the two calls matters: an early
    // call is not made up for later.
    if (m_pluginHost)
        m_pluginHost->wire();
}

void MainWindow::addPluginMenuItems(QMenu *menu, double lat, double lon)
{
    if (m_pluginHost)
        m_pluginHost->addMenuItems(menu, lat, lon);
}

} // namespace vesk::app::mainwindow

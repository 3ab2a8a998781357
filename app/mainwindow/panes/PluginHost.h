#pragma once

// The plugins in the main window: the host hooks through which a plugin
// reaches the window, the map and the user; the plugin manager; the Plugins
// pane; the side pages lent to plugin panes; the plugins' height sampling;
// the four plugin actions; the event feeds wired once the window runs;
// installs by path; and the plugins' entries of the point menu.
//
// The hooks hold the services record the window hands in and look the parts
// built later up when they are called, so a part that does not exist (yet)
// gives the hook's empty answer. GUI thread only.

#include "app/mainwindow/WindowForward.h"
#include "app/mainwindow/panes/OwnerServices.h"
#include "plugins/manager/ui/PluginsPane.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

namespace vesk::app::mainwindow {

// What the plugins reach of the window beyond the owners' common services:
// its ribbon and side panel (null until built), the opening of data files,
// the UAS video page (false before it exists), the consent question before
// a plugin first starts (no answer is no), and the account's session token
// (empty while signed out).
struct PluginWindowParts {
    std::function<vesk::app::kit::Ribbon *()> ribbon;
    std::function<vesk::app::kit::SidePanel *()> sidePanel;
    std::function<void(const QString &file)> openData;
    std::function<bool(const QString &url)> playVideo;
    std::function<bool(const vesk::plugins::PluginManifest &manifest, const QString &richText)> consent;
    std::function<QString()> accountToken;
};

class PluginHost : public QObject {
    Q_OBJECT
public:
    // Fills the hook record, makes the manager (a child of the services'
    // window, as this host is) and the actions "&Plugins…",
    // "&Install Plugin…", "&Get Plugins…" and "&New Plugin…" through
    // `makeAction`.
    PluginHost(OwnerServices services, PluginWindowParts parts, std::function<QAction *(const QString &text)> makeAction);
    ~PluginHost() override;

    vesk::plugins::manager::PluginManager *manager() const { return m_manager; }
    // Makes the Plugins pane in the parent given (its place in the side
    // panel) on the first call; the same pane after.
    vesk::plugins::manager::ui::PluginsPane *buildPane(QWidget *parent);
    // Null until built.
    vesk::plugins::manager::ui::PluginsPane *pane() const { return m_pane; }
    // The side-panel index of the Plugins page; -1 until the shell adds it.
    int pluginsPage() const { return m_pluginsPage; }
    void setPluginsPage(int index) { m_pluginsPage = index; }
    void showPluginsPage();

    // Connects the plugins to the team pane, the map and the document, then
    // finds and starts the installed plugins. Once.
    void wire();
    // Installs a package or plugin folder (no catalogue origin, turned on);
    // shows the Plugins page, or says why not in the log, on the status
    // line and in a notice "Plugin not installed".
    bool install(const QString &path);
    // "longpress" to the plugins listening, then the running plugins' menu
    // entries after one separator.
    void addMenuItems(QMenu *menu, double lat, double lon);
    // Picture mode: no consent questions, no catalogue checks.
    void setShotMode(bool on);
    void stopAll();
    // Waits for the height sampling still running (before the globe goes).
    void waitForHeights();

    // The side pages lent to plugin panes, in creation order; a page whose
    // pane is gone is free for the next plugin pane.
    struct SidePage {
        int index = -1;
        QWidget *host = nullptr;
        QPointer<QWidget> pane;
    };
    const std::vector<SidePage> &sidePages() const { return m_pages; }

    // The services the Plugins pane gets (addresses from the environment,
    // the owners' dialogs).
    static vesk::plugins::manager::ui::PluginsPaneServices paneServices(const OwnerDialogs &dialogs);

private:
    vesk::plugins::PluginHostHooks hooks();
    void makeActions(const std::function<QAction *(const QString &text)> &makeAction);

    OwnerServices m_services;
    PluginWindowParts m_parts;
    vesk::plugins::manager::PluginManager *m_manager = nullptr;
    QPointer<vesk::plugins::manager::ui::PluginsPane> m_pane;
    bool m_shotMode = false;
    std::vector<SidePage> m_pages;
    int m_pluginsPage = -1;
    bool m_wired = false;
};

} // namespace vesk::app::mainwindow

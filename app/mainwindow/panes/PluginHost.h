#pragma once

// The plugins in the main window: the host hooks through which a plugin
// reaches the window, the map and the user; the plugin manager; the Plugins
// pane; the side pages lent to plugin panes; the plugins' height sampling;
// the four plugin actions; the event feeds wired once the window runs;
// installs by path; and the plugins' entries of the point menu.
//
// Every hook holds only the main window and looks its parts up when it is
// called, so a part that does not exist (yet) gives the hook's empty answer.
// GUI thread only.

#include "plugins/manager/ui/PluginsPane.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QThreadPool;
class QWidget;

namespace vesk::plugins { struct PluginHostHooks; }
namespace vesk::plugins::manager { class PluginManager; }
namespace vesk::app::mainwindow {

class MainWindow;

class PluginHost : public QObject {
    Q_OBJECT
public:
    // Fills the hook record, makes the manager (a child of the window), the
    // Plugins pane (without a parent: the shell hands it to the side panel)
    // and the actions "&Plugins…", "&Install Plugin…", "&Get Plugins…" and
    // "&New Plugin…" through `makeAction`.
    PluginHost(MainWindow *window, std::function<QAction *(const QString &text)> makeAction);
    ~PluginHost() override;

    vesk::plugins::manager::PluginManager *manager() const { return m_manager; }
    vesk::plugins::manager::ui::PluginsPane *pane() const { return m_pane; }
    // The side-panel index of the Plugins page; -1 until the shell adds it.
    int pluginsPage() const { return m_pluginsPage; }
    void setPluginsPage(int index) { m_pluginsPage = index; }
    void showPluginsPage();

    // Connects the plugins to the team pane, the map and the document, then
    // finds and starts the installed plugins. Once.
    void wire();
    // Installs a package or plugin folder (no catalogue origin, turned on);
    // shows the Plugins page, or a warning box "Install plugin".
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

    // The services the Plugins pane gets from the window (addresses from
    // the environment, the window's dialog seams).
    static vesk::plugins::manager::ui::PluginsPaneServices paneServices(MainWindow *window);

private:
    vesk::plugins::PluginHostHooks hooks();
    void makeActions(const std::function<QAction *(const QString &text)> &makeAction);

    MainWindow *m_window;
    vesk::plugins::manager::PluginManager *m_manager = nullptr;
    QPointer<vesk::plugins::manager::ui::PluginsPane> m_pane;
    std::vector<SidePage> m_pages;
    QThreadPool *m_heightJobs = nullptr;
    int m_pluginsPage = -1;
    bool m_wired = false;
};

} // namespace vesk::app::mainwindow

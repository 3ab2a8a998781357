#include "app/mainwindow/WindowCommands.h"

#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/PluginHost.h"
#include "app/workbench/GisWorkbench.h"

#include <QPixmap>
#include <QTimer>

namespace vesk::app::mainwindow {

// The workbench's own options.
void WindowCommands::openProject(const QString &file) { m_window.workbench()->openProject(file); }
void WindowCommands::symboliseLastLayer(const QString &spec) { m_window.workbench()->styleActiveLayer(spec); }

// Data files go to the workbench, plugin packages to the plugin host:
// the window tells them apart.
void WindowCommands::openData(const QString &file) { m_window.openData(file); }
void WindowCommands::installPluginFile(const QString &path)
{
    if (PluginHost *host = m_window.pluginHost())
        host->install(path);
}

// The view and the globe's analyses; the window keeps what the user chose.
void WindowCommands::goToText(const QString &text) { m_window.goToCoordinate(text); }
void WindowCommands::setCameraRangePitch(std::optional<double> range, std::optional<double> pitch)
{
    m_window.setCameraRangePitch(range, pitch);
}
void WindowCommands::setBasemapById(const QString &id) { m_window.setBasemapById(id); }
// An archive named on the command line that does not open is also said on
// the standard error: a picture run has no status line to read.
void WindowCommands::openTerrainArchive(const QString &file)
{
    if (!m_window.openTerrainArchiveFile(file))
        qWarning("%s", qUtf8Printable(m_window.statusText()));
}
void WindowCommands::openMapArchive(const QString &file)
{
    if (!m_window.openMapArchiveFile(file))
        qWarning("%s", qUtf8Printable(m_window.statusText()));
}
bool WindowCommands::addTileset(const QString &uri, const QString &accessToken)
{
    return m_window.addTileset(uri, accessToken);
}
void WindowCommands::viewshedFromText(const QString &text) { m_window.viewshedFromText(text); }
void WindowCommands::profileFromText(const QString &points) { m_window.profileFromText(points); }
void WindowCommands::measureFromText(const QString &text) { m_window.measureFromText(text); }
void WindowCommands::inspectText(const QString &text) { m_window.inspectText(text); }
void WindowCommands::openLink(const QString &link) { m_window.openLinkText(link); }

// The window's own panes, tabs, menus and switches.
void WindowCommands::showRibbonTab(const QString &name) { m_window.showTab(name); }
void WindowCommands::showPaneByName(const QString &name) { m_window.showPane(name); }
void WindowCommands::setOverlayByName(const QString &key, bool on) { m_window.setOverlay(key, on); }
void WindowCommands::setNightMode(const QString &mode) { m_window.setNightMode(mode); }
void WindowCommands::showLegend(bool on) { m_window.showLegend(on); }
void WindowCommands::openTool(const QString &id, bool run) { m_window.openTool(id, run); }

// The panes' owners, through the window that holds them.
void WindowCommands::connectUas(const QString &link) { m_window.connectUas(link); }
void WindowCommands::signInToServer(const QString &address, const QString &user, const QString &password,
                                    const QString &fingerprint)
{
    m_window.signInToServer(address, user, password, fingerprint);
}
void WindowCommands::connectTak(const QString &url) { m_window.connectTak(url); }
void WindowCommands::setDownloadAddresses(bool on) { m_window.setDownloadAddresses(on); }
bool WindowCommands::startDownloadArea(const QString &box, const QString &zoomRange, const QString &basemap,
                                       const QString &terrain, const QString &folder)
{
    return m_window.startDownloadArea(box, zoomRange, basemap, terrain, folder);
}
void WindowCommands::replayNmea(const QString &file) { m_window.replayNmeaLog(file); }
void WindowCommands::connectReceiver(const QString &port, int baud) { m_window.connectReceiver(port, baud); }

void WindowCommands::later(int ms, std::function<void()> call) { QTimer::singleShot(ms, &m_window, std::move(call)); }

// Picture mode.
bool WindowCommands::isMapSettled() { return m_window.isMapSettled(); }
bool WindowCommands::isDownloadRunning() { return m_window.isDownloadRunning(); }
bool WindowCommands::downloadFailed() { return m_window.downloadFailed(); }
QPixmap WindowCommands::grabWindow() { return m_window.grabWindow(); }
QString WindowCommands::addressAtText(const QString &text) { return m_window.addressAtText(text); }
bool WindowCommands::printLayoutTo(const QString &path) { return m_window.printLayoutTo(path); }

} // namespace vesk::app::mainwindow

#include "app/mainwindow/WindowCommands.h"

#include "app/mainwindow/owners/ArchiveSources.h"
#include "app/mainwindow/owners/GlobeCommands.h"

#include <QTimer>

#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vesk::app::mainwindow {
namespace {

// Calls the route when it is set; otherwise says the option had nothing to
// act on and returns the result type's empty value.
template <typename Signature, typename... Args>
auto route(const std::function<Signature> &call, const char *what, Args &&...args)
{
    using Out = typename std::function<Signature>::result_type;
    // Calling an empty std::function would throw std::bad_function_call, so the test comes before
    // the call and a missing owner costs one warning instead.
    if (!call) {
        qWarning("%s: not available in this window", what);
        // Out{} is not a value that a void function may return, so the branch is chosen at compile
        // time. A bool route yields false, a QString route an empty string and a QPixmap route a
        // null pixmap.
        if constexpr (!std::is_void_v<Out>)
            return Out{};
        else
            return;
    }
    return call(std::forward<Args>(args)...);
}

} // namespace

void WindowCommands::afterReads(std::function<void()> call)
{
    if (m_routes.afterDataReads)
        m_routes.afterDataReads(std::move(call));
    else
        call();
}

WindowCommands::WindowCommands(CommandRoutes routes) : m_routes(std::move(routes))
{
    // Tests the member because the parameter has already been moved from. The forwards to the
    // globe and the archives dereference these pointers without a further check, so a null one has
    // to stop construction here.
    if (!m_routes.globe || !m_routes.archives)
        throw std::invalid_argument("the command router needs the globe's commands and the archive sources");
}

// The workbench's own options.
void WindowCommands::openProject(const QString &file) { route(m_routes.openProject, "open project", file); }
void WindowCommands::symboliseLastLayer(const QString &spec)
{
    afterReads([this, spec] { route(m_routes.styleActiveLayer, "symbolise", spec); });
}
void WindowCommands::showLegend(bool on)
{
    afterReads([this, on] { route(m_routes.showLegend, "legend", on); });
}

void WindowCommands::openData(const QString &file)
{
    // The prefix is tested first and is case-sensitive, while the plugin suffix matches in either
    // case. The prefix is 8 characters long, so "imagery:abc" hands on "abc", and "imagery:" alone
    // hands on an empty string. "Roads.VESKPLUGIN" goes to the plugins, and "imagery:x.veskplugin"
    // is still an imagery source.
    if (file.startsWith(QLatin1String("imagery:")))
        route(m_routes.addImagerySource, "imagery source", file.mid(8));
    else if (file.endsWith(QLatin1String(".veskplugin"), Qt::CaseInsensitive))
        installPluginFile(file);
    else
        route(m_routes.addDataFile, "open data", file);
}

void WindowCommands::installPluginFile(const QString &path) { route(m_routes.installPlugin, "install plugin", path); }

// The view and the globe's analyses.
// A view asked for after a file comes after the file's framing.
void WindowCommands::goToText(const QString &text)
{
    afterReads([this, text] { m_routes.globe->goToText(text); });
}
void WindowCommands::setCameraRangePitch(std::optional<double> range, std::optional<double> pitch)
{
    afterReads([this, range, pitch] { m_routes.globe->setCameraRangePitch(range, pitch); });
}
void WindowCommands::setBasemapById(const QString &id) { m_routes.globe->setBasemapById(id); }
void WindowCommands::viewshedFromText(const QString &text) { m_routes.globe->viewshedFromText(text); }
void WindowCommands::profileFromText(const QString &points) { m_routes.globe->profileFromText(points); }
void WindowCommands::measureFromText(const QString &text) { m_routes.globe->measureFromText(text); }
void WindowCommands::inspectText(const QString &text) { m_routes.globe->inspectText(text); }

// An archive named on the command line that does not open is also said on
// the standard error: a picture run has no status line to read.
void WindowCommands::openTerrainArchive(const QString &file)
{
    // The status text is read only after the open has failed, so it shows what the status line
    // holds at that point. It is passed as an argument to "%s" because a file name with a percent
    // sign must not be read as a format.
    if (!m_routes.archives->openTerrainArchiveFile(file) && m_routes.statusText)
        qWarning("%s", qUtf8Printable(m_routes.statusText()));
}
void WindowCommands::openMapArchive(const QString &file)
{
    if (!m_routes.archives->openMapArchiveFile(file) && m_routes.statusText)
        qWarning("%s", qUtf8Printable(m_routes.statusText()));
}
bool WindowCommands::addTileset(const QString &uri, const QString &accessToken)
{
    // False means either that the route is empty or that the owner refused the source; only the
    // first case warns here.
    return route(m_routes.addTileset, "tileset", uri, accessToken);
}

// The window's own panes, tabs, menus, switches and links.
void WindowCommands::openLink(const QString &link) { route(m_routes.openLink, "open link", link); }
void WindowCommands::showRibbonTab(const QString &name) { route(m_routes.showTab, "tab", name); }
void WindowCommands::showPaneByName(const QString &name) { route(m_routes.showPane, "panel", name); }
void WindowCommands::setOverlayByName(const QString &key, bool on) { route(m_routes.setOverlay, "overlay", key, on); }
void WindowCommands::setNightMode(const QString &mode) { route(m_routes.setNightMode, "night", mode); }
void WindowCommands::openTool(const QString &id, bool run)
{
    afterReads([this, id, run] { route(m_routes.openTool, "tool", id, run); });
}

// The panes' owners.
void WindowCommands::connectUas(const QString &link) { route(m_routes.connectUas, "uas", link); }
void WindowCommands::signInToServer(const QString &address, const QString &user, const QString &password,
                                    const QString &fingerprint)
{
    route(m_routes.signInToServer, "server", address, user, password, fingerprint);
}
void WindowCommands::connectTak(const QString &url) { route(m_routes.connectTak, "tak", url); }
void WindowCommands::setDownloadAddresses(bool on) { route(m_routes.setDownloadAddresses, "download addresses", on); }
bool WindowCommands::startDownloadArea(const QString &box, const QString &zoomRange, const QString &basemap,
                                       const QString &terrain, const QString &folder)
{
    return route(m_routes.startDownloadArea, "download area", box, zoomRange, basemap, terrain, folder);
}
void WindowCommands::replayNmea(const QString &file) { route(m_routes.replayNmea, "gnss replay", file); }
void WindowCommands::connectReceiver(const QString &port, int baud) { route(m_routes.connectReceiver, "gnss port", port, baud); }

void WindowCommands::later(int ms, std::function<void()> call)
{
    // With the context as receiver, Qt drops the pending call if that object is destroyed before
    // the time is up. If it is already gone, nothing is scheduled and nothing is said. Even a
    // delay of 0 runs the call from the event loop, not inside this method.
    if (m_routes.context)
        QTimer::singleShot(ms, m_routes.context.data(), std::move(call));
}

// Picture mode.
bool WindowCommands::isMapSettled() { return route(m_routes.isMapSettled, "picture"); }
// Does not use route(): without the function there is no download to report, so this and
// downloadFailed() answer false without a warning.
bool WindowCommands::isDownloadRunning() { return m_routes.isDownloadRunning && m_routes.isDownloadRunning(); }
bool WindowCommands::downloadFailed() { return m_routes.downloadFailed && m_routes.downloadFailed(); }
QPixmap WindowCommands::grabWindow() { return route(m_routes.grabWindow, "picture"); }
QString WindowCommands::addressAtText(const QString &text) { return route(m_routes.addressAtText, "address at", text); }
bool WindowCommands::printLayoutTo(const QString &path) { return route(m_routes.printLayoutTo, "print", path); }

} // namespace vesk::app::mainwindow

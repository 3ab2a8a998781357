// The text hooks through which the command line, the search box and links
// drive the window, and the hooks of picture mode. A text that cannot be used
// is told on the status line with a fixed message and changes nothing.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/UasWiring.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"
#include "app/mainwindow/TilesetSources.h"

#include "app/globe/CoordinateTexts.h"
#include "app/globe/GlobeView.h"
#include "ui/kit/Kit.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "app/shell/Updater.h"
#include "app/mainwindow/panes/PluginHost.h"
#include "plugins/manager/PluginManager.h"
#include "plugins/manager/ui/PluginsPane.h"
#include "base/Version.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/PrintLayout.h"
#include "geo/CoordinateParser.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "app/kit/LayersPanel.h"
#include "geo/Measurement.h"
#include "map/overlays/catalogue/BasemapCatalog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTimer>

namespace vesk::app::mainwindow {

bool MainWindow::goToCoordinate(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const auto parsed = geo::parseCoordinate(trimmed.toStdString());
    if (!parsed) {
        setStatus(globe::coordinateErrorText(trimmed));
        return false;
    }
    log(tr("Go to %1  (%2)%3")
            .arg(globe::latLonText(parsed->lat, parsed->lon), QString::fromLatin1(geo::coordFormatName(parsed->format)),
                 parsed->lonFirst ? tr(" — read as longitude, latitude and swapped") : QString()));
    m_viewChosen = true;
    m_globe->goTo(parsed->lat, parsed->lon);
    return true;
}

void MainWindow::goToText(const QString &text) { goToCoordinate(text); }

void MainWindow::setCameraRangePitch(std::optional<double> range, std::optional<double> pitch)
{
    m_viewChosen = true;
    m_globe->setRangeAndPitch(range, pitch);
}

void MainWindow::setBasemapById(const QString &id)
{
    const bool known = !globe::vectorStylePath(id).isEmpty() || vesk::map::overlays::findBasemap(id.toStdString()) != nullptr;
    if (!known || !m_globe->setBasemap(id))
        setStatus(tr("No basemap with id '%1' — ignoring.").arg(id));
}

bool MainWindow::setOverlay(const QString &name, bool on)
{
    const auto found = m_overlayToggles.find(name);
    if (found == m_overlayToggles.end() || !found->second) {
        setStatus(tr("No overlay called \"%1\".").arg(name));
        return false;
    }
    found->second->setChecked(on);
    return true;
}

void MainWindow::setOverlayByName(const QString &key, bool on) { setOverlay(key, on); }

bool MainWindow::showPane(const QString &given)
{
    const QString name = given.trimmed().toLower();
    if (name == QLatin1String("contents") || name == QLatin1String("layers")) {
        setContentsVisible(true);
        return true;
    }
    // A page that was not built goes on down the list as an unknown name.
    if (name == QLatin1String("viewshed") && m_viewshedPage >= 0) {
        showSidePage(m_viewshedPage);
        return true;
    }
    if (name == QLatin1String("pointinfo") && m_pointInfoPage >= 0) {
        showSidePage(m_pointInfoPage);
        return true;
    }
    if (name == QLatin1String("receiver")) {
        showSidePage(m_receiverPage);
        return true;
    }
    if (name == QLatin1String("basemaps")) {
        showSidePage(m_basemapsPage);
        return true;
    }
    if (name == QLatin1String("download")) {
        openDownloadPane();
        return true;
    }
    // The GIS workbench's panes: symbology (on the active layer), identify
    // (with its tool), coordinates and the attribute table.
    for (const char *pane : {"symbology", "identify", "coordinates", "table"})
        if (name == QLatin1String(pane) && m_workbench->showPaneByName(name))
            return true;
    if (name == QLatin1String("team")) {
        showSidePage(m_teamPage);
        return true;
    }
    if (name == QLatin1String("teamsync") && teamSyncPage() >= 0) {
        showSidePage(teamSyncPage());
        return true;
    }
    if (name == QLatin1String("uas") && m_uas && m_uas->page() >= 0) {
        showSidePage(m_uas->page());
        return true;
    }
    if (name == QLatin1String("tools")) {
        showSidePage(m_toolsPage);
        return true;
    }
    if (name == QLatin1String("none")) {
        setContentsVisible(false);
        showSidePage(-1);
        return true;
    }
    if (m_serverPageIndex >= 0 && (name == QLatin1String("server") || name.startsWith(QLatin1String("server:")))) {
        showServerPage(name == QLatin1String("server") ? QStringLiteral("overview") : name.mid(7));
        return true;
    }
    if (m_pluginHost && (name == QLatin1String("plugins") || name == QLatin1String("plugins:get"))) {
        m_pluginHost->showPluginsPage();
        if (name == QLatin1String("plugins:get") && m_pluginHost->pane())
            m_pluginHost->pane()->getPlugins();
        return true;
    }
    if (name == QLatin1String("account")) {
        showAccountWindow();
        return true;
    }
    setStatus(tr("No pane called \"%1\": contents, pointinfo, viewshed, receiver or none.").arg(given));
    return false;
}

void MainWindow::showPaneByName(const QString &name) { showPane(name); }

bool MainWindow::showTab(const QString &name) { return m_ribbon->showTab(name); }

void MainWindow::showRibbonTab(const QString &name) { showTab(name); }

void MainWindow::setNightMode(const QString &mode)
{
    static const QStringList modes = {QStringLiteral("off"), QStringLiteral("dim"), QStringLiteral("red")};
    const int index = int(modes.indexOf(mode.toLower()));
    if (index < 0 || !m_nightModeMenu)
        return;
    m_nightModeMenu->actions().at(index)->trigger();
}

int MainWindow::nightFilter() const { return m_globe->nightFilter(); }

void MainWindow::openProject(const QString &file) { m_workbench->openProject(file); }
void MainWindow::openData(const QString &file)
{
    if (file.startsWith(QLatin1String("imagery:"))) {
        m_workbench->addImagerySource(file.mid(8));
        return;
    }
    if (file.endsWith(QLatin1String(".veskplugin"), Qt::CaseInsensitive)) {
        installPluginFile(file);
        return;
    }
    m_workbench->addDataFile(file);
}
void MainWindow::symboliseLastLayer(const QString &spec) { m_workbench->styleActiveLayer(spec); }
void MainWindow::connectUas(const QString &link)
{
    if (m_uas)
        m_uas->connectLink(link);
}
void MainWindow::showLegend(bool on)
{
    // The action's own handler stores the state and rebuilds the legend.
    if (QAction *legend = m_workbench->mapLegendAction())
        legend->setChecked(on);
}
void MainWindow::openTool(const QString &id, bool run)
{
    m_toolsPane->openTool(id);
    showSidePage(m_toolsPage);
    if (!run)
        return;
    // The tool runs with its defaults once the globe has settled.
    m_pendingToolRun = id;
    auto *timer = new QTimer(this);
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (!m_globe->isSettled())
            return;
        timer->stop();
        timer->deleteLater();
        m_pendingToolRun.clear();
        m_toolsPane->runTool();
    });
    timer->start();
}
void MainWindow::openTerrainArchive(const QString &file) { openTerrainArchiveFile(file); }

bool MainWindow::openTerrainArchiveFile(const QString &path)
{
    const auto info = m_globe->openTerrainArchive(path);
    if (!info)
        return false;
    showArchive(path, QString(), info->title, info->details);
    log(tr("Terrain archive: %1  (%2) — its heights win wherever it has tiles").arg(info->title, info->details));
    return true;
}

bool MainWindow::addTileset(const QString &uri, const QString &token) { return m_tilesets->add(uri, token); }
void MainWindow::openMapArchive(const QString &file) { openMapArchiveFile(file); }

bool MainWindow::openMapArchiveFile(const QString &path)
{
    const auto info = m_globe->openMapArchive(path, true);
    if (!info)
        return false; // the globe has said why
    showArchive(path, info->id, info->title, info->details);
    return true;
}

void MainWindow::showArchive(const QString &path, const QString &basemapId, const QString &name, const QString &details)
{
    if (m_layersPanel)
        m_layersPanel->addArchive(path, basemapId, name, details);
    if (basemapId.isEmpty())
        return;
    bool listed = false;
    for (QAction *choice : m_basemapGroup->actions())
        listed = listed || choice->data().toString() == basemapId;
    if (!listed)
        addBasemapChoice(basemapId, name, nullptr);
}



void MainWindow::later(int ms, std::function<void()> call) { QTimer::singleShot(ms, this, std::move(call)); }

// ---- picture mode ----

void MainWindow::setShotMode(bool on)
{
    m_shotMode = on;
    if (m_pluginHost)
        m_pluginHost->setShotMode(on);
    if (!on)
        return;
    delete m_startLookup; // the picture shows the start view or the asked one
    // The picture has the asked size even below the panes' own minimum.
    setMinimumSize(1, 1);
}

bool MainWindow::isMapSettled()
{
    return m_pendingToolRun.isEmpty() && !(m_toolsPane && m_toolsPane->isRunning()) && m_globe->isSettled()
           && (!m_referenceOverlays || m_referenceOverlays->idle());
}

QPixmap MainWindow::grabWindow()
{
    QPixmap picture = grab(QRect(QPoint(0, 0), QSize(-1, -1)));
    if (picture.isNull() || !m_globe)
        return picture;
    QPainter painter(&picture);
    const QPoint origin = m_globe->mapTo(this, QPoint(0, 0));
    const QImage frame = m_globe->grabFramebuffer();
    if (!frame.isNull())
        painter.drawImage(QRect(origin, m_globe->size()), frame);
    for (QObject *child : m_globe->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && widget->isVisible() && !widget->isWindow())
            widget->render(&painter, origin + widget->pos(), QRegion(), QWidget::DrawChildren);
    }
    painter.end();
    return picture;
}

QString MainWindow::addressAtText(const QString &text)
{
    if (!nearestAddress)
        return QString();
    const auto coordinate = vesk::geo::parseCoordinate(text.trimmed().toStdString());
    if (!coordinate)
        return QString();
    const auto found = nearestAddress(coordinate->lat, coordinate->lon, 40.0);
    return found ? found->fullText : QString();
}

void MainWindow::showAddressMenu(double lat, double lon, const QPoint &globalPos)
{
    if (!nearestAddress)
        return;
    const auto found = nearestAddress(lat, lon, 8.0);
    if (!found)
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("AddressMenu"));
    fillAddressMenu(menu, *found);
    vesk::ui::kit::runMenu(menu, globalPos);
}

bool MainWindow::printLayoutTo(const QString &path)
{
    if (!m_workbench)
        return false;
    return workbench::paintPrintPage(path, m_globe, m_workbench->document(), m_workbench->gisMap(), QStringLiteral("Map"),
                          QString(), QStringLiteral("Letter"), true, true);
}

void MainWindow::startUpdater()
{
    if (m_updater)
        return;
    m_updater = new shell::Updater(QString::fromLatin1(base::kProgramVersion), [this](const QString &message) { log(message); },
                            this);
    connect(qApp, &QCoreApplication::aboutToQuit, m_updater, &shell::Updater::installPending);
    m_updater->start(8000);
}


// One coordinate read from typed text; an unreadable text is reported on
// the status line.
std::optional<vesk::map::engine::GeoPoint> MainWindow::readPoint(const QString &text)
{
    const QString trimmed = text.trimmed();
    const auto parsed = trimmed.isEmpty() ? std::nullopt : geo::parseCoordinate(trimmed.toStdString());
    if (!parsed) {
        setStatus(globe::coordinateErrorText(trimmed));
        return std::nullopt;
    }
    return vesk::map::engine::GeoPoint{parsed->lat, parsed->lon, std::nullopt};
}

// Coordinates separated by semicolons (empty parts dropped), each trimmed
// and read; the first unreadable one is reported and ends the reading.
std::optional<std::vector<vesk::map::engine::GeoPoint>> MainWindow::readPoints(const QStringList &parts)
{
    std::vector<vesk::map::engine::GeoPoint> points;
    for (const QString &part : parts) {
        const auto point = readPoint(part);
        if (!point)
            return std::nullopt;
        points.push_back(*point);
    }
    return points;
}

void MainWindow::inspectText(const QString &text)
{
    if (const auto point = readPoint(text))
        m_globe->inspectPoint(point->lat, point->lon);
}

void MainWindow::viewshedFromText(const QString &text)
{
    if (const auto point = readPoint(text))
        m_globe->viewshedFrom(point->lat, point->lon);
}

void MainWindow::measureFromText(const QString &text)
{
    QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QString name = parts.isEmpty() ? QString() : parts.takeFirst().trimmed().toLower();
    geo::MeasureMode mode;
    if (name == QLatin1String("area"))
        mode = geo::MeasureMode::Area;
    else if (name == QLatin1String("bearing"))
        mode = geo::MeasureMode::BearingLine;
    else if (name == QLatin1String("distance"))
        mode = geo::MeasureMode::Distance;
    else {
        setStatus(tr("\"%1\" is not a measure tool: distance, area or bearing, then its points.").arg(name));
        return;
    }
    const auto points = readPoints(parts);
    if (!points)
        return;
    const int needed = geo::measurePointsNeeded(mode);
    if (int(points->size()) < needed) {
        setStatus(tr("A %1 needs %2 or more coordinates, separated by semicolons.").arg(name).arg(needed));
        return;
    }
    m_globe->measurePath(mode, *points);
}

void MainWindow::profileFromText(const QString &text)
{
    const auto points = readPoints(text.split(QLatin1Char(';'), Qt::SkipEmptyParts));
    if (!points)
        return;
    if (points->size() < 2) {
        setStatus(tr("An elevation profile needs a line: two or more coordinates, separated by semicolons."));
        return;
    }
    m_globe->profileAlong(*points);
}

} // namespace vesk::app::mainwindow

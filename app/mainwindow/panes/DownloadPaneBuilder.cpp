// The offline download page: the pane with the hooks through which it
// reaches the globe and the window, the command that opens it, the command
// line's area download, and the archives remembered across runs.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/TilesetSources.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"

#include "app/globe/GlobeView.h"
#include "app/kit/SidePanel.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/tools/DrawInteraction.h"
#include "gis/Geometry.h"
#include "offline/ui/DownloadAreaPane.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vesk::app::mainwindow {
namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kMetresPerDegree = 111320.0;

} // namespace

void MainWindow::buildDownloadAction()
{
    QAction *download = makeAction(tr("&Download Area…"));
    decorateAction(download, "download_for_offline", tr("Download Area"),
                   tr("Save an area's basemap and terrain to use without a connection"));
    connect(download, &QAction::triggered, this, &MainWindow::openDownloadPane);
}

QWidget *MainWindow::buildDownloadPane()
{
    // Every hook reads the window when it is called, never when it is made.
    MainWindow *window = this;
    vesk::offline::ui::DownloadAreaHooks hooks;
    hooks.viewBox = [window]() -> std::optional<vesk::offline::GroundBox> {
        globe::GlobeView *globe = window->globe();
        const double m = globe->metresPerPixel();
        if (!(m > 0))
            return std::nullopt;
        const double lat = globe->latitude();
        const double lon = globe->longitude();
        const double h = std::min(3.0, globe->height() * m * 0.5 / kMetresPerDegree);
        const double w =
            std::min(3.0, globe->width() * m * 0.5 / (std::max(0.05, std::cos(lat * kPi / 180.0)) * kMetresPerDegree));
        vesk::offline::GroundBox box;
        box.south = std::max(-85.0, lat - h);
        box.west = lon - w;
        box.north = std::min(85.0, lat + h);
        box.east = lon + w;
        return box;
    };
    hooks.drawBox = [window](std::function<void(const vesk::offline::GroundBox &)> done) {
        auto tool = std::make_shared<workbench::DrawInteraction>(
            window->workbench()->toolSurface(), workbench::DrawKind::Rectangle,
            [window, done](workbench::DrawKind, vesk::gis::Geometry geometry, double) {
                const vesk::gis::Bounds bounds = vesk::gis::boundsOf(geometry);
                vesk::offline::GroundBox box;
                box.south = bounds.minY;
                box.west = bounds.minX;
                box.north = bounds.maxY;
                box.east = bounds.maxX;
                if (done)
                    done(box);
                // The tool goes once its finish has returned.
                QTimer::singleShot(0, window, [window] { window->globe()->setInteraction(nullptr); });
            });
        window->globe()->setInteraction(tool);
    };
    hooks.showBox = [window](const std::optional<vesk::offline::GroundBox> &box) {
        globe::GlobeView *globe = window->globe();
        if (box)
            globe->engine()->setAreaOutline(std::vector<vesk::map::engine::GeoPoint>{{box->south, box->west, std::nullopt},
                                                                              {box->north, box->west, std::nullopt},
                                                                              {box->north, box->east, std::nullopt},
                                                                              {box->south, box->east, std::nullopt}});
        else
            globe->engine()->setAreaOutline(std::nullopt);
        globe->update();
    };
    hooks.basemapId = [window] { return window->globe()->basemapId(); };
    hooks.viewZoom = [window] {
        globe::GlobeView *globe = window->globe();
        const double m = globe->metresPerPixel();
        if (!(m > 0))
            return 10;
        return int(std::lround(std::log2(std::cos(globe->latitude() * kPi / 180.0) * 156543.03392 / m)));
    };
    hooks.openSaved = [window](const QString &path, bool terrain) {
        const bool opened = terrain ? window->openTerrainArchiveFile(path) : window->openMapArchiveFile(path);
        if (opened)
            window->rememberArchive(terrain ? QStringLiteral("archives/terrain") : QStringLiteral("archives/maps"), path);
    };
    hooks.log = [window](const QString &line) { window->log(line); };
    hooks.setStatus = [window](const QString &text) { window->setStatus(text); };
    ReferenceOverlaysWiring::fillAddressSaveHooks([window] { return window->referenceOverlays(); }, hooks);
    hooks.storeSetting = [window](const QString &key, const QVariant &value) { window->storeSetting(key, value); };

    m_downloadPane = new vesk::offline::ui::DownloadAreaPane(std::move(hooks));
    m_downloadPane->setObjectName(QStringLiteral("DownloadAreaPane"));
    connect(m_downloadPane, &vesk::offline::ui::DownloadAreaPane::allDone, this, [this](bool ok) {
        m_downloadFailed = m_downloadFailed || !ok;
        // A picture run has no one to read the status line: its failure goes to the log.
        if (!ok && m_shotMode)
            qWarning("%s", qUtf8Printable(statusText()));
    });
    connect(m_globe, &globe::GlobeView::viewChanged, m_downloadPane, &vesk::offline::ui::DownloadAreaPane::followView);
    connect(m_globe, &globe::GlobeView::tileActivity, m_downloadPane, [this] { m_downloadPane->followView(); });
    connect(m_globe, &globe::GlobeView::basemapChanged, m_downloadPane, [this] {
        if (m_downloadPane->isVisible())
            m_downloadPane->refresh();
    });
    return m_downloadPane;
}

void MainWindow::openDownloadPane()
{
    showSidePage(m_downloadPage);
    m_downloadPane->refresh();
}

void MainWindow::setDownloadAddresses(bool on) { m_downloadPane->setAddresses(on); }

bool MainWindow::isDownloadRunning() { return m_downloadPane && m_downloadPane->isBusy(); }

bool MainWindow::startDownloadArea(const QString &boxText, const QString &zooms, const QString &basemap,
                                   const QString &terrain, const QString &folder)
{
    const QStringList parts = boxText.split(QLatin1Char(','));
    if (parts.size() != 4)
        return false;
    double edges[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        edges[i] = QLocale::c().toDouble(parts[i].trimmed(), &ok);
        if (!ok || !std::isfinite(edges[i]))
            return false;
    }
    openDownloadPane();
    vesk::offline::GroundBox box;
    box.south = std::min(edges[0], edges[2]);
    box.north = std::max(edges[0], edges[2]);
    box.west = std::min(edges[1], edges[3]);
    box.east = std::max(edges[1], edges[3]);
    m_downloadPane->useBox(box);
    if (basemap == QLatin1String("none"))
        m_downloadPane->selectBasemap(QString());
    else if (!basemap.isEmpty())
        m_downloadPane->selectBasemap(basemap);
    const QStringList range = zooms.split(QLatin1Char('-'));
    if (range.size() == 2)
        m_downloadPane->setZooms(range[0].trimmed().toInt(), range[1].trimmed().toInt());
    if (terrain == QLatin1String("off"))
        m_downloadPane->setTerrain(false, 0);
    else if (!terrain.isEmpty())
        m_downloadPane->setTerrain(true, terrain.trimmed().toInt());
    if (!folder.isEmpty())
        m_downloadPane->setFolder(QFileInfo(folder).absoluteFilePath());
    return m_downloadPane->startDownload(false);
}

void MainWindow::rememberArchive(const QString &key, const QString &value)
{
    QStringList list = QSettings().value(key).toStringList();
    if (list.contains(value))
        return;
    list.append(value);
    storeSetting(key, list);
}

void MainWindow::reopenSavedArchives()
{
    QSettings settings;
    for (const QString &path : settings.value(QStringLiteral("archives/terrain")).toStringList()) {
        if (QFileInfo::exists(path))
            openTerrainArchiveFile(path);
        else
            log(tr("Terrain archive not found, skipped: %1").arg(QDir::toNativeSeparators(path)));
    }
    for (const QString &path : settings.value(QStringLiteral("archives/maps")).toStringList()) {
        if (!QFileInfo::exists(path)) {
            log(tr("Offline map not found, skipped: %1").arg(QDir::toNativeSeparators(path)));
            continue;
        }
        if (const auto info = m_globe->openMapArchive(path, false))
            showArchive(path, info->id, info->title, info->details);
    }
    m_tilesets->restore();
}

} // namespace vesk::app::mainwindow

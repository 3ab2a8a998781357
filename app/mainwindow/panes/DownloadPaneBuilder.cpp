/*
 * Builds the offline download page and joins it to the rest of the window through hooks. The pane
 * asks the hooks for the view's box, basemap and zoom, lets the user draw a box on the globe,
 * outlines the chosen area there and has saved archives opened. The globe's signals in turn keep
 * the pane up to date. The action and the command line both go through openPane(), so the pane
 * must have been built before either is used. The main window's part at the end fills the hooks
 * and forwards its calls.
 */
#include "app/mainwindow/panes/DownloadWiring.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/owners/StatusBarOwner.h"
#include "app/mainwindow/owners/ArchiveSources.h"
#include "app/mainwindow/panes/ReferenceOverlaysWiring.h"

#include "app/globe/GlobeView.h"
#include "app/kit/SidePanel.h"
#include "app/workbench/GisWorkbench.h"
#include "app/workbench/WorkbenchDrawing.h"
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

DownloadWiring::DownloadWiring(DownloadWiringHooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {}

void DownloadWiring::buildAction()
{
    QAction *download = m_hooks.makeAction(tr("&Download Area…"));
    decorateAction(download, "download_for_offline", tr("Download Area"),
                   tr("Save an area's basemap and terrain to use without a connection"));
    connect(download, &QAction::triggered, this, &DownloadWiring::openPane);
}

vesk::offline::ui::DownloadAreaPane *DownloadWiring::buildPane(QWidget *parent)
{
    globe::GlobeView *const globeView = m_hooks.globe;
    vesk::offline::ui::DownloadAreaHooks hooks;
    hooks.viewBox = [globeView]() -> std::optional<vesk::offline::GroundBox> {
        globe::GlobeView *globe = globeView;
        const double m = globe->metresPerPixel();
        // Written as a negated test so that NaN is refused along with zero and negative scales;
        // the pane then gets no box.
        if (!(m > 0))
            return std::nullopt;
        const double lat = globe->latitude();
        const double lon = globe->longitude();
        // Half the view's height in degrees, at most 3, so the box never spans more than 6
        // degrees. A view 1000 pixels high at 100 metres per pixel gives 50000 / 111320, about
        // 0.45 degrees each way.
        const double h = std::min(3.0, globe->height() * m * 0.5 / kMetresPerDegree);
        // A degree of longitude shrinks with the cosine of the latitude, so at 60 degrees the same
        // 1000 pixels give about 0.9 degrees each way. The floor of 0.05 keeps the divisor away
        // from zero near the poles.
        const double w =
            std::min(3.0, globe->width() * m * 0.5 / (std::max(0.05, std::cos(lat * kPi / 180.0)) * kMetresPerDegree));
        vesk::offline::GroundBox box;
        box.south = std::max(-85.0, lat - h);
        box.west = lon - w;
        box.north = std::min(85.0, lat + h);
        box.east = lon + w;
        return box;
    };
    hooks.drawBox = [this, globeView](std::function<void(const vesk::offline::GroundBox &)> done) {
        auto tool = std::make_shared<workbench::DrawInteraction>(
            m_hooks.workbench->parts().drawing->toolSurface(), workbench::DrawKind::Rectangle,
            [globeView, done](workbench::DrawKind, vesk::gis::Geometry geometry, double) {
                const vesk::gis::Bounds bounds = vesk::gis::boundsOf(geometry);
                vesk::offline::GroundBox box;
                box.south = bounds.minY;
                box.west = bounds.minX;
                box.north = bounds.maxY;
                box.east = bounds.maxX;
                // The box is handed over before the tool is taken off the globe.
                if (done)
                    done(box);
                // The tool goes once its finish has returned.
                QTimer::singleShot(0, globeView, [globeView] { globeView->setInteraction(nullptr); });
            });
        globeView->setInteraction(tool);
    };
    hooks.showBox = [globeView](const std::optional<vesk::offline::GroundBox> &box) {
        globe::GlobeView *globe = globeView;
        // The four corners run round the box from the south-west, by the west side to the north;
        // no box removes the outline.
        if (box)
            globe->engine()->setAreaOutline(std::vector<vesk::map::engine::GeoPoint>{{box->south, box->west, std::nullopt},
                                                                                     {box->north, box->west, std::nullopt},
                                                                                     {box->north, box->east, std::nullopt},
                                                                                     {box->south, box->east, std::nullopt}});
        else
            globe->engine()->setAreaOutline(std::nullopt);
        globe->update();
    };
    hooks.basemapId = [globeView] { return globeView->basemapId(); };
    hooks.viewZoom = [globeView] {
        globe::GlobeView *globe = globeView;
        const double m = globe->metresPerPixel();
        if (!(m > 0))
            return 10;
        // Each halving of the metres per pixel adds one zoom level. At the equator 152.87 metres
        // per pixel gives a ratio of 1024 and so zoom 10; at 60 degrees latitude the cosine halves
        // the ratio, which gives 9.
        return int(std::lround(std::log2(std::cos(globe->latitude() * kPi / 180.0) * 156543.03392 / m)));
    };
    ArchiveSources *archives = m_hooks.archives;
    hooks.openSaved = [archives](const QString &path, bool terrain) {
        const bool opened = terrain ? archives->openTerrainArchiveFile(path) : archives->openMapArchiveFile(path);
        // A file is remembered only after it has opened, under the key of its kind.
        if (opened)
            archives->rememberArchive(terrain ? QStringLiteral("archives/terrain") : QStringLiteral("archives/maps"), path);
    };
    hooks.log = m_hooks.log;
    hooks.setStatus = m_hooks.setStatus;
    // The address hooks are written into the same struct, so this has to come before it is moved
    // into the pane.
    m_hooks.fillAddressHooks(hooks);
    hooks.storeSetting = m_hooks.storeSetting;

    m_pane = new vesk::offline::ui::DownloadAreaPane(std::move(hooks), parent);
    m_pane->setObjectName(QStringLiteral("DownloadAreaPane"));
    connect(m_pane, &vesk::offline::ui::DownloadAreaPane::allDone, this, [this](bool ok) {
        // One failed run keeps the flag set, even when later runs succeed.
        m_failed = m_failed || !ok;
        // A picture run has no one to read the status line: its failure goes to the log.
        if (!ok && m_hooks.shotMode())
            qWarning("%s", qUtf8Printable(m_hooks.statusText()));
    });
    connect(globeView, &globe::GlobeView::viewChanged, m_pane, &vesk::offline::ui::DownloadAreaPane::followView);
    connect(globeView, &globe::GlobeView::tileActivity, m_pane, [this] { m_pane->followView(); });
    connect(globeView, &globe::GlobeView::basemapChanged, m_pane, [this] {
        // A hidden pane is left alone, since openPane() refreshes it when it is shown.
        if (m_pane->isVisible())
            m_pane->refresh();
    });
    return m_pane;
}

void DownloadWiring::openPane()
{
    m_hooks.showSidePage(m_page);
    m_pane->refresh();
}

void DownloadWiring::setAddresses(bool on) { m_pane->setAddresses(on); }

// Can be asked before the pane is built, and then answers false.
bool DownloadWiring::isRunning() const { return m_pane && m_pane->isBusy(); }

bool DownloadWiring::startDownloadArea(const QString &boxText, const QString &zooms, const QString &basemap,
                                       const QString &terrain, const QString &folder)
{
    const QStringList parts = boxText.split(QLatin1Char(','));
    if (parts.size() != 4)
        return false;
    double edges[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // The C locale reads a point as the decimal sign whatever the system's language; "inf" and
        // "nan" are refused below. All four numbers are checked before the page opens, so a bad
        // box leaves the pane as it was.
        edges[i] = QLocale::c().toDouble(parts[i].trimmed(), &ok);
        if (!ok || !std::isfinite(edges[i]))
            return false;
    }
    openPane();
    vesk::offline::GroundBox box;
    // Any two opposite corners will do: "50,10,48,12" becomes south 48, north 50, west 10 and east
    // 12.
    box.south = std::min(edges[0], edges[2]);
    box.north = std::max(edges[0], edges[2]);
    box.west = std::min(edges[1], edges[3]);
    box.east = std::max(edges[1], edges[3]);
    m_pane->useBox(box);
    // "none" selects an empty id, while an empty argument keeps the pane's present choice.
    if (basemap == QLatin1String("none"))
        m_pane->selectBasemap(QString());
    else if (!basemap.isEmpty())
        m_pane->selectBasemap(basemap);
    const QStringList range = zooms.split(QLatin1Char('-'));
    // "5-12" sets zooms 5 and 12; a text without exactly one dash leaves the pane's zooms
    // unchanged.
    if (range.size() == 2)
        m_pane->setZooms(range[0].trimmed().toInt(), range[1].trimmed().toInt());
    // An empty text keeps the pane's terrain setting; anything but "off" turns terrain on with
    // that number as its zoom.
    if (terrain == QLatin1String("off"))
        m_pane->setTerrain(false, 0);
    else if (!terrain.isEmpty())
        m_pane->setTerrain(true, terrain.trimmed().toInt());
    if (!folder.isEmpty())
        m_pane->setFolder(QFileInfo(folder).absoluteFilePath());
    return m_pane->startDownload(false);
}

// ---- in the window ----

void MainWindow::buildDownloadOwner()
{
    // The globe, workbench and archive pointers are copied here, so those objects must exist
    // before this runs. The other hooks call back into the window when they are used.
    DownloadWiringHooks hooks;
    hooks.globe = m_globe;
    hooks.workbench = m_workbench;
    hooks.archives = m_archives.get();
    hooks.makeAction = [this](const QString &text) { return makeAction(text); };
    hooks.fillAddressHooks = [this](vesk::offline::ui::DownloadAreaHooks &paneHooks) {
        // Passes a getter, so the overlays are looked up when it is called and not when this hook
        // is set.
        ReferenceOverlaysWiring::fillAddressSaveHooks([this] { return referenceOverlays(); }, paneHooks);
    };
    hooks.showSidePage = [this](int page) { showSidePage(page); };
    hooks.shotMode = [this] { return m_shotMode; };
    // Gives an empty text while there is no status bar owner.
    hooks.statusText = [this] { return m_status ? m_status->statusText() : QString(); };
    hooks.setStatus = [this](const QString &text) { setStatus(text); };
    hooks.log = [this](const QString &text) { log(text); };
    hooks.storeSetting = [this](const QString &key, const QVariant &value) { storeSetting(key, value); };
    m_download = new DownloadWiring(std::move(hooks), this);
}

void MainWindow::buildDownloadAction() { m_download->buildAction(); }
QWidget *MainWindow::buildDownloadPane(QWidget *parent) { return m_download->buildPane(parent); }
void MainWindow::openDownloadPane() { m_download->openPane(); }
bool MainWindow::isDownloadRunning() { return m_download->isRunning(); }

} // namespace vesk::app::mainwindow

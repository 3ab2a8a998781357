// What survives a restart: geometry, panes, basemap, camera, the viewshed's
// parameters and the ribbon's collapsed state. Every write goes through
// storeSetting or saveLayout, and none happens while keepSettings is off;
// reads are never gated.
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/panes/AnalysisPanes.h"
#include "app/mainwindow/owners/GlobeCommands.h"

#include "app/globe/GlobeArchives.h"
#include "app/globe/GlobeView.h"
#include "app/globe/panes/ViewshedPane.h"
#include "app/kit/Ribbon.h"
#include "app/kit/SidePanel.h"
#include "app/shell/StartLocation.h"
#include "app/workbench/GisWorkbench.h"
#include "map/overlays/keys/MapKeys.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QSettings>
#include <QSplitter>

#include <cmath>

namespace vesk::app::mainwindow {
namespace {

// Carries the window's state between runs through QSettings. On the way out, saveState writes the
// layout and then the workbench session. On the way in, restoreLayout brings back the window, the
// archives, the basemap, the camera and the viewshed, while restoreShell brings back the ribbon
// and the session, once. Stored values are treated as possibly damaged: numbers pass through
// helpers that give nothing for unusable ones, and the caller picks the fallback. openNearUser
// moves the camera to a looked-up place unless the user has acted first.
constexpr int kLayoutVersion = 4;

// A stored number, or nothing when the key is missing or does not read as a
// finite number (a damaged store falls back to the defaults).
std::optional<double> storedNumber(const QSettings &settings, const QString &key)
{
    if (!settings.contains(key))
        return std::nullopt;
    bool ok = false;
    const double value = settings.value(key).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A stored switch, or nothing when the key is missing or holds anything
// but a truth value.
std::optional<bool> storedSwitch(const QSettings &settings, const QString &key)
{
    if (!settings.contains(key))
        return std::nullopt;
    const QVariant value = settings.value(key);
    // Some settings backends hand a stored bool back as text, so both forms are handled.
    // QVariant's own conversion would take nearly any non-empty text, "maybe" for example, as
    // true.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// Shared by storeViewshedSettings and restoreLayout, so a changed key would lose the stored value.
// The radius key also tells restoreLayout whether there is anything to restore.
const QString kViewshedRadius = QStringLiteral("viewshed/radiusM");
const QString kViewshedObserver = QStringLiteral("viewshed/observerM");
const QString kViewshedTarget = QStringLiteral("viewshed/targetM");
const QString kViewshedRadio = QStringLiteral("viewshed/radio");

} // namespace

void MainWindow::storeSetting(const QString &key, const QVariant &value)
{
    if (!keepSettings)
        return;
    QSettings().setValue(key, value);
}

void MainWindow::storeViewshedSettings()
{
    const globe::GlobeView::ViewshedSettings &settings = m_globe->viewshedSettings();
    storeSetting(kViewshedRadius, settings.radiusM);
    storeSetting(kViewshedObserver, settings.observerM);
    storeSetting(kViewshedTarget, settings.targetM);
    storeSetting(kViewshedRadio, settings.radio);
}

void MainWindow::saveLayout()
{
    QSettings settings;
    settings.setValue(QStringLiteral("layout/version"), kLayoutVersion);
    settings.setValue(QStringLiteral("layout/geometry"), saveGeometry());
    // Full screen is stored as maximized, and startsMaximized reads this one flag for both.
    settings.setValue(QStringLiteral("layout/maximized"), isMaximized() || isFullScreen());
    // isHidden tells whether the panel itself was hidden. isVisible would also be false whenever
    // the window around it is not showing.
    settings.setValue(QStringLiteral("layout/contents"), !m_shell.contentsPanel->isHidden());
    // While the side area is hidden its width says nothing useful, so the last stored width stays
    // in place.
    if (!m_shell.sideSplitter->isHidden())
        settings.setValue(QStringLiteral("layout/sideWidth"), m_shell.sideSplitter->width());
    settings.remove(QStringLiteral("layout/taskWidth"));
    settings.remove(QStringLiteral("layout/state"));
    settings.setValue(QStringLiteral("map/basemap"), m_globe->basemapId());
    settings.setValue(QStringLiteral("map/terrainArchives"), m_globe->terrainArchivePaths());
    // These five keys are read back together, and restoreLayout takes the range as the sign that a
    // camera was stored.
    settings.setValue(QStringLiteral("globe/lat"), m_globe->latitude());
    settings.setValue(QStringLiteral("globe/lon"), m_globe->longitude());
    settings.setValue(QStringLiteral("globe/range"), m_globe->range());
    settings.setValue(QStringLiteral("globe/heading"), m_globe->heading());
    settings.setValue(QStringLiteral("globe/pitch"), m_globe->pitch());
}

void MainWindow::restoreLayout()
{
    QSettings settings;
    if (settings.contains(QStringLiteral("layout/geometry")))
        restoreGeometry(settings.value(QStringLiteral("layout/geometry")).toByteArray());
    bool contents = true;
    // A missing version reads as 0 and so does not match. On a mismatch only the panel state and
    // side width are ignored; geometry, basemap and camera are still restored.
    if (settings.value(QStringLiteral("layout/version")).toInt() == kLayoutVersion) {
        contents = settings.value(QStringLiteral("layout/contents"), true).toBool();
        // A stored 900 becomes 640, a stored 100 becomes 240, and a missing or unreadable width
        // becomes 290.
        const int side = std::clamp(int(storedNumber(settings, QStringLiteral("layout/sideWidth")).value_or(290)), 240, 640);
        m_shell.mainSplitter->setSizes({1000, side});
    }
    setContentsVisible(contents);
    // Runs before the basemap is set because the stored basemap id can name an archive, which has
    // to be reopened first.
    restoreArchives(settings);
    if (settings.contains(QStringLiteral("map/basemap")))
        m_globe->setBasemap(settings.value(QStringLiteral("map/basemap")).toString());

    // Stays false when no range is stored or the position is out of bounds.
    m_hasSavedView = false;
    const auto range = storedNumber(settings, QStringLiteral("globe/range"));
    // Without a range the camera is left alone. With one, other missing or unreadable values count
    // as 0.
    if (range) {
        const double lat = storedNumber(settings, QStringLiteral("globe/lat")).value_or(0.0);
        const double lon = storedNumber(settings, QStringLiteral("globe/lon")).value_or(0.0);
        const double heading = storedNumber(settings, QStringLiteral("globe/heading")).value_or(0.0);
        const double pitch = storedNumber(settings, QStringLiteral("globe/pitch")).value_or(0.0);
        // A damaged camera leaves the globe its own start view.
        if (std::abs(lat) <= 90.0 && std::abs(lon) <= 360.0) {
            // A stored view equal to the default one is still applied but does not count as saved.
            m_hasSavedView = !globe::GlobeView::isDefaultView(lat, lon, *range);
            m_globe->setView(lat, lon, *range, heading, pitch);
        }
    }

    if (settings.contains(kViewshedRadius)) {
        // Each value that does not read as one the viewshed can use (a
        // number, a radius above 0, heights not below the ground, a truth
        // value) falls back to its default.
        const globe::GlobeView::ViewshedSettings defaults;
        // The flag picks the lower bound: a stored radius of 0 is replaced by the default, while
        // an observer height of 0 is kept.
        const auto number = [&settings](const QString &key, double fallback, bool aboveZero) {
            const auto value = storedNumber(settings, key);
            return value && (aboveZero ? *value > 0.0 : *value >= 0.0) ? *value : fallback;
        };
        globe::GlobeView::ViewshedSettings viewshed;
        viewshed.radiusM = number(kViewshedRadius, defaults.radiusM, true);
        viewshed.observerM = number(kViewshedObserver, defaults.observerM, false);
        viewshed.targetM = number(kViewshedTarget, defaults.targetM, false);
        viewshed.radio = storedSwitch(settings, kViewshedRadio).value_or(defaults.radio);
        m_globe->setViewshedSettings(viewshed);
        // The pane may not exist. The globe already has the values by then, and the pane is given
        // the same ones so that the two agree.
        if (globe::panes::ViewshedPane *pane = m_analysis->viewshedPane())
            pane->setSettings(viewshed);
    }
}

void MainWindow::restoreArchives(const QSettings &settings)
{
    // A missing file is reported and skipped, so the remaining archives still get their turn.
    const auto reopen = [this](const QString &path, bool map) {
        if (!QFileInfo(path).isFile()) {
            setStatus(map ? tr("The map archive %1 of the last session was not found; it was not opened again.")
                                .arg(QDir::toNativeSeparators(path))
                          : tr("The terrain archive %1 of the last session was not found; it was not opened again.")
                                .arg(QDir::toNativeSeparators(path)));
            return;
        }
        // Each says why when the file is there but cannot be used.
        if (map)
            openMapArchiveFile(path);
        else
            openTerrainArchiveFile(path);
    };
    for (const QString &path : settings.value(QStringLiteral("map/terrainArchives")).toStringList())
        reopen(path, false);
    // An id that does not stand for an archive gives an empty path, and nothing is reopened for
    // it.
    const QString archive = globe::archivePathOfId(settings.value(QStringLiteral("map/basemap")).toString());
    if (!archive.isEmpty())
        reopen(archive, true);
}

void MainWindow::restoreShell()
{
    if (m_restoredShell)
        return;
    // Set before the work below, so a second call returns at once even if it comes while the first
    // is still running.
    m_restoredShell = true;
    // Provider keys an earlier version left in plain settings are sealed now,
    // not only when their basemap is next chosen.
    m_mapKeys->migratePlainKeys();
    m_shell.ribbon->setCollapsed(QSettings().value(QStringLiteral("shell/ribbonCollapsed"), false).toBool());
    m_workbench->restoreSession();
}

// With nothing stored, as on a first start, the answer is true.
bool MainWindow::startsMaximized() const { return QSettings().value(QStringLiteral("layout/maximized"), true).toBool(); }

void MainWindow::saveState()
{
    // saveLayout does not look at this switch itself, so the check has to come before the call.
    if (!keepSettings)
        return;
    saveLayout();
    m_workbench->saveSession();
}

void MainWindow::openNearUser()
{
    // Notes whether the user touches the map before the answer comes.
    class TouchWatch : public QObject {
    public:
        using QObject::QObject;
        bool touched = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::Wheel:
            case QEvent::TouchBegin:
            case QEvent::KeyPress: touched = true; break;
            default: break;
            }
            // Returning false lets the event go on to the globe; the filter only takes note of it.
            return false;
        }
    };
    // Parented to the window, so it is freed with the window if the answer never comes.
    auto *watch = new TouchWatch(this);
    m_globe->installEventFilter(watch);
    auto *location = new shell::StartLocation(this);
    m_startLookup = location;
    location->lookup(
        [this, watch, location](std::optional<shell::StartPlace> place) {
            // The clean-up comes before the early return, so it happens whatever the answer is.
            // deleteLater is used because this callback may be running from inside the lookup
            // object.
            m_globe->removeEventFilter(watch);
            watch->deleteLater();
            location->deleteLater();
            // The camera moves only if a place was found, the user has neither touched the map nor
            // chosen a view meanwhile, and shot mode is off.
            if (!place || watch->touched || m_globeCommands->viewChosen() || m_shotMode)
                return;
            m_globe->setView(place->lat, place->lon, place->rangeM, 0.0, -90.0);
            if (!place->label.isEmpty())
                log(tr("Opened over your area (%1). The map remembers your view from now on.").arg(place->label));
        },
        4000);
}

} // namespace vesk::app::mainwindow

/*
 * Recorder stands in for the window behind the command owners. It builds hook sets whose functions
 * write each request as a line of text into shared lists, so a test can compare both content and
 * order. Archive opening is simulated: paths listed as usable get a fixed listing and others are
 * refused. Settings are the exception, being really written as well as recorded.
 */
#pragma once

// Recording hooks for the window's command owners: every call they make to
// the globe, the layers panel, the basemap menu and the tilesets, and every
// sentence for the status line and the log, in order. Settings go straight
// to QSettings (the test's private home).
#include "app/mainwindow/owners/ArchiveSources.h"
#include "app/mainwindow/owners/GlobeCommands.h"

#include <QSettings>
#include <QStringList>

namespace vesk::test {

using vesk::app::mainwindow::ArchiveSourceHooks;
using vesk::app::mainwindow::GlobeCommandHooks;
using vesk::map::engine::GeoPoint;

// Points are joined as "lat lon" pairs, for example "1.5 2;3 4", and an empty path gives an empty
// string. Numbers keep six significant digits, so 12.3456789 is recorded as 12.3457.
inline QString pointsText(const std::vector<GeoPoint> &path)
{
    QStringList parts;
    for (const GeoPoint &p : path)
        parts << QString::number(p.lat) + ' ' + QString::number(p.lon);
    return parts.join(';');
}

// Everything the owners and the window were asked to do, and what the
// status line and the log were told, in order.
struct Recorder {
    QStringList calls;
    QStringList status;
    QStringList log;
    // The latest sentence only. A refused archive sets it without adding to the status list.
    QString lastStatus;
    // The archives the globe accepts; any other path is refused.
    QStringList usable;

    // The hooks hold a pointer to this recorder, so it must outlive them and stay where it is.
    GlobeCommandHooks globeHooks()
    {
        GlobeCommandHooks h;
        h.goTo = [this](double lat, double lon) { calls << QString("goTo %1 %2").arg(lat).arg(lon); };
        // A value that was not given is written as "-", so a range of 500 alone gives "camera 500
        // -".
        h.setRangeAndPitch = [this](std::optional<double> range, std::optional<double> pitch) {
            calls << QString("camera %1 %2").arg(range ? QString::number(*range) : "-", pitch ? QString::number(*pitch) : "-");
        };
        h.setBasemap = [this](const QString &id) {
            // Each basemap is reported as accepted, so a refusal cannot be tested with this hook.
            calls << "basemap " + id;
            return true;
        };
        h.inspectPoint = [this](double lat, double lon) { calls << QString("inspect %1 %2").arg(lat).arg(lon); };
        h.viewshedFrom = [this](double lat, double lon) { calls << QString("viewshed %1 %2").arg(lat).arg(lon); };
        h.measurePath = [this](vesk::geo::MeasureMode mode, const std::vector<GeoPoint> &path) {
            calls << QString("measure %1 %2").arg(int(mode)).arg(pointsText(path));
        };
        h.profileAlong = [this](const std::vector<GeoPoint> &path) { calls << "profile " + pointsText(path); };
        h.setStatus = [this](const QString &text) {
            status << text;
            lastStatus = text;
        };
        h.log = [this](const QString &text) { log << text; };
        return h;
    }

    ArchiveSourceHooks archiveHooks()
    {
        ArchiveSourceHooks h;
        // The hooks below copy this helper, so they still work after archiveHooks has returned.
        const auto open = [this](const QString &path, const char *kind) -> std::optional<vesk::app::globe::ArchiveListing> {
            // Recorded before the path is checked, so refused attempts appear in the calls too.
            calls << QString("%1 %2").arg(kind, path);
            if (!usable.contains(path)) {
                lastStatus = "cannot use " + path;
                return std::nullopt;
            }
            vesk::app::globe::ArchiveListing listing;
            listing.title = "Valley";
            listing.details = "1.0 MB · z0–12 · png";
            listing.path = path;
            // Both "map" and "map-choice" get an id such as "archive:/a.x" for the path "/a.x";
            // terrain gets an empty one.
            listing.id = QString(kind).startsWith("map") ? "archive:" + path : QString();
            return listing;
        };
        // The use flag survives only as the kind in the recorded line: "map" when true,
        // "map-choice" when false.
        h.openMap = [open](const QString &path, bool use) { return open(path, use ? "map" : "map-choice"); };
        h.openTerrain = [open](const QString &path) { return open(path, "terrain"); };
        h.removeFromGlobe = [this](const QString &path) { calls << "unload " + path; };
        h.showRow = [this](const QString &path, const QString &id, const QString &name, const QString &details) {
            calls << QString("row %1 [%2] %3 (%4)").arg(path, id, name, details);
        };
        h.removeRow = [this](const QString &path) { calls << "unrow " + path; };
        h.offerBasemap = [this](const QString &id, const QString &name) { calls << "choice " + id + " " + name; };
        h.withdrawBasemap = [this](const QString &id) { calls << "unchoice " + id; };
        h.restoreTilesets = [this] { calls << "tilesets"; };
        h.forgetTilesetToken = [this](const QString &source) { calls << "untoken " + source; };
        h.setStatus = [this](const QString &text) {
            status << text;
            lastStatus = text;
        };
        h.log = [this](const QString &text) { log << text; };
        h.storeSetting = [this](const QString &key, const QVariant &value) {
            // Only the key is recorded; a test that needs the value reads it back from QSettings.
            calls << "store " + key;
            QSettings().setValue(key, value);
        };
        return h;
    }
};

} // namespace vesk::test

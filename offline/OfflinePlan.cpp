/*
 * Turns a ground box, zoom limits and a basemap into tile counts, size texts and filled-in
 * download jobs. The counts feed estimateText and confirmationText, and the job builders take the
 * same box and zooms, so what the user is told and what is queued stay in step. Nothing here uses
 * the network or keeps state between calls. archivePath looks at the disk to find a free file
 * name, and both job builders get their target path from it.
 */
#include "offline/OfflinePlan.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

#include "gis/TileMath.h"
#include "offline/OfflineServices.h"

namespace vesk::offline {

namespace {

QString number(qint64 value) { return QLocale().toString(value); }

// QString::number ignores the locale, so sizes and coordinates keep a decimal point, while
// number() groups digits the user's way.
QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

} // namespace

QString sizeText(qint64 bytes)
{
    // The limits are exact powers of 1,024: 1023 bytes stay "1023 B" and 1024 become "1.0 KB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(fixed(static_cast<double>(bytes) / 1024.0, 1));
    if (bytes < 1073741824)
        return QStringLiteral("%1 MB").arg(fixed(static_cast<double>(bytes) / 1048576.0, 1));
    return QStringLiteral("%1 GB").arg(fixed(static_cast<double>(bytes) / 1073741824.0, 2));
}

QString areaText(const std::optional<GroundBox> &box)
{
    if (!box)
        return QStringLiteral("No area yet.");
    const double kmPerDegree = 111.32;
    // A degree of longitude shrinks with the cosine of the latitude, taken here at the middle of
    // the box. A box one degree wide centred on 60° north has a cosine of 0.5 and shows 55.7 km,
    // against 111.3 km for one degree of height.
    const double mid = (box->north + box->south) / 2.0 * 3.14159265358979 / 180.0;
    const double width = std::cos(mid) * (box->east - box->west) * kmPerDegree;
    const double height = (box->north - box->south) * kmPerDegree;
    return QStringLiteral("SW  %1, %2\nNE  %3, %4\n%5 × %6 km")
        .arg(fixed(box->south, 4), fixed(box->west, 4), fixed(box->north, 4), fixed(box->east, 4), fixed(width, 1),
             fixed(height, 1));
}

QString automaticAreaName(const QString &base, int fromZoom, int toZoom)
{
    return QStringLiteral("%1 · area · z%2–%3").arg(base).arg(fromZoom).arg(toZoom);
}

QString estimateText(qint64 map, qint64 terrain, qint64 addresses, bool hasBox)
{
    if (map + terrain + addresses <= 0)
        return hasBox ? QStringLiteral("Choose a basemap or terrain to save.") : QStringLiteral("Draw an area first.");
    // For 1,000 map and 100 terrain tiles this is (1,500 + 3,000) × 4,096 = 18,432,000 bytes,
    // shown as 17.6 MB. Address tiles add to the size but not to the bold tile count; they get a
    // line of their own.
    const qint64 bytes = (terrain * 15 + map * 3) * 4096 + addresses * kAddressTileBytes;
    QString text = QStringLiteral("<b>%1</b> tiles · about <b>%2</b>").arg(number(map + terrain), sizeText(bytes));
    if (map > 0 && terrain > 0)
        text += QStringLiteral("<br>%1 map, %2 terrain").arg(number(map), number(terrain));
    if (addresses > 0)
        text += QStringLiteral("<br>plus %1 address tiles").arg(number(addresses));
    if (map + terrain > kLargeDownloadTiles) {
        text += QStringLiteral("<br><span style=\"color:%1\">Large download — several minutes and significant "
                               "data and storage.</span>")
                    .arg(QColor(178, 148, 98).name());
    }
    return text;
}

QString confirmationText(const QString &mapTitle, int fromZoom, int toZoom, int terrainZoom, qint64 map, qint64 terrain,
                         qint64 addresses)
{
    const QString mapLine = map > 0 ? QStringLiteral("Map: %1, zoom %2–%3").arg(mapTitle).arg(fromZoom).arg(toZoom) : QString();
    // The line break is added only when a map line stands before it, so a terrain-only question
    // gets no stray blank line.
    const QString terrainLine =
        terrain > 0 ? QStringLiteral("%1Terrain: zoom 0–%2").arg(map > 0 ? QStringLiteral("\n") : QString()).arg(terrainZoom)
                    : QString();
    QString text =
        QStringLiteral("Download the selected area?\n\n%1 tiles (about %2)\n%3%4\n\n"
                       "It downloads in the background; you can keep using the map.")
            .arg(number(map + terrain), sizeText(map * kMapTileBytes + terrain * kTerrainTileBytes), mapLine, terrainLine);
    if (addresses > 0)
        text += QStringLiteral("\n\nAlso saves address points: %1 tiles.").arg(number(addresses));
    return text;
}

qint64 planMapTiles(const std::optional<GroundBox> &box, bool haveBasemap, int fromZoom, int toZoom)
{
    if (!box || !haveBasemap)
        return 0;
    // A last zoom below the first counts as the first alone: 12 to 9 counts zoom 12.
    // mapDownloadJob applies the same rule, which keeps the count and the job equal.
    return gis::countTiles(*box, fromZoom, std::max(fromZoom, toZoom));
}

qint64 planTerrainTiles(const std::optional<GroundBox> &box, bool terrainOn, int terrainZoom)
{
    if (!box || !terrainOn)
        return 0;
    return gis::countTiles(*box, 0, terrainZoom);
}

QString archivePath(const QString &folder, const QString &name)
{
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    QString clean = name;
    for (QChar &c : clean) {
        if (forbidden.contains(c))
            c = QLatin1Char('-');
    }
    clean = clean.trimmed();
    if (clean.isEmpty())
        clean = QStringLiteral("Offline area");
    const QDir dir(folder);
    QString path = dir.filePath(clean + QStringLiteral(".pmtiles"));
    // A name another download is still writing is taken as well.
    const auto taken = [](const QString &candidate) {
        return QFileInfo::exists(candidate) || QFileInfo::exists(AreaDownloader::temporaryPath(candidate));
    };
    // Tries the plain name, then "(2)", "(3)" and so on until one is free. Nothing is created
    // here, so the name is not reserved for the caller.
    for (int n = 2; taken(path); ++n)
        path = dir.filePath(QStringLiteral("%1 (%2).pmtiles").arg(clean).arg(n));
    return path;
}

DownloadJob mapDownloadJob(const QString &name, const GroundBox &box, int fromZoom, int toZoom, const PlanBasemap &basemap,
                           const QString &folder)
{
    DownloadJob job;
    job.name = name;
    job.urlTemplate = areaTileTemplate(basemap.urlTemplate);
    job.attribution = basemap.attribution;
    job.box = box;
    job.minZoom = fromZoom;
    job.maxZoom = std::max(fromZoom, toZoom);
    job.path = archivePath(folder, name);
    job.terrain = false;
    job.tileType = 0;
    return job;
}

DownloadJob terrainDownloadJob(const QString &name, bool afterMapJob, const GroundBox &box, int terrainZoom, const QString &today,
                               const QString &folder)
{
    DownloadJob job;
    job.name = QStringLiteral("Terrain DEM %1").arg(today);
    job.urlTemplate = terrainTileTemplate();
    job.attribution = terrainAttribution();
    job.box = box;
    job.minZoom = 0;
    job.maxZoom = terrainZoom;
    // Both paths of a run are chosen before either archive exists, so the disk check cannot keep
    // them apart; the " terrain" suffix does. Without a map job the dated name is used.
    job.path = archivePath(folder, afterMapJob ? name + QStringLiteral(" terrain") : job.name);
    job.terrain = true;
    job.tileType = 4;
    return job;
}

QString defaultOfflineFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("offline"));
}

} // namespace vesk::offline

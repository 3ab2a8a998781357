#pragma once

// The arithmetic and texts of an offline area before anything is fetched:
// tile counts, the size estimate, the texts the download pane shows, the
// jobs it hands to the area downloader and the archive file names.

#include <QString>

#include <optional>

#include "offline/AreaDownloader.h"

namespace vesk::offline {

// Estimated bytes per tile.
inline constexpr qint64 kMapTileBytes = 3 * 4096;
inline constexpr qint64 kTerrainTileBytes = 15 * 4096;
inline constexpr qint64 kAddressTileBytes = 92160;
// Map plus terrain tiles above this are a large download.
inline constexpr qint64 kLargeDownloadTiles = 50000;

// The basemap a map job saves: the catalogue entry's title, template and
// attribution.
struct PlanBasemap {
    QString title;
    QString urlTemplate;
    QString attribution;
};

// "%1 B", "%1 KB", "%1 MB" (one decimal) or "%1 GB" (two decimals), powers
// of 1,024, with a decimal point in any locale.
QString sizeText(qint64 bytes);

// "SW  s, w\nNE  n, e\nW × H km", or "No area yet." without a box.
QString areaText(const std::optional<GroundBox> &box);

// "<title> · area · z<from>–<to>".
QString automaticAreaName(const QString &base, int fromZoom, int toZoom);

// The rich-text estimate for the three counts (numbers in the default
// locale's notation).
QString estimateText(qint64 map, qint64 terrain, qint64 addresses, bool hasBox);

// The question asked before a download. `mapTitle`, the zooms and the
// counts as the pane holds them.
QString confirmationText(const QString &mapTitle, int fromZoom, int toZoom, int terrainZoom, qint64 map, qint64 terrain,
                         qint64 addresses);

// Tiles a map job of the box needs: 0 without a box or basemap.
qint64 planMapTiles(const std::optional<GroundBox> &box, bool haveBasemap, int fromZoom, int toZoom);
// Tiles the terrain job needs: 0 without a box or with terrain off.
qint64 planTerrainTiles(const std::optional<GroundBox> &box, bool terrainOn, int terrainZoom);

// A new archive's path in `folder`: `name` with \ / : * ? " < > | made "-",
// trimmed ("Offline area" when empty), ".pmtiles", and " (2)", " (3)" …
// before the extension while a file of that name, or the temporary archive
// of a download writing it, exists.
QString archivePath(const QString &folder, const QString &name);

// The jobs of a run. `name` is the trimmed name field; `today` the local
// date the terrain archive is named after.
DownloadJob mapDownloadJob(const QString &name, const GroundBox &box, int fromZoom, int toZoom, const PlanBasemap &basemap,
                           const QString &folder);
DownloadJob terrainDownloadJob(const QString &name, bool afterMapJob, const GroundBox &box, int terrainZoom, const QString &today,
                               const QString &folder);

// The default save folder: "offline" in the application's local data folder.
QString defaultOfflineFolder();

} // namespace vesk::offline

#pragma once

#include "map/engine/archives/TileArchive.h"

#include <QString>

#include <cstdint>

namespace vesk::app::globe {

// One opened map or terrain archive as the layers panel lists it: texts
// made from the archive's own ArchiveInfo.
struct ArchiveListing {
    QString title;       // file name without ".pmtiles"/".mbtiles", "_" and "-" runs as blanks
    QString details;     // "size · zMIN–MAX · type[ · vector]"
    QString attribution; // the archive's credit as plain text
    QString path;        // the file path as given
    QString id;          // "archive:" + path for a map archive, empty for terrain
    bool vector = false; // holds vector tiles
};

// The file an "archive:" basemap id names; empty for any other id.
QString archivePathOfId(const QString &id);

// Where the archive a saved project or session names is now: a relative
// path in `folder`, the saved file's own folder, when a file is there; else
// the path as saved when a file is there; empty when neither is a file.
QString locateSavedArchive(const QString &path, const QString &folder);

// "1023 B", "1.5 KB", "2.0 MB", "1.00 GB" (powers of 1024, C locale).
QString byteSizeText(quint64 bytes);

// "mvt", "png", "jpeg", "webp", "avif", or "unknown" for any other type.
QString tileTypeName(int type);

// The description of the archive at `path` from its summary; `id` stays empty
// and `vector` false for the caller to set.
ArchiveListing describeArchive(const QString &path, const vesk::map::engine::ArchiveInfo &summary);

} // namespace vesk::app::globe

#pragma once

// The imagery catalogue: public imagery, map and WMS sources shipped as the
// resource ":/data/imagery.json", read once per process, and the conversion
// of one source into a GIS document layer.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include "base/Result.h"
#include "gis/document/GisLayer.h"

namespace vesk::offline {

struct CatalogEntry {
    QString id;
    QString name; // the id when the document gives none
    QString type; // "tms" or "wms"
    QString category;
    QString description;
    QString urlTemplate;
    int minZoom = 0;
    int maxZoom = 19;
    bool best = false;
    bool overlay = false;
};

// The shared catalogue: loaded on first use, the same entries in the same
// order for the life of the process.
const std::vector<CatalogEntry> &catalogEntries();

// Reads the resource; an empty list when it is missing or not a JSON array.
std::vector<CatalogEntry> loadCatalogEntries();

// The entries of one catalogue document: tile ("tms") and WMS entries with
// a template, best first, then by name ignoring case, ties in document
// order. Text that is not a JSON array, or nests deeper than the JSON
// bound, gives an empty list.
std::vector<CatalogEntry> parseCatalogEntries(const QByteArray &json);

// "Aerial imagery", "Historic imagery", … for a category key; "Other" for
// the empty key.
QString imageryCategoryName(const QString &key);

// The layer that shows the entry, or a failure with one sentence naming the
// entry.
base::Result<vesk::gis::document::GisLayer> catalogEntryLayer(const CatalogEntry &entry);

} // namespace vesk::offline

#pragma once

// The spatial index of a GeoPackage feature table (the "gpkg_rtree_index"
// extension: an SQLite R*Tree named rtree_<table>_<geometry column> with its
// triggers), built in one pass over boxes known in advance instead of one
// tree insertion a feature. The tree is packed (sort-tile-recursive) into
// SQLite's own node format, so any reader of the file, SQLite's R*Tree
// module included, sees an ordinary index, and the triggers keep it up to
// date when another program edits the table later.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Result.h"

namespace vesk::gis {

// The box of one stored geometry, by the row's feature id.
struct IndexedBox {
    int64_t id = 0;
    double minX = 0.0;
    double maxX = 0.0;
    double minY = 0.0;
    double maxY = 0.0;
};

// One table to index: its name, geometry column and feature id column as
// the file holds them, and the box of every non-empty geometry in it.
// Boxes that are not finite, or whose minimum lies above its maximum, are
// not indexed (no box query can find them).
struct GeoPackageTableBoxes {
    std::string table;
    std::string geometryColumn;
    std::string idColumn;
    std::vector<IndexedBox> boxes;
};

// Adds the spatial index of every table in `tables` to the closed
// GeoPackage at `path`, all in one transaction: the R*Tree table, its
// rows, its triggers and the extension's entry (the extensions table is
// made when the file has none). A table that already has an index is
// refused. Names are quoted as identifiers, never run as SQL. Failures:
// "the spatial index could not be written" with SQLite's reason; the file
// is then left without the indexes (the transaction is rolled back). The
// commit does not wait for the disk: a caller that keeps the file flushes
// it (fsync) before it relies on it.
base::Status addGeoPackageSpatialIndexes(const std::string &path, const std::vector<GeoPackageTableBoxes> &tables);

} // namespace vesk::gis

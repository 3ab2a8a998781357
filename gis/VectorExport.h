#pragma once

#include <string>
#include <vector>

#include "base/Result.h"
#include "gis/FeatureSet.h"
#include "gis/GeoPackageIndex.h"

class GDALDataset;

namespace vesk::gis {

// One row of the vector format table that the file dialogs offer.
struct VectorFormat {
    std::string label;
    std::vector<std::string> extensions; // lower case, without the dot
    std::string driver;                  // the OGR driver name
    bool writable = false;               // exportVectorFile can write it
};

// The vector formats, in the order the dialogs list them.
const std::vector<VectorFormat> &vectorDrivers();

// Writes the sets to `path` in WGS84, the writer chosen by the extension.
// The file is written beside the target first and moved into place only
// when every layer was written, so a failed export leaves an existing file
// as it was. A GeoPackage's rows go in one transaction a layer and its
// spatial indexes are packed in one pass after them. A failure holds a
// short sentence.
base::Status exportVectorFile(const std::string &path, const std::vector<const FeatureSet *> &sets);

// exportVectorFile with one set.
base::Status exportFeatureSet(const std::string &path, const FeatureSet &set);

// The set as GeoJSON text; empty when it cannot be written.
std::string featureSetToGeoJson(const FeatureSet &set);

// Writes one set as the layer `name` of an open dataset made by the driver
// `driver`; a failure holds a short sentence. Given `indexBoxes`, a
// GeoPackage layer is written without GDAL's spatial index and the table's
// names and the box of every stored geometry land there instead, for
// `addGeoPackageSpatialIndexes` once the dataset is closed (other drivers
// leave it empty); without, GDAL indexes the layer itself.
base::Status writeLayer(GDALDataset &dataset, const std::string &driver, const FeatureSet &set, const std::string &name,
                        GeoPackageTableBoxes *indexBoxes = nullptr);

} // namespace vesk::gis

#pragma once

#include <string>
#include <vector>

#include "base/Result.h"
#include "gis/FeatureSet.h"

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
// as it was. A failure holds a short sentence.
base::Status exportVectorFile(const std::string &path, const std::vector<const FeatureSet *> &sets);

// exportVectorFile with one set.
base::Status exportFeatureSet(const std::string &path, const FeatureSet &set);

// The set as GeoJSON text; empty when it cannot be written.
std::string featureSetToGeoJson(const FeatureSet &set);

// Writes one set as the layer `name` of an open dataset made by the driver
// `driver`; a failure holds a short sentence.
base::Status writeLayer(GDALDataset &dataset, const std::string &driver, const FeatureSet &set, const std::string &name);

} // namespace vesk::gis

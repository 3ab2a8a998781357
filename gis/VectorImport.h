#pragma once

#include <string>
#include <vector>

#include "gis/ImportResult.h"

namespace vesk::gis {

// Reads every layer of a GDAL vector source (or only the layer named
// `layerFilter` when that is not empty) into feature sets in WGS84
// longitude/latitude, one set per geometry kind. `options` is a GDAL open
// option list (may be null; not taken over). A single-layer source is named
// `defaultName`; otherwise layers keep their own names.
ImportResult importVectorFile(
    const std::string &path, const std::string &defaultName, char **options, const std::string &layerFilter);

// Imports a file the user adds: KMZ and zip packages are searched for a
// data file, CSV and text tables get coordinate-column detection.
ImportResult openDataFile(const std::string &path);

// Imports one named layer of a source (a file or a service address), or
// every layer when `layerName` is empty.
ImportResult importSource(const std::string &address, const std::string &layerName);

// Imports pasted, downloaded or embedded text. The format comes from the
// extension of `nameHint`, else from the text (KML, GPX or GeoJSON). With
// `datesAsText`, GeoJSON values that look like dates stay texts, as written.
ImportResult importText(const std::string &text, const std::string &nameHint, bool datesAsText = false);

// The layer names of a source; a failure holds the reason and no list.
base::Result<std::vector<std::string>> listSourceLayers(const std::string &address);

} // namespace vesk::gis

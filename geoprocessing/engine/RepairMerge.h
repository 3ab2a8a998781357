#pragma once

// One layer from existing features, without cutting them against each
// other: invalid shapes repaired, or several layers of one kind merged.

#include <string>
#include <vector>

#include "geoprocessing/engine/OpResult.h"
#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// "<name> repaired": every feature whose geometry GEOS finds invalid made
// valid (only the parts of the layer's kind are kept), ids and values
// unchanged; features left with an empty geometry are dropped. One note:
// "<n> geometries repaired".
OpResult repairGeometries(const vesk::gis::FeatureSet &layer);

// The layers, in the order given, as one layer named `name` of the first
// layer's kind: the union of their fields by name (exact, else ignoring
// ASCII case; the first layer to bring a field gives its type), then
// "source" holding each feature's layer name; ids 1, 2, 3, ... across all.
// Errors for no layers and for layers of different kinds. Null entries
// count as no layer.
OpResult mergeLayers(const std::vector<const vesk::gis::FeatureSet *> &layers, const std::string &name);

} // namespace vesk::geoprocessing

#pragma once

// Regrouping features without changing shapes: dissolve unites the features
// that share a field's value (or all features) into one feature each;
// single parts splits every multipart feature into one feature per part.

#include "geoprocessing/engine/OpResult.h"
#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// "<name> dissolved" of the input's kind: one feature per group of features
// whose field value reads the same as text (valueToText; nulls and a field
// index of -1 give the empty text), groups in byte order of that text, ids
// 1, 2, 3, ...; fields: the dissolve field (when 0 <= fieldIndex < the field
// count) with the group's value, then "count" (features in the group).
// Error for a table without geometry.
OpResult dissolve(const vesk::gis::FeatureSet &layer, int fieldIndex);

// "<name> single part": one feature per polygon, line part or point, with
// the values of the feature it came from and ids 1, 2, 3, ...; points lose
// their altitude.
OpResult singleParts(const vesk::gis::FeatureSet &layer);

} // namespace vesk::geoprocessing

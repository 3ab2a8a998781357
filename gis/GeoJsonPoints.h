#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gis/FeatureSet.h"

namespace vesk::gis {

// Whether the bytes are UTF-8 as the standard defines it: no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool isStrictUtf8(std::string_view text);

// Whether writePointsGeoJson can write the set: a point set of at least one
// feature, each feature one point without altitude, every value null or of
// its field's type (text and dates as text), every text (names included)
// strict UTF-8. Other sets go through GDAL's writer.
bool isPlainPointSet(const FeatureSet &set);

// Writes a plain point set as GeoJSON that GDAL's reader reads back into the
// same set as the text featureSetToGeoJson gives: the same fields and types,
// nulls and missing values, text and feature order; numbers are written in
// their shortest exact form (coordinates and reals come back bit for bit).
// Feature ids are not written, as featureSetToGeoJson writes none. The text
// reaches `out` in pieces of about 1 MB; `out` returning false stops the
// writing. False when stopped or when the set is not a plain point set.
bool writePointsGeoJson(const FeatureSet &set, const std::function<bool(std::string_view)> &out);

} // namespace vesk::gis

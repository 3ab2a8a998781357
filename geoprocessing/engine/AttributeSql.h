#pragma once

// SQL over a layer's attribute table. The table is copied into a throw-away
// GDAL in-memory layer named "q" (no geometry column; feature id = position
// in the FeatureSet) and GDAL runs the user's text over that copy:
//  - selectWhere: a WHERE clause in OGR SQL ("pop > 10");
//  - evaluateExpression: one value per feature from an expression in GDAL's
//    SQLite dialect ("pop * 2", "upper(name)").
//
// Only the copied table is visible to the text. Expressions for the SQLite
// dialect are checked before GDAL sees them and refused when they could
// reach anything else: a semicolon or comment outside quotes, parentheses
// that do not match (a closing one would end the statement's wrapper), a
// name qualified with a dot (another data source or database), a table
// other than q, a function outside the plain SQL functions (no file, data
// source, extension or network functions), or a /vsi… path. Texts longer
// than maxExpressionBytes are refused.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Result.h"
#include "geoprocessing/engine/OpResult.h"
#include "gis/FeatureSet.h"

class GDALDataset;
class OGRLayer;

namespace vesk::geoprocessing {

inline constexpr std::size_t maxExpressionBytes = 64 * 1024;

// The in-memory copy of an attribute table: the dataset, owned by the
// caller (close it with GDALClose), and its layer "q".
struct MemoryLayer {
    GDALDataset *dataset = nullptr;
    OGRLayer *layer = nullptr;
};

// The in-memory copy of the attribute table as layer "q"; a failure holds a
// sentence and no dataset. Integer and Boolean fields become 64-bit
// integers, Double reals, Text and Date strings; null and non-finite values
// are set null.
base::Result<MemoryLayer> makeMemoryLayer(const vesk::gis::FeatureSet &set);

// The positions (ascending) of the features matching the OGR SQL clause; on
// failure the result's error is GDAL's message (or "the expression could
// not be read") and no indices. The result never holds a layer.
OpResult selectWhere(const vesk::gis::FeatureSet &set, const std::string &where, std::vector<std::int64_t> &indices);

// One value per feature of the SQLite-dialect expression, in feature order:
// integers as int64, reals as double, anything else as text, NULL as null.
// A failure, with a sentence, when the text is refused or GDAL cannot run
// it; its value then holds one null per feature.
base::Result<std::vector<vesk::gis::Value>> evaluateExpression(const vesk::gis::FeatureSet &set, const std::string &expression);

// Why the SQLite-dialect expression is refused before it reaches GDAL, or
// an empty text when it may run.
std::string refuseExpression(const std::string &expression);

} // namespace vesk::geoprocessing

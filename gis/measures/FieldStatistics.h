#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gis/measures/ColourRamps.h"
#include "gis/FeatureSet.h"

namespace vesk::gis::measures {

// The summary of one attribute field.
struct FieldStats {
    int64_t featureCount = 0;
    int64_t nullCount = 0;
    int64_t uniqueCount = 0; // distinct non-null values, compared by their text
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> sum;
    std::optional<double> mean;
    std::optional<double> median;
    std::optional<double> stdDev; // population standard deviation
    bool isNumeric = false;       // the field is Integer or Double
};

// How numbers are split into classes; the numbers are stored in styles.
enum class ClassMethod : int { EqualInterval = 0, Quantile = 1, NaturalBreaks = 2, StandardDeviation = 3 };

// Statistics of one field over every feature, or over the features at the
// listed indices (in list order; indices past the end are passed over).
FieldStats fieldStatistics(const FeatureSet &layer, int fieldIndex, const std::vector<std::size_t> *selection);

// The upper bound of each class, ascending, without repeats, the last one
// the largest value; fewer than `classes` when values repeat. Non-finite
// values are dropped; no values or fewer than one class give no breaks.
std::vector<double> classBreaks(std::vector<double> values, int classes, ClassMethod method);

// Fisher–Jenks natural breaks of ascending values, `classes` below their count.
std::vector<double> jenksBreaks(const std::vector<double> &sorted, int classes);

// The index of the first break not below the value; the last index for
// values above every break (and NaN); -1 without breaks.
int classOf(double value, const std::vector<double> &breaks);

// Entry index mod 20 of the fixed categorical palette.
Rgb categoricalColour(std::size_t index);

// The spreadsheet name of a zero-based column: 0 A, 25 Z, 26 AA, 701 ZZ,
// 702 AAA. A negative index is named as 0.
std::string columnLetters(int64_t index);

} // namespace vesk::gis::measures

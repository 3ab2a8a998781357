#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gis/FeatureSet.h"

namespace vesk::gis::measures {

// One distinct value of a field and how many features hold it.
struct ValueCount {
    Value value;
    int64_t count = 0;
};

// The field's values that convert to numbers, in feature order; an index
// outside the fields gives an empty list.
std::vector<double> numericValues(const FeatureSet &set, int fieldIndex);

// The distinct values of a field (by their text; nulls form one group of
// their own) with their counts, at most `limit` of them, sorted ascending
// with nulls last. Values first met after the limit is reached are neither
// listed nor counted.
std::vector<ValueCount> uniqueValues(const FeatureSet &set, int fieldIndex, std::size_t limit);

} // namespace vesk::gis::measures

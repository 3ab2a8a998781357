#pragma once

#include <vector>

#include "base/Result.h"
#include "gis/FeatureSet.h"

namespace vesk::gis {

// What an import produced: the sets in import order, or a sentence when
// the import failed as a whole; warnings hold one note for each layer or
// group of features that was left out, also beside a failure.
using ImportResult = base::Result<std::vector<FeatureSet>>;

} // namespace vesk::gis

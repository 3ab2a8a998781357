#pragma once

#include <string>
#include <vector>

#include "gis/FeatureSet.h"

namespace vesk::gis {

// What an import produced: the sets in import order, a sentence when the
// import failed as a whole, and one note for each layer or group of
// features that was left out.
struct ImportResult {
    std::vector<FeatureSet> layers;
    std::string error;
    std::vector<std::string> notes;
};

} // namespace vesk::gis

#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// The result of an engine operation that can refuse its input.
//
// A failure carries its error and no layer; consumers then ignore the value
// and the warnings. Without an error, the value holds the result layer (an
// operation may succeed without one) and the warnings informational lines
// for the user, in the order they were added.
//
// Error texts are short English sentences in lower case without a final
// full stop ("the clip layer has no area"); user input quoted in them is
// enclosed in double quotes.
using OpResult = base::Result<vesk::gis::FeatureSet>;

// The name of a layer made from `input`: its name followed by `suffix`,
// which begins with a blank (" buffer", " clipped", ...).
inline std::string resultName(const vesk::gis::FeatureSet &input, const char *suffix) { return input.name + suffix; }

// Brings a feature's value list to `fieldCount` entries: surplus values are
// dropped, missing ones are added as null. Operations call it before they
// write a value into a field they added.
inline void fitValues(vesk::gis::Feature &feature, std::size_t fieldCount) { feature.values.resize(fieldCount); }

// Hands `out` to `result`, or, when it holds no feature, adds `refusal` as
// the result's error instead.
inline void setLayerOrRefuse(OpResult &result, vesk::gis::FeatureSet &&out, const char *refusal)
{
    if (out.features.empty())
        result.addError(refusal);
    else
        result.setValue(std::move(out));
}

// An upper bound on the samples (columns × rows) of a grid or grid image the
// engine allocates: 8192 × 8192. Larger requests are refused as the
// operation's Part says (an empty result or an error), never allocated.
inline constexpr std::size_t maxGridSamples = std::size_t(8192) * 8192;

} // namespace vesk::geoprocessing

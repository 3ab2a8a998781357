#pragma once

#include <QMetaType>

#include <optional>
#include <utility>
#include <vector>

namespace vesk::app::globe {

// An elevation profile along a line: its length, climb and descent, height
// range and the (distance from the start, height) samples that have a height.
struct ProfileSummary {
    double lengthM = 0.0;
    double gainM = 0.0;
    double lossM = 0.0;
    double minM = 0.0;
    double maxM = 0.0;
    std::vector<std::pair<double, double>> samples;
};

// Summarises (distance, height) pairs in order of distance. Pairs whose
// height is not finite are left out; fewer than two left give nothing. The
// length is the distance of the last input pair, kept or not.
std::optional<ProfileSummary> summarizeProfile(const std::vector<std::pair<double, double>> &pairs);

} // namespace vesk::app::globe

Q_DECLARE_METATYPE(vesk::app::globe::ProfileSummary)

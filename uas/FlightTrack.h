#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// The flown track: (latitude, longitude) points at least kTrackStepMetres
// apart, at most kTrackMaxPoints long, the oldest kTrackDropPoints dropped
// at once when full.
namespace vesk::uas {

constexpr double kTrackStepMetres = 3.0;
constexpr std::size_t kTrackMaxPoints = 20000;
constexpr std::size_t kTrackDropPoints = 2000;

// Appends the point unless it lies closer than kTrackStepMetres to the last
// one; true when it was recorded. Non-finite coordinates are never recorded.
bool addTrackPoint(std::vector<std::pair<double, double>> &track, double latitude, double longitude);

} // namespace vesk::uas

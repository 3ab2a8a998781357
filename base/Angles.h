#pragma once

#include <numbers>

// Degrees and radians: the program's one factor each way.
namespace vesk::base {

inline constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
inline constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

} // namespace vesk::base

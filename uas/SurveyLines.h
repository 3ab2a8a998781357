#pragma once

#include <utility>
#include <vector>

// Search lines over an area: parallel lines spaced so that the camera's
// strips overlap, flown as a serpentine. Points are (latitude, longitude).
namespace vesk::uas {

// Lines further apart than this many are refused (an empty layout).
constexpr int kMaxSurveyLines = 2000;

// max(1, 2 · altitude · tan(fov / 2) · (1 − overlap)), overlap clamped to
// [0, 0.95]; metres.
double surveyLineSpacing(double altitude, double fovDegrees, double overlap);

// Two points per line, in flying order, lines laid along the bearing
// `angle` and spaced `spacing` metres across it, centred on the area.
// Empty for fewer than 3 vertices, a spacing not above 0, or more than
// kMaxSurveyLines lines. The polygon is open (its first vertex not repeated).
std::vector<std::pair<double, double>> surveyLines(const std::vector<std::pair<double, double>> &polygon, double spacing,
                                                   double angle);

} // namespace vesk::uas

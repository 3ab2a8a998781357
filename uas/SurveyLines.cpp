/*
 * Lays a back-and-forth pattern over a polygon and works out the spacing that suits the camera.
 * Vertices are moved to a flat metre grid around their mean and turned, so one axis runs along the
 * bearing and the other across it. Each line is a constant across value, cut against the polygon's
 * edges and turned back into degrees.
 */
#include "uas/SurveyLines.h"

#include "base/Angles.h"

#include <algorithm>
#include <cmath>

namespace vesk::uas {

namespace {
constexpr double kMetresPerDegree = 111195.0802335329;
} // namespace

double surveyLineSpacing(double altitude, double fovDegrees, double overlap)
{
    // At least 5 percent of the strip is kept, however large the overlap. At 100 m, 90 degrees and
    // overlap 0.5 the spacing is 2 · 100 · 1 · 0.5 = 100 m.
    const double kept = 1 - std::clamp(overlap, 0.0, 0.95);
    return std::max(1.0, 2 * altitude * std::tan(fovDegrees * base::kRadiansPerDegree / 2) * kept);
}

std::vector<std::pair<double, double>> surveyLines(const std::vector<std::pair<double, double>> &polygon, double spacing,
                                                   double angle)
{
    std::vector<std::pair<double, double>> out;
    const std::size_t count = polygon.size();
    if (count < 3 || !(spacing > 0))
        return out;
    double lat0 = 0, lon0 = 0;
    for (const auto &[lat, lon] : polygon) {
        lat0 += lat;
        lon0 += lon;
    }
    lat0 /= double(count);
    lon0 /= double(count);
    const double cosLat = std::cos(lat0 * base::kRadiansPerDegree);
    const double ca = std::cos(angle * base::kRadiansPerDegree), sa = std::sin(angle * base::kRadiansPerDegree);
    std::vector<double> along(count), across(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double north = (polygon[i].first - lat0) * kMetresPerDegree;
        const double east = (polygon[i].second - lon0) * kMetresPerDegree * cosLat;
        along[i] = north * ca + east * sa;
        across[i] = east * ca - north * sa;
    }
    const auto [minIt, maxIt] = std::minmax_element(across.begin(), across.end());
    const double minAcross = *minIt, width = *maxIt - *minIt;
    // The 0.05 forgives a sliver: at spacing 100, a width of 104 gives one line and 106 gives two.
    const double lines = std::max(1.0, std::ceil(width / spacing - 0.05));
    // Checked while still a double, as converting one too large for int is undefined.
    if (!(lines <= kMaxSurveyLines))
        return out;
    const int n = int(lines);
    const auto toDegrees = [&](double a, double c) {
        const double north = a * ca - c * sa;
        const double east = a * sa + c * ca;
        return std::pair<double, double>{north / kMetresPerDegree + lat0, east / (kMetresPerDegree * cosLat) + lon0};
    };
    bool forward = true;
    std::vector<double> crossings;
    for (int k = 0; k < n; ++k) {
        // Width 250 at spacing 100 gives three lines, at 25, 125 and 225 from the edge.
        const double c = minAcross + (width - (n - 1) * spacing) / 2 + k * spacing;
        crossings.clear();
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t j = (i + 1) % count;
            const double ai = across[i], aj = across[j];
            // Half-open, so an outline crossing the line at a vertex counts once, and an edge
            // parallel to the line never reaches the division.
            if ((ai <= c && c < aj) || (aj <= c && c < ai))
                crossings.push_back(along[i] + (c - ai) / (aj - ai) * (along[j] - along[i]));
        }
        if (crossings.size() < 2)
            continue;
        // A concave area still gets one line, between its outermost crossings.
        const auto [lo, hi] = std::minmax_element(crossings.begin(), crossings.end());
        const double first = forward ? *lo : *hi, second = forward ? *hi : *lo;
        out.push_back(toDegrees(first, c));
        out.push_back(toDegrees(second, c));
        // Turns only after a line was laid, so a skipped one does not break the alternation.
        forward = !forward;
    }
    return out;
}

} // namespace vesk::uas

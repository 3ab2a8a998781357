// CesiumMap's elevation queries: one point, a grid of heights and a list of
// points, answered from the elevation sources whatever the frame has drawn.
#include "map/engine/facade/CesiumMap.h"

#include "map/engine/io/AssetContext.h"
#include "map/engine/terrain/ElevationSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::map::engine {

// Blocks the caller in wait() until the sampling job has ended. A missing stack, a stack without
// sources and a job that throws all give back a default-constructed answer, so a caller tells
// success by known alone.
ElevationAnswer CesiumMap::queryElevation(const GeoPoint &point)
{
    ElevationAnswer answer;
    const auto stack = currentStack();
    if (!stack || stack->sources.empty())
        return answer;
    try {
        const engine::ElevationAnswer result = engine::sampleElevationAt(m_services->asyncSystem, *stack, point).wait();
        // A NaN or infinite height counts as unknown even when the sampler calls it known. Height
        // and resolution are then zeroed together, so no NaN leaves through this answer.
        answer.known = result.known && std::isfinite(result.height);
        answer.height = answer.known ? result.height : 0.0;
        answer.metresPerPixel = answer.known ? result.metresPerPixel : 0.0;
    } catch (const std::exception &) {
        // A failed job is an unknown height, not an exception across the facade.
        answer = ElevationAnswer{};
    } catch (...) {
        answer = ElevationAnswer{};
    }
    return answer;
}

// Heights are stored row by row from the north-west corner: sample (r, c) is at r * n + c, rows
// run south and columns run east. For n of 0 or less the grid comes back as constructed, without
// samples.
HeightGrid CesiumMap::heightGrid(double south, double west, double north, double east, int32_t n, double resolution)
{
    HeightGrid grid;
    if (n <= 0)
        return grid;
    // The largest grid a caller may ask for: 4096 × 4096 samples.
    n = std::min(n, 4096);
    grid.n = n;
    // Filled before anything can fail, so a missing stack, a failed job or a short result leaves
    // NaN and not a false height of zero.
    grid.heights.assign(size_t(n) * size_t(n), std::numeric_limits<float>::quiet_NaN());
    const auto stack = currentStack();
    if (!stack || stack->sources.empty())
        return grid;
    // With n samples there are n - 1 steps, which puts the first and last samples on the edges: n
    // = 3 from 50 north to 48 south gives 50, 49, 48. A single sample would divide by zero, so it
    // uses 1.0 and lands on the north-west corner.
    const double g = n < 2 ? 1.0 : double(n - 1);
    std::vector<GeoPoint> points;
    points.reserve(size_t(n) * size_t(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            GeoPoint p;
            p.lat = north - r / g * (north - south);
            p.lon = west + c / g * (east - west);
            points.push_back(p);
        }
    try {
        const std::vector<double> heights =
            engine::sampleElevation(m_services->asyncSystem, *stack, std::move(points), resolution).wait();
        const size_t count = std::min(heights.size(), grid.heights.size());
        for (size_t i = 0; i < count; ++i)
            grid.heights[i] = float(heights[i]);
    } catch (...) {
    }
    return grid;
}

// The result has one height per point, in the order of the points, and what could not be sampled
// stays NaN. Like heightGrid it waits for the job and swallows its exceptions.
std::vector<double> CesiumMap::sampleHeights(const std::vector<GeoPoint> &points, double resolution)
{
    std::vector<double> result(points.size(), std::numeric_limits<double>::quiet_NaN());
    const auto stack = currentStack();
    if (!stack || stack->sources.empty() || points.empty())
        return result;
    try {
        const std::vector<double> heights = engine::sampleElevation(m_services->asyncSystem, *stack, points, resolution).wait();
        const size_t count = std::min(heights.size(), result.size());
        std::copy_n(heights.begin(), count, result.begin());
    } catch (...) {
    }
    return result;
}

} // namespace vesk::map::engine

#include "app/globe/Viewshed.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vesk::app {

namespace {

constexpr double kEarthRadiusM = 6'371'000.0;
constexpr double kRadioEarthRadiusM = kEarthRadiusM * 4.0 / 3.0;

} // namespace

std::optional<std::vector<std::uint8_t>> computeViewshed(std::span<const float> heights, int n,
                                                         const ViewshedParams &params)
{
    if (n <= 0 || heights.size() != std::size_t(n) * std::size_t(n))
        throw std::invalid_argument("computeViewshed: the grid is not n by n");
    const int c = n / 2;
    const double h0 = heights[std::size_t(c) * n + c];
    if (!std::isfinite(h0))
        return std::nullopt;
    const double eye = h0 + params.observerM;
    const double radius = params.radio ? kRadioEarthRadiusM : kEarthRadiusM;
    std::vector<std::uint8_t> mask(std::size_t(n) * n, 0);
    mask[std::size_t(c) * n + c] = 1;

    auto height = [&](int x, int y) { return double(heights[std::size_t(y) * n + x]); };
    auto trace = [&](int a, int b) {
        const int steps = std::max(std::abs(a - c), std::abs(b - c));
        if (steps == 0)
            return;
        const double stepColumn = double(a - c) / steps;
        const double stepRow = double(b - c) / steps;
        double column = c;
        double row = c;
        double maxAngle = -std::numeric_limits<double>::infinity();
        for (int s = 1; s <= steps; ++s) {
            column += stepColumn;
            row += stepRow;
            // Halves round towards plus infinity.
            const int x = int(std::floor(column + 0.5));
            const int y = int(std::floor(row + 0.5));
            if (x < 0 || y < 0 || x >= n || y >= n)
                return;
            const double own = height(x, y);
            if (!std::isfinite(own))
                continue;
            // The ground where the ray really is: between the two cells it
            // passes across the minor axis, so an even slope stays even.
            double h = own;
            double atColumn = column;
            double atRow = row;
            const double lowColumn = std::floor(column);
            const double lowRow = std::floor(row);
            if (column != lowColumn && int(lowColumn) + 1 < n) {
                const double f = column - lowColumn;
                const double a0 = height(int(lowColumn), y);
                const double a1 = height(int(lowColumn) + 1, y);
                if (std::isfinite(a0) && std::isfinite(a1))
                    h = a0 + (a1 - a0) * f;
                else
                    atColumn = x;
                atRow = y;
            } else if (row != lowRow && int(lowRow) + 1 < n) {
                const double f = row - lowRow;
                const double a0 = height(x, int(lowRow));
                const double a1 = height(x, int(lowRow) + 1);
                if (std::isfinite(a0) && std::isfinite(a1))
                    h = a0 + (a1 - a0) * f;
                else
                    atRow = y;
                atColumn = x;
            } else {
                atColumn = x;
                atRow = y;
            }
            const double d = std::hypot((atColumn - c) * params.cellEastWestM, (c - atRow) * params.cellNorthSouthM);
            if (d < 1.0)
                continue;
            const double dropped = h - d * d / (2.0 * radius);
            const double groundAngle = std::atan2(dropped - eye, d);
            if (std::atan2(dropped + params.targetM - eye, d) >= maxAngle - 1e-9)
                mask[std::size_t(y) * n + x] = 1;
            maxAngle = std::max(maxAngle, groundAngle);
        }
    };
    for (int k = 0; k < n; ++k) {
        trace(k, 0);
        trace(k, n - 1);
        trace(0, k);
        trace(n - 1, k);
    }
    return mask;
}

std::vector<std::uint8_t> viewshedPixels(const std::vector<std::uint8_t> &mask, int n, double cellEastWestM,
                                         double cellNorthSouthM, double radiusM, long &visibleCells)
{
    visibleCells = 0;
    std::vector<std::uint8_t> pixels(std::size_t(n) * n * 4, 0);
    if (n <= 0 || mask.size() != std::size_t(n) * n)
        return pixels;
    const int c = n / 2;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (!mask[std::size_t(i) * n + j])
                continue;
            if (std::hypot((j - c) * cellEastWestM, (i - c) * cellNorthSouthM) > radiusM)
                continue;
            std::uint8_t *p = &pixels[(std::size_t(i) * n + j) * 4];
            p[0] = 46;
            p[1] = 204;
            p[2] = 113;
            p[3] = 84;
            ++visibleCells;
        }
    }
    return pixels;
}

} // namespace vesk::app

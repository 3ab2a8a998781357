#include "app/globe/Viewshed.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace vesk::app {

namespace {

constexpr double kEarthRadiusM = 6'371'000.0;
constexpr double kRadioEarthRadiusM = kEarthRadiusM * 4.0 / 3.0;

// A cell is seen when its angle above the horizontal is no more than this
// below the steepest angle met before it on its ray.
constexpr double kTolerance = 1e-9;
// Angles are compared by their tangents, which needs no arc tangent: the
// tangent of the difference of two angles is (a - b) / (1 + ab). The rounding
// of those tangents is far below 1e-15 radians, so only a difference this close
// to the tolerance, or a ground angle this close to the steepest, is worked
// out again with atan2 as well, and the answers stay those of atan2.
constexpr double kNearTolerance = 1e-13;
constexpr double kNearSteepest = 1e-12;

// std::floor for the grid's coordinates (far inside the range of long long),
// without the library call the baseline instruction set needs for it.
inline double floorOf(double v)
{
    const double t = double(static_cast<long long>(v));
    return t > v ? t - 1.0 : t;
}

// Traces rays from the centre cell to edge cells and marks what they see.
// Rays only read the heights and only ever set bytes of the mask to 1, so rays
// run on several threads at once and the mask is the same in any order.
class RayTracer {
public:
    RayTracer(std::span<const float> heights, int n, const ViewshedParams &params, std::uint8_t *mask)
        : m_heights(heights.data()), m_n(n), m_c(n / 2), m_eastWest(params.cellEastWestM),
          m_northSouth(params.cellNorthSouthM), m_targetM(params.targetM),
          m_radius(params.radio ? kRadioEarthRadiusM : kEarthRadiusM), m_halfInverseRadius(0.5 / m_radius),
          m_eye(double(heights[std::size_t(n / 2) * n + n / 2]) + params.observerM), m_mask(mask)
    {
    }

    // The rays to the edge cells of positions [first, end) round the
    // edges: 0 to n - 1 the northern edge from the west, then the southern,
    // the western from the north and the eastern. Neighbouring rays cross
    // much the same cells, so a run of them finds its heights in the cache.
    void traceEdges(int first, int end) const
    {
        for (int p = first; p < end; ++p) {
            const int k = p % m_n;
            switch (p / m_n) {
            case 0:
                trace(k, 0);
                break;
            case 1:
                trace(k, m_n - 1);
                break;
            case 2:
                trace(0, k);
                break;
            default:
                trace(m_n - 1, k);
                break;
            }
        }
    }

private:
    double height(int x, int y) const { return double(m_heights[std::size_t(y) * m_n + x]); }
    static void mark(std::uint8_t *cell)
    {
        std::atomic_ref<std::uint8_t>(*cell).store(1, std::memory_order_relaxed);
    }

    void trace(int a, int b) const
    {
        if (std::abs(a - m_c) >= std::abs(b - m_c))
            traceAlong<true>(a, b);
        else
            traceAlong<false>(a, b);
    }

    // One ray; ColumnMajor when it moves at least as far east or west as
    // north or south, so its column moves by a whole cell a step.
    template <bool ColumnMajor>
    void traceAlong(int a, int b) const
    {
        const int n = m_n;
        const int c = m_c;
        const int steps = std::max(std::abs(a - c), std::abs(b - c));
        if (steps == 0)
            return;
        const double stepColumn = double(a - c) / steps;
        const double stepRow = double(b - c) / steps;
        double column = c;
        double row = c;
        // The cell of the steepest ground so far (its offsets and ground
        // height), the rise of its ground over the horizontal from the eye
        // and its distance (the tangent of its angle is their quotient), and
        // that angle as atan2 gives it once it was needed.
        bool anySteepest = false;
        double steepestDx = 0.0;
        double steepestDy = 0.0;
        double steepestH = 0.0;
        double steepestRise = 0.0;
        double steepestDistance = 1.0;
        double maxAngle = 0.0;
        bool maxAngleKnown = false;
        auto exactMaxAngle = [&] {
            if (!maxAngleKnown) {
                maxAngle = groundAngle(steepestDx, steepestDy, steepestH);
                maxAngleKnown = true;
            }
            return maxAngle;
        };
        // Where a cell found hidden is marked, so that marking needs no branch.
        std::uint8_t hidden = 0;
        for (int s = 1; s <= steps; ++s) {
            column += stepColumn;
            row += stepRow;
            // Halves round towards plus infinity. The major axis moves a
            // whole cell a step, so its coordinate stays whole.
            const int x = ColumnMajor ? int(column) : int(floorOf(column + 0.5));
            const int y = ColumnMajor ? int(floorOf(row + 0.5)) : int(row);
            if (x < 0 || y < 0 || x >= n || y >= n)
                return;
            const double own = height(x, y);
            if (!std::isfinite(own))
                continue;
            // The ground where the ray really is: between the two cells it
            // passes across the minor axis, so an even slope stays even.
            double h = own;
            double atColumn = x;
            double atRow = y;
            if constexpr (ColumnMajor) {
                const double lowRow = floorOf(row);
                if (row != lowRow && int(lowRow) + 1 < n) {
                    const double f = row - lowRow;
                    const double a0 = height(x, int(lowRow));
                    const double a1 = height(x, int(lowRow) + 1);
                    if (std::isfinite(a0) && std::isfinite(a1)) {
                        h = a0 + (a1 - a0) * f;
                        atRow = row;
                    }
                }
            } else {
                const double lowColumn = floorOf(column);
                if (column != lowColumn && int(lowColumn) + 1 < n) {
                    const double f = column - lowColumn;
                    const double a0 = height(int(lowColumn), y);
                    const double a1 = height(int(lowColumn) + 1, y);
                    if (std::isfinite(a0) && std::isfinite(a1)) {
                        h = a0 + (a1 - a0) * f;
                        atColumn = column;
                    }
                }
            }
            const double dx = (atColumn - c) * m_eastWest;
            const double dy = (c - atRow) * m_northSouth;
            const double d2 = dx * dx + dy * dy;
            // Within a metre of the eye nothing counts; the bound is tested
            // on the distance as the exact angles use it.
            if (d2 < 1.0 + 1e-6 && std::hypot(dx, dy) < 1.0)
                continue;
            const double d = std::sqrt(d2);
            const double ground = h - d2 * m_halfInverseRadius - m_eye;
            if (!anySteepest) {
                // The first ground on the ray is seen and is the steepest.
                mark(&m_mask[std::size_t(y) * n + x]);
                anySteepest = true;
                steepestDx = dx;
                steepestDy = dy;
                steepestH = h;
                steepestRise = ground;
                steepestDistance = d;
                continue;
            }
            // The tests below are those on tangents: for tangents a and b,
            // (a - b) / (1 + ab) is the tangent of the difference of their
            // angles. Both parts are multiplied through by the two distances,
            // so that no division is needed.
            const double target = ground + m_targetM;
            const double targetUnder = steepestRise * d - target * steepestDistance;
            const double targetOver = steepestDistance * d + steepestRise * target;
            // Seen unless the target's angle lies more than the tolerance
            // below the steepest; a difference of a right angle or more
            // (targetOver not above 0) hides it.
            const bool seen = targetUnder <= 0.0 ||
                              (targetOver > 0.0 && targetUnder < (kTolerance - kNearTolerance) * targetOver);
            mark(seen ? &m_mask[std::size_t(y) * n + x] : &hidden);
            if (!seen && targetOver > 0.0 && targetUnder <= (kTolerance + kNearTolerance) * targetOver) [[unlikely]] {
                const double exact = std::hypot(dx, dy);
                const double dropped = h - exact * exact / (2.0 * m_radius);
                if (std::atan2(dropped + m_targetM - m_eye, exact) >= exactMaxAngle() - kTolerance)
                    mark(&m_mask[std::size_t(y) * n + x]);
            }
            // The ground becomes the steepest when it is clearly steeper;
            // when the two are about as steep, their angles decide.
            const double groundUnder = steepestRise * d - ground * steepestDistance;
            const double groundOver = steepestDistance * d + steepestRise * ground;
            const bool steeper = groundUnder < -kNearSteepest * groundOver;
            steepestDx = steeper ? dx : steepestDx;
            steepestDy = steeper ? dy : steepestDy;
            steepestH = steeper ? h : steepestH;
            steepestRise = steeper ? ground : steepestRise;
            steepestDistance = steeper ? d : steepestDistance;
            maxAngleKnown = maxAngleKnown && !steeper;
            if (groundOver > 0.0 && std::abs(groundUnder) <= kNearSteepest * groundOver) [[unlikely]] {
                const double angle = groundAngle(dx, dy, h);
                if (angle > exactMaxAngle()) {
                    steepestDx = dx;
                    steepestDy = dy;
                    steepestH = h;
                    steepestRise = ground;
                    steepestDistance = d;
                    maxAngle = angle;
                }
            }
        }
    }

    // The angle of the ground at offsets dx, dy (metres east and north) and
    // height h above the horizontal from the eye.
    double groundAngle(double dx, double dy, double h) const
    {
        const double d = std::hypot(dx, dy);
        const double dropped = h - d * d / (2.0 * m_radius);
        return std::atan2(dropped - m_eye, d);
    }

    const float *m_heights;
    int m_n;
    int m_c;
    double m_eastWest;
    double m_northSouth;
    double m_targetM;
    double m_radius;
    double m_halfInverseRadius;
    double m_eye;
    std::uint8_t *m_mask;
};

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
    std::vector<std::uint8_t> mask(std::size_t(n) * n, 0);
    mask[std::size_t(c) * n + c] = 1;
    const RayTracer tracer(heights, n, params, mask.data());
    const int rays = 4 * n;
    // A thread for every 65,536 cells, up to eight: below that, starting and
    // waiting for threads costs more than it saves.
    const long long cells = static_cast<long long>(n) * n;
    const int threads = static_cast<int>(std::clamp<long long>(
        std::min<long long>(std::thread::hardware_concurrency(), cells / 65536), 1, 8));
    if (threads <= 1) {
        tracer.traceEdges(0, rays);
        return mask;
    }
    const int per = (rays + threads - 1) / threads;
    std::vector<std::thread> workers;
    workers.reserve(std::size_t(threads - 1));
    // Rays whose thread cannot be started (the process is at its thread
    // limit) are traced here after the first share.
    std::vector<std::pair<int, int>> leftOver;
    for (int t = 1; t < threads; ++t) {
        const int first = std::min(rays, t * per);
        const int end = std::min(rays, first + per);
        if (first >= end)
            continue;
        try {
            workers.emplace_back([&tracer, first, end] { tracer.traceEdges(first, end); });
        } catch (const std::system_error &) {
            leftOver.emplace_back(first, end);
        }
    }
    tracer.traceEdges(0, std::min(rays, per));
    for (const auto &[first, end] : leftOver)
        tracer.traceEdges(first, end);
    for (std::thread &worker : workers)
        worker.join();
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

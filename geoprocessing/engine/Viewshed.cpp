#include "geoprocessing/engine/Viewshed.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

// Four rays to a vector on x86-64 processors with AVX2, chosen when the
// program runs; the baseline instruction set traces one ray at a time.
#if defined(__x86_64__) && defined(__GNUC__)
#define VESK_VIEWSHED_AVX2 1
#include <immintrin.h>
#else
#define VESK_VIEWSHED_AVX2 0
#endif
// Two rays to a vector on the baseline instruction set of x86-64.
#if defined(__x86_64__) && defined(__SSE2__)
#define VESK_VIEWSHED_PAIRS 1
#include <emmintrin.h>
#else
#define VESK_VIEWSHED_PAIRS 0
#endif

namespace vesk::geoprocessing {

namespace {

constexpr double kEarthRadiusM = 6'371'000.0;
constexpr double kRadioEarthRadiusM = kEarthRadiusM * 4.0 / 3.0;

// A cell is seen when its angle above the horizontal is no more than this
// below the steepest angle met before it on its ray.
constexpr double kTolerance = 1e-9;
// Angles are compared by their tangents, which needs no arc tangent: the
// tangent of the difference of two angles is (a - b) / (1 + ab), and each ray
// keeps the ground of the steepest tangent so far. The rounding of those
// tangents is far below 1e-15 radians, so only a difference this close to the
// tolerance is worked out again with atan2 (the steepest angle then taken
// again over the ray so far), and the answers stay those of atan2.
constexpr double kNearTolerance = 1e-13;
// A thread for every this many cells: below that, waking a helper costs
// more than it saves, and on a busy machine a helper that took rays and was
// then put aside holds up the whole grid.
constexpr long long kCellsPerThread = 16384;

// std::floor for the grid's coordinates (far inside the range of long long),
// without the library call the baseline instruction set needs for it.
inline double floorOf(double v)
{
    const double t = double(static_cast<long long>(v));
    return t > v ? t - 1.0 : t;
}

// Rays traced side by side, step by step: at each step every ray of a group
// stands on the same row (or column) of the grid, so the group reads one
// stretch of memory at a time and the rays' sums do not wait on each other.
constexpr int kGroup = 32;

// One ray from the centre cell to an edge cell.
struct Ray {
    int a = 0; // the edge cell's column
    int b = 0; // and row
};

// A run of rays that move the same way (whole cells along columns or along
// rows) over the same number of steps.
struct RayGroup {
    int first = 0; // into the list of rays
    int count = 0;
    int steps = 0;
    bool columnMajor = false;
};

// The rays of a group lane by lane, as the tracers that take several at once
// keep them: each ray's place, its step, and the steepest ground so far (its
// rise over the horizontal from the eye and its distance). The last ray fills
// the group up to a whole number of vectors of `width` lanes; tracing it twice
// marks the same cells.
struct GroupLanes {
    GroupLanes(const Ray *rays, int count, int steps, int c, int width) : lanes((count + width - 1) / width * width)
    {
        for (int g = 0; g < lanes; ++g) {
            const Ray &ray = rays[std::min(g, count - 1)];
            column[g] = c;
            row[g] = c;
            stepColumn[g] = double(ray.a - c) / steps;
            stepRow[g] = double(ray.b - c) / steps;
            steepestRise[g] = -std::numeric_limits<double>::infinity();
            steepestDistance[g] = 1.0;
        }
    }

    // The lanes' count and rows under short names for a kernel's loop.
    struct Rows {
        int lanes;
        double *column;
        double *row;
        const double *stepColumn;
        const double *stepRow;
        double *steepestRise;
        double *steepestDistance;
    };
    Rows rows() { return {lanes, column, row, stepColumn, stepRow, steepestRise, steepestDistance}; }

    const int lanes;
    alignas(64) double column[kGroup];
    alignas(64) double row[kGroup];
    alignas(64) double stepColumn[kGroup];
    alignas(64) double stepRow[kGroup];
    alignas(64) double steepestRise[kGroup];
    alignas(64) double steepestDistance[kGroup];
};

// Where a ray stands after a step: the cell it is in, the ground height where
// the ray really is (between the two cells it passes across the minor axis,
// so an even slope stays even) and the place of that height in cells.
struct Probe {
    int x = 0;
    int y = 0;
    bool inside = false;
    bool known = false; // the cell has a height
    double h = 0.0;
    double atColumn = 0.0;
    double atRow = 0.0;
};

// Traces rays from the centre cell to edge cells and marks what they see.
// Rays only read the heights and only ever set bytes of the mask to 1, so rays
// run on several threads at once and the mask is the same in any order.
class RayTracer {
public:
    RayTracer(std::span<const float> heights, int n, const ViewshedParams &params, std::uint8_t *mask,
              ViewshedInstructions widest)
        : m_heights(heights.data()), m_n(n), m_c(n / 2), m_eastWest(params.cellEastWestM), m_northSouth(params.cellNorthSouthM),
          m_targetM(params.targetM), m_radius(params.radio ? kRadioEarthRadiusM : kEarthRadiusM),
          m_halfInverseRadius(0.5 / m_radius), m_eye(double(heights[std::size_t(n / 2) * n + n / 2]) + params.observerM),
          m_mask(mask)
    {
#if VESK_VIEWSHED_AVX2
        m_wide = widest != ViewshedInstructions::Baseline && n <= 46340 && __builtin_cpu_supports("avx2");
        m_eight = m_wide && widest == ViewshedInstructions::Avx512 && __builtin_cpu_supports("avx512f") &&
                  __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
        (void)widest;
#endif
    }

    void traceGroup(const Ray *rays, const RayGroup &group) const
    {
#if VESK_VIEWSHED_AVX2
        if (m_eight)
            return traceWith<&RayTracer::traceAlongEight<true>, &RayTracer::traceAlongEight<false>>(rays, group);
        if (m_wide)
            return traceWith<&RayTracer::traceAlongWide<true>, &RayTracer::traceAlongWide<false>>(rays, group);
#endif
#if VESK_VIEWSHED_PAIRS
        traceWith<&RayTracer::traceAlongPairs<true>, &RayTracer::traceAlongPairs<false>>(rays, group);
#else
        traceWith<&RayTracer::traceAlong<true>, &RayTracer::traceAlong<false>>(rays, group);
#endif
    }

private:
    using Kernel = void (RayTracer::*)(const Ray *, int, int) const;

    // The group's rays through the kernel for its major axis.
    template <Kernel AlongColumns, Kernel AlongRows>
    void traceWith(const Ray *rays, const RayGroup &group) const
    {
        if (group.columnMajor)
            (this->*AlongColumns)(rays + group.first, group.count, group.steps);
        else
            (this->*AlongRows)(rays + group.first, group.count, group.steps);
    }

    double height(int x, int y) const { return double(m_heights[std::size_t(y) * m_n + x]); }
    static void mark(std::uint8_t *cell) { std::atomic_ref<std::uint8_t>(*cell).store(1, std::memory_order_relaxed); }

    // The ray at (column, row) after a step. ColumnMajor when it moves a whole
    // column a step, so that coordinate stays whole; halves round towards plus
    // infinity.
    template <bool ColumnMajor>
    Probe probe(double column, double row) const
    {
        Probe p;
        const int n = m_n;
        p.x = ColumnMajor ? int(column) : int(floorOf(column + 0.5));
        p.y = ColumnMajor ? int(floorOf(row + 0.5)) : int(row);
        if (p.x < 0 || p.y < 0 || p.x >= n || p.y >= n)
            return p;
        p.inside = true;
        const double own = height(p.x, p.y);
        if (!std::isfinite(own))
            return p;
        p.known = true;
        p.h = own;
        p.atColumn = p.x;
        p.atRow = p.y;
        if constexpr (ColumnMajor) {
            const double lowRow = floorOf(row);
            if (row != lowRow && lowRow >= 0.0 && int(lowRow) + 1 < n) {
                const double f = row - lowRow;
                const double a0 = height(p.x, int(lowRow));
                const double a1 = height(p.x, int(lowRow) + 1);
                if (std::isfinite(a0) && std::isfinite(a1)) {
                    p.h = a0 + (a1 - a0) * f;
                    p.atRow = row;
                }
            }
        } else {
            const double lowColumn = floorOf(column);
            if (column != lowColumn && lowColumn >= 0.0 && int(lowColumn) + 1 < n) {
                const double f = column - lowColumn;
                const double a0 = height(int(lowColumn), p.y);
                const double a1 = height(int(lowColumn) + 1, p.y);
                if (std::isfinite(a0) && std::isfinite(a1)) {
                    p.h = a0 + (a1 - a0) * f;
                    p.atColumn = column;
                }
            }
        }
        return p;
    }

    // Rays of one group, all ColumnMajor or all not, all of `steps` steps.
    template <bool ColumnMajor>
    void traceAlong(const Ray *rays, int count, int steps) const
    {
        const int n = m_n;
        const int c = m_c;
        // Each ray's place, its step, and the steepest ground so far: its
        // rise over the horizontal from the eye and its distance (the tangent
        // of its angle is their quotient).
        double column[kGroup];
        double row[kGroup];
        double stepColumn[kGroup];
        double stepRow[kGroup];
        double steepestRise[kGroup];
        double steepestDistance[kGroup];
        bool ended[kGroup];
        for (int g = 0; g < count; ++g) {
            column[g] = c;
            row[g] = c;
            stepColumn[g] = double(rays[g].a - c) / steps;
            stepRow[g] = double(rays[g].b - c) / steps;
            steepestRise[g] = -std::numeric_limits<double>::infinity();
            steepestDistance[g] = 1.0;
            ended[g] = false;
        }
        // Where a cell found hidden is marked, so that marking needs no branch.
        std::uint8_t hidden = 0;
        // Kept here: the mask's bytes may alias anything, so a member would be
        // read again after every mark.
        std::uint8_t *const mask = m_mask;
        for (int s = 1; s <= steps; ++s) {
            for (int g = 0; g < count; ++g) {
                if (ended[g])
                    continue;
                column[g] += stepColumn[g];
                row[g] += stepRow[g];
                const Probe p = probe<ColumnMajor>(column[g], row[g]);
                if (!p.inside) {
                    ended[g] = true;
                    continue;
                }
                if (!p.known)
                    continue;
                const double dx = (p.atColumn - c) * m_eastWest;
                const double dy = (c - p.atRow) * m_northSouth;
                const double d2 = dx * dx + dy * dy;
                // Within a metre of the eye nothing counts; the bound is
                // tested on the distance as the exact angles use it.
                if (d2 < 1.0 + 1e-6 && std::hypot(dx, dy) < 1.0)
                    continue;
                const double d = std::sqrt(d2);
                const double ground = p.h - d2 * m_halfInverseRadius - m_eye;
                const double target = ground + m_targetM;
                // For tangents a and b, (a - b) / (1 + ab) is the tangent of
                // the difference of their angles; both parts are multiplied
                // through by the two distances, so that no division is needed.
                const double rise = steepestRise[g];
                const double distance = steepestDistance[g];
                const double targetUnder = rise * d - target * distance;
                const double targetOver = distance * d + rise * target;
                // Seen unless the target's angle lies more than the tolerance
                // below the steepest; a difference of a right angle or more
                // (targetOver not above 0) hides it. Before any ground the
                // steepest is minus infinity and everything is seen.
                // Worked out whole, without a branch on each part: whether
                // a cell is seen changes from cell to cell too often for a
                // guess.
                const bool overPositive = targetOver > 0.0;
                const bool seen =
                    (targetUnder <= 0.0) | (overPositive & (targetUnder < (kTolerance - kNearTolerance) * targetOver));
                std::uint8_t *const cell = &mask[std::size_t(p.y) * n + p.x];
                mark(seen ? cell : &hidden);
                if (!seen & overPositive & (targetUnder <= (kTolerance + kNearTolerance) * targetOver)) [[unlikely]] {
                    if (seenExactly<ColumnMajor>(dx, dy, p.h, stepColumn[g], stepRow[g], s))
                        mark(cell);
                }
                // Ground about as steep as the steepest may take its place
                // or not: the tangents stay within rounding of each other.
                const bool steeper = ground * distance > rise * d;
                steepestRise[g] = steeper ? ground : rise;
                steepestDistance[g] = steeper ? d : distance;
            }
        }
    }

#if VESK_VIEWSHED_AVX2
    // The four heights at the cells of `i`; loads one by one keep pace with
    // a gather on processors whose gathers are slow.
    __attribute__((target("avx2"))) static __m128 heightsAt(const float *h, __m128i i)
    {
        return _mm_set_ps(h[_mm_extract_epi32(i, 3)], h[_mm_extract_epi32(i, 2)], h[_mm_extract_epi32(i, 1)],
                          h[_mm_cvtsi128_si32(i)]);
    }

    // traceAlong with four rays to a vector, on processors with AVX2: every
    // sum, product and root is the one traceAlong works out, so the mask is
    // the same. Needs n * n below 2^31 for the cells' 32-bit indices.
    template <bool ColumnMajor>
    __attribute__((target("avx2"))) void traceAlongWide(const Ray *rays, int count, int steps) const
    {
        const int n = m_n;
        const int c = m_c;
        GroupLanes group(rays, count, steps, c, 4);
        const auto [lanes, column, row, stepColumn, stepRow, steepestRise, steepestDistance] = group.rows();
        const __m256d zero = _mm256_setzero_pd();
        const __m256d half = _mm256_set1_pd(0.5);
        const __m256d centre = _mm256_set1_pd(c);
        const __m256d last = _mm256_set1_pd(n - 1);
        const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
        const __m256d infinity = _mm256_set1_pd(std::numeric_limits<double>::infinity());
        const __m256d eastWest = _mm256_set1_pd(m_eastWest);
        const __m256d northSouth = _mm256_set1_pd(m_northSouth);
        const __m256d nearEye = _mm256_set1_pd(1.0 + 1e-6);
        const __m256d halfInverseRadius = _mm256_set1_pd(m_halfInverseRadius);
        const __m256d eye = _mm256_set1_pd(m_eye);
        const __m256d targetM = _mm256_set1_pd(m_targetM);
        const __m256d clearlySeen = _mm256_set1_pd(kTolerance - kNearTolerance);
        const __m256d clearlyHidden = _mm256_set1_pd(kTolerance + kNearTolerance);
        const __m128i width = _mm_set1_epi32(n);
        const __m256d stride = _mm256_set1_pd(ColumnMajor ? n : 1);
        const float *heights = m_heights;
        const int farSteps = farFromTheEye<ColumnMajor>(steps);
        std::uint8_t hidden = 0;
        Lanes<4, std::int32_t> lane;
        for (int s = 1; s <= steps; ++s) {
            for (int g = 0; g < lanes; g += 4) {
                const __m256d col = _mm256_add_pd(_mm256_load_pd(column + g), _mm256_load_pd(stepColumn + g));
                const __m256d rw = _mm256_add_pd(_mm256_load_pd(row + g), _mm256_load_pd(stepRow + g));
                _mm256_store_pd(column + g, col);
                _mm256_store_pd(row + g, rw);
                const __m256d minor = ColumnMajor ? rw : col;
                // A ray moves steadily from the centre to its edge cell and
                // its sums stray from the exact places by far less than half
                // a cell, so it never leaves the grid; the clamps only keep
                // every read inside the heights whatever happens.
                const __m256d x =
                    _mm256_min_pd(_mm256_max_pd(ColumnMajor ? col : _mm256_floor_pd(_mm256_add_pd(col, half)), zero), last);
                const __m256d y =
                    _mm256_min_pd(_mm256_max_pd(ColumnMajor ? _mm256_floor_pd(_mm256_add_pd(rw, half)) : rw, zero), last);
                const __m256d low = _mm256_floor_pd(minor);
                const __m256d between =
                    _mm256_and_pd(_mm256_cmp_pd(minor, low, _CMP_NEQ_OQ),
                                  _mm256_and_pd(_mm256_cmp_pd(low, zero, _CMP_GE_OQ), _mm256_cmp_pd(low, last, _CMP_LT_OQ)));
                // A ray between two cells reads both (its own is one of
                // them), any other reads its own twice.
                const __m256d readLow = _mm256_blendv_pd(ColumnMajor ? y : x, low, between);
                const __m128i xi = _mm256_cvttpd_epi32(ColumnMajor ? x : readLow);
                const __m128i yi = _mm256_cvttpd_epi32(ColumnMajor ? readLow : y);
                const __m128i first = _mm_add_epi32(_mm_mullo_epi32(yi, width), xi);
                const __m128i second = _mm_add_epi32(first, _mm256_cvttpd_epi32(_mm256_and_pd(between, stride)));
                const __m256d a0 = _mm256_cvtps_pd(heightsAt(heights, first));
                const __m256d a1 = _mm256_cvtps_pd(heightsAt(heights, second));
                const __m256d ownFirst = _mm256_cmp_pd(ColumnMajor ? y : x, readLow, _CMP_EQ_OQ);
                const __m256d ownH = _mm256_blendv_pd(a1, a0, ownFirst);
                // The cell the ray is in, for its mark: the one read first
                // or the next.
                const __m128i own = _mm_add_epi32(first, _mm256_cvttpd_epi32(_mm256_andnot_pd(ownFirst, stride)));
                const __m256d known = _mm256_cmp_pd(_mm256_and_pd(ownH, magnitude), infinity, _CMP_LT_OQ);
                // Heights come from floats, so their sum is a number exactly
                // when both are.
                const __m256d interpolated =
                    _mm256_and_pd(between, _mm256_cmp_pd(_mm256_and_pd(_mm256_add_pd(a0, a1), magnitude), infinity, _CMP_LT_OQ));
                const __m256d f = _mm256_sub_pd(minor, low);
                const __m256d h =
                    _mm256_blendv_pd(ownH, _mm256_add_pd(a0, _mm256_mul_pd(_mm256_sub_pd(a1, a0), f)), interpolated);
                const __m256d atColumn = ColumnMajor ? x : _mm256_blendv_pd(x, col, interpolated);
                const __m256d atRow = ColumnMajor ? _mm256_blendv_pd(y, rw, interpolated) : y;
                const __m256d dx = _mm256_mul_pd(_mm256_sub_pd(atColumn, centre), eastWest);
                const __m256d dy = _mm256_mul_pd(_mm256_sub_pd(centre, atRow), northSouth);
                const __m256d d2 = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
                __m256d active = known;
                const int close =
                    s < farSteps ? _mm256_movemask_pd(_mm256_and_pd(known, _mm256_cmp_pd(d2, nearEye, _CMP_LT_OQ))) : 0;
                if (close) [[unlikely]] {
                    // Within a metre of the eye nothing counts, tested on the
                    // distance as the exact angles use it.
                    _mm256_store_pd(lane.dx, dx);
                    _mm256_store_pd(lane.dy, dy);
                    const unsigned near = lane.withinAMetre(unsigned(close));
                    active = _mm256_and_pd(active, _mm256_castsi256_pd(_mm256_set_epi64x(near & 8 ? 0 : -1, near & 4 ? 0 : -1,
                                                                                         near & 2 ? 0 : -1, near & 1 ? 0 : -1)));
                }
                const int anyActive = _mm256_movemask_pd(active);
                if (!anyActive)
                    continue;
                const __m256d d = _mm256_sqrt_pd(d2);
                const __m256d ground = _mm256_sub_pd(_mm256_sub_pd(h, _mm256_mul_pd(d2, halfInverseRadius)), eye);
                const __m256d target = _mm256_add_pd(ground, targetM);
                const __m256d rise = _mm256_load_pd(steepestRise + g);
                const __m256d distance = _mm256_load_pd(steepestDistance + g);
                const __m256d targetUnder = _mm256_sub_pd(_mm256_mul_pd(rise, d), _mm256_mul_pd(target, distance));
                const __m256d targetOver = _mm256_add_pd(_mm256_mul_pd(distance, d), _mm256_mul_pd(rise, target));
                const __m256d overPositive = _mm256_cmp_pd(targetOver, zero, _CMP_GT_OQ);
                const __m256d belowSeen = _mm256_cmp_pd(targetUnder, _mm256_mul_pd(clearlySeen, targetOver), _CMP_LT_OQ);
                const __m256d belowHidden = _mm256_cmp_pd(targetUnder, _mm256_mul_pd(clearlyHidden, targetOver), _CMP_LE_OQ);
                const __m256d seen = _mm256_and_pd(
                    active, _mm256_or_pd(_mm256_cmp_pd(targetUnder, zero, _CMP_LE_OQ), _mm256_and_pd(overPositive, belowSeen)));
                const int seenBits = _mm256_movemask_pd(seen);
                // Too close to the tolerance for the tangents to decide.
                const int open =
                    _mm256_movemask_pd(_mm256_andnot_pd(seen, _mm256_and_pd(_mm256_and_pd(active, overPositive), belowHidden)));
                if (seenBits | open) {
                    _mm_store_si128(reinterpret_cast<__m128i *>(lane.cells), own);
                    if (open) [[unlikely]] {
                        _mm256_store_pd(lane.dx, dx);
                        _mm256_store_pd(lane.dy, dy);
                        _mm256_store_pd(lane.h, h);
                    }
                    markLanes<ColumnMajor>(lane, unsigned(seenBits), unsigned(open), m_mask, hidden, stepColumn + g, stepRow + g,
                                           s);
                }
                const __m256d steeper =
                    _mm256_and_pd(active, _mm256_cmp_pd(_mm256_mul_pd(ground, distance), _mm256_mul_pd(rise, d), _CMP_GT_OQ));
                _mm256_store_pd(steepestRise + g, _mm256_blendv_pd(rise, ground, steeper));
                _mm256_store_pd(steepestDistance + g, _mm256_blendv_pd(distance, d, steeper));
            }
        }
    }

    // traceAlongWide with eight rays to a vector, on processors with
    // AVX-512: the same sums, products and roots (none fused), so the same
    // mask. Needs n * n below 2^31 for the cells' 32-bit indices.
    template <bool ColumnMajor>
    __attribute__((target("avx512f,avx512dq,avx512vl,avx2"), optimize("fp-contract=off"))) void
    traceAlongEight(const Ray *rays, int count, int steps) const
    {
        const int n = m_n;
        const int c = m_c;
        GroupLanes group(rays, count, steps, c, 8);
        const auto [lanes, column, row, stepColumn, stepRow, steepestRise, steepestDistance] = group.rows();
        const __m512d zero = _mm512_setzero_pd();
        const __m512d half = _mm512_set1_pd(0.5);
        const __m512d centre = _mm512_set1_pd(c);
        const __m512d last = _mm512_set1_pd(n - 1);
        const __m512d infinity = _mm512_set1_pd(std::numeric_limits<double>::infinity());
        const __m512d eastWest = _mm512_set1_pd(m_eastWest);
        const __m512d northSouth = _mm512_set1_pd(m_northSouth);
        const __m512d nearEye = _mm512_set1_pd(1.0 + 1e-6);
        const __m512d halfInverseRadius = _mm512_set1_pd(m_halfInverseRadius);
        const __m512d eye = _mm512_set1_pd(m_eye);
        const __m512d targetM = _mm512_set1_pd(m_targetM);
        const __m512d clearlySeen = _mm512_set1_pd(kTolerance - kNearTolerance);
        const __m512d clearlyHidden = _mm512_set1_pd(kTolerance + kNearTolerance);
        const __m256i width = _mm256_set1_epi32(n);
        const __m256i stride = _mm256_set1_epi32(ColumnMajor ? n : 1);
        const float *const heights = m_heights;
        // Kept here: the mask's bytes may alias anything, so a member would be
        // read again after every mark.
        std::uint8_t *const mask = m_mask;
        constexpr int kFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
        // Every lane; the forms that take a mask start from zeros where the
        // others start from whatever the register held.
        constexpr __mmask8 kAll = 0xff;
        const int farSteps = farFromTheEye<ColumnMajor>(steps);
        std::uint8_t hidden = 0;
        Lanes<8, std::int32_t> lane;
        alignas(32) std::int32_t firsts[8];
        alignas(32) std::int32_t seconds[8];
        for (int s = 1; s <= steps; ++s) {
            for (int g = 0; g < lanes; g += 8) {
                const __m512d col = _mm512_add_pd(_mm512_load_pd(column + g), _mm512_load_pd(stepColumn + g));
                const __m512d rw = _mm512_add_pd(_mm512_load_pd(row + g), _mm512_load_pd(stepRow + g));
                _mm512_store_pd(column + g, col);
                _mm512_store_pd(row + g, rw);
                const __m512d minor = ColumnMajor ? rw : col;
                // As in traceAlongWide, the clamps only keep every read
                // inside the heights.
                const __m512d x = _mm512_maskz_min_pd(
                    kAll,
                    _mm512_maskz_max_pd(
                        kAll, ColumnMajor ? col : _mm512_maskz_roundscale_pd(kAll, _mm512_add_pd(col, half), kFloor), zero),
                    last);
                const __m512d y = _mm512_maskz_min_pd(
                    kAll,
                    _mm512_maskz_max_pd(
                        kAll, ColumnMajor ? _mm512_maskz_roundscale_pd(kAll, _mm512_add_pd(rw, half), kFloor) : rw, zero),
                    last);
                const __m512d low = _mm512_maskz_roundscale_pd(kAll, minor, kFloor);
                const __mmask8 between = _mm512_cmp_pd_mask(minor, low, _CMP_NEQ_OQ) & _mm512_cmp_pd_mask(low, zero, _CMP_GE_OQ) &
                                         _mm512_cmp_pd_mask(low, last, _CMP_LT_OQ);
                // A ray between two cells reads both (its own is one of
                // them), any other reads its own twice.
                const __m512d readLow = _mm512_mask_blend_pd(between, ColumnMajor ? y : x, low);
                const __m256i xi = _mm512_maskz_cvttpd_epi32(kAll, ColumnMajor ? x : readLow);
                const __m256i yi = _mm512_maskz_cvttpd_epi32(kAll, ColumnMajor ? readLow : y);
                const __m256i first = _mm256_add_epi32(_mm256_mullo_epi32(yi, width), xi);
                const __m256i second = _mm256_mask_add_epi32(first, between, first, stride);
                const __mmask8 ownFirst = _mm512_cmp_pd_mask(ColumnMajor ? y : x, readLow, _CMP_EQ_OQ);
                // The cell the ray is in, for its mark: the one read first
                // or the next.
                const __m256i own = _mm256_mask_add_epi32(first, _knot_mask8(ownFirst), first, stride);
                _mm256_store_si256(reinterpret_cast<__m256i *>(firsts), first);
                _mm256_store_si256(reinterpret_cast<__m256i *>(seconds), second);
                const __m512d a0 = _mm512_maskz_cvtps_pd(
                    kAll, _mm256_set_ps(heights[firsts[7]], heights[firsts[6]], heights[firsts[5]], heights[firsts[4]],
                                        heights[firsts[3]], heights[firsts[2]], heights[firsts[1]], heights[firsts[0]]));
                const __m512d a1 = _mm512_maskz_cvtps_pd(
                    kAll, _mm256_set_ps(heights[seconds[7]], heights[seconds[6]], heights[seconds[5]], heights[seconds[4]],
                                        heights[seconds[3]], heights[seconds[2]], heights[seconds[1]], heights[seconds[0]]));
                const __m512d ownH = _mm512_mask_blend_pd(ownFirst, a1, a0);
                const __mmask8 known = _mm512_cmp_pd_mask(_mm512_abs_pd(ownH), infinity, _CMP_LT_OQ);
                // Heights come from floats, so their sum is a number exactly
                // when both are.
                const __mmask8 interpolated =
                    between & _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_add_pd(a0, a1)), infinity, _CMP_LT_OQ);
                const __m512d f = _mm512_sub_pd(minor, low);
                const __m512d h =
                    _mm512_mask_blend_pd(interpolated, ownH, _mm512_add_pd(a0, _mm512_mul_pd(_mm512_sub_pd(a1, a0), f)));
                const __m512d atColumn = ColumnMajor ? x : _mm512_mask_blend_pd(interpolated, x, col);
                const __m512d atRow = ColumnMajor ? _mm512_mask_blend_pd(interpolated, y, rw) : y;
                const __m512d dx = _mm512_mul_pd(_mm512_sub_pd(atColumn, centre), eastWest);
                const __m512d dy = _mm512_mul_pd(_mm512_sub_pd(centre, atRow), northSouth);
                const __m512d d2 = _mm512_add_pd(_mm512_mul_pd(dx, dx), _mm512_mul_pd(dy, dy));
                __mmask8 active = known;
                const __mmask8 close = s < farSteps ? __mmask8(known & _mm512_cmp_pd_mask(d2, nearEye, _CMP_LT_OQ)) : __mmask8(0);
                if (close) [[unlikely]] {
                    // Within a metre of the eye nothing counts, tested on the
                    // distance as the exact angles use it.
                    _mm512_store_pd(lane.dx, dx);
                    _mm512_store_pd(lane.dy, dy);
                    active = __mmask8(active & ~lane.withinAMetre(close));
                }
                if (!active)
                    continue;
                const __m512d d = _mm512_maskz_sqrt_pd(kAll, d2);
                const __m512d ground = _mm512_sub_pd(_mm512_sub_pd(h, _mm512_mul_pd(d2, halfInverseRadius)), eye);
                const __m512d target = _mm512_add_pd(ground, targetM);
                const __m512d rise = _mm512_load_pd(steepestRise + g);
                const __m512d distance = _mm512_load_pd(steepestDistance + g);
                const __m512d targetUnder = _mm512_sub_pd(_mm512_mul_pd(rise, d), _mm512_mul_pd(target, distance));
                const __m512d targetOver = _mm512_add_pd(_mm512_mul_pd(distance, d), _mm512_mul_pd(rise, target));
                const __mmask8 overPositive = _mm512_cmp_pd_mask(targetOver, zero, _CMP_GT_OQ);
                const __mmask8 belowSeen = _mm512_cmp_pd_mask(targetUnder, _mm512_mul_pd(clearlySeen, targetOver), _CMP_LT_OQ);
                const __mmask8 belowHidden =
                    _mm512_cmp_pd_mask(targetUnder, _mm512_mul_pd(clearlyHidden, targetOver), _CMP_LE_OQ);
                const unsigned seen = active & (_mm512_cmp_pd_mask(targetUnder, zero, _CMP_LE_OQ) | (overPositive & belowSeen));
                // Too close to the tolerance for the tangents to decide.
                const unsigned open = ~seen & active & overPositive & belowHidden;
                if (seen | open) {
                    _mm256_store_si256(reinterpret_cast<__m256i *>(lane.cells), own);
                    if (open) [[unlikely]] {
                        _mm512_store_pd(lane.dx, dx);
                        _mm512_store_pd(lane.dy, dy);
                        _mm512_store_pd(lane.h, h);
                    }
                    markLanes<ColumnMajor>(lane, seen, open, mask, hidden, stepColumn + g, stepRow + g, s);
                }
                const __mmask8 steeper =
                    active & _mm512_cmp_pd_mask(_mm512_mul_pd(ground, distance), _mm512_mul_pd(rise, d), _CMP_GT_OQ);
                _mm512_store_pd(steepestRise + g, _mm512_mask_blend_pd(steeper, rise, ground));
                _mm512_store_pd(steepestDistance + g, _mm512_mask_blend_pd(steeper, distance, d));
            }
        }
    }
#endif

#if VESK_VIEWSHED_PAIRS
    // std::floor of both lanes. SSE2 has no rounding of its own: adding and
    // taking away 1.5 * 2^52 rounds to a whole number (exact for magnitudes
    // below 2^51, far beyond the grid's coordinates), and one comes off where
    // that went up.
    static __m128d floorPair(__m128d v)
    {
        const __m128d round = _mm_set1_pd(0x1.8p52);
        const __m128d whole = _mm_sub_pd(_mm_add_pd(v, round), round);
        return _mm_sub_pd(whole, _mm_and_pd(_mm_cmpgt_pd(whole, v), _mm_set1_pd(1.0)));
    }

    // b where the mask is set, a elsewhere.
    static __m128d pick(__m128d a, __m128d b, __m128d mask) { return _mm_or_pd(_mm_and_pd(mask, b), _mm_andnot_pd(mask, a)); }

    // traceAlong with two rays to a vector, on the baseline instruction set
    // of x86-64 (SSE2) and without a branch on what a cell shows: every sum,
    // product and root is the one traceAlong works out, so the mask is the
    // same.
    template <bool ColumnMajor>
    void traceAlongPairs(const Ray *rays, int count, int steps) const
    {
        const int n = m_n;
        const int c = m_c;
        GroupLanes group(rays, count, steps, c, 2);
        const auto [lanes, column, row, stepColumn, stepRow, steepestRise, steepestDistance] = group.rows();
        const __m128d zero = _mm_setzero_pd();
        const __m128d half = _mm_set1_pd(0.5);
        const __m128d centre = _mm_set1_pd(c);
        const __m128d last = _mm_set1_pd(n - 1);
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
        const __m128d infinity = _mm_set1_pd(std::numeric_limits<double>::infinity());
        const __m128d eastWest = _mm_set1_pd(m_eastWest);
        const __m128d northSouth = _mm_set1_pd(m_northSouth);
        const __m128d nearEye = _mm_set1_pd(1.0 + 1e-6);
        const __m128d halfInverseRadius = _mm_set1_pd(m_halfInverseRadius);
        const __m128d eye = _mm_set1_pd(m_eye);
        const __m128d targetM = _mm_set1_pd(m_targetM);
        const __m128d clearlySeen = _mm_set1_pd(kTolerance - kNearTolerance);
        const __m128d clearlyHidden = _mm_set1_pd(kTolerance + kNearTolerance);
        const std::size_t width = std::size_t(n);
        const std::size_t stride = ColumnMajor ? width : 1;
        const float *const heights = m_heights;
        // Kept here: the mask's bytes may alias anything, so a member would be
        // read again after every mark.
        std::uint8_t *const mask = m_mask;
        const int farSteps = farFromTheEye<ColumnMajor>(steps);
        std::uint8_t hidden = 0;
        Lanes<2, std::size_t> lane;
        for (int s = 1; s <= steps; ++s) {
            for (int g = 0; g < lanes; g += 2) {
                const __m128d col = _mm_add_pd(_mm_load_pd(column + g), _mm_load_pd(stepColumn + g));
                const __m128d rw = _mm_add_pd(_mm_load_pd(row + g), _mm_load_pd(stepRow + g));
                _mm_store_pd(column + g, col);
                _mm_store_pd(row + g, rw);
                const __m128d minor = ColumnMajor ? rw : col;
                // A ray moves steadily from the centre to its edge cell and
                // its sums stray from the exact places by far less than half
                // a cell, so it never leaves the grid; the clamps only keep
                // every read inside the heights whatever happens.
                const __m128d x = _mm_min_pd(_mm_max_pd(ColumnMajor ? col : floorPair(_mm_add_pd(col, half)), zero), last);
                const __m128d y = _mm_min_pd(_mm_max_pd(ColumnMajor ? floorPair(_mm_add_pd(rw, half)) : rw, zero), last);
                const __m128d low = floorPair(minor);
                const __m128d between =
                    _mm_and_pd(_mm_cmpneq_pd(minor, low), _mm_and_pd(_mm_cmpge_pd(low, zero), _mm_cmplt_pd(low, last)));
                // A ray between two cells reads both (its own is one of
                // them), any other reads its own twice.
                const __m128d readLow = pick(ColumnMajor ? y : x, low, between);
                // The cell read first, on the major line every ray of the
                // group stands on; the ray's own cell is that one or the next.
                const __m128i majori = _mm_cvttpd_epi32(ColumnMajor ? x : y);
                const __m128i readi = _mm_cvttpd_epi32(readLow);
                const int betweenBits = _mm_movemask_pd(between);
                const __m128d ownFirst = _mm_cmpeq_pd(ColumnMajor ? y : x, readLow);
                const int nextBits = ~_mm_movemask_pd(ownFirst);
                const std::size_t major0 = std::size_t(_mm_cvtsi128_si32(majori));
                const std::size_t major1 = std::size_t(_mm_cvtsi128_si32(_mm_srli_si128(majori, 4)));
                const std::size_t minor0 = std::size_t(_mm_cvtsi128_si32(readi));
                const std::size_t minor1 = std::size_t(_mm_cvtsi128_si32(_mm_srli_si128(readi, 4)));
                const std::size_t first0 = ColumnMajor ? minor0 * width + major0 : major0 * width + minor0;
                const std::size_t first1 = ColumnMajor ? minor1 * width + major1 : major1 * width + minor1;
                const std::size_t second0 = first0 + (betweenBits & 1 ? stride : 0);
                const std::size_t second1 = first1 + (betweenBits & 2 ? stride : 0);
                const std::size_t own0 = first0 + (nextBits & 1 ? stride : 0);
                const std::size_t own1 = first1 + (nextBits & 2 ? stride : 0);
                const __m128d a0 = _mm_set_pd(double(heights[first1]), double(heights[first0]));
                const __m128d a1 = _mm_set_pd(double(heights[second1]), double(heights[second0]));
                const __m128d ownH = pick(a1, a0, ownFirst);
                const __m128d known = _mm_cmplt_pd(_mm_and_pd(ownH, magnitude), infinity);
                // Heights come from floats, so their sum is a number exactly
                // when both are.
                const __m128d interpolated =
                    _mm_and_pd(between, _mm_cmplt_pd(_mm_and_pd(_mm_add_pd(a0, a1), magnitude), infinity));
                const __m128d f = _mm_sub_pd(minor, low);
                const __m128d h = pick(ownH, _mm_add_pd(a0, _mm_mul_pd(_mm_sub_pd(a1, a0), f)), interpolated);
                const __m128d atColumn = ColumnMajor ? x : pick(x, col, interpolated);
                const __m128d atRow = ColumnMajor ? pick(y, rw, interpolated) : y;
                const __m128d dx = _mm_mul_pd(_mm_sub_pd(atColumn, centre), eastWest);
                const __m128d dy = _mm_mul_pd(_mm_sub_pd(centre, atRow), northSouth);
                const __m128d d2 = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
                __m128d active = known;
                const int close = s < farSteps ? _mm_movemask_pd(_mm_and_pd(known, _mm_cmplt_pd(d2, nearEye))) : 0;
                if (close) [[unlikely]] {
                    // Within a metre of the eye nothing counts, tested on the
                    // distance as the exact angles use it.
                    _mm_store_pd(lane.dx, dx);
                    _mm_store_pd(lane.dy, dy);
                    const unsigned near = lane.withinAMetre(unsigned(close));
                    active = _mm_and_pd(active, _mm_castsi128_pd(_mm_set_epi64x(near & 2 ? 0 : -1, near & 1 ? 0 : -1)));
                }
                const __m128d d = _mm_sqrt_pd(d2);
                const __m128d ground = _mm_sub_pd(_mm_sub_pd(h, _mm_mul_pd(d2, halfInverseRadius)), eye);
                const __m128d target = _mm_add_pd(ground, targetM);
                const __m128d rise = _mm_load_pd(steepestRise + g);
                const __m128d distance = _mm_load_pd(steepestDistance + g);
                const __m128d targetUnder = _mm_sub_pd(_mm_mul_pd(rise, d), _mm_mul_pd(target, distance));
                const __m128d targetOver = _mm_add_pd(_mm_mul_pd(distance, d), _mm_mul_pd(rise, target));
                const __m128d overPositive = _mm_cmpgt_pd(targetOver, zero);
                const __m128d seen = _mm_and_pd(
                    active, _mm_or_pd(_mm_cmple_pd(targetUnder, zero),
                                      _mm_and_pd(overPositive, _mm_cmplt_pd(targetUnder, _mm_mul_pd(clearlySeen, targetOver)))));
                const int seenBits = _mm_movemask_pd(seen);
                // Too close to the tolerance for the tangents to decide.
                const int open = _mm_movemask_pd(
                    _mm_andnot_pd(seen, _mm_and_pd(_mm_and_pd(active, overPositive),
                                                   _mm_cmple_pd(targetUnder, _mm_mul_pd(clearlyHidden, targetOver)))));
                lane.cells[0] = own0;
                lane.cells[1] = own1;
                if (open) [[unlikely]] {
                    _mm_store_pd(lane.dx, dx);
                    _mm_store_pd(lane.dy, dy);
                    _mm_store_pd(lane.h, h);
                }
                markLanes<ColumnMajor>(lane, unsigned(seenBits), unsigned(open), mask, hidden, stepColumn + g, stepRow + g, s);
                const __m128d steeper = _mm_and_pd(active, _mm_cmpgt_pd(_mm_mul_pd(ground, distance), _mm_mul_pd(rise, d)));
                _mm_store_pd(steepestRise + g, pick(rise, ground, steeper));
                _mm_store_pd(steepestDistance + g, pick(distance, d, steeper));
            }
        }
    }
#endif

    // What a kernel that traces several rays at once keeps lane by lane for
    // the work it does one lane at a time: the cell each lane stands in, and
    // its place east and north of the eye and its height (stored only when a
    // step needs them).
    template <int Count, class Cell>
    struct Lanes {
        static constexpr int kCount = Count;
        alignas(64) Cell cells[Count];
        alignas(64) double dx[Count];
        alignas(64) double dy[Count];
        alignas(64) double h[Count];

        // The lanes of `close` that lie within a metre of the eye, tested on
        // the distance as the exact angles use it: nothing there counts.
        unsigned withinAMetre(unsigned close) const
        {
            unsigned near = 0;
            for (int k = 0; k < Count; ++k)
                if ((close >> k & 1) && std::hypot(dx[k], dy[k]) < 1.0)
                    near |= 1u << k;
            return near;
        }
    };

    // Marks the cells of the lanes in `seen` and, for the lanes in `open`
    // (their places and heights stored), the cells the exact angles find
    // seen. Hidden lanes mark `hidden`, a byte of their own, so that marking
    // needs no branch. `stepColumn` and `stepRow` start at the first lane.
    template <bool ColumnMajor, class LaneSet>
    void markLanes(const LaneSet &lane, unsigned seen, unsigned open, std::uint8_t *mask, std::uint8_t &hidden,
                   const double *stepColumn, const double *stepRow, int s) const
    {
        for (int k = 0; k < LaneSet::kCount; ++k)
            mark((seen >> k & 1) ? &mask[std::size_t(lane.cells[k])] : &hidden);
        if (open) [[unlikely]] {
            for (int k = 0; k < LaneSet::kCount; ++k) {
                if ((open >> k & 1) && seenExactly<ColumnMajor>(lane.dx[k], lane.dy[k], lane.h[k], stepColumn[k], stepRow[k], s))
                    mark(&mask[std::size_t(lane.cells[k])]);
            }
        }
    }

    // Whether a target whose answer the tangents leave open is seen, as the
    // plain trace decides it: by atan2 against the steepest angle walked
    // again over the ray's first s - 1 steps.
    template <bool ColumnMajor>
    bool seenExactly(double dx, double dy, double h, double stepColumn, double stepRow, int s) const
    {
        const double exact = std::hypot(dx, dy);
        const double dropped = h - exact * exact / (2.0 * m_radius);
        return std::atan2(dropped + m_targetM - m_eye, exact) >= steepestAngle<ColumnMajor>(stepColumn, stepRow, s) - kTolerance;
    }

    // The first step from which every cell of a ray lies more than a metre
    // from the eye: the major axis alone moves a whole cell a step.
    template <bool ColumnMajor>
    int farFromTheEye(int steps) const
    {
        const double majorCell = ColumnMajor ? m_eastWest : m_northSouth;
        return majorCell > 0.0 ? int(std::min(1.01 / majorCell, double(steps))) + 1 : steps + 1;
    }

    // The steepest angle of the ground, as atan2 gives it, over the first
    // `before` - 1 steps of a ray: walked again, for the rare cell whose
    // answer the tangents leave open.
    template <bool ColumnMajor>
    double steepestAngle(double stepColumn, double stepRow, int before) const
    {
        const int c = m_c;
        double column = c;
        double row = c;
        double best = -std::numeric_limits<double>::infinity();
        for (int s = 1; s < before; ++s) {
            column += stepColumn;
            row += stepRow;
            const Probe p = probe<ColumnMajor>(column, row);
            if (!p.inside)
                break;
            if (!p.known)
                continue;
            const double dx = (p.atColumn - c) * m_eastWest;
            const double dy = (c - p.atRow) * m_northSouth;
            const double d = std::hypot(dx, dy);
            if (d < 1.0)
                continue;
            const double dropped = p.h - d * d / (2.0 * m_radius);
            best = std::max(best, std::atan2(dropped - m_eye, d));
        }
        return best;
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
#if VESK_VIEWSHED_AVX2
    bool m_wide = false;
    bool m_eight = false; // AVX-512 as well
#endif
};

// The rays to the edge cells round the edges, in runs of neighbours: 0 to
// n - 1 the northern edge from the west, then the southern, the western from
// the north and the eastern. Neighbouring rays cross much the same cells.
void planRays(int n, std::vector<Ray> &rays, std::vector<RayGroup> &groups)
{
    const int c = n / 2;
    rays.reserve(std::size_t(4) * n);
    groups.reserve(std::size_t(4) * n / kGroup + 8);
    for (int edge = 0; edge < 4; ++edge) {
        for (int k = 0; k < n; ++k) {
            Ray ray;
            switch (edge) {
            case 0: ray = {k, 0}; break;
            case 1: ray = {k, n - 1}; break;
            case 2: ray = {0, k}; break;
            default: ray = {n - 1, k}; break;
            }
            const int across = std::abs(ray.a - c);
            const int along = std::abs(ray.b - c);
            const int steps = std::max(across, along);
            if (steps == 0)
                continue;
            const bool columnMajor = across >= along;
            RayGroup *last = groups.empty() ? nullptr : &groups.back();
            if (!last || last->count == kGroup || last->steps != steps || last->columnMajor != columnMajor)
                last = &groups.emplace_back(RayGroup{int(rays.size()), 0, steps, columnMajor});
            rays.push_back(ray);
            ++last->count;
        }
    }
}

// The groups of one viewshed, shared by the threads that trace them.
struct TraceJob {
    TraceJob(std::span<const float> heights, int n, const ViewshedParams &params, std::uint8_t *mask, ViewshedInstructions widest)
        : tracer(heights, n, params, mask, widest)
    {}

    // Traces groups until none is left untaken.
    void work()
    {
        for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < groups.size();
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            tracer.traceGroup(rays.data(), groups[i]);
            if (traced.fetch_add(1, std::memory_order_acq_rel) + 1 == groups.size())
                traced.notify_all();
        }
    }

    // Returns once every group has been traced, whoever took it.
    void waitUntilTraced()
    {
        for (std::size_t done = traced.load(std::memory_order_acquire); done != groups.size();
             done = traced.load(std::memory_order_acquire))
            traced.wait(done, std::memory_order_acquire);
    }

    const RayTracer tracer;
    std::vector<Ray> rays;
    std::vector<RayGroup> groups;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> traced{0};
};

// Helper threads made on first use and kept for the life of the process, so
// that a small grid does not pay for starting threads on every call. A job is
// offered to them and taken back once traced; a helper that comes to it late
// finds every group taken and leaves it without touching the heights or the
// mask. Up to kMostHelpers threads; jobs of calls made at once queue up, at
// most one entry per call.
class Helpers {
public:
    static constexpr int kMostHelpers = 7;

    // Never destroyed: helpers wait on it until the process ends.
    static Helpers &instance()
    {
        static Helpers *const helpers = new Helpers;
        return *helpers;
    }

    // Offers the job to `wanted` helpers, starting those not yet running; a
    // helper that cannot be started (the process is at its thread limit)
    // leaves its share to the caller.
    void offer(const std::shared_ptr<TraceJob> &job, int wanted)
    {
        wanted = std::min(wanted, kMostHelpers);
        {
            const std::lock_guard lock(m_mutex);
            while (m_started < wanted) {
                try {
                    std::thread([this] { run(); }).detach();
                } catch (const std::system_error &) {
                    break;
                }
                ++m_started;
            }
            if (m_started == 0)
                return;
            m_jobs.push_back(job);
        }
        if (wanted >= m_started)
            m_wake.notify_all();
        else
            for (int t = 0; t < wanted; ++t)
                m_wake.notify_one();
    }

    // Takes the job back once its groups are all traced or taken.
    void withdraw(const std::shared_ptr<TraceJob> &job)
    {
        const std::lock_guard lock(m_mutex);
        for (auto at = m_jobs.begin(); at != m_jobs.end(); ++at) {
            if (*at == job) {
                m_jobs.erase(at);
                return;
            }
        }
    }

private:
    Helpers() = default;

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            const std::shared_ptr<TraceJob> job = m_jobs.front();
            lock.unlock();
            job->work();
            lock.lock();
            // Every group is taken: nothing is left for another helper.
            if (!m_jobs.empty() && m_jobs.front() == job)
                m_jobs.pop_front();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<TraceJob>> m_jobs;
    int m_started = 0;
};

std::optional<std::vector<std::uint8_t>> viewshed(std::span<const float> heights, int n, const ViewshedParams &params,
                                                  ViewshedInstructions widest)
{
    if (n <= 0 || heights.size() != std::size_t(n) * std::size_t(n))
        throw std::invalid_argument("computeViewshed: the grid is not n by n");
    const int c = n / 2;
    const double h0 = heights[std::size_t(c) * n + c];
    if (!std::isfinite(h0))
        return std::nullopt;
    std::vector<std::uint8_t> mask(std::size_t(n) * n, 0);
    mask[std::size_t(c) * n + c] = 1;
    auto job = std::make_shared<TraceJob>(heights, n, params, mask.data(), widest);
    planRays(n, job->rays, job->groups);
    // Up to eight threads; groups of rays go to whichever is free.
    const long long cells = static_cast<long long>(n) * n;
    const int threads = static_cast<int>(
        std::clamp<long long>(std::min<long long>(std::thread::hardware_concurrency(), cells / kCellsPerThread), 1, 8));
    // Helpers are not waited for, only the groups they took.
    if (threads > 1)
        Helpers::instance().offer(job, threads - 1);
    job->work();
    if (threads > 1)
        Helpers::instance().withdraw(job);
    job->waitUntilTraced();
    return mask;
}

} // namespace

std::optional<std::vector<std::uint8_t>> computeViewshed(std::span<const float> heights, int n, const ViewshedParams &params)
{
    return viewshed(heights, n, params, ViewshedInstructions::Avx512);
}

std::optional<std::vector<std::uint8_t>> computeViewshedUpTo(ViewshedInstructions widest, std::span<const float> heights, int n,
                                                             const ViewshedParams &params)
{
    return viewshed(heights, n, params, widest);
}

std::vector<std::uint8_t> viewshedPixels(const std::vector<std::uint8_t> &mask, int n, double cellEastWestM,
                                         double cellNorthSouthM, double radiusM, long &visibleCells)
{
    visibleCells = 0;
    std::vector<std::uint8_t> pixels(std::size_t(n) * n * 4, 0);
    if (n <= 0 || mask.size() != std::size_t(n) * n)
        return pixels;
    // No distance is below a negative radius.
    if (radiusM < 0.0)
        return pixels;
    const int c = n / 2;
    // The squares of the distances decide all but the cells within rounding
    // of the radius, which hypot decides as ever.
    const double squareRadius = radiusM * radiusM;
    const double clearlyInside = squareRadius * (1.0 - 1e-12);
    const double clearlyOutside = squareRadius * (1.0 + 1e-12);
    for (int i = 0; i < n; ++i) {
        const double dy = (i - c) * cellNorthSouthM;
        const double squareDy = dy * dy;
        for (int j = 0; j < n; ++j) {
            if (!mask[std::size_t(i) * n + j])
                continue;
            const double dx = (j - c) * cellEastWestM;
            const double squareDistance = dx * dx + squareDy;
            if (squareDistance > clearlyOutside)
                continue;
            if (squareDistance >= clearlyInside && std::hypot(dx, dy) > radiusM)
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

} // namespace vesk::geoprocessing

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::geoprocessing {

struct ViewshedParams {
    double cellEastWestM = 0.0;
    double cellNorthSouthM = 0.0;
    double observerM = 2.0; // eye height above the ground
    double targetM = 0.0;   // a target counts as seen this high above the ground
    bool radio = false;     // sight lines bent as over an earth of 4/3 its radius
};

// Line of sight from the centre cell (n / 2, n / 2) of an n by n height grid
// (row-major, row 0 the northern edge, column 0 the western edge, NaN where
// no height is known) to every cell. Rays run from the observer to each edge
// cell; cells without height neither block nor are seen. The result holds
// n x n bytes, 1 where visible; nothing when the observer's own cell has no
// height. Throws std::invalid_argument when n is not positive or the span
// does not hold n x n values. Callers that want the observer on the grid's
// true centre use an odd n. Rays are traced eight to a vector where the
// processor has AVX-512, four where it has AVX2 (both n up to 46,340), two
// with SSE2 elsewhere on x86-64, and grids of 32,768 cells or more on
// up to eight threads, seven of them helpers kept from call to call (the call
// returns once its grid is traced, without waiting for a helper that came too
// late to take any rays); the mask is the same either way. The work is about
// 2 n^2 ray steps; a cell whose target angle lies within 1e-13 of the
// tolerance below the steepest costs one more walk of its ray.
std::optional<std::vector<std::uint8_t>> computeViewshed(std::span<const float> heights, int n, const ViewshedParams &params);

// The widest instructions a viewshed may be traced with.
enum class ViewshedInstructions {
    Baseline, // SSE2 on x86-64, two rays to a vector; one at a time elsewhere
    Avx2,     // four rays to a vector
    Avx512,   // eight rays to a vector
};

// computeViewshed with the widest of the instructions up to `widest` that the
// processor has, as on processors that have no wider: the same mask, the same
// limits.
std::optional<std::vector<std::uint8_t>> computeViewshedUpTo(ViewshedInstructions widest, std::span<const float> heights, int n,
                                                             const ViewshedParams &params);

// The drape of a viewshed: for an n by n mask with the observer at its centre
// cell, RGBA pixels (rows from the north) green and a third opaque where a
// visible cell lies within radiusM of the observer, transparent elsewhere.
// `visibleCells` receives the number of green pixels.
std::vector<std::uint8_t> viewshedPixels(const std::vector<std::uint8_t> &mask, int n, double cellEastWestM,
                                         double cellNorthSouthM, double radiusM, long &visibleCells);

} // namespace vesk::geoprocessing

#pragma once

// Where a straight line crosses an axis-aligned box, one pair of parallel
// faces (a slab) at a time.

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace vesk::base {

// Narrows [t0, t1] to the part of the line `start` + t × `direction` that
// lies inside the box from `low` to `high` (faces included), over N axes;
// false when none of the range does. An axis the line runs along keeps the
// range when the line lies within that slab.
template <std::size_t N>
bool clipToSlabs(const std::array<double, N> &start, const std::array<double, N> &direction, const std::array<double, N> &low,
                 const std::array<double, N> &high, double &t0, double &t1)
{
    for (std::size_t axis = 0; axis < N; ++axis) {
        if (direction[axis] == 0.0) {
            if (start[axis] < low[axis] || start[axis] > high[axis])
                return false;
            continue;
        }
        double a = (low[axis] - start[axis]) / direction[axis];
        double b = (high[axis] - start[axis]) / direction[axis];
        if (a > b)
            std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1)
            return false;
    }
    return true;
}

} // namespace vesk::base

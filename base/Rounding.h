#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vesk::base {

// x rounded to the nearest whole number, halves up (towards +infinity), as
// a 64-bit integer: NaN gives 0 and values beyond the range give its ends.
inline int64_t roundHalfUpSaturated(double x)
{
    const double r = std::floor(x + 0.5);
    if (std::isnan(r))
        return 0;
    if (r >= 9.2233720368547758e18)
        return std::numeric_limits<int64_t>::max();
    if (r <= -9.2233720368547758e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

} // namespace vesk::base

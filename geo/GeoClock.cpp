/*
 * Converts a UTC millisecond time into a fractional calendar year.
 */
#include "geo/GeoClock.h"

#include <chrono>

namespace vesk::geo {

double decimalYearAt(int64_t msSinceEpoch)
{
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{msSinceEpoch}};
    const year_month_day date{floor<days>(t)};
    const year y = date.year();
    const sys_days start{y / January / 1};
    const sys_days next{(y + years{1}) / January / 1};
    // Noon on 2 July 2025 is 182.5 days after the year's start, so the result is 2025 + 182.5 /
    // 365 = 2025.5.
    const double elapsed = static_cast<double>((t - start).count()) / 1000.0;
    const double length = static_cast<double>(duration_cast<seconds>(next - start).count());
    return static_cast<int>(y) + elapsed / length;
}

} // namespace vesk::geo

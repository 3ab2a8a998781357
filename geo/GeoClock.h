#pragma once

#include <cstdint>

// Calendar arithmetic for time-dependent results (the declination year);
// the time itself comes from the caller's base::Clock.
namespace vesk::geo {

// The calendar year of a UTC time plus the part of that year elapsed
// (365 or 366 days).
double decimalYearAt(int64_t msSinceEpoch);

} // namespace vesk::geo

#pragma once

#include <cstdint>

// The UTC clock behind time-dependent results (the declination year).
// Tests replace it; nullptr restores the system clock.
namespace vesk::geo {

using UtcClockFunction = int64_t (*)(); // milliseconds since 1970-01-01 UTC

void setUtcClock(UtcClockFunction nowMs);
int64_t utcNowMs();

// The calendar year of a UTC time plus the part of that year elapsed
// (365 or 366 days).
double decimalYearAt(int64_t msSinceEpoch);

} // namespace vesk::geo

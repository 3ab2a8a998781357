#pragma once

// Cursor-on-Target time text: ISO 8601 as CoT uses it, both directions.
// Times are milliseconds since 1970-01-01T00:00:00Z in the proleptic
// Gregorian calendar. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::links::cot {

// Days since 1970-01-01 of a civil date; exact for negative years. The day
// is not checked against the month's length (day 30 of February is the
// first of March).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);

struct CivilDate {
    int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;
};
CivilDate civilFromDays(int64_t days);

// Reads the whole text as one of the forms
//   YYYY or ±YYYYYY, then optionally -MM and -MM-DD,
//   then optionally Thh:mm, Thh:mm:ss or Thh:mm:ss.f… (any number of
//   fraction digits; the first three give the milliseconds, the rest are
//   dropped), then optionally Z or ±hh:mm.
// Month 1-12, day 1-31, hour 0-24 (24 only as 24:00:00.000), minute and
// second 0-59. No value for anything else, including surrounding blanks.
// Linear in the length of the text; a fraction of any length is fine.
std::optional<int64_t> parseTime(std::string_view text);

// UTC with whole seconds, "YYYY-MM-DDThh:mm:ssZ"; milliseconds are dropped
// (floored, also before 1970).
std::string formatTime(int64_t ms);

// formatTime of the value truncated toward zero when it is finite and above
// 0; an empty text otherwise.
std::string formatTimeIfPositive(double ms);

} // namespace vesk::links::cot

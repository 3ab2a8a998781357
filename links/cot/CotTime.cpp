/*
 * Converts between CoT time text and milliseconds since the epoch, with a day count as the middle
 * step. parseTime collects the possible readings of the date and clock parts, takes the first that
 * offsetToEnd can carry to the end of the text, checks its ranges and gets the day count from
 * daysFromCivil. formatTime goes the other way, splitting the milliseconds with floorDiv and
 * asking civilFromDays for the date. Both calendar functions count years from March in 400-year
 * eras and share the shift 719468, so they must be changed together.
 */
#include "links/cot/CotTime.h"

#include "base/AsciiText.h"

#include <cmath>
#include <cstdio>

namespace vesk::links::cot {

namespace {

using base::isAsciiDigit;

// Floor division for a positive divisor.
int64_t floorDiv(int64_t a, int64_t b)
{
    // C++ division truncates toward zero, so a negative inexact quotient is one too high: -1 /
    // 1000 gives 0 and is corrected to -1.
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// `count` digits at `i`; their value, or -1 when they are not all there.
int64_t digitsAt(std::string_view text, size_t i, size_t count)
{
    // Callers pass indexes that may lie past the end; this test turns them into -1 instead of a
    // read out of bounds.
    if (i + count > text.size())
        return -1;
    int64_t value = 0;
    for (size_t k = 0; k < count; ++k) {
        if (!isAsciiDigit(text[i + k]))
            return -1;
        value = value * 10 + (text[i + k] - '0');
    }
    return value;
}

struct DatePart {
    size_t end = 0;
    int64_t month = 1;
    int64_t day = 1;
};

struct TimePart {
    size_t end = 0;
    int64_t hour = 0;
    int64_t minute = 0;
    int64_t second = 0;
    int64_t millis = 0;
};

// The optional offset at `i` followed by the end of the text: its minutes
// east of UTC, or no value when the rest is neither empty, "Z" nor ±hh:mm.
std::optional<int64_t> offsetToEnd(std::string_view text, size_t i)
{
    if (i == text.size())
        return 0;
    if (text[i] == 'Z')
        return i + 1 == text.size() ? std::optional<int64_t>(0) : std::nullopt;
    if (text[i] != '+' && text[i] != '-')
        return std::nullopt;
    // The end must lie exactly six characters on: "+05:30" gives 330, while "+0530" and "+05:30x"
    // give no value.
    const int64_t hh = digitsAt(text, i + 1, 2);
    const int64_t mm = digitsAt(text, i + 4, 2);
    if (hh < 0 || i + 3 >= text.size() || text[i + 3] != ':' || mm < 0 || i + 6 != text.size())
        return std::nullopt;
    const int64_t minutes = hh * 60 + mm;
    return text[i] == '-' ? -minutes : minutes;
}

} // namespace

int64_t daysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // January and February count as the end of the year before, so the leap day comes last and
    // shifts no other month.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floorDiv(year, 400);
    const int64_t yoe = year - era * 400;
    const int64_t mp = (static_cast<int64_t>(month) + 9) % 12;
    // mp runs from 0 for March to 11 for February, and (153 * mp + 2) / 5 is the number of days
    // before that month, 31 for April. 1970-01-01 has mp 10, doy 306 and doe 135080, and the
    // result is 0.
    const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(day) - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civilFromDays(int64_t days)
{
    days += 719468;
    const int64_t era = floorDiv(days, 146097);
    const int64_t doe = days - era * 146097;
    // Leap days are taken out before dividing by 365, or the last day of a leap year would fall
    // into the next one. For day 0 this is (135080 - 92 + 3 - 0) / 365 = 369.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    CivilDate date;
    date.year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    date.month = static_cast<unsigned>(month);
    date.day = static_cast<unsigned>(day);
    return date;
}

std::optional<int64_t> parseTime(std::string_view text)
{
    if (text.empty())
        return std::nullopt;

    // Year: four digits, or a sign and six digits.
    int64_t year = 0;
    size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        const int64_t digits = digitsAt(text, 1, 6);
        if (digits < 0)
            return std::nullopt;
        year = text[0] == '-' ? -digits : digits;
        i = 7;
    } else {
        year = digitsAt(text, 0, 4);
        if (year < 0)
            return std::nullopt;
        i = 4;
    }

    // Every way the optional parts can be read, in the order a backtracking
    // matcher tries them (longest first); the first that reaches the end of
    // the text is the reading. An offset such as "-05:00" may follow the
    // year directly, so a shorter date can be the right one.
    DatePart dates[3];
    size_t dateCount = 0;
    if (i < text.size() && text[i] == '-') {
        const int64_t month = digitsAt(text, i + 1, 2);
        if (month >= 0) {
            if (i + 3 < text.size() && text[i + 3] == '-') {
                const int64_t day = digitsAt(text, i + 4, 2);
                if (day >= 0)
                    dates[dateCount++] = {i + 6, month, day};
            }
            // Added even when a day was read, because "2024-05-05:00" is May 2024 with an offset:
            // the reading with day 5 is tried first and stops at the colon.
            dates[dateCount++] = {i + 3, month, 1};
        }
    }
    dates[dateCount++] = {i, 1, 1};

    for (size_t d = 0; d < dateCount; ++d) {
        const DatePart &date = dates[d];
        const size_t t = date.end;
        TimePart times[4];
        size_t timeCount = 0;
        if (t < text.size() && text[t] == 'T') {
            const int64_t hour = digitsAt(text, t + 1, 2);
            const int64_t minute = digitsAt(text, t + 4, 2);
            if (hour >= 0 && t + 3 < text.size() && text[t + 3] == ':' && minute >= 0) {
                const size_t afterMinute = t + 6;
                if (afterMinute < text.size() && text[afterMinute] == ':') {
                    const int64_t second = digitsAt(text, afterMinute + 1, 2);
                    if (second >= 0) {
                        const size_t afterSecond = afterMinute + 3;
                        if (afterSecond < text.size() && text[afterSecond] == '.') {
                            size_t f = afterSecond + 1;
                            int64_t millis = 0;
                            size_t count = 0;
                            while (f < text.size() && isAsciiDigit(text[f])) {
                                // Later digits are skipped, so millis cannot overflow however long
                                // the fraction is. A short one is padded below: ".5" goes from 5
                                // to 50 to 500.
                                if (count < 3)
                                    millis = millis * 10 + (text[f] - '0');
                                ++count;
                                ++f;
                            }
                            if (count > 0) {
                                for (size_t pad = count; pad < 3; ++pad)
                                    millis *= 10;
                                times[timeCount++] = {f, hour, minute, second, millis};
                            }
                        }
                        times[timeCount++] = {afterSecond, hour, minute, second, 0};
                    }
                }
                times[timeCount++] = {afterMinute, hour, minute, 0, 0};
            }
        }
        times[timeCount++] = {t, 0, 0, 0, 0};

        for (size_t k = 0; k < timeCount; ++k) {
            const TimePart &time = times[k];
            const std::optional<int64_t> offset = offsetToEnd(text, time.end);
            if (!offset)
                continue;
            // Ranges are tested once a reading spans the whole text, and a failure ends the parse
            // without trying a shorter one: "2024-13" is refused here as month 13.
            if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || time.hour > 24 || time.minute > 59 ||
                time.second > 59)
                return std::nullopt;
            if (time.hour == 24 && (time.minute != 0 || time.second != 0 || time.millis != 0))
                return std::nullopt;
            const int64_t days = daysFromCivil(year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
            // The offset is east of UTC, so it is subtracted: 01:00+01:00 is 60 - 60 = 0 minutes.
            // Hour 24 adds 1440 minutes and lands on the next midnight without a special case.
            return ((days * 1440 + time.hour * 60 + time.minute - *offset) * 60000) + time.second * 1000 + time.millis;
        }
    }
    return std::nullopt;
}

std::string formatTime(int64_t ms)
{
    // Flooring both steps keeps inDay in 0 to 86399 before 1970 too: -1 ms is day -1 with inDay
    // 86399, printed as 1969-12-31T23:59:59Z.
    const int64_t seconds = floorDiv(ms, 1000);
    const int64_t days = floorDiv(seconds, 86400);
    const int64_t inDay = seconds - days * 86400;
    const CivilDate date = civilFromDays(days);
    // Years 0-9999 (every time a device sends) are written by hand: the
    // formatted print below costs more than the rest of reading an event.
    if (date.year >= 0 && date.year <= 9999) {
        std::string text(20, '0');
        // Writes digits from the right and needs a value that is not negative, which the year test
        // and the floored inDay ensure.
        const auto put = [&text](std::size_t at, std::int64_t value, int width) {
            for (int k = width - 1; k >= 0; --k, value /= 10)
                text[at + std::size_t(k)] = char('0' + value % 10);
        };
        put(0, date.year, 4);
        text[4] = '-';
        put(5, date.month, 2);
        text[7] = '-';
        put(8, date.day, 2);
        text[10] = 'T';
        put(11, inDay / 3600, 2);
        text[13] = ':';
        put(14, inDay / 60 % 60, 2);
        text[16] = ':';
        put(17, inDay % 60, 2);
        text[19] = 'Z';
        return text;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(date.year), date.month,
                  date.day, static_cast<long long>(inDay / 3600), static_cast<long long>(inDay / 60 % 60),
                  static_cast<long long>(inDay % 60));
    return buffer;
}

std::string formatTimeIfPositive(double ms)
{
    // The negated comparison also catches NaN. A value of 0.5 passes, truncates to 0 and prints as
    // 1970-01-01T00:00:00Z.
    if (!(ms > 0) || !std::isfinite(ms))
        return {};
    // Beyond the 64-bit range there is no calendar date to print.
    if (ms >= 9.2e18)
        return {};
    return formatTime(static_cast<int64_t>(std::trunc(ms)));
}

} // namespace vesk::links::cot

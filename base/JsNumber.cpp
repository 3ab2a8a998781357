#include "base/JsNumber.h"
#include "base/AsciiText.h"

#include <dragonbox/dragonbox.h>
#include <fast_float/fast_float.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vesk::base {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Result of converting decimal text to a double.
enum class Conversion { Ok, OutOfRange, Unreadable };

bool hasNonZeroDigit(std::string_view text)
{
    for (char c : text) {
        if (c == 'e' || c == 'E')
            return false;
        if (c >= '1' && c <= '9')
            return true;
    }
    return false;
}

// Text is read a machine word at a time: eight bytes, the first in the
// lowest byte, as on the little-endian machines this runs on.
constexpr bool kWordReading = std::endian::native == std::endian::little;
constexpr uint64_t kZeroChars = 0x3030303030303030;

// The readers below sit in one loop; calls between them would cost more
// than their work.
#define VESK_INLINE [[gnu::always_inline]] inline

template <typename T>
VESK_INLINE T load(const char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Up to eight bytes of the text [first, last) from p; bytes at and past
// `last` read as zero, and nothing outside the text is touched.
VESK_INLINE uint64_t wordAt(const char *p, const char *first, const char *last)
{
    const auto remaining = static_cast<std::size_t>(last - p);
    if (remaining >= 8)
        return load<uint64_t>(p);
    if (remaining == 0)
        return 0;
    if (last - first >= 8)
        return load<uint64_t>(last - 8) >> (8 * (8 - remaining));
    // Two loads that overlap in the middle; the shared bytes are the same.
    if (remaining >= 4)
        return load<uint32_t>(p) | (uint64_t{load<uint32_t>(last - 4)} << (8 * (remaining - 4)));
    if (remaining >= 2)
        return load<uint16_t>(p) | (uint64_t{load<uint16_t>(last - 2)} << (8 * (remaining - 2)));
    return static_cast<unsigned char>(*p);
}

// How many of the word's bytes, from the first, are ASCII digits (0 to 8).
// A byte of 0xFA or more carries into the next, but only bytes after the
// first non-digit are touched by that.
VESK_INLINE int leadingDigitCount(uint64_t word)
{
    constexpr uint64_t high = 0xF0F0F0F0F0F0F0F0;
    const uint64_t nibbles = (word & high) | (((word + 0x0606060606060606) & high) >> 4);
    return std::countr_zero(nibbles ^ 0x3333333333333333) >> 3;
}

// How many of the word's bytes, from the first, are "0" (0 to 8).
VESK_INLINE int leadingZeroCharCount(uint64_t word) { return std::countr_zero(word ^ kZeroChars) >> 3; }

// The value of the word's first `count` bytes (0 to 7), all digits.
VESK_INLINE uint64_t leadingDigitsValue(uint64_t word, int count)
{
    // The digits move to the top of the word and "0" fills the bytes below.
    const uint64_t shifted = (word << (63 - 8 * count)) << 1;
    return fast_float::parse_eight_digits_unrolled(shifted | (kZeroChars >> (8 * count)));
}

constexpr uint64_t kSmallPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Skips the "0" bytes at p; returns the first other position.
VESK_INLINE const char *skipZeroChars(const char *p, const char *first, const char *last)
{
    for (;;) {
        const int zeros = leadingZeroCharCount(wordAt(p, first, last));
        p += zeros;
        if (zeros < 8)
            return p;
    }
}

// Adds the run of decimal digits at p to w (w x 10^n + the digits) and
// their number to `count`; returns the end of the run. Gives up once more
// than 19 digits are counted, where w would wrap: `count` then tells.
VESK_INLINE const char *readDigitRun(const char *p, const char *first, const char *last, uint64_t &w, int &count)
{
    for (;;) {
        const uint64_t word = wordAt(p, first, last);
        const int digits = leadingDigitCount(word);
        if (digits < 8) {
            w = w * kSmallPowersOfTen[digits] + leadingDigitsValue(word, digits);
            count += digits;
            return p + digits;
        }
        w = w * 100000000 + fast_float::parse_eight_digits_unrolled(word);
        count += 8;
        p += 8;
        if (count > 19)
            return p;
    }
}

// The common shape of decimal text, read directly: optional "-", at most
// 19 digits (not counting the zeros that start a fraction after a zero
// integer part) with an optional point, an optional exponent of at
// most four digits, and nothing else. The digits go to the fast_float
// library's exact conversion (the same one its text reader uses). Ok or
// OutOfRange (an infinity, or zero from digits that are not all zero) with
// the value set; Unreadable for any other text and where that conversion
// cannot decide alone, and the caller then reads the text in full.
VESK_INLINE Conversion readCommonDecimal(const char *first, const char *last, double &value)
{
    if constexpr (!kWordReading)
        return Conversion::Unreadable;
    const char *p = first;
    const bool negative = p != last && *p == '-';
    p += negative;
    const char *const start = p;
    uint64_t w = 0;
    int significant = 0;
    p = readDigitRun(p, first, last, w, significant);
    bool anyDigit = p != start;
    int64_t fractionDigits = 0;
    if (p != last && *p == '.' && significant <= 19) {
        ++p;
        const char *const fraction = p;
        // Leading zeros add nothing: after a zero integer part the digits
        // count from the fraction's first non-zero one.
        if (w == 0) {
            significant = 0;
            p = skipZeroChars(p, first, last);
        }
        p = readDigitRun(p, first, last, w, significant);
        fractionDigits = p - fraction;
        anyDigit = anyDigit || p != fraction;
    }
    if (!anyDigit || significant > 19)
        return Conversion::Unreadable;
    int64_t exponent = 0;
    if (p != last && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negativeExponent = p != last && *p == '-';
        if (p != last && (*p == '-' || *p == '+'))
            ++p;
        const char *const exponentStart = p;
        while (p != last && isAsciiDigit(*p) && p - exponentStart < 5)
            exponent = exponent * 10 + (*p++ - '0');
        if (p == exponentStart || p - exponentStart > 4)
            return Conversion::Unreadable;
        exponent = negativeExponent ? -exponent : exponent;
    }
    if (p != last)
        return Conversion::Unreadable;
    const int64_t q = exponent - fractionDigits;
    using Binary = fast_float::binary_format<double>;
    if (q >= -22 && q <= 22 && w <= Binary::max_mantissa_fast_path()) {
        // Both factors are exact, so one rounding gives the nearest double.
        const double m = static_cast<double>(w);
        const double v = q < 0 ? m / Binary::exact_power_of_ten(-q) : m * Binary::exact_power_of_ten(q);
        value = negative ? -v : v;
        return Conversion::Ok;
    }
    const fast_float::adjusted_mantissa am = fast_float::compute_float<Binary>(q, w);
    if (am.power2 < 0)
        return Conversion::Unreadable;
    fast_float::to_float(negative, am, value);
    // Out of range: rounded to infinity, or to zero from digits that are not all zero.
    const bool zero = am.power2 == 0 && am.mantissa == 0;
    return am.power2 == Binary::infinite_power() || (zero && w != 0) ? Conversion::OutOfRange : Conversion::Ok;
}

#undef VESK_INLINE

// Nearest double to a plain decimal text (optional "-", digits with an
// optional point, optional exponent), ties to even. Overflow and underflow
// of non-zero digits report OutOfRange with the value set to the infinity
// or zero it rounds to; all-zero digits give zero.
Conversion decimalTextToDouble(std::string_view text, double &value)
{
    const char *first = text.data();
    const char *last = first + text.size();
    // The reader below also takes "inf" and "nan": only digits, a point or
    // a minus sign before them may start the text.
    const char lead = text.empty() ? '\0' : (text[0] == '-' && text.size() > 1 ? text[1] : text[0]);
    if (!isAsciiDigit(lead) && lead != '.')
        return Conversion::Unreadable;
    if (const Conversion common = readCommonDecimal(first, last, value); common != Conversion::Unreadable)
        return common;
    double v = 0;
    const auto result = fast_float::from_chars(first, last, v, fast_float::chars_format::general);
    if (result.ec != std::errc() || result.ptr != last)
        return Conversion::Unreadable;
    value = v;
    if (std::isinf(v) || (v == 0 && hasNonZeroDigit(text)))
        return Conversion::OutOfRange;
    return Conversion::Ok;
}

// A decimal literal of StringToNumber (already trimmed, not empty):
// optional sign, digits with an optional point, optional exponent. Values
// beyond the double range become the infinity or zero they round to.
double parseDecimalLiteral(std::string_view text)
{
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
        if (text.empty() || text[0] == '-')
            return kNaN;
    }
    double magnitude = 0;
    if (decimalTextToDouble(text, magnitude) == Conversion::Unreadable)
        return kNaN;
    return negative ? -magnitude : magnitude;
}

double parseRadixDigits(std::string_view digits, int radix)
{
    if (digits.empty())
        return kNaN;
    for (char c : digits) {
        const int value = radixDigitValue(c);
        if (value < 0 || value >= radix)
            return kNaN;
    }
    if (radix == 16) {
        size_t i = 0;
        while (i < digits.size() && digits[i] == '0')
            ++i;
        uint64_t leading = 0;
        size_t taken = 0;
        for (; i < digits.size() && taken < 16; ++i, ++taken)
            leading = (leading << 4) | static_cast<uint64_t>(radixDigitValue(digits[i]));
        bool sticky = false;
        const size_t extraDigits = digits.size() - i;
        for (; i < digits.size(); ++i)
            sticky = sticky || digits[i] != '0';
        // The first 16 digits fill all 64 bits, so the lowest bit lies far
        // below the 53 kept: setting it records the dropped digits without
        // changing how the conversion rounds.
        if (sticky)
            leading |= 1;
        const double rounded = static_cast<double>(leading);
        if (extraDigits == 0)
            return rounded;
        if (extraDigits > 300)
            return kInfinity;
        return std::ldexp(rounded, static_cast<int>(4 * extraDigits));
    }
    double v = 0;
    for (char c : digits)
        v = v * radix + radixDigitValue(c);
    return v;
}

// Two decimal digits for each value below 100.
constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                               "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                               "8081828384858687888990919293949596979899";

// Writes the eight decimal digits of `value` (below 10^8, leading zeros
// kept) to end - 8 up to end.
void writeEightDigits(uint32_t value, char *end)
{
    for (int i = 0; i < 4; ++i) {
        const uint32_t pair = value % 100;
        value /= 100;
        end -= 2;
        std::memcpy(end, kDigitPairs + pair * 2, 2);
    }
}

// Writes the decimal digits of `value` so that they end at `end`; returns
// where they begin. Eight digits at a time in 32-bit arithmetic.
char *writeDigitsBackwards(uint64_t value, char *end)
{
    while (value >= 100000000) {
        writeEightDigits(static_cast<uint32_t>(value % 100000000), end);
        value /= 100000000;
        end -= 8;
    }
    auto small = static_cast<uint32_t>(value);
    while (small >= 100) {
        const uint32_t pair = small % 100;
        small /= 100;
        end -= 2;
        std::memcpy(end, kDigitPairs + pair * 2, 2);
    }
    if (small >= 10) {
        end -= 2;
        std::memcpy(end, kDigitPairs + small * 2, 2);
    } else {
        *--end = static_cast<char>('0' + small);
    }
    return end;
}

// Copies 24 bytes: a fixed size is a few vector moves where a variable one
// is a library call. Callers use only the first bytes and keep all 24 of
// both sides within their buffers.
void copy24(char *to, const char *from) { std::memcpy(to, from, 24); }

// Appends the decimal digits of the exact fraction part of |x| = m x 2^e
// (e < 0), `count` digits, each the next digit of the expansion.
template <typename Out>
void fractionDigitsExact(uint64_t mantissa, int shift, int count, Out &&out)
{
    if (shift <= 124) {
        using u128 = unsigned __int128;
        const u128 mask = (static_cast<u128>(1) << shift) - 1;
        u128 fraction = static_cast<u128>(mantissa) & mask;
        for (int i = 0; i < count; ++i) {
            fraction *= 10;
            out(static_cast<char>('0' + static_cast<int>(fraction >> shift)));
            fraction &= mask;
        }
        return;
    }
    // Up to 1,074 fraction bits: 34 limbs of 32 bits, plus one for the
    // digit that a multiplication by ten carries above the point.
    constexpr int kLimbs = 36;
    std::array<uint32_t, kLimbs> limbs{};
    // The fraction is mantissa's bits below 2^shift; since shift > 124 and
    // the mantissa has 53 bits, the whole mantissa is fraction.
    limbs[0] = static_cast<uint32_t>(mantissa);
    limbs[1] = static_cast<uint32_t>(mantissa >> 32);
    const int topLimb = shift / 32;
    const int topBit = shift % 32;
    for (int i = 0; i < count; ++i) {
        uint64_t carry = 0;
        for (int l = 0; l <= topLimb; ++l) {
            const uint64_t product = static_cast<uint64_t>(limbs[l]) * 10 + carry;
            limbs[l] = static_cast<uint32_t>(product);
            carry = product >> 32;
        }
        // Bits at and above `shift` form the digit.
        const uint64_t high = (static_cast<uint64_t>(carry) << 32) | limbs[topLimb];
        const int digit = static_cast<int>(high >> topBit);
        out(static_cast<char>('0' + digit));
        limbs[topLimb] &= topBit == 0 ? 0u : ((1u << topBit) - 1u);
    }
}

// Decimal digits of an integer m x 2^e (e >= 0), most significant first,
// written to the end of `buffer`; returns the first digit's position.
char *integerDigitsExact(uint64_t mantissa, int shift, char *bufferEnd)
{
    char *p = bufferEnd;
    if (shift <= 11) {
        uint64_t value = mantissa << shift;
        do {
            *--p = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        return p;
    }
    // Up to 1,024 bits: 33 limbs of 32 bits, divided by 10^9 repeatedly.
    constexpr int kLimbs = 34;
    std::array<uint32_t, kLimbs> limbs{};
    const int limbShift = shift / 32;
    const int bitShift = shift % 32;
    const unsigned __int128 shifted = static_cast<unsigned __int128>(mantissa) << bitShift;
    limbs[limbShift] = static_cast<uint32_t>(shifted);
    limbs[limbShift + 1] = static_cast<uint32_t>(shifted >> 32);
    limbs[limbShift + 2] = static_cast<uint32_t>(shifted >> 64);
    int used = limbShift + 3;
    while (used > 0 && limbs[used - 1] == 0)
        --used;
    while (used > 0) {
        uint64_t remainder = 0;
        for (int l = used - 1; l >= 0; --l) {
            const uint64_t current = (remainder << 32) | limbs[l];
            limbs[l] = static_cast<uint32_t>(current / 1000000000u);
            remainder = current % 1000000000u;
        }
        while (used > 0 && limbs[used - 1] == 0)
            --used;
        uint32_t chunk = static_cast<uint32_t>(remainder);
        for (int d = 0; d < 9; ++d) {
            *--p = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
            if (used == 0 && chunk == 0)
                break;
        }
    }
    return p;
}

} // namespace

double jsRound(double x)
{
    if (std::isnan(x) || std::isinf(x))
        return x;
    const double f = std::floor(x);
    if (x == f)
        return x;
    const double result = (x - f >= 0.5) ? f + 1 : f;
    if (result == 0 && x < 0)
        return -0.0;
    return result;
}

double jsStringToNumber(std::string_view text)
{
    // Plain decimal text with nothing around it is the common case: read
    // at once. A value out of range is the infinity or zero it rounds to.
    double value = 0;
    if (readCommonDecimal(text.data(), text.data() + text.size(), value) != Conversion::Unreadable)
        return value;
    const std::string_view trimmed = trimAscii(text);
    if (trimmed.empty())
        return 0.0;
    if (trimmed == "Infinity" || trimmed == "+Infinity")
        return kInfinity;
    if (trimmed == "-Infinity")
        return -kInfinity;
    if (trimmed.size() >= 2 && trimmed[0] == '0') {
        const char prefix = trimmed[1];
        if (prefix == 'b' || prefix == 'B')
            return parseRadixDigits(trimmed.substr(2), 2);
        if (prefix == 'o' || prefix == 'O')
            return parseRadixDigits(trimmed.substr(2), 8);
        if (prefix == 'x' || prefix == 'X')
            return parseRadixDigits(trimmed.substr(2), 16);
    }
    return parseDecimalLiteral(trimmed);
}

std::optional<double> jsParseNumber(std::string_view text)
{
    double value = 0;
    const Conversion common = readCommonDecimal(text.data(), text.data() + text.size(), value);
    if (common != Conversion::Unreadable)
        return common == Conversion::Ok ? std::optional<double>(value) : std::nullopt;
    if (decimalTextToDouble(text, value) != Conversion::Ok)
        return std::nullopt;
    return value;
}

std::string jsNumberToString(double x)
{
    if (std::isnan(x))
        return "NaN";
    if (x == 0)
        return "0";
    if (std::isinf(x))
        return x > 0 ? "Infinity" : "-Infinity";

    // Longest text: "-", 17 digits, "e-", 3 exponent digits; or "-0.00000"
    // and 17 digits; or 21 integer digits. The spare room lets every piece
    // be copied at a fixed size.
    char out[64];
    char *p = out;
    if (x < 0) {
        *p++ = '-';
        x = -x;
    }
    // Shortest digits that read back as x and, among those, closest to it
    // (ties to even), with trailing zeros moved into the exponent: k digits
    // d and n such that d x 10^(n - k) is x's shortest form.
    const auto decimal = jkj::dragonbox::to_decimal(x, jkj::dragonbox::policy::sign::ignore);
    // The digits end 24 bytes in; at most 17, so 24 bytes from any of them
    // stay within the buffer.
    char digitBuffer[48] = {};
    char *const digitsEnd = digitBuffer + 24;
    const char *d = writeDigitsBackwards(decimal.significand, digitsEnd);
    const int k = static_cast<int>(digitsEnd - d);
    const int n = decimal.exponent + k;
    if (k <= n && n <= 21) {
        copy24(p, d);
        p += k;
        std::memset(p, '0', 24);
        p += n - k;
    } else if (0 < n && n <= 21) {
        copy24(p, d);
        p += n;
        *p++ = '.';
        copy24(p, d + n);
        p += k - n;
    } else if (-6 < n && n <= 0) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', 8);
        p += -n;
        copy24(p, d);
        p += k;
    } else {
        *p++ = d[0];
        if (k > 1) {
            *p++ = '.';
            copy24(p, d + 1);
            p += k - 1;
        }
        *p++ = 'e';
        int e = n - 1;
        *p++ = e >= 0 ? '+' : '-';
        e = e >= 0 ? e : -e;
        if (e >= 100) {
            *p++ = static_cast<char>('0' + e / 100);
            e %= 100;
            std::memcpy(p, kDigitPairs + e * 2, 2);
            p += 2;
        } else if (e >= 10) {
            std::memcpy(p, kDigitPairs + e * 2, 2);
            p += 2;
        } else {
            *p++ = static_cast<char>('0' + e);
        }
    }
    return std::string(out, p);
}

std::string jsToFixed(double x, int32_t digits)
{
    if (std::isnan(x))
        return "NaN";
    if (std::isinf(x))
        return x > 0 ? "Infinity" : "-Infinity";
    const int f = digits < 0 ? 0 : (digits > 100 ? 100 : digits);
    const bool negative = x < 0;
    const double magnitude = std::fabs(x);

    // Work buffer: 309 integer digits, a carry digit, the point and the
    // fraction digits (one more than kept, to decide the rounding).
    char work[1500];
    char *const integerEnd = work + 320;

    uint64_t mantissa = 0;
    int exponent = 0; // |x| = mantissa x 2^exponent
    if (magnitude != 0) {
        const uint64_t bits = std::bit_cast<uint64_t>(magnitude);
        const int biased = static_cast<int>(bits >> 52);
        mantissa = bits & ((uint64_t{1} << 52) - 1);
        if (biased == 0) {
            exponent = -1074;
        } else {
            mantissa |= uint64_t{1} << 52;
            exponent = biased - 1075;
        }
    }

    // Values with a fraction part and few digits asked for: |x| x 10^f fits
    // 128 bits exactly (a 53-bit mantissa times at most 10^22 < 2^74), so
    // the rounded digits come from one addition and one shift.
    if (f <= 22 && (mantissa == 0 || exponent < 0)) {
        using u128 = unsigned __int128;
        static constexpr uint64_t kPowersOfTen[] = {1ull,
                                                    10ull,
                                                    100ull,
                                                    1000ull,
                                                    10000ull,
                                                    100000ull,
                                                    1000000ull,
                                                    10000000ull,
                                                    100000000ull,
                                                    1000000000ull,
                                                    10000000000ull,
                                                    100000000000ull,
                                                    1000000000000ull,
                                                    10000000000000ull,
                                                    100000000000000ull,
                                                    1000000000000000ull,
                                                    10000000000000000ull,
                                                    100000000000000000ull,
                                                    1000000000000000000ull,
                                                    10000000000000000000ull};
        u128 scale = kPowersOfTen[f < 19 ? f : 19];
        for (int i = 19; i < f; ++i)
            scale *= 10;
        const int shift = -exponent;
        u128 rounded = 0;
        if (mantissa != 0 && shift < 128) {
            // Half of the last place is added, so ties go to the larger magnitude.
            const u128 scaled = static_cast<u128>(mantissa) * scale;
            rounded = (scaled + (static_cast<u128>(1) << (shift - 1))) >> shift;
        }
        if ((rounded >> 64) == 0) {
            // At most 20 digits, ending 32 bytes into a buffer of "0"s: so
            // that at least f + 1 are there, and so that the copies below,
            // all of fixed sizes, stay within both buffers.
            char digits[64];
            std::memset(digits, '0', sizeof digits);
            char *const end = digits + 32;
            const char *begin = writeDigitsBackwards(static_cast<uint64_t>(rounded), end);
            if (end - begin < f + 1)
                begin = end - (f + 1);
            const auto integerDigits = static_cast<int>(end - begin) - f;
            char text[64];
            char *p = text;
            *p = '-';
            p += negative;
            std::memcpy(p, begin, 32);
            p += integerDigits;
            if (f > 0) {
                *p++ = '.';
                std::memcpy(p, begin + integerDigits, 24);
                p += f;
            }
            return std::string(text, p);
        }
    }

    char *integerBegin;
    char *fraction = integerEnd;
    if (mantissa == 0) {
        integerBegin = integerEnd - 1;
        *integerBegin = '0';
        std::memset(fraction, '0', static_cast<size_t>(f + 1));
    } else if (exponent >= 0) {
        integerBegin = integerDigitsExact(mantissa, exponent, integerEnd);
        std::memset(fraction, '0', static_cast<size_t>(f + 1));
    } else {
        const int shift = -exponent;
        const uint64_t whole = shift >= 64 ? 0 : (mantissa >> shift);
        integerBegin = integerDigitsExact(whole, 0, integerEnd);
        char *p = fraction;
        fractionDigitsExact(mantissa, shift, f + 1, [&p](char c) { *p++ = c; });
    }

    // Round half up on the exact expansion: the next digit alone decides.
    // Adds one to the last of the digits [begin, end); true when that
    // carries out of the first.
    const auto addOne = [](char *begin, char *end) {
        for (char *p = end; p != begin;) {
            --p;
            if (*p != '9') {
                ++*p;
                return false;
            }
            *p = '0';
        }
        return true;
    };
    if (fraction[f] >= '5' && addOne(fraction, fraction + f) && addOne(integerBegin, integerEnd))
        *--integerBegin = '1';

    std::string out;
    out.reserve(static_cast<size_t>(integerEnd - integerBegin + f + 2));
    if (negative)
        out.push_back('-');
    out.append(integerBegin, integerEnd);
    if (f > 0) {
        out.push_back('.');
        out.append(fraction, static_cast<size_t>(f));
    }
    return out;
}

} // namespace vesk::base

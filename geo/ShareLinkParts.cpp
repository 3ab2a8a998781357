/*
 * Checks and normalises the pieces of a share link, giving nothing for a piece that fails, and
 * writes doubles as short text. Tokens and session codes share one routine and differ only in the
 * characters they permit. Names are decoded to code points, filtered, trimmed, cut and encoded
 * again, so a cut cannot split a character. Coordinates and zoom levels are read by JavaScript's
 * number rules first and held to their ranges afterwards. The functions keep no state between
 * calls.
 */
#include "geo/ShareLinkParts.h"
#include "base/AsciiText.h"
#include "base/UrlText.h"

#include "base/JsNumber.h"

#include <charconv>
#include <cmath>

namespace vesk::geo {

using namespace vesk::base;

namespace {

bool isTokenChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == ':' ||
           c == '-';
}

// Tab and line feed are in the first range, so "a", tab, "b" becomes "ab" and not "a b". The range
// from 0x2028 joins the line and paragraph separators to the direction embeddings and overrides.
bool isRemovedFromNames(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool isSyncCodeChar(char c) { return isTokenChar(c) || std::string_view("+=*#$%@").find(c) != std::string_view::npos; }

// The limit counts bytes after trimming, which equals characters because both permitted sets are
// ASCII. A space inside the text rejects it whole; nothing is dropped from the middle.
std::optional<std::string> tokenOf(const std::optional<std::string> &text, bool (*allowed)(char))
{
    if (!text)
        return std::nullopt;
    const std::string_view trimmed = trimAscii(*text);
    if (trimmed.empty() || trimmed.size() > 128)
        return std::nullopt;
    for (char c : trimmed) {
        if (!allowed(c))
            return std::nullopt;
    }
    return std::string(trimmed);
}

} // namespace

std::optional<std::string> validShareToken(const std::optional<std::string> &text) { return tokenOf(text, isTokenChar); }

std::optional<std::string> validSyncShareCode(const std::optional<std::string> &text) { return tokenOf(text, isSyncCodeChar); }

bool isJsWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::u32string decodeUtf8(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char32_t>(lead);
            ++i;
            continue;
        }
        int length = 0;
        char32_t value = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            // A continuation byte without a lead, or a byte from 0xF8 up, is replaced alone and
            // decoding resumes at the next byte.
            out += U'\uFFFD';
            ++i;
            continue;
        }
        bool complete = true;
        for (int k = 1; k < length; ++k) {
            // One replacement stands for the whole cut-off tail: E2 82 at the end gives a single
            // U+FFFD.
            if (i + static_cast<size_t>(k) >= bytes.size()) {
                out += U'\uFFFD';
                return out; // the text ends inside a sequence
            }
            const auto next = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                complete = false;
                break;
            }
            value = (value << 6) | (next & 0x3F);
        }
        // Only the lead byte is given up, so the byte that broke the sequence is read again as a
        // start: E2 41 gives U+FFFD and then "A".
        if (!complete) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += value;
        i += static_cast<size_t>(length);
    }
    return out;
}

// The size of the code point picks the sequence length, and each continuation byte carries six
// bits: U+00B2 becomes C2 B2.
void appendUtf8(std::string &text, char32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0xFFFF) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<std::string> normalizeShareName(const std::optional<std::string> &text)
{
    if (!text)
        return std::nullopt;
    std::u32string kept;
    for (char32_t c : decodeUtf8(*text)) {
        if (!isRemovedFromNames(c))
            kept += c;
    }
    // Trimming follows the removal, so white space behind a direction mark at either end is still
    // found.
    size_t begin = 0;
    size_t end = kept.size();
    while (begin < end && isJsWhiteSpace(kept[begin]))
        ++begin;
    while (end > begin && isJsWhiteSpace(kept[end - 1]))
        --end;
    std::string out;
    int units = 0;
    for (size_t i = begin; i < end; ++i) {
        // A code point above 0xFFFF is a surrogate pair in UTF-16 and counts as two. With 199
        // units used it no longer fits, and the name ends before it.
        const int width = kept[i] > 0xFFFF ? 2 : 1;
        if (units + width > 200)
            break;
        units += width;
        appendUtf8(out, kept[i]);
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::optional<std::string> normalizeBridgeUrl(const std::optional<std::string> &text)
{
    if (!text || text->empty())
        return std::nullopt;
    const std::string_view url = *text;
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::string scheme = lowerAscii(url.substr(0, colon));
    if (scheme != "ws" && scheme != "wss")
        return std::nullopt;
    if (url.size() < colon + 3 || url.substr(colon + 1, 2) != "//")
        return std::nullopt;
    const UrlParts parts = splitUrlRest(url.substr(colon + 1));
    // An "@" in the authority marks a user part; the address is refused, not stripped of it.
    if (parts.authority.find('@') != std::string::npos)
        return std::nullopt;
    if (hostOfAuthority(parts.authority).empty())
        return std::nullopt;
    std::string address = scheme + "://" + parts.authority + (parts.path.empty() ? std::string("/") : parts.path);
    if (parts.query)
        address += "?" + *parts.query;
    return address;
}

bool isValidShareCoordinate(double lat, double lon)
{
    // Negative zero equals zero here, so -0, -0 is refused as well, while a zero on one axis alone
    // passes.
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180 &&
           !(lat == 0 && lon == 0);
}

std::optional<ShareCoordinate> parseShareCoordinate(const std::optional<std::string> &latText,
                                                    const std::optional<std::string> &lonText)
{
    // JavaScript reads blank text as 0, so without this test a blank latitude beside longitude 5
    // would pass as the point 0, 5.
    if (!latText || !lonText || trimAscii(*latText).empty() || trimAscii(*lonText).empty())
        return std::nullopt;
    const double lat = jsStringToNumber(*latText);
    const double lon = jsStringToNumber(*lonText);
    if (!isValidShareCoordinate(lat, lon))
        return std::nullopt;
    return ShareCoordinate{lat, lon};
}

double clampShareZoom(double zoom)
{
    if (zoom > 0)
        return zoom < 22 ? zoom : 22;
    return 0;
}

std::optional<double> parseShareZoom(const std::optional<std::string> &text)
{
    if (!text)
        return std::nullopt;
    const double value = jsStringToNumber(trimAscii(*text));
    // This has to come before the clamp, which would turn NaN into 0 and positive infinity into
    // 22.
    if (!std::isfinite(value))
        return std::nullopt;
    return clampShareZoom(value);
}

std::string shortestNumberText(double x)
{
    if (!std::isfinite(x))
        return jsNumberToString(x);
    std::string out;
    // The sign bit, unlike a comparison with 0, also catches negative zero; from here on x is not
    // negative.
    if (std::signbit(x)) {
        out += '-';
        x = -x;
    }
    if (x == 0)
        return out + "0";

    // Shortest round-trip digits d (k of them) and e with value d x 10^e.
    char buffer[40];
    // Without a precision, to_chars gives the shortest digits that read back as x. It writes no
    // terminating zero, so the loops below stop at its end pointer.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
    std::string digits;
    const char *p = buffer;
    while (p < end && *p != 'e') {
        if (*p != '.')
            digits += *p;
        ++p;
    }
    int scientificExponent = 0;
    if (p < end) {
        ++p;
        const bool negative = *p == '-';
        // from_chars does not accept a plus sign, so the sign is stepped over by hand.
        if (*p == '+' || *p == '-')
            ++p;
        std::from_chars(p, end, scientificExponent);
        if (negative)
            scientificExponent = -scientificExponent;
    }
    const int k = static_cast<int>(digits.size());
    // Moves the decimal point from behind the first digit to behind the last: 12.5 arrives as
    // 1.25e+01, so the digits are 125, k is 3 and e is 1 - 2 = -1.
    const int e = scientificExponent - (k - 1);

    // Plain notation is kept while it is no longer than the exponent form. With one digit, 0.001
    // ties with 1e-03 and stays plain, but 0.0001 is longer than 1e-04. With more digits the
    // exponent form takes k + 5 characters, so 1200000 (e = 5) is plain and 12000000 is not.
    const bool plain = k == 1 ? (e >= -3 && e <= 4) : (e >= -(k + 3) && e <= 5);
    if (plain) {
        if (e >= 0) {
            out += digits;
            out.append(static_cast<size_t>(e), '0');
        } else if (k + e > 0) {
            // The point falls among the digits: 125 with e = -1 splits after two of them, giving
            // 12.5.
            out.append(digits, 0, static_cast<size_t>(k + e));
            out += '.';
            out.append(digits, static_cast<size_t>(k + e), std::string::npos);
        } else {
            // Zeros fill the gap after the point: 125 with e = -5 needs two, giving 0.00125.
            out += "0.";
            out.append(static_cast<size_t>(-(k + e)), '0');
            out += digits;
        }
        return out;
    }
    out += digits[0];
    if (k >= 2) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    const int shown = e + k - 1;
    out += shown < 0 ? '-' : '+';
    const int magnitude = shown < 0 ? -shown : shown;
    // The exponent has at least two digits, the width that the plain ranges above count on.
    if (magnitude < 10)
        out += '0';
    out += std::to_string(magnitude);
    return out;
}

} // namespace vesk::geo

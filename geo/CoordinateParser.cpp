/*
 * Turns typed coordinate text into a latitude and longitude. parseCoordinate first normalises the
 * text, then hands the same result to the decimal, MGRS, UTM and DMS readers in that order, and
 * the first one to accept it decides both the position and the reported format. The two degree
 * readers split the text into two segments, parse each into a value with an optional hemisphere
 * letter, and use the letters to tell latitude from longitude. The two grid readers rebuild a
 * zone, easting and northing and convert them through fromUtm. No state is kept between calls.
 */
#include "geo/CoordinateParser.h"

#include "base/AsciiText.h"

#include "base/JsNumber.h"
#include "geo/MgrsLetters.h"
#include "geo/Utm.h"

#include <cmath>
#include <vector>

// The notations are read by hand-written scanners, one per pattern, that
// accept exactly what the documented regular expressions accept (with
// their leftmost-first, greedy and lazy choices); no regular-expression
// engine runs on outside text.
namespace vesk::geo {

using namespace vesk::base;

namespace {

constexpr std::string_view kDegreeSign = "\xC2\xB0";

bool isWordChar(char c) { return isAsciiDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool isHemisphereLetter(char c)
{
    const char u = upperAscii(c);
    return u == 'N' || u == 'S' || u == 'E' || u == 'W';
}

// A character that may begin a number: sign, point or digit.
bool isNumberStart(char c) { return c == '-' || c == '+' || c == '.' || isAsciiDigit(c); }

// Any character but a line terminator (the "." of the patterns).
bool isLineChar(char c) { return c != '\n' && c != '\r'; }

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // An empty search text would match at every position without moving i, so the loop would
        // never end; the guard copies the text through instead.
        if (!from.empty() && text.substr(i, from.size()) == from) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The sign is two bytes in UTF-8; as one space it becomes an ordinary separator for the scanners,
// which test single bytes.
std::string degreeSignToSpace(std::string_view text) { return replaceAll(text, kDegreeSign, " "); }

bool hasDmsMarks(std::string_view text)
{
    return text.find(kDegreeSign) != std::string_view::npos || text.find('\'') != std::string_view::npos ||
           text.find('"') != std::string_view::npos;
}

bool isWholeNumber(double value) { return value == std::floor(value); }

// Empty segments are kept, so n separators give n + 1 segments: "1,,2" gives three, which
// parseDecimalPair refuses.
std::vector<std::string> splitOnChar(std::string_view text, char separator)
{
    std::vector<std::string> segments;
    size_t begin = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == separator) {
            segments.emplace_back(text.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    segments.emplace_back(text.substr(begin));
    return segments;
}

struct Span {
    size_t begin;
    size_t end;
};

// Segments between matches: an empty segment before a match at the very start
// stays, none is added after a match at the very end, and a text without
// a match is one segment.
std::vector<std::string> segmentsBetween(std::string_view text, const std::vector<Span> &matches)
{
    std::vector<std::string> segments;
    size_t begin = 0;
    for (const Span &m : matches) {
        segments.emplace_back(text.substr(begin, m.begin - begin));
        begin = m.end;
    }
    if (matches.empty() || begin < text.size())
        segments.emplace_back(text.substr(begin));
    return segments;
}

// Splits at runs of white space ("\s+").
std::vector<std::string> splitOnSpaceRuns(std::string_view text)
{
    std::vector<Span> matches;
    size_t i = 0;
    while (i < text.size()) {
        if (isAsciiSpace(text[i])) {
            size_t j = skipAsciiSpace(text, i);
            matches.push_back({i, j});
            i = j;
        } else {
            ++i;
        }
    }
    return segmentsBetween(text, matches);
}

// Splits at commas with the white space around them ("\s*,\s*").
std::vector<std::string> splitOnCommas(std::string_view text)
{
    std::vector<Span> matches;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = skipAsciiSpace(text, i);
        if (j < text.size() && text[j] == ',') {
            size_t k = skipAsciiSpace(text, j + 1);
            matches.push_back({i, k});
            i = k;
        } else {
            i = j > i ? j : i + 1;
        }
    }
    return segmentsBetween(text, matches);
}

// Typographic dashes, primes, quotes and degree-like signs to the plain
// characters the notations use.
std::string replaceTypographic(std::string_view text)
{
    struct Replacement {
        std::string_view from;
        std::string_view to;
    };
    static constexpr Replacement kReplacements[] = {
        {"\xE2\x88\x92", "-"},    // U+2212 minus sign
        {"\xE2\x80\x92", "-"},    // U+2012 figure dash
        {"\xE2\x80\x93", "-"},    // U+2013 en dash
        {"\xE2\x80\x94", "-"},    // U+2014 em dash
        {"\xE2\x80\x95", "-"},    // U+2015 horizontal bar
        {"\xE2\x80\xB2", "'"},    // U+2032 prime
        {"\xE2\x80\x99", "'"},    // U+2019 right single quotation mark
        {"\xCA\xBC", "'"},        // U+02BC modifier letter apostrophe
        {"\xC2\xB4", "'"},        // U+00B4 acute accent
        {"\xE2\x80\xB3", "\""},   // U+2033 double prime
        {"\xE2\x80\x9D", "\""},   // U+201D right double quotation mark
        {"\xE3\x80\x83", "\""},   // U+3003 ditto mark
        {"\xC2\xBA", "\xC2\xB0"}, // U+00BA masculine ordinal indicator
        {"\xCB\x9A", "\xC2\xB0"}, // U+02DA ring above
    };
    std::string out(text);
    for (const auto &r : kReplacements) {
        if (out.find(r.from) != std::string::npos)
            out = replaceAll(out, r.from, r.to);
    }
    return out;
}

// "(…)", "[…]" or "{…}" around the whole text: the inside, trimmed.
std::string unwrapBrackets(std::string_view text)
{
    static constexpr char kPairs[3][2] = {{'(', ')'}, {'[', ']'}, {'{', '}'}};
    // Below two characters there is no pair, and the subtraction of 2 further down would wrap
    // around.
    if (text.size() < 2)
        return std::string(text);
    for (const auto &pair : kPairs) {
        if (text.front() != pair[0] || text.back() != pair[1])
            continue;
        const std::string_view inner = text.substr(1, text.size() - 2);
        bool singleLine = true;
        for (char c : inner)
            singleLine = singleLine && isLineChar(c);
        // One layer only is removed: "((1, 2))" becomes "(1, 2)".
        if (singleLine)
            return std::string(trimAscii(inner));
    }
    return std::string(text);
}

bool isLabelWord(std::string_view word)
{
    static constexpr std::string_view kLabels[] = {"lat", "latitude", "lon", "lng", "long", "longitude"};
    if (word.size() > 9)
        return false;
    const std::string lower = lowerAscii(word);
    for (std::string_view label : kLabels) {
        if (lower == label)
            return true;
    }
    return false;
}

// A whole-word label ("lat", "Longitude", …) with an optional colon or
// equals sign is dropped where a sign, a point or a digit follows.
std::string removeLabels(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (isWordChar(text[i]) && (i == 0 || !isWordChar(text[i - 1]))) {
            size_t j = i;
            while (j < text.size() && isWordChar(text[j]))
                ++j;
            if (isLabelWord(text.substr(i, j - i))) {
                size_t k = skipAsciiSpace(text, j);
                if (k < text.size() && (text[k] == ':' || text[k] == '='))
                    ++k;
                k = skipAsciiSpace(text, k);
                // The label goes only when a number follows, so "lat: 45.5" becomes "45.5" while
                // "lat N45" keeps its word.
                if (k < text.size() && isNumberStart(text[k])) {
                    i = k;
                    continue;
                }
            }
            out.append(text.substr(i, j - i));
            i = j;
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::string collapseSpaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (isAsciiSpace(text[i])) {
            i = skipAsciiSpace(text, i);
            out += ' ';
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Every comma with the white space around it becomes ", ".
std::string spaceCommas(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        size_t j = skipAsciiSpace(text, i);
        if (j < text.size() && text[j] == ',') {
            size_t k = skipAsciiSpace(text, j + 1);
            out += ", ";
            i = k;
        } else {
            out.append(text.substr(i, j - i));
            if (j < text.size())
                out += text[j];
            i = j + 1;
        }
    }
    return out;
}

bool inRange(const LatLon &p)
{
    return std::isfinite(p.lat) && std::isfinite(p.lon) && std::fabs(p.lat) <= 90 && std::fabs(p.lon) <= 180;
}

bool isBandLetter(char c) { return mgrs::kBandLetters.find(upperAscii(c)) != std::string_view::npos; }

// Decimal digits of a short run as an integer (at most two digits here).
int smallInteger(std::string_view digits)
{
    int value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    return value;
}

// Lowest northing of each latitude band, southern ones with the false
// northing, for resolving a 100 km row letter to a full northing.
double bandLowestNorthing(char band)
{
    // The entries follow the order of kBandLetters, so the two must change together. The search is
    // case-sensitive, and parseMgrs passes an upper-case letter.
    static constexpr double kLowest[] = {1100000, 2000000, 2800000, 3700000, 4600000, 5500000, 6400000,
                                         7300000, 8200000, 9100000, 0,       800000,  1500000, 2400000,
                                         3500000, 4400000, 5300000, 6200000, 7000000, 7900000};
    const size_t index = mgrs::kBandLetters.find(band);
    return index == std::string_view::npos ? 0 : kLowest[index];
}

std::optional<ParsedCoordinate> fromUtm(int zone, bool northern, double easting, double northing, CoordFormat format)
{
    const LatLon p = utmToLatLon(zone, northern, easting, northing);
    if (!inRange(p))
        return std::nullopt;
    return ParsedCoordinate{p.lat, p.lon, format, false};
}

// A letter overrides the sign: -45 with N gives 45, and 122 or -122 with W gives -122. A letter of
// 0 means none was written, and the value keeps its sign.
double applyHemisphere(double value, char letter)
{
    if (letter == 'S' || letter == 'W')
        return -std::fabs(value);
    if (letter == 'N' || letter == 'E')
        return std::fabs(value);
    return value;
}

// "^(.*?[NSns])\s+(.*[EWew].*)$": split after the first N or S that is
// followed by white space and a rest holding an E or W.
std::optional<std::pair<std::string, std::string>> splitAtHemisphereLetters(std::string_view p)
{
    // "45 30 N 122 18 W" splits into "45 30 N" and "122 18 W". An N or S with no white space after
    // it, or with no E or W in the rest, is passed over and the search goes on.
    for (size_t k = 0; k < p.size(); ++k) {
        if (!isLineChar(p[k]))
            return std::nullopt; // the first group cannot pass a line break
        const char u = upperAscii(p[k]);
        if (u != 'N' && u != 'S')
            continue;
        size_t j = skipAsciiSpace(p, k + 1);
        if (j == k + 1)
            continue;
        const std::string_view rest = p.substr(j);
        bool hasLetter = false;
        bool singleLine = true;
        for (char c : rest) {
            const char r = upperAscii(c);
            hasLetter = hasLetter || r == 'E' || r == 'W';
            singleLine = singleLine && isLineChar(c);
        }
        if (hasLetter && singleLine)
            return std::pair{std::string(p.substr(0, k + 1)), std::string(rest)};
    }
    return std::nullopt;
}

// The degree sign is absent here because parseDmsPair has already turned it into a space.
bool isDmsBodyChar(char c) { return isAsciiDigit(c) || c == '\'' || c == '"' || c == ':' || c == '.' || isAsciiSpace(c); }

// "^([-\d][\d'":.\s]*?[NSns]?)\s+([-\d][\d'":.\s]*[EWew]?)$" on trimmed
// text: the first (shortest) split into two bare numeric groups.
std::optional<std::pair<std::string, std::string>> splitBareNumericPair(std::string_view t)
{
    if (t.empty() || !(t[0] == '-' || isAsciiDigit(t[0])))
        return std::nullopt;
    // True when the text from that position to the very end is one numeric group with an optional
    // E or W as its last character. A minus counts only as the first character.
    auto secondGroupMatches = [&](size_t from) {
        if (from >= t.size() || !(t[from] == '-' || isAsciiDigit(t[from])))
            return false;
        size_t i = from + 1;
        while (i < t.size() && isDmsBodyChar(t[i]))
            ++i;
        if (i == t.size())
            return true;
        const char u = upperAscii(t[i]);
        return (u == 'E' || u == 'W') && i + 1 == t.size();
    };
    // Grows the first group one character at a time and takes the first split whose rest is a
    // valid second group. In "45 30' -122 18'" the split after "45" fails because the rest would
    // hold a minus in its middle, so the result is "45 30'" and "-122 18'".
    for (size_t len = 0; 1 + len <= t.size(); ++len) {
        if (len > 0 && !isDmsBodyChar(t[len]))
            break;
        const size_t afterBody = 1 + len;
        for (int withLetter = 1; withLetter >= 0; --withLetter) {
            size_t pos = afterBody;
            if (withLetter) {
                if (pos >= t.size())
                    continue;
                const char u = upperAscii(t[pos]);
                if (u != 'N' && u != 'S')
                    continue;
                ++pos;
            }
            size_t j = skipAsciiSpace(t, pos);
            if (j == pos)
                continue;
            if (secondGroupMatches(j))
                return std::pair{std::string(t.substr(0, pos)), std::string(t.substr(j))};
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view coordFormatName(CoordFormat format)
{
    switch (static_cast<int32_t>(format)) {
    case 1: return "MGRS";
    case 2: return "UTM";
    case 3: return "DMS";
    default: return "DECIMAL";
    }
}

std::string normaliseCoordinateText(std::string_view text)
{
    // Over-long text comes back unchanged, not normalised; parseCoordinate refuses such text
    // before it gets here.
    if (text.size() > kMaxCoordinateTextBytes)
        return std::string(text);
    // The order matters. Dashes and quotes become plain first so that removeLabels can see a minus
    // as the start of a number, and outer space is trimmed so that the brackets are the first and
    // last characters. "(lat: 45.5; lon: -122.3)" loses its brackets, then its labels, and ends as
    // "45.5, -122.3".
    std::string s = replaceTypographic(text);
    s = unwrapBrackets(trimAscii(s));
    s = removeLabels(s);
    for (char &c : s) {
        if (c == ';' || c == '|' || c == '/' || c == '\\')
            c = ',';
    }
    size_t end = s.size();
    // A full stop is dropped at the end only; at the front it may begin a number such as .5.
    while (end > 0 && (isAsciiSpace(s[end - 1]) || s[end - 1] == ',' || s[end - 1] == ';' || s[end - 1] == '.'))
        --end;
    s.resize(end);
    size_t begin = 0;
    while (begin < s.size() && (isAsciiSpace(s[begin]) || s[begin] == ',' || s[begin] == ';'))
        ++begin;
    s.erase(0, begin);
    s = collapseSpaces(s);
    s = spaceCommas(s);
    return std::string(trimAscii(s));
}

CoordinateComponent parseDecimalComponent(std::string_view segment)
{
    // Reads an optional letter, an optional sign, the number and an optional letter, with white
    // space allowed between number and letters. Each early return comes before ok is set to true,
    // which is how callers learn of failure.
    const std::string t = degreeSignToSpace(trimAscii(segment));
    CoordinateComponent result;
    size_t i = 0;
    char before = 0;
    if (i < t.size() && isHemisphereLetter(t[i])) {
        before = upperAscii(t[i]);
        ++i;
        i = skipAsciiSpace(t, i);
    }
    const size_t numberBegin = i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    const size_t end = scanDecimal(t, i);
    if (end == i)
        return result;
    const std::string_view number = std::string_view(t).substr(numberBegin, end - numberBegin);
    i = end;
    i = skipAsciiSpace(t, i);
    char after = 0;
    if (i < t.size() && isHemisphereLetter(t[i])) {
        after = upperAscii(t[i]);
        ++i;
    }
    // The whole segment must be used up, and a letter on both sides, as in "N45W", is refused.
    if (i != t.size() || (before != 0 && after != 0))
        return result;
    const double value = jsStringToNumber(number);
    // A digit run too long for a double converts to infinity and is refused here.
    if (!std::isfinite(value))
        return result;
    result.letter = before != 0 ? before : after;
    result.value = applyHemisphere(value, result.letter);
    result.ok = true;
    return result;
}

CoordinateComponent parseDmsComponent(std::string_view segment)
{
    const std::string t = degreeSignToSpace(segment);
    CoordinateComponent result;
    // Looks for the first place where a number with a separator after it can be read; a place that
    // fails moves the start on by one character.
    for (size_t start = 0; start < t.size(); ++start) {
        size_t i = start;
        if (t[i] == '-')
            ++i;
        const size_t degreesEnd = scanDecimal(t, i);
        if (degreesEnd == i)
            continue;
        size_t j = degreesEnd;
        while (j < t.size() && (isAsciiSpace(t[j]) || t[j] == ':'))
            ++j;
        // A space or colon must follow the degrees, so a bare "45" is no DMS value, while "45 N"
        // or "45:30" is.
        if (j == degreesEnd)
            continue;

        const std::string_view view(t);
        const double degrees = jsStringToNumber(view.substr(start, degreesEnd - start));
        double minutes = 0;
        double seconds = 0;
        const size_t minutesEnd = scanDecimal(t, j);
        // Minutes and seconds may each be missing and then count as 0. "45 30'15.0" N" gives 45 +
        // 30/60 + 15/3600, about 45.50417, with letter N.
        if (minutesEnd > j) {
            minutes = jsStringToNumber(view.substr(j, minutesEnd - j));
            j = minutesEnd;
            while (j < t.size() && (t[j] == '\'' || isAsciiSpace(t[j]) || t[j] == ':'))
                ++j;
        }
        const size_t secondsEnd = scanDecimal(t, j);
        if (secondsEnd > j) {
            seconds = jsStringToNumber(view.substr(j, secondsEnd - j));
            j = secondsEnd;
            while (j < t.size() && (t[j] == '"' || isAsciiSpace(t[j])))
                ++j;
        }
        j = skipAsciiSpace(t, j);
        char letter = 0;
        if (j < t.size() && isHemisphereLetter(t[j]))
            letter = upperAscii(t[j]);

        // The magnitude is summed first so that minutes and seconds move away from zero, and the
        // sign is taken from the text, not from the number: "-0 30" gives -0.5, where a test of
        // degrees < 0 would lose the sign. A hemisphere letter then overrides it.
        double value = std::fabs(degrees) + minutes / 60 + seconds / 3600;
        if (t[start] == '-')
            value = -value;
        result.value = applyHemisphere(value, letter);
        result.letter = letter;
        result.ok = true;
        return result;
    }
    return result;
}

std::optional<ParsedCoordinate> parseDecimalPair(std::string_view n)
{
    // A hemisphere letter joins the number after it...
    std::string joined;
    // Joining matters when only spaces separate the two values, because each must end up as one
    // segment: "N 45.5 W 122.3" becomes "N45.5 W122.3". A letter right after a digit belongs to
    // the number before it and is left alone.
    joined.reserve(n.size());
    for (size_t i = 0; i < n.size();) {
        if (isHemisphereLetter(n[i]) && (i == 0 || !isWordChar(n[i - 1]))) {
            size_t j = skipAsciiSpace(n, i + 1);
            if (j > i + 1 && j < n.size() && isNumberStart(n[j])) {
                joined += n[i];
                i = j;
                continue;
            }
        }
        joined += n[i++];
    }
    // ...and a number joins the letter after it.
    std::string copy;
    copy.reserve(joined.size());
    for (size_t i = 0; i < joined.size();) {
        if (isAsciiDigit(joined[i])) {
            size_t j = skipAsciiSpace(joined, i + 1);
            // The letter must stand at the end of its word, so "122.3 W" becomes "122.3W" but the
            // W in "45.5 W122.3" stays with the number after it.
            if (j > i + 1 && j < joined.size() && isHemisphereLetter(joined[j]) &&
                (j + 1 == joined.size() || !isWordChar(joined[j + 1]))) {
                copy += joined[i];
                copy += joined[j];
                i = j + 1;
                continue;
            }
        }
        copy += joined[i++];
    }

    // A comma, when there is one, is the sole separator, and spaces inside a segment are left to
    // parseDecimalComponent.
    const std::vector<std::string> segments =
        copy.find(',') != std::string::npos ? splitOnChar(copy, ',') : splitOnSpaceRuns(copy);
    if (segments.size() != 2)
        return std::nullopt;
    const CoordinateComponent first = parseDecimalComponent(segments[0]);
    const CoordinateComponent second = parseDecimalComponent(segments[1]);
    if (!first.ok || !second.ok)
        return std::nullopt;

    ParsedCoordinate result;
    result.format = CoordFormat::DECIMAL;
    const double a = first.value;
    const double b = second.value;
    // Letters settle the order first. Without a deciding letter the first value is the latitude if
    // it fits in 90 degrees; "-122.3, 45.5" does not fit, so the values are swapped and lonFirst
    // records that the order was inferred from the range. The last branch always has a first value
    // beyond 90 and is refused by the check below.
    if (first.letter == 'E' || first.letter == 'W' || second.letter == 'N' || second.letter == 'S') {
        result.lat = b;
        result.lon = a;
    } else if (std::fabs(a) <= 90) {
        result.lat = a;
        result.lon = b;
    } else if (std::fabs(a) <= 180 && std::fabs(b) <= 90) {
        result.lat = b;
        result.lon = a;
        result.lonFirst = true;
    } else {
        result.lat = a;
        result.lon = b;
    }
    if (std::fabs(result.lat) > 90 || std::fabs(result.lon) > 180)
        return std::nullopt;
    return result;
}

std::optional<ParsedCoordinate> parseMgrs(std::string_view n)
{
    std::string s;
    // White space anywhere is dropped and letters are raised, so "10t er 54689 38735" reads like
    // "10TER5468938735".
    for (char c : upperAscii(trimAscii(n))) {
        if (!isAsciiSpace(c))
            s += c;
    }
    size_t zoneDigits = 0;
    while (zoneDigits < s.size() && isAsciiDigit(s[zoneDigits]))
        ++zoneDigits;
    // One or two zone digits and three letters are the least text; the size check keeps the three
    // reads below inside the string.
    if (zoneDigits < 1 || zoneDigits > 2 || s.size() < zoneDigits + 3)
        return std::nullopt;
    const char band = s[zoneDigits];
    const char columnLetter = s[zoneDigits + 1];
    const char rowLetter = s[zoneDigits + 2];
    if (!isBandLetter(band))
        return std::nullopt;
    if (columnLetter < 'A' || columnLetter > 'Z' || columnLetter == 'I' || columnLetter == 'O')
        return std::nullopt;
    if (rowLetter < 'A' || rowLetter > 'V' || rowLetter == 'I' || rowLetter == 'O')
        return std::nullopt;
    const std::string_view digits = std::string_view(s).substr(zoneDigits + 3);
    for (char c : digits) {
        if (!isAsciiDigit(c))
            return std::nullopt;
    }
    const int zone = smallInteger(std::string_view(s).substr(0, zoneDigits));
    if (zone < 1 || zone > 60)
        return std::nullopt;
    // Zero digits are allowed and name the whole 100 km square; an odd count cannot be split into
    // equal halves.
    if (digits.size() % 2 != 0 || digits.size() > 10)
        return std::nullopt;

    const size_t k = digits.size() / 2;
    double eastingInSquare = 0;
    double northingInSquare = 0;
    if (k >= 1) {
        // Fewer digits mean a coarser unit: two per half give 10^3, so "54" stands for 54000 m.
        // The result is the south-west corner of the square, with nothing added to reach its
        // centre.
        const double precision = std::pow(10.0, 5 - static_cast<int>(k));
        eastingInSquare = jsStringToNumber(digits.substr(0, k)) * precision;
        northingInSquare = jsStringToNumber(digits.substr(k)) * precision;
    }
    const size_t c = mgrs::columnSet(zone).find(columnLetter);
    if (c == std::string_view::npos)
        return std::nullopt;
    const size_t r = mgrs::kRowLetters.find(rowLetter);
    const double easting = static_cast<double>(c + 1) * 100000 + eastingInSquare;
    // Undoes the formatter's shift of five rows in even zones, since adding 15 modulo 20 equals
    // subtracting 5. The letter gives the northing only within a 2,000 km cycle, so whole cycles
    // are added until the band's lowest northing is reached. For "10TER 54689 38735", E gives
    // easting 554689, R is row 15 and becomes 10, and 1038735 grows to 3038735 and then 5038735,
    // past band T's 4400000.
    double northing = (zone % 2 == 1 ? static_cast<double>(r) : static_cast<double>((r + 15) % 20)) * 100000 + northingInSquare;
    while (bandLowestNorthing(band) > northing)
        northing += 2000000;
    return fromUtm(zone, band >= 'N', easting, northing, CoordFormat::MGRS);
}

std::optional<ParsedCoordinate> parseUtm(std::string_view n)
{
    size_t i = 0;
    auto skipSpaces = [&] {
        const size_t from = i;
        i = skipAsciiSpace(n, i);
        return i - from;
    };
    auto digitRun = [&] {
        const size_t from = i;
        while (i < n.size() && isAsciiDigit(n[i]))
            ++i;
        return n.substr(from, i - from);
    };

    skipSpaces();
    const std::string_view zoneDigits = digitRun();
    if (zoneDigits.empty() || zoneDigits.size() > 2)
        return std::nullopt;
    const size_t spacesAfterZone = skipSpaces();
    char band = 0;
    // With a band letter, white space must follow it; without one, it must follow the zone digits.
    if (i < n.size() && isBandLetter(n[i])) {
        band = upperAscii(n[i]);
        ++i;
        if (skipSpaces() == 0)
            return std::nullopt;
    } else if (spacesAfterZone == 0) {
        return std::nullopt;
    }
    const std::string_view eastingDigits = digitRun();
    if (eastingDigits.size() < 3 || eastingDigits.size() > 7)
        return std::nullopt;
    // "\s*m?E?\s+": the spaces before the unit letters count as the
    // separator when no letter follows them.
    const size_t spacesAfterEasting = skipSpaces();
    bool unitLetter = false;
    if (i < n.size() && (n[i] == 'm' || n[i] == 'M')) {
        ++i;
        unitLetter = true;
    }
    if (i < n.size() && (n[i] == 'e' || n[i] == 'E')) {
        ++i;
        unitLetter = true;
    }
    // In "554689E 5038735" the space after the letter separates the numbers; in "554689 5038735"
    // the space was already consumed before the letter test, so its saved count is used.
    const size_t separator = unitLetter ? skipSpaces() : spacesAfterEasting;
    if (separator == 0)
        return std::nullopt;
    const std::string_view northingDigits = digitRun();
    if (northingDigits.size() < 3 || northingDigits.size() > 8)
        return std::nullopt;
    skipSpaces();
    if (i < n.size() && (n[i] == 'm' || n[i] == 'M'))
        ++i;
    if (i < n.size() && (n[i] == 'n' || n[i] == 'N'))
        ++i;
    skipSpaces();
    if (i != n.size())
        return std::nullopt;

    const int zone = smallInteger(zoneDigits);
    if (zone < 1 || zone > 60)
        return std::nullopt;
    const double easting = jsStringToNumber(eastingDigits);
    const double northing = jsStringToNumber(northingDigits);
    // No band letter means the northern hemisphere; C to M are southern bands.
    bool northern = band == 0 || band > 'M';
    if (band == 'S') {
        // "S" is both latitude band S (32 to 40 degrees north) and the
        // common mark of the southern hemisphere. Read as the band unless
        // the position would then lie outside band S.
        const LatLon asBand = utmToLatLon(zone, true, easting, northing);
        // Northing 6250000 read as northern lies near 56 degrees, outside band S, so it is taken
        // as southern, near 34 degrees south.
        if (utmBandLetter(asBand.lat) != 'S')
            northern = false;
    }
    return fromUtm(zone, northern, easting, northing, CoordFormat::UTM);
}

std::optional<ParsedCoordinate> parseDmsPair(std::string_view n)
{
    const std::string p = degreeSignToSpace(n);
    // Three splits are tried, from the clearest separator to the weakest: a comma, then a
    // hemisphere letter, then the first workable gap between bare numbers.
    std::vector<std::string> segments = splitOnCommas(p);
    if (segments.size() != 2) {
        segments.clear();
        if (auto split = splitAtHemisphereLetters(p)) {
            segments = {split->first, split->second};
        } else if (auto bare = splitBareNumericPair(trimAscii(p))) {
            segments = {bare->first, bare->second};
        } else {
            return std::nullopt;
        }
    }
    const CoordinateComponent first = parseDmsComponent(segments[0]);
    const CoordinateComponent second = parseDmsComponent(segments[1]);
    if (!first.ok || !second.ok)
        return std::nullopt;
    ParsedCoordinate result;
    result.format = CoordFormat::DMS;
    // Only letters can put the longitude first here; unlike parseDecimalPair there is no swap by
    // range, so without letters a first value above 90 is refused.
    if (first.letter == 'E' || first.letter == 'W' || second.letter == 'N' || second.letter == 'S') {
        result.lat = second.value;
        result.lon = first.value;
    } else {
        result.lat = first.value;
        result.lon = second.value;
    }
    if (std::fabs(result.lat) > 90 || std::fabs(result.lon) > 180)
        return std::nullopt;
    // Whole values with no degree, minute or second mark are too weak a sign of this notation, so
    // "45 0, 122 0" is refused while "45° 0', 122° 0'" passes. The test reads n because p has lost
    // its degree signs.
    if (isWholeNumber(first.value) && isWholeNumber(second.value) && !hasDmsMarks(n))
        return std::nullopt;
    return result;
}

std::optional<ParsedCoordinate> parseCoordinate(std::string_view text)
{
    // Some scanners reread the rest of the text from each position, so their work grows with the
    // square of the length; this limit bounds it.
    if (text.size() > kMaxCoordinateTextBytes)
        return std::nullopt;
    const std::string n = normaliseCoordinateText(text);
    if (n.empty())
        return std::nullopt;
    // The decimal reader must come before the DMS reader, which also accepts text such as "45.5 N,
    // 122.3 W" and would report the format as DMS.
    if (auto r = parseDecimalPair(n))
        return r;
    if (auto r = parseMgrs(n))
        return r;
    if (auto r = parseUtm(n))
        return r;
    return parseDmsPair(n);
}

} // namespace vesk::geo

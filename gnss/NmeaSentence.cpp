/*
 * Turns one line of text into a typed record in stages: the envelope is cut and its checksum
 * compared, the body is split at commas, and the sentence type picks a reader that takes its
 * fields by fixed position. A failed envelope, checksum or address ends the work with an empty
 * result. A bad field inside an accepted sentence costs only that value, which stays empty, falls
 * back to a default or is left out. Nothing is kept between calls, so the order of sentences does
 * not matter here.
 */
#include "gnss/NmeaSentence.h"

#include "base/AsciiText.h"
#include "base/JsNumber.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vesk::gnss {

using base::isAsciiDigit;
using base::isAsciiSpace;
using base::trimAscii;

const char *fixTypeName(FixType type)
{
    switch (type) {
    case FixType::TwoD: return "2d";
    case FixType::ThreeD: return "3d";
    default: return "none";
    }
}

const char *nmeaMessageTypeName(const NmeaMessage &message)
{
    static const char *const names[] = {"GGA", "RMC", "GSA", "GSV", "VTG"};
    // The names must stand in the order of the variant's alternatives, because the index picks one
    // directly.
    return names[message.data.index()];
}

std::optional<NmeaEnvelope> splitNmeaSentence(std::string_view text)
{
    text = trimAscii(text);
    if (text.size() < 2 || (text[0] != '$' && text[0] != '!'))
        return std::nullopt;
    NmeaEnvelope envelope;
    const size_t star = text.find('*');
    if (star == std::string_view::npos) {
        envelope.body = std::string(text.substr(1));
        return envelope;
    }
    envelope.body = std::string(text.substr(1, star - 1));
    envelope.hasChecksum = true;
    const std::string_view given = trimAscii(text.substr(star + 1));
    // With anything but two hex digits, checksumOk stays false while hasChecksum is true, so
    // readNmeaSentenceHead rejects the sentence in both modes.
    if (given.size() == 2 && base::hexValue(given[0]) >= 0 && base::hexValue(given[1]) >= 0) {
        unsigned sum = 0;
        // For the body "AB" the sum is 0x41 ^ 0x42 = 0x03, so "$AB*03" passes.
        for (char c : envelope.body)
            sum ^= static_cast<unsigned char>(c);
        envelope.checksumOk = sum == static_cast<unsigned>(base::hexValue(given[0]) * 16 + base::hexValue(given[1]));
    }
    return envelope;
}

std::optional<NmeaSentence> readNmeaSentenceHead(std::string_view text, bool strict, size_t fieldCount)
{
    const auto envelope = splitNmeaSentence(text);
    // The last condition matters for a sentence without "*": it has no checksum to be wrong, and
    // only strict mode refuses it.
    if (!envelope || (envelope->hasChecksum && !envelope->checksumOk) || (strict && !envelope->checksumOk))
        return std::nullopt;
    NmeaSentence sentence;
    const std::string_view body = envelope->body;
    size_t start = 0;
    // At least one field is always read, because the address is taken from the front of the list
    // below.
    fieldCount = std::max<size_t>(fieldCount, 1);
    // Stops at the limit without copying the rest: with a count of 2, "GPGGA,123519,4807.038"
    // gives "GPGGA" and "123519". An empty body still gives one empty field.
    while (sentence.fields.size() < fieldCount) {
        const size_t comma = body.find(',', start);
        if (comma == std::string_view::npos) {
            sentence.fields.emplace_back(body.substr(start));
            break;
        }
        sentence.fields.emplace_back(body.substr(start, comma - start));
        start = comma + 1;
    }
    const std::string &address = sentence.fields.front();
    // Tested before the length, so a short proprietary address is accepted; its talker stays
    // empty.
    if (!address.empty() && address[0] == 'P') {
        sentence.proprietary = true;
        sentence.type = address;
        return sentence;
    }
    // Two characters of talker and at least three of type: "GPGGA" becomes "GP" and "GGA".
    if (address.size() < 5)
        return std::nullopt;
    sentence.talker = address.substr(0, 2);
    sentence.type = address.substr(2);
    return sentence;
}

std::optional<NmeaSentence> readNmeaSentence(std::string_view text, bool strict)
{
    return readNmeaSentenceHead(text, strict, SIZE_MAX);
}

namespace {

using Fields = std::vector<std::string>;

// A field past the end reads as empty, so the readers below need no length checks for short
// sentences. The view points into the list and must not outlive it.
std::string_view field(const Fields &fields, size_t i)
{
    return i < fields.size() ? std::string_view(fields[i]) : std::string_view();
}

OptNumber readNumber(std::string_view text)
{
    // A blank field means no value and must not reach the conversion, where it could pass for a
    // number.
    if (trimAscii(text).empty())
        return std::nullopt;
    const double value = base::jsStringToNumber(text);
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> readCount(std::string_view text)
{
    const double value = base::jsStringToNumber(text);
    // The range check comes before the cast, so the value is whole and fits an int.
    if (!std::isfinite(value) || value != std::floor(value) || value < 0 || value > 1000)
        return std::nullopt;
    return static_cast<int>(value);
}

// True for empty text too, so readTimeOfDay lets a point with no digits after it through this
// test.
bool allDigits(std::string_view text)
{
    for (char c : text)
        if (!isAsciiDigit(c))
            return false;
    return true;
}

// The caller must have checked that both characters exist and are digits.
int twoDigits(std::string_view text, size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

OptNumber readTimeOfDay(std::string_view text)
{
    if (text.size() < 6 || !allDigits(text.substr(0, 6)))
        return std::nullopt;
    if (text.size() > 6 && (text[6] != '.' || !allDigits(text.substr(7))))
        return std::nullopt;
    const int hours = twoDigits(text, 0);
    const int minutes = twoDigits(text, 2);
    // Takes the fraction along with the seconds. The limit of 61 leaves room for a leap second,
    // and the negated comparison also refuses NaN. "123519" gives 12 * 3600 + 35 * 60 + 19 =
    // 45319.
    const double seconds = base::jsStringToNumber(text.substr(4));
    if (hours > 23 || minutes > 59 || !(seconds < 61))
        return std::nullopt;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

OptNumber readAngle(std::string_view value, std::string_view hemisphere, char positive, char negative, double limit)
{
    if (value.empty() || base::scanDecimal(value, 0) != value.size())
        return std::nullopt;
    // The minutes begin two digits before the point, or before the end when there is none, which
    // leaves at least one digit for the degrees. "4807.038" splits into 48 and 07.038, giving 48 +
    // 7.038 / 60 = 48.1173, or -48.1173 in the negative hemisphere.
    const size_t point = std::min(value.find('.'), value.size());
    if (point < 3 || hemisphere.size() != 1)
        return std::nullopt;
    const double degrees = base::jsStringToNumber(value.substr(0, point - 2));
    const double minutes = base::jsStringToNumber(value.substr(point - 2));
    if (!(minutes < 60))
        return std::nullopt;
    const char h = base::upperAscii(hemisphere[0]);
    if (h != positive && h != negative)
        return std::nullopt;
    double angle = degrees + minutes / 60.0;
    if (h == negative)
        angle = -angle;
    // Checked on the finished angle, so with a limit of 90 "9000.000" passes and "9000.001" does
    // not.
    if (!(angle >= -limit && angle <= limit))
        return std::nullopt;
    return angle;
}

OptNumber readLatitude(const Fields &f, size_t i) { return readAngle(field(f, i), field(f, i + 1), 'N', 'S', 90.0); }

OptNumber readLongitude(const Fields &f, size_t i) { return readAngle(field(f, i), field(f, i + 1), 'E', 'W', 180.0); }

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::optional<NmeaDate> readDate(std::string_view text)
{
    if (text.size() != 6 || !allDigits(text))
        return std::nullopt;
    NmeaDate date;
    date.day = twoDigits(text, 0);
    date.month = twoDigits(text, 2);
    const int yy = twoDigits(text, 4);
    // Two-digit years 80 to 99 become 1980 to 1999, and 00 to 79 become 2000 to 2079.
    date.year = yy < 80 ? 2000 + yy : 1900 + yy;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the table lookup, which uses the month as an index.
    if (date.month < 1 || date.month > 12)
        return std::nullopt;
    const int length = date.month == 2 && isLeapYear(date.year) ? 29 : lengths[date.month - 1];
    if (date.day < 1 || date.day > length)
        return std::nullopt;
    return date;
}

bool readStatus(std::string_view text) { return text.size() == 1 && base::upperAscii(text[0]) == 'A'; }

GgaData readGga(const Fields &f)
{
    GgaData d;
    d.timeOfDay = readTimeOfDay(field(f, 1));
    d.latitude = readLatitude(f, 2);
    d.longitude = readLongitude(f, 4);
    const auto quality = readCount(field(f, 6));
    // An unreadable quality or one above 8 becomes 0, the value for no fix.
    d.quality = quality && *quality <= 8 ? *quality : 0;
    d.satellitesUsed = readNumber(field(f, 7));
    d.hdop = readNumber(field(f, 8));
    d.altitudeMsl = readNumber(field(f, 9));
    d.geoidSeparation = readNumber(field(f, 11));
    d.differentialAge = readNumber(field(f, 13));
    // Needs both terms, and the sum of two finite numbers can still overflow, in which case the
    // height stays empty.
    if (d.altitudeMsl && d.geoidSeparation && std::isfinite(*d.altitudeMsl + *d.geoidSeparation))
        d.heightAboveEllipsoid = *d.altitudeMsl + *d.geoidSeparation;
    return d;
}

RmcData readRmc(const Fields &f)
{
    RmcData d;
    d.timeOfDay = readTimeOfDay(field(f, 1));
    d.active = readStatus(field(f, 2));
    d.latitude = readLatitude(f, 3);
    d.longitude = readLongitude(f, 5);
    d.speedKnots = readNumber(field(f, 7));
    if (d.speedKnots)
        d.speedMps = *d.speedKnots * 0.5144444444444445;
    d.course = readNumber(field(f, 8));
    d.date = readDate(field(f, 9));
    d.magneticVariation = readNumber(field(f, 10));
    return d;
}

GsaData readGsa(const Fields &f)
{
    GsaData d;
    d.automatic = readStatus(field(f, 1));
    const auto fix = readCount(field(f, 2));
    // An empty count equals neither 3 nor 2, so a missing or bad field gives None.
    d.fixType = fix == 3 ? FixType::ThreeD : fix == 2 ? FixType::TwoD : FixType::None;
    // Empty slots are skipped, so an id's place in the list does not tell which field it came
    // from.
    for (size_t i = 3; i <= 14; ++i)
        if (const auto id = readNumber(field(f, i)))
            d.satelliteIds.push_back(*id);
    d.pdop = readNumber(field(f, 15));
    d.hdop = readNumber(field(f, 16));
    d.vdop = readNumber(field(f, 17));
    return d;
}

GsvData readGsv(const Fields &f)
{
    GsvData d;
    d.messageCount = readNumber(field(f, 1));
    d.messageNumber = readNumber(field(f, 2));
    d.satellitesInView = readNumber(field(f, 3));
    // Takes complete groups of four only. With 9 fields, the group at 4 to 7 is read and field 8
    // is ignored.
    for (size_t i = 4; i + 3 < f.size(); i += 4) {
        const auto id = readNumber(f[i]);
        // A group without an id is dropped, while one with an id is kept even if its other values
        // are empty.
        if (!id)
            continue;
        d.satellites.push_back({*id, readNumber(f[i + 1]), readNumber(f[i + 2]), readNumber(f[i + 3])});
    }
    return d;
}

VtgData readVtg(const Fields &f)
{
    VtgData d;
    d.courseTrue = readNumber(field(f, 1));
    d.courseMagnetic = readNumber(field(f, 3));
    d.speedKnots = readNumber(field(f, 5));
    // Derived from the km/h field rather than from the knots, so either speed can be present
    // without the other; 36 km/h gives 10 m/s.
    if (const auto kmh = readNumber(field(f, 7)))
        d.speedMps = *kmh / 3.6;
    return d;
}

} // namespace

std::optional<NmeaMessage> parseTypedSentence(std::string_view text, bool strict)
{
    auto sentence = readNmeaSentence(text, strict);
    if (!sentence || sentence->proprietary)
        return std::nullopt;
    NmeaMessage message;
    const std::string &type = sentence->type;
    // The talker is already split off, so "GPGGA" and "GNGGA" both arrive here as "GGA".
    if (type == "GGA")
        message.data = readGga(sentence->fields);
    else if (type == "RMC")
        message.data = readRmc(sentence->fields);
    else if (type == "GSA")
        message.data = readGsa(sentence->fields);
    else if (type == "GSV")
        message.data = readGsv(sentence->fields);
    else if (type == "VTG")
        message.data = readVtg(sentence->fields);
    else
        return std::nullopt;
    message.talker = std::move(sentence->talker);
    return message;
}

} // namespace vesk::gnss

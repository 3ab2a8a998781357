#pragma once

// Single NMEA 0183 sentences as GNSS receivers send them: the envelope
// ("$" or "!", body, "*hh"), the fields, and typed records of the five
// sentence types the program uses. Pure functions over ASCII text; a bad
// sentence or field gives an empty result, never an exception.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::gnss {

struct NmeaEnvelope {
    std::string body;         // between the start character and the first "*" (or the end)
    bool hasChecksum = false; // a "*" was present
    bool checksumOk = false;  // exactly two hex digits after it, equal to the XOR of the body
};

struct NmeaSentence {
    std::string talker;              // "GP", "GN", …; empty for a proprietary sentence
    std::string type;                // "GGA", …; the whole address for a proprietary sentence
    std::vector<std::string> fields; // the body split at every comma; field 0 is the address
    bool proprietary = false;
};

struct NmeaDate {
    int year = 0;
    int month = 0; // 1 to 12
    int day = 0;   // 1 to 31
    friend bool operator==(const NmeaDate &, const NmeaDate &) = default;
};

enum class FixType { None = 0, TwoD = 1, ThreeD = 2 };
const char *fixTypeName(FixType type);

using OptNumber = std::optional<double>;

struct GgaData {
    OptNumber timeOfDay; // seconds since midnight UTC
    OptNumber latitude, longitude;
    int quality = 0; // 0 to 8
    OptNumber satellitesUsed, hdop, altitudeMsl, geoidSeparation, heightAboveEllipsoid, differentialAge;
};

struct RmcData {
    OptNumber timeOfDay;
    bool active = false;
    OptNumber latitude, longitude;
    OptNumber speedKnots, speedMps, course;
    std::optional<NmeaDate> date;
    OptNumber magneticVariation;
};

struct GsaData {
    bool automatic = false;
    FixType fixType = FixType::None;
    std::vector<double> satelliteIds; // at most 12
    OptNumber pdop, hdop, vdop;
};

struct GsvSatellite {
    double id = 0;
    OptNumber elevation, azimuth, snr;
};

struct GsvData {
    OptNumber messageCount, messageNumber, satellitesInView;
    std::vector<GsvSatellite> satellites;
};

struct VtgData {
    OptNumber courseTrue, courseMagnetic, speedKnots, speedMps;
};

struct NmeaMessage {
    std::string talker;
    std::variant<GgaData, RmcData, GsaData, GsvData, VtgData> data;
};
const char *nmeaMessageTypeName(const NmeaMessage &message);

// Envelope check: white space (0x20, 0x09-0x0D) trimmed from both ends,
// at least two characters, "$" or "!" first.
std::optional<NmeaEnvelope> splitNmeaSentence(std::string_view text);

// Envelope, checksum rule (a present checksum must be right; with `strict`
// one must be present) and field split. Non-proprietary addresses need at
// least 5 characters.
std::optional<NmeaSentence> readNmeaSentence(std::string_view text, bool strict);

// Field 1 of the sentence when `wanted` is 1, and so on, read with the same
// rules as readNmeaSentence but without splitting the rest of the body:
// empty when the sentence is not read or has no such field. For readers that
// need one field of possibly huge lines.
std::optional<NmeaSentence> readNmeaSentenceHead(std::string_view text, bool strict, size_t fieldCount);

// The typed reader of one sentence (GGA, RMC, GSA, GSV, VTG only).
std::optional<NmeaMessage> parseTypedSentence(std::string_view text, bool strict);

} // namespace vesk::gnss

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reads one line of free-form coordinate text typed, pasted or given on the
// command line: a decimal-degree pair, MGRS, UTM, or degrees with minutes
// and optional seconds. Pure and thread-safe; text it cannot read gives no
// result and each caller words its own message.
namespace vesk::geo {

enum class CoordFormat : int32_t {
    DECIMAL = 0,
    MGRS = 1,
    UTM = 2,
    DMS = 3, // degrees-minutes too
};

struct ParsedCoordinate {
    double lat = 0; // degrees, -90 to 90
    double lon = 0; // degrees, -180 to 180
    CoordFormat format = CoordFormat::DECIMAL;
    bool lonFirst = false; // a bare decimal pair was read longitude first
};

// Texts longer than this many bytes are refused before anything else.
inline constexpr size_t kMaxCoordinateTextBytes = 256;

std::optional<ParsedCoordinate> parseCoordinate(std::string_view text);

// "MGRS", "UTM", "DMS"; "DECIMAL" for DECIMAL and any other value.
std::string_view coordFormatName(CoordFormat format);

// The stages parseCoordinate runs, in its order, each on normalised text.
std::string normaliseCoordinateText(std::string_view text);
std::optional<ParsedCoordinate> parseDecimalPair(std::string_view normalised);
std::optional<ParsedCoordinate> parseMgrs(std::string_view normalised);
std::optional<ParsedCoordinate> parseUtm(std::string_view normalised);
std::optional<ParsedCoordinate> parseDmsPair(std::string_view normalised);

// One latitude or longitude: its value in degrees, the hemisphere letter
// read with it ('N', 'S', 'E', 'W', or 0) and whether it was read at all.
struct CoordinateComponent {
    double value = 0;
    char letter = 0;
    bool ok = false;
};

CoordinateComponent parseDecimalComponent(std::string_view segment);
CoordinateComponent parseDmsComponent(std::string_view segment);

} // namespace vesk::geo

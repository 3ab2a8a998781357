#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/UrlText.h"

// The steps that reading and writing share links have in common, so that
// both directions agree byte for byte (URL parts and form encoding are in
// base/UrlText.h): tokens,
// names, bridge addresses, coordinates, zoom levels and number text.
namespace vesk::geo {

using base::QueryPairs;

// A code, id or organisation: 1 to 128 of A-Z a-z 0-9 . _ : - after
// trimming ASCII white space.
std::optional<std::string> validShareToken(const std::optional<std::string> &text);
// A team session code: as a token, and the characters "+=*#$%@" that
// session codes are also made of (which a link carries percent-encoded).
std::optional<std::string> validSyncShareCode(const std::optional<std::string> &text);

// A display name without control and text-direction characters, trimmed
// of white space and cut to 200 UTF-16 code units; none when empty.
std::optional<std::string> normalizeShareName(const std::optional<std::string> &text);

// A "ws" or "wss" address with a host and no user part, scheme lower-cased,
// path at least "/", fragment dropped.
std::optional<std::string> normalizeBridgeUrl(const std::optional<std::string> &text);

struct ShareCoordinate {
    double lat;
    double lon;
};

// Finite, within range and not 0, 0.
bool isValidShareCoordinate(double lat, double lon);

// Both texts present and not blank, read with JavaScript's Number rules,
// and a valid coordinate.
std::optional<ShareCoordinate> parseShareCoordinate(const std::optional<std::string> &latText,
                                                    const std::optional<std::string> &lonText);

// A zoom level: absent stays absent, NaN and infinities give none, other
// values are clamped.
std::optional<double> parseShareZoom(const std::optional<std::string> &text);

// Above 0: at most 22; everything else (0, negative, NaN) gives 0.
double clampShareZoom(double zoom);

// The shortest round-trip digits, in plain notation unless the exponent
// form ("1e-05") is shorter; "-0" for negative zero.
std::string shortestNumberText(double x);

// ECMAScript WhiteSpace and LineTerminator code points.
bool isJsWhiteSpace(char32_t c);

// Lenient UTF-8 decoding: each bad byte becomes U+FFFD.
std::u32string decodeUtf8(std::string_view bytes);
void appendUtf8(std::string &text, char32_t c);

} // namespace vesk::geo

#pragma once

// Tides at a coastal point from the Open-Meteo marine service's hourly sea
// level: the request URL and the reading of its reply. No state, no I/O.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::app::globe::weather {

struct TideEvent {
    double timeMs = 0.0; // milliseconds since 1970-01-01 UTC
    double height = 0.0; // metres, as the service reports the sea level
};

struct TideOutlook {
    std::optional<double> heightNow;
    std::optional<bool> rising;
    std::optional<TideEvent> nextHigh;
    std::optional<TideEvent> nextLow;
};

// The service's address: VESK_MARINE_URL when set, else the public one.
std::string marineServiceBase();

// Three days of hourly sea levels (Unix-second times) for the sea cell
// nearest to the point; coordinates written with 3 decimals.
std::string marineSeaLevelUrl(double lat, double lon, const std::string &base = marineServiceBase());

// The outlook at `nowMs` from a reply body (empty after a failed request);
// nothing for a malformed reply, a cell more than 0.6° from the point, fewer
// than 8 usable samples, or neither a current level nor a turn of the tide.
// The body is read with a bounded nesting depth.
std::optional<TideOutlook> parseTideOutlook(std::string_view body, double lat, double lon, double nowMs);

} // namespace vesk::app::globe::weather

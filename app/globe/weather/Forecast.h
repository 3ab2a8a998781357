#pragma once

// Current weather at a point from the Open-Meteo forecast service, with the
// MET Norway locationforecast service as the second choice: request URLs,
// the reading of each reply and WMO codes in words. No state, no I/O.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::app::globe::weather {

struct CurrentWeather {
    double temperature = 0.0; // °F when imperial, else °C
    double windSpeed = 0.0;   // mph when imperial, else km/h; NaN when the reply has none
    std::optional<double> weatherCode;
    bool imperial = false;
};

struct WeatherCondition {
    std::string label; // UTF-8
    std::string icon;  // "sun", "partly", "cloud", "fog", "rain", "snow" or "storm"
};

// The services' addresses: VESK_OPEN_METEO_URL and VESK_MET_NORWAY_URL when
// set, else the public ones.
std::string openMeteoServiceBase();
std::string metNorwayServiceBase();

std::string openMeteoCurrentUrl(double lat, double lon, bool imperial, const std::string &base = openMeteoServiceBase());
std::string metNorwayCompactUrl(double lat, double lon, const std::string &base = metNorwayServiceBase());

// Replies are read with a bounded nesting depth; an empty, malformed or
// error reply, or one without a temperature, gives nothing.
std::optional<CurrentWeather> parseOpenMeteoCurrent(std::string_view body, bool imperial);
std::optional<CurrentWeather> parseMetNorwayCurrent(std::string_view body, bool imperial);

// The WMO code in words; "—" with the icon "cloud" for an unknown, missing or
// fractional code.
WeatherCondition weatherCondition(std::optional<double> code);

} // namespace vesk::app::globe::weather

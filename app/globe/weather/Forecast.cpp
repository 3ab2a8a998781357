/*
 * Reads two weather services into one CurrentWeather, whose code weatherCondition then puts into
 * words. The callers build a URL, fetch it themselves and hand the body to the parser of the same
 * service. Open-Meteo is asked for the wanted units and WMO codes, so its numbers pass through
 * unchanged; MET Norway's metric values are converted here and its symbol names mapped to codes.
 * The imperial flag given to the Open-Meteo parser must therefore be the one used for its URL.
 */
#include "app/globe/weather/Forecast.h"

#include "app/globe/weather/JsonPath.h"
#include "base/BoundedJson.h"
#include "base/JsNumber.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

namespace vesk::app::globe::weather {

namespace {

std::string environmentOr(const char *name, const char *fallback)
{
    const char *set = std::getenv(name);
    // A variable that is set but empty counts as unset, so the fallback applies.
    return set && *set ? std::string(set) : std::string(fallback);
}

// Maps symbol names, without their day part, to WMO codes. Several names share a code where the
// scale is coarser, as with light and plain rain showers, both 80. Each code here needs an entry
// in conditions(), or it would be shown as unknown.
const std::map<std::string, double, std::less<>> &metSymbols()
{
    // The transparent comparator std::less<> lets find take a string_view without building a
    // string.
    static const std::map<std::string, double, std::less<>> table = {
        {"clearsky", 0},
        {"fair", 1},
        {"partlycloudy", 2},
        {"cloudy", 3},
        {"fog", 45},
        {"lightrain", 61},
        {"rain", 63},
        {"heavyrain", 65},
        {"lightrainshowers", 80},
        {"rainshowers", 80},
        {"heavyrainshowers", 82},
        {"lightsleet", 66},
        {"sleet", 66},
        {"heavysleet", 67},
        {"lightsleetshowers", 66},
        {"sleetshowers", 66},
        {"heavysleetshowers", 67},
        {"lightsnow", 71},
        {"snow", 73},
        {"heavysnow", 75},
        {"lightsnowshowers", 85},
        {"snowshowers", 85},
        {"heavysnowshowers", 86},
    };
    return table;
}

const std::map<int, WeatherCondition> &conditions()
{
    // Built once, on the first call; the lambda lets codes with the same wording share a line, so
    // 51, 53 and 55 all give "Drizzle".
    static const std::map<int, WeatherCondition> table = [] {
        std::map<int, WeatherCondition> t;
        auto add = [&](std::initializer_list<int> codes, const char *label, const char *icon) {
            for (int code : codes)
                t[code] = {label, icon};
        };
        add({0}, "Clear", "sun");
        add({1}, "Mostly clear", "sun");
        add({2}, "Partly cloudy", "partly");
        add({3}, "Overcast", "cloud");
        add({45}, "Fog", "fog");
        add({48}, "Rime fog", "fog");
        add({51, 53, 55}, "Drizzle", "rain");
        add({56, 57}, "Freezing drizzle", "rain");
        add({61, 63}, "Rain", "rain");
        add({65}, "Heavy rain", "rain");
        add({66, 67}, "Freezing rain", "rain");
        add({71, 73}, "Snow", "snow");
        add({75}, "Heavy snow", "snow");
        add({77}, "Snow grains", "snow");
        add({80, 81}, "Showers", "rain");
        add({82}, "Violent showers", "rain");
        add({85, 86}, "Snow showers", "snow");
        add({95, 96, 99}, "Thunderstorm", "storm");
        return t;
    }();
    return table;
}

// The symbol without its time-of-day suffix (read by hand: the text is the
// service's).
std::string_view withoutDayPart(std::string_view symbol)
{
    // At most one suffix is removed: "partlycloudy_night" becomes "partlycloudy", and "fog" comes
    // back as it is.
    for (std::string_view suffix : {"_day", "_night", "_polartwilight"})
        if (symbol.size() >= suffix.size() && symbol.substr(symbol.size() - suffix.size()) == suffix)
            return symbol.substr(0, symbol.size() - suffix.size());
    return symbol;
}

// The view points into the string held by the JSON step, so it is valid only while the parsed
// document lives. A missing period or a symbol that is not text gives an empty view.
std::string_view symbolAt(const nlohmann::json &step, const char *period)
{
    const nlohmann::json *node = findJsonPath(step, {"data", period, "summary", "symbol_code"});
    if (!node || !node->is_string())
        return {};
    return node->get_ref<const std::string &>();
}

} // namespace

std::string openMeteoServiceBase() { return environmentOr("VESK_OPEN_METEO_URL", "https://api.open-meteo.com"); }
std::string metNorwayServiceBase() { return environmentOr("VESK_MET_NORWAY_URL", "https://api.met.no"); }

std::string openMeteoCurrentUrl(double lat, double lon, bool imperial, const std::string &base)
{
    return base + "/v1/forecast?latitude=" + base::jsToFixed(lat, 3) + "&longitude=" + base::jsToFixed(lon, 3) +
           "&current=temperature_2m,weather_code,wind_speed_10m&temperature_unit=" + (imperial ? "fahrenheit" : "celsius") +
           "&wind_speed_unit=" + (imperial ? "mph" : "kmh");
}

std::string metNorwayCompactUrl(double lat, double lon, const std::string &base)
{
    return base + "/weatherapi/locationforecast/2.0/compact?lat=" + base::jsToFixed(lat, 3) + "&lon=" + base::jsToFixed(lon, 3);
}

std::optional<CurrentWeather> parseOpenMeteoCurrent(std::string_view body, bool imperial)
{
    const auto root = base::parseBoundedJson(body);
    if (!root)
        return std::nullopt;
    const nlohmann::json *current = findJsonPath(*root, {"current"});
    if (!current)
        return std::nullopt;
    // The temperature is the one value that must be present; wind and code may be missing without
    // losing the reply.
    const auto temperature = jsonNumber(findJsonPath(*current, {"temperature_2m"}));
    if (!temperature)
        return std::nullopt;
    CurrentWeather weather;
    weather.temperature = *temperature;
    weather.windSpeed = jsonNumber(findJsonPath(*current, {"wind_speed_10m"})).value_or(std::numeric_limits<double>::quiet_NaN());
    weather.weatherCode = jsonNumber(findJsonPath(*current, {"weather_code"}));
    weather.imperial = imperial;
    return weather;
}

std::optional<CurrentWeather> parseMetNorwayCurrent(std::string_view body, bool imperial)
{
    const auto root = base::parseBoundedJson(body);
    if (!root)
        return std::nullopt;
    const nlohmann::json *series = findJsonPath(*root, {"properties", "timeseries"});
    // The emptiness check protects front(), which has no defined result on an empty array.
    if (!series || !series->is_array() || series->empty())
        return std::nullopt;
    const nlohmann::json &step = series->front();
    const nlohmann::json *details = findJsonPath(step, {"data", "instant", "details"});
    const auto t = details ? jsonNumber(findJsonPath(*details, {"air_temperature"})) : std::nullopt;
    if (!t)
        return std::nullopt;
    // The next hour describes the present best; a step without that period falls back to the
    // six-hour symbol.
    std::string_view symbol = symbolAt(step, "next_1_hours");
    if (symbol.empty())
        symbol = symbolAt(step, "next_6_hours");
    symbol = withoutDayPart(symbol);
    // Overcast is the default when no symbol is found or its name is unknown.
    double code = 3;
    const auto &table = metSymbols();
    // The table is tried first. Thunder names are not in it, so "rainandthunder" fails the lookup
    // and gets 95 from the text search.
    if (const auto found = table.find(symbol); found != table.end())
        code = found->second;
    else if (symbol.find("thunder") != std::string_view::npos)
        code = 95;
    // details cannot be null here, since a temperature was read through it.
    const double w = jsonNumber(findJsonPath(*details, {"wind_speed"})).value_or(std::numeric_limits<double>::quiet_NaN());
    CurrentWeather weather;
    // The service gives °C and m/s: 10 °C becomes 50 °F, and 5 m/s becomes 18 km/h or about 11.2
    // mph. A NaN wind stays NaN through either factor.
    weather.temperature = imperial ? *t * 9.0 / 5.0 + 32.0 : *t;
    weather.windSpeed = imperial ? w * 2.23694 : w * 3.6;
    weather.weatherCode = code;
    weather.imperial = imperial;
    return weather;
}

WeatherCondition weatherCondition(std::optional<double> code)
{
    // The floor test drops fractions and NaN, and the size limit drops infinity and values too big
    // for the int cast below. So 61.0 gives "Rain", while 61.5 gives the dash.
    if (code && std::floor(*code) == *code && std::abs(*code) < 1e6) {
        const auto &table = conditions();
        if (const auto found = table.find(int(*code)); found != table.end())
            return found->second;
    }
    return {"\xE2\x80\x94", "cloud"};
}

} // namespace vesk::app::globe::weather

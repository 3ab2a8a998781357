/*
 * Turns an hourly sea level series into the level now and the next high and low water.
 * parseTideOutlook first checks that the reply's grid cell is near the point, then pairs times
 * with levels, interpolates at nowMs and looks for later turning points. Each of the four results
 * is filled on its own, so a caller must test them one by one.
 */
#include "app/globe/weather/Marine.h"

#include "app/globe/weather/JsonPath.h"
#include "base/BoundedJson.h"
#include "base/JsNumber.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace vesk::app::globe::weather {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxCellDistanceDegrees = 0.6;
constexpr std::size_t kMinSamples = 8;

} // namespace

std::string marineServiceBase()
{
    const char *set = std::getenv("VESK_MARINE_URL");
    if (set && *set)
        return set;
    return "https://marine-api.open-meteo.com";
}

std::string marineSeaLevelUrl(double lat, double lon, const std::string &base)
{
    return base + "/v1/marine?latitude=" + base::jsToFixed(lat, 3) + "&longitude=" + base::jsToFixed(lon, 3) +
           "&hourly=sea_level_height_msl&timeformat=unixtime&forecast_days=3&cell_selection=sea";
}

std::optional<TideOutlook> parseTideOutlook(std::string_view body, double lat, double lon, double nowMs)
{
    const auto root = base::parseBoundedJson(body);
    if (!root)
        return std::nullopt;
    const auto replyLat = jsonNumber(findJsonPath(*root, {"latitude"}));
    const auto replyLon = jsonNumber(findJsonPath(*root, {"longitude"}));
    if (replyLat && replyLon) {
        // A degree of longitude shrinks with latitude, so it is scaled by the cosine: at 60°
        // north, 1° of longitude counts as 0.5 and passes the limit.
        const double distance = std::hypot(*replyLat - lat, (*replyLon - lon) * std::cos(lat * kPi / 180.0));
        // Written as a negated test so that a NaN distance is rejected too.
        if (!(distance <= kMaxCellDistanceDegrees))
            return std::nullopt;
    }
    const nlohmann::json *times = findJsonPath(*root, {"hourly", "time"});
    const nlohmann::json *levels = findJsonPath(*root, {"hourly", "sea_level_height_msl"});
    if (!times || !levels || !times->is_array() || !levels->is_array())
        return std::nullopt;
    std::vector<std::pair<double, double>> series;
    // Arrays of unequal length are read up to the shorter one; null or infinite levels are
    // dropped, which can leave gaps between neighbours.
    const std::size_t count = std::min(times->size(), levels->size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto level = jsonNumber(&(*levels)[i]);
        if (!level || !std::isfinite(*level))
            continue;
        const auto seconds = jsonNumber(&(*times)[i]);
        series.emplace_back(seconds ? *seconds * 1000.0 : std::numeric_limits<double>::quiet_NaN(), *level);
    }
    if (series.size() < kMinSamples)
        return std::nullopt;

    TideOutlook outlook;
    for (std::size_t i = 1; i < series.size(); ++i) {
        const auto [t0, l0] = series[i - 1];
        const auto [t1, l1] = series[i];
        // Finds the first pair of samples around nowMs. A NaN time fails both comparisons. Equal
        // times would divide by zero, hence the span of 1.
        if (t0 <= nowMs && nowMs <= t1) {
            const double span = t1 == t0 ? 1.0 : t1 - t0;
            outlook.heightNow = l0 + (l1 - l0) * (nowMs - t0) / span;
            outlook.rising = l1 > l0;
            break;
        }
    }
    // The ends are left out because a turn needs a neighbour on both sides.
    for (std::size_t j = 1; j + 1 < series.size() && !(outlook.nextHigh && outlook.nextLow); ++j) {
        if (series[j].first <= nowMs)
            continue;
        const double a = series[j - 1].second;
        const double b = series[j].second;
        const double c = series[j + 1].second;
        const bool high = b >= a && b >= c;
        const bool low = b <= a && b <= c;
        if (!high && !low)
            continue;
        // Fits a parabola through the three samples to place the turn between the hours. Levels 1,
        // 3 and 2 give d = -3 and an offset of 1/6, so the peak lies 10 minutes after the middle
        // sample at about 3.04. Three equal levels give d = 0, and the middle sample is used.
        const double d = a - 2.0 * b + c;
        const double offset = d == 0.0 ? 0.0 : std::clamp((a - c) * 0.5 / d, -1.0, 1.0);
        const TideEvent event{series[j].first + offset * (series[j + 1].first - series[j].first), b - (a - c) * 0.25 * offset};
        if (high && !outlook.nextHigh)
            outlook.nextHigh = event;
        if (low && !outlook.nextLow)
            outlook.nextLow = event;
    }
    if (!outlook.heightNow && !outlook.nextHigh && !outlook.nextLow)
        return std::nullopt;
    return outlook;
}

} // namespace vesk::app::globe::weather

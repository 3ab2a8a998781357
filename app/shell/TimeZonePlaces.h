#pragma once

#include <array>

namespace vesk::app::shell {

// A time zone's reference point: IANA zone id, latitude, longitude (degrees).
struct TimeZonePlace {
    const char *id;
    double lat;
    double lon;
};

// Every zone of zone.tab, sorted by id in byte order.
extern const std::array<TimeZonePlace, 418> timeZonePlaces;

} // namespace vesk::app::shell

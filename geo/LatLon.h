#pragma once

namespace vesk::geo {

// A position in degrees on WGS84, latitude first.
struct LatLon {
    double lat = 0;
    double lon = 0;

    friend bool operator==(const LatLon &, const LatLon &) = default;
};

} // namespace vesk::geo

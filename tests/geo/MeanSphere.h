#pragma once

// The geodesy of geo/ on the earth's mean sphere with (latitude, longitude)
// pairs, the way the aircraft's tests measure routes, tracks and sight lines.

#include "geo/Geodesy.h"

#include <utility>

namespace vesk::geo::test {

inline double haversineMetres(double lat1, double lon1, double lat2, double lon2)
{
    return vesk::geo::greatCircleMetres(lat1, lon1, lat2, lon2, vesk::geo::kMeanEarthRadiusMetres);
}

inline double bearingDegrees(double lat1, double lon1, double lat2, double lon2)
{
    return vesk::geo::initialBearing(lat1, lon1, lat2, lon2);
}

// The (latitude, longitude) reached at a bearing and distance.
inline std::pair<double, double> destinationPoint(double lat, double lon, double bearing, double distance)
{
    const vesk::geo::LatLon end = vesk::geo::destinationPoint({lat, lon}, bearing, distance, vesk::geo::kMeanEarthRadiusMetres);
    return {end.lat, end.lon};
}

} // namespace vesk::geo::test

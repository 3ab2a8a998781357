#pragma once

#include <string>
#include <vector>

#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// A line layer named `name` with one closed geodesic circle per radius of
// more than 0 metres (max(segments, 8) points plus the first repeated), in
// the order of the list, and the field "radius_m" (Double); ids from 1.
vesk::gis::FeatureSet rangeRings(double lon, double lat, const std::vector<double> &radiiMetres, int segments,
                                 const std::string &name);

// The outline of a pie slice: the centre, then max(segments, 4) + 1 arc
// points clockwise from `fromBearing` to `toBearing` (equal bearings make a
// full circle). Not closed by a repeated centre.
std::vector<vesk::gis::Coord> sectorRing(double lon, double lat, double radiusMetres, double fromBearing, double toBearing,
                                         int segments);

} // namespace vesk::geoprocessing

#pragma once

// Coordinate systems typed by the user, and single points converted between
// WGS84 and such a system through PROJ.
//
// A system is any text OGR reads as a spatial reference: an authority code
// (EPSG:32633), a PROJ string (+proj=utm ...), WKT 1 or 2, a well-known name
// (WGS84, NAD83, ...) or an OGC URN. The text is read with file and network
// access off: a file name, a URL or a PROJ grid fetched from the network is
// refused like any other text that defines no system. Texts longer than
// maxSystemTextBytes define no system.
//
// Every spatial reference made here uses the traditional GIS axis order:
// (longitude, latitude) for geographic systems, EPSG:4326 included, and
// (easting, northing) for projected ones.

#include "base/Result.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gis/Geometry.h"

class OGRSpatialReference;

namespace vesk::geoprocessing {

inline constexpr std::size_t maxSystemTextBytes = 256 * 1024;

// A new EPSG:4326 reference in longitude, latitude order.
std::unique_ptr<OGRSpatialReference> wgs84Srs();

// The name of the system the text defines ("WGS 84" for EPSG:4326); empty
// when it defines none or an unnamed one.
std::string coordinateSystemName(const std::string &text);

// The WGS84 position (lon, lat) as (x, y) of `system`. A failure, with one
// sentence, when the text is no system, PROJ has no conversion, or the point
// lies outside the area the system is meant for (edges included) or cannot
// be converted.
base::Result<std::pair<double, double>> transformPoint(double lon, double lat, const std::string &system);

// The WGS84 position of the point (x, y) of `system`, without altitude; a
// failure holds one sentence.
base::Result<vesk::gis::Coord> pointToWgs84(double x, double y, const std::string &system);

} // namespace vesk::geoprocessing

#pragma once

#include "geo/LatLon.h"

#include <cstdint>

// Universal Transverse Mercator on WGS84: zones, latitude bands and the
// transverse Mercator series of USGS Professional Paper 1395 both ways.
namespace vesk::geo {

struct UtmPosition {
    int32_t zone = 1;     // 1 to 60
    char band = 'Z';      // a letter of "CDEFGHJKLMNPQRSTUVWX", or 'Z' outside the bands
    int64_t easting = 0;  // whole metres, false easting included
    int64_t northing = 0; // whole metres, 10,000,000 added south of the equator
};

// Easting and northing in metres before rounding.
struct UtmMetres {
    double easting = 0;
    double northing = 0;
};

// WGS84 and UTM constants.
inline constexpr double kWgs84SemiMajorAxis = 6378137.0;
inline constexpr double kWgs84EccentricitySquared = 0.0066943799901413;
inline constexpr double kUtmScaleFactor = 0.9996;
inline constexpr double kUtmFalseEasting = 500000.0;
inline constexpr double kUtmFalseNorthingSouth = 10000000.0;

double degToRad(double degrees);
double radToDeg(double radians);

// Longitude in [-180, 180); 180 gives -180.
double wrapLongitude(double lon);

// Zone 1 to 60, with the Norway (32V) and Svalbard (31X-37X) exceptions.
int utmZone(double lat, double lon);

// The band letter of a latitude; 'Z' below -80, from 84 on, and for NaN.
char utmBandLetter(double lat);

// True from -80 (included) to 84 (excluded).
bool utmCovers(double lat);

// Forward series in a given zone; northing includes the southern false
// northing when lat is below 0.
UtmMetres latLonToUtm(double lat, double lon, int zone);

// Inverse series; the longitude is not wrapped and nothing is range-tested.
LatLon utmToLatLon(int zone, bool northern, double easting, double northing);

// floor(x + 0.5) as whole metres; NaN gives 0 and values beyond the
// 64-bit range are held at its ends.
int64_t roundToMetre(double x);

// The UTM position of a point, in its own zone, rounded to the metre. No
// range test: outside the bands the band is 'Z'.
UtmPosition toUtm(double lat, double lon);

} // namespace vesk::geo

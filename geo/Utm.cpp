/*
 * Converts between latitude and longitude and UTM metres with series expansions on the WGS 84
 * ellipsoid. toUtm is the complete forward path: it wraps the longitude, picks the zone, projects
 * into it and rounds to whole metres. latLonToUtm does the projection alone for whatever zone it
 * is given, and utmToLatLon reverses it from zone, hemisphere and unrounded metres. Angles are
 * degrees at the interface and radians inside the formulas.
 */
#include "geo/Utm.h"

#include "geo/MgrsLetters.h"

#include "base/Rounding.h"
#include <cmath>
#include <limits>

namespace vesk::geo {

int64_t roundToMetre(double x) { return vesk::base::roundHalfUpSaturated(x); }

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kE2 = kWgs84EccentricitySquared;
constexpr double kE4 = kE2 * kE2;
constexpr double kE6 = kE4 * kE2;
constexpr double kSecondEccentricitySquared = kE2 / (1 - kE2);

// Meridian arc length from the equator to latitude phi (radians).
double meridianArc(double phi)
{
    // The series stops after the e^6 terms. It is odd in phi, so southern latitudes give a
    // negative arc.
    return kWgs84SemiMajorAxis * ((1 - kE2 / 4 - 3 * kE4 / 64 - 5 * kE6 / 256) * phi -
                                  (3 * kE2 / 8 + 3 * kE4 / 32 + 45 * kE6 / 1024) * std::sin(2 * phi) +
                                  (15 * kE4 / 256 + 45 * kE6 / 1024) * std::sin(4 * phi) - (35 * kE6 / 3072) * std::sin(6 * phi));
}

// Zones are six degrees wide and zone 1 is centred on -177, so zone 31 is centred on 3.
double centralMeridian(int zone) { return degToRad(6.0 * zone - 183.0); }

} // namespace

double degToRad(double degrees) { return degrees * kPi / 180.0; }

double radToDeg(double radians) { return radians * 180.0 / kPi; }

// fmod keeps the sign of its first operand, hence the added 360 and the second fmod: -190 goes to
// -10, 350 and then 170. The result runs from -180 up to but not including 180, so 180 becomes
// -180.
double wrapLongitude(double lon) { return std::fmod(std::fmod(lon + 180.0, 360.0) + 360.0, 360.0) - 180.0; }

int utmZone(double lat, double lon)
{
    lon = wrapLongitude(lon);
    const double raw = std::floor((lon + 180.0) / 6.0) + 1.0;
    int zone = 1;
    // The cast is reached only with a value between 1 and 60; NaN fails both tests and leaves zone
    // 1.
    if (raw >= 60)
        zone = 60;
    else if (raw > 1)
        zone = static_cast<int>(raw);
    // Off south-western Norway zone 32 takes the eastern half of zone 31: latitude 60, longitude 5
    // gives 32, not 31.
    if (lat >= 56 && lat < 64 && lon >= 3 && lon < 12)
        return 32;
    // Around Svalbard four widened zones share 0 to 42 degrees, and 32, 34 and 36 are not used:
    // latitude 75, longitude 8 gives 31, not 32.
    if (lat >= 72 && lat < 84) {
        if (lon >= 0 && lon < 9)
            return 31;
        if (lon >= 9 && lon < 21)
            return 33;
        if (lon >= 21 && lon < 33)
            return 35;
        if (lon >= 33 && lon < 42)
            return 37;
    }
    return zone;
}

char utmBandLetter(double lat)
{
    // Written as a negation so that NaN also gives 'Z', the mark for a latitude without a band.
    if (!(lat >= -80 && lat < 84))
        return 'Z';
    int index = static_cast<int>(std::floor((lat + 80.0) / 8.0));
    // Bands are eight degrees high except the last, which runs from 72 to 84: latitude 82 computes
    // index 20 and is brought back to 19.
    if (index > 19)
        index = 19;
    return mgrs::kBandLetters[static_cast<size_t>(index)];
}

// True for exactly the latitudes to which utmBandLetter gives a band by index; NaN fails here too.
bool utmCovers(double lat) { return lat >= -80 && std::fabs(lat) < 84; }

UtmMetres latLonToUtm(double lat, double lon, int zone)
{
    const double phi = degToRad(lat);
    const double lambda = degToRad(lon);
    const double sinPhi = std::sin(phi);
    const double cosPhi = std::cos(phi);
    const double tanPhi = std::tan(phi);
    const double n = kWgs84SemiMajorAxis / std::sqrt(1 - kE2 * sinPhi * sinPhi);
    const double t = tanPhi * tanPhi;
    const double c = kSecondEccentricitySquared * cosPhi * cosPhi;
    // The difference is not wrapped, so the longitude must be on the same turn as the zone: 179.9
    // with zone 1 would count as almost 357 degrees away.
    const double a = (lambda - centralMeridian(zone)) * cosPhi;
    const double m = meridianArc(phi);
    const double a2 = a * a;
    const double a3 = a2 * a;
    const double a4 = a3 * a;
    const double a5 = a4 * a;
    const double a6 = a5 * a;

    UtmMetres out;
    // Easting uses the odd powers of a and northing the even ones, so points mirrored about the
    // central meridian share a northing.
    out.easting = kUtmScaleFactor * n *
                      (a + (1 - t + c) * a3 / 6 + (5 - 18 * t + t * t + 72 * c - 58 * kSecondEccentricitySquared) * a5 / 120) +
                  kUtmFalseEasting;
    out.northing = kUtmScaleFactor * (m + n * tanPhi *
                                              (a2 / 2 + (5 - t + 9 * c + 4 * c * c) * a4 / 24 +
                                               (61 - 58 * t + t * t + 600 * c - 330 * kSecondEccentricitySquared) * a6 / 720));
    // The equator counts as north and gets no offset.
    if (lat < 0)
        out.northing += kUtmFalseNorthingSouth;
    return out;
}

LatLon utmToLatLon(int zone, bool northern, double easting, double northing)
{
    // Takes the southern offset out again, leaving a signed distance from the equator; the flag
    // must therefore match the hemisphere the northing was made for.
    const double y = northern ? northing : northing - kUtmFalseNorthingSouth;
    const double m = y / kUtmScaleFactor;
    const double mu = m / (kWgs84SemiMajorAxis * (1 - kE2 / 4 - 3 * kE4 / 64 - 5 * kE6 / 256));
    const double root = std::sqrt(1 - kE2);
    const double e1 = (1 - root) / (1 + root);
    const double e1Squared = e1 * e1;
    const double e1Cubed = e1Squared * e1;
    // The latitude on the central meridian whose arc length is m. The terms in d below correct it
    // for the distance east or west of that meridian.
    const double phi1 = mu + (3 * e1 / 2 - 27 * e1Cubed / 32) * std::sin(2 * mu) +
                        (21 * e1Squared / 16 - 55 * e1Squared * e1Squared / 32) * std::sin(4 * mu) +
                        (151 * e1Cubed / 96) * std::sin(6 * mu);

    const double sinPhi1 = std::sin(phi1);
    const double cosPhi1 = std::cos(phi1);
    const double tanPhi1 = std::tan(phi1);
    const double c1 = kSecondEccentricitySquared * cosPhi1 * cosPhi1;
    const double t1 = tanPhi1 * tanPhi1;
    const double denominator = 1 - kE2 * sinPhi1 * sinPhi1;
    const double n1 = kWgs84SemiMajorAxis / std::sqrt(denominator);
    const double r1 = kWgs84SemiMajorAxis * (1 - kE2) / std::pow(denominator, 1.5);
    const double d = (easting - kUtmFalseEasting) / (n1 * kUtmScaleFactor);
    const double d2 = d * d;
    const double d3 = d2 * d;
    const double d4 = d3 * d;
    const double d5 = d4 * d;
    const double d6 = d5 * d;

    const double phi =
        phi1 - (n1 * tanPhi1 / r1) *
                   (d2 / 2 - (5 + 3 * t1 + 10 * c1 - 4 * c1 * c1 - 9 * kSecondEccentricitySquared) * d4 / 24 +
                    (61 + 90 * t1 + 298 * c1 + 45 * t1 * t1 - 252 * kSecondEccentricitySquared - 3 * c1 * c1) * d6 / 720);
    const double lambda = centralMeridian(zone) +
                          (d - (1 + 2 * t1 + c1) * d3 / 6 +
                           (5 - 2 * c1 + 28 * t1 - 3 * c1 * c1 + 8 * kSecondEccentricitySquared + 24 * t1 * t1) * d5 / 120) /
                              cosPhi1;
    return {radToDeg(phi), radToDeg(lambda)};
}

UtmPosition toUtm(double lat, double lon)
{
    // utmZone wraps only its own copy and latLonToUtm does not wrap at all. Without this line, 190
    // would get zone 2, centred on -171, and be projected from 361 degrees away.
    lon = wrapLongitude(lon);
    UtmPosition p;
    p.zone = utmZone(lat, lon);
    const UtmMetres metres = latLonToUtm(lat, lon, p.zone);
    // Outside the covered latitudes this is 'Z', while the zone and metres are still filled in.
    p.band = utmBandLetter(lat);
    p.easting = roundToMetre(metres.easting);
    p.northing = roundToMetre(metres.northing);
    return p;
}

} // namespace vesk::geo

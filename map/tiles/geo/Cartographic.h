#pragma once

namespace vesk::map::tiles {

// A position on an ellipsoid: longitude and latitude in radians, height in
// metres above the ellipsoid.
struct Cartographic {
    double longitude = 0.0;
    double latitude = 0.0;
    double height = 0.0;

    constexpr Cartographic() = default;
    constexpr Cartographic(double longitudeRadians, double latitudeRadians, double heightMetres = 0.0)
        : longitude(longitudeRadians), latitude(latitudeRadians), height(heightMetres)
    {}

    static Cartographic fromDegrees(double longitudeDegrees, double latitudeDegrees, double heightMetres = 0.0);

    bool operator==(const Cartographic &) const = default;
};

} // namespace vesk::map::tiles

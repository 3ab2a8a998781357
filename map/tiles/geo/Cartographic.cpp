/*
 * Converts longitude and latitude from degrees to radians, so 180 becomes pi; the height passes
 * through unchanged.
 */
#include "map/tiles/geo/Cartographic.h"

#include <numbers>

namespace vesk::map::tiles {

Cartographic Cartographic::fromDegrees(double longitudeDegrees, double latitudeDegrees, double heightMetres)
{
    constexpr double toRadians = std::numbers::pi / 180.0;
    return {longitudeDegrees * toRadians, latitudeDegrees * toRadians, heightMetres};
}

} // namespace vesk::map::tiles

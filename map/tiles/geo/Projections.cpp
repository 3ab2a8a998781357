/*
 * Supplies the Mercator formulas, the limits of both projections, and free functions that hand a
 * call to whichever projection the variant holds. Within the latitude limit the two formulas undo
 * each other.
 */
#include "map/tiles/geo/Projections.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::map::tiles {
namespace {
constexpr double kPi = std::numbers::pi;
}

const GlobeRectangle GeographicProjection::MAXIMUM_GLOBE_RECTANGLE(-kPi, -kPi / 2.0, kPi, kPi / 2.0);

double WebMercatorProjection::mercatorAngleToGeodeticLatitude(double mercatorAngle)
{
    return kPi / 2.0 - 2.0 * std::atan(std::exp(-mercatorAngle));
}

double WebMercatorProjection::geodeticLatitudeToMercatorAngle(double latitude)
{
    // At a pole the sine is ±1, which would make the ratio below infinite or zero and the
    // logarithm infinite.
    latitude = std::clamp(latitude, -MAXIMUM_LATITUDE, MAXIMUM_LATITUDE);
    const double sinLatitude = std::sin(latitude);
    return 0.5 * std::log((1.0 + sinLatitude) / (1.0 - sinLatitude));
}

// A Mercator angle of π gives the map the same extent in y as in x, hence a square. This
// definition must stay above the rectangle's, because statics in one source file are initialised
// in order and the rectangle reads it.
const double WebMercatorProjection::MAXIMUM_LATITUDE = WebMercatorProjection::mercatorAngleToGeodeticLatitude(kPi);
const GlobeRectangle WebMercatorProjection::MAXIMUM_GLOBE_RECTANGLE(-kPi, -WebMercatorProjection::MAXIMUM_LATITUDE, kPi,
                                                                    WebMercatorProjection::MAXIMUM_LATITUDE);

glm::dvec3 projectPosition(const Projection &projection, const Cartographic &position)
{
    return std::visit([&](const auto &p) { return p.project(position); }, projection);
}

Cartographic unprojectPosition(const Projection &projection, const glm::dvec3 &position)
{
    return std::visit([&](const auto &p) { return p.unproject(position); }, projection);
}

Rectangle projectRectangleSimple(const Projection &projection, const GlobeRectangle &rectangle)
{
    return std::visit([&](const auto &p) { return p.project(rectangle); }, projection);
}

GlobeRectangle unprojectRectangleSimple(const Projection &projection, const Rectangle &rectangle)
{
    return std::visit([&](const auto &p) { return p.unproject(rectangle); }, projection);
}

} // namespace vesk::map::tiles

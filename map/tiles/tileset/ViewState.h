#pragma once

#include "map/tiles/geo/Cartographic.h"
#include "map/tiles/geo/Ellipsoid.h"
#include "map/tiles/geo/Plane.h"
#include "map/tiles/tileset/BoundingVolume.h"

#include <array>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <optional>

namespace vesk::map::tiles {

// One camera a tileset is selected for: a position and orientation in
// Earth-fixed metres, the viewport in pixels and the two fields of view in
// radians (each in (0, π)).
class ViewState {
public:
    // `direction` and `up` are normalised here; `up` is made orthogonal to
    // `direction`.
    static ViewState create(const glm::dvec3 &position, const glm::dvec3 &direction, const glm::dvec3 &up,
                            const glm::dvec2 &viewportSize, double horizontalFieldOfView, double verticalFieldOfView,
                            const Ellipsoid &ellipsoid = Ellipsoid::WGS84);

    const glm::dvec3 &getPosition() const { return m_position; }
    const glm::dvec3 &getDirection() const { return m_direction; }
    const glm::dvec3 &getUp() const { return m_up; }
    const glm::dvec2 &getViewportSize() const { return m_viewportSize; }
    double getHorizontalFieldOfView() const { return m_horizontalFieldOfView; }
    double getVerticalFieldOfView() const { return m_verticalFieldOfView; }
    // The camera's longitude, latitude and height; empty near the Earth's
    // centre.
    const std::optional<Cartographic> &getPositionCartographic() const { return m_positionCartographic; }

    // False when the volume lies wholly outside one of the four side planes
    // of the view (there is no near or far plane). `box`, when given, is
    // boundingBoxOf(volume) made beforehand (a tile keeps its own); it
    // stands in for the volume unless that is a sphere.
    bool isBoundingVolumeVisible(const BoundingVolume &volume, const OrientedBoundingBox *box = nullptr) const;
    double computeDistanceSquaredToBoundingVolume(const BoundingVolume &volume, const OrientedBoundingBox *box = nullptr) const;
    // Pixels of error a geometric error makes at a distance; the distance
    // is taken as at least 1e-7 m.
    double computeScreenSpaceError(double geometricError, double distance) const;

private:
    ViewState(const glm::dvec3 &position, const glm::dvec3 &direction, const glm::dvec3 &up, const glm::dvec2 &viewportSize,
              double horizontalFieldOfView, double verticalFieldOfView, const Ellipsoid &ellipsoid);

    glm::dvec3 m_position;
    glm::dvec3 m_direction;
    glm::dvec3 m_up;
    glm::dvec2 m_viewportSize;
    double m_horizontalFieldOfView;
    double m_verticalFieldOfView;
    double m_sseDenominator;
    std::optional<Cartographic> m_positionCartographic;
    // Left, right, top, bottom; normals point into the view.
    std::array<Plane, 4> m_planes;
};

} // namespace vesk::map::tiles

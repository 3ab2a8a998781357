/*
 * Supplies the colour scaling, positioning and vertex storage from which meshes relative to a
 * centre are built.
 */
#include "map/engine/scenes/SceneMesh.h"

#include "map/tiles/geo/Ellipsoid.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::engine {

SceneColour scaleColour(const SceneColour &colour, double factor)
{
    SceneColour out{0, 0, 0, 255};
    for (int i = 0; i < 3; ++i) {
        const double v = std::round(colour[i] * factor); // half away from zero
        // NaN is replaced before the clamp, since converting it to an integer is undefined.
        out[i] = static_cast<uint8_t>(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 255.0));
    }
    return out;
}

glm::dvec3 relativePosition(double longitude, double latitude, double height, const glm::dvec3 &centre)
{
    const auto p = vesk::map::tiles::Ellipsoid::WGS84.cartographicToCartesian(
        vesk::map::tiles::Cartographic::fromDegrees(longitude, latitude, height));
    // Subtracted in doubles: at Earth-radius size, floats are half a metre apart.
    return p - centre;
}

void appendVertex(MeshArrays &mesh, const glm::dvec3 &position, const SceneColour &colour)
{
    mesh.positions.push_back(static_cast<float>(position.x));
    mesh.positions.push_back(static_cast<float>(position.y));
    mesh.positions.push_back(static_cast<float>(position.z));
    // Four colour bytes per three floats keep both arrays in step.
    mesh.colours.insert(mesh.colours.end(), colour.begin(), colour.end());
}

} // namespace vesk::map::engine

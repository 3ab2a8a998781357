#pragma once

#include "map/tiles/geo/BoundingRegion.h"
#include "map/tiles/geo/BoundingSphere.h"
#include "map/tiles/geo/OrientedBoundingBox.h"

#include <glm/mat4x4.hpp>
#include <variant>

namespace vesk::map::tiles {

// A bounding region whose heights are only a guess (a tile not yet loaded):
// selection treats it as the region it wraps.
class BoundingRegionWithLooseFittingHeights {
public:
    explicit BoundingRegionWithLooseFittingHeights(const BoundingRegion &region) : m_region(region) {}
    const BoundingRegion &getBoundingRegion() const { return m_region; }

private:
    BoundingRegion m_region;
};

// The volume that holds a tile's content, in Earth-fixed metres.
using BoundingVolume = std::variant<BoundingSphere, OrientedBoundingBox, BoundingRegion, BoundingRegionWithLooseFittingHeights>;

// The box used for culling and distances; a region's box includes its
// curved surface.
OrientedBoundingBox boundingBoxOf(const BoundingVolume &volume);
// The volume's centre in Earth-fixed metres.
glm::dvec3 boundingVolumeCenter(const BoundingVolume &volume);
// The region, plain or loose, when the volume is one; null otherwise.
const BoundingRegion *boundingRegionOf(const BoundingVolume &volume);
// True when the Earth-fixed point lies inside the volume (a region with
// its heights).
bool boundingVolumeContains(const BoundingVolume &volume, const glm::dvec3 &position);
// Boxes and spheres moved by an affine transform; regions are already
// Earth-fixed and pass unchanged.
BoundingVolume transformBoundingVolume(const glm::dmat4 &transform, const BoundingVolume &volume);

} // namespace vesk::map::tiles

/*
 * Answers geometric questions about a bounding volume by branching on which alternative the
 * variant holds. Spheres and boxes answer for themselves, while plain and loose regions are first
 * reduced to one region pointer by boundingRegionOf. The functions keep no state and can be called
 * in any order.
 */
#include "map/tiles/tileset/BoundingVolume.h"

#include "base/Overloaded.h"

namespace vesk::map::tiles {

OrientedBoundingBox boundingBoxOf(const BoundingVolume &volume)
{
    return std::visit(
        base::Overloaded{
            [](const BoundingSphere &s) { return OrientedBoundingBox(s.getCenter(), glm::dmat3(s.getRadius())); },
            [](const OrientedBoundingBox &b) { return b; },
            [](const BoundingRegion &r) { return OrientedBoundingBox::fromRegion(r); },
            [](const BoundingRegionWithLooseFittingHeights &r) { return OrientedBoundingBox::fromRegion(r.getBoundingRegion()); },
        },
        volume);
}

glm::dvec3 boundingVolumeCenter(const BoundingVolume &volume)
{
    if (const auto *sphere = std::get_if<BoundingSphere>(&volume))
        return sphere->getCenter();
    if (const auto *box = std::get_if<OrientedBoundingBox>(&volume))
        return box->getCenter();
    // Never null here, since sphere and box have returned above; a new variant alternative would
    // need its own branch before this dereference.
    const BoundingRegion *region = boundingRegionOf(volume);
    const Cartographic centre = region->getRectangle().computeCenter();
    // The centre sits midway between the height bounds: 100 and 300 give 200.
    return region->getEllipsoid().cartographicToCartesian(
        Cartographic(centre.longitude, centre.latitude, (region->getMinimumHeight() + region->getMaximumHeight()) * 0.5));
}

bool boundingVolumeContains(const BoundingVolume &volume, const glm::dvec3 &position)
{
    if (const auto *sphere = std::get_if<BoundingSphere>(&volume))
        return sphere->contains(position);
    if (const auto *box = std::get_if<OrientedBoundingBox>(&volume))
        return box->contains(position);
    const BoundingRegion *region = boundingRegionOf(volume);
    const auto cartographic = region->getEllipsoid().cartesianToCartographic(position);
    // A point with no cartographic position counts as outside; both height bounds are inclusive.
    return cartographic && region->contains(*cartographic) && cartographic->height >= region->getMinimumHeight() &&
           cartographic->height <= region->getMaximumHeight();
}

const BoundingRegion *boundingRegionOf(const BoundingVolume &volume)
{
    if (const auto *region = std::get_if<BoundingRegion>(&volume))
        return region;
    // The pointer leads into the caller's variant, so it must not outlive or survive reassignment
    // of that volume.
    if (const auto *loose = std::get_if<BoundingRegionWithLooseFittingHeights>(&volume))
        return &loose->getBoundingRegion();
    return nullptr;
}

BoundingVolume transformBoundingVolume(const glm::dmat4 &transform, const BoundingVolume &volume)
{
    if (const auto *sphere = std::get_if<BoundingSphere>(&volume))
        return sphere->transform(transform);
    if (const auto *box = std::get_if<OrientedBoundingBox>(&volume))
        return box->transform(transform);
    // A loose region stays loose, as the whole variant is copied.
    return volume;
}

} // namespace vesk::map::tiles

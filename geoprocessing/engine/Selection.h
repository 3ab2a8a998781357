#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// Indices (ascending) of the features whose geometry touches `g`: they
// intersect by `geometriesIntersect`, or a point of one lies on a point or
// on an edge of the other, or two edges run along each other. Longitude
// and latitude are taken as plane coordinates; "on" allows 1e-9 degrees
// (about 0.1 mm) for the rounding of stored coordinates.
std::vector<std::size_t> selectIntersecting(const vesk::gis::FeatureSet &set, const vesk::gis::Geometry &g);
// The same for the polygon of a box.
std::vector<std::size_t> selectInBounds(const vesk::gis::FeatureSet &set, const vesk::gis::Bounds &box);

// A copy of `areas` named after it with " counts", with the Integer field
// `fieldName` (an existing field of that name, in any letter case, is
// reused) holding, per area, how many point and line vertices of `points`
// lie inside it (holes excluded). Polygons of `points` are not counted.
vesk::gis::FeatureSet countPointsInAreas(const vesk::gis::FeatureSet &areas, const vesk::gis::FeatureSet &points,
                                         const std::string &fieldName);

// The index of the feature nearest to (lon, lat) within `maxMetres`
// (distances as `distanceTo` measures them); the later of equally near
// features; empty when none is that near.
std::optional<std::size_t> nearestFeature(const vesk::gis::FeatureSet &set, double lon, double lat, double maxMetres);

} // namespace vesk::geoprocessing

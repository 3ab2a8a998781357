#pragma once

// Buffers measured on the ground: every feature is buffered in an azimuthal
// equidistant projection of its own, centred on its centroid, so distances
// are metres on the WGS84 ellipsoid wherever the feature lies. A buffer that
// reaches over the antimeridian is cut there and its far part put on the
// other side (longitudes stay within ±180); a buffer around a pole covers
// the pole.

#include <memory>

#include <ogr_spatialref.h>

#include "base/NonCopyable.h"
#include "geoprocessing/engine/OpResult.h"
#include "gis/FeatureSet.h"

namespace vesk::geoprocessing {

// WGS84 and the azimuthal equidistant projection in metres centred on a
// point, with the transformations both ways (null when PROJ cannot make
// them). Neither copied nor moved. Building one costs about a millisecond,
// so `buffer` works the same projection out through one shared object and
// builds these only for centres on a pole or off the map.
class LocalProjection : private vesk::base::NonCopyable {
public:
    LocalProjection(double lon, double lat);

    std::unique_ptr<OGRSpatialReference> wgs84;
    OGRSpatialReference local;
    std::unique_ptr<OGRCoordinateTransformation> toLocal;
    std::unique_ptr<OGRCoordinateTransformation> toWgs84;
};

// The area within `distanceMetres` (more than 0) of every feature, as a
// polygon layer "<name> buffer" with the input's fields and "buffer_m" (the
// distance), one feature per buffered input feature with its id and values.
// `segments` per quarter circle is clamped to 2..64. With `dissolve` the
// layer holds at most one feature (id 1) and only the field "buffer_m".
// An invalid geometry (a self-crossing ring) is made valid before it is
// buffered, as the overlay operations read it. Features that cannot be buffered (no geometry, PROJ or GEOS failing) are
// left out without an error.
OpResult buffer(const vesk::gis::FeatureSet &layer, double distanceMetres, int segments, bool dissolve);

} // namespace vesk::geoprocessing

#pragma once

#include <memory>

#include "gis/Geometry.h"

class OGRGeometry;

namespace vesk::gis {

// Where splitOgrGeometry puts what it finds: one geometry per kind.
struct GeometrySplit {
    Geometry points = kindOnly(GeometryKind::Point);
    Geometry lines = kindOnly(GeometryKind::Line);
    Geometry polygons = kindOnly(GeometryKind::Polygon);

private:
    static Geometry kindOnly(GeometryKind kind)
    {
        Geometry g;
        g.kind = kind;
        return g;
    }
};

// Adds the points, line strings and polygons of `geometry` (null or empty:
// nothing) to `split`. Collections are walked member by member; curves are
// linearised; polygon rings are opened; z is kept only for 3D geometries.
void splitOgrGeometry(const OGRGeometry *geometry, GeometrySplit &split);

// The part of `geometry` of the wanted kind, possibly empty; kind None (or
// any other) gives an empty None geometry.
Geometry fromOgr(const OGRGeometry *geometry, GeometryKind kind);

// The OGR form: a point or multipoint, a line string or multi line string,
// a polygon or multipolygon with closed rings; null for None.
std::unique_ptr<OGRGeometry> toOgr(const Geometry &geometry);

} // namespace vesk::gis

#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "gis/Bounds.h"
#include "gis/GeometryParts.h"

namespace vesk::gis {

// One position in WGS84 degrees, longitude first. `alt` is NaN when the
// position has no altitude.
struct Coord {
    double lon = 0.0;
    double lat = 0.0;
    double alt = std::numeric_limits<double>::quiet_NaN();
};

// The kind of a geometry or of a feature set (None: a table without
// geometries). The numbers are stored and compared by other code.
enum class GeometryKind : int32_t { None = 0, Point = 1, Line = 2, Polygon = 3 };

// The coordinates of one part; one coordinate is held in place.
using CoordList = InlineVector<Coord>;
// The parts of a geometry; one part is held in place, so that a point
// (one part of one coordinate) takes no heap memory.
using PartList = InlineVector<CoordList>;
// The polygons of a geometry, each a list of rings; behind one pointer, so
// that a geometry without polygons pays 8 bytes for the list.
using PolygonList = BoxedVector<std::vector<std::vector<Coord>>>;

// A feature's geometry. `Point` and `Line` use `parts`: all points of one
// feature sit in the first part, lines have one part per line string.
// `Polygon` uses `polygons`: one entry per polygon, each a list of rings,
// ring 0 outer, the rest holes. Rings are held open (no closing coordinate).
struct Geometry {
    GeometryKind kind = GeometryKind::None;
    PartList parts;
    PolygonList polygons;

    // Points and lines: every part empty. Polygons: no polygon has an outer
    // ring of three or more coordinates. Any other kind: always empty.
    bool isEmpty() const;
    // Coordinates in all parts plus those in all rings, whatever the kind.
    std::size_t vertexCount() const;
};

static_assert(sizeof(Geometry) <= 56, "a geometry is held per feature");

// The box of every coordinate in `parts` and of the outer rings of
// `polygons` (holes add nothing); the empty box when there is none.
Bounds boundsOf(const Geometry &geometry);

Geometry makePoint(double lon, double lat);
Geometry makeLine(CoordList coords);
Geometry makePolygon(std::vector<Coord> ring);

// "Point", "Line", "Polygon"; "Table" for None and anything else.
const char *geometryKindName(GeometryKind kind);

} // namespace vesk::gis

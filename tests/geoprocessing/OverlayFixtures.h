/*
 * Builds test layers from the inside out and reduces results to values that are easy to compare.
 * Coordinates become a Geometry, which is wrapped in a Feature and gathered in a FeatureSet; the
 * readers then take areas, field names or ids from a returned set in its own order. Nothing is
 * validated on the way, so callers keep kinds, fields and values consistent.
 */
#pragma once

// Small layers for the overlay tests: squares, points, lines and the planar
// area (square degrees) of what an operation returns.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <ogr_geometry.h>

#include "gis/FeatureSet.h"
#include "gis/OgrGeometry.h"

namespace vesk::test::overlay {

using namespace vesk::gis;

inline Geometry rect(double x0, double y0, double x1, double y1) { return makePolygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}); }

// Puts all coordinates into one part, so the result is a single geometry with many points.
inline Geometry points(std::vector<Coord> coords)
{
    Geometry g;
    g.kind = GeometryKind::Point;
    g.parts.push_back(std::move(coords));
    return g;
}

inline Geometry lines(std::vector<std::vector<Coord>> parts)
{
    Geometry g;
    g.kind = GeometryKind::Line;
    g.parts = std::move(parts);
    return g;
}

inline Geometry emptyOf(GeometryKind kind)
{
    Geometry g;
    g.kind = kind;
    return g;
}

// Values carry no names: they belong to the layer's fields by position.
inline Feature feature(int64_t id, Geometry geometry, std::vector<Value> values = {})
{
    Feature f;
    f.id = id;
    f.geometry = std::move(geometry);
    f.values = std::move(values);
    return f;
}

inline FeatureSet layer(std::string name, GeometryKind kind, std::vector<Field> fields, std::vector<Feature> features)
{
    FeatureSet set;
    set.name = std::move(name);
    set.kind = kind;
    set.fields = std::move(fields);
    set.features = std::move(features);
    return set;
}

// Planar area in square degrees, as GEOS measures it.
inline double planarArea(const Geometry &g)
{
    const std::unique_ptr<OGRGeometry> o = toOgr(g);
    if (!o)
        return 0;
    // Flattening drops the Z and M variants of the type, so the comparisons below need only the
    // plain codes.
    const auto type = wkbFlatten(o->getGeometryType());
    if (type == wkbPolygon)
        return o->toPolygon()->get_Area();
    if (type == wkbMultiPolygon)
        return o->toMultiPolygon()->get_Area();
    // Points, lines and geometry collections count as zero.
    return 0;
}

inline double planarArea(const FeatureSet &set)
{
    double sum = 0;
    for (const Feature &f : set.features)
        sum += planarArea(f.geometry);
    return sum;
}

inline std::vector<std::string> fieldNames(const FeatureSet &set)
{
    std::vector<std::string> names;
    for (const Field &f : set.fields)
        names.push_back(f.name);
    return names;
}

inline std::vector<int64_t> ids(const FeatureSet &set)
{
    std::vector<int64_t> out;
    for (const Feature &f : set.features)
        out.push_back(f.id);
    return out;
}

} // namespace vesk::test::overlay

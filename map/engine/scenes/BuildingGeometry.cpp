/*
 * Turns building polygons into an extruded mesh in two passes, since the ground heights have to be
 * looked up in between. The first pass projects each ring to tile units, clips it to the tile and
 * lists the points to sample; the second reads the heights back in that same order and emits a
 * roof and walls. The sample order is thus a contract between extractBuildings and
 * buildBuildingMesh, and the border flags set while clipping decide later which edges get no wall.
 */
#include "map/engine/scenes/BuildingGeometry.h"

#include "base/WebMercator.h"
#include "map/engine/scenes/Triangulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::map::engine {

namespace {

using Point = std::array<double, 2>;
constexpr double kTolerance = 1e-9;
constexpr SceneColour kBuildingColour{154, 160, 166, 255};
// Used for both axes, with longitude further scaled by the cosine of the latitude. It only shapes
// the flat local rings used for winding, triangulation and shading; mesh positions come from
// longitude and latitude.
constexpr double kMetresPerDegree = 111319.49079327357;

// One clipping step: walks the closed ring edge by edge, keeping the points on the wanted side of
// the line and adding one where an edge crosses it. Points exactly on the line count as inside, so
// an edge leaving from such a point adds that point twice; clipRingToTile merges the pair.
std::vector<Point> clipHalfPlane(const std::vector<Point> &in, int axis, double value, bool keepAbove)
{
    std::vector<Point> out;
    const size_t n = in.size();
    if (n == 0)
        return out;
    out.reserve(n + 4);
    auto inside = [&](const Point &p) { return keepAbove ? p[axis] >= value : p[axis] <= value; };
    for (size_t i = 0; i < n; ++i) {
        const Point &a = in[i];
        const Point &b = in[(i + 1) % n];
        const bool ain = inside(a), bin = inside(b);
        if (ain)
            out.push_back(a);
        if (ain != bin) {
            // The divisor cannot be zero here: one end is inside and the other strictly outside,
            // so they differ on this axis. For value 1, an edge from 0.5 to 1.5 gives t = 0.5.
            const double t = (value - a[axis]) / (b[axis] - a[axis]);
            Point c;
            // Set to the exact value rather than interpolated, so that the border test in
            // clipRingToTile recognises the point.
            c[axis] = value;
            c[1 - axis] = a[1 - axis] + t * (b[1 - axis] - a[1 - axis]);
            out.push_back(c);
        }
    }
    return out;
}

bool near(double a, double b) { return std::abs(a - b) <= kTolerance; }

} // namespace

ClippedRing clipRingToTile(const std::vector<Point> &ring)
{
    // Each call clips what the one before left, so after four half-planes the ring lies inside the
    // unit square. A ring wholly outside comes out empty.
    std::vector<Point> pts = clipHalfPlane(ring, 0, 0.0, true);
    pts = clipHalfPlane(pts, 0, 1.0, false);
    pts = clipHalfPlane(pts, 1, 0.0, true);
    pts = clipHalfPlane(pts, 1, 1.0, false);

    ClippedRing out;
    for (const Point &p : pts) {
        if (!out.points.empty() && near(p[0], out.points.back()[0]) && near(p[1], out.points.back()[1]))
            continue;
        out.points.push_back(p);
    }
    // The ring is kept open, so a last point that repeats the first is dropped; otherwise it would
    // leave an edge of no length.
    if (out.points.size() >= 2 && near(out.points.back()[0], out.points.front()[0]) &&
        near(out.points.back()[1], out.points.front()[1]))
        out.points.pop_back();
    const size_t n = out.points.size();
    out.borderEdge.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const Point &a = out.points[i], &b = out.points[(i + 1) % n];
        // Both ends must share the same border line. An edge cutting a corner from (0, 0.2) to
        // (0.2, 0) has both ends on the border but is not flagged, and keeps its wall.
        const bool onU = near(a[0], b[0]) && (near(a[0], 0.0) || near(a[0], 1.0));
        const bool onV = near(a[1], b[1]) && (near(a[1], 0.0) || near(a[1], 1.0));
        out.borderEdge[i] = onU || onV;
    }
    return out;
}

TileBuildings extractBuildings(int32_t level, int64_t x, int64_t y, const std::vector<SceneFeature> &features)
{
    TileBuildings out;
    const double fx = static_cast<double>(x), fy = static_cast<double>(y);
    for (const SceneFeature &feature : features) {
        if (feature.flag("hide_3d"))
            continue;
        double minHeight = feature.number("render_min_height", 0.0);
        minHeight = std::isnan(minHeight) ? 0.0 : std::max(minHeight, 0.0);
        const double h = feature.number("height", 0.0);
        const double height = feature.number("render_height", h);
        // Written as a negated comparison so that a NaN height is skipped too, along with
        // buildings of no thickness.
        if (!(height > minHeight))
            continue;
        BuildingFootprint footprint;
        footprint.minHeight = minHeight;
        footprint.height = height;
        bool outerKept = true;
        for (size_t r = 0; r < feature.rings.size(); ++r) {
            std::vector<Point> tileRing;
            tileRing.reserve(feature.rings[r].size());
            for (const auto &p : feature.rings[r])
                tileRing.push_back({vesk::base::lonToTileColumn(p[0], level) - fx, vesk::base::latToTileRow(p[1], level) - fy});
            ClippedRing clipped = clipRingToTile(tileRing);
            // Clipping can shrink a ring to fewer than three points. A hole is then simply left
            // out, but without its outer ring the whole building is dropped, as rings[0] must be
            // the outer ring for the later steps.
            if (clipped.points.size() >= 3) {
                footprint.rings.push_back(std::move(clipped));
            } else if (r == 0) {
                outerKept = false;
                break;
            }
        }
        if (!outerKept || footprint.rings.empty())
            continue;
        // The mean of the clipped outer corners, not an area centroid, so it depends on how the
        // corners are spread and on the part of the building inside this tile.
        double su = 0.0, sv = 0.0;
        for (const Point &p : footprint.rings[0].points) {
            su += p[0];
            sv += p[1];
        }
        const double n = static_cast<double>(footprint.rings[0].points.size());
        footprint.centroidLon = vesk::base::tileColumnToLon(fx + su / n, level);
        footprint.centroidLat = vesk::base::tileRowToLat(fy + sv / n, level);
        // Taken before the centroid is added, so it points at the centroid's own sample. With 4
        // outer and 3 hole points a building takes 1 + 7 = 8 samples, and the next one starts 8
        // further on.
        footprint.firstSample = out.samples.size();
        out.samples.push_back({footprint.centroidLat, footprint.centroidLon, std::nullopt});
        for (const ClippedRing &ring : footprint.rings)
            for (const Point &p : ring.points)
                out.samples.push_back(
                    {vesk::base::tileRowToLat(fy + p[1], level), vesk::base::tileColumnToLon(fx + p[0], level), std::nullopt});
        out.footprints.push_back(std::move(footprint));
    }
    return out;
}

SceneMesh buildBuildingMesh(int32_t level, int64_t x, int64_t y, const TileBuildings &buildings,
                            const std::vector<double> &heights, const glm::dvec3 &centre)
{
    SceneMesh out;
    out.mesh.colour = {1.0, 1.0, 1.0, 217.0 / 255.0};
    out.mesh.blend = true;
    out.mesh.doubleSided = false;
    const double fx = static_cast<double>(x), fy = static_cast<double>(y);
    // An index past the end gives 0, so an empty heights list builds everything at ground height
    // 0.
    auto heightAt = [&heights](uint64_t i) { return groundOrZero(i < heights.size() ? heights[i] : 0.0); };

    for (const BuildingFootprint &fp : buildings.footprints) {
        // Restarting from firstSample for each building keeps the heights aligned even when an
        // earlier one is skipped. Within a building, the counter must advance once per ring point.
        uint64_t sample = fp.firstSample;
        const double ground = heightAt(sample++);
        double lowest = ground;
        // Geographic and local positions of every ring point.
        std::vector<std::vector<Point>> geoRings, localRings;
        std::vector<std::vector<bool>> borders;
        const double cosLat = std::cos(fp.centroidLat * std::numbers::pi / 180.0);
        for (const ClippedRing &ring : fp.rings) {
            std::vector<Point> geo, local;
            for (const Point &p : ring.points) {
                lowest = std::min(lowest, heightAt(sample++));
                const double lon = vesk::base::tileColumnToLon(fx + p[0], level);
                const double lat = vesk::base::tileRowToLat(fy + p[1], level);
                geo.push_back({lon, lat});
                local.push_back({(lon - fp.centroidLon) * cosLat * kMetresPerDegree, (lat - fp.centroidLat) * kMetresPerDegree});
            }
            geoRings.push_back(std::move(geo));
            localRings.push_back(std::move(local));
            borders.push_back(ring.borderEdge);
        }
        // A building standing on the ground starts half a metre below its lowest sampled point, so
        // no gap shows on a slope. With centroid ground 100, lowest point 97 and height 12 it
        // spans 96.5 to 112; with a minHeight of 4 it starts at 104 instead.
        const double base = fp.minHeight > 0.0 ? ground + fp.minHeight : lowest - 0.5;
        const double top = ground + fp.height;
        if (!(base < top))
            continue;

        // Outer ring counter-clockwise seen from above, holes clockwise; a
        // reversed ring keeps each border flag with its edge.
        for (size_t r = 0; r < localRings.size(); ++r) {
            const double a = Triangulator::signedArea(localRings[r]);
            // The negated comparisons also reverse a ring of zero area. The direction matters
            // because the mesh is single-sided and the wall normal below is taken from the edge
            // direction.
            const bool wrong = r == 0 ? !(a > 0.0) : !(a < 0.0);
            if (!wrong)
                continue;
            const size_t n = localRings[r].size();
            std::reverse(localRings[r].begin(), localRings[r].end());
            std::reverse(geoRings[r].begin(), geoRings[r].end());
            std::vector<bool> flags(n);
            // Edge l of the reversed ring joins old points n - 1 - l and n - 2 - l, which is old
            // edge n - 2 - l. With n = 4 the new edges 0 to 3 take flags 2, 1, 0, 3; adding 2n
            // keeps the unsigned subtraction from wrapping.
            for (size_t l = 0; l < n; ++l)
                flags[l] = borders[r][(2 * n - l - 2) % n];
            borders[r] = std::move(flags);
        }

        // Roof.
        const auto first = static_cast<uint32_t>(out.mesh.positions.size() / 3);
        // Ring points flattened in the order the roof vertices are appended, so one triangle index
        // serves both this list and, offset by first, the mesh.
        std::vector<Point> flatLocal;
        for (size_t r = 0; r < geoRings.size(); ++r)
            for (size_t i = 0; i < geoRings[r].size(); ++i) {
                appendVertex(out.mesh, relativePosition(geoRings[r][i][0], geoRings[r][i][1], top, centre), kBuildingColour);
                flatLocal.push_back(localRings[r][i]);
            }
        const auto triangles = Triangulator::triangulate(localRings);
        for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
            const uint32_t i0 = triangles[t], i1 = triangles[t + 1], i2 = triangles[t + 2];
            const Point &p0 = flatLocal[i0], &p1 = flatLocal[i1], &p2 = flatLocal[i2];
            // A negative cross product means the triangle is clockwise from above, so its last two
            // corners are swapped to make the roof face up.
            const double cross = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]);
            out.mesh.indices.push_back(first + i0);
            out.mesh.indices.push_back(first + (cross >= 0.0 ? i1 : i2));
            out.mesh.indices.push_back(first + (cross >= 0.0 ? i2 : i1));
        }

        // Walls.
        for (size_t r = 0; r < localRings.size(); ++r) {
            const size_t n = localRings[r].size();
            for (size_t l = 0; l < n; ++l) {
                if (borders[r][l])
                    continue;
                const size_t m = (l + 1) % n;
                const double de = localRings[r][m][0] - localRings[r][l][0];
                const double dn = localRings[r][m][1] - localRings[r][l][1];
                const double length = std::hypot(de, dn);
                if (length < 1e-6)
                    continue;
                // With the rings wound as above, (dn, -de) points out of the building, also along
                // holes. Its dot product with the north-west direction puts the shade between 0.66
                // and 0.90; a wall facing due north gets about 0.865.
                const double dot = (dn / length) * (-1.0 / std::numbers::sqrt2) + (-de / length) * (1.0 / std::numbers::sqrt2);
                const double shade = 0.78 + 0.12 * dot;
                const SceneColour bottom = scaleColour(kBuildingColour, shade * 0.88);
                const SceneColour upper = scaleColour(kBuildingColour, shade);
                // Each wall has its own four vertices, because its colours differ from those of
                // the roof and of the neighbouring walls.
                const auto c = static_cast<uint32_t>(out.mesh.positions.size() / 3);
                const auto &a = geoRings[r][l], &b = geoRings[r][m];
                appendVertex(out.mesh, relativePosition(a[0], a[1], base, centre), bottom);
                appendVertex(out.mesh, relativePosition(b[0], b[1], base, centre), bottom);
                appendVertex(out.mesh, relativePosition(b[0], b[1], top, centre), upper);
                appendVertex(out.mesh, relativePosition(a[0], a[1], top, centre), upper);
                for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u})
                    out.mesh.indices.push_back(c + k);
            }
        }
        out.minimumHeight = std::min(out.minimumHeight, base);
        out.maximumHeight = std::max(out.maximumHeight, top);
    }
    return out;
}

} // namespace vesk::map::engine

// Makes the world overview archive: a PMTiles file of gzip-compressed vector
// tiles, zooms 0 to 7, that the globe shows where no other basemap can be
// had. Its layers:
//   "shore"     polygons of the shorelines with their "level" (1 land,
//               2 lake, 3 island in a lake, 4 pond on such an island),
//               painted in that order, each over the one before;
//   "rivers"    the larger rivers as lines, with "level";
//   "borders"   lines with "admin_level" 2 (between countries) or 4
//               (states and provinces of the larger countries).
// Everything comes from GSHHG's binned netCDF files as Debian's gmt-gshhg
// packages keep them (the intermediate resolution of gmt-gshhg-low).
//
//   vesk_make_world SHORES.nc BORDERS.nc RIVERS.nc OUTPUT.pmtiles
//
// The binned files cut every shoreline into segments at a grid of square
// bins; each segment keeps the number of the shoreline polygon it belongs
// to, and the point where a polygon leaves one bin is the point where it
// enters the next. So the segments of one polygon are joined end to start
// into its ring again. Antarctica, whose shore runs once around the pole,
// is closed along the edge of the map. Tiles are cut from the whole rings
// by clipping each tile's share again for its four children, and thinned to
// half a pixel of a 256-pixel tile. The same inputs always give the same
// bytes.

#include "data/VectorTileBytes.h"
#include "style/pmtiles/PmTilesWriter.h"

#include <gdal_priv.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using vesk::data::bytesField;
using vesk::data::gzip;
using vesk::data::varint;
using vesk::data::varintField;
using vesk::data::zigzag;

constexpr int kMaxZoom = 7;
constexpr int kExtent = 4096;
constexpr double kBuffer = 64.0 / kExtent; // tile share kept beyond each edge
constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxLat = 85.0511287798;

struct Point {
    double x = 0, y = 0; // map units: 0 to 1 from west to east and north to south
};
using Path = std::vector<Point>;

struct Shape {
    int level = 0;
    Path points; // a ring for shores, a line otherwise
};

Point project(double lon, double lat)
{
    const double clamped = std::clamp(lat, -kMaxLat, kMaxLat) * kPi / 180.0;
    return {(lon + 180.0) / 360.0, (1.0 - std::asinh(std::tan(clamped)) / kPi) / 2.0};
}

// --- reading the binned files ---

template <class T>
bool readArray(const std::shared_ptr<GDALGroup> &root, const char *name, GDALDataType type, std::vector<T> &out)
{
    const auto array = root->OpenMDArray(name);
    if (!array || array->GetDimensionCount() != 1)
        return false;
    const std::size_t count = std::size_t(array->GetDimensions()[0]->GetSize());
    out.resize(count);
    const GUInt64 start = 0;
    const size_t n = count;
    return array->Read(&start, &n, nullptr, nullptr, GDALExtendedDataType::Create(type), out.data());
}

struct Segment {
    int polygon = -1; // the shoreline polygon it belongs to; -1 in line files
    int level = 0;
    std::vector<std::pair<double, double>> lonLat; // longitudes 0 to 360
};

// The segments of a binned file, bin by bin, as longitudes and latitudes.
bool readSegments(const char *path, bool shores, std::vector<Segment> &segments)
{
    std::unique_ptr<GDALDataset> dataset(
        GDALDataset::Open(path, GDAL_OF_MULTIDIM_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!dataset) {
        std::fprintf(stderr, "%s: cannot be read as netCDF\n", path);
        return false;
    }
    const auto root = dataset->GetRootGroup();
    std::vector<std::int32_t> binMinutes, firstSegment, info, firstPoint, ids;
    std::vector<std::int16_t> segmentsInBin, antarctic, lineLengths, lineLevels;
    // The offsets are unsigned 16-bit numbers in signed 16-bit variables:
    // read as they are stored and taken bit for bit.
    std::vector<std::int16_t> dx, dy;
    if (!root || !readArray(root, "Bin_size_in_minutes", GDT_Int32, binMinutes) || binMinutes.size() != 1 ||
        !readArray(root, "Id_of_first_segment_in_a_bin", GDT_Int32, firstSegment) ||
        !readArray(root, "N_segments_in_a_bin", GDT_Int16, segmentsInBin) ||
        !readArray(root, "Id_of_first_point_in_a_segment", GDT_Int32, firstPoint) ||
        !readArray(root, "Relative_longitude_from_SW_corner_of_bin", GDT_Int16, dx) ||
        !readArray(root, "Relative_latitude_from_SW_corner_of_bin", GDT_Int16, dy) ||
        (shores &&
         (!readArray(root, "Embedded_npts_levels_exit_entry_for_a_segment", GDT_Int32, info) ||
          !readArray(root, "Id_of_GSHHS_ID", GDT_Int32, ids) || !readArray(root, "Embedded_ANT_flag", GDT_Int16, antarctic))) ||
        (!shores && (!readArray(root, "N_points_for_a_segment", GDT_Int16, lineLengths) ||
                     !readArray(root, "Hierarchial_level_of_a_segment", GDT_Int16, lineLevels)))) {
        std::fprintf(stderr, "%s: not a binned shoreline file\n", path);
        return false;
    }
    const int minutes = binMinutes[0];
    if (!shores) {
        // Line files keep each segment's length and level in arrays of their own.
        info.resize(lineLengths.size());
        for (std::size_t s = 0; s < lineLengths.size(); ++s)
            info[s] = std::int32_t((std::uint32_t(std::uint16_t(lineLengths[s])) << 9) | (std::uint32_t(lineLevels[s] & 7) << 6));
    }
    if (minutes <= 0 || (360 * 60) % minutes != 0 || firstSegment.size() != segmentsInBin.size() ||
        info.size() != firstPoint.size() || dx.size() != dy.size() || (shores && ids.size() != info.size()) ||
        (shores && antarctic.size() != info.size())) {
        std::fprintf(stderr, "%s: inconsistent array sizes\n", path);
        return false;
    }
    const double size = minutes / 60.0;
    const int columns = 360 * 60 / minutes;
    const double step = size / 65535.0;
    for (std::size_t bin = 0; bin < firstSegment.size(); ++bin) {
        const double west = double(bin % std::size_t(columns)) * size;
        const double south = 90.0 - double(bin / std::size_t(columns) + 1) * size;
        for (int k = 0; k < segmentsInBin[bin]; ++k) {
            const std::size_t s = std::size_t(firstSegment[bin]) + std::size_t(k);
            if (s >= info.size())
                return false;
            // Of Antarctica's two shores the ice front is kept (flag 1), not
            // the grounding line under the ice shelves (flag 2).
            if (shores && antarctic[s] == 2)
                continue;
            const std::uint32_t packed = std::uint32_t(info[s]);
            Segment segment;
            segment.level = int((packed >> 6) & 7u);
            segment.polygon = shores ? ids[s] : -1;
            const std::size_t count = packed >> 9;
            const std::size_t first = std::size_t(firstPoint[s]);
            if (first + count > dx.size())
                return false;
            segment.lonLat.reserve(count);
            for (std::size_t p = first; p < first + count; ++p)
                segment.lonLat.emplace_back(west + std::uint16_t(dx[p]) * step, south + std::uint16_t(dy[p]) * step);
            if (shores && count >= 2) {
                // A segment's ends on the bin's eastern (1) or northern (2)
                // edge are stored one step past the largest offset, which
                // wraps to 0: put them back on that edge.
                const auto onEdge = [&](std::pair<double, double> &point, unsigned side) {
                    if (side == 1 && point.first == west)
                        point.first = west + size;
                    if (side == 2 && point.second == south)
                        point.second = south + size;
                };
                onEdge(segment.lonLat.front(), (packed >> 3) & 7u);
                onEdge(segment.lonLat.back(), packed & 7u);
            }
            if (segment.lonLat.size() >= 2)
                segments.push_back(std::move(segment));
        }
    }
    return true;
}

// The rings of the shoreline polygons, joined from their segments, in
// longitudes that run on without a jump (they may leave 0 to 360).
std::vector<std::pair<int, std::vector<std::pair<double, double>>>> joinRings(std::vector<Segment> &segments,
                                                                              std::size_t &unclosed)
{
    std::map<int, std::vector<Segment *>> byPolygon;
    for (Segment &segment : segments)
        byPolygon[segment.polygon].push_back(&segment);
    const auto key = [](std::pair<double, double> p) {
        double lon = std::fmod(p.first, 360.0);
        if (lon < 0)
            lon += 360.0;
        if (lon > 360.0 - 1e-7)
            lon = 0;
        return std::make_pair(std::llround(lon * 1e6), std::llround(p.second * 1e6));
    };
    std::vector<std::pair<int, std::vector<std::pair<double, double>>>> rings;
    for (auto &[polygon, parts] : byPolygon) {
        std::map<std::pair<long long, long long>, std::vector<std::size_t>> starts;
        for (std::size_t i = 0; i < parts.size(); ++i)
            starts[key(parts[i]->lonLat.front())].push_back(i);
        std::vector<bool> used(parts.size(), false);
        for (std::size_t begin = 0; begin < parts.size(); ++begin) {
            if (used[begin])
                continue;
            std::vector<std::pair<double, double>> ring;
            const int level = parts[begin]->level;
            std::size_t at = begin;
            for (;;) {
                used[at] = true;
                const auto &points = parts[at]->lonLat;
                // Shifted by whole turns to go on from where the ring is.
                double shift = 0;
                if (!ring.empty())
                    shift = 360.0 * std::round((ring.back().first - points.front().first) / 360.0);
                for (std::size_t i = ring.empty() ? 0 : 1; i < points.size(); ++i)
                    ring.emplace_back(points[i].first + shift, points[i].second);
                if (key(ring.back()) == key(ring.front()) && ring.size() > 2)
                    break;
                std::size_t next = parts.size();
                if (const auto found = starts.find(key(ring.back())); found != starts.end())
                    for (std::size_t candidate : found->second)
                        if (!used[candidate]) {
                            next = candidate;
                            break;
                        }
                if (next == parts.size()) {
                    ++unclosed;
                    std::fprintf(stderr, "shoreline polygon %d does not close: it ends at %.4f, %.4f\n", polygon,
                                 ring.back().second, ring.back().first);
                    break;
                }
                at = next;
            }
            const double turns = ring.back().first - ring.front().first;
            if (std::abs(turns) > 180.0) {
                // Once around the pole (Antarctica): closed along the map's
                // southern edge.
                ring.emplace_back(ring.back().first, -90.0);
                ring.emplace_back(ring.front().first, -90.0);
            }
            if (ring.size() >= 3)
                rings.emplace_back(level, std::move(ring));
        }
    }
    return rings;
}

// Web Mercator copies of a path at every whole turn that reaches the map.
void addCopies(int level, const std::vector<std::pair<double, double>> &lonLat, std::vector<Shape> &out)
{
    double west = lonLat.front().first, east = west;
    for (const auto &p : lonLat) {
        west = std::min(west, p.first);
        east = std::max(east, p.first);
    }
    for (int turn = -2; turn <= 2; ++turn) {
        const double shift = 360.0 * turn;
        if (east + shift < -180.0 || west + shift > 180.0)
            continue;
        Shape shape;
        shape.level = level;
        shape.points.reserve(lonLat.size());
        for (const auto &p : lonLat)
            shape.points.push_back(project(p.first + shift, p.second));
        out.push_back(std::move(shape));
    }
}

// --- clipping and thinning ---

struct Box {
    double x0, y0, x1, y1;
};

// The part of a ring inside the box (Sutherland and Hodgman).
Path clipRing(const Path &ring, const Box &box)
{
    Path current = ring;
    for (int edge = 0; edge < 4 && !current.empty(); ++edge) {
        const auto inside = [&](const Point &p) {
            switch (edge) {
            case 0: return p.x >= box.x0;
            case 1: return p.x <= box.x1;
            case 2: return p.y >= box.y0;
            default: return p.y <= box.y1;
            }
        };
        const auto cross = [&](const Point &a, const Point &b) {
            double t = 0;
            switch (edge) {
            case 0: t = (box.x0 - a.x) / (b.x - a.x); break;
            case 1: t = (box.x1 - a.x) / (b.x - a.x); break;
            case 2: t = (box.y0 - a.y) / (b.y - a.y); break;
            default: t = (box.y1 - a.y) / (b.y - a.y); break;
            }
            return Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
        };
        Path next;
        next.reserve(current.size() + 4);
        for (std::size_t i = 0; i < current.size(); ++i) {
            const Point &a = current[i];
            const Point &b = current[(i + 1) % current.size()];
            const bool ina = inside(a), inb = inside(b);
            if (ina)
                next.push_back(a);
            if (ina != inb)
                next.push_back(cross(a, b));
        }
        current = std::move(next);
    }
    return current;
}

// The pieces of a line inside the box.
std::vector<Path> clipLine(const Path &line, const Box &box)
{
    std::vector<Path> pieces;
    Path piece;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        Point a = line[i], b = line[i + 1];
        // Liang and Barsky's parameters of the segment's share in the box.
        double t0 = 0, t1 = 1;
        const double dx = b.x - a.x, dy = b.y - a.y;
        bool keep = true;
        for (const auto &[p, q] : {std::pair{-dx, a.x - box.x0}, std::pair{dx, box.x1 - a.x}, std::pair{-dy, a.y - box.y0},
                                   std::pair{dy, box.y1 - a.y}}) {
            if (p == 0) {
                if (q < 0)
                    keep = false;
            } else {
                const double t = q / p;
                if (p < 0)
                    t0 = std::max(t0, t);
                else
                    t1 = std::min(t1, t);
            }
        }
        if (!keep || t0 > t1) {
            if (piece.size() >= 2)
                pieces.push_back(std::move(piece));
            piece.clear();
            continue;
        }
        const Point from{a.x + dx * t0, a.y + dy * t0}, to{a.x + dx * t1, a.y + dy * t1};
        if (piece.empty() || t0 > 0) {
            if (piece.size() >= 2)
                pieces.push_back(std::move(piece));
            piece.clear();
            piece.push_back(from);
        }
        piece.push_back(to);
        if (t1 < 1) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (piece.size() >= 2)
        pieces.push_back(std::move(piece));
    return pieces;
}

// Douglas and Peucker's thinning of points already in tile units.
void thin(const std::vector<std::pair<std::int64_t, std::int64_t>> &in, std::size_t first, std::size_t last, double tolerance,
          std::vector<bool> &keep)
{
    if (last <= first + 1)
        return;
    const double ax = double(in[first].first), ay = double(in[first].second);
    const double bx = double(in[last].first), by = double(in[last].second);
    const double length = std::hypot(bx - ax, by - ay);
    double worst = -1;
    std::size_t at = first;
    for (std::size_t i = first + 1; i < last; ++i) {
        const double px = double(in[i].first), py = double(in[i].second);
        const double d =
            length > 0 ? std::abs((bx - ax) * (ay - py) - (ax - px) * (by - ay)) / length : std::hypot(px - ax, py - ay);
        if (d > worst) {
            worst = d;
            at = i;
        }
    }
    if (worst > tolerance) {
        keep[at] = true;
        thin(in, first, at, tolerance, keep);
        thin(in, at, last, tolerance, keep);
    }
}

constexpr double kTolerance = kExtent / 512.0; // half a pixel of a 256-pixel tile

// A path in a tile's units, thinned; rings lose their repeated last point.
std::vector<std::pair<std::int64_t, std::int64_t>> tileUnits(const Path &path, const Box &tile, bool ring)
{
    const double scale = kExtent / (tile.x1 - tile.x0);
    std::vector<std::pair<std::int64_t, std::int64_t>> units;
    units.reserve(path.size() + 1);
    for (const Point &p : path) {
        const std::pair<std::int64_t, std::int64_t> u{std::llround((p.x - tile.x0) * scale),
                                                      std::llround((p.y - tile.y0) * scale)};
        if (units.empty() || units.back() != u)
            units.push_back(u);
    }
    if (ring) {
        if (units.size() > 1 && units.front() == units.back())
            units.pop_back();
        if (units.size() < 3)
            return {};
        units.push_back(units.front());
    }
    if (units.size() < 2)
        return {};
    std::vector<bool> keep(units.size(), false);
    keep.front() = keep.back() = true;
    if (ring && units.size() > 3) {
        // A ring is thinned as two halves, split at its farthest point.
        std::size_t far = 1;
        double best = -1;
        for (std::size_t i = 1; i + 1 < units.size(); ++i) {
            const double d = std::hypot(double(units[i].first - units[0].first), double(units[i].second - units[0].second));
            if (d > best) {
                best = d;
                far = i;
            }
        }
        keep[far] = true;
        thin(units, 0, far, kTolerance, keep);
        thin(units, far, units.size() - 1, kTolerance, keep);
    } else {
        thin(units, 0, units.size() - 1, kTolerance, keep);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> kept;
    for (std::size_t i = 0; i < units.size(); ++i)
        if (keep[i])
            kept.push_back(units[i]);
    if (ring) {
        kept.pop_back();
        if (kept.size() < 3)
            return {};
        // Exterior rings turn clockwise in tile units (y down): a positive
        // surveyor's area.
        double area = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const auto &a = kept[i];
            const auto &b = kept[(i + 1) % kept.size()];
            area += double(a.first) * double(b.second) - double(b.first) * double(a.second);
        }
        if (area == 0)
            return {};
        if (area < 0)
            std::reverse(kept.begin(), kept.end());
    }
    return kept;
}

// --- the vector tile format ---

// A layer of features with one whole-number property each; `ring` closes
// the paths as polygons.
class LayerEncoder {
public:
    LayerEncoder(std::string name, std::string property, bool rings)
        : m_name(std::move(name)), m_property(std::move(property)), m_rings(rings)
    {}

    void add(int value, const std::vector<std::pair<std::int64_t, std::int64_t>> &points)
    {
        std::string geometry;
        std::int64_t cx = 0, cy = 0;
        varint(geometry, (1u << 3) | 1u); // one MoveTo
        varint(geometry, zigzag(points[0].first - cx));
        varint(geometry, zigzag(points[0].second - cy));
        cx = points[0].first;
        cy = points[0].second;
        varint(geometry, ((points.size() - 1) << 3) | 2u);
        for (std::size_t i = 1; i < points.size(); ++i) {
            varint(geometry, zigzag(points[i].first - cx));
            varint(geometry, zigzag(points[i].second - cy));
            cx = points[i].first;
            cy = points[i].second;
        }
        if (m_rings)
            varint(geometry, (1u << 3) | 7u);
        std::string feature;
        std::string tags;
        varint(tags, 0);
        varint(tags, valueIndex(value));
        bytesField(feature, 2, tags);
        varintField(feature, 3, m_rings ? 3 : 2);
        bytesField(feature, 4, geometry);
        bytesField(m_features, 2, feature);
        ++m_count;
    }

    bool empty() const { return m_count == 0; }

    std::string finish() const
    {
        std::string layer;
        varintField(layer, 15, 2);
        bytesField(layer, 1, m_name);
        layer += m_features;
        bytesField(layer, 3, m_property);
        for (const int value : m_values) {
            std::string encoded;
            varintField(encoded, 5, std::uint64_t(value));
            bytesField(layer, 4, encoded);
        }
        varintField(layer, 5, kExtent);
        return layer;
    }

private:
    std::uint32_t valueIndex(int value)
    {
        const auto found = std::find(m_values.begin(), m_values.end(), value);
        if (found != m_values.end())
            return std::uint32_t(found - m_values.begin());
        m_values.push_back(value);
        return std::uint32_t(m_values.size() - 1);
    }

    std::string m_name, m_property;
    bool m_rings;
    std::string m_features;
    std::vector<int> m_values;
    std::size_t m_count = 0;
};

// The smallest zoom at which rivers of a level and borders show.
int riverMinZoom(int level) { return level <= 1 ? 3 : 5; }

struct TileShapes {
    std::vector<Shape> shores, rivers, borders;
};

struct Writer {
    vesk::style::PmTilesWriter archive;
    std::size_t tiles = 0;
    bool failed = false;
};

void writeTiles(int z, int x, int y, const TileShapes &shapes, Writer &writer)
{
    if (writer.failed)
        return;
    const double size = std::ldexp(1.0, -z);
    const Box tile{x * size, y * size, (x + 1) * size, (y + 1) * size};
    LayerEncoder shores("shore", "level", true), rivers("rivers", "level", false), borders("borders", "admin_level", false);
    for (const Shape &shape : shapes.shores)
        if (const auto units = tileUnits(shape.points, tile, true); !units.empty())
            shores.add(shape.level, units);
    for (const Shape &shape : shapes.rivers)
        if (z >= riverMinZoom(shape.level))
            if (const auto units = tileUnits(shape.points, tile, false); units.size() >= 2)
                rivers.add(shape.level, units);
    for (const Shape &shape : shapes.borders)
        if (shape.level == 1 || z >= 3)
            if (const auto units = tileUnits(shape.points, tile, false); units.size() >= 2)
                borders.add(shape.level == 1 ? 2 : 4, units);
    std::string bytes;
    if (!shores.empty())
        bytesField(bytes, 3, shores.finish());
    if (!rivers.empty())
        bytesField(bytes, 3, rivers.finish());
    if (!borders.empty())
        bytesField(bytes, 3, borders.finish());
    // Every tile is written, open sea too: an empty tile is painted as sea.
    std::string packed;
    if (!gzip(bytes, packed) || !writer.archive.addTile(z, x, y, packed)) {
        std::fprintf(stderr, "could not write tile %d/%d/%d\n", z, x, y);
        writer.failed = true;
        return;
    }
    ++writer.tiles;
    if (z == kMaxZoom)
        return;
    for (int child = 0; child < 4; ++child) {
        const int cx = 2 * x + (child & 1), cy = 2 * y + (child >> 1);
        const double half = size / 2;
        const Box box{cx * half - kBuffer * half, cy * half - kBuffer * half, (cx + 1) * half + kBuffer * half,
                      (cy + 1) * half + kBuffer * half};
        TileShapes inner;
        for (const Shape &shape : shapes.shores)
            if (Path part = clipRing(shape.points, box); part.size() >= 3)
                inner.shores.push_back({shape.level, std::move(part)});
        for (const auto &[from, to] : {std::pair{&shapes.rivers, &inner.rivers}, std::pair{&shapes.borders, &inner.borders}})
            for (const Shape &shape : *from)
                for (Path &piece : clipLine(shape.points, box))
                    to->push_back({shape.level, std::move(piece)});
        writeTiles(z + 1, cx, cy, inner, writer);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SHORES.nc BORDERS.nc RIVERS.nc OUTPUT.pmtiles\n", argv[0]);
        return 2;
    }
    GDALAllRegister();
    std::vector<Segment> shoreSegments, borderSegments, riverSegments;
    if (!readSegments(argv[1], true, shoreSegments) || !readSegments(argv[2], false, borderSegments) ||
        !readSegments(argv[3], false, riverSegments))
        return 1;
    std::size_t unclosed = 0;
    auto rings = joinRings(shoreSegments, unclosed);
    // Painted land first, then lakes, islands in them and ponds on those;
    // within a level by polygon number, as read.
    std::stable_sort(rings.begin(), rings.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    TileShapes world;
    for (const auto &[level, ring] : rings)
        addCopies(level, ring, world.shores);
    for (const Segment &segment : borderSegments)
        if (segment.level == 1 || segment.level == 2) // national and internal; not the maritime lines
            addCopies(segment.level, segment.lonLat, world.borders);
    for (const Segment &segment : riverSegments)
        if (segment.level >= 1 && segment.level <= 2) // double-lined and permanent major rivers
            addCopies(segment.level, segment.lonLat, world.rivers);

    Writer writer;
    vesk::style::PmTilesWriter::Options options;
    options.tileType = 1;        // vector tiles
    options.tileCompression = 2; // gzip
    options.minZoom = 0;
    options.maxZoom = kMaxZoom;
    options.south = -kMaxLat;
    options.west = -180.0;
    options.north = kMaxLat;
    options.east = 180.0;
    options.name = "VESKGIS world overview";
    options.attribution = "Shorelines, lakes, rivers and borders: GSHHG 2.3.7, P. Wessel and W. H. F. Smith "
                          "(World Vector Shoreline, CIA World Data Bank II, Atlas of the Cryosphere), LGPL-3+";
    const std::string output = argv[4];
    const std::string partial = output + ".part";
    if (const vesk::base::Status opened = writer.archive.open(partial, options); opened.failed()) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    TileShapes top;
    const Box whole{-kBuffer, -kBuffer, 1 + kBuffer, 1 + kBuffer};
    for (const Shape &shape : world.shores)
        if (Path part = clipRing(shape.points, whole); part.size() >= 3)
            top.shores.push_back({shape.level, std::move(part)});
    for (const auto &[from, to] : {std::pair{&world.rivers, &top.rivers}, std::pair{&world.borders, &top.borders}})
        for (const Shape &shape : *from)
            for (Path &piece : clipLine(shape.points, whole))
                to->push_back({shape.level, std::move(piece)});
    writeTiles(0, 0, 0, top, writer);
    if (writer.failed) {
        writer.archive.discard();
        return 1;
    }
    if (const auto finished = writer.archive.finish(); finished.failed()) {
        std::fprintf(stderr, "%s\n", finished.error().c_str());
        return 1;
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        std::perror(output.c_str());
        return 1;
    }
    std::printf("%zu shoreline rings (%zu not closed), %zu border and %zu river segments, %zu tiles of zooms 0 to %d\n",
                rings.size(), unclosed, borderSegments.size(), riverSegments.size(), writer.tiles, kMaxZoom);
    return unclosed == 0 ? 0 : 1;
}

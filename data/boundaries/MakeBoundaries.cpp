// Writes the county and provincial lines' data file, boundaries.geojson:
// the US counties of a GeoJSON file made from the Census Bureau's county
// boundaries (data/counties-package), then the Canadian provinces and
// territories of the Digital Chart of the World as Debian's gmt-dcw package
// keeps it, one Polygon or MultiPolygon feature per area with its English
// name in "County".
//
//   make-boundaries DCW_NC STATES_TXT OUT_GEOJSON COUNTIES_GEOJSON
//
// Neighbouring counties already share their border positions exactly and
// are written as they are. The DCW file stores each area's longitudes and
// latitudes as 16-bit steps between the area's own minimum and maximum, so
// the same border point comes out a little differently in the two areas it
// separates. To let the overlay find shared borders, a DCW point closer
// than kSnapDegrees to a point of an area written earlier takes that
// point's position. Borders keep every point; what only one area has
// (coasts, lake shores) is thinned to within kThinDegrees, and islands
// smaller than kSmallestIsland both ways are left out, so the file stays
// small enough to read at switch-on. The output depends only on the input
// files.

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr double kSnapDegrees = 0.002;   // about 200 m; the coarsest step in the file is below 0.0008
constexpr double kThinDegrees = 0.001;   // how far a thinned coast may stray, about 100 m
constexpr double kSmallestIsland = 0.02; // islands smaller than this both ways (about 2 km) are left out
constexpr std::uint16_t kBreak = 65535;

struct Area {
    std::string code; // "CAQC", or a county's FIPS code
    std::string name;
};

using Ring = std::vector<std::pair<double, double>>;

// The "CA QC Quebec (Québec)" lines of Canada, in file order.
std::vector<Area> areasOf(const std::string &statesPath)
{
    std::ifstream in(statesPath);
    std::vector<Area> areas;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("CA ", 0) != 0)
            continue;
        const auto space = line.find(' ', 3);
        if (space == std::string::npos)
            continue;
        std::string name = line.substr(space + 1);
        if (const auto paren = name.find(" ("); paren != std::string::npos)
            name.resize(paren);
        areas.push_back({line.substr(0, 2) + line.substr(3, space - 3), name});
    }
    return areas;
}

bool readAxis(const std::shared_ptr<GDALGroup> &root, const std::string &name, std::vector<double> &values,
              std::vector<bool> &breaks)
{
    const auto array = root->OpenMDArray(name);
    if (!array || array->GetDimensionCount() != 1)
        return false;
    const auto min = array->GetAttribute("min");
    const auto scale = array->GetAttribute("scale");
    if (!min || !scale)
        return false;
    const double lowest = min->ReadAsDouble();
    const double steps = scale->ReadAsDouble();
    const std::size_t count = std::size_t(array->GetDimensions()[0]->GetSize());
    std::vector<std::uint16_t> raw(count);
    const GUInt64 start = 0;
    const size_t n = count;
    if (!array->Read(&start, &n, nullptr, nullptr, GDALExtendedDataType::Create(GDT_UInt16), raw.data()))
        return false;
    values.resize(count);
    breaks.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        breaks[i] = raw[i] == kBreak;
        values[i] = lowest + raw[i] / steps;
    }
    return true;
}

// The Polygon and MultiPolygon features of a GeoJSON file as areas (name
// from "County", code from "Code") with their rings, outer rings and holes
// alike, in file order. False when the file cannot be read.
bool readCounties(const std::string &path, std::vector<Area> &areas, std::vector<std::vector<Ring>> &outlines)
{
    std::unique_ptr<GDALDataset> dataset(
        GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!dataset || dataset->GetLayerCount() < 1)
        return false;
    OGRLayer *layer = dataset->GetLayer(0);
    const auto readRing = [](const OGRLinearRing *ring, std::vector<Ring> &rings) {
        if (!ring)
            return;
        Ring points;
        for (int i = 0; i < ring->getNumPoints(); ++i) {
            const std::pair<double, double> p{ring->getX(i), ring->getY(i)};
            if (points.empty() || points.back() != p)
                points.push_back(p);
        }
        if (points.size() >= 3) {
            if (points.front() != points.back())
                points.push_back(points.front());
            rings.push_back(std::move(points));
        }
    };
    const auto readPolygon = [&readRing](const OGRPolygon *polygon, std::vector<Ring> &rings) {
        readRing(polygon->getExteriorRing(), rings);
        for (int i = 0; i < polygon->getNumInteriorRings(); ++i)
            readRing(polygon->getInteriorRing(i), rings);
    };
    layer->ResetReading();
    while (OGRFeature *raw = layer->GetNextFeature()) {
        const std::unique_ptr<OGRFeature, decltype(&OGRFeature::DestroyFeature)> feature(raw, &OGRFeature::DestroyFeature);
        const OGRGeometry *geometry = feature->GetGeometryRef();
        if (!geometry)
            continue;
        std::vector<Ring> rings;
        const OGRwkbGeometryType type = wkbFlatten(geometry->getGeometryType());
        if (type == wkbPolygon) {
            readPolygon(geometry->toPolygon(), rings);
        } else if (type == wkbMultiPolygon) {
            for (const OGRPolygon *polygon : *geometry->toMultiPolygon())
                readPolygon(polygon, rings);
        }
        if (rings.empty())
            continue;
        const int nameField = feature->GetFieldIndex("County");
        const int codeField = feature->GetFieldIndex("Code");
        areas.push_back({codeField >= 0 ? feature->GetFieldAsString(codeField) : "",
                         nameField >= 0 ? feature->GetFieldAsString(nameField) : ""});
        outlines.push_back(std::move(rings));
    }
    return true;
}

// Positions seen so far, by snapping cell, with the area they came from.
class Snapper {
public:
    std::pair<double, double> place(std::pair<double, double> p, int area)
    {
        const auto cell = cellOf(p);
        const Seen *best = nullptr;
        double bestDistance = kSnapDegrees;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const auto it = m_cells.find(key(cell.first + dx, cell.second + dy));
                if (it == m_cells.end())
                    continue;
                for (const Seen &seen : it->second) {
                    if (seen.area == area)
                        continue;
                    const double d = std::hypot(seen.p.first - p.first, seen.p.second - p.second);
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = &seen;
                    }
                }
            }
        if (best)
            return best->p;
        m_cells[key(cell.first, cell.second)].push_back({p, area});
        return p;
    }

    // Keeps `p` for later areas to snap to, without moving it.
    void remember(std::pair<double, double> p, int area)
    {
        const auto cell = cellOf(p);
        m_cells[key(cell.first, cell.second)].push_back({p, area});
    }

private:
    struct Seen {
        std::pair<double, double> p;
        int area;
    };
    static std::pair<long, long> cellOf(std::pair<double, double> p)
    {
        return {long(std::floor(p.first / kSnapDegrees)), long(std::floor(p.second / kSnapDegrees))};
    }
    static std::uint64_t key(long x, long y) { return (std::uint64_t(std::uint32_t(x)) << 32) | std::uint32_t(y); }
    std::unordered_map<std::uint64_t, std::vector<Seen>> m_cells;
};

// The point of ring[first+1 .. last-1] farthest from the chord first-last.
std::size_t farthestFrom(const Ring &ring, std::size_t first, std::size_t last)
{
    const auto &a = ring[first];
    const auto &b = ring[last];
    const double dx = b.first - a.first, dy = b.second - a.second;
    const double chord = std::hypot(dx, dy);
    std::size_t best = first;
    double bestDistance = -1.0;
    for (std::size_t i = first + 1; i < last; ++i) {
        const auto &p = ring[i];
        const double d = chord > 0 ? std::abs(dx * (a.second - p.second) - dy * (a.first - p.first)) / chord
                                   : std::hypot(p.first - a.first, p.second - a.second);
        if (d > bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Douglas-Peucker between consecutive anchors (kept as they are), with an
// explicit stack.
Ring simplified(const Ring &ring, std::vector<bool> keep)
{
    std::size_t previous = 0;
    for (std::size_t i = 1; i < ring.size(); ++i) {
        if (!keep[i])
            continue;
        std::vector<std::pair<std::size_t, std::size_t>> stack{{previous, i}};
        while (!stack.empty()) {
            const auto [first, last] = stack.back();
            stack.pop_back();
            if (last <= first + 1)
                continue;
            const std::size_t far = farthestFrom(ring, first, last);
            const auto &a = ring[first];
            const auto &b = ring[last];
            const auto &p = ring[far];
            const double dx = b.first - a.first, dy = b.second - a.second;
            const double chord = std::hypot(dx, dy);
            const double d = chord > 0 ? std::abs(dx * (a.second - p.second) - dy * (a.first - p.first)) / chord
                                       : std::hypot(p.first - a.first, p.second - a.second);
            if (d > kThinDegrees) {
                keep[far] = true;
                stack.push_back({first, far});
                stack.push_back({far, last});
            }
        }
        previous = i;
    }
    Ring out;
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (keep[i])
            out.push_back(ring[i]);
    return out;
}

// Six decimals, then without trailing zeros: the same text for the same double.
void writeNumber(std::ostream &out, double v)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::round(v * 1e6) / 1e6, std::chars_format::fixed, 6);
    std::string text(buffer, result.ptr);
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (text == "-0")
        text = "0";
    out << text;
}

std::string jsonText(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::cerr << "usage: make-boundaries DCW_NC STATES_TXT OUT_GEOJSON COUNTIES_GEOJSON\n";
        return 2;
    }
    GDALAllRegister();
    std::unique_ptr<GDALDataset> dataset(
        GDALDataset::Open(argv[1], GDAL_OF_MULTIDIM_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    if (!dataset || !dataset->GetRootGroup()) {
        std::cerr << "make-boundaries: cannot read " << argv[1] << "\n";
        return 1;
    }
    const auto root = dataset->GetRootGroup();
    std::vector<Area> dcwAreas = areasOf(argv[2]);
    if (dcwAreas.empty()) {
        std::cerr << "make-boundaries: no Canadian areas in " << argv[2] << "\n";
        return 1;
    }

    // 1. The counties as they are, then every DCW area's rings with border
    //    points snapped onto the areas before.
    std::vector<Area> areas;
    std::vector<std::vector<Ring>> outlines;
    if (!readCounties(argv[4], areas, outlines) || areas.empty()) {
        std::cerr << "make-boundaries: no counties in " << argv[4] << "\n";
        return 1;
    }
    const std::size_t counties = areas.size();
    areas.insert(areas.end(), dcwAreas.begin(), dcwAreas.end());
    outlines.resize(areas.size());
    Snapper snapper;
    std::map<std::pair<double, double>, int> firstArea; // a position and the first area that has it
    std::map<std::pair<double, double>, bool> shared;   // positions of two areas or more
    const auto note = [&](std::pair<double, double> p, int index) {
        const auto [it, inserted] = firstArea.try_emplace(p, index);
        if (!inserted && it->second != index)
            shared[p] = true;
    };
    for (std::size_t index = 0; index < counties; ++index)
        for (const Ring &ring : outlines[index])
            for (const auto &p : ring) {
                snapper.remember(p, int(index));
                note(p, int(index));
            }
    for (std::size_t index = counties; index < areas.size(); ++index) {
        const Area &area = areas[index];
        std::vector<double> lons, lats;
        std::vector<bool> lonBreaks, latBreaks;
        if (!readAxis(root, area.code + "_lon", lons, lonBreaks) || !readAxis(root, area.code + "_lat", lats, latBreaks) ||
            lons.size() != lats.size()) {
            std::cerr << "make-boundaries: no outline for " << area.code << "\n";
            return 1;
        }
        std::vector<Ring> &rings = outlines[index];
        Ring ring;
        auto finish = [&] {
            if (ring.size() >= 3) {
                if (ring.front() != ring.back())
                    ring.push_back(ring.front());
                rings.push_back(std::move(ring));
            }
            ring.clear();
        };
        for (std::size_t i = 0; i < lons.size(); ++i) {
            if (lonBreaks[i] || latBreaks[i]) {
                finish();
                continue;
            }
            double lon = lons[i];
            if (lon > 180.0)
                lon -= 360.0;
            const auto p = snapper.place({lon, lats[i]}, int(index));
            if (!ring.empty() && ring.back() == p)
                continue;
            ring.push_back(p);
            note(p, int(index));
        }
        finish();
    }

    // 2. Thin what only one area has (coasts, mostly): borders keep every
    //    point, so both sides stay the same; tiny islands go.
    std::ostringstream out;
    out << "{\"type\":\"FeatureCollection\",\"features\":[";
    int written = 0;
    for (std::size_t index = 0; index < areas.size(); ++index) {
        std::vector<Ring> rings;
        for (const Ring &ring : outlines[index]) {
            std::vector<bool> anchor(ring.size(), false);
            bool any = false;
            for (std::size_t i = 0; i < ring.size(); ++i)
                if (shared.count(ring[i]))
                    anchor[i] = any = true;
            double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
            for (const auto &p : ring) {
                minX = std::min(minX, p.first);
                maxX = std::max(maxX, p.first);
                minY = std::min(minY, p.second);
                maxY = std::max(maxY, p.second);
            }
            if (!any && maxX - minX < kSmallestIsland && maxY - minY < kSmallestIsland)
                continue;
            anchor.front() = anchor.back() = true;
            if (!any) // an island: also keep its point farthest from the start
                anchor[farthestFrom(ring, 0, ring.size() - 1)] = true;
            Ring thinned = simplified(ring, anchor);
            if (thinned.size() >= 4)
                rings.push_back(std::move(thinned));
        }
        if (rings.empty())
            continue;
        const Area &area = areas[index];
        out << (written++ ? ",\n" : "\n") << "{\"type\":\"Feature\",\"properties\":{\"County\":" << jsonText(area.name)
            << ",\"Code\":" << jsonText(area.code) << "},\"geometry\":{\"type\":\"MultiPolygon\",\"coordinates\":[";
        for (std::size_t r = 0; r < rings.size(); ++r) {
            out << (r ? ",[[" : "[[");
            for (std::size_t i = 0; i < rings[r].size(); ++i) {
                out << (i ? ",[" : "[");
                writeNumber(out, rings[r][i].first);
                out << ',';
                writeNumber(out, rings[r][i].second);
                out << ']';
            }
            out << "]]";
        }
        out << "]}}";
    }
    out << "\n]}\n";
    std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) {
        std::cerr << "make-boundaries: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}

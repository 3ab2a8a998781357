/*
 * Prepares one frame's overlay data: polylines laid on the ground, a filled image of an area, and
 * the numbers that decide a symbol's size, variant and place. collectLines drives the line part,
 * visiting the scene's members in a fixed order so that later items come after earlier ones in the
 * list. Free-form lines are subdivided by appendSegment to follow the ground, while grid lines
 * arrive already sampled and are just lifted onto it. The area image and the zoom functions stand
 * alone. DeclutterBoxes alone remembers earlier calls, and as it has no way to drop a box, a new
 * frame needs a fresh object.
 */
#include "map/engine/graphics/MapGraphics.h"

#include "base/WebMercator.h"
#include "map/engine/render/FrameView.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::engine {
namespace {

constexpr double kMetresPerDegree = 111'320.0;
// Used as the radius of a sphere when the ring's metres are turned into degrees.
constexpr double kEquatorRadius = 6'378'137.0;

bool finite(const GeoPoint &p) { return std::isfinite(p.lat) && std::isfinite(p.lon); }

// Keeps the order, so the neighbours of a dropped point become joined directly.
std::vector<GeoPoint> finitePoints(const std::vector<GeoPoint> &points)
{
    std::vector<GeoPoint> kept;
    kept.reserve(points.size());
    for (const GeoPoint &p : points)
        if (finite(p))
            kept.push_back(p);
    return kept;
}

glm::dvec3 onGround(double lat, double lon, const GroundHeight &ground)
{
    // An empty function stands for ground at height 0; calling it would throw.
    return geodeticToEcef(lat, lon, ground ? ground(lat, lon) : 0.0);
}

std::array<float, 4> toColour(const Rgba &bytes)
{
    return {bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
}

// The halo goes into the list first, so the wider dark line lies under the coloured one and shows
// as its border.
void haloAndLine(std::vector<LineItem> &out, const std::vector<GeoPoint> &points, bool closed, float haloWidth,
                 const std::array<float, 4> &colour, float width, const GroundHeight &ground)
{
    addRingLines(out, points, closed, kHaloColour, haloWidth, ground);
    addRingLines(out, points, closed, colour, width, ground);
}

} // namespace

void appendSegment(LineItem &item, const GeoPoint &from, const GeoPoint &to, const GroundHeight &ground)
{
    if (!finite(from) || !finite(to))
        return;
    // A flat estimate of the length is enough here, since it just sets the number of pieces.
    const double meanLat = (from.lat + to.lat) / 2.0;
    const double dy = (to.lat - from.lat) * kMetresPerDegree;
    const double dx = (to.lon - from.lon) * kMetresPerDegree * std::cos(radians(meanLat));
    // 250 m gives 3 pieces. The lower bound keeps two equal places from giving zero pieces and a
    // division by zero; the upper one means that 100 km is cut into 256 pieces of about 390 m.
    const int k = int(std::clamp(std::ceil(std::hypot(dx, dy) / 100.0), 1.0, 256.0));
    constexpr double limit = vesk::base::kMaxMercatorLatitude;
    // Both ends must lie inside the Mercator limit, because the projection runs to infinity at the
    // poles. Otherwise latitude is interpolated directly.
    const bool mercator = std::abs(from.lat) < limit && std::abs(to.lat) < limit;
    const double row0 = mercator ? vesk::base::latToTileRow(from.lat, 0) : 0.0;
    const double row1 = mercator ? vesk::base::latToTileRow(to.lat, 0) : 0.0;
    // With points already present, the start is taken to be the last of them and is skipped.
    // Consecutive calls on one item must therefore begin where the previous one ended.
    for (int i = item.points.empty() ? 0 : 1; i <= k; ++i) {
        const double t = double(i) / k;
        const double lon = from.lon + (to.lon - from.lon) * t;
        // Even steps in the tile row, not in latitude, make the line straight on a Web Mercator
        // map.
        const double lat = mercator ? vesk::base::tileRowToLat(row0 + (row1 - row0) * t, 0) : from.lat + (to.lat - from.lat) * t;
        item.points.push_back(onGround(lat, lon, ground));
    }
}

void addRingLines(std::vector<LineItem> &out, const std::vector<GeoPoint> &points, bool closed,
                  const std::array<float, 4> &colour, float width, const GroundHeight &ground)
{
    const std::vector<GeoPoint> kept = finitePoints(points);
    const size_t n = kept.size();
    if (n < 2)
        return;
    LineItem item;
    item.colour = colour;
    item.width = width;
    for (size_t i = 0; i + 1 < n; ++i)
        appendSegment(item, kept[i], kept[i + 1], ground);
    // With two points, closing would just retrace the same segment.
    if (closed && n >= 3)
        appendSegment(item, kept[n - 1], kept[0], ground);
    out.push_back(std::move(item));
}

void addGridLines(std::vector<LineItem> &out, const std::vector<GridLine> &lines,
                  const std::array<std::array<float, 4>, 3> &colours, const std::array<float, 3> &widths,
                  const GroundHeight &ground)
{
    for (const GridLine &line : lines) {
        // The kind indexes arrays of three, so an odd value is pulled into range instead of
        // reading past them.
        const int kind = std::clamp(line.kind, 0, 2);
        LineItem item;
        item.colour = colours[size_t(kind)];
        item.width = widths[size_t(kind)];
        item.points.reserve(line.points.size());
        // Grid points hold longitude first, whereas onGround takes latitude first.
        for (const auto &[lon, lat] : line.points)
            item.points.push_back(onGround(lat, lon, ground));
        out.push_back(std::move(item));
    }
}

// Fills the polygon row by row: finds where its edges cross the middle of the row, sorts the
// crossings, and colours the pixels between them in pairs.
std::optional<Drape> rasteriseArea(const std::vector<GeoPoint> &input)
{
    const std::vector<GeoPoint> points = finitePoints(input);
    if (points.size() < 3)
        return std::nullopt;
    double south = points[0].lat, north = south, west = points[0].lon, east = west;
    for (const GeoPoint &p : points) {
        south = std::min(south, p.lat);
        north = std::max(north, p.lat);
        west = std::min(west, p.lon);
        east = std::max(east, p.lon);
    }
    // A flat box is widened a little, because height and width are divisors in the row and column
    // formulas below.
    if (north == south)
        north = south + 1e-9;
    if (east == west)
        east = west + 1e-9;
    const double wm = std::cos(radians((north + south) / 2.0)) * (east - west) * kMetresPerDegree;
    const double hm = (north - south) * kMetresPerDegree;
    // The longer side gets the full 1024 pixels: 2048 m by 512 m gives 1024 × 256. The minimum of
    // 1 m keeps a tiny area from being spread over the full image size.
    const double s = std::max({wm, hm, 1.0});
    Drape drape;
    drape.width = int(std::clamp(std::ceil(1024.0 / s * wm), 2.0, 1024.0));
    drape.height = int(std::clamp(std::ceil(1024.0 / s * hm), 2.0, 1024.0));
    drape.west = west;
    drape.south = south;
    drape.east = east;
    drape.north = north;
    // Zero bytes leave pixels outside the polygon fully transparent.
    drape.rgba.assign(size_t(drape.width) * size_t(drape.height) * 4u, 0);
    std::vector<double> crossings;
    const size_t n = points.size();
    for (int r = 0; r < drape.height; ++r) {
        // Row 0 is the northern edge, and the row is sampled at its pixel centres.
        const double y = north - (r + 0.5) / drape.height * (north - south);
        crossings.clear();
        for (size_t i = 0; i < n; ++i) {
            // The first point is paired with the last, which closes the polygon without a repeated
            // point.
            const GeoPoint &a = points[i == 0 ? n - 1 : i - 1];
            const GeoPoint &b = points[i];
            // An end lying exactly on the row counts as above it, so a corner shared by two edges
            // is not counted twice where the outline passes through. Level edges never qualify,
            // which also avoids a zero divisor, and the number of crossings comes out even.
            if ((y < a.lat) != (y < b.lat))
                crossings.push_back(a.lon + (y - a.lat) / (b.lat - a.lat) * (b.lon - a.lon));
        }
        std::sort(crossings.begin(), crossings.end());
        for (size_t c = 0; c + 1 < crossings.size(); c += 2) {
            // A pixel is filled when its centre lies between the two crossings. Crossings at 2.3
            // and 5.6 columns give ceil(1.8) = 2 to floor(5.1) = 5; a gap holding no centre gives
            // first above last and fills nothing.
            const int first = std::max(0, int(std::ceil((crossings[c] - west) / (east - west) * drape.width - 0.5)));
            const int last =
                std::min(drape.width - 1, int(std::floor((crossings[c + 1] - west) / (east - west) * drape.width - 0.5)));
            for (int column = first; column <= last; ++column) {
                uint8_t *px = &drape.rgba[(size_t(r) * size_t(drape.width) + size_t(column)) * 4u];
                // The same purple as kMeasureColour, with the colour bytes not multiplied by
                // alpha.
                px[0] = 168;
                px[1] = 85;
                px[2] = 247;
                px[3] = 38;
            }
        }
    }
    return drape;
}

std::vector<LineItem> collectLines(const LineScene &scene, const GroundHeight &ground)
{
    std::vector<LineItem> out;
    if (scene.graticule) {
        // Indexed by line kind. The graticule produces kind 1, so the middle entry is the one it
        // uses.
        constexpr std::array<std::array<float, 4>, 3> colours{
            {{1.0f, 1.0f, 1.0f, 0.45f}, {1.0f, 1.0f, 1.0f, 0.6f}, {1.0f, 1.0f, 1.0f, 0.8f}}};
        addGridLines(out, graticuleLines(scene.cameraLat, scene.cameraLon, scene.cameraRange), colours, {1.0f, 1.0f, 1.5f},
                     ground);
    }
    if (scene.utmGrid) {
        // All three kinds occur here: finer lines, 100 km lines, and the zone and band boundaries,
        // which stand out in amber and a wider stroke.
        constexpr std::array<std::array<float, 4>, 3> colours{
            {{1.0f, 1.0f, 1.0f, 0.45f}, {1.0f, 1.0f, 1.0f, 0.7f}, {1.0f, 0.69f, 0.13f, 0.9f}}};
        addGridLines(out, utmGridLines(scene.cameraLat, scene.cameraLon, scene.cameraRange), colours, {1.0f, 1.0f, 1.5f}, ground);
    }
    // Two checks are needed: the pointer may be null, and the optional behind it may be empty.
    if (scene.ring && *scene.ring) {
        const Ring &ring = **scene.ring;
        if (finite(ring.centre) && std::isfinite(ring.radius)) {
            LineItem item;
            item.colour = kRingColour;
            item.width = 1.0f;
            const double cosLat = std::cos(radians(ring.centre.lat));
            GeoPoint previous;
            // 64 chords starting at north and going clockwise; step 64 returns to the start and
            // closes the ring.
            for (int i = 0; i <= 64; ++i) {
                const double a = i * 2.0 * kPi / 64.0;
                GeoPoint p;
                p.lat = ring.centre.lat + std::cos(a) * ring.radius / kEquatorRadius * 180.0 / kPi;
                // Dividing by the cosine keeps the ring round on the ground: 1000 m is about 0.009
                // degrees of latitude, and at 60 degrees north about 0.018 degrees of longitude.
                p.lon = ring.centre.lon + std::sin(a) * ring.radius / (cosLat * kEquatorRadius) * 180.0 / kPi;
                if (i > 0)
                    appendSegment(item, previous, p, ground);
                previous = p;
            }
            if (item.points.size() >= 2)
                out.push_back(std::move(item));
        }
    }
    if (scene.measureLine && *scene.measureLine) {
        const std::vector<GeoPoint> kept = finitePoints(**scene.measureLine);
        if (kept.size() >= 2) {
            // Built here rather than through addRingLines, which sets no dash or gap.
            LineItem item;
            item.colour = kMeasureColour;
            item.width = 2.0f;
            item.dash = 12.0f;
            item.gap = 8.0f;
            for (size_t i = 0; i + 1 < kept.size(); ++i)
                appendSegment(item, kept[i], kept[i + 1], ground);
            out.push_back(std::move(item));
        }
    }
    if (scene.graphics)
        for (const Graphic &graphic : *scene.graphics)
            if (graphic.points.size() >= 2)
                haloAndLine(out, graphic.points, false, 4.5f, toColour(graphic.colour), 2.5f, ground);
    if (scene.areaOutline && *scene.areaOutline && (*scene.areaOutline)->size() >= 3)
        haloAndLine(out, **scene.areaOutline, true, 5.0f, kOutlineColour, 3.0f, ground);
    if (scene.highlights)
        for (const Highlight &highlight : *scene.highlights) {
            // Kind 0 draws nothing, kind 2 closes each part into a ring, and other kinds stay
            // open. The sketch below reads its kind the same way.
            if (highlight.kind == 0)
                continue;
            // Parts become separate items, so no line joins one part to the next.
            for (const auto &part : highlight.parts)
                if (part.size() >= 2) {
                    addRingLines(out, part, highlight.kind == 2, kHaloColour, 6.0f, ground);
                    addRingLines(out, part, highlight.kind == 2, kHighlightColour, 3.0f, ground);
                }
        }
    if (scene.sketch && *scene.sketch && (*scene.sketch)->kind != 0) {
        const Sketch &sketch = **scene.sketch;
        haloAndLine(out, sketch.points, sketch.kind == 2, 4.5f, toColour(sketch.colour), 2.5f, ground);
    }
    return out;
}

double sizeModeScale(int mode, double zoom)
{
    struct Knot {
        double zoom, scale;
    };
    // Linear between knots and flat beyond both ends; the knots must be listed by rising zoom. In
    // mode 1, zoom 13 lies halfway between 0.55 and 0.8 and gives 0.675.
    const auto curve = [zoom](std::initializer_list<Knot> knots) {
        const Knot *k = knots.begin();
        if (zoom <= k[0].zoom)
            return k[0].scale;
        for (size_t i = 1; i < knots.size(); ++i)
            if (zoom <= k[i].zoom)
                return k[i - 1].scale + (k[i].scale - k[i - 1].scale) * (zoom - k[i - 1].zoom) / (k[i].zoom - k[i - 1].zoom);
        return k[knots.size() - 1].scale;
    };
    // A NaN would fail every comparison in the curve and come out as the scale of the last knot.
    if (!std::isfinite(zoom))
        return 1.0;
    if (mode == 1)
        return curve({{6, 0.26}, {10, 0.36}, {12, 0.55}, {14, 0.8}, {16, 0.98}});
    if (mode == 2)
        return curve({{7, 0.64}, {12, 0.78}, {15, 0.96}});
    return 1.0;
}

int variantForZoom(double zoom)
{
    // Counts the thresholds reached, so zoom 13.5 gives 2 and exactly 16 gives 4. A NaN reaches
    // none and gives 0.
    int i = 0;
    for (const double threshold : {10.0, 12.0, 14.0, 16.0})
        if (zoom >= threshold)
            ++i;
    return i;
}

double zoomAtDistance(double latitude, double distance, double tanHalfHeight, double heightPx, double pixelRatio)
{
    // Device pixels are converted to logical ones, so the zoom does not depend on screen density.
    // Both lower bounds guard the divisions.
    const double logicalHeight = std::max(1.0, heightPx / std::max(pixelRatio, 1e-6));
    // Metres of ground per logical pixel: at 1000 m, a half-height tangent of 0.5 and 1000 pixels,
    // this is 1.
    const double r = 2.0 * distance * tanHalfHeight / logicalHeight;
    // 156 543 is the metres per pixel of a 256-pixel Web Mercator tile at zoom 0 on the equator,
    // and each level halves it. One metre per pixel at the equator is thus zoom 17.26. The lower
    // bound covers a distance of 0.
    return std::log2(std::cos(radians(latitude)) * 156'543.03392 / std::max(r, 1e-9));
}

// Tests first and stores last, so a refused box leaves no trace. Boxes placed earlier win, which
// makes the order of calls the order of priority.
bool DeclutterBoxes::place(double x0, double y0, double x1, double y1)
{
    if (!(x0 <= x1) || !(y0 <= y1))
        return false; // not finite
    // Cells are counted from far outside any viewport. A box over more than
    // 16 × 16 cells is kept apart and tested against every later box.
    const auto cell = [](double v) { return int64_t(std::floor(std::clamp(v, -1e7, 1e7) / kCell)); };
    // With 64-pixel cells, x from 130 to 200 covers cells 2 to 3. The clamp keeps the conversion
    // to integer, and later the 32-bit key, in range; the overlap test still uses the unclamped
    // edges.
    const int64_t cx0 = cell(x0), cy0 = cell(y0), cx1 = cell(x1), cy1 = cell(y1);
    const bool big = cx1 - cx0 >= 16 || cy1 - cy0 >= 16;
    const auto overlaps = [&](const Box &b) { return x0 < b.x1 && b.x0 < x1 && y0 < b.y1 && b.y0 < y1; };
    // Large boxes are not entered in the cells, so the lookup below would miss them.
    for (const uint32_t index : m_big)
        if (overlaps(m_boxes[index]))
            return false;
    if (big) {
        for (const Box &b : m_boxes)
            if (overlaps(b))
                return false;
        // The index is taken before the box is added, so it names the new entry.
        m_big.push_back(uint32_t(m_boxes.size()));
        m_boxes.push_back({x0, y0, x1, y1});
        return true;
    }
    // Packs both cell numbers into one key. Going through 32 bits unsigned stops a negative row
    // from spreading its sign bits over the column half.
    const auto key = [](int64_t cx, int64_t cy) { return uint64_t(uint32_t(int32_t(cx))) << 32 | uint32_t(int32_t(cy)); };
    for (int64_t cy = cy0; cy <= cy1; ++cy)
        for (int64_t cx = cx0; cx <= cx1; ++cx) {
            // Looks up without inserting, so testing a box creates no empty cells.
            const auto found = m_cells.find(key(cx, cy));
            if (found == m_cells.end())
                continue;
            for (const uint32_t index : found->second)
                if (overlaps(m_boxes[index]))
                    return false;
        }
    // Stored indices stay valid because m_boxes only grows.
    const uint32_t index = uint32_t(m_boxes.size());
    m_boxes.push_back({x0, y0, x1, y1});
    for (int64_t cy = cy0; cy <= cy1; ++cy)
        for (int64_t cx = cx0; cx <= cx1; ++cx)
            m_cells[key(cx, cy)].push_back(index);
    return true;
}

} // namespace vesk::map::engine

/*
 * Turns a camera target and range into sampled longitude/latitude lines with label texts, for a
 * degree graticule and for a UTM grid, and picks the screen spot of a label. The path starts at
 * viewExtent, whose box decides the line spacing; the lines are then laid at multiples of that
 * spacing by stepsFrom and cut into points by sampling. The UTM side puts the zone boundaries
 * first in its list and appends the metre grids after them, zone by zone. Label placement is a
 * separate last step that works on points the caller has already projected. No state is kept
 * between calls.
 */
#include "map/engine/graphics/GridLines.h"

#include "base/Angles.h"
#include "geo/Utm.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk::map::engine {
namespace {

constexpr double kMetresPerDegree = 111'320.0;

// Must stay in falling order, because graticuleLines takes the first entry that fits. The values
// below 1 are whole minutes or seconds: 1/6 is 10 minutes, 1/720 is 5 seconds.
constexpr std::array<double, 15> kGraticuleIntervals{30.0,       15.0,       10.0,        5.0,         2.0,
                                                     1.0,        0.5,        0.25,        1.0 / 6.0,   1.0 / 12.0,
                                                     1.0 / 30.0, 1.0 / 60.0, 1.0 / 120.0, 1.0 / 360.0, 1.0 / 720.0};

// Whole numbers, so that utmZoneLines can compare an edge with 56 and 72 exactly. The last band is
// 12 degrees high, the others 8.
constexpr std::array<double, 21> kBandEdges{-80, -72, -64, -56, -48, -40, -32, -24, -16, -8, 0,
                                            8,   16,  24,  32,  40,  48,  56,  64,  72,  84};

// Samples count and divisor shared by every sampled line.
struct Sampling {
    // Number of points, one more than the number of pieces.
    int count = 2;
    double divisor = 1.0;
};

// first, first + step, first + 2 step, ... while at most `slack` past `last`.
std::vector<double> stepsFrom(double first, double last, double step, double slack)
{
    // Each value is computed from the index instead of by repeated addition, so rounding errors do
    // not build up. The step must be positive and the bounds free of NaN, or the break is never
    // reached; callers check for finite input first.
    std::vector<double> values;
    for (int i = 0;; ++i) {
        const double value = first + i * step;
        if (value > last + slack)
            break;
        values.push_back(value);
    }
    return values;
}

// Rounds the piece count up, so pieces are no longer than the step until the cap applies. From 0
// to 1 with step 0.3 gives ceil(3.33) = 4 pieces, so 5 points and divisor 4.
Sampling sampling(double from, double to, double step)
{
    double n = std::ceil((to - from) / step);
    // A zero step, a NaN or a reversed range falls back to a line of just its two ends.
    if (!std::isfinite(n) || n < 0.0)
        n = 0.0;
    // A line is never sampled finer than 4096 pieces, whatever the step.
    n = std::min(n, 4096.0);
    Sampling s;
    s.count = std::max(int(n) + 1, 2);
    s.divisor = n >= 2.0 ? n : 1.0;
    return s;
}

// Expects a value that is not negative; formatGridAngle clamps to 0 before calling.
std::string twoDigits(long long value)
{
    std::string text = std::to_string(value);
    return value < 10 ? "0" + text : text;
}

} // namespace

ViewExtent viewExtent(double lat, double lon, double range)
{
    // Half the height of the box in degrees of latitude, 2.5 times the range: a range of 111 320 m
    // gives 2.5 degrees up and down.
    const double half = range * 2.5 / kMetresPerDegree;
    ViewExtent extent;
    // Written as a negation so that a NaN range also ends up here. The limit of 60 degrees is
    // reached at a range of about 2 672 km; beyond it the default bounds of ViewExtent stand.
    if (!(half <= 60.0)) {
        extent.whole = true;
        return extent;
    }
    // A degree of longitude shrinks with the cosine of latitude, so the box widens to match: at 60
    // degrees latitude it is twice as wide in degrees. The floor of 0.05 limits the widening to 20
    // times near the poles.
    const double d = half / std::max(std::cos(lat / base::kDegreesPerRadian), 0.05);
    extent.west = lon - d;
    extent.east = lon + d;
    extent.south = std::max(lat - half, -85.0);
    extent.north = std::min(lat + half, 85.0);
    extent.whole = false;
    return extent;
}

namespace {

// A line of `kind` sampled from `from` to `to` (ends included); `point`
// makes each sample's point.
template <class Point>
GridLine sampledLine(double from, double to, double step, int kind, Point point)
{
    GridLine line;
    line.kind = kind;
    const Sampling s = sampling(from, to, step);
    line.points.reserve(size_t(s.count));
    for (int i = 0; i < s.count; ++i)
        line.points.push_back(point(from + i * (to - from) / s.divisor));
    return line;
}

} // namespace

GridLine meridianLine(double lon, double from, double to, double step, int kind)
{
    return sampledLine(from, to, step, kind, [lon](double lat) { return std::pair{lon, lat}; });
}

GridLine parallelLine(double lat, double from, double to, double step, int kind)
{
    return sampledLine(from, to, step, kind, [lat](double lon) { return std::pair{lon, lat}; });
}

// The interval decides how many parts are printed, and the value is expected to be a multiple of
// it. For -2.508333 at an interval of 1/120: 2 degrees, 30.5 minutes left, so 30 minutes and 30
// seconds, then the negative letter.
std::string formatGridAngle(double value, double interval, const char *positive, const char *negative)
{
    const char *letter = value > 1e-9 ? positive : value < -1e-9 ? negative : nullptr;
    const double a = std::abs(value);
    // The small allowance lets a value such as 29.9999999999, left by floating-point steps, count
    // as 30 and not as 29 degrees 59 minutes. The minutes below get the same treatment.
    const double degrees = std::floor(a + 1e-9);
    std::string text = std::to_string(static_cast<long long>(degrees)) + "°";
    if (interval < 0.999999999) {
        const double minutes = (a - degrees) * 60.0;
        const double whole = std::floor(minutes + 1e-6);
        text += twoDigits(static_cast<long long>(std::max(whole, 0.0))) + "′";
        // Just under 1/60, so an interval of exactly one minute prints no seconds despite
        // rounding. The test against one degree above works alike.
        if (interval < 0.016666665666666667) {
            const double seconds = std::round((minutes - whole) * 60.0);
            text += twoDigits(static_cast<long long>(std::max(seconds, 0.0))) + "″";
        }
    }
    if (letter)
        text += letter;
    return text;
}

std::string formatUtmLabel(double value, double interval, const char *letter)
{
    // Rounding to whole kilometres removes the error of the computed grid value. At 100 km spacing
    // 4 500 000 becomes 4500, then 45, then "4500km"; the division loses nothing because the value
    // is a multiple of 100 km.
    const long long k = std::llround(value / 1000.0);
    std::string text = interval >= 100'000.0 ? std::to_string(k / 100) + "00km" : std::to_string(k);
    return text + letter;
}

std::vector<GridLine> graticuleLines(double lat, double lon, double range)
{
    std::vector<GridLine> lines;
    // A NaN would get into the bounds given to stepsFrom, whose loop could then run without end.
    if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(range))
        return lines;
    const ViewExtent e = viewExtent(lat, lon, range);
    const double span = e.whole ? 360.0 : e.north - e.south;
    double m = kGraticuleIntervals.back();
    // Picks the coarsest interval that fits at least 8 times into the span. A box 5 degrees high
    // gets 0.5, since 5 / 1 is too few and 5 / 0.5 is 10; the whole globe gets 30. If none fits,
    // the finest one set above remains.
    for (const double interval : kGraticuleIntervals)
        if (span / interval >= 8.0) {
            m = interval;
            break;
        }
    const double u = std::min(1.0, m / 8.0);
    // Rounding the west edge up to a multiple keeps lines at fixed places while the camera moves.
    // The slack keeps a line that falls on the east edge.
    for (const double x : stepsFrom(std::ceil(e.west / m) * m, e.east, m, 1e-9)) {
        GridLine line = meridianLine(x, e.south, e.north, u, 1);
        // The extent may run past 180 degrees, so the label needs a wrapped longitude: 190 gives
        // 730, then 10, then -170, labelled as 170 west. fmod keeps the sign of its input, hence
        // the correction for values far to the west.
        double wrapped = std::fmod(x + 540.0, 360.0);
        if (wrapped < 0.0)
            wrapped += 360.0;
        const double l = wrapped - 180.0;
        // The antimeridian is neither east nor west, so it gets no letter, whichever side it was
        // reached from.
        line.label = std::abs(std::abs(l) - 180.0) <= 1e-9 ? formatGridAngle(180.0, m, "", "") : formatGridAngle(l, m, "E", "W");
        line.vertical = true;
        lines.push_back(std::move(line));
    }
    for (const double y : stepsFrom(std::ceil(e.south / m) * m, e.north, m, 1e-9)) {
        GridLine line = parallelLine(y, e.west, e.east, u, 1);
        line.label = formatGridAngle(y, m, "N", "S");
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<GridLine> utmZoneLines(const ViewExtent &e)
{
    std::vector<GridLine> lines;
    for (size_t b = 0; b + 1 < kBandEdges.size(); ++b) {
        const double bottom = kBandEdges[b];
        const double top = kBandEdges[b + 1];
        if (!(top >= e.south && bottom <= e.north))
            continue;
        // A zone contributes just its east edge, since its west edge is the east edge of the zone
        // before. Zone 1 gives -174, zone 60 gives 180.
        for (int z = 1; z <= 60; ++z) {
            double east = z * 6.0 - 180.0;
            // Off south-west Norway zone 32 is widened westwards, so zone 31 ends at 3 degrees
            // instead of 6.
            if (bottom == 56.0 && z == 31)
                east = 3.0;
            // Around Svalbard zones 32, 34 and 36 do not exist, and their neighbours reach further
            // to fill the gap.
            if (bottom == 72.0) {
                if (z == 32 || z == 34 || z == 36)
                    continue;
                if (z == 31)
                    east = 9.0;
                else if (z == 33)
                    east = 21.0;
                else if (z == 35)
                    east = 33.0;
            }
            if (east >= -180.0 && e.west - 6.0 <= east && east <= e.east + 6.0)
                lines.push_back(meridianLine(east, bottom, top, 0.5, 2));
        }
    }
    for (const double edge : kBandEdges)
        if (edge >= e.south && edge <= e.north)
            lines.push_back(parallelLine(edge, std::max(-180.0, e.west), std::min(180.0, e.east), 0.5, 2));
    return lines;
}

namespace {

// A line of constant easting (or northing) in one zone, cut where it leaves
// the zone's six degrees of longitude.
void utmLine(int zone, bool northern, bool constantEasting, double fixed, double from, double to, double step, int kind,
             const std::string &label, std::vector<GridLine> &out)
{
    const double w = (zone - 1) * 6.0 - 180.0;
    const Sampling s = sampling(from, to, step);
    GridLine piece;
    piece.kind = kind;
    // Emits the piece gathered so far and starts a new one. A single point makes no line and is
    // dropped; the kind must be set again because the piece is replaced.
    const auto flush = [&] {
        if (piece.points.size() >= 2) {
            piece.label = label;
            piece.vertical = constantEasting;
            out.push_back(std::move(piece));
        }
        piece = GridLine{};
        piece.kind = kind;
    };
    for (int i = 0; i < s.count; ++i) {
        const double v = from + i * (to - from) / s.divisor;
        const vesk::geo::LatLon ll =
            constantEasting ? vesk::geo::utmToLatLon(zone, northern, fixed, v) : vesk::geo::utmToLatLon(zone, northern, v, fixed);
        // The negated test also rejects a NaN longitude, and the tolerance keeps samples lying on
        // the zone edge. Cuts happen at samples, so a piece may end up to one step short of the
        // edge.
        if (!(ll.lon >= w - 1e-9 && ll.lon <= w + 6.0 + 1e-9) || !std::isfinite(ll.lat)) {
            flush();
            continue;
        }
        piece.points.emplace_back(ll.lon, ll.lat);
    }
    flush();
}

} // namespace

void utmZoneGrid(const ViewExtent &e, double lat, double interval, int kind, std::vector<GridLine> &out)
{
    // Zone number from longitude: 10 degrees gives floor(190 / 6) + 1 = 32. Clamping to 1 .. 60
    // drops the parts of an unwrapped extent beyond 180 degrees.
    const int first = std::max(int(std::floor((e.west + 180.0) / 6.0)) + 1, 1);
    const int last = std::min(int(std::floor((e.east + 180.0) / 6.0)) + 1, 60);
    const bool northern = lat >= 0.0;
    const double step = interval / 8.0;
    for (int z = first; z <= last; ++z) {
        const double w = (z - 1) * 6.0 - 180.0;
        const double m = std::max(w, e.west);
        const double o = std::min(w + 6.0, e.east);
        if (m >= o)
            continue;
        // Bounds of easting and northing over nine places: corners, edge middles and centre.
        // Parallels and meridians are curved in UTM, so corners alone could miss the lowest or
        // highest value.
        double a = INFINITY, b = -INFINITY, c = INFINITY, d = -INFINITY;
        for (const double plat : {e.south, (e.south + e.north) / 2.0, e.north})
            for (const double plon : {m, (m + o) / 2.0, o}) {
                const vesk::geo::UtmMetres p = vesk::geo::latLonToUtm(plat, plon, z);
                // Northings continue across the equator in the hemisphere
                // of the view, so a view over the equator keeps its grid.
                double northing = p.northing;
                // Southern northings count up to 10 000 000 m at the equator. Seen from the north,
                // 9 900 000 thus becomes -100 000 and joins the northern values without a jump.
                if (northern && plat < 0.0)
                    northing -= vesk::geo::kUtmFalseNorthingSouth;
                else if (!northern && plat >= 0.0)
                    northing += vesk::geo::kUtmFalseNorthingSouth;
                a = std::min(a, p.easting);
                b = std::max(b, p.easting);
                c = std::min(c, northing);
                d = std::max(d, northing);
            }
        // The bounds are widened outwards to grid multiples: at 10 km, eastings 503 200 to 541 700
        // become 500 000 to 550 000.
        const double f = std::floor(a / interval) * interval;
        const double g = std::ceil(b / interval) * interval;
        const double h = std::floor(c / interval) * interval;
        const double top = std::ceil(d / interval) * interval;
        if (!std::isfinite(f) || !std::isfinite(g) || !std::isfinite(h) || !std::isfinite(top))
            continue;
        // Counts intervals rather than lines, and bounds the work before any line is made.
        if (std::round((g - f) / interval) > 80.0 || std::round((top - h) / interval) > 80.0)
            continue;
        // Lines run over the full widened rectangle; utmLine trims what lies outside the zone.
        for (const double x : stepsFrom(f, g, interval, 1e-6))
            utmLine(z, northern, true, x, h, top, step, kind, formatUtmLabel(x, interval, "E"), out);
        for (const double y : stepsFrom(h, top, interval, 1e-6))
            utmLine(z, northern, false, y, f, g, step, kind, formatUtmLabel(y, interval, "N"), out);
    }
}

std::vector<GridLine> utmGridLines(double lat, double lon, double range)
{
    if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(range))
        return {};
    const ViewExtent e = viewExtent(lat, lon, range);
    std::vector<GridLine> lines = utmZoneLines(e);
    if (!e.whole && std::abs(lat) < 84.0) {
        // The grids add up, so a range of 3 km gets all three. The box is about five ranges high,
        // which makes roughly 25 intervals at each of these limits.
        if (range < 500'000.0)
            utmZoneGrid(e, lat, 100'000.0, 1, lines);
        if (range < 50'000.0)
            utmZoneGrid(e, lat, 10'000.0, 0, lines);
        if (range < 5'000.0)
            utmZoneGrid(e, lat, 1'000.0, 0, lines);
    }
    return lines;
}

// Walks the chain once and offers inside points and border crossings as candidates. The smallest y
// wins for vertical lines, the smallest x for others; on a tie the earlier candidate stays.
std::optional<LabelSpot> placeGridLabel(const std::vector<std::optional<LabelSpot>> &projected, bool vertical, double width,
                                        double height)
{
    const auto inside = [&](const LabelSpot &p) { return p.x >= 0.0 && p.x <= width && p.y >= 0.0 && p.y <= height; };
    std::optional<LabelSpot> best;
    const auto offer = [&](const LabelSpot &c) {
        if (!best || (vertical ? c.y < best->y : c.x < best->x))
            best = c;
    };
    std::optional<LabelSpot> previous;
    for (const auto &current : projected) {
        if (!current) {
            // Forgetting the last point prevents a crossing from being computed across a gap in
            // the projection.
            previous.reset();
            continue;
        }
        const bool in = inside(*current);
        if (previous && inside(*previous) != in) {
            // p is the inside end and q the outside end, so t grows outwards and the smallest t is
            // where the line leaves the viewport. On 800 × 600, from (700, 300) to (900, 700), the
            // right edge gives 0.5 and the bottom 0.75, so the crossing is (800, 500).
            const LabelSpot p = in ? *current : *previous;
            const LabelSpot q = in ? *previous : *current;
            double t = 1.0;
            const auto border = [&](double pa, double qa, double edge) {
                // Skips a border the segment runs parallel to, which would divide by zero.
                if (qa != pa && std::min(pa, qa) <= edge && edge <= std::max(pa, qa))
                    t = std::min(t, (edge - pa) / (qa - pa));
            };
            border(p.x, q.x, 0.0);
            border(p.x, q.x, width);
            border(p.y, q.y, 0.0);
            border(p.y, q.y, height);
            offer(LabelSpot{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
        }
        if (in)
            offer(*current);
        previous = current;
    }
    return best;
}

} // namespace vesk::map::engine

// The vector tile painter's geometry: polylines and rings cut to a box, the
// longest straight run of a line, and lines cut into dashes.
#include "map/overlays/vector/VectorTilePainter.h"
#include "map/overlays/vector/VectorTilePainting.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::overlays {

using vesk::map::overlays::painting::kPi;

namespace {

// Liang-Barsky: the parameter interval of segment a→b inside the box.
bool clipSegment(PixelPoint a, PixelPoint b, double lo, double hi, double &t0, double &t1)
{
    // For a = (-10, 5), b = (10, 5) and a box from 0 to 8, the left side raises t0 to 10 / 20 =
    // 0.5 and the right side lowers t1 to 18 / 20 = 0.9.
    t0 = 0.0;
    t1 = 1.0;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - lo, hi - a.x, a.y - lo, hi - a.y};
    for (int i = 0; i < 4; ++i) {
        // The segment is parallel to this side: it is either wholly outside or not limited by it,
        // and dividing by zero is avoided.
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        // Equal values pass, so a segment that only touches the box yields a single point.
        if (t0 > t1)
            return false;
    }
    return true;
}

PixelPoint lerp(PixelPoint a, PixelPoint b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

} // namespace

std::vector<std::vector<PixelPoint>> clipPolyline(std::span<const PixelPoint> line, double lo, double hi)
{
    std::vector<std::vector<PixelPoint>> pieces;
    std::vector<PixelPoint> current;
    // Ends the current piece; a lone point is dropped, so returned pieces have at least two
    // points. The clear also puts the moved-from vector back into a known state.
    const auto flush = [&] {
        if (current.size() >= 2)
            pieces.push_back(std::move(current));
        current.clear();
    };
    for (size_t i = 1; i < line.size(); ++i) {
        double t0, t1;
        if (!clipSegment(line[i - 1], line[i], lo, hi, t0, t1)) {
            flush();
            continue;
        }
        const PixelPoint a = lerp(line[i - 1], line[i], t0), b = lerp(line[i - 1], line[i], t1);
        // A t0 above zero means the segment enters from outside, so it cannot continue the
        // previous piece. Otherwise its start is already the last point of `current`.
        if (current.empty() || t0 > 0.0) {
            flush();
            current.push_back(a);
        }
        current.push_back(b);
        // The segment leaves the box before its end, so the piece stops at the border.
        if (t1 < 1.0)
            flush();
    }
    flush();
    return pieces;
}

std::vector<PixelPoint> clipRing(std::span<const PixelPoint> ring, double lo, double hi)
{
    std::vector<PixelPoint> out(ring.begin(), ring.end());
    // Sutherland-Hodgman against the four sides.
    for (int side = 0; side < 4 && !out.empty(); ++side) {
        const auto inside = [&](PixelPoint p) {
            switch (side) {
            case 0: return p.x >= lo;
            case 1: return p.x <= hi;
            case 2: return p.y >= lo;
            default: return p.y <= hi;
            }
        };
        // Called only for points on different sides of the edge, so the divisor is not zero. The
        // cut coordinate is set to the edge exactly, so rounding cannot leave the point just
        // outside.
        const auto cross = [&](PixelPoint a, PixelPoint b) {
            const double edge = (side == 0 || side == 2) ? lo : hi;
            const double t = (side < 2) ? (edge - a.x) / (b.x - a.x) : (edge - a.y) / (b.y - a.y);
            PixelPoint p = lerp(a, b, t);
            if (side < 2)
                p.x = edge;
            else
                p.y = edge;
            return p;
        };
        std::vector<PixelPoint> next;
        next.reserve(out.size() + 4);
        for (size_t i = 0; i < out.size(); ++i) {
            // The modulo joins the last point to the first, so the ring need not repeat its first
            // point.
            const PixelPoint a = out[i], b = out[(i + 1) % out.size()];
            const bool ina = inside(a), inb = inside(b);
            if (ina)
                next.push_back(a);
            // Cutting the square (0,0), (10,0), (10,10), (0,10) at x ≤ 6 gives (0,0), (6,0),
            // (6,10), (0,10).
            if (ina != inb)
                next.push_back(cross(a, b));
        }
        out = std::move(next);
    }
    return out;
}

StraightRun longestStraightRun(std::span<const PixelPoint> line)
{
    StraightRun best;
    if (line.size() < 2)
        return best;
    PixelPoint runStart = line[0];
    double runLength = 0.0, heading = 0.0;
    bool haveHeading = false;
    for (size_t i = 1; i < line.size(); ++i) {
        const PixelPoint a = line[i - 1], b = line[i];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        // Repeated points have no heading and would break a run for no reason.
        if (!(length > 0))
            continue;
        const double h = std::atan2(b.y - a.y, b.x - a.x);
        if (haveHeading) {
            // Headings wrap at ±π: 3.1 and -3.1 differ by 6.2, which is a turn of only about 0.08.
            double turn = std::fmod(std::abs(h - heading), 2 * kPi);
            if (turn > kPi)
                turn = 2 * kPi - turn;
            // A turn above 0.45 radians, about 26 degrees, starts a new run at the corner. Only
            // neighbouring segments are compared, so a gentle curve counts as one run however far
            // it bends in total.
            if (turn > 0.45) {
                runStart = a;
                runLength = 0.0;
            }
        }
        heading = h;
        haveHeading = true;
        runLength += length;
        // The comparison is strict, so the first of equally long runs wins.
        if (runLength > best.length)
            best = {runStart, b, runLength};
    }
    return best;
}

std::vector<std::vector<PixelPoint>> cutDashes(std::span<const PixelPoint> line, std::span<const double> dashes, double lo,
                                               double hi, size_t &budget)
{
    std::vector<std::vector<PixelPoint>> pieces;
    if (line.size() < 2 || dashes.empty())
        return pieces;
    double period = 0.0;
    for (double d : dashes)
        period += d;
    // Entry, remaining length and drawn state carry over from segment to segment, so the pattern
    // runs on around corners.
    size_t entry = 0;
    double remaining = dashes[0];
    bool drawn = true;
    std::vector<PixelPoint> current;
    const auto flush = [&] {
        if (current.size() >= 2)
            pieces.push_back(std::move(current));
        current.clear();
    };
    // `drawn` flips on its own, apart from the entry's index, so a single entry of 3 gives 3 drawn
    // and 3 gap.
    const auto step = [&] {
        entry = (entry + 1) % dashes.size();
        remaining = dashes[entry];
        drawn = !drawn;
    };
    // Carries the pattern over `distance` without cutting: whole periods are
    // dropped (an even entry count keeps drawn and gap in step; an odd one
    // flips them each period).
    const auto carry = [&](double distance) {
        // With dashes 4 and 2, carrying 21 from the start uses up the first dash (17 left), drops
        // two periods of 6 (5 left), passes the gap of 2 (3 left) and ends in a dash with 1
        // remaining.
        if (distance < remaining) {
            remaining -= distance;
            return;
        }
        distance -= remaining;
        step();
        if (period > 0 && distance > period) {
            const double periods = std::floor(distance / period);
            distance -= periods * period;
            if (dashes.size() % 2 == 1 && std::fmod(periods, 2.0) == 1.0)
                drawn = !drawn;
        }
        // Less than about one period is left here; the guard bounds the loop should rounding leave
        // more.
        for (size_t guard = 0; distance >= remaining && guard <= 2 * dashes.size() + 2; ++guard) {
            distance -= remaining;
            step();
        }
        remaining -= std::min(distance, remaining);
    };
    for (size_t i = 1; i < line.size(); ++i) {
        const PixelPoint a = line[i - 1], b = line[i];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (!(length > 0) || !std::isfinite(length))
            continue;
        double t0 = 0.0, t1 = 0.0;
        if (!clipSegment(a, b, lo, hi, t0, t1)) {
            // The unseen part moves the pattern on without spending budget, so dashes inside the
            // box sit where they would without clipping.
            flush();
            carry(length);
            continue;
        }
        if (t0 > 0.0) {
            flush();
            carry(t0 * length);
        }
        const PixelPoint start = lerp(a, b, t0), end = lerp(a, b, t1);
        if (current.empty() && drawn)
            current.push_back(start);
        double left = (t1 - t0) * length;
        // A unit direction along the segment; the tiny floor avoids dividing by zero when the
        // clipped part is a single point.
        const double dx = (end.x - start.x) / std::max(left, 1e-300), dy = (end.y - start.y) / std::max(left, 1e-300);
        PixelPoint at = start;
        // For a segment of 10 and dashes 4 and 2, this cuts at 4 and 6 and leaves 4 for the final
        // dash. As the test is strict, a dash that ends exactly on a vertex is closed at the start
        // of the next segment.
        while (remaining < left) {
            if (budget == 0) {
                // Past the budget the rest of this stretch is drawn solid.
                if (current.empty())
                    current.push_back(at);
                drawn = true;
                // More than the stretch needs, so the code below runs it through to its end as one
                // drawn piece.
                remaining = left + 1.0;
                break;
            }
            --budget;
            at = {at.x + dx * remaining, at.y + dy * remaining};
            left -= remaining;
            if (drawn) {
                current.push_back(at);
                flush();
            } else {
                // `current` is empty during a gap, so the gap's end becomes the first point of the
                // next dash.
                current.push_back(at);
            }
            step();
        }
        if (drawn)
            current.push_back(end);
        remaining -= left;
        // Past the border the piece ends, and the pattern is carried over the hidden rest of the
        // segment.
        if (t1 < 1.0) {
            flush();
            carry((1.0 - t1) * length);
        }
    }
    flush();
    return pieces;
}

} // namespace vesk::map::overlays

#pragma once

// The marks a layer of well separated points leaves in a picture, and where
// a camera looking down on the WGS84 ellipsoid puts each point, worked out
// here with plain formulas of its own (not the engine's code), so that a
// picture can be held to the positions of its points:
// - findPointMarks: the groups of touching pixels that differ from the
//   picture beneath them (the same view without the layer, or one colour),
//   each with its centre weighted by how much its pixels differ;
// - LookDownView: a camera that looks at a target on the ellipsoid from a
//   range along its forward direction, tilted `pitch` degrees below the
//   horizon (-90 straight down), heading north, a perspective of a vertical
//   field of view over the picture;
// - lookDownGrid and pointsGeoJson: a grid of points around a view's target
//   a given number of pixels apart, and the GeoJSON file of them;
// - matchMarks: which mark each expected position has within reach, the
//   points without one, the marks no point has, and the distances.
// Positions are continuous picture coordinates: pixel (i, j) covers
// [i, i + 1) x [j, j + 1), so its centre is (i + 0.5, j + 0.5); y grows
// downwards.

#include <QImage>
#include <QRect>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

struct PointMark {
    double x = 0.0; // centre, relative to the searched area's top left corner
    double y = 0.0;
    int pixels = 0;
};

namespace detail {

inline int channelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// `beneath(x, y)` is the colour of the picture without the marks.
template <typename Beneath>
std::vector<PointMark> findMarks(const QImage &picture, const QRect &area, int threshold, const Beneath &beneath)
{
    const QRect inside = area.intersected(picture.rect());
    const int w = inside.width();
    const int h = inside.height();
    std::vector<int> difference(std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int px = inside.left() + x;
            const int py = inside.top() + y;
            difference[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                channelDifference(picture.pixel(px, py), beneath(px, py));
        }
    std::vector<char> seen(difference.size(), 0);
    std::vector<PointMark> marks;
    std::vector<int> stack;
    for (int start = 0; start < int(difference.size()); ++start) {
        if (seen[std::size_t(start)] || difference[std::size_t(start)] < threshold)
            continue;
        double weight = 0.0, sx = 0.0, sy = 0.0;
        int pixels = 0;
        seen[std::size_t(start)] = 1;
        stack.assign(1, start);
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            const int x = at % w;
            const int y = at / w;
            const double d = difference[std::size_t(at)];
            weight += d;
            sx += d * (x + 0.5);
            sy += d * (y + 0.5);
            ++pixels;
            const int next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
            for (const auto &n : next) {
                if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h)
                    continue;
                const int k = n[1] * w + n[0];
                if (!seen[std::size_t(k)] && difference[std::size_t(k)] >= threshold) {
                    seen[std::size_t(k)] = 1;
                    stack.push_back(k);
                }
            }
        }
        marks.push_back({sx / weight + (inside.left() - area.left()), sy / weight + (inside.top() - area.top()), pixels});
    }
    return marks;
}

} // namespace detail

// The marks in `area` of `picture` where it differs from `beneath` (the
// same view without the layer) by at least `threshold` in some channel.
inline std::vector<PointMark> findPointMarks(const QImage &picture, const QImage &beneath, const QRect &area, int threshold = 24)
{
    if (picture.size() != beneath.size())
        return {};
    return detail::findMarks(picture, area, threshold, [&beneath](int x, int y) { return beneath.pixel(x, y); });
}

// The same over ground of one colour.
inline std::vector<PointMark> findPointMarks(const QImage &picture, QRgb beneath, const QRect &area, int threshold = 24)
{
    return detail::findMarks(picture, area, threshold, [beneath](int, int) { return beneath; });
}

struct ScreenPoint {
    double x = 0.0;
    double y = 0.0;
};

// Earth-centred, Earth-fixed metres of a WGS84 latitude, longitude and
// height above the ellipsoid.
struct Ecef {
    double x = 0.0, y = 0.0, z = 0.0;
};
inline Ecef wgs84ToEcef(double latDegrees, double lonDegrees, double height = 0.0)
{
    constexpr double a = 6378137.0;
    constexpr double f = 1.0 / 298.257223563;
    constexpr double e2 = f * (2.0 - f);
    const double lat = latDegrees * M_PI / 180.0;
    const double lon = lonDegrees * M_PI / 180.0;
    const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    return {(n + height) * std::cos(lat) * std::cos(lon), (n + height) * std::cos(lat) * std::sin(lon),
            (n * (1.0 - e2) + height) * std::sin(lat)};
}

struct LookDownView {
    double lat = 0.0; // the target, on the ellipsoid
    double lon = 0.0;
    double range = 1000.0; // metres from the eye to the target
    double pitch = -90.0;  // degrees below the horizon
    double verticalFovDegrees = 30.0;
    int width = 1;
    int height = 1;

    // Ground metres a pixel spans at the middle of the picture.
    double metresPerPixel() const { return 2.0 * range * std::tan(verticalFovDegrees / 2.0 * M_PI / 180.0) / double(height); }

    // Where the point lands in the picture; nothing behind the eye.
    std::optional<ScreenPoint> screen(double pointLat, double pointLon, double pointHeight = 0.0) const
    {
        const double la = lat * M_PI / 180.0;
        const double lo = lon * M_PI / 180.0;
        // East, north and up at the target (up along the ellipsoid's normal).
        const double east[3] = {-std::sin(lo), std::cos(lo), 0.0};
        const double up[3] = {std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
        const double north[3] = {-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
        const double p = pitch * M_PI / 180.0;
        double forward[3];
        for (int i = 0; i < 3; ++i)
            forward[i] = up[i] * std::sin(p) + north[i] * std::cos(p);
        // The picture's up: right (east) crossed with forward.
        const double cameraUp[3] = {east[1] * forward[2] - east[2] * forward[1], east[2] * forward[0] - east[0] * forward[2],
                                    east[0] * forward[1] - east[1] * forward[0]};
        const Ecef target = wgs84ToEcef(lat, lon, 0.0);
        const Ecef point = wgs84ToEcef(pointLat, pointLon, pointHeight);
        const double d[3] = {point.x - (target.x - forward[0] * range), point.y - (target.y - forward[1] * range),
                             point.z - (target.z - forward[2] * range)};
        const auto dot = [](const double *u, const double *v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
        const double depth = dot(d, forward);
        if (!(depth > 0.0))
            return std::nullopt;
        const double tanY = std::tan(verticalFovDegrees / 2.0 * M_PI / 180.0);
        const double tanX = double(width) / double(height) * tanY;
        const double upLength = std::sqrt(dot(cameraUp, cameraUp));
        return ScreenPoint{double(width) / 2.0 * (1.0 + dot(d, east) / (depth * tanX)),
                           double(height) / 2.0 * (1.0 - dot(d, cameraUp) / upLength / (depth * tanY))};
    }
};

struct GeoPosition {
    double lat = 0.0;
    double lon = 0.0;
};

// A grid of `columns` x `rows` points `spacingPx` pixels apart at the middle
// of `view` (looking straight down) around its target. Each column sits a
// quarter pixel further north than the one before, so that the points fall
// on every fraction of a pixel.
inline std::vector<GeoPosition> lookDownGrid(const LookDownView &view, int columns, int rows, double spacingPx)
{
    std::vector<GeoPosition> points;
    const double metresPerPixel = view.metresPerPixel();
    const double metresPerDegreeLat = 111132.0;
    const double metresPerDegreeLon = 111320.0 * std::cos(view.lat * M_PI / 180.0);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const double north = ((j - (rows - 1) / 2.0) * spacingPx + 0.25 * i) * metresPerPixel;
            const double east = (i - (columns - 1) / 2.0) * spacingPx * metresPerPixel;
            points.push_back({view.lat + north / metresPerDegreeLat, view.lon + east / metresPerDegreeLon});
        }
    return points;
}

// A GeoJSON feature collection of the points, each with its index as "n";
// numbers written without the locale, to nine decimals (0.1 mm).
inline std::string pointsGeoJson(const std::vector<GeoPosition> &points)
{
    std::string text = "{\"type\":\"FeatureCollection\",\"features\":[";
    char number[40];
    const auto put = [&](double v) {
        text.append(number, std::to_chars(number, number + sizeof number, v, std::chars_format::fixed, 9).ptr);
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
        text += i > 0 ? ",{" : "{";
        text += "\"type\":\"Feature\",\"properties\":{\"n\":" + std::to_string(i) +
                "},\"geometry\":{\"type\":\"Point\",\"coordinates\":[";
        put(points[i].lon);
        text += ',';
        put(points[i].lat);
        text += "]}}";
    }
    return text + "]}";
}

struct MarkMatching {
    int points = 0;  // positions looked for
    int matched = 0; // positions with a mark within reach that no other position is nearer
    int missing = 0; // positions with no mark of their own within reach
    int extra = 0;   // marks that no position took
    double worstPx = 0.0;
    double meanPx = 0.0;
    int worstPoint = -1;
    std::vector<int> markOf; // per position, the index of its mark or -1

    std::string text() const
    {
        char line[200];
        std::snprintf(line, sizeof line,
                      "%d points: %d matched, %d missing, %d extra marks; worst %.3f px (point %d), mean %.3f px", points,
                      matched, missing, extra, worstPx, worstPoint, meanPx);
        return line;
    }
};

// Gives each expected position the nearest mark within `reach` pixels;
// a mark nearest to two positions goes to the nearer, and the other is
// missing (two points drawn as one mark are not two points drawn).
inline MarkMatching matchMarks(const std::vector<std::optional<ScreenPoint>> &expected, const std::vector<PointMark> &marks,
                               double reach)
{
    MarkMatching m;
    m.points = int(expected.size());
    m.markOf.assign(expected.size(), -1);
    std::vector<int> owner(marks.size(), -1);
    std::vector<double> ownerDistance(marks.size(), 0.0);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!expected[i])
            continue;
        int best = -1;
        double bestDistance = reach;
        for (std::size_t k = 0; k < marks.size(); ++k) {
            const double d = std::hypot(marks[k].x - expected[i]->x, marks[k].y - expected[i]->y);
            if (d <= bestDistance) {
                best = int(k);
                bestDistance = d;
            }
        }
        if (best < 0)
            continue;
        if (owner[std::size_t(best)] >= 0) {
            if (ownerDistance[std::size_t(best)] <= bestDistance)
                continue;
            m.markOf[std::size_t(owner[std::size_t(best)])] = -1;
        }
        owner[std::size_t(best)] = int(i);
        ownerDistance[std::size_t(best)] = bestDistance;
        m.markOf[i] = best;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const int k = m.markOf[i];
        if (k < 0) {
            ++m.missing;
            continue;
        }
        ++m.matched;
        const double d = std::hypot(marks[std::size_t(k)].x - expected[i]->x, marks[std::size_t(k)].y - expected[i]->y);
        sum += d;
        if (d > m.worstPx) {
            m.worstPx = d;
            m.worstPoint = int(i);
        }
    }
    for (const int o : owner)
        m.extra += o < 0 ? 1 : 0;
    m.meanPx = m.matched > 0 ? sum / m.matched : 0.0;
    return m;
}

} // namespace vesk::test

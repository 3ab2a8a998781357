/*
 * Moves a measurement through its states and words the prompts and read-outs for it. start gives
 * an active value; addPoint, undo and finish each copy the current one, change the copy only while
 * it is active and unfinished, and return it, so a refused step yields an unchanged copy. Text is
 * worked out from the points at each call and nothing is cached. Magnetic bearings are the true
 * bearing less the declination at the point the line starts from.
 */
#include "geo/Measurement.h"

#include "geo/Geodesy.h"
#include "base/JsNumber.h"
#include "geo/MagneticModel.h"
#include "geo/UnitText.h"

namespace vesk::geo {

using namespace vesk::base;

namespace {

constexpr const char *kDegree = "\xC2\xB0";

const char *modeNoun(MeasureMode mode)
{
    switch (mode) {
    case MeasureMode::Area: return "area";
    case MeasureMode::Profile: return "profile";
    default: return "measurement";
    }
}

std::string pointCount(size_t count) { return std::to_string(count) + (count == 1 ? " point" : " points"); }

} // namespace

int measurePointsNeeded(MeasureMode mode) { return mode == MeasureMode::Area ? 3 : 2; }

Measurement Measurement::start(MeasureMode mode)
{
    Measurement m;
    m.mode = mode;
    m.active = true;
    return m;
}

Measurement Measurement::addPoint(const LatLon &point) const
{
    Measurement next = *this;
    if (!active || finished)
        return next;
    next.points.push_back(point);
    // Other modes stay open however many points they hold, until finish is called.
    next.finished = mode == MeasureMode::BearingLine && next.points.size() == 2;
    return next;
}

Measurement Measurement::undo() const
{
    Measurement next = *this;
    if (!active || finished || points.empty())
        return next;
    next.points.pop_back();
    return next;
}

Measurement Measurement::finish() const
{
    Measurement next = *this;
    // With too few points the copy stays open, so the user can go on adding.
    if (active && !finished && static_cast<int>(points.size()) >= measurePointsNeeded(mode))
        next.finished = true;
    return next;
}

std::string Measurement::prompt() const
{
    if (!active || finished)
        return {};
    // A bearing line finishes at its second point, so here it holds none or one and needs no
    // count.
    if (mode == MeasureMode::BearingLine)
        return points.empty() ? "Click the start point for the bearing line" : "Now click the second point";
    const std::string noun = modeNoun(mode);
    if (points.empty())
        return "Click to add points \xC2\xB7 Double-click to finish the " + noun;
    const int needed = measurePointsNeeded(mode);
    const int count = static_cast<int>(points.size());
    if (count < needed) {
        // An area with one point reads "1 point", a dash, then "2 more for an area"; the other
        // nouns take "a".
        return pointCount(points.size()) + " \xE2\x80\x94 " + std::to_string(needed - count) + " more for " +
               (mode == MeasureMode::Area ? "an " : "a ") + noun;
    }
    return pointCount(points.size()) + " \xE2\x80\x94 double-click or Done to finish the " + noun;
}

std::optional<std::string> Measurement::totalText(bool metric, const vesk::base::Clock &clock) const
{
    if (!active)
        return std::nullopt;
    switch (mode) {
    case MeasureMode::Distance:
        if (points.size() < 2)
            return std::nullopt;
        // The live and the final figure come from the same sum; only the label changes.
        return std::string(finished ? "Total distance: " : "Distance: ") + formatDistance(polylineMetres(points), metric);
    case MeasureMode::BearingLine:
        if (points.size() < 2)
            return std::nullopt;
        // Declination varies from place to place; the one at the start point is used for the whole
        // line.
        return bearingReadout(points[0], points[1], magneticDeclination(points[0].lat, points[0].lon, clock), metric);
    case MeasureMode::Area:
        if (points.size() < 3)
            return std::nullopt;
        return formatAreaReadout(polygonAreaSquareMetres(points));
    // A profile has no total in words and gives the same empty result as too few points.
    case MeasureMode::Profile: break;
    }
    return std::nullopt;
}

std::optional<std::string> measureSegmentText(const std::vector<LatLon> &points, const LatLon &cursor, bool metric,
                                              const vesk::base::Clock &clock)
{
    if (points.empty())
        return std::nullopt;
    const LatLon &last = points.back();
    const double segment = greatCircleMetres(last, cursor);
    // The leg to the cursor is added here because the cursor is not yet one of the points.
    const double total = polylineMetres(points) + segment;
    const double trueNorth = initialBearing(last, cursor);
    // Declination is positive to the east and is therefore subtracted. A true bearing of 5 with 12
    // east gives -7, which wraps to 353.
    const double magneticNorth = normaliseDegrees360(trueNorth - magneticDeclination(last.lat, last.lon, clock));
    return "Seg: " + formatDistance(segment, metric) + "  Total: " + formatDistance(total, metric) +
           "  TN: " + jsToFixed(trueNorth, 0) + kDegree + "  MN: " + jsToFixed(magneticNorth, 0) + kDegree;
}

std::string bearingReadout(const LatLon &from, const LatLon &to, double declination, bool metric)
{
    const double bearing = initialBearing(from, to);
    const double magnetic = normaliseDegrees360(bearing - declination);
    return "True bearing: " + jsToFixed(bearing, 1) + kDegree + "  |  Magnetic: " + jsToFixed(magnetic, 1) + kDegree +
           "\nDistance: " + formatDistance(greatCircleMetres(from, to), metric);
}

} // namespace vesk::geo

/*
 * Turns map clicks and drags into one geometry at a time. Accepted ground positions gather in
 * m_points; click() either stores a position or, on the last one a fixed shape needs, builds the
 * geometry, while open-ended lines and areas wait for finish() and freehand strokes end with the
 * final boxDragged() call. All three hand over through complete(), which empties the tool before
 * it calls the callback. Between clicks, sketchPoints() joins m_points with m_hoverPoint into a
 * preview, and updateSketch() puts that on the shared surface.
 */
#include "app/workbench/tools/DrawInteraction.h"

#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/RangeRings.h"
#include "geoprocessing/engine/Simplify.h"

#include <cmath>
#include <cstddef>

namespace vesk::app::workbench {

namespace {

QString distanceText(double metres, bool metric) { return QString::fromStdString(vesk::geo::formatDistance(metres, metric)); }

// Whole degrees 000 … 359 of a bearing.
QString bearingText(double degrees)
{
    // Rounds before wrapping, so 359.6 becomes 360 and then 000; the added 360 brings negative
    // bearings into range, as -90 gives 270.
    long whole = std::lround(degrees);
    whole = ((whole % 360) + 360) % 360;
    return QStringLiteral("%1").arg(whole, 3, 10, QLatin1Char('0'));
}

} // namespace

DrawInteraction::DrawInteraction(std::shared_ptr<ToolSurface> surface, DrawKind kind, Finished onFinished)
    : m_surface(std::move(surface)), m_kind(kind), m_onFinished(std::move(onFinished))
{}

DrawInteraction::~DrawInteraction()
{
    // The surface is shared and may outlive this tool, so a half-drawn shape has to be taken off
    // it here.
    if (m_surface)
        m_surface->setSketch(std::nullopt);
}

QString DrawInteraction::hint() const
{
    const QString name = drawKindName(m_kind);
    const bool has = !m_points.empty();
    switch (m_kind) {
    case DrawKind::Point: return QStringLiteral("Point: click to place  ·  Esc to stop");
    case DrawKind::Line:
    case DrawKind::Buffer:
    case DrawKind::AssignmentLine:
        return has ? QStringLiteral("%1: click to add, double-click or Enter to finish").arg(name)
                   : QStringLiteral("%1: click to start").arg(name);
    case DrawKind::Polygon:
    case DrawKind::Highlight:
    case DrawKind::AssignmentArea:
        return m_points.size() >= 3 ? QStringLiteral("%1: double-click or Enter to close it").arg(name)
                                    : QStringLiteral("%1: click the corners").arg(name);
    case DrawKind::Rectangle:
        return has ? QStringLiteral("Rectangle: click the opposite corner") : QStringLiteral("Rectangle: click one corner");
    case DrawKind::Circle:
        if (!has)
            return QStringLiteral("Circle: click the center");
        if (m_hoverPoint)
            return QStringLiteral("Circle: radius %1 — click to set it")
                .arg(distanceText(vesk::gis::measures::haversineDistance(m_points.front(), *m_hoverPoint), m_surface->metric()));
        return QStringLiteral("Circle: click the edge");
    case DrawKind::FreehandLine:
    case DrawKind::FreehandArea: return QStringLiteral("%1: drag on the map to draw  ·  Esc to stop").arg(name);
    case DrawKind::RangeRings: return QStringLiteral("Range Rings: click the center");
    case DrawKind::BearingLine:
        if (!has)
            return QStringLiteral("Bearing Line: click the start");
        if (m_hoverPoint)
            return QStringLiteral("Bearing Line: %1° true, %2 — click to end it")
                .arg(bearingText(vesk::gis::measures::initialBearing(m_points.front(), *m_hoverPoint)),
                     distanceText(vesk::gis::measures::haversineDistance(m_points.front(), *m_hoverPoint), m_surface->metric()));
        return QStringLiteral("Bearing Line: click the end");
    case DrawKind::Sector:
        if (m_points.empty())
            return QStringLiteral("Sector: click the center");
        return m_points.size() == 1 ? QStringLiteral("Sector: click where the arc starts")
                                    : QStringLiteral("Sector: click where the arc ends");
    case DrawKind::Clue: return QStringLiteral("Clue: click where it was found  ·  Esc to stop");
    case DrawKind::ScentCone: return QStringLiteral("Scent Cone: click where the scent starts");
    }
    return name;
}

void DrawInteraction::click(const vesk::map::engine::GeoPoint &point, const QPointF &, Qt::KeyboardModifiers)
{
    // Both ways into m_points make this test first, since distances and bearings are worked out
    // straight from the stored values.
    if (!isFiniteGround(point))
        return;
    const vesk::gis::Coord c = geoPointToCoord(point);
    // A shape of a fixed number of clicks keeps the earlier ones and is
    // finished on the last.
    const auto onClickOf = [&](std::size_t clicks, const auto &finish) {
        // The current click counts although it is not stored yet. For a sector with three clicks,
        // sizes 0 and 1 give 1 < 3 and 2 < 3 and are kept; at size 2 the test 3 < 3 fails and the
        // passed finish runs, not the member function, with c as the third point.
        if (m_points.size() + 1 < clicks)
            m_points.push_back(c);
        else
            finish();
    };
    switch (m_kind) {
    case DrawKind::Point:
    case DrawKind::RangeRings:
    case DrawKind::Clue:
    case DrawKind::ScentCone: complete(vesk::gis::makePoint(c.lon, c.lat), 0.0); break;
    case DrawKind::Rectangle:
        onClickOf(2, [&] { complete(vesk::gis::makePolygon(rectangleRing(m_points.front(), c)), 0.0); });
        break;
    case DrawKind::Circle:
        onClickOf(2, [&] {
            const vesk::gis::Coord centre = m_points.front();
            const double r = vesk::gis::measures::haversineDistance(centre, c);
            // Uses the same circle() arguments as sketchPoints(), so the finished ring matches the
            // previewed one; a change here belongs there too.
            complete(vesk::gis::makePolygon(vesk::gis::measures::circle(centre.lon, centre.lat, r, 72)), r);
        });
        break;
    case DrawKind::BearingLine:
        onClickOf(2, [&] {
            const vesk::gis::Coord start = m_points.front();
            complete(vesk::gis::makeLine({start, c}), vesk::gis::measures::initialBearing(start, c));
        });
        break;
    case DrawKind::Sector:
        // The second click fixes both the radius and the starting bearing. The third gives a
        // bearing alone: how far it lies from the centre has no effect on the ring.
        onClickOf(3, [&] {
            const vesk::gis::Coord centre = m_points[0];
            const vesk::gis::Coord arcStart = m_points[1];
            const double r = vesk::gis::measures::haversineDistance(centre, arcStart);
            complete(vesk::gis::makePolygon(vesk::geoprocessing::sectorRing(centre.lon, centre.lat, r,
                                                                            vesk::gis::measures::initialBearing(centre, arcStart),
                                                                            vesk::gis::measures::initialBearing(centre, c), 48)),
                     r);
        });
        break;
    case DrawKind::FreehandLine:
    // Freehand strokes come through boxDragged(); a plain click adds no point.
    case DrawKind::FreehandArea: break;
    default: m_points.push_back(c); break;
    }
    updateSketch();
    notifyChanged();
}

void DrawInteraction::hover(const std::optional<vesk::map::engine::GeoPoint> &point)
{
    // A pointer over no usable ground must drop the old position, or the preview would keep
    // stretching to where the pointer last was.
    if (point && isFiniteGround(*point))
        m_hoverPoint = geoPointToCoord(*point);
    else
        m_hoverPoint.reset();
    if (m_points.empty())
        return;
    updateSketch();
    // These are the two kinds whose hint() quotes figures taken from the hover point, so their
    // text changes as the pointer moves.
    if (m_kind == DrawKind::Circle || m_kind == DrawKind::BearingLine)
        notifyChanged();
}

// A freehand stroke is sampled from one drag, so its points are not steps to be taken back singly.
bool DrawInteraction::canUndo() const { return !m_points.empty() && !isFreehandKind(m_kind); }

void DrawInteraction::undo()
{
    if (!canUndo())
        return;
    m_points.pop_back();
    updateSketch();
}

// Depends on the kind alone and can be true with nothing drawn; readyToFinish() tells whether
// enough points exist.
bool DrawInteraction::canFinish() const { return isLineKind(m_kind) || isAreaKind(m_kind); }

bool DrawInteraction::readyToFinish() const
{
    if (isLineKind(m_kind))
        return m_points.size() >= 2;
    if (isAreaKind(m_kind))
        return m_points.size() >= 3;
    return false;
}

void DrawInteraction::finish()
{
    if (!readyToFinish())
        return;
    if (isLineKind(m_kind)) {
        vesk::gis::Geometry g = vesk::gis::makeLine(m_points);
        // Measured in its own statement before the move: the order in which arguments are
        // evaluated is not fixed, so measuring inside the call could read a geometry already moved
        // from.
        const double length = vesk::gis::measures::lineLength(g);
        complete(std::move(g), length);
    } else {
        vesk::gis::Geometry g = vesk::gis::makePolygon(m_points);
        const double area = vesk::gis::measures::polygonArea(g);
        complete(std::move(g), area);
    }
    notifyChanged();
}

void DrawInteraction::cancel()
{
    m_points.clear();
    m_hoverPoint.reset();
    m_surface->setSketch(std::nullopt);
    m_surface->repaint();
}

bool DrawInteraction::wantsBoxDrag() const { return isFreehandKind(m_kind); }

void DrawInteraction::boxDragged(const QPointF &from, const QPointF &to, bool final, Qt::KeyboardModifiers)
{
    if (!isFreehandKind(m_kind))
        return;
    const double mpp = metresPerPixelOrDefault(*m_surface);
    // While the stroke is empty, the drag's start goes in first. If that spot has no ground, the
    // stroke begins at the first position that does.
    if (m_points.empty()) {
        const auto start = m_surface->pick(from);
        if (start && isFiniteGround(*start))
            m_points.push_back(geoPointToCoord(*start));
    }
    const auto end = m_surface->pick(to);
    if (end && isFiniteGround(*end)) {
        const vesk::gis::Coord c = geoPointToCoord(*end);
        // A new point has to lie more than two pixels from the last one, which keeps slow drags
        // from piling up points. At 10 metres per pixel that means more than 20 metres.
        if (m_points.empty() || vesk::gis::measures::haversineDistance(m_points.back(), c) > 2.0 * mpp)
            m_points.push_back(c);
    }
    updateSketch();
    if (!final)
        return;
    // The tolerance follows the zoom as well: at 10 metres per pixel it is 15 metres. Length and
    // area are taken after simplifying, so they belong to the geometry that is delivered.
    const double tolerance = 1.5 * mpp;
    if (m_kind == DrawKind::FreehandLine && m_points.size() >= 2) {
        vesk::gis::Geometry g = vesk::geoprocessing::simplify(vesk::gis::makeLine(m_points), tolerance);
        const double length = vesk::gis::measures::lineLength(g);
        complete(std::move(g), length);
    } else if (m_kind == DrawKind::FreehandArea && m_points.size() >= 3) {
        vesk::gis::Geometry g = vesk::geoprocessing::simplify(vesk::gis::makePolygon(m_points), tolerance);
        const double area = vesk::gis::measures::polygonArea(g);
        complete(std::move(g), area);
    } else {
        // Too short a stroke is dropped, or its points would become the beginning of the next
        // drag.
        m_points.clear();
        updateSketch();
    }
}

// With a hover point this is the shape the next click would lead to; without one it falls back to
// the bare points.
std::vector<vesk::gis::Coord> DrawInteraction::sketchPoints() const
{
    if (m_kind == DrawKind::Rectangle && m_points.size() == 1 && m_hoverPoint)
        return rectangleRing(m_points.front(), *m_hoverPoint);
    if (m_kind == DrawKind::Circle && m_points.size() == 1 && m_hoverPoint) {
        const auto &c = m_points.front();
        return vesk::gis::measures::circle(c.lon, c.lat, vesk::gis::measures::haversineDistance(c, *m_hoverPoint), 72);
    }
    if (m_kind == DrawKind::Sector && m_hoverPoint && !m_points.empty()) {
        const auto &c = m_points.front();
        if (m_points.size() == 1)
            return {c, *m_hoverPoint};
        return vesk::geoprocessing::sectorRing(c.lon, c.lat, vesk::gis::measures::haversineDistance(c, m_points[1]),
                                               vesk::gis::measures::initialBearing(c, m_points[1]),
                                               vesk::gis::measures::initialBearing(c, *m_hoverPoint), 48);
    }
    // Freehand strokes are left out because their points already follow the pointer.
    if (!isFreehandKind(m_kind) && !m_points.empty() && m_hoverPoint) {
        auto out = m_points;
        out.push_back(*m_hoverPoint);
        return out;
    }
    return m_points;
}

void DrawInteraction::updateSketch()
{
    const auto preview = sketchPoints();
    if (preview.empty()) {
        m_surface->setSketch(std::nullopt);
    } else {
        // A sector counts as closed from its second click on; before that its preview is the line
        // from the centre to the pointer, drawn open.
        const bool closed = isAreaKind(m_kind) || m_kind == DrawKind::Rectangle || m_kind == DrawKind::Circle ||
                            m_kind == DrawKind::FreehandArea || (m_kind == DrawKind::Sector && m_points.size() >= 2);
        const bool dots = isLineKind(m_kind) || isAreaKind(m_kind) || m_kind == DrawKind::BearingLine;
        m_surface->setSketch(makeSketch(closed ? kSketchRing : kSketchLine, toGeoPoints(preview), kDrawColour, dots));
    }
    m_surface->repaint();
}

void DrawInteraction::complete(vesk::gis::Geometry geometry, double measure)
{
    // Resets before the callback, so code run from it finds an empty tool ready for the next
    // shape. The geometry is passed by value and was built earlier, so clearing m_points cannot
    // touch it.
    m_points.clear();
    m_hoverPoint.reset();
    updateSketch();
    if (m_onFinished)
        m_onFinished(m_kind, std::move(geometry), measure);
}

} // namespace vesk::app::workbench

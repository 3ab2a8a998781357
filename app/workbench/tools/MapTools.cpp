/*
 * Backs the map tools with a live globe and supplies the small helpers they share. A tool talks to
 * a ToolSurface; the globe-backed one forwards each request to the view or its engine and falls
 * back to an empty or zero answer when these are gone. The free functions turn engine points into
 * GIS coordinates and back, build sketches, and check that a scale or a ground point is usable.
 */
#include "app/workbench/tools/MapTools.h"

#include "app/globe/GlobeView.h"

#include <cmath>

namespace vesk::app::workbench {

namespace {

class GlobeSurface final : public ToolSurface {
public:
    GlobeSurface(globe::GlobeView *view, bool metric) : m_view(view), m_metric(metric) {}

    void setSketch(std::optional<vesk::map::engine::Sketch> sketch) override
    {
        // The view can exist without an engine, so both are checked; without them the sketch is
        // dropped.
        if (m_view && m_view->engine())
            m_view->engine()->setSketch(std::move(sketch));
    }
    std::optional<vesk::map::engine::GeoPoint> pick(const QPointF &screen) override
    {
        if (!m_view || !m_view->engine())
            return std::nullopt;
        return m_view->engine()->pick(screen.x(), screen.y());
    }
    std::optional<QPointF> toScreen(const vesk::map::engine::GeoPoint &point) override
    {
        if (!m_view || !m_view->engine())
            return std::nullopt;
        const auto p = m_view->engine()->toScreen(point);
        if (!p)
            return std::nullopt;
        return QPointF(p->x, p->y);
    }
    // The 0.0 of a vanished view reads as an unknown scale, which metresPerPixelOrDefault
    // replaces.
    double metresPerPixel() const override { return m_view ? m_view->metresPerPixel() : 0.0; }
    bool metric() const override { return m_metric; }
    void repaint() override
    {
        if (m_view)
            m_view->update();
    }

private:
    QPointer<globe::GlobeView> m_view;
    bool m_metric;
};

} // namespace

std::shared_ptr<ToolSurface> globeSurface(globe::GlobeView *view, bool metric)
{
    return std::make_shared<GlobeSurface>(view, metric);
}

QString drawKindName(DrawKind kind)
{
    // Indexed by the enum's number, so the order must match DrawKind, and a new kind needs an
    // entry here and a higher bound below.
    static const char *const names[] = {
        "Point",        "Line",   "Polygon",   "Rectangle", "Circle",          "Freehand Line",   "Freehand Area", "Range Rings",
        "Bearing Line", "Sector", "Highlight", "Buffer",    "Assignment Line", "Assignment Area", "Clue",          "Scent Cone"};
    const int i = static_cast<int>(kind);
    if (i < 0 || i > 15)
        return {};
    return QString::fromUtf8(names[i]);
}

bool isLineKind(DrawKind kind) { return kind == DrawKind::Line || kind == DrawKind::Buffer || kind == DrawKind::AssignmentLine; }

bool isAreaKind(DrawKind kind)
{
    return kind == DrawKind::Polygon || kind == DrawKind::Highlight || kind == DrawKind::AssignmentArea;
}

bool isFreehandKind(DrawKind kind) { return kind == DrawKind::FreehandLine || kind == DrawKind::FreehandArea; }

vesk::map::engine::Sketch makeSketch(int32_t mode, std::vector<vesk::map::engine::GeoPoint> points,
                                     vesk::map::engine::Rgba colour, bool showVertices)
{
    vesk::map::engine::Sketch sketch;
    sketch.kind = mode;
    sketch.points = std::move(points);
    sketch.colour = colour;
    sketch.vertexMarkers = showVertices;
    return sketch;
}

vesk::gis::Coord geoPointToCoord(const vesk::map::engine::GeoPoint &point)
{
    vesk::gis::Coord c;
    c.lon = point.lon;
    c.lat = point.lat;
    return c;
}

std::vector<vesk::map::engine::GeoPoint> toGeoPoints(const std::vector<vesk::gis::Coord> &coords)
{
    std::vector<vesk::map::engine::GeoPoint> out;
    out.reserve(coords.size());
    // GeoPoint takes latitude first while Coord takes longitude first, so the two swap places
    // here.
    for (const auto &c : coords)
        out.push_back(vesk::map::engine::GeoPoint{c.lat, c.lon, std::nullopt});
    return out;
}

double metresPerPixelOrDefault(const ToolSurface &surface)
{
    const double mpp = surface.metresPerPixel();
    // NaN fails the first comparison and infinity the second test, so both end at 10 just like 0
    // does.
    return (mpp > 0.0 && std::isfinite(mpp)) ? mpp : 10.0;
}

std::vector<vesk::gis::Coord> rectangleRing(const vesk::gis::Coord &a, const vesk::gis::Coord &b)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Goes round the box: a = (10, 50) and b = (12, 51) give (10, 50), (12, 50), (12, 51), (10,
    // 51). The third value is NaN because no height is known.
    return {{a.lon, a.lat, nan}, {b.lon, a.lat, nan}, {b.lon, b.lat, nan}, {a.lon, b.lat, nan}};
}

bool isFiniteGround(const vesk::map::engine::GeoPoint &point)
{
    // Longitudes up to 360 either way pass, so both the -180 to 180 and the 0 to 360 convention
    // are accepted.
    return std::isfinite(point.lat) && std::isfinite(point.lon) && std::abs(point.lat) <= 90.0 && std::abs(point.lon) <= 360.0;
}

} // namespace vesk::app::workbench

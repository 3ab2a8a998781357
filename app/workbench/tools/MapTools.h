#pragma once

#include "app/globe/GlobeFwd.h"
#include "app/workbench/panes/IdentifyPane.h" // Hit: one feature under a click
#include "gis/Geometry.h"
#include "map/engine/facade/MapFacade.h"

#include <QPointF>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::app::workbench {

// What the map tools need of the globe they work on: the sketch, picking
// and projecting, the ground scale, the unit setting and a repaint. The
// globe-backed surface is globeSurface; tests hand in a recording one.
class ToolSurface {
public:
    virtual ~ToolSurface() = default;
    // Replaces the tool's working geometry on the map; empty removes it.
    virtual void setSketch(std::optional<vesk::map::engine::Sketch> sketch) = 0;
    // The ground under a widget pixel; empty over the sky.
    virtual std::optional<vesk::map::engine::GeoPoint> pick(const QPointF &screen) = 0;
    // The widget pixel of a ground point; empty behind the horizon.
    virtual std::optional<QPointF> toScreen(const vesk::map::engine::GeoPoint &point) = 0;
    // Ground metres per pixel at the view centre; 0 or less when unknown.
    virtual double metresPerPixel() const = 0;
    // The user's unit system for distance texts.
    virtual bool metric() const = 0;
    virtual void repaint() = 0;
};

// The surface of a globe widget. It keeps a guarded pointer: once the globe
// is gone the surface picks nothing and draws nothing.
std::shared_ptr<ToolSurface> globeSurface(vesk::app::globe::GlobeView *view, bool metric = true);

// What the draw tool draws. The numbers are the palette's order.
enum class DrawKind : int {
    Point = 0,
    Line = 1,
    Polygon = 2,
    Rectangle = 3,
    Circle = 4,
    FreehandLine = 5,
    FreehandArea = 6,
    RangeRings = 7,
    BearingLine = 8,
    Sector = 9,
    Highlight = 10,
    Buffer = 11,
    AssignmentLine = 12,
    AssignmentArea = 13,
    Clue = 14,
    ScentCone = 15,
};

// The display name of a kind; empty outside 0 … 15.
QString drawKindName(DrawKind kind);
// Line, Buffer, Assignment Line.
bool isLineKind(DrawKind kind);
// Polygon, Highlight, Assignment Area.
bool isAreaKind(DrawKind kind);
bool isFreehandKind(DrawKind kind);

// The sketch colours of the tools (opaque).
inline constexpr vesk::map::engine::Rgba kDrawColour{0x22, 0xD3, 0xEE, 0xFF};
inline constexpr vesk::map::engine::Rgba kVertexColour{0xFA, 0xCC, 0x15, 0xFF};
inline constexpr vesk::map::engine::Rgba kRouteColour{0x25, 0x63, 0xEB, 0xFF};

// Sketch modes: dots only, an open line, a closed ring.
inline constexpr int32_t kSketchDots = 0;
inline constexpr int32_t kSketchLine = 1;
inline constexpr int32_t kSketchRing = 2;

vesk::map::engine::Sketch makeSketch(int32_t mode, std::vector<vesk::map::engine::GeoPoint> points,
                                     vesk::map::engine::Rgba colour, bool showVertices);

// Longitude and latitude of a ground point; the height is dropped.
vesk::gis::Coord geoPointToCoord(const vesk::map::engine::GeoPoint &point);
// Latitude and longitude copied, heights empty.
std::vector<vesk::map::engine::GeoPoint> toGeoPoints(const std::vector<vesk::gis::Coord> &coords);
// The surface's ground scale, or 10 when it has none.
double metresPerPixelOrDefault(const ToolSurface &surface);
// The four corners of the box spanned by a and b, a first, not closed.
std::vector<vesk::gis::Coord> rectangleRing(const vesk::gis::Coord &a, const vesk::gis::Coord &b);
// True when the coordinate is usable as a point on the ground.
bool isFiniteGround(const vesk::map::engine::GeoPoint &point);

} // namespace vesk::app::workbench

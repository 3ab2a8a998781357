#pragma once

#include "app/globe/MapInteraction.h"
#include "app/workbench/tools/MapTools.h"

#include <functional>

namespace vesk::app::workbench {

// Draws one geometry of a kind at a time: points, lines and areas by
// clicking, rectangles, circles, bearing lines and sectors by two or three
// clicks, freehand lines and areas by dragging. Each finished drawing goes to
// `onFinished(kind, geometry, measure)` (measure: length in metres for lines,
// area in square metres for areas, radius for circles and sectors, bearing
// for bearing lines, else 0); the tool then starts over and stays installed.
class DrawInteraction : public vesk::app::globe::MapInteraction {
public:
    using Finished = std::function<void(DrawKind, vesk::gis::Geometry, double)>;

    DrawInteraction(std::shared_ptr<ToolSurface> surface, DrawKind kind, Finished onFinished);
    ~DrawInteraction() override;

    QString hint() const override;
    void click(const vesk::map::engine::GeoPoint &point, const QPointF &screenPos, Qt::KeyboardModifiers modifiers) override;
    void hover(const std::optional<vesk::map::engine::GeoPoint> &point) override;
    bool canUndo() const override;
    void undo() override;
    bool canFinish() const override;
    bool readyToFinish() const override;
    void finish() override;
    void cancel() override;
    bool wantsBoxDrag() const override;
    void boxDragged(const QPointF &from, const QPointF &to, bool final, Qt::KeyboardModifiers modifiers) override;

    DrawKind kind() const { return m_kind; }
    const std::vector<vesk::gis::Coord> &points() const { return m_points; }

private:
    std::vector<vesk::gis::Coord> sketchPoints() const;
    void updateSketch();
    void complete(vesk::gis::Geometry geometry, double measure);

    std::shared_ptr<ToolSurface> m_surface;
    DrawKind m_kind;
    Finished m_onFinished;
    std::vector<vesk::gis::Coord> m_points;
    std::optional<vesk::gis::Coord> m_hoverPoint;
};

} // namespace vesk::app::workbench

#pragma once

#include "app/globe/MapInteraction.h"
#include "app/workbench/tools/MapTools.h"
#include "gis/FeatureSet.h"

#include <QPointer>

#include <cstdint>

namespace vesk::app {

class GisDocument;

// Reshapes one feature of a document layer: drag a vertex to move it, click
// near an edge to add one there, Shift-click a vertex to remove it. Every
// change is written straight into the document; undo steps back through the
// earlier geometries.
//
// The feature is known by its index and by the id it had when the tool
// opened: a change is written only to a feature of that id (found again when
// features before it went away); when it is gone the tool edits its copy
// alone. A ring that repeats its first coordinate at its end stays closed
// when that vertex moves or goes.
class EditVerticesInteraction : public MapInteraction {
public:
    struct VertexRef {
        std::size_t part = 0;
        std::size_t ring = 0;
        std::size_t vertex = 0;
        bool inPolygon = false;
        friend bool operator==(const VertexRef &, const VertexRef &) = default;
    };

    EditVerticesInteraction(GisDocument *document, std::shared_ptr<ToolSurface> surface, uint64_t layerId,
                            uint64_t featureIndex);
    ~EditVerticesInteraction() override;

    QString hint() const override;
    void click(const vesk::map::GeoPoint &point, const QPointF &screenPos, Qt::KeyboardModifiers modifiers) override;
    bool canUndo() const override { return !m_undoStack.empty(); }
    void undo() override;
    void cancel() override;
    bool wantsBoxDrag() const override { return true; }
    void boxDragged(const QPointF &from, const QPointF &to, bool final, Qt::KeyboardModifiers modifiers) override;

    const vesk::gis::Geometry &geometry() const { return m_geometry; }
    // The edited feature's index now (it follows the feature when features
    // before it are removed).
    uint64_t featureIndex() const { return m_featureIndex; }

    // Every vertex: each part's, then each polygon's rings in order.
    std::vector<VertexRef> vertexRefs() const;
    // The nearest vertex within `tolerancePixels` of a widget pixel; the
    // later of equally near ones; empty when none.
    std::optional<VertexRef> vertexAt(const QPointF &screen, double tolerancePixels) const;

private:
    std::vector<vesk::gis::Coord> *partOf(const VertexRef &ref);
    const std::vector<vesk::gis::Coord> *partOf(const VertexRef &ref) const;
    bool isClosedRing(const VertexRef &ref) const;
    void moveVertex(const VertexRef &ref, const vesk::gis::Coord &to);
    // The feature to write to, or null when it no longer exists.
    const vesk::gis::Feature *target();
    void commit();
    void updateSketch();

    QPointer<GisDocument> m_document;
    std::shared_ptr<ToolSurface> m_surface;
    uint64_t m_layerId;
    uint64_t m_featureIndex;
    std::optional<int64_t> m_featureId;
    vesk::gis::Geometry m_geometry;
    std::vector<vesk::gis::Geometry> m_undoStack;
    VertexRef m_dragVertex;
    bool m_dragging = false;
};

} // namespace vesk::app

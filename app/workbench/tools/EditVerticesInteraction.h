#pragma once

#include "app/globe/MapInteraction.h"
#include "app/workbench/tools/MapTools.h"
#include "gis/FeatureSet.h"
#include "gis/document/GisDocumentFwd.h"

#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace vesk::app::workbench {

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
class EditVerticesInteraction : public vesk::app::globe::MapInteraction {
public:
    struct VertexRef {
        std::size_t part = 0;
        std::size_t ring = 0;
        std::size_t vertex = 0;
        bool inPolygon = false;
        friend bool operator==(const VertexRef &, const VertexRef &) = default;
    };

    EditVerticesInteraction(vesk::gis::document::GisDocument *document, std::shared_ptr<ToolSurface> surface, uint64_t layerId,
                            uint64_t featureIndex);
    ~EditVerticesInteraction() override;

    QString hint() const override;
    void click(const vesk::map::engine::GeoPoint &point, const QPointF &screenPos, Qt::KeyboardModifiers modifiers) override;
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
    // One part or polygon ring of the edited geometry (the two are held in
    // different list types), used like a pointer to the list; null when the
    // reference is out of range.
    template <bool Const>
    class VertexList {
        using Ring = std::conditional_t<Const, const std::vector<vesk::gis::Coord>, std::vector<vesk::gis::Coord>>;
        using Part = std::conditional_t<Const, const vesk::gis::CoordList, vesk::gis::CoordList>;
        using Item = std::conditional_t<Const, const vesk::gis::Coord, vesk::gis::Coord>;
        Ring *m_ring = nullptr;
        Part *m_part = nullptr;

    public:
        VertexList() = default;
        explicit VertexList(Ring *ring) : m_ring(ring) {}
        explicit VertexList(Part *part) : m_part(part) {}
        explicit operator bool() const { return m_ring || m_part; }
        const VertexList *operator->() const { return this; }
        VertexList operator*() const { return *this; }
        std::size_t size() const { return m_ring ? m_ring->size() : m_part->size(); }
        Item *begin() const { return m_ring ? m_ring->data() : m_part->data(); }
        Item *end() const { return begin() + size(); }
        Item &operator[](std::size_t i) const { return begin()[i]; }
        Item &front() const { return begin()[0]; }
        Item &back() const { return begin()[size() - 1]; }
        void insert(Item *at, const vesk::gis::Coord &c) const
        {
            const std::ptrdiff_t i = at - begin();
            if (m_ring)
                m_ring->insert(m_ring->begin() + i, c);
            else
                m_part->insert(m_part->begin() + i, c);
        }
        void erase(Item *at) const
        {
            const std::ptrdiff_t i = at - begin();
            if (m_ring)
                m_ring->erase(m_ring->begin() + i);
            else
                m_part->erase(m_part->begin() + i);
        }
    };
    VertexList<false> partOf(const VertexRef &ref);
    VertexList<true> partOf(const VertexRef &ref) const;
    // The part or ring of `geometry` (const or not) that `ref` names.
    template <bool Const, typename Geometry>
    static VertexList<Const> partIn(Geometry &geometry, const VertexRef &ref);
    bool isClosedRing(const VertexRef &ref) const;
    void moveVertex(const VertexRef &ref, const vesk::gis::Coord &to);
    // The feature to write to, or null when it no longer exists.
    const vesk::gis::Feature *target();
    void commit();
    void updateSketch();

    QPointer<vesk::gis::document::GisDocument> m_document;
    std::shared_ptr<ToolSurface> m_surface;
    uint64_t m_layerId;
    uint64_t m_featureIndex;
    std::optional<int64_t> m_featureId;
    vesk::gis::Geometry m_geometry;
    std::vector<vesk::gis::Geometry> m_undoStack;
    VertexRef m_dragVertex;
    bool m_dragging = false;
};

} // namespace vesk::app::workbench

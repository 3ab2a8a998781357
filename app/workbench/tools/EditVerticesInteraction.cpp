/*
 * Edits a private copy of one feature's geometry and writes it back whole. Each edit follows the
 * same order: find a vertex or edge, push the current geometry onto m_undoStack, change m_geometry
 * through a list from partOf(), then commit(). commit() asks target() where the feature is now
 * before it calls setGeometry() and redraws the dots. A drag spreads these steps over many
 * boxDragged() calls, with m_dragging and m_dragVertex carrying the state between them. VertexRef
 * values are plain positions, so an insertion or removal can make older ones stale.
 */
#include "app/workbench/tools/EditVerticesInteraction.h"

#include "gis/document/GisDocument.h"
#include "gis/measures/GeodesicMeasures.h"

#include <cmath>
#include <limits>

namespace vesk::app::workbench {

namespace {

bool sameCoord(const vesk::gis::Coord &a, const vesk::gis::Coord &b) { return a.lon == b.lon && a.lat == b.lat; }

} // namespace

EditVerticesInteraction::EditVerticesInteraction(vesk::gis::document::GisDocument *document, std::shared_ptr<ToolSurface> surface,
                                                 uint64_t layerId, uint64_t featureIndex)
    : m_document(document), m_surface(std::move(surface)), m_layerId(layerId), m_featureIndex(featureIndex)
{
    if (m_document) {
        // m_featureId is set only when the feature is found. Otherwise it stays empty, target()
        // returns null and this tool writes nothing to the document.
        if (const vesk::gis::document::GisLayer *layer = m_document->layerConst(layerId);
            layer && featureIndex < layer->features.features.size()) {
            const auto &feature = layer->features.features[featureIndex];
            m_geometry = feature.geometry;
            m_featureId = feature.id;
        }
    }
    updateSketch();
}

EditVerticesInteraction::~EditVerticesInteraction()
{
    if (m_surface)
        m_surface->setSketch(std::nullopt);
}

QString EditVerticesInteraction::hint() const
{
    return QStringLiteral(
        "Edit Vertices: drag a vertex  ·  click an edge to add one  ·  Shift+click removes one  ·  Esc when done");
}

std::vector<EditVerticesInteraction::VertexRef> EditVerticesInteraction::vertexRefs() const
{
    std::vector<VertexRef> refs;
    refs.reserve(m_geometry.vertexCount());
    for (std::size_t p = 0; p < m_geometry.parts.size(); ++p)
        for (std::size_t v = 0; v < m_geometry.parts[p].size(); ++v)
            refs.push_back({p, 0, v, false});
    for (std::size_t p = 0; p < m_geometry.polygons.size(); ++p)
        for (std::size_t r = 0; r < m_geometry.polygons[p].size(); ++r)
            for (std::size_t v = 0; v < m_geometry.polygons[p][r].size(); ++v)
                refs.push_back({p, r, v, true});
    return refs;
}

// One body serves the const and the mutable partOf(). It checks part and ring but not ref.vertex,
// which callers check themselves or take from vertexRefs().
template <bool Const, typename Geometry>
EditVerticesInteraction::VertexList<Const> EditVerticesInteraction::partIn(Geometry &geometry, const VertexRef &ref)
{
    if (ref.inPolygon) {
        if (ref.part >= geometry.polygons.size() || ref.ring >= geometry.polygons[ref.part].size())
            return {};
        return VertexList<Const>(&geometry.polygons[ref.part][ref.ring]);
    }
    if (ref.part >= geometry.parts.size())
        return {};
    return VertexList<Const>(&geometry.parts[ref.part]);
}

EditVerticesInteraction::VertexList<true> EditVerticesInteraction::partOf(const VertexRef &ref) const
{
    return partIn<true>(m_geometry, ref);
}

EditVerticesInteraction::VertexList<false> EditVerticesInteraction::partOf(const VertexRef &ref)
{
    return partIn<false>(m_geometry, ref);
}

bool EditVerticesInteraction::isClosedRing(const VertexRef &ref) const
{
    const auto list = partOf(ref);
    // Four entries make the smallest closed ring: a triangle A B C followed by A again.
    return ref.inPolygon && list && list->size() >= 4 && sameCoord(list->front(), list->back());
}

std::optional<EditVerticesInteraction::VertexRef> EditVerticesInteraction::vertexAt(const QPointF &screen,
                                                                                    double tolerancePixels) const
{
    std::optional<VertexRef> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const VertexRef &ref : vertexRefs()) {
        const auto &c = (*partOf(ref))[ref.vertex];
        const auto p = m_surface->toScreen(vesk::map::engine::GeoPoint{c.lat, c.lon, std::nullopt});
        if (!p)
            continue;
        const double d = std::hypot(p->x() - screen.x(), p->y() - screen.y());
        // With <= a tie goes to the later vertex, so the shared corner of a closed ring A B C D A
        // is found as vertex 4, not 0.
        if (d <= tolerancePixels && d <= bestDistance) {
            bestDistance = d;
            best = ref;
        }
    }
    return best;
}

void EditVerticesInteraction::click(const vesk::map::engine::GeoPoint &point, const QPointF &screenPos,
                                    Qt::KeyboardModifiers modifiers)
{
    if (!isFiniteGround(point))
        return;
    bool edited = false;
    if (const auto ref = vertexAt(screenPos, 10.0)) {
        // A plain click on a vertex ends here, so it adds no second vertex right beside it.
        if (!(modifiers & Qt::ShiftModifier))
            return;
        auto list = partOf(*ref);
        const bool closed = isClosedRing(*ref);
        std::size_t minimum = 1;
        if (ref->inPolygon)
            minimum = closed ? 4 : 3;
        else if (m_geometry.kind == vesk::gis::GeometryKind::Line)
            minimum = 2;
        if (list->size() <= minimum)
            return;
        m_undoStack.push_back(m_geometry);
        if (closed && (ref->vertex == 0 || ref->vertex + 1 == list->size())) {
            // The shared first-and-last vertex goes: the ring closes on the next one.
            list->erase(list->begin());
            // For A B C D A, erasing the front leaves B C D A, and this overwrites the last entry
            // to give B C D B. Without it the ring would still end at the removed corner.
            list->back() = list->front();
        } else {
            list->erase(list->begin() + static_cast<std::ptrdiff_t>(ref->vertex));
        }
        edited = true;
    } else {
        if (m_geometry.kind == vesk::gis::GeometryKind::Point)
            return;
        // Eight pixels in metres, so the reach on screen stays the same as the zoom changes: 16
        // metres at 2 metres per pixel. The 0.01 floor keeps it above zero.
        const double tolerance = std::max(0.01, m_surface->metresPerPixel()) * 8.0;
        const vesk::gis::Coord at = geoPointToCoord(point);
        std::optional<VertexRef> bestStart;
        double bestDistance = tolerance;
        for (const VertexRef &ref : vertexRefs()) {
            const auto &list = *partOf(ref);
            // Each vertex stands for the edge that starts at it. In a ring the index wraps, so an
            // open triangle also offers the edge from vertex 2 back to 0; in a line the last
            // vertex starts no edge.
            std::size_t next = ref.vertex + 1;
            if (ref.inPolygon)
                next %= list.size();
            else if (next >= list.size())
                continue;
            if (next == ref.vertex)
                continue;
            const double d = vesk::gis::measures::distanceTo(vesk::gis::makeLine({list[ref.vertex], list[next]}), at.lon, at.lat);
            if (d < bestDistance) {
                bestDistance = d;
                bestStart = ref;
            }
        }
        if (!bestStart)
            return;
        m_undoStack.push_back(m_geometry);
        auto list = partOf(*bestStart);
        list->insert(list->begin() + static_cast<std::ptrdiff_t>(bestStart->vertex + 1), at);
        edited = true;
    }
    if (edited) {
        commit();
        notifyChanged();
    }
}

void EditVerticesInteraction::moveVertex(const VertexRef &ref, const vesk::gis::Coord &to)
{
    auto list = partOf(ref);
    if (!list || ref.vertex >= list->size())
        return;
    // Has to be asked before the write: once one end has moved, the two no longer match and the
    // ring would not look closed.
    const bool closed = isClosedRing(ref);
    (*list)[ref.vertex] = to;
    if (closed && ref.vertex == 0)
        list->back() = to;
    else if (closed && ref.vertex + 1 == list->size())
        list->front() = to;
}

void EditVerticesInteraction::boxDragged(const QPointF &from, const QPointF &to, bool final, Qt::KeyboardModifiers)
{
    if (!m_dragging) {
        const auto ref = vertexAt(from, 12.0);
        if (!ref)
            return;
        m_dragVertex = *ref;
        // Saved once per drag, before the first move, so one undo() takes back the whole drag.
        m_undoStack.push_back(m_geometry);
        m_dragging = true;
    }
    const auto ground = m_surface->pick(to);
    // Over no usable ground the vertex stays where it last was. Moves redraw the dots alone; the
    // document is written by commit() on the final call.
    if (ground && isFiniteGround(*ground)) {
        moveVertex(m_dragVertex, geoPointToCoord(*ground));
        updateSketch();
    }
    if (final) {
        m_dragging = false;
        commit();
        notifyChanged();
    }
}

void EditVerticesInteraction::undo()
{
    if (m_undoStack.empty())
        return;
    m_geometry = std::move(m_undoStack.back());
    m_undoStack.pop_back();
    m_dragging = false;
    commit();
    // commit() returns before drawing when the feature is gone, so the restored dots are drawn
    // here.
    updateSketch();
}

void EditVerticesInteraction::cancel()
{
    m_dragging = false;
    m_surface->setSketch(std::nullopt);
    m_surface->repaint();
}

const vesk::gis::Feature *EditVerticesInteraction::target()
{
    // m_document is a QPointer and turns null when the document is destroyed.
    if (!m_document || !m_featureId)
        return nullptr;
    const vesk::gis::document::GisLayer *layer = m_document->layer(m_layerId);
    if (!layer)
        return nullptr;
    const auto &features = layer->features.features;
    if (m_featureIndex < features.size() && features[m_featureIndex].id == *m_featureId)
        return &features[m_featureIndex];
    // Features before it may have gone: follow the id when it is unique.
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (features[i].id != *m_featureId)
            continue;
        // Two features share the id, so it no longer tells which one is meant, and neither is
        // written to.
        if (found)
            return nullptr;
        found = i;
    }
    if (!found)
        return nullptr;
    // Remembered for commit(), which reads m_featureIndex after this call, and as the first guess
    // next time.
    m_featureIndex = *found;
    return &features[*found];
}

void EditVerticesInteraction::commit()
{
    if (!target())
        return;
    m_document->setGeometry(m_layerId, m_featureIndex, m_geometry);
    updateSketch();
}

void EditVerticesInteraction::updateSketch()
{
    std::vector<vesk::map::engine::GeoPoint> points;
    points.reserve(m_geometry.vertexCount());
    for (const VertexRef &ref : vertexRefs()) {
        const auto &c = (*partOf(ref))[ref.vertex];
        points.push_back(vesk::map::engine::GeoPoint{c.lat, c.lon, std::nullopt});
    }
    m_surface->setSketch(makeSketch(kSketchDots, std::move(points), kVertexColour, true));
    m_surface->repaint();
}

} // namespace vesk::app::workbench

/*
 * Turns clicks and box drags on the globe into feature selections, identify results or plain
 * ground points. The feature tools share one path: hitsAt guards the document and the point,
 * hitTest gathers the features within a pixel tolerance, and the tool then writes the selection
 * into the document. The point tools need no document; they collect one or two coordinates, mark
 * themselves done and call back. Callbacks and document changes can run foreign code, so several
 * steps depend on their order.
 */
#include "app/workbench/tools/PickInteractions.h"

#include "gis/measures/GeodesicMeasures.h"
#include "geoprocessing/engine/Selection.h"
#include "gis/Value.h"
#include "gis/document/GisDocument.h"

#include <QCursor>
#include <QMenu>

#include <algorithm>
#include <cmath>

namespace vesk::app::workbench {

namespace {

// Decides which layers a click can hit: hidden, raster and service layers and those without
// geometries are left out.
bool takesPart(const vesk::gis::document::GisLayer &layer)
{
    return layer.visible && !layer.raster && !layer.service && layer.features.kind != vesk::gis::GeometryKind::None;
}

// Layers with nothing selected are skipped, so they get no needless selection change. Callers pass
// 0 to keep no layer.
void clearAllBut(vesk::gis::document::GisDocument *document, uint64_t keep)
{
    for (const vesk::gis::document::GisLayer *layer : document->layersTopFirst())
        if (layer->id != keep && !layer->selection.empty())
            document->setSelection(layer->id, {});
}

} // namespace

std::vector<panes::Hit> hitTest(const vesk::gis::document::GisDocument *document, const ToolSurface &surface,
                                const vesk::map::engine::GeoPoint &ground, double tolerance)
{
    std::vector<panes::Hit> hits;
    if (!document || !isFiniteGround(ground))
        return hits;
    const double mpp = metresPerPixelOrDefault(surface);
    constexpr double pi = 3.14159265358979;
    for (const vesk::gis::document::GisLayer *layer : document->layersTopFirstConst()) {
        if (!takesPart(*layer))
            continue;
        double pixels = tolerance;
        // A large symbol must be hit anywhere on its face: size 20 gives max(20 / 2 + 3, 6) = 13
        // pixels, while size 4 stays at the tolerance of 6.
        if (layer->features.kind == vesk::gis::GeometryKind::Point)
            pixels = std::max(layer->style.size * 0.5 + 3.0, tolerance);
        const double r = mpp * pixels;
        // Metres become degrees at about 111320 m per degree of latitude. A degree of longitude
        // shrinks with the cosine, so r = 1113.2 m gives 0.01 degrees of latitude but 0.02 of
        // longitude at 60 degrees north. The lower limit of 1e-6 avoids a division by zero at the
        // poles.
        const double latMargin = r / 111320.0;
        const double lonMargin = latMargin / std::max(1e-6, std::cos(ground.lat * pi / 180.0));
        std::vector<std::pair<double, uint64_t>> found;
        const auto &features = layer->features.features;
        for (std::size_t i = 0; i < features.size(); ++i) {
            const vesk::gis::Bounds b = vesk::gis::boundsOf(features[i].geometry);
            // Written as a negation so that NaN bounds are skipped as well as inverted ones.
            if (!(b.minX <= b.maxX && b.minY <= b.maxY))
                continue;
            // The cheap box test spares distant features the exact distance below.
            if (ground.lon < b.minX - lonMargin || ground.lon > b.maxX + lonMargin || ground.lat < b.minY - latMargin ||
                ground.lat > b.maxY + latMargin)
                continue;
            const double d = vesk::gis::measures::distanceTo(features[i].geometry, ground.lon, ground.lat);
            if (d <= r)
                found.emplace_back(d, i);
        }
        // Compares the distance alone; being stable, the sort leaves equally distant features in
        // layer order.
        std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        // Appended layer by layer, so a hit in an upper layer comes before a closer one in a lower
        // layer.
        for (const auto &[d, i] : found)
            hits.push_back(panes::Hit{layer->id, i});
    }
    return hits;
}

QString hitLabel(const vesk::gis::document::GisDocument *document, const panes::Hit &hit)
{
    if (!document)
        return {};
    const vesk::gis::document::GisLayer *layer = document->layerConst(hit.layerId);
    // A hit holds only an id and an index, and either may have gone stale since the hit test.
    if (!layer || hit.featureIndex >= layer->features.features.size())
        return {};
    const auto &set = layer->features;
    const auto &feature = set.features[hit.featureIndex];
    QString label;
    for (const char *name : {"name", "Name", "NAME", "title", "label"}) {
        const int field = set.fieldIndex(name);
        // A feature may carry fewer values than the set has fields, so the index is checked
        // against its own list.
        if (field < 0 || static_cast<std::size_t>(field) >= feature.values.size())
            continue;
        const auto &value = feature.values[static_cast<std::size_t>(field)];
        if (vesk::gis::isNull(value))
            continue;
        // Trimming makes a value of blanks count as empty, and the search goes on to the next
        // name.
        const QString text = QString::fromStdString(vesk::gis::valueToText(value)).trimmed();
        if (!text.isEmpty()) {
            label = text;
            break;
        }
    }
    // Counted from 1 for the reader: index 0 becomes "Feature 1".
    if (label.isEmpty())
        label = QStringLiteral("Feature %1").arg(hit.featureIndex + 1);
    return QStringLiteral("%1 · %2").arg(layer->name, label);
}

HitChooser popupHitChooser()
{
    return [](const QString &header, const QStringList &labels) -> std::optional<std::size_t> {
        QMenu menu;
        menu.setToolTipsVisible(true);
        menu.addSection(header);
        for (int i = 0; i < labels.size(); ++i) {
            QAction *action = menu.addAction(labels[i]);
            action->setData(i);
        }
        // Blocks until the menu closes. The entry's position travels in the action's data, so
        // equal labels remain distinguishable.
        QAction *chosen = menu.exec(QCursor::pos());
        if (!chosen || !chosen->data().isValid())
            return std::nullopt;
        return static_cast<std::size_t>(chosen->data().toInt());
    };
}

FeaturePickInteraction::FeaturePickInteraction(vesk::gis::document::GisDocument *document, std::shared_ptr<ToolSurface> surface)
    : m_document(document), m_surface(std::move(surface))
{}

std::optional<std::vector<panes::Hit>> FeaturePickInteraction::hitsAt(const vesk::map::engine::GeoPoint &point) const
{
    // Nothing at all differs from an empty list: callers ignore the click on the former, but treat
    // the latter as a click on bare ground, which can clear selections.
    if (!m_document || !isFiniteGround(point))
        return std::nullopt;
    return hitTest(m_document, *m_surface, point, 6.0);
}

SelectInteraction::SelectInteraction(vesk::gis::document::GisDocument *document, std::shared_ptr<ToolSurface> surface,
                                     HitChooser chooser)
    : FeaturePickInteraction(document, std::move(surface)), m_chooser(std::move(chooser))
{}

QString SelectInteraction::hint() const
{
    return QStringLiteral("Select: click a feature or drag a box  ·  Shift adds, Ctrl toggles  ·  Esc to stop");
}

void SelectInteraction::click(const vesk::map::engine::GeoPoint &point, const QPointF &, Qt::KeyboardModifiers modifiers)
{
    std::optional<std::vector<panes::Hit>> found = hitsAt(point);
    if (!found)
        return;
    std::vector<panes::Hit> &hits = *found;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    if (hits.size() >= 2) {
        // With a modifier held the first hit is taken without asking, which is the nearest one in
        // the topmost layer hit.
        if (shift || ctrl) {
            hits.resize(1);
        } else {
            QStringList labels;
            // The menu lists at most 8 entries while its header gives the full count: 11 hits read
            // "11 features here" above 8 labels. A choice is checked against the labels, not the
            // hits.
            for (std::size_t i = 0; i < hits.size() && i < 8; ++i)
                labels << hitLabel(m_document, hits[i]);
            const auto chosen = m_chooser ? m_chooser(QStringLiteral("%1 features here").arg(hits.size()), labels)
                                          : std::optional<std::size_t>(0);
            // The menu runs its own event loop: the document may be gone.
            if (!chosen || *chosen >= std::size_t(labels.size()) || !m_document)
                return;
            hits = {hits[*chosen]};
        }
    }
    // A plain click replaces the selection across all layers, and on bare ground it just clears.
    // The hit layer is spared here because its selection is overwritten below.
    if (!shift && !ctrl)
        clearAllBut(m_document, hits.empty() ? 0 : hits.front().layerId);
    if (hits.empty())
        return;
    const panes::Hit hit = hits.front();
    const vesk::gis::document::GisLayer *layer = m_document->layer(hit.layerId);
    if (!layer)
        return;
    // With 3 and 5 selected, Ctrl on 5 leaves 3, Ctrl on 7 gives 3, 5, 7, and Shift on 5 changes
    // nothing. A plain click starts from an empty list.
    std::vector<uint64_t> selection = (shift || ctrl) ? layer->selection : std::vector<uint64_t>{};
    const auto at = std::find(selection.begin(), selection.end(), hit.featureIndex);
    if (ctrl && at != selection.end())
        selection.erase(at);
    else if (at == selection.end())
        selection.push_back(hit.featureIndex);
    m_document->setSelection(hit.layerId, std::move(selection));
    m_document->setActive(hit.layerId);
}

void SelectInteraction::boxDragged(const QPointF &from, const QPointF &to, bool final, Qt::KeyboardModifiers modifiers)
{
    // Only the end of the drag selects; the moves before it are ignored.
    if (!final || !m_document)
        return;
    std::vector<vesk::gis::Coord> corners;
    // The corners go round the box, so the polygon does not cross itself. A corner over the sky is
    // left out, and the three others still make a usable area; with fewer there is none.
    for (const QPointF &corner : {from, QPointF(to.x(), from.y()), to, QPointF(from.x(), to.y())}) {
        const auto ground = m_surface->pick(corner);
        if (ground && isFiniteGround(*ground))
            corners.push_back(geoPointToCoord(*ground));
    }
    if (corners.size() < 3)
        return;
    const vesk::gis::Geometry area = vesk::gis::makePolygon(corners);
    const bool shift = modifiers & Qt::ShiftModifier;
    std::vector<std::pair<uint64_t, std::vector<uint64_t>>> changes;
    for (const vesk::gis::document::GisLayer *layer : m_document->layersTopFirst()) {
        if (!layer->visible || layer->raster || layer->service)
            continue;
        std::vector<uint64_t> indices;
        for (std::size_t i : vesk::geoprocessing::selectIntersecting(layer->features, area))
            indices.push_back(i);
        if (shift)
            indices.insert(indices.end(), layer->selection.begin(), layer->selection.end());
        // Layers without a match are recorded too, so a box drawn without Shift clears their old
        // selection.
        changes.emplace_back(layer->id, std::move(indices));
    }
    // Applied after the walk: each change signals, and a listener may change the layer list.
    for (auto &[id, indices] : changes)
        m_document->setSelection(id, std::move(indices));
}

IdentifyInteraction::IdentifyInteraction(vesk::gis::document::GisDocument *document, std::shared_ptr<ToolSurface> surface,
                                         Hits onHits)
    : FeaturePickInteraction(document, std::move(surface)), m_onHits(std::move(onHits))
{}

QString IdentifyInteraction::hint() const
{
    return QStringLiteral("Identify: click a feature to read its attributes  ·  Esc to stop");
}

void IdentifyInteraction::click(const vesk::map::engine::GeoPoint &point, const QPointF &, Qt::KeyboardModifiers)
{
    std::optional<std::vector<panes::Hit>> hits = hitsAt(point);
    if (!hits)
        return;
    // Everything is cleared first, so only the front hit, the nearest in the topmost layer hit,
    // ends up selected.
    clearAllBut(m_document, 0);
    if (!hits->empty())
        m_document->setSelection(hits->front().layerId, {hits->front().featureIndex});
    // Also called with an empty list, so the receiver learns of a click that met no feature.
    if (m_onHits)
        m_onHits(point, std::move(*hits));
}

PickPointInteraction::PickPointInteraction(QString hint, std::function<void(const vesk::gis::Coord &)> onPick)
    : m_hint(std::move(hint)), m_onPick(std::move(onPick))
{}

void PickPointInteraction::click(const vesk::map::engine::GeoPoint &point, const QPointF &, Qt::KeyboardModifiers)
{
    if (m_done || !isFiniteGround(point))
        return;
    // Set before the callback, so a click that arrives while it runs is ignored.
    m_done = true;
    if (m_onPick)
        m_onPick(geoPointToCoord(point));
    notifyChanged();
}

TwoPointInteraction::TwoPointInteraction(std::shared_ptr<ToolSurface> surface, QString firstHint, QString secondHint, Done onDone)
    : m_surface(std::move(surface)), m_firstHint(std::move(firstHint)), m_secondHint(std::move(secondHint)),
      m_onDone(std::move(onDone))
{}

// Takes the rubber line off the map however the tool ends, even if the second click never came.
TwoPointInteraction::~TwoPointInteraction()
{
    if (m_surface)
        m_surface->setSketch(std::nullopt);
}

void TwoPointInteraction::click(const vesk::map::engine::GeoPoint &point, const QPointF &, Qt::KeyboardModifiers)
{
    if (m_done || !isFiniteGround(point))
        return;
    const vesk::gis::Coord c = geoPointToCoord(point);
    if (!m_first) {
        m_first = c;
    } else {
        // The tool is done and the line gone before the callback runs, so a hover or click during
        // it can neither redraw the line nor deliver twice.
        m_done = true;
        m_surface->setSketch(std::nullopt);
        m_surface->repaint();
        if (m_onDone)
            m_onDone(*m_first, c);
    }
    notifyChanged();
}

void TwoPointInteraction::hover(const std::optional<vesk::map::engine::GeoPoint> &point)
{
    // The rubber line is drawn only between the two clicks. When the pointer leaves the ground,
    // the last line stays.
    if (!m_first || m_done || !point || !isFiniteGround(*point))
        return;
    m_surface->setSketch(makeSketch(kSketchLine, toGeoPoints({*m_first, geoPointToCoord(*point)}), kDrawColour, true));
    m_surface->repaint();
}

void TwoPointInteraction::cancel()
{
    m_surface->setSketch(std::nullopt);
    m_surface->repaint();
}

} // namespace vesk::app::workbench

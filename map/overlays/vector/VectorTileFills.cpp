// The vector tile painter's fills and lines: each fill and line style layer
// applied to the tile's features, which are sorted into colour groups, cut
// to the tile (or into dashes) and filled or stroked with the layer's caps,
// joins and outline.
#include "map/overlays/vector/VectorTilePainting.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::overlays::painting {

// Layers are painted in the style's order, so later ones cover earlier ones.
void Painter::fillsAndLines()
{
    for (const StyleLayer &layer : m_style.layers) {
        if ((layer.type != StyleLayer::Type::Fill && layer.type != StyleLayer::Type::Line) || !inZoomRange(layer, m_zoom))
            continue;
        paintLayer(layer);
    }
}

void Painter::paintLayer(const StyleLayer &layer)
{
    // Checks first whether the tile has the layer's source at all, which spares evaluating the
    // style's expressions for a layer with nothing to paint.
    bool used = false;
    for (size_t source = 0; source < m_tile.layerCount() && !used; ++source)
        used = m_tile.named(source, layer.sourceLayer);
    if (!used)
        return;
    // This context carries no feature, so opacity, widths and dashes are evaluated once for the
    // whole layer.
    const EvalContext layerContext{m_zoom, nullptr, 0, nullptr};
    const double opacity = layer.opacity(layerContext);
    // Written as a negation so that NaN also ends here; the width test below does the same.
    if (!(opacity > 0))
        return;
    const bool line = layer.type == StyleLayer::Type::Line;
    double strokeWidth = 0.0;
    std::vector<double> dashes;
    if (line) {
        // The gap width counts twice, so width 2 with gap width 3 gives a single stroke of 8.
        const double w0 = layer.lineWidth(layerContext) + 2 * layer.lineGapWidth(layerContext);
        if (!(w0 > 0))
            return;
        strokeWidth = std::min(std::max(0.35, w0), 4096.0) * m_scale;
        // Dash entries are multiples of the stroke width: a stroke of 4 turns 2 and 0 into 8 and
        // 0.1. The floor of 0.1 also replaces non-finite entries and keeps the pattern's period
        // above zero, so cutting it always advances.
        for (double d : layer.lineDashArray(layerContext))
            dashes.push_back(std::max(strokeWidth * (std::isfinite(d) ? d : 0.0), 0.1));
    }
    // Geometry is cut to the tile grown by more than the widest stroke,
    // so nothing visible changes and magnified features stay bounded.
    const double grow = 2.0 + 2.0 * m_scale + strokeWidth;
    // With scale 2, stroke 16 and size 512 the box runs from -22 to 534.
    const double lo = -grow, hi = m_transform.size + grow;
    std::vector<ColourGroup> groups;
    // Several tile layers can match the name, and their features go into the same groups. When
    // collecting stops early, the groups gathered so far are still painted.
    for (size_t source = 0; source < m_tile.layerCount(); ++source) {
        if (m_tile.named(source, layer.sourceLayer) && !collectFeatures(layer, source, opacity, line, dashes, lo, hi, groups))
            break;
    }
    strokeGroups(layer, groups, line, strokeWidth);
}

// Adds one tile layer's features to the groups. Returns false only when takeFeature refuses
// another feature, which tells paintLayer to stop as well.
bool Painter::collectFeatures(const StyleLayer &layer, size_t source, double opacity, bool line,
                              const std::vector<double> &dashes, double lo, double hi, std::vector<ColourGroup> &groups)
{
    const DecodedLayer &decoded = m_tile.layer(source);
    const TileLayerProperties &tileProperties = m_tile.properties(source);
    for (const DecodedLayer::Feature &feature : decoded.features) {
        // Types follow the vector tile format: 1 is a point, 2 a line, 3 a polygon. Line layers
        // also take polygons, to stroke their rings; fill layers take polygons alone.
        if (line ? feature.type == 1 : feature.type != 3)
            continue;
        // Asked before the filter runs, so features that the filter rejects are put to it too.
        if (!takeFeature())
            return false;
        const IndexedProperties properties = tileProperties.feature(feature);
        const EvalContext context{m_zoom, nullptr, feature.type, nullptr, &properties};
        if (!vesk::style::passesFilter(layer.filter, context))
            continue;
        const Colour colour = layer.colour(context);
        const uint32_t packed = colourToRgba32(colour, opacity);
        // Features whose packed colour and opacity are equal share a group. Groups keep the order
        // in which their colours first appear, which is also the order of painting.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const ColourGroup &g) { return g.fill == packed; });
        if (group == groups.end()) {
            ColourGroup created;
            created.fill = packed;
            created.outline = layer.outlineColourExpr
                                  ? colourToRgba32(vesk::style::evaluateColour(layer.outlineColourExpr, context, colour), opacity)
                                  : packed;
            groups.push_back(std::move(created));
            // push_back may move the vector's storage, so the iterator is taken anew.
            group = groups.end() - 1;
        }
        for (uint32_t p = 0; p < feature.partCount; ++p) {
            const std::span<const std::pair<double, double>> part = decoded.part(feature, p);
            if (part.size() < 2)
                continue;
            const std::vector<PixelPoint> points = project(m_transform, part);
            if (feature.type == 3) {
                // Clipping adds edges along the box. The box lies further outside the tile than
                // the stroke is wide, so these edges do not show even when a line layer strokes
                // the ring.
                std::vector<PixelPoint> ring = clipRing(points, lo, hi);
                if (ring.size() >= 2)
                    group->rings.push_back(std::move(ring));
            } else if (dashes.empty()) {
                for (auto &piece : clipPolyline(points, lo, hi))
                    group->lines.push_back(std::move(piece));
            } else {
                // The budget is a member passed by reference, so lines cut one after another draw
                // on the same allowance.
                for (auto &piece : cutDashes(points, dashes, lo, hi, m_dashBudget))
                    group->lines.push_back(std::move(piece));
            }
        }
    }
    return true;
}

// Each group becomes one path, painted in one go, so overlapping translucent shapes of one colour
// do not darken each other.
void Painter::strokeGroups(const StyleLayer &layer, const std::vector<ColourGroup> &groups, bool line, double strokeWidth)
{
    for (const ColourGroup &group : groups) {
        if (group.rings.empty() && group.lines.empty())
            continue;
        cairo_new_path(m_cr);
        for (const auto &ring : group.rings) {
            cairo_move_to(m_cr, ring[0].x, ring[0].y);
            for (size_t i = 1; i < ring.size(); ++i)
                cairo_line_to(m_cr, ring[i].x, ring[i].y);
            cairo_close_path(m_cr);
        }
        for (const auto &piece : group.lines) {
            cairo_move_to(m_cr, piece[0].x, piece[0].y);
            for (size_t i = 1; i < piece.size(); ++i)
                cairo_line_to(m_cr, piece[i].x, piece[i].y);
        }
        // Dashes are already separate pieces of geometry, so cairo's own dashing must be off.
        cairo_set_dash(m_cr, nullptr, 0, 0);
        if (!line) {
            setSource(m_cr, group.fill);
            // With the winding rule, a hole stays open when it is wound against its outer ring,
            // and overlapping polygons wound alike stay filled; the even-odd rule would punch out
            // their overlap.
            cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
            if (layer.outlineColourExpr) {
                // Keeps the path, which the outline stroke below uses again.
                cairo_fill_preserve(m_cr);
                setSource(m_cr, group.outline);
                cairo_set_line_width(m_cr, m_scale);
                cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_BUTT);
                cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_MITER);
                cairo_stroke(m_cr);
            } else {
                cairo_fill(m_cr);
            }
            continue;
        }
        cairo_set_line_width(m_cr, strokeWidth);
        // Each dash is a subpath of its own, so the cap applies to both ends of every dash.
        cairo_set_line_cap(m_cr, layer.lineCap == vesk::style::LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                 : layer.lineCap == vesk::style::LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                                                 : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(m_cr, layer.lineJoin == vesk::style::LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                  : layer.lineJoin == vesk::style::LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                                   : CAIRO_LINE_JOIN_MITER);
        setSource(m_cr, group.fill);
        cairo_stroke(m_cr);
    }
}

} // namespace vesk::map::overlays::painting

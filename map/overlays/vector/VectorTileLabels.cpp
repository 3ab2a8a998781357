// The vector tile painter's labels: symbol layers' texts placed on the
// longest straight stretch of their lines, kept clear of each other and of
// their own repeats, and drawn with their halo.
#include "map/overlays/vector/VectorTilePainting.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::overlays::painting {

// Every style layer shares m_placed, so whichever label is placed first holds its ground and later
// ones must fit around it.
void Painter::labels()
{
    // Walks the style from its last layer back to its first, the reverse of painting order, so
    // that the topmost symbol layers claim space before those beneath them.
    for (auto it = m_style.layers.rbegin(); it != m_style.layers.rend(); ++it) {
        const StyleLayer &layer = *it;
        if (layer.type != StyleLayer::Type::Symbol || !inZoomRange(layer, m_zoom))
            continue;
        for (size_t source = 0; source < m_tile.layerCount(); ++source) {
            if (!m_tile.named(source, layer.sourceLayer))
                continue;
            // A failure to shape one text means no face can be used, so the whole pass ends
            // instead of failing again for every later feature.
            if (!labelLayer(layer, m_tile.layer(source), m_tile.properties(source)))
                return; // no label face
        }
    }
}

bool Painter::labelLayer(const StyleLayer &layer, const DecodedLayer &decoded, const TileLayerProperties &tileProperties)
{
    const double s = m_scale, size = m_transform.size;
    const double edge = 2 * s, margin = 3 * s, repeat = 256 * s;
    for (const DecodedLayer::Feature &feature : decoded.features) {
        // Type 2 is a line string in the vector tile format. The type is tested first, so points
        // and polygons do not use up the feature budget here.
        if (feature.type != 2 || !takeFeature())
            continue;
        const IndexedProperties properties = tileProperties.feature(feature);
        const EvalContext context{m_zoom, nullptr, feature.type, nullptr, &properties};
        if (!vesk::style::passesFilter(layer.filter, context))
            continue;
        const std::string text = cutUtf8(layer.labelText(context), kMaxLabelBytes);
        const double textOpacity = layer.textOpacity(context);
        // Written as a negated comparison so that a NaN opacity is skipped as well as zero and
        // below.
        if (text.empty() || !(textOpacity > 0))
            continue;
        // The limits apply before scaling: a style size of 50 at scale 2 gives 80 pixels, not 40.
        const double textSize = std::clamp(layer.textSize(context), 6.0, 40.0) * s;
        const ShapedText &shaped = shape(text, textSize);
        if (!shaped.ok)
            return false;
        const double W = shaped.width;
        if (!(W > 0))
            continue;
        for (uint32_t part = 0; part < feature.partCount; ++part) {
            const std::vector<PixelPoint> points = project(m_transform, decoded.part(feature, part));
            StraightRun best;
            // Clipping comes before the search for a straight run, so a long stretch outside the
            // tile cannot win over a shorter visible one.
            for (const auto &piece : clipPolyline(points, edge, size - edge)) {
                const StraightRun run = longestStraightRun(piece);
                if (run.length > best.length)
                    best = run;
            }
            // The run must exceed the text by one margin at each end: at scale 1, a 50 pixel text
            // needs 56. A part with no run keeps length 0 and is dropped here too.
            if (best.length < 6 * s + W)
                continue;
            double angle = std::atan2(best.end.y - best.start.y, best.end.x - best.start.x);
            // Turns the text by half a circle when it would read upside down: a heading of 135
            // degrees becomes -45, along the same line.
            if (angle > kPi / 2)
                angle -= kPi;
            else if (angle < -kPi / 2)
                angle += kPi;
            const PixelPoint centre{(best.start.x + best.end.x) / 2, (best.start.y + best.end.y) / 2};
            // X and Y are half the unrotated box with its margin, and the next two lines give the
            // upright box around it once turned. With W 60, textSize 10 and scale 1 they are 33
            // and 9: a level label reaches 33 sideways and 9 up, a vertical one the reverse.
            const double X = W / 2 + margin, Y = 0.6 * textSize + margin;
            const double halfWidth = std::abs(std::sin(angle)) * Y + std::abs(std::cos(angle)) * X;
            const double halfHeight = std::abs(std::cos(angle)) * Y + std::abs(std::sin(angle)) * X;
            const PlacedLabel label{
                centre.x - halfWidth, centre.y - halfHeight, centre.x + halfWidth, centre.y + halfHeight, text, centre};
            if (label.x0 < edge || label.y0 < edge || label.x1 > size - edge || label.y1 > size - edge)
                continue;
            // Boxes that merely touch do not overlap. Equal texts are also kept 256 scaled pixels
            // apart, centre to centre, even if they come from different layers.
            const bool blocked = std::any_of(m_placed.begin(), m_placed.end(), [&](const PlacedLabel &other) {
                const bool overlaps = label.x1 > other.x0 && other.x1 > label.x0 && label.y1 > other.y0 && other.y1 > label.y0;
                return overlaps ||
                       (other.text == text && std::hypot(other.centre.x - centre.x, other.centre.y - centre.y) < repeat);
            });
            if (blocked)
                continue;
            m_placed.push_back(label);
            drawLabel(layer, context, shaped, centre, angle, textSize, textOpacity);
            // One label per feature: the first part with room takes it, and the remaining parts
            // are not tried.
            break;
        }
    }
    return true;
}

const ShapedText &Painter::shape(const std::string &text, double pixels)
{
    // The size is part of the key because outlines are stored in pixels. References into a
    // std::map survive later insertions, so the caller can hold the result while other texts are
    // added.
    auto key = std::make_pair(text, pixels);
    auto found = m_shaped.find(key);
    if (found == m_shaped.end())
        found = m_shaped.emplace(std::move(key), shapeText(text, pixels)).first;
    return found->second;
}

void Painter::drawLabel(const StyleLayer &layer, const EvalContext &context, const ShapedText &shaped, PixelPoint centre,
                        double angle, double textSize, double opacity)
{
    cairo_save(m_cr);
    cairo_translate(m_cr, centre.x, centre.y);
    cairo_rotate(m_cr, angle);
    // Centres the text on the origin and puts the baseline 0.35 of the text size below it, y
    // pointing down, so the letters straddle the line.
    const double originX = -shaped.width / 2, originY = 0.35 * textSize;
    const double halo = layer.textHaloWidth(context) * m_scale;
    if (halo > 0) {
        cairo_new_path(m_cr);
        appendText(m_cr, shaped, originX, originY);
        // A stroke is centred on the outline, so half its width falls inside the glyph and is
        // covered by the fill. Doubling leaves the full halo width visible outside.
        cairo_set_line_width(m_cr, halo * 2);
        cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_dash(m_cr, nullptr, 0, 0);
        setSource(m_cr, colourToRgba32(layer.textHaloColour(context), opacity));
        cairo_stroke(m_cr);
    }
    // cairo_stroke consumed the path, so the outlines are added again. Filling last keeps the halo
    // from covering the letters.
    cairo_new_path(m_cr);
    appendText(m_cr, shaped, originX, originY);
    setSource(m_cr, colourToRgba32(layer.textColour(context), opacity));
    cairo_fill(m_cr);
    cairo_restore(m_cr);
}

} // namespace vesk::map::overlays::painting

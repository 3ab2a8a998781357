#include "map/overlays/vector/VectorTilePainter.h"

#include "map/engine/facade/LabelFont.h"
#include "style/Expression.h"
#include "style/TileLayerProperties.h"
#include "style/VectorTileDecoder.h"

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>

namespace vesk::map::engine {
namespace {

using vesk::style::Colour;
using vesk::style::EvalContext;
using vesk::style::StyleLayer;
using vesk::style::VectorStyle;

constexpr double kMaxLatitude = 85.05112878;
// Largest source tile whose decoded buffers a painting thread keeps for the next tile.
constexpr size_t kMaxKeptDecodeBytes = size_t(1) << 20;
constexpr double kPi = std::numbers::pi;

struct SurfaceDeleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};

uint8_t channel(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

void setSource(cairo_t *cr, uint32_t packed)
{
    cairo_set_source_rgba(cr, ((packed >> 16) & 0xff) / 255.0, ((packed >> 8) & 0xff) / 255.0, (packed & 0xff) / 255.0,
                          ((packed >> 24) & 0xff) / 255.0);
}

// The text cut to at most `limit` bytes without splitting a character.
std::string cutUtf8(std::string text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// Next code point of UTF-8 text; malformed bytes give U+FFFD.
char32_t nextCodePoint(const std::string &text, size_t &at)
{
    const uint8_t lead = uint8_t(text[at++]);
    if (lead < 0x80)
        return lead;
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0)
        return 0xFFFD;
    char32_t cp = lead & (0x3F >> extra);
    for (; extra > 0; --extra) {
        if (at >= text.size() || (uint8_t(text[at]) & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (uint8_t(text[at++]) & 0x3F);
    }
    return cp;
}

// A label's glyph outlines in pixels, the pen starting at (0, 0), y down.
struct ShapedText {
    enum Op : uint8_t { Move, Line, Curve, Close };
    std::vector<Op> ops;
    std::vector<PixelPoint> points; // 1 for Move and Line, 3 for Curve
    double width = 0.0;
    bool ok = false;
};

struct OutlineSink {
    ShapedText *shaped;
    double penX;
    PixelPoint last;
    bool open = false;
    PixelPoint at(const FT_Vector *v) const { return {penX + v->x / 64.0, -v->y / 64.0}; }
};

int moveTo(const FT_Vector *to, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    if (sink->open)
        sink->shaped->ops.push_back(ShapedText::Close);
    sink->last = sink->at(to);
    sink->shaped->ops.push_back(ShapedText::Move);
    sink->shaped->points.push_back(sink->last);
    sink->open = true;
    return 0;
}

int lineTo(const FT_Vector *to, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    sink->last = sink->at(to);
    sink->shaped->ops.push_back(ShapedText::Line);
    sink->shaped->points.push_back(sink->last);
    return 0;
}

int cubicTo(const FT_Vector *c1, const FT_Vector *c2, const FT_Vector *to, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    sink->last = sink->at(to);
    sink->shaped->ops.push_back(ShapedText::Curve);
    sink->shaped->points.push_back(sink->at(c1));
    sink->shaped->points.push_back(sink->at(c2));
    sink->shaped->points.push_back(sink->last);
    return 0;
}

int conicTo(const FT_Vector *control, const FT_Vector *to, void *user)
{
    auto *sink = static_cast<OutlineSink *>(user);
    const PixelPoint p0 = sink->last, c = sink->at(control), p1 = sink->at(to);
    sink->shaped->ops.push_back(ShapedText::Curve);
    sink->shaped->points.push_back({p0.x + 2.0 / 3.0 * (c.x - p0.x), p0.y + 2.0 / 3.0 * (c.y - p0.y)});
    sink->shaped->points.push_back({p1.x + 2.0 / 3.0 * (c.x - p1.x), p1.y + 2.0 / 3.0 * (c.y - p1.y)});
    sink->shaped->points.push_back(p1);
    sink->last = p1;
    return 0;
}

// Lays the text out in the label face at `pixels` (kerning, no complex
// shaping); not ok when no face is loaded or the size cannot be set.
ShapedText shapeText(const std::string &text, double pixels)
{
    ShapedText shaped;
    withLabelFont([&](FT_Face face) {
        if (FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(pixels * 64.0)), 72, 72) != 0)
            return;
        const double scale = pixels * 64.0 / std::max<double>(1.0, double(std::lround(pixels * 64.0)));
        (void)scale;
        FT_Outline_Funcs funcs{};
        funcs.move_to = moveTo;
        funcs.line_to = lineTo;
        funcs.conic_to = conicTo;
        funcs.cubic_to = cubicTo;
        double pen = 0.0;
        FT_UInt previous = 0;
        const bool kerning = FT_HAS_KERNING(face);
        for (size_t at = 0; at < text.size();) {
            const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(nextCodePoint(text, at)));
            if (kerning && previous && glyph) {
                FT_Vector delta{};
                if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0)
                    pen += delta.x / 64.0;
            }
            previous = glyph;
            if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0)
                continue;
            if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
                OutlineSink sink{&shaped, pen, {}, false};
                if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink) == 0 && sink.open)
                    shaped.ops.push_back(ShapedText::Close);
            }
            pen += face->glyph->advance.x / 64.0;
        }
        shaped.width = pen;
        shaped.ok = true;
    });
    return shaped;
}

void appendText(cairo_t *cr, const ShapedText &shaped, double originX, double originY)
{
    size_t p = 0;
    for (ShapedText::Op op : shaped.ops) {
        switch (op) {
        case ShapedText::Move: cairo_move_to(cr, originX + shaped.points[p].x, originY + shaped.points[p].y); ++p; break;
        case ShapedText::Line: cairo_line_to(cr, originX + shaped.points[p].x, originY + shaped.points[p].y); ++p; break;
        case ShapedText::Curve:
            cairo_curve_to(cr, originX + shaped.points[p].x, originY + shaped.points[p].y, originX + shaped.points[p + 1].x,
                           originY + shaped.points[p + 1].y, originX + shaped.points[p + 2].x, originY + shaped.points[p + 2].y);
            p += 3;
            break;
        case ShapedText::Close: cairo_close_path(cr); break;
        }
    }
}

struct ColourGroup {
    uint32_t fill = 0;
    uint32_t outline = 0;
    std::vector<std::vector<PixelPoint>> rings; // closed
    std::vector<std::vector<PixelPoint>> lines; // open
};

struct PlacedLabel {
    double x0, y0, x1, y1;
    std::string text;
    PixelPoint centre;
};

bool inZoomRange(const StyleLayer &layer, double zoom) { return double(layer.minZoom) <= zoom && zoom < double(layer.maxZoom); }

std::vector<PixelPoint> project(const PixelTransform &transform, std::span<const std::pair<double, double>> part)
{
    std::vector<PixelPoint> points;
    points.reserve(part.size());
    for (const auto &[longitude, latitude] : part)
        points.push_back(lonLatToPixel(transform, longitude, latitude));
    return points;
}

using vesk::offline::DecodedLayer;
using vesk::style::IndexedProperties;
using vesk::style::TileLayerProperties;

// A decoded tile's layers with their key tables interned, each at most once
// per tile and only when a style layer reads it. Layers that share a name
// stay apart, in the tile's order, and are painted one after the other.
class TileSource {
public:
    explicit TileSource(const vesk::offline::DecodedTile &tile) : m_tile(tile), m_properties(tile.layerCount) {}

    size_t layerCount() const { return m_tile.layerCount; }
    const DecodedLayer &layer(size_t index) const { return m_tile.layers[index]; }
    bool named(size_t index, const std::string &name) const { return m_tile.layers[index].name == name; }

    const TileLayerProperties &properties(size_t index)
    {
        Slot &slot = m_properties[index];
        if (!slot.assigned) {
            slot.properties.assign(m_tile.layers[index]);
            slot.assigned = true;
        }
        return slot.properties;
    }

private:
    struct Slot {
        TileLayerProperties properties;
        bool assigned = false;
    };
    const vesk::offline::DecodedTile &m_tile;
    std::vector<Slot> m_properties;
};

class Painter {
public:
    Painter(cairo_t *cr, const VectorStyle &style, TileSource &tile, PixelTransform transform, double styleZoom, double scale)
        : m_cr(cr), m_style(style), m_tile(tile), m_transform(transform), m_zoom(styleZoom), m_scale(scale)
    {
    }

    void fillsAndLines()
    {
        for (const StyleLayer &layer : m_style.layers) {
            if ((layer.type != StyleLayer::Type::Fill && layer.type != StyleLayer::Type::Line) || !inZoomRange(layer, m_zoom))
                continue;
            paintLayer(layer);
        }
    }

    void labels()
    {
        for (auto it = m_style.layers.rbegin(); it != m_style.layers.rend(); ++it) {
            const StyleLayer &layer = *it;
            if (layer.type != StyleLayer::Type::Symbol || !inZoomRange(layer, m_zoom))
                continue;
            for (size_t source = 0; source < m_tile.layerCount(); ++source) {
                if (!m_tile.named(source, layer.sourceLayer))
                    continue;
                if (!labelLayer(layer, m_tile.layer(source), m_tile.properties(source)))
                    return; // no label face
            }
        }
    }

private:
    // Places and draws the labels of one source layer's line features;
    // false when no label face is loaded.
    bool labelLayer(const StyleLayer &layer, const DecodedLayer &decoded, const TileLayerProperties &tileProperties)
    {
        const double s = m_scale, size = m_transform.size;
        const double edge = 2 * s, margin = 3 * s, repeat = 256 * s;
        for (const DecodedLayer::Feature &feature : decoded.features) {
            if (feature.type != 2 || !takeFeature())
                continue;
            const IndexedProperties properties = tileProperties.feature(feature);
            const EvalContext context{m_zoom, nullptr, feature.type, nullptr, &properties};
            if (!vesk::style::passesFilter(layer.filter, context))
                continue;
            const std::string text = cutUtf8(layer.labelText(context), kMaxLabelBytes);
            const double textOpacity = layer.textOpacity(context);
            if (text.empty() || !(textOpacity > 0))
                continue;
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
                for (const auto &piece : clipPolyline(points, edge, size - edge)) {
                    const StraightRun run = longestStraightRun(piece);
                    if (run.length > best.length)
                        best = run;
                }
                if (best.length < 6 * s + W)
                    continue;
                double angle = std::atan2(best.end.y - best.start.y, best.end.x - best.start.x);
                if (angle > kPi / 2)
                    angle -= kPi;
                else if (angle < -kPi / 2)
                    angle += kPi;
                const PixelPoint centre{(best.start.x + best.end.x) / 2, (best.start.y + best.end.y) / 2};
                const double X = W / 2 + margin, Y = 0.6 * textSize + margin;
                const double halfWidth = std::abs(std::sin(angle)) * Y + std::abs(std::cos(angle)) * X;
                const double halfHeight = std::abs(std::cos(angle)) * Y + std::abs(std::sin(angle)) * X;
                const PlacedLabel label{centre.x - halfWidth, centre.y - halfHeight, centre.x + halfWidth, centre.y + halfHeight, text,
                                        centre};
                if (label.x0 < edge || label.y0 < edge || label.x1 > size - edge || label.y1 > size - edge)
                    continue;
                const bool blocked = std::any_of(m_placed.begin(), m_placed.end(), [&](const PlacedLabel &other) {
                    const bool overlaps = label.x1 > other.x0 && other.x1 > label.x0 && label.y1 > other.y0 && other.y1 > label.y0;
                    return overlaps ||
                           (other.text == text && std::hypot(other.centre.x - centre.x, other.centre.y - centre.y) < repeat);
                });
                if (blocked)
                    continue;
                m_placed.push_back(label);
                drawLabel(layer, context, shaped, centre, angle, textSize, textOpacity);
                break;
            }
        }
        return true;
    }

    bool takeFeature() { return m_features++ < kMaxPaintedFeatures; }

    const ShapedText &shape(const std::string &text, double pixels)
    {
        auto key = std::make_pair(text, pixels);
        auto found = m_shaped.find(key);
        if (found == m_shaped.end())
            found = m_shaped.emplace(std::move(key), shapeText(text, pixels)).first;
        return found->second;
    }

    void drawLabel(const StyleLayer &layer, const EvalContext &context, const ShapedText &shaped, PixelPoint centre, double angle,
                   double textSize, double opacity)
    {
        cairo_save(m_cr);
        cairo_translate(m_cr, centre.x, centre.y);
        cairo_rotate(m_cr, angle);
        const double originX = -shaped.width / 2, originY = 0.35 * textSize;
        const double halo = layer.textHaloWidth(context) * m_scale;
        if (halo > 0) {
            cairo_new_path(m_cr);
            appendText(m_cr, shaped, originX, originY);
            cairo_set_line_width(m_cr, halo * 2);
            cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_dash(m_cr, nullptr, 0, 0);
            setSource(m_cr, colourToRgba32(layer.textHaloColour(context), opacity));
            cairo_stroke(m_cr);
        }
        cairo_new_path(m_cr);
        appendText(m_cr, shaped, originX, originY);
        setSource(m_cr, colourToRgba32(layer.textColour(context), opacity));
        cairo_fill(m_cr);
        cairo_restore(m_cr);
    }

    void paintLayer(const StyleLayer &layer)
    {
        bool used = false;
        for (size_t source = 0; source < m_tile.layerCount() && !used; ++source)
            used = m_tile.named(source, layer.sourceLayer);
        if (!used)
            return;
        const EvalContext layerContext{m_zoom, nullptr, 0, nullptr};
        const double opacity = layer.opacity(layerContext);
        if (!(opacity > 0))
            return;
        const bool line = layer.type == StyleLayer::Type::Line;
        double strokeWidth = 0.0;
        std::vector<double> dashes;
        if (line) {
            const double w0 = layer.lineWidth(layerContext) + 2 * layer.lineGapWidth(layerContext);
            if (!(w0 > 0))
                return;
            strokeWidth = std::min(std::max(0.35, w0), 4096.0) * m_scale;
            for (double d : layer.lineDashArray(layerContext))
                dashes.push_back(std::max(strokeWidth * (std::isfinite(d) ? d : 0.0), 0.1));
        }
        // Geometry is cut to the tile grown by more than the widest stroke,
        // so nothing visible changes and magnified features stay bounded.
        const double grow = 2.0 + 2.0 * m_scale + strokeWidth;
        const double lo = -grow, hi = m_transform.size + grow;
        std::vector<ColourGroup> groups;
        for (size_t source = 0; source < m_tile.layerCount(); ++source) {
            if (m_tile.named(source, layer.sourceLayer) && !collectFeatures(layer, source, opacity, line, dashes, lo, hi, groups))
                break;
        }
        strokeGroups(layer, groups, line, strokeWidth);
    }

    // Sorts one source layer's features that pass the style layer's filter
    // into colour groups, their geometry projected and cut; false once the
    // tile's feature budget is spent.
    bool collectFeatures(const StyleLayer &layer, size_t source, double opacity, bool line, const std::vector<double> &dashes, double lo,
                         double hi, std::vector<ColourGroup> &groups)
    {
        const DecodedLayer &decoded = m_tile.layer(source);
        const TileLayerProperties &tileProperties = m_tile.properties(source);
        for (const DecodedLayer::Feature &feature : decoded.features) {
            if (line ? feature.type == 1 : feature.type != 3)
                continue;
            if (!takeFeature())
                return false;
            const IndexedProperties properties = tileProperties.feature(feature);
            const EvalContext context{m_zoom, nullptr, feature.type, nullptr, &properties};
            if (!vesk::style::passesFilter(layer.filter, context))
                continue;
            const Colour colour = layer.colour(context);
            const uint32_t packed = colourToRgba32(colour, opacity);
            auto group = std::find_if(groups.begin(), groups.end(), [&](const ColourGroup &g) { return g.fill == packed; });
            if (group == groups.end()) {
                ColourGroup created;
                created.fill = packed;
                created.outline = layer.outlineColourExpr
                                      ? colourToRgba32(vesk::style::evaluateColour(layer.outlineColourExpr, context, colour), opacity)
                                      : packed;
                groups.push_back(std::move(created));
                group = groups.end() - 1;
            }
            for (uint32_t p = 0; p < feature.partCount; ++p) {
                const std::span<const std::pair<double, double>> part = decoded.part(feature, p);
                if (part.size() < 2)
                    continue;
                const std::vector<PixelPoint> points = project(m_transform, part);
                if (feature.type == 3) {
                    std::vector<PixelPoint> ring = clipRing(points, lo, hi);
                    if (ring.size() >= 2)
                        group->rings.push_back(std::move(ring));
                } else if (dashes.empty()) {
                    for (auto &piece : clipPolyline(points, lo, hi))
                        group->lines.push_back(std::move(piece));
                } else {
                    for (auto &piece : cutDashes(points, dashes, lo, hi, m_dashBudget))
                        group->lines.push_back(std::move(piece));
                }
            }
        }
        return true;
    }

    void strokeGroups(const StyleLayer &layer, const std::vector<ColourGroup> &groups, bool line, double strokeWidth)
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
            cairo_set_dash(m_cr, nullptr, 0, 0);
            if (!line) {
                setSource(m_cr, group.fill);
                cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
                if (layer.outlineColourExpr) {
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

    cairo_t *m_cr;
    const VectorStyle &m_style;
    TileSource &m_tile;
    PixelTransform m_transform;
    double m_zoom, m_scale;
    size_t m_features = 0;
    size_t m_dashBudget = kMaxDashPieces;
    std::vector<PlacedLabel> m_placed;
    std::map<std::pair<std::string, double>, ShapedText> m_shaped;
};

// Liang-Barsky: the parameter interval of segment a→b inside the box.
bool clipSegment(PixelPoint a, PixelPoint b, double lo, double hi, double &t0, double &t1)
{
    t0 = 0.0;
    t1 = 1.0;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - lo, hi - a.x, a.y - lo, hi - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
    return true;
}

PixelPoint lerp(PixelPoint a, PixelPoint b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

} // namespace

PixelPoint lonLatToPixel(const PixelTransform &transform, double longitude, double latitude)
{
    const double lat = std::clamp(latitude, -kMaxLatitude, kMaxLatitude) * kPi / 180.0;
    const double x = ((longitude + 180.0) / 360.0 * transform.worldTiles - transform.tileX) * transform.size;
    const double y = ((1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / kPi) * 0.5 * transform.worldTiles - transform.tileY) *
                     transform.size;
    return {x, y};
}

uint32_t colourToRgba32(const Colour &colour, double opacity)
{
    const double o = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    const double alpha = std::clamp(o * colour.alpha, 0.0, 1.0);
    return uint32_t(channel(alpha)) << 24 | uint32_t(channel(colour.red)) << 16 | uint32_t(channel(colour.green)) << 8 |
           uint32_t(channel(colour.blue));
}

PaintedTile backgroundTile(const VectorStyle &style, int32_t size)
{
    PaintedTile tile;
    tile.size = std::clamp(size, 1, 4096);
    if (!style.background)
        return tile;
    const Colour &c = *style.background;
    const uint8_t pixel[4] = {channel(c.red), channel(c.green), channel(c.blue), channel(c.alpha)};
    tile.rgba.resize(size_t(tile.size) * size_t(tile.size) * 4);
    for (size_t i = 0; i < tile.rgba.size(); i += 4)
        std::memcpy(&tile.rgba[i], pixel, 4);
    return tile;
}

std::vector<std::vector<PixelPoint>> clipPolyline(std::span<const PixelPoint> line, double lo, double hi)
{
    std::vector<std::vector<PixelPoint>> pieces;
    std::vector<PixelPoint> current;
    const auto flush = [&] {
        if (current.size() >= 2)
            pieces.push_back(std::move(current));
        current.clear();
    };
    for (size_t i = 1; i < line.size(); ++i) {
        double t0, t1;
        if (!clipSegment(line[i - 1], line[i], lo, hi, t0, t1)) {
            flush();
            continue;
        }
        const PixelPoint a = lerp(line[i - 1], line[i], t0), b = lerp(line[i - 1], line[i], t1);
        if (current.empty() || t0 > 0.0) {
            flush();
            current.push_back(a);
        }
        current.push_back(b);
        if (t1 < 1.0)
            flush();
    }
    flush();
    return pieces;
}

std::vector<PixelPoint> clipRing(std::span<const PixelPoint> ring, double lo, double hi)
{
    std::vector<PixelPoint> out(ring.begin(), ring.end());
    // Sutherland-Hodgman against the four sides.
    for (int side = 0; side < 4 && !out.empty(); ++side) {
        const auto inside = [&](PixelPoint p) {
            switch (side) {
            case 0: return p.x >= lo;
            case 1: return p.x <= hi;
            case 2: return p.y >= lo;
            default: return p.y <= hi;
            }
        };
        const auto cross = [&](PixelPoint a, PixelPoint b) {
            const double edge = (side == 0 || side == 2) ? lo : hi;
            const double t = (side < 2) ? (edge - a.x) / (b.x - a.x) : (edge - a.y) / (b.y - a.y);
            PixelPoint p = lerp(a, b, t);
            if (side < 2)
                p.x = edge;
            else
                p.y = edge;
            return p;
        };
        std::vector<PixelPoint> next;
        next.reserve(out.size() + 4);
        for (size_t i = 0; i < out.size(); ++i) {
            const PixelPoint a = out[i], b = out[(i + 1) % out.size()];
            const bool ina = inside(a), inb = inside(b);
            if (ina)
                next.push_back(a);
            if (ina != inb)
                next.push_back(cross(a, b));
        }
        out = std::move(next);
    }
    return out;
}

StraightRun longestStraightRun(std::span<const PixelPoint> line)
{
    StraightRun best;
    if (line.size() < 2)
        return best;
    PixelPoint runStart = line[0];
    double runLength = 0.0, heading = 0.0;
    bool haveHeading = false;
    for (size_t i = 1; i < line.size(); ++i) {
        const PixelPoint a = line[i - 1], b = line[i];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (!(length > 0))
            continue;
        const double h = std::atan2(b.y - a.y, b.x - a.x);
        if (haveHeading) {
            double turn = std::fmod(std::abs(h - heading), 2 * kPi);
            if (turn > kPi)
                turn = 2 * kPi - turn;
            if (turn > 0.45) {
                runStart = a;
                runLength = 0.0;
            }
        }
        heading = h;
        haveHeading = true;
        runLength += length;
        if (runLength > best.length)
            best = {runStart, b, runLength};
    }
    return best;
}

std::vector<std::vector<PixelPoint>> cutDashes(std::span<const PixelPoint> line, std::span<const double> dashes, double lo, double hi,
                                               size_t &budget)
{
    std::vector<std::vector<PixelPoint>> pieces;
    if (line.size() < 2 || dashes.empty())
        return pieces;
    double period = 0.0;
    for (double d : dashes)
        period += d;
    size_t entry = 0;
    double remaining = dashes[0];
    bool drawn = true;
    std::vector<PixelPoint> current;
    const auto flush = [&] {
        if (current.size() >= 2)
            pieces.push_back(std::move(current));
        current.clear();
    };
    const auto step = [&] {
        entry = (entry + 1) % dashes.size();
        remaining = dashes[entry];
        drawn = !drawn;
    };
    // Carries the pattern over `distance` without cutting: whole periods are
    // dropped (an even entry count keeps drawn and gap in step; an odd one
    // flips them each period).
    const auto carry = [&](double distance) {
        if (distance < remaining) {
            remaining -= distance;
            return;
        }
        distance -= remaining;
        step();
        if (period > 0 && distance > period) {
            const double periods = std::floor(distance / period);
            distance -= periods * period;
            if (dashes.size() % 2 == 1 && std::fmod(periods, 2.0) == 1.0)
                drawn = !drawn;
        }
        for (size_t guard = 0; distance >= remaining && guard <= 2 * dashes.size() + 2; ++guard) {
            distance -= remaining;
            step();
        }
        remaining -= std::min(distance, remaining);
    };
    for (size_t i = 1; i < line.size(); ++i) {
        const PixelPoint a = line[i - 1], b = line[i];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (!(length > 0) || !std::isfinite(length))
            continue;
        double t0 = 0.0, t1 = 0.0;
        if (!clipSegment(a, b, lo, hi, t0, t1)) {
            flush();
            carry(length);
            continue;
        }
        if (t0 > 0.0) {
            flush();
            carry(t0 * length);
        }
        const PixelPoint start = lerp(a, b, t0), end = lerp(a, b, t1);
        if (current.empty() && drawn)
            current.push_back(start);
        double left = (t1 - t0) * length;
        const double dx = (end.x - start.x) / std::max(left, 1e-300), dy = (end.y - start.y) / std::max(left, 1e-300);
        PixelPoint at = start;
        while (remaining < left) {
            if (budget == 0) {
                // Past the budget the rest of this stretch is drawn solid.
                if (current.empty())
                    current.push_back(at);
                drawn = true;
                remaining = left + 1.0;
                break;
            }
            --budget;
            at = {at.x + dx * remaining, at.y + dy * remaining};
            left -= remaining;
            if (drawn) {
                current.push_back(at);
                flush();
            } else {
                current.push_back(at);
            }
            step();
        }
        if (drawn)
            current.push_back(end);
        remaining -= left;
        if (t1 < 1.0) {
            flush();
            carry((1.0 - t1) * length);
        }
    }
    flush();
    return pieces;
}

PaintedTile paintVectorTile(std::span<const uint8_t> bytes, const VectorStyle &style, int32_t sourceZoom, int32_t sourceX, int32_t sourceY,
                            int32_t zoom, int32_t x, int32_t y, int32_t size, bool drawBackground, double pixelScale)
{
    PaintedTile result;
    if (bytes.size() > kMaxVectorTileBytes)
        return result;
    // Each painting thread decodes into buffers of its own, kept from tile
    // to tile; after a tile larger than kMaxKeptDecodeBytes they are let go,
    // so one huge tile does not pin its memory to the thread.
    thread_local vesk::offline::DecodedTile decoded;
    struct Release {
        bool large;
        ~Release()
        {
            if (large)
                decoded = vesk::offline::DecodedTile();
        }
    } release{bytes.size() > kMaxKeptDecodeBytes};
    if (!vesk::offline::decodeVectorTileInto(bytes, sourceZoom, sourceX, sourceY, decoded))
        return result;
    TileSource tile(decoded);
    size = std::clamp(size, 1, 4096);
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        result.size = size;
        return result;
    }
    std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
    cairo_t *cr = context.get();
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (drawBackground && style.background)
        setSource(cr, colourToRgba32(*style.background, 1.0));
    else
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    const PixelTransform transform{std::ldexp(1.0, std::clamp(zoom, 0, 40)), double(x), double(y), double(size)};
    const double scale = std::isfinite(pixelScale) && pixelScale > 0 ? pixelScale : 1.0;
    Painter painter(cr, style, tile, transform, zoom - std::log2(scale), scale);
    painter.fillsAndLines();
    painter.labels();
    context.reset();
    cairo_surface_flush(surface.get());

    result.size = size;
    const unsigned char *data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (!data)
        return result;
    result.rgba.resize(size_t(size) * size_t(size) * 4);
    for (int32_t row = 0; row < size; ++row) {
        const auto *in = reinterpret_cast<const uint32_t *>(data + size_t(row) * size_t(stride));
        uint8_t *out = &result.rgba[size_t(row) * size_t(size) * 4];
        for (int32_t column = 0; column < size; ++column) {
            const uint32_t p = in[column];
            const uint32_t a = p >> 24;
            uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if (a != 0 && a != 255) {
                r = std::min<uint32_t>(255, r * 255 / a);
                g = std::min<uint32_t>(255, g * 255 / a);
                b = std::min<uint32_t>(255, b * 255 / a);
            }
            out[column * 4] = uint8_t(r);
            out[column * 4 + 1] = uint8_t(g);
            out[column * 4 + 2] = uint8_t(b);
            out[column * 4 + 3] = uint8_t(a);
        }
    }
    return result;
}

PaintedTile paintVectorTile(std::span<const uint8_t> bytes, const VectorStyle &style, int32_t zoom, int32_t x, int32_t y, int32_t size,
                            bool drawBackground, double pixelScale)
{
    return paintVectorTile(bytes, style, zoom, x, y, zoom, x, y, size, drawBackground, pixelScale);
}

} // namespace vesk::map::engine

#pragma once

// What the vector tile painter's source files share with each other and with
// nothing else: the painting pass over one tile (fills and lines, then
// labels), the tile's layers with their interned key tables, and the label
// text shaped into glyph outlines.

#include "map/overlays/vector/VectorTilePainter.h"

#include "style/Expression.h"
#include "style/TileLayerProperties.h"
#include "style/VectorTileDecoder.h"

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vesk::map::overlays::painting {

using vesk::style::Colour;
using vesk::style::EvalContext;
using vesk::style::StyleLayer;
using vesk::style::VectorStyle;

inline constexpr double kPi = std::numbers::pi;

// Sets cairo's source to an A << 24 | R << 16 | G << 8 | B colour.
void setSource(cairo_t *cr, uint32_t packed);

// The text cut to at most `limit` bytes without splitting a character.
std::string cutUtf8(std::string text, size_t limit);

// A label's glyph outlines in pixels, the pen starting at (0, 0), y down.
struct ShapedText {
    enum Op : uint8_t { Move, Line, Curve, Close };
    std::vector<Op> ops;
    std::vector<PixelPoint> points; // 1 for Move and Line, 3 for Curve
    double width = 0.0;
    bool ok = false;
};

// Lays the text out in the label face at `pixels` (kerning, no complex
// shaping); not ok when no face is loaded or the size cannot be set.
ShapedText shapeText(const std::string &text, double pixels);
// Adds the shaped text's outlines to cairo's path, the pen at the origin.
void appendText(cairo_t *cr, const ShapedText &shaped, double originX, double originY);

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

inline bool inZoomRange(const StyleLayer &layer, double zoom)
{
    return double(layer.minZoom) <= zoom && zoom < double(layer.maxZoom);
}

// Longitudes and latitudes of a line or ring as pixels in the tile's frame.
std::vector<PixelPoint> project(const PixelTransform &transform, std::span<const std::pair<double, double>> part);

using vesk::style::DecodedLayer;
using vesk::style::IndexedProperties;
using vesk::style::TileLayerProperties;

// A decoded tile's layers with their key tables interned, each at most once
// per tile and only when a style layer reads it. Layers that share a name
// stay apart, in the tile's order, and are painted one after the other.
class TileSource {
public:
    explicit TileSource(const vesk::style::DecodedTile &tile) : m_tile(tile), m_properties(tile.layerCount) {}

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
    const vesk::style::DecodedTile &m_tile;
    std::vector<Slot> m_properties;
};

class Painter {
public:
    Painter(cairo_t *cr, const VectorStyle &style, TileSource &tile, PixelTransform transform, double styleZoom, double scale)
        : m_cr(cr), m_style(style), m_tile(tile), m_transform(transform), m_zoom(styleZoom), m_scale(scale)
    {}

    void fillsAndLines();
    void labels();

private:
    // Places and draws the labels of one source layer's line features;
    // false when no label face is loaded.
    bool labelLayer(const StyleLayer &layer, const DecodedLayer &decoded, const TileLayerProperties &tileProperties);

    bool takeFeature() { return m_features++ < kMaxPaintedFeatures; }

    const ShapedText &shape(const std::string &text, double pixels);
    void drawLabel(const StyleLayer &layer, const EvalContext &context, const ShapedText &shaped, PixelPoint centre, double angle,
                   double textSize, double opacity);
    void paintLayer(const StyleLayer &layer);
    // Sorts one source layer's features that pass the style layer's filter
    // into colour groups, their geometry projected and cut; false once the
    // tile's feature budget is spent.
    bool collectFeatures(const StyleLayer &layer, size_t source, double opacity, bool line, const std::vector<double> &dashes,
                         double lo, double hi, std::vector<ColourGroup> &groups);
    void strokeGroups(const StyleLayer &layer, const std::vector<ColourGroup> &groups, bool line, double strokeWidth);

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

} // namespace vesk::map::overlays::painting

/*
 * Builds the starting style for new layers and converts colours and renderer kinds to text and
 * back. Unreadable colour text yields the caller's fallback, and unknown renderer kinds or names
 * fall back to single.
 */
#include "gis/document/LayerStyle.h"

#include <iterator>

namespace vesk::gis::document {

LayerStyle defaultLayerStyle(vesk::gis::GeometryKind kind, unsigned n)
{
    static const QColor cycle[8] = {
        QColor(0xF9, 0x73, 0x16), QColor(0x38, 0xBD, 0xF8), QColor(0xA3, 0xE6, 0x35), QColor(0xE8, 0x79, 0xF9),
        QColor(0xFA, 0xCC, 0x15), QColor(0x2D, 0xD4, 0xBF), QColor(0xF4, 0x3F, 0x5E), QColor(0x81, 0x8C, 0xF8),
    };
    LayerStyle style;
    // The mask keeps the index within the eight colours: n = 9 gives 1, the second colour.
    const QColor c = cycle[n & 7];
    style.stroke = c;
    style.fill = c;
    switch (kind) {
    case vesk::gis::GeometryKind::Point:
        style.fill.setAlpha(255);
        style.stroke = QColor(255, 255, 255);
        style.width = 1.5;
        style.size = 10.0;
        break;
    case vesk::gis::GeometryKind::Line: style.width = 2.5; break;
    case vesk::gis::GeometryKind::Polygon:
        // The fill is translucent so that what lies beneath a polygon still shows, while the
        // stroke stays opaque.
        style.fill.setAlpha(70);
        style.width = 2.0;
        break;
    default: break;
    }
    return style;
}

// HexRgb would drop the alpha, so it is used only at 255; an alpha of 128 gives "#80" followed by
// the colour digits.
QString colourToText(const QColor &colour) { return colour.name(colour.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb); }

QColor colourFromText(const QString &text, const QColor &fallback)
{
    const QColor colour = QColor::fromString(text.trimmed());
    return colour.isValid() ? colour : fallback;
}

namespace {

// The renderers' names by kind.
constexpr const char *kRendererNames[] = {"single", "categories", "graduated", "fieldColour"};
constexpr int kRendererCount = static_cast<int>(std::size(kRendererNames));

} // namespace

const char *rendererName(int kind) { return kind > 0 && kind < kRendererCount ? kRendererNames[kind] : kRendererNames[0]; }

int rendererFromName(const QString &name)
{
    // Starts at 1 because "single" gets 0 from the final return anyway.
    for (int kind = 1; kind < kRendererCount; ++kind) {
        if (name == QLatin1String(kRendererNames[kind]))
            return kind;
    }
    return 0;
}

} // namespace vesk::gis::document

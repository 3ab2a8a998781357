/*
 * Draws vector shapes straight into the pixel memory of a caller's image through cairo. The
 * constructor checks the image and box, swaps the pixels to cairo's byte order and wraps them in a
 * surface without copying; if a step fails, the drawing state stays null and later draws return at
 * once. Each draw turns degrees into pixels, builds a path and fills or strokes it, leaving the
 * path empty for the next shape. Finalizing tears cairo down first, then swaps the bytes back and
 * moves the image out.
 */
#include "map/tiles/vector/VectorRasterizer.h"

#include <cairo.h>

#include <glm/vec2.hpp>

#include <bit>

#include <cmath>
#include <cstring>
#include <utility>

namespace vesk::map::tiles {

namespace {

constexpr int32_t kMaxSide = 16384;
constexpr double kDegreesPerRadian = 57.29577951308232;

// cairo's ARGB32 is a native-endian 32-bit word with alpha on top: on a
// little-endian machine the bytes are B, G, R, A. Swapping red and blue
// turns RGBA bytes into that layout and back.
static_assert(std::endian::native == std::endian::little, "the pixel swap assumes a little-endian machine");

// `count` is in pixels, so the buffer must hold at least count × 4 bytes.
void swapRedBlue(std::vector<std::byte> &pixels, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        std::swap(pixels[i * 4], pixels[i * 4 + 2]);
}

// Height is left out of the test, so a position with a NaN height is still drawn.
bool finite(const glm::dvec3 &p) { return std::isfinite(p.x) && std::isfinite(p.y); }

} // namespace

struct VectorRasterizer::Cairo {
    cairo_surface_t *surface = nullptr;
    cairo_t *context = nullptr;
    double x0 = 0, y0 = 0, sx = 1, sy = 1; // degrees to pixels

    ~Cairo()
    {
        if (context)
            cairo_destroy(context);
        if (surface)
            cairo_surface_destroy(surface);
    }
    // Latitude is subtracted from the north edge because pixel rows grow downwards. With a
    // 256-pixel width over 10 degrees, sx is 25.6, and a point 5 degrees east of the west edge
    // lands at x = 128.
    glm::dvec2 toPixel(const glm::dvec3 &p) const { return {(p.x - x0) * sx, (y0 - p.y) * sy}; }
    // Takes straight, not premultiplied, colour: cairo multiplies by alpha itself.
    void setColor(const Color &c) const { cairo_set_source_rgba(context, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0); }
    // Adds one open or closed run of positions; false when fewer than
    // `least` finite ones remain.
    bool addPath(const std::vector<glm::dvec3> &points, size_t least, bool close) const
    {
        // Counted before the path is touched, so a refused run leaves nothing behind among the
        // rings already added.
        size_t kept = 0;
        for (const glm::dvec3 &p : points)
            kept += finite(p) ? 1 : 0;
        if (kept < least)
            return false;
        bool first = true;
        for (const glm::dvec3 &p : points) {
            // The neighbours of a dropped position are joined by a straight segment.
            if (!finite(p))
                continue;
            const glm::dvec2 q = toPixel(p);
            if (first)
                cairo_move_to(context, q.x, q.y);
            else
                cairo_line_to(context, q.x, q.y);
            first = false;
        }
        if (close)
            cairo_close_path(context);
        return true;
    }
    void stroke(const LineStyle &style) const
    {
        // The negated comparison also catches a NaN width. The path is cleared here because
        // cairo_stroke, which would have consumed it, is not reached.
        if (!(style.width > 0.0) || !std::isfinite(style.width) || style.color.a == 0) {
            cairo_new_path(context);
            return;
        }
        setColor(style.color);
        cairo_set_line_width(context, style.width);
        cairo_stroke(context);
    }
};

VectorRasterizer::VectorRasterizer(const GlobeRectangle &rectangle, ImageAsset image)
    : m_rectangle(rectangle), m_image(std::move(image))
{
    // The sides are range-checked before the casts to size_t, so a negative side cannot turn into
    // a huge byte count.
    const bool usable = m_image.channels == 4 && m_image.bytesPerChannel == 1 && m_image.width >= 1 && m_image.height >= 1 &&
                        m_image.width <= kMaxSide && m_image.height <= kMaxSide &&
                        m_image.pixelData.size() >= size_t(m_image.width) * size_t(m_image.height) * 4u;
    const double west = rectangle.getWest() * kDegreesPerRadian;
    const double east = rectangle.getEast() * kDegreesPerRadian;
    const double south = rectangle.getSouth() * kDegreesPerRadian;
    const double north = rectangle.getNorth() * kDegreesPerRadian;
    // Written as negations so that NaN edges are refused too, as is a box whose east is not
    // greater than its west. The stride must equal width × 4 because the image's rows are packed
    // without padding. The bytes are not yet swapped, so returning here leaves the image
    // untouched.
    if (!usable || !(east > west) || !(north > south) ||
        cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, m_image.width) != m_image.width * 4)
        return;
    swapRedBlue(m_image.pixelData, size_t(m_image.width) * size_t(m_image.height));
    auto cairo = std::make_unique<Cairo>();
    cairo->surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(m_image.pixelData.data()),
                                                         CAIRO_FORMAT_ARGB32, m_image.width, m_image.height, m_image.width * 4);
    if (cairo_surface_status(cairo->surface) != CAIRO_STATUS_SUCCESS) {
        // Undoes the swap, since finalize() swaps back only when the drawing state exists.
        swapRedBlue(m_image.pixelData, size_t(m_image.width) * size_t(m_image.height));
        return;
    }
    cairo->context = cairo_create(cairo->surface);
    cairo->x0 = west;
    cairo->y0 = north;
    cairo->sx = m_image.width / (east - west);
    cairo->sy = m_image.height / (north - south);
    cairo_set_antialias(cairo->context, CAIRO_ANTIALIAS_GOOD);
    cairo_set_line_join(cairo->context, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cairo->context, CAIRO_LINE_CAP_ROUND);
    m_cairo = std::move(cairo);
}

// Defined here because Cairo is complete only in this file. Members go in reverse order of
// declaration, so the surface is destroyed before the pixels it points into.
VectorRasterizer::~VectorRasterizer() = default;

void VectorRasterizer::drawGeoJsonObject(const GeoJsonObject &object, const VectorStyle &style)
{
    if (!m_cairo || m_finalized)
        return;
    const Cairo &c = *m_cairo;
    if (const auto *polygon = std::get_if<GeoJsonPolygon>(&object)) {
        if (polygon->coordinates.empty())
            return;
        const auto addRings = [&] {
            bool any = false;
            for (size_t r = 0; r < polygon->coordinates.size(); ++r) {
                // Without its outer ring a polygon has no area to draw.
                const bool added = c.addPath(polygon->coordinates[r], 3, true);
                // A refused hole is merely skipped, and the remaining rings still count.
                if (r == 0 && !added)
                    return false;
                any = any || added;
            }
            return any;
        };
        if (style.polygon.fill && style.polygon.fill->a > 0) {
            cairo_new_path(c.context);
            if (addRings()) {
                // A spot inside a hole lies within two rings, an even number, and stays unfilled
                // whichever way the rings wind.
                cairo_set_fill_rule(c.context, CAIRO_FILL_RULE_EVEN_ODD);
                c.setColor(*style.polygon.fill);
                cairo_fill(c.context);
            }
            cairo_new_path(c.context);
        }
        // The fill has consumed the path, so the rings are added again for the outline.
        if (style.polygon.outline) {
            cairo_new_path(c.context);
            if (addRings())
                c.stroke(*style.polygon.outline);
            cairo_new_path(c.context);
        }
    } else if (const auto *line = std::get_if<GeoJsonLineString>(&object)) {
        cairo_new_path(c.context);
        if (c.addPath(line->coordinates, 2, false))
            c.stroke(style.line);
        cairo_new_path(c.context);
    } else if (const auto *points = std::get_if<GeoJsonMultiPoint>(&object)) {
        const double radius = style.point.radius;
        if (!(radius > 0.0) || !std::isfinite(radius))
            return;
        for (const glm::dvec3 &p : points->coordinates) {
            if (!finite(p))
                continue;
            const glm::dvec2 q = c.toPixel(p);
            // Far outside the image a disc cannot reach it.
            const double reach = radius + (style.point.outline ? style.point.outline->width : 0.0) + 1.0;
            if (q.x < -reach || q.y < -reach || q.x > m_image.width + reach || q.y > m_image.height + reach)
                continue;
            // Without an empty path, cairo_arc would draw a line from the current point to the
            // start of the circle.
            cairo_new_path(c.context);
            cairo_arc(c.context, q.x, q.y, radius, 0.0, 2.0 * 3.141592653589793);
            if (style.point.fill && style.point.fill->a > 0) {
                c.setColor(*style.point.fill);
                // Keeps the circle in the path so the outline can stroke it; a plain fill would
                // consume it.
                if (style.point.outline)
                    cairo_fill_preserve(c.context);
                else
                    cairo_fill(c.context);
            }
            if (style.point.outline)
                c.stroke(*style.point.outline);
            cairo_new_path(c.context);
        }
    }
}

ImageAsset VectorRasterizer::finalize()
{
    if (m_cairo && !m_finalized) {
        // Pending drawing must reach the pixels before they are read directly, and the surface
        // must be gone before the buffer is changed and moved away.
        cairo_surface_flush(m_cairo->surface);
        m_cairo.reset();
        swapRedBlue(m_image.pixelData, size_t(m_image.width) * size_t(m_image.height));
    }
    // Set even when nothing could be drawn, so any later draw call is ignored.
    m_finalized = true;
    return std::move(m_image);
}

} // namespace vesk::map::tiles

// Painting one vector tile: decoding it into the thread's buffers, the cairo
// surface and its background, the fills-and-lines and label passes, and the
// straight RGBA pixels; with the Web Mercator frame, colour packing and the
// background-only tile.
#include "map/overlays/vector/VectorTilePainter.h"
#include "map/overlays/vector/VectorTilePainting.h"

#include "style/VectorTileDecoder.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace vesk::map::overlays {
namespace {

using vesk::map::overlays::painting::kPi;
using vesk::map::overlays::painting::Painter;
using vesk::map::overlays::painting::setSource;
using vesk::map::overlays::painting::TileSource;
using vesk::style::Colour;
using vesk::style::VectorStyle;

// At this latitude the Web Mercator world becomes a square; nearer the poles the projected y runs
// off towards infinity.
constexpr double kMaxLatitude = 85.05112878;
// Largest source tile whose decoded buffers a painting thread keeps for the next tile.
constexpr size_t kMaxKeptDecodeBytes = size_t(1) << 20;

struct SurfaceDeleter {
    void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t *c) const { cairo_destroy(c); }
};

uint8_t channel(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

} // namespace

namespace painting {

// Unpacks to straight channels in 0..1; cairo does the premultiplying itself.
void setSource(cairo_t *cr, uint32_t packed)
{
    cairo_set_source_rgba(cr, ((packed >> 16) & 0xff) / 255.0, ((packed >> 8) & 0xff) / 255.0, (packed & 0xff) / 255.0,
                          ((packed >> 24) & 0xff) / 255.0);
}

std::vector<PixelPoint> project(const PixelTransform &transform, std::span<const std::pair<double, double>> part)
{
    std::vector<PixelPoint> points;
    points.reserve(part.size());
    for (const auto &[longitude, latitude] : part)
        points.push_back(lonLatToPixel(transform, longitude, latitude));
    return points;
}

} // namespace painting

PixelPoint lonLatToPixel(const PixelTransform &transform, double longitude, double latitude)
{
    const double lat = std::clamp(latitude, -kMaxLatitude, kMaxLatitude) * kPi / 180.0;
    // The longitude becomes a fraction of the world, then tiles, then pixels from this tile's left
    // edge. With worldTiles 2, tileX 1 and size 256, longitude 90 gives (1.5 - 1) * 256 = 128.
    const double x = ((longitude + 180.0) / 360.0 * transform.worldTiles - transform.tileX) * transform.size;
    // The logarithm is 0 at the equator, which puts it at half of worldTiles. With worldTiles 2
    // and tileY 0 that is one whole tile down, the bottom edge.
    const double y =
        ((1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / kPi) * 0.5 * transform.worldTiles - transform.tileY) *
        transform.size;
    return {x, y};
}

uint32_t colourToRgba32(const Colour &colour, double opacity)
{
    // std::clamp lets NaN through, so it is turned into fully transparent first.
    const double o = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    // The opacity multiplies the colour's own alpha: 0.5 of 0.5 is 0.25, stored as 64. Red, green
    // and blue are left unmultiplied.
    const double alpha = std::clamp(o * colour.alpha, 0.0, 1.0);
    return uint32_t(channel(alpha)) << 24 | uint32_t(channel(colour.red)) << 16 | uint32_t(channel(colour.green)) << 8 |
           uint32_t(channel(colour.blue));
}

PaintedTile backgroundTile(const VectorStyle &style, int32_t size)
{
    PaintedTile tile;
    // Set before the background test, so a style without a background still returns a valid size
    // along with its empty pixels.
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

PaintedTile paintVectorTile(std::span<const uint8_t> bytes, const VectorStyle &style, int32_t sourceZoom, int32_t sourceX,
                            int32_t sourceY, int32_t zoom, int32_t x, int32_t y, int32_t size, bool drawBackground,
                            double pixelScale)
{
    PaintedTile result;
    // The result still has size 0 here, which tells the caller that nothing was decoded; later
    // failures return the real size without pixels.
    if (bytes.size() > kMaxVectorTileBytes)
        return result;
    // Each painting thread decodes into buffers of its own, kept from tile
    // to tile; after a tile larger than kMaxKeptDecodeBytes they are let go,
    // so one huge tile does not pin its memory to the thread.
    thread_local vesk::style::DecodedTile decoded;
    // Runs on every way out, a failed decode included. It is declared before the tile source,
    // surface and context, so it is destroyed after them and the buffers outlive everything that
    // refers to them.
    struct Release {
        bool large;
        ~Release()
        {
            if (large)
                decoded = vesk::style::DecodedTile();
        }
    } release{bytes.size() > kMaxKeptDecodeBytes};
    if (!vesk::style::decodeVectorTileInto(bytes, sourceZoom, sourceX, sourceY, decoded))
        return result;
    // Holds a reference to the thread's decoded buffers, so it must not be used after another
    // decode on this thread.
    TileSource tile(decoded);
    size = std::clamp(size, 1, 4096);
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    // On failure cairo hands back a surface in an error state, not null, so the status is what has
    // to be tested.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        result.size = size;
        return result;
    }
    std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
    cairo_t *cr = context.get();
    // SOURCE replaces pixels, so a translucent background is stored as it is. OVER is restored
    // afterwards so that features blend.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (drawBackground && style.background)
        setSource(cr, colourToRgba32(*style.background, 1.0));
    else
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    // Geometry uses the full output zoom, while the painter gets a style zoom lowered by the pixel
    // scale: at zoom 10 and scale 2 the style is evaluated at 9 and widths are doubled.
    const PixelTransform transform{std::ldexp(1.0, std::clamp(zoom, 0, 40)), double(x), double(y), double(size)};
    const double scale = std::isfinite(pixelScale) && pixelScale > 0 ? pixelScale : 1.0;
    Painter painter(cr, style, tile, transform, zoom - std::log2(scale), scale);
    // Labels come second so that they lie on top of fills and lines from every style layer.
    painter.fillsAndLines();
    painter.labels();
    // The context is released and the surface flushed before its memory is read, so that pending
    // drawing has reached the pixels.
    context.reset();
    cairo_surface_flush(surface.get());

    result.size = size;
    const unsigned char *data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (!data)
        return result;
    result.rgba.resize(size_t(size) * size_t(size) * 4);
    for (int32_t row = 0; row < size; ++row) {
        // Cairo may pad its rows, so input steps by stride while output is packed. Each pixel is a
        // native-endian 32-bit word, so shifts find the channels on either byte order.
        const auto *in = reinterpret_cast<const uint32_t *>(data + size_t(row) * size_t(stride));
        uint8_t *out = &result.rgba[size_t(row) * size_t(size) * 4];
        for (int32_t column = 0; column < size; ++column) {
            const uint32_t p = in[column];
            const uint32_t a = p >> 24;
            uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            // Cairo stores premultiplied colour, so partly transparent pixels are divided by
            // alpha: red 64 at alpha 128 becomes 127. Alpha 255 needs no change and alpha 0 would
            // divide by zero. The cap at 255 keeps each value within a byte.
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

PaintedTile paintVectorTile(std::span<const uint8_t> bytes, const VectorStyle &style, int32_t zoom, int32_t x, int32_t y,
                            int32_t size, bool drawBackground, double pixelScale)
{
    // Without over-zoom the source tile is the output tile, so the same coordinates serve as both.
    return paintVectorTile(bytes, style, zoom, x, y, zoom, x, y, size, drawBackground, pixelScale);
}

} // namespace vesk::map::overlays

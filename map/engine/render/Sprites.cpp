/*
 * Paints small symbols pixel by pixel in memory. A maker takes a fully transparent canvas from
 * blank, measures how far each pixel lies from the symbol's centre and writes a colour through
 * put; pixels it passes over stay transparent. Soft edges live in the alpha byte alone, and the
 * colour beside it is not multiplied by it. The marker finds its edges by taking sixteen samples
 * in a pixel, while the dot and the circle work out alpha directly from the distance.
 */
#include "map/engine/render/Sprites.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::engine {
namespace {

uint8_t roundByte(double v) { return uint8_t(std::clamp(std::round(v), 0.0, 255.0)); }

// Writes one pixel without a bounds check, so x and y must lie inside the image.
void put(SpriteImage &image, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    const size_t at = (size_t(y) * size_t(image.width) + size_t(x)) * 4;
    image.rgba[at] = r;
    image.rgba[at + 1] = g;
    image.rgba[at + 2] = b;
    image.rgba[at + 3] = a;
}

SpriteImage blank(int width, int height, double pixelScale)
{
    SpriteImage image;
    image.width = width;
    image.height = height;
    image.pixelScale = pixelScale;
    image.rgba.assign(size_t(width) * size_t(height) * 4, 0);
    return image;
}

// Signed distance of p to the edge a -> b; positive inside a triangle whose
// corners run clockwise on screen (y down).
double edgeDistance(double px, double py, double ax, double ay, double bx, double by)
{
    // The cross product of the edge and the vector from a to p, divided by the edge's length,
    // gives pixels. The corners a and b must differ, or the length is zero.
    const double ex = bx - ax;
    const double ey = by - ay;
    const double length = std::hypot(ex, ey);
    return ((py - ay) * ex - (px - ax) * ey) / length;
}

} // namespace

SpriteImage makeMarkerSprite(bool grey, bool pointer)
{
    SpriteImage image = blank(40, 40, 1.0);
    // Pointer triangle corners, listed so that the inside is positive.
    const double t[3][2] = {{0.0, -17.5}, {5.0, -10.8}, {-5.0, -10.8}};
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 40; ++j) {
            double red = 0.0;
            double greenBlue = 0.0;
            int covered = 0;
            for (int k = 0; k < 4; ++k) {
                for (int m = 0; m < 4; ++m) {
                    // Samples sit at the centres of a 4 × 4 grid in the pixel, relative to the
                    // image's centre: for j = 20 the four x values are 0.125, 0.375, 0.625 and
                    // 0.875.
                    const double x = j - 20 + (m + 0.5) * 0.25;
                    const double y = i - 20 + (k + 0.5) * 0.25;
                    const double d = std::hypot(x, y);
                    if (d <= 8.0) {
                        // The highlight s peaks up and to the left, at x = -2, y = -2.4, and the
                        // shadow sh grows towards the lower right.
                        const double s =
                            std::pow(std::clamp(1.0 - std::hypot(x / 8.0 + 0.25, y / 8.0 + 0.3) / 1.15, 0.0, 1.0), 1.3);
                        const double sh = std::pow(std::clamp((0.83 * y / 8.0 + 0.55 * x / 8.0 - 0.15) / 0.85, 0.0, 1.0), 1.2);
                        if (grey) {
                            const double v = 112.0 * s * 0.45 + 140.0 - 62.0 * sh * 0.6;
                            red += v;
                            greenBlue += v;
                        } else {
                            red += 112.0 * s;
                            greenBlue += 255.0 - 62.0 * sh;
                        }
                        ++covered;
                    } else if (d <= 9.2) {
                        ++covered; // black rim
                    } else if (pointer) {
                        // The smallest of the three edge distances tells how deep the sample lies
                        // in the triangle: negative outside, below 1.1 in the outline, more in the
                        // fill.
                        double u = 1e300;
                        for (int e = 0; e < 3; ++e) {
                            const auto &a = t[e];
                            const auto &b = t[(e + 1) % 3];
                            u = std::min(u, edgeDistance(x, y, a[0], a[1], b[0], b[1]));
                        }
                        if (u >= 1.1) {
                            red += grey ? 150.0 : 0.0;
                            greenBlue += grey ? 150.0 : 236.0;
                            ++covered;
                        } else if (u >= 0.0) {
                            ++covered; // black outline
                        }
                    }
                }
            }
            // Leaves the pixel transparent and keeps the averages below from dividing by zero.
            if (covered == 0)
                continue;
            // Colour is averaged over the covered samples only, so a partly covered edge does not
            // darken; the share covered goes into alpha. With 8 of 16 samples covered, alpha is
            // 127.5, rounded to 128.
            const uint8_t gb = roundByte(greenBlue / covered);
            put(image, j, i, roundByte(red / covered), gb, gb, roundByte(covered * 255.0 * 0.0625));
        }
    }
    return image;
}

SpriteImage makeDotSprite()
{
    SpriteImage image = blank(20, 20, 1.0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const double d = std::hypot(x - 9.5, y - 9.5);
            if (d <= 6.0)
                put(image, x, y, 0x10, 0xb9, 0x81, 255);
            else if (d <= 9.0)
                put(image, x, y, 0x06, 0x5f, 0x46, roundByte(std::clamp(9.0 - d, 0.0, 1.0) * 255.0));
        }
    return image;
}

SpriteImage makeCircleSprite(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha, double radius, bool ring)
{
    // A radius that is infinite or not a number cannot give an image size.
    if (!std::isfinite(radius))
        radius = 1.0;
    // Radii are in logical pixels and the image has two pixels to each. Radius 4 gives outer 5.5,
    // n = 24 and c = 11.5, the exact middle of pixels 0 to 23.
    const double outer = std::max(1.0, radius) + 1.5;
    const int n = int(std::ceil(4.0 * outer)) + 2;
    const double c = (std::ceil(4.0 * outer) + 1.0) * 0.5;
    SpriteImage image = blank(n, n, 2.0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double d = std::hypot(x - c, y - c) * 0.5;
            if (ring) {
                // The ring is at full alpha within 0.5 of the radius and fades to nothing at 1.5.
                const double off = std::abs(d - radius);
                if (off <= 1.5)
                    put(image, x, y, r, g, b, roundByte(alpha * std::clamp(1.5 - off, 0.0, 1.0)));
            } else if (d <= radius) {
                put(image, x, y, r, g, b, alpha);
            } else if (d <= outer) {
                put(image, x, y, 255, 255, 255, roundByte(std::clamp(outer - d, 0.0, 1.0) * 255.0));
            }
        }
    return image;
}

SpriteImage makeSquareSprite(uint8_t r, uint8_t g, uint8_t b)
{
    SpriteImage image = blank(20, 20, 2.0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // The larger of the two axis distances makes the shape square. The limit of 3 logical
            // pixels takes in columns 4 to 15, leaving a frame four image pixels wide.
            const double d = std::max(std::abs(x - 9.5), std::abs(y - 9.5)) * 0.5;
            if (d <= 3.0)
                put(image, x, y, 255, 255, 255, 255);
            else
                put(image, x, y, r, g, b, 255);
        }
    return image;
}

} // namespace vesk::map::engine

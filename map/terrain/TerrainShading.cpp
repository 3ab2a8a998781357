/*
 * Paints 256 × 256 terrain tiles from square terrarium height images, and works out the sun
 * direction and ground scale they depend on. Sun and shade are decided once per source cell and
 * then sampled, while slope and aspect are computed per output pixel from neighbouring heights.
 * The two class tables feed both tile colours and legends, so an edit there changes both. No state
 * is kept between calls: sunShadeTile takes a position such as sunPosition returns, whereas
 * shadeSlopeTile derives its scale from row and zoom.
 */
#include "map/terrain/TerrainShading.h"

#include "base/JsNumber.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vesk::map::terrain {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRad = kPi / 180.0;
constexpr double kEquatorMetresPerPixel = 156543.03392;

constexpr Rgba kSunLit{255, 205, 40, 130};
constexpr Rgba kSunShade{40, 80, 190, 150};
constexpr Rgba kSunDown{20, 30, 70, 170};

// A row of the slope palette. It stores no lower limit: a class starts where the row before it
// ends, so rows must stay in rising order of `upTo`.
struct SlopeClass {
    double upTo; // exclusive; the last class has none
    const char *label;
    Rgba normal, colourBlind;
};

constexpr SlopeClass kSlopeClasses[6] = {
    {30, "27\u201329\u00b0", {255, 255, 0, 110}, {240, 228, 66, 120}},
    {35, "30\u201334\u00b0", {255, 165, 0, 140}, {230, 159, 0, 150}},
    {46, "35\u201345\u00b0", {255, 40, 40, 160}, {213, 94, 0, 165}},
    {51, "46\u201350\u00b0", {200, 0, 200, 160}, {204, 121, 167, 160}},
    {60, "51\u201359\u00b0", {90, 130, 255, 160}, {0, 114, 178, 160}},
    {INFINITY, "60\u00b0+", {150, 150, 150, 170}, {153, 153, 153, 170}},
};

struct AspectSector {
    const char *label;
    Rgba normal, colourBlind;
};

// Clockwise from north in 45° steps; aspectColour indexes this table by sector number, so the
// order is fixed.
constexpr AspectSector kAspectSectors[8] = {
    {"N", {70, 120, 235, 150}, {0, 114, 178, 150}},   {"NE", {40, 180, 200, 150}, {86, 180, 233, 150}},
    {"E", {60, 195, 85, 150}, {0, 158, 115, 150}},    {"SE", {170, 205, 55, 150}, {240, 228, 66, 150}},
    {"S", {235, 70, 60, 150}, {213, 94, 0, 150}},     {"SW", {240, 140, 40, 150}, {230, 159, 0, 150}},
    {"W", {180, 90, 215, 150}, {204, 121, 167, 150}}, {"NW", {110, 95, 225, 150}, {153, 153, 153, 150}},
};

void fill(std::vector<uint8_t> &tile, Rgba colour)
{
    for (size_t at = 0; at < tile.size(); at += 4) {
        tile[at] = colour.r;
        tile[at + 1] = colour.g;
        tile[at + 2] = colour.b;
        tile[at + 3] = colour.a;
    }
}

void put(std::vector<uint8_t> &tile, int i, int j, Rgba colour)
{
    uint8_t *p = &tile[(size_t(i) * kTileEdge + size_t(j)) * 4];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
}

// Nearest source cell for an output row or column: pixel 3 reads cell 6 when n = 512 and cell 1
// when n = 128. The 64-bit product keeps a large n from overflowing.
int sourceCell(int n, int i) { return std::min(int(int64_t(n) * i / kTileEdge), n - 1); }

// Divides the byte count instead of multiplying n × n × 4, which could overflow; testing n first
// keeps zero out of the division.
bool holdsImage(std::span<const uint8_t> rgba, int n) { return n >= 1 && rgba.size() / 4 / size_t(n) >= size_t(n); }

} // namespace

SunPosition sunPosition(double timeMs, double latitudeDeg, double longitudeDeg)
{
    // Days since the J2000 epoch, which falls at noon: timeMs = 946728000000 gives 10957.5 − 0.5 −
    // 10957 = 0.
    const double d = timeMs / 86400000.0 - 0.5 + 2440588.0 - 2451545.0;
    const double M = (357.5291 + 0.98560028 * d) * kRad;
    const double C = (1.9148 * std::sin(M) + 0.02 * std::sin(2 * M) + 0.0003 * std::sin(3 * M)) * kRad;
    const double L = M + C + 1.796593062783907 + kPi;
    const double e = 0.40909994067971484;
    const double delta = std::asin(std::sin(e) * std::sin(L));
    const double alpha = std::atan2(std::cos(e) * std::sin(L), std::cos(L));
    const double H = (280.16 + 360.9856235 * d) * kRad + longitudeDeg * kRad - alpha;
    const double phi = latitudeDeg * kRad;
    SunPosition sun;
    sun.altitude = std::asin(std::sin(delta) * std::sin(phi) + std::cos(delta) * std::cos(phi) * std::cos(H)) / kRad;
    // The arctangent counts from south, positive towards west, so adding 180 makes it a bearing
    // from north; the further 360 keeps the argument of fmod positive.
    double azimuth = std::fmod(
        std::atan2(std::sin(H), std::cos(H) * std::sin(phi) - std::tan(delta) * std::cos(phi)) / kRad + 180.0 + 360.0, 360.0);
    sun.azimuth = azimuth >= 360.0 ? 0.0 : azimuth;
    return sun;
}

std::vector<uint8_t> sunShadeTile(std::span<const uint8_t> rgba, int n, double m, SunPosition sun)
{
    std::vector<uint8_t> out(kTileBytes, 0);
    // Tested before the image, so even an empty source gives the night tile once the sun is down.
    if (sun.altitude <= 0.0) {
        fill(out, kSunDown);
        return out;
    }
    if (!holdsImage(rgba, n))
        return out;
    const std::vector<float> heights = decodeTerrarium(rgba.data(), n);
    std::vector<float> east, south;
    gradients(heights, n, m, east, south);
    const double a = sun.azimuth * kRad, e = sun.altitude * kRad;
    const double sinA = std::sin(a), cosA = std::cos(a), tanE = std::tan(e);
    std::vector<uint8_t> lit(size_t(n) * size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const size_t cell = size_t(i) * size_t(n) + size_t(j);
            const double ge = east[cell], gs = south[cell];
            // Cosine of the angle between the ground's normal and the sun. `gs` is positive where
            // ground rises southwards and so faces north: with gs = 1, ge = 0 and the sun due
            // south at 30°, (−0.866 + 0.5) / 1.414 = −0.26, and the cell is shaded without a
            // march.
            const double facing = ((-ge * sinA + gs * cosA) * std::cos(e) + std::sin(e)) / std::sqrt(ge * ge + gs * gs + 1.0);
            if (!(facing > 0.0))
                continue;
            const double h0 = heights[cell];
            bool inSun = true;
            for (int k = 1; k < n; ++k) {
                // Each step goes one cell length towards the sun; rows count southwards, hence the
                // minus. A march that leaves the tile unblocked leaves the cell lit, as heights
                // beyond the edge are not known here.
                const int64_t col = roundHalfUp(j + k * sinA), row = roundHalfUp(i - k * cosA);
                if (col < 0 || row < 0 || col >= n || row >= n)
                    break;
                const double ray = h0 + k * m * tanE;
                if (heights[size_t(row) * size_t(n) + size_t(col)] > ray) {
                    inSun = false;
                    break;
                }
                if (ray - h0 > 3000.0)
                    break;
            }
            lit[cell] = inSun ? 1 : 0;
        }
    }
    for (int i = 0; i < kTileEdge; ++i) {
        const int r = sourceCell(n, i);
        for (int j = 0; j < kTileEdge; ++j)
            put(out, i, j, lit[size_t(r) * size_t(n) + size_t(sourceCell(n, j))] ? kSunLit : kSunShade);
    }
    return out;
}

std::vector<uint8_t> shadeSlopeTile(std::span<const uint8_t> rgba, int n, int zoom, int tileY, bool aspect, bool colourBlind)
{
    if (!holdsImage(rgba, n))
        throw std::invalid_argument("shadeSlopeTile: source is too small for its stated size");
    const double m = tileRowMetresPerPixel(tileY, zoom, n);
    // With n = 1 both neighbours are the cell itself and the span is 0; dividing the zero height
    // difference by m gives level ground instead of NaN.
    const auto d = [m](double x) { return x == 0.0 ? m : x; };
    // Heights of the cells the tile samples and their neighbours, decoded
    // once (terrarium heights are exact in double precision).
    std::vector<int> cells(kTileEdge);
    for (int i = 0; i < kTileEdge; ++i)
        cells[i] = sourceCell(n, i);
    std::vector<double> heights(size_t(n) * size_t(n), 0.0);
    // One mask serves rows and columns, as both are sampled alike. With n = 1024 the tile samples
    // cells 0, 4, 8 and so on, so cell 2 is neither sampled nor a neighbour and is never decoded.
    std::vector<uint8_t> wanted(size_t(n), 0);
    for (int c : cells)
        for (int k = std::max(c - 1, 0); k <= std::min(c + 1, n - 1); ++k)
            wanted[size_t(k)] = 1;
    for (int r = 0; r < n; ++r) {
        if (!wanted[size_t(r)])
            continue;
        for (int c = 0; c < n; ++c) {
            if (!wanted[size_t(c)])
                continue;
            const uint8_t *p = &rgba[(size_t(r) * size_t(n) + size_t(c)) * 4];
            heights[size_t(r) * size_t(n) + size_t(c)] = terrariumHeight(p[0], p[1], p[2]);
        }
    }
    const auto h = [&](int r, int c) { return heights[size_t(r) * size_t(n) + size_t(c)]; };
    std::vector<uint8_t> out(kTileBytes, 0);
    for (int i = 0; i < kTileEdge; ++i) {
        const int r = cells[i], r0 = std::max(r - 1, 0), r1 = std::min(r + 1, n - 1);
        for (int j = 0; j < kTileEdge; ++j) {
            const int c = cells[j], c0 = std::max(c - 1, 0), c1 = std::min(c + 1, n - 1);
            const double south = (h(r1, c) - h(r0, c)) / d((r1 - r0) * m);
            const double east = (h(r, c1) - h(r, c0)) / d((c1 - c0) * m);
            const double slope = slopeDegrees(east, south);
            const std::optional<Rgba> colour =
                aspect ? aspectColour(aspectDegrees(east, south), slope, colourBlind) : slopeAngleColour(slope, colourBlind);
            if (colour)
                put(out, i, j, *colour);
        }
    }
    return out;
}

std::optional<Rgba> slopeAngleColour(double slopeDeg, bool colourBlind)
{
    if (!(slopeDeg >= 27.0))
        return std::nullopt;
    // The first limit above the slope wins; the infinity test lets the last row take even an
    // infinite slope, for which `<` fails.
    for (const SlopeClass &c : kSlopeClasses)
        if (slopeDeg < c.upTo || std::isinf(c.upTo))
            return colourBlind ? c.colourBlind : c.normal;
    return std::nullopt;
}

std::optional<Rgba> aspectColour(double aspectDeg, double slopeDeg, bool colourBlind)
{
    if (!(slopeDeg >= 10.0) || !std::isfinite(aspectDeg))
        return std::nullopt;
    // Sectors are centred on the compass points: 350 / 45 = 7.78 rounds to 8 and wraps to 0,
    // north. Adding 8 brings negative bearings into range, so −50° gives −1 and then 7, northwest.
    const int64_t sector = ((int64_t(base::jsRound(aspectDeg / 45.0)) % 8) + 8) % 8;
    const AspectSector &s = kAspectSectors[sector];
    return colourBlind ? s.colourBlind : s.normal;
}

namespace {

// The legend of a table of classes, in table order, in the normal or the
// colour-blind colours.
template <class Row, std::size_t N>
std::array<LegendClass, N> legendOf(const Row (&rows)[N], bool colourBlind)
{
    std::array<LegendClass, N> out;
    for (size_t i = 0; i < N; ++i) {
        const Rgba c = colourBlind ? rows[i].colourBlind : rows[i].normal;
        out[i] = {rows[i].label, c.r, c.g, c.b};
    }
    return out;
}

} // namespace

std::array<LegendClass, 6> slopeAngleClasses(bool colourBlind) { return legendOf(kSlopeClasses, colourBlind); }

std::array<LegendClass, 8> aspectClasses(bool colourBlind) { return legendOf(kAspectSectors, colourBlind); }

std::pair<double, double> cellCentre(int z, int x, int y)
{
    const double N = std::ldexp(1.0, z);
    return {tileRowLatitude(y, z), (x + 0.5) / N * 360.0 - 180.0};
}

// Inverse Web Mercator at the middle of the row: z = 1, y = 0 gives atan(sinh(π / 2)), about 66.5°
// north.
double tileRowLatitude(int y, int z) { return std::atan(std::sinh(kPi - (y + 0.5) * 2.0 * kPi / std::ldexp(1.0, z))) / kRad; }

double tileMetresPerPixel(int z, double latitudeDeg, int tileSize)
{
    // Ground size shrinks with the cosine of latitude and halves with each zoom level: a 256-pixel
    // tile at zoom 10 has 152.9 m per pixel at the equator and 76.4 m at 60°.
    return std::cos(latitudeDeg * kRad) * kEquatorMetresPerPixel / std::ldexp(1.0, z) * (256.0 / tileSize);
}

double tileRowMetresPerPixel(int y, int z, int tileSize) { return tileMetresPerPixel(z, tileRowLatitude(y, z), tileSize); }

} // namespace vesk::map::terrain

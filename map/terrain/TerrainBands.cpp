/*
 * Converts coloured bands of elevation, slope or aspect to and from text, and paints them over
 * height tiles. Two text forms exist: an encoded one that keeps the stored numbers, and an editor
 * one with whole numbers, in feet if asked. Both parsers skip malformed entries, pass the rest
 * through the same usability filter and return nothing when no band survives. Tinting filters
 * again, decodes heights from the pixels, derives slope or aspect from neighbouring cells when the
 * kind asks for it, and gives each output pixel the colour of the first band that holds its value.
 * A kind that is neither slope nor aspect is handled as elevation throughout.
 */
#include "map/terrain/TerrainBands.h"

#include "base/AsciiText.h"
#include "base/JsNumber.h"
#include "geo/UnitText.h"

#include "base/Rounding.h"
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace vesk::map::terrain {

using geo::kFeetPerMetre;

int64_t roundHalfUp(double x) { return vesk::base::roundHalfUpSaturated(x); }
namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that isHex accepts; others would give a meaningless value. Tinting meets
// this by using bands whose colour text has been checked.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isColourText(std::string_view colour)
{
    // The length is tested first, so reading the first character is valid even for empty text.
    if (colour.size() != 7 || colour[0] != '#')
        return false;
    return std::all_of(colour.begin() + 1, colour.end(), isHex);
}

// strtod in the C locale: leading blanks skipped, the longest number prefix
// read, 0 when there is none.
double readCNumber(std::string_view text)
{
    // The process locale may use a decimal comma, which would cut 12.5 short at 12. The locale
    // object is created once, on first use, and kept for the life of the process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // A string_view need not end in a null byte, which strtod_l relies on, so the text is copied.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, cLocale);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// One editor entry, "-?[0-9.]+ \s* - \s* -?[0-9.]+ \s+ #hhhhhh", matched
// whole by hand (the text is the user's).
struct EntryMatch {
    // Views into the caller's text, valid only as long as that text lives.
    std::string_view from, to, colour;
};

std::optional<EntryMatch> matchEntry(std::string_view piece)
{
    size_t at = 0;
    // Takes an optional minus and a run of digits and dots, with at least one of them. A text such
    // as 1.2.3 is accepted whole, and readCNumber later reads 1.2 from it.
    const auto number = [&]() -> std::optional<std::string_view> {
        const size_t start = at;
        if (at < piece.size() && piece[at] == '-')
            ++at;
        const size_t digits = at;
        while (at < piece.size() && ((piece[at] >= '0' && piece[at] <= '9') || piece[at] == '.'))
            ++at;
        if (at == digits)
            return std::nullopt;
        return piece.substr(start, at - start);
    };
    const auto spaces = [&] {
        const size_t start = at;
        while (at < piece.size() && isSpace(piece[at]))
            ++at;
        return at - start;
    };
    EntryMatch match;
    const std::optional<std::string_view> from = number();
    if (!from)
        return std::nullopt;
    spaces();
    // The first minus after a number is the separator and a second one is a sign: in -500--100 the
    // bounds are -500 and -100.
    if (at >= piece.size() || piece[at] != '-')
        return std::nullopt;
    ++at;
    spaces();
    const std::optional<std::string_view> to = number();
    if (!to)
        return std::nullopt;
    if (spaces() == 0)
        return std::nullopt;
    // Everything left must be the colour, so trailing text makes the entry fail. The piece arrives
    // trimmed, which is why blanks at its end do no harm.
    const std::string_view colour = piece.substr(at);
    if (!isColourText(colour))
        return std::nullopt;
    return EntryMatch{*from, *to, colour};
}

} // namespace

TerrainBands defaultBands(int kind)
{
    if (kind == kSlope)
        return {kSlope, {{0, 15, "#1a9850"}, {15, 25, "#fee08b"}, {25, 35, "#fc8d59"}, {35, 90, "#d73027"}}};
    // North spans the turn from 360 to 0, and a band cannot wrap because from must be below to, so
    // it is given as two bands of one colour.
    if (kind == kAspect)
        return {kAspect,
                {{315, 360, "#4575b4"}, {0, 45, "#4575b4"}, {45, 135, "#91bfdb"}, {135, 225, "#d73027"}, {225, 315, "#fc8d59"}}};
    return {kElevation,
            {{-500, 1000, "#1a9850"},
             {1000, 2000, "#91cf60"},
             {2000, 2500, "#fee08b"},
             {2500, 3000, "#fc8d59"},
             {3000, 9000, "#d73027"}}};
}

std::string bandKindName(int kind)
{
    if (kind == kSlope)
        return "slope";
    if (kind == kAspect)
        return "aspect";
    return "elevation";
}

// The match is exact and case matters; an unknown name gives nothing instead of falling back to
// elevation.
std::optional<int> parseBandKind(std::string_view text)
{
    if (text == "elevation")
        return kElevation;
    if (text == "slope")
        return kSlope;
    if (text == "aspect")
        return kAspect;
    return std::nullopt;
}

std::string bandUnit(int kind, bool feet)
{
    if (kind == kSlope || kind == kAspect)
        return "\u00b0";
    return feet ? "ft" : "m";
}

bool isUsableBand(const TerrainBand &band)
{
    // The strict comparison also rejects empty ranges. The colour check is what lets tintTile read
    // six hex digits without testing again.
    return std::isfinite(band.from) && std::isfinite(band.to) && band.from < band.to && isColourText(band.colour);
}

// Keeps the order, which decides the winner where bands overlap. Rejected bands do not count
// towards kMaxBands.
TerrainBands usableBands(const TerrainBands &bands)
{
    TerrainBands out;
    out.kind = bands.kind;
    for (const TerrainBand &band : bands.bands) {
        if (!isUsableBand(band))
            continue;
        out.bands.push_back(band);
        if (out.bands.size() == kMaxBands)
            break;
    }
    return out;
}

// Writes the kind, then one from,to,colour group per band, each led by a semicolon, as in
// slope;0,15,#1a9850. Bands are not filtered here; unusable ones fall out when the text is parsed.
std::string encodeBands(const TerrainBands &bands)
{
    std::string text = bandKindName(bands.kind);
    for (const TerrainBand &band : bands.bands)
        text += ";" + base::jsNumberToString(band.from) + "," + base::jsNumberToString(band.to) + "," + band.colour;
    return text;
}

std::optional<TerrainBands> parseEncodedBands(std::string_view text)
{
    // Without a semicolon the whole text is taken as the kind. A valid kind alone still gives
    // nothing, since no bands follow.
    const size_t first = text.find(';');
    const std::optional<int> kind = parseBandKind(text.substr(0, first));
    if (!kind)
        return std::nullopt;
    TerrainBands parsed;
    parsed.kind = *kind;
    size_t at = first;
    while (at != std::string_view::npos) {
        const size_t next = text.find(';', at + 1);
        const std::string_view segment =
            text.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
        at = next;
        const size_t comma1 = segment.find(',');
        if (comma1 == std::string_view::npos)
            continue;
        // Two commas are required. A third would stay in the colour text, which then fails the
        // colour check.
        const size_t comma2 = segment.find(',', comma1 + 1);
        if (comma2 == std::string_view::npos)
            continue;
        // A bound with no readable number becomes 0, so an empty first field followed by 15 gives
        // the band 0 to 15.
        parsed.bands.push_back({readCNumber(segment.substr(0, comma1)),
                                readCNumber(segment.substr(comma1 + 1, comma2 - comma1 - 1)),
                                std::string(segment.substr(comma2 + 1))});
    }
    TerrainBands usable = usableBands(parsed);
    if (usable.bands.empty())
        return std::nullopt;
    return usable;
}

std::string bandsText(const TerrainBands &bands, bool feet)
{
    // Stored elevations are in metres and are converted just for display; angles ignore the feet
    // setting.
    const double factor = (bands.kind != kSlope && bands.kind != kAspect && feet) ? kFeetPerMetre : 1.0;
    std::string text;
    for (const TerrainBand &band : bands.bands) {
        if (!text.empty())
            text += "; ";
        // Bounds are rounded to whole units, so this form is not an exact copy: 0.1 to 0.4 is
        // written as 0-0, which parsing rejects as an empty range.
        text += std::to_string(roundHalfUp(band.from * factor)) + "-" + std::to_string(roundHalfUp(band.to * factor)) + " " +
                band.colour;
    }
    return text;
}

std::optional<TerrainBands> parseBandText(std::string_view text, int kind, bool feet)
{
    TerrainBands parsed;
    parsed.kind = kind;
    const bool inFeet = kind != kSlope && kind != kAspect && feet;
    size_t start = 0;
    // When no separator is left, end is the text's length and start moves one past it, which ends
    // the loop. The equality allows one last empty piece, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find_first_of(";\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = base::trimAscii(text.substr(start, end - start));
        start = end + 1;
        if (piece.empty())
            continue;
        const std::optional<EntryMatch> match = matchEntry(piece);
        if (!match)
            continue;
        double from = readCNumber(match->from), to = readCNumber(match->to);
        if (inFeet) {
            // Undoes the factor applied by bandsText, so stored bands are in metres whatever unit
            // the editor shows.
            from /= kFeetPerMetre;
            to /= kFeetPerMetre;
        }
        parsed.bands.push_back({from, to, std::string(match->colour)});
    }
    TerrainBands usable = usableBands(parsed);
    if (usable.bands.empty())
        return std::nullopt;
    return usable;
}

// The caller must supply n * n * 4 bytes, as there is no length to check here; tintTile tests that
// first. The fourth byte of each pixel is not read, and a negative n gives an empty result.
std::vector<float> decodeTerrarium(const uint8_t *rgba, int n)
{
    const size_t cells = size_t(std::max(n, 0)) * size_t(std::max(n, 0));
    std::vector<float> heights(cells);
    for (size_t i = 0; i < cells; ++i)
        heights[i] = float(terrariumHeight(rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]));
    return heights;
}

// Results are rise over run, positive where the ground climbs to the east or to the south. m is
// the width of a cell in metres.
void gradients(const std::vector<float> &heights, int n, double m, std::vector<float> &east, std::vector<float> &south)
{
    const size_t cells = size_t(std::max(n, 0)) * size_t(std::max(n, 0));
    east.assign(cells, 0.0f);
    south.assign(cells, 0.0f);
    // Too few heights leave both grids at full size and zero, so callers can still index them.
    if (heights.size() < cells)
        return;
    // In a grid of one cell both neighbours are the cell itself and the distance is 0; dividing by
    // m instead gives a slope of 0, not NaN.
    const auto d = [m](double x) { return x == 0.0 ? m : x; };
    for (int r = 0; r < n; ++r) {
        // Inner cells are measured across two cells, edge cells across one. For heights 10, 20, 40
        // in a row with m 10, the middle gives 30 / 20 = 1.5 and the left edge 10 / 10 = 1.
        const int r0 = std::max(r - 1, 0), r1 = std::min(r + 1, n - 1);
        for (int c = 0; c < n; ++c) {
            const int c0 = std::max(c - 1, 0), c1 = std::min(c + 1, n - 1);
            const auto h = [&](int row, int col) { return double(heights[size_t(row) * size_t(n) + size_t(col)]); };
            const size_t at = size_t(r) * size_t(n) + size_t(c);
            east[at] = float((h(r, c1) - h(r, c0)) / d((c1 - c0) * m));
            south[at] = float((h(r1, c) - h(r0, c)) / d((r1 - r0) * m));
        }
    }
}

// The factor turns radians into degrees. A rise of 1 to the east and 0 to the south gives 45.
double slopeDegrees(double east, double south) { return std::atan(std::sqrt(east * east + south * south)) * 57.29577951308232; }

double aspectDegrees(double east, double south)
{
    // The direction the ground falls towards, clockwise from north. Ground climbing to the east
    // gives atan2(-1, 0) = -90, which becomes 270, facing west. Flat ground comes out as 0 and so
    // counts as north.
    const double a = std::fmod(std::atan2(-east, south) * 57.29577951308232 + 360.0, 360.0);
    return a >= 360.0 ? 0.0 : a;
}

std::vector<uint8_t> tintTile(std::span<const uint8_t> rgba, int n, double metresPerPixel, const TerrainBands &bands,
                              uint8_t alpha)
{
    // The result has the full tile size on every path. Zero bytes are transparent, which is what
    // pixels outside all bands keep.
    std::vector<uint8_t> out(kTileBytes, 0);
    const TerrainBands usable = usableBands(bands);
    // Dividing the length instead of multiplying n * n * 4 avoids overflow for a large n. n < 1 is
    // tested first, so the division is never by zero.
    if (usable.bands.empty() || n < 1 || rgba.size() / 4 / size_t(n) < size_t(n))
        return out;
    struct Colour {
        uint8_t r, g, b;
    };
    std::vector<Colour> colours;
    for (const TerrainBand &band : usable.bands) {
        const std::string &c = band.colour;
        // Reads the digit pairs after the hash: #1a9850 gives 26, 152, 80. The entries keep the
        // same index as usable.bands, which the pixel loop depends on.
        colours.push_back({uint8_t(hexValue(c[1]) * 16 + hexValue(c[2])), uint8_t(hexValue(c[3]) * 16 + hexValue(c[4])),
                           uint8_t(hexValue(c[5]) * 16 + hexValue(c[6]))});
    }
    const std::vector<float> heights = decodeTerrarium(rgba.data(), n);
    std::vector<float> east, south;
    const bool gradient = usable.kind == kSlope || usable.kind == kAspect;
    // For elevation the two gradient grids stay empty, so the loop below must not index them for
    // that kind.
    if (gradient)
        gradients(heights, n, metresPerPixel, east, south);
    for (int i = 0; i < kTileEdge; ++i) {
        // Picks the source row for an output row without blending; if n is half of kTileEdge, each
        // source row serves two output rows. The 64-bit product keeps n * i from overflowing.
        const int r = std::min(int(int64_t(n) * i / kTileEdge), n - 1);
        for (int j = 0; j < kTileEdge; ++j) {
            const int c = std::min(int(int64_t(n) * j / kTileEdge), n - 1);
            const size_t cell = size_t(r) * size_t(n) + size_t(c);
            double v = heights[cell];
            if (usable.kind == kSlope)
                v = slopeDegrees(east[cell], south[cell]);
            else if (usable.kind == kAspect)
                v = aspectDegrees(east[cell], south[cell]);
            for (size_t b = 0; b < usable.bands.size(); ++b) {
                // The lower bound belongs to the band and the upper does not, so exactly 1000 m
                // falls in the default 1000 to 2000 band. Where bands overlap the earlier one
                // wins, and a NaN value matches none.
                if (usable.bands[b].from <= v && v < usable.bands[b].to) {
                    uint8_t *p = &out[(size_t(i) * kTileEdge + size_t(j)) * 4];
                    p[0] = colours[b].r;
                    p[1] = colours[b].g;
                    p[2] = colours[b].b;
                    p[3] = alpha;
                    break;
                }
            }
        }
    }
    return out;
}

} // namespace vesk::map::terrain

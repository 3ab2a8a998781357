#include "map/engine/render/SymbolCover.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::engine {
namespace {

// How far a drawn corner may lie from where it was asked for (the
// rasteriser snaps corners to a fraction of a pixel), in pixels.
constexpr double kEdgeSlack = 0.02;
// How far from a whole pixel a quad's corner, and how far from the size
// of the symbol before it its size, may be and still take that symbol's
// runs: far below the margins the runs keep from the filter's texel
// boundaries.
constexpr double kSamePlace = 0.001;

} // namespace

TexelBox opaqueTexels(const uint8_t *rgba, int32_t width, int32_t height)
{
    TexelBox best;
    if (!rgba || width <= 0 || height <= 0)
        return best;
    // Row by row, the run of opaque texels above each column, and the
    // largest rectangle standing on the row found with a stack of rising runs.
    std::vector<int32_t> run(size_t(width) + 1, 0);
    std::vector<int32_t> rising;
    int64_t bestArea = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = rgba + size_t(y) * size_t(width) * 4u;
        for (int32_t x = 0; x < width; ++x)
            run[size_t(x)] = row[size_t(x) * 4u + 3u] == 255 ? run[size_t(x)] + 1 : 0;
        rising.clear();
        for (int32_t x = 0; x <= width; ++x) {
            while (!rising.empty() && run[size_t(rising.back())] >= run[size_t(x)]) {
                const int32_t tall = run[size_t(rising.back())];
                rising.pop_back();
                const int32_t from = rising.empty() ? 0 : rising.back() + 1;
                const int64_t area = int64_t(tall) * int64_t(x - from);
                if (area > bestArea) {
                    bestArea = area;
                    best = TexelBox{from, y - tall + 1, x, y + 1};
                }
            }
            rising.push_back(x);
        }
    }
    return best;
}

void SymbolCover::reset(int32_t width, int32_t height)
{
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_wordsPerRow = (m_width + 63) / 64;
    m_bits.assign(size_t(m_wordsPerRow) * size_t(m_height), 0u);
    m_pattern = Pattern{};
}

bool SymbolCover::rowCovered(int32_t y, int32_t x0, int32_t x1) const
{
    const uint64_t *row = m_bits.data() + size_t(y) * size_t(m_wordsPerRow);
    for (int32_t word = x0 / 64; word <= x1 / 64; ++word) {
        const int32_t from = std::max(x0, word * 64) - word * 64;
        const int32_t to = std::min(x1, word * 64 + 63) - word * 64;
        const uint64_t mask = (to - from == 63 ? ~uint64_t(0) : ((uint64_t(1) << (to - from + 1)) - 1u)) << from;
        if ((row[word] & mask) != mask)
            return false;
    }
    return true;
}

void SymbolCover::coverRow(int32_t y, int32_t x0, int32_t x1)
{
    uint64_t *row = m_bits.data() + size_t(y) * size_t(m_wordsPerRow);
    for (int32_t word = x0 / 64; word <= x1 / 64; ++word) {
        const int32_t from = std::max(x0, word * 64) - word * 64;
        const int32_t to = std::min(x1, word * 64 + 63) - word * 64;
        row[word] |= (to - from == 63 ? ~uint64_t(0) : ((uint64_t(1) << (to - from + 1)) - 1u)) << from;
    }
}

bool SymbolCover::hidden(double left, double top, double right, double bottom) const
{
    if (!(std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom)))
        return false;
    const double x0 = std::max(std::floor(left - kEdgeSlack), 0.0);
    const double y0 = std::max(std::floor(top - kEdgeSlack), 0.0);
    const double x1 = std::min(std::ceil(right + kEdgeSlack) - 1.0, double(m_width - 1));
    const double y1 = std::min(std::ceil(bottom + kEdgeSlack) - 1.0, double(m_height - 1));
    if (x1 < x0 || y1 < y0)
        return true; // nothing of it lies in the view
    for (int32_t y = int32_t(y0); y <= int32_t(y1); ++y)
        if (!rowCovered(y, int32_t(x0), int32_t(x1)))
            return false;
    return true;
}

void SymbolCover::cover(double left, double top, double width, double height, const IconCover &icon)
{
    if (icon.width <= 0 || icon.height <= 0 || !(width > 0.0 && height > 0.0) || !std::isfinite(left) || !std::isfinite(top) ||
        m_width <= 0 || m_height <= 0)
        return;
    const double wholeLeft = std::round(left);
    const double wholeTop = std::round(top);
    if (std::abs(left - wholeLeft) > kSamePlace || std::abs(top - wholeTop) > kSamePlace || std::abs(wholeLeft) > 1e9 ||
        std::abs(wholeTop) > 1e9) {
        opaqueRuns(left, top, width, height, icon, double(m_width - 1), double(m_height - 1),
                   [this](int32_t y, int32_t x0, int32_t x1) { coverRow(y, x0, x1); });
        return;
    }
    if (m_pattern.icon != &icon || std::abs(m_pattern.width - width) > kSamePlace ||
        std::abs(m_pattern.height - height) > kSamePlace) {
        m_pattern.icon = &icon;
        m_pattern.width = width;
        m_pattern.height = height;
        m_pattern.runs.clear();
        opaqueRuns(0.0, 0.0, width, height, icon, 1e9, 1e9, [this](int32_t y, int32_t x0, int32_t x1) {
            m_pattern.runs.push_back({y, x0, x1});
        });
    }
    const auto dx = int64_t(wholeLeft);
    const auto dy = int64_t(wholeTop);
    for (const Run &run : m_pattern.runs) {
        const int64_t y = run.y + dy;
        const int64_t x0 = std::max<int64_t>(run.x0 + dx, 0);
        const int64_t x1 = std::min<int64_t>(run.x1 + dx, m_width - 1);
        if (y >= 0 && y < m_height && x0 <= x1)
            coverRow(int32_t(y), int32_t(x0), int32_t(x1));
    }
}

template <typename Emit>
void SymbolCover::opaqueRuns(double left, double top, double width, double height, const IconCover &icon, double clipX,
                             double clipY, const Emit &emit)
{
    // The pixels wholly inside the quad: each of their samples is the
    // symbol's.
    const double inLeft = std::max(std::ceil(left + kEdgeSlack), 0.0);
    const double inTop = std::max(std::ceil(top + kEdgeSlack), 0.0);
    const double inRight = std::min(std::floor(left + width - kEdgeSlack) - 1.0, clipX);
    const double inBottom = std::min(std::floor(top + height - kEdgeSlack) - 1.0, clipY);
    if (inRight < inLeft || inBottom < inTop)
        return;
    // The linear filter reads at a pixel centre the texels floor(s) and
    // floor(s) + 1 of texture position s = u × texels - 1/2. The margin
    // takes in where the rasteriser puts the corners and interpolates u:
    // a pixel whose s may fall either side of a whole texel is left out.
    const double perPixelX = double(icon.width) / width;
    const double perPixelY = double(icon.height) / height;
    const double marginX = 0.02 + 4.0 * kEdgeSlack * perPixelX;
    const double marginY = 0.02 + 4.0 * kEdgeSlack * perPixelY;
    const auto block = [](double at, double start, double size, int32_t texels, double margin) -> int32_t {
        const double s = (at + 0.5 - start) / size * double(texels) - 0.5;
        const double low = std::floor(s - margin);
        if (low != std::floor(s + margin) || low < 0.0 || low > double(texels - 2))
            return -1;
        return int32_t(low);
    };
    // Which texel column each pixel column reads does not depend on the
    // row: it is found once per column, and each row then only tests bits.
    const int32_t x0 = int32_t(inLeft);
    const int32_t x1 = int32_t(inRight);
    m_columns.resize(size_t(x1 - x0 + 1));
    for (int32_t x = x0; x <= x1; ++x)
        m_columns[size_t(x - x0)] = block(double(x), left, width, icon.width, marginX);
    // Emits the runs of pixel columns of row `y` whose texel column is opaque.
    const auto coverRuns = [this, x0, x1, &emit](int32_t y, const auto &opaque) {
        int32_t from = -1;
        for (int32_t x = x0; x <= x1 + 1; ++x) {
            const bool on = x <= x1 && opaque(m_columns[size_t(x - x0)]);
            if (on && from < 0)
                from = x;
            else if (!on && from >= 0) {
                emit(y, from, x - 1);
                from = -1;
            }
        }
    };
    if (icon.blocks.empty()) {
        const TexelBox &b = icon.box;
        if (b.x1 - b.x0 < 2 || b.y1 - b.y0 < 2)
            return;
        const auto opaque = [&b](int32_t column) { return column >= b.x0 && column + 1 < b.x1; };
        for (int32_t y = int32_t(inTop); y <= int32_t(inBottom); ++y) {
            const int32_t row = block(double(y), top, height, icon.height, marginY);
            if (row < b.y0 || row + 1 >= b.y1)
                continue;
            coverRuns(y, opaque);
        }
        return;
    }
    for (int32_t y = int32_t(inTop); y <= int32_t(inBottom); ++y) {
        const int32_t row = block(double(y), top, height, icon.height, marginY);
        if (row < 0 || icon.blocks[size_t(row)] == 0u)
            continue;
        const uint64_t bits = icon.blocks[size_t(row)];
        coverRuns(y, [bits](int32_t column) { return column >= 0 && ((bits >> column) & 1u) != 0u; });
    }
}

SampleReach sampleReach(const uint8_t *rgba, int32_t width, int32_t height)
{
    SampleReach reach;
    if (!rgba || width <= 0 || height <= 0)
        return reach;
    constexpr float kSlack = 0.25f;
    int32_t x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (rgba[(size_t(y) * size_t(width) + size_t(x)) * 4u + 3u] != 0) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x1 < 0) {
        reach.x0 = reach.y0 = 1e30f;
        reach.x1 = reach.y1 = -1e30f;
        return reach;
    }
    // Texel i is read by the samples at positions [i - 1/2, i + 3/2).
    const auto from = [](int32_t i) { return i <= 1 ? -1e30f : float(i) - 0.5f - kSlack; };
    const auto to = [](int32_t i, int32_t n) { return i >= n - 2 ? 1e30f : float(i) + 1.5f + kSlack; };
    reach.x0 = from(x0);
    reach.y0 = from(y0);
    reach.x1 = to(x1, width);
    reach.y1 = to(y1, height);
    return reach;
}

IconCover iconCover(const uint8_t *rgba, int32_t width, int32_t height)
{
    IconCover made;
    if (!rgba || width <= 0 || height <= 0)
        return made;
    made.width = width;
    made.height = height;
    if (width > 64 || height > 64) {
        made.box = opaqueTexels(rgba, width, height);
        return made;
    }
    const auto opaque = [&](int32_t x, int32_t y) { return rgba[(size_t(y) * size_t(width) + size_t(x)) * 4u + 3u] == 255; };
    made.blocks.assign(size_t(std::max(height - 1, 1)), 0u);
    for (int32_t y = 0; y + 1 < height; ++y)
        for (int32_t x = 0; x + 1 < width; ++x)
            if (opaque(x, y) && opaque(x + 1, y) && opaque(x, y + 1) && opaque(x + 1, y + 1))
                made.blocks[size_t(y)] |= uint64_t(1) << x;
    return made;
}

} // namespace vesk::map::engine

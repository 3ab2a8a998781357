#pragma once

// The vector tile decoder's geometry: tile units turned into degrees with
// the latitudes of a tile's rows kept per thread, and a feature's commands
// appended to its layer's flat arrays.

#include "style/VectorTileDecoder.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace vesk::style::geometry {

// Included by VectorTileDecoder.cpp alone and local to it, so that the
// compiler sees every use of the hot readers and inlines them as that
// file's own code.
namespace {

std::int64_t zigzag(std::uint32_t n) { return static_cast<std::int64_t>(n >> 1) ^ -static_cast<std::int64_t>(n & 1); }

// Latitudes of the rows of one tile, computed once per row and kept for the
// thread's next layers and tiles while they share the tile row, zoom and
// extent. Rows from one extent above the tile to one below are kept. When
// the tile changes only the rows computed for the last one are cleared.
struct RowLatitudes {
    double extent = 0;
    std::int32_t zoom = -1;
    std::int32_t y = 0;
    std::int64_t first = 0;            // tile units of rows[0]
    std::vector<double> rows;          // NaN until computed
    std::vector<std::uint32_t> filled; // indices of the rows computed

    static constexpr double kMaxExtent = 16384;
};

[[gnu::noinline]] void rememberRow(RowLatitudes &rows, std::uint64_t row)
{
    rows.filled.push_back(static_cast<std::uint32_t>(row));
}

// Turns tile units into degrees for one tile. Division by a power of two is
// multiplication by its exact reciprocal, so tiles whose extent is one (as
// nearly all are) skip both divisions with the same results. Small enough
// to copy: a copy of its own lets the compiler keep it in registers while
// points are written.
class TileProjection {
public:
    TileProjection(double extent, std::int32_t zoom, std::int32_t x, std::int32_t y)
        : m_extent(extent), m_x(x), m_y(y), m_scale(std::ldexp(1.0, zoom)), m_inverseScale(1.0 / m_scale)
    {
        int exponent = 0;
        m_exactInverseExtent = std::frexp(extent, &exponent) == 0.5 && std::isfinite(1.0 / extent);
        m_inverseExtent = 1.0 / extent;
        m_exactInverseScale = std::isfinite(m_inverseScale) && m_inverseScale != 0 && std::ldexp(m_inverseScale, zoom) == 1.0;
        thread_local RowLatitudes cache;
        if (extent <= RowLatitudes::kMaxExtent && extent == std::floor(extent)) {
            if (cache.extent != extent || cache.zoom != zoom || cache.y != y) {
                const auto units = static_cast<std::int64_t>(extent);
                const auto size = static_cast<std::size_t>(3 * units + 1);
                if (cache.rows.size() == size) {
                    for (const std::uint32_t row : cache.filled)
                        cache.rows[row] = std::numeric_limits<double>::quiet_NaN();
                } else {
                    cache.rows.assign(size, std::numeric_limits<double>::quiet_NaN());
                }
                cache.filled.clear();
                cache.extent = extent;
                cache.zoom = zoom;
                cache.y = y;
                cache.first = -units;
            }
            m_rows = &cache;
            m_firstRow = cache.first;
            m_rowData = cache.rows.data();
            m_rowCount = cache.rows.size();
        }
    }

    // Both the extent and the tile count are powers of two (as nearly always).
    bool exact() const { return m_exactInverseExtent && m_exactInverseScale; }

    // `Exact` true only when exact() is: the same results without the tests.
    template <bool Exact>
    [[gnu::always_inline]] std::pair<double, double> toLonLat(std::int64_t cx, std::int64_t cy) const
    {
        const double lon = (Exact ? exactTileFraction(cx, m_x) : tileFraction(cx, m_x)) * 360.0 - 180.0;
        const auto row = static_cast<std::uint64_t>(cy - m_firstRow);
        if (row < m_rowCount) [[likely]] {
            double lat = m_rowData[row];
            if (std::isnan(lat)) [[unlikely]] {
                lat = latitude(cy);
                m_rowData[row] = lat;
                rememberRow(*m_rows, row);
            }
            return {lon, lat};
        }
        return {lon, latitude(cy)};
    }

private:
    double exactTileFraction(std::int64_t c, double tile) const
    {
        return (static_cast<double>(c) * m_inverseExtent + tile) * m_inverseScale;
    }

    // ((c / extent) + tile) / scale, rounded as written.
    double tileFraction(std::int64_t c, double tile) const
    {
        const double within = m_exactInverseExtent ? static_cast<double>(c) * m_inverseExtent : static_cast<double>(c) / m_extent;
        return m_exactInverseScale ? (within + tile) * m_inverseScale : (within + tile) / m_scale;
    }

    // The Web Mercator latitude of a row: atan(sinh(n)), written as
    // 2 atan(e^n) - pi/2, which needs one exponential in place of sinh's
    // and agrees to a few units in the last place.
    double latitude(std::int64_t cy) const
    {
        const double n = std::numbers::pi * (1.0 - 2.0 * tileFraction(cy, m_y));
        return std::atan(std::exp(n)) * (360.0 / std::numbers::pi) - 90.0;
    }

    double m_extent;
    double m_x;
    double m_y;
    double m_scale;
    double m_inverseScale;
    double m_inverseExtent = 0;
    bool m_exactInverseExtent = false;
    bool m_exactInverseScale = false;
    // No rows kept (m_rowCount 0) for extents too large or not whole.
    RowLatitudes *m_rows = nullptr;
    std::int64_t m_firstRow = 0;
    double *m_rowData = nullptr;
    std::size_t m_rowCount = 0;
};

// Appends one feature's geometry to the layer's flat arrays: a part starts
// at every MoveTo (and at a LineTo that comes first); ClosePath repeats the
// part's first point. Commands cut short keep what was read before them.
// `Exact` is the projection's exact().
template <bool Exact, typename Values>
[[gnu::always_inline]] inline void decodeGeometry(Values commands, const TileProjection &projection, DecodedLayer &layer,
                                                  DecodedLayer::Feature &feature)
{
    auto &starts = layer.partStarts;
    auto &points = layer.points;
    feature.firstPart = static_cast<std::uint32_t>(starts.size());
    std::uint32_t started = 0;
    std::int64_t cx = 0, cy = 0;
    std::uint32_t command = 0;
    while (commands.next(command)) {
        const std::uint32_t id = command & 7;
        const std::uint32_t count = command >> 3;
        if (id == 1 || id == 2) {
            for (std::uint32_t c = 0; c < count; ++c) {
                std::uint32_t dx = 0, dy = 0;
                if (!commands.nextPair(dx, dy)) {
                    feature.partCount = started;
                    return;
                }
                cx += zigzag(dx);
                cy += zigzag(dy);
                // Every point of a MoveTo starts a part, and so does the
                // first point of a LineTo that comes first.
                if (id == 1 || started == 0) [[unlikely]] {
                    starts.push_back(static_cast<std::uint32_t>(points.size()));
                    ++started;
                }
                points.push_back(projection.toLonLat<Exact>(cx, cy));
            }
        } else if (id == 7) {
            if (started > 0)
                points.push_back(points[starts.back()]);
        } else {
            break;
        }
    }
    feature.partCount = started;
}

} // namespace

} // namespace vesk::style::geometry

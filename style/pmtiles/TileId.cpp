#include "style/pmtiles/TileId.h"

#include <stdexcept>
#include <utility>

namespace vesk::offline {

std::uint64_t hilbertTileId(unsigned z, std::uint64_t x, std::uint64_t y) noexcept
{
    // Tiles on all coarser levels: 1 + 4 + ... + 4^(z-1) = (4^z - 1) / 3.
    const std::uint64_t base = ((std::uint64_t{1} << (2 * z)) - 1) / 3;
    if (z == 0)
        return base;
    const std::uint64_t n = std::uint64_t{1} << z;
    std::uint64_t d = 0;
    for (std::uint64_t s = n >> 1; s > 0; s >>= 1) {
        const std::uint64_t rx = (x & s) ? 1 : 0;
        const std::uint64_t ry = (y & s) ? 1 : 0;
        d += s * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = n - 1 - x;
                y = n - 1 - y;
            }
            std::swap(x, y);
        }
    }
    return base + d;
}

std::uint64_t zxyToTileId(int z, int x, int y)
{
    if (z < 0 || z > kMaxTileIdZoom)
        throw std::out_of_range("zoom out of range");
    const std::int64_t side = std::int64_t{1} << z;
    if (x < 0 || y < 0 || x >= side || y >= side)
        throw std::out_of_range("tile out of range");
    return hilbertTileId(static_cast<unsigned>(z), static_cast<std::uint64_t>(x),
                         static_cast<std::uint64_t>(y));
}

} // namespace vesk::offline

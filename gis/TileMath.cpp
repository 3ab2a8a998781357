/*
 * Counts or lists the Web Mercator tiles that cover a box, level by level. The count is pure
 * arithmetic, while the list builds an address for each tile.
 */
#include "gis/TileMath.h"

#include "base/UrlTemplate.h"

#include <algorithm>

namespace vesk::gis {

namespace {

// Zoom levels beyond 0..30 do not fit the 32-bit tile numbers.
constexpr int kMinZoom = 0;
constexpr int kMaxZoom = 30;

} // namespace

int64_t countTiles(const TileBox &box, int minZoom, int maxZoom)
{
    if (maxZoom < minZoom)
        return 0;
    int64_t count = 0;
    for (int z = std::max(minZoom, kMinZoom); z <= std::min(maxZoom, kMaxZoom); ++z) {
        const int64_t n = int64_t{1} << z;
        // Both end columns count, hence the + 1. The whole world at zoom 1 gives 2 - 0 + 1 = 3,
        // because 180° east lies one past the last column, and the cap makes it 2. The 64-bit
        // operands keep the difference from overflowing.
        const int64_t cols = std::min<int64_t>(int64_t{lonToTileX(box.east, z)} - lonToTileX(box.west, z) + 1, n);
        const int64_t rows = std::min<int64_t>(int64_t{latToTileY(box.south, z)} - latToTileY(box.north, z) + 1, n);
        count += std::max<int64_t>(cols, 1) * std::max<int64_t>(rows, 1);
    }
    return count;
}

std::vector<TileRequest> tileRequests(const TileBox &box, int minZoom, int maxZoom, const std::string &urlTemplate)
{
    std::vector<TileRequest> requests;
    if (maxZoom < minZoom)
        return requests;
    for (int z = std::max(minZoom, kMinZoom); z <= std::min(maxZoom, kMaxZoom); ++z) {
        const int last = (static_cast<int32_t>(1) << z) - 1;
        // Brings that extra column back to the last one, so the same box lists columns 0 to 1.
        auto limit = [last](int v) { return std::max(std::min(v, last), 0); };
        const int x0 = limit(lonToTileX(box.west, z));
        const int x1 = limit(lonToTileX(box.east, z));
        // Rows grow southwards, so the northern edge gives the first row.
        const int y0 = limit(latToTileY(box.north, z));
        const int y1 = limit(latToTileY(box.south, z));
        for (int x = x0; x <= x1; ++x) {
            for (int y = y0; y <= y1; ++y)
                requests.push_back(TileRequest{z, x, y, base::fillTileAddress(urlTemplate, z, x, y)});
        }
    }
    return requests;
}

} // namespace vesk::gis

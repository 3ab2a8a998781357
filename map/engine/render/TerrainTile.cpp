/*
 * Records the extremes of a terrain tile's height grid and interpolates single heights from the
 * grid itself, without consulting the recorded range.
 */
#include "map/engine/render/TerrainTile.h"

#include "base/WebMercator.h"

#include <algorithm>
#include <cmath>

namespace vesk::map::engine {

void TerrainTile::keepHeightRange()
{
    if (heights.empty()) {
        heightRange.reset();
        return;
    }
    const auto [low, high] = std::minmax_element(heights.begin(), heights.end());
    heightRange = HeightRange{*low, *high};
}

std::optional<double> TerrainTile::heightAt(double latitude, double longitude) const
{
    if (heights.empty() || rows < 1 || heights.size() < size_t(rows) * 65u || level < 0 || level > 30 ||
        !std::isfinite(latitude) || !std::isfinite(longitude))
        return std::nullopt;
    const double cx = vesk::base::lonToTileColumn(longitude, level);
    const double cy = vesk::base::latToTileRow(latitude, level);
    double fx = (cx - double(x)) * 64.0;
    // With rowOffset 1, a place on the tile's northern edge gets fy = 1, so row 0 serves places up
    // to one cell further north.
    double fy = (cy - double(y)) * 64.0 + rowOffset;
    if (fx < -0.000001 || fx > 64.000001 || fy < -0.000001 || fy > (rows - 1) + 0.000001)
        return std::nullopt;
    fx = std::clamp(fx, 0.0, 64.0);
    fy = std::clamp(fy, 0.0, double(rows - 1));
    // At fx = 64 the cell stays 63 and tx becomes 1, so ix + 1 never runs into the next row.
    const int ix = std::min(int(fx), 63);
    const int iy = std::min(int(fy), std::max(rows - 2, 0));
    const double tx = fx - ix;
    const double ty = fy - iy;
    // A one-row grid gives iy = iy2 = 0, so both terms read that row.
    const int iy2 = std::min(iy + 1, rows - 1);
    const auto h = [&](int r, int c) { return double(heights[size_t(r) * 65u + size_t(c)]); };
    return (h(iy, ix) * (1.0 - tx) + h(iy, ix + 1) * tx) * (1.0 - ty) + (h(iy2, ix) * (1.0 - tx) + h(iy2, ix + 1) * tx) * ty;
}

} // namespace vesk::map::engine

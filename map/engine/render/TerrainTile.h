#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::map::engine {

// The height grid of a drawn terrain tile: Web Mercator tile (level, x, y;
// rows counted from the north), 65 samples a row across the tile's 64
// cells, `rows` rows of which row `rowOffset` lies on the northern edge.
struct TerrainTile {
    int32_t level = 0;
    int64_t x = 0;
    int64_t y = 0;
    int32_t rows = 0;
    int32_t rowOffset = 0;
    std::vector<float> heights; // row-major, 65 a row

    // The lowest and highest of `heights`, as std::minmax_element finds
    // them: kept by keepHeightRange() once the heights are in, so a frame
    // reads them without scanning the grid; empty for no heights or when
    // they were not kept.
    struct HeightRange {
        float lowest = 0.0f;
        float highest = 0.0f;
    };
    std::optional<HeightRange> heightRange;
    void keepHeightRange();

    // Bilinear height at a place; empty outside the grid (1e-6 cells of
    // tolerance) or when the grid holds fewer than rows × 65 heights.
    std::optional<double> heightAt(double latitude, double longitude) const;
};

} // namespace vesk::map::engine

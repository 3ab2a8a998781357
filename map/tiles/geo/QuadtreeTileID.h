#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vesk::map::tiles {

// A tile of a quadtree: level 0 holds the root tiles; x grows eastwards, and
// y grows in the direction the user of the id counts rows (the tiling
// scheme counts from the south, the engine's XYZ ids from the north).
struct QuadtreeTileID {
    uint32_t level = 0;
    uint32_t x = 0;
    uint32_t y = 0;

    constexpr QuadtreeTileID() = default;
    constexpr QuadtreeTileID(uint32_t levelValue, uint32_t xValue, uint32_t yValue) : level(levelValue), x(xValue), y(yValue) {}

    bool operator==(const QuadtreeTileID &) const = default;
    // By level, then x, then y.
    auto operator<=>(const QuadtreeTileID &) const = default;
};

} // namespace vesk::map::tiles

template <>
struct std::hash<vesk::map::tiles::QuadtreeTileID> {
    size_t operator()(const vesk::map::tiles::QuadtreeTileID &id) const noexcept
    {
        uint64_t h = (uint64_t(id.level) << 58) ^ (uint64_t(id.x) << 29) ^ uint64_t(id.y);
        return std::hash<uint64_t>{}(h);
    }
};

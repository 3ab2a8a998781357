#pragma once

#include <cstdint>

namespace vesk::style {

// The deepest zoom level the program addresses by tile id; deeper levels are
// refused even though the archive format itself reaches further.
inline constexpr int kMaxTileIdZoom = 26;

// Tile id of tile (z, x, y), x counted from the west and y from the north:
// the number of tiles on all coarser levels plus the position of (x, y) along
// the Hilbert curve of order z. Throws std::out_of_range "zoom out of range"
// for z outside 0..26 and "tile out of range" for x or y outside 0..2^z-1.
std::uint64_t zxyToTileId(int z, int x, int y);

// The same tile id without any range check, for callers that have already
// checked their numbers: z must lie in 0..31 and x, y below 2^z.
std::uint64_t hilbertTileId(unsigned z, std::uint64_t x, std::uint64_t y) noexcept;

} // namespace vesk::style

#include "style/pmtiles/TileId.h"

#include <stdexcept>
#include <utility>

namespace vesk::style {

namespace {

// The curve is walked four levels at a time. The walk's state is how the
// remaining levels are turned: whether x and y trade places and whether both
// are mirrored. For each state and each four bits of x and of y, one table
// entry holds the eight bits of the position those levels add (in the low
// byte) and the state after them (above it).
struct HilbertSteps {
    std::uint16_t entry[4][16][16];
};

constexpr HilbertSteps makeHilbertSteps()
{
    HilbertSteps steps{};
    for (int state = 0; state < 4; ++state) {
        for (int xBits = 0; xBits < 16; ++xBits) {
            for (int yBits = 0; yBits < 16; ++yBits) {
                bool swapped = (state & 1) != 0;
                bool mirrored = (state & 2) != 0;
                int position = 0;
                for (int level = 3; level >= 0; --level) {
                    const int bx = (xBits >> level) & 1;
                    const int by = (yBits >> level) & 1;
                    int rx = swapped ? by : bx;
                    int ry = swapped ? bx : by;
                    if (mirrored) {
                        rx ^= 1;
                        ry ^= 1;
                    }
                    position = position * 4 + ((3 * rx) ^ ry);
                    if (ry == 0) {
                        if (rx == 1)
                            mirrored = !mirrored;
                        swapped = !swapped;
                    }
                }
                steps.entry[state][xBits][yBits] =
                    static_cast<std::uint16_t>(position | ((swapped ? 1 : 0) | (mirrored ? 2 : 0)) << 8);
            }
        }
    }
    return steps;
}

constexpr HilbertSteps kHilbertSteps = makeHilbertSteps();

} // namespace

std::uint64_t hilbertTileId(unsigned z, std::uint64_t x, std::uint64_t y) noexcept
{
    // Tiles on all coarser levels: 1 + 4 + ... + 4^(z-1) = (4^z - 1) / 3.
    const std::uint64_t base = ((std::uint64_t{1} << (2 * z)) - 1) / 3;
    // The levels are padded above to a multiple of four. A padding level
    // reads zero bits: it adds nothing to the position and makes x and y
    // trade places, so an odd number of them starts the walk swapped.
    const unsigned levels = (z + 3) & ~3u;
    unsigned state = (levels - z) & 1;
    std::uint64_t d = 0;
    for (unsigned shift = levels; shift > 0;) {
        shift -= 4;
        const unsigned entry = kHilbertSteps.entry[state][(x >> shift) & 15][(y >> shift) & 15];
        d = (d << 8) | (entry & 0xFF);
        state = entry >> 8;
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
    return hilbertTileId(static_cast<unsigned>(z), static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
}

} // namespace vesk::style

#pragma once

// The tile the scene tests and benchmarks build their GeoJSON on, and
// numbers written as the shortest text that reads back the same. Inline, so
// benchmark programs use it without the test support library.

#include "base/WebMercator.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace vesk::map::engine::test {

// A zoom-16 tile over the Alps.
inline constexpr int kZ = 16;
inline constexpr int64_t kX = 34816, kY = 22528;

// The shortest text that reads back as `v`, whatever the locale.
inline std::string number(double v)
{
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// The longitude and latitude, as text, of tile units `u` across and `v` down the tile.
inline std::string tileLon(double u) { return number(vesk::base::tileColumnToLon(kX + u, kZ)); }
inline std::string tileLat(double v) { return number(vesk::base::tileRowToLat(kY + v, kZ)); }

} // namespace vesk::map::engine::test

#pragma once

// A one-tile 3D Tiles tileset for tests: its tileset.json places the root
// tile's content in an east-north-up frame 100 m above the ellipsoid at a
// given spot, so a flat square of the content (x-z in glTF's Y-up frame)
// lies over the ground there. Header only, for tests of every kind.

#include <charconv>
#include <cmath>
#include <string>

namespace vesk::test {

// Numbers as JSON writes them, whatever the locale.
inline std::string jsonNumber(double v)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// The tile transform (a JSON array of 16 numbers) from the east-north-up
// frame `h` metres above the ellipsoid at (lat, lon) to Earth-fixed metres.
inline std::string eastNorthUpTransformJson(double lat, double lon, double h = 100.0)
{
    const double phi = lat * M_PI / 180.0, lambda = lon * M_PI / 180.0;
    const double a = 6378137.0, e2 = 6.69437999014e-3;
    const double n = a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
    const double x = (n + h) * std::cos(phi) * std::cos(lambda), y = (n + h) * std::cos(phi) * std::sin(lambda),
                 z = (n * (1 - e2) + h) * std::sin(phi);
    const auto num = jsonNumber;
    return "[" + num(-std::sin(lambda)) + "," + num(std::cos(lambda)) + ",0,0," + num(-std::sin(phi) * std::cos(lambda)) + "," +
           num(-std::sin(phi) * std::sin(lambda)) + "," + num(std::cos(phi)) + ",0," + num(std::cos(phi) * std::cos(lambda)) +
           "," + num(std::cos(phi) * std::sin(lambda)) + "," + num(std::sin(phi)) + ",0," + num(x) + "," + num(y) + "," + num(z) +
           ",1]";
}

// The tileset.json of one tile whose content `contentUri` is a square of
// `half` metres each way from (lat, lon), in a box of that size.
inline std::string oneTileTilesetJson(double lat, double lon, double half, const std::string &contentUri)
{
    const auto num = jsonNumber;
    const std::string transform = eastNorthUpTransformJson(lat, lon);
    return R"({"asset":{"version":"1.0"},"geometricError":1000,"root":{"transform":)" + transform +
           R"(,"boundingVolume":{"box":[0,0,0,)" + num(half) + ",0,0,0," + num(half) + ",0,0,0,10]}," +
           R"("geometricError":0,"refine":"REPLACE","content":{"uri":")" + contentUri + R"("}}})";
}

} // namespace vesk::test

#pragma once

// A boundaries file of areas on a grid: `columns` × `rows` squares of `side`
// degrees from (west, south), each named "Area <n>" (row by row) and
// outlined with `perSide` points a side, neighbours sharing their borders
// point for point (positions rounded to 1e-6 degrees).

#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace vesk::test {

inline std::string countyGridGeoJson(int columns, int rows, int perSide, double side, double west, double south)
{
    const auto number = [](double v) {
        char buffer[32];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::round(v * 1e6) / 1e6);
        return std::string(buffer, r.ptr);
    };
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < columns; ++col) {
            const double x0 = west + col * side, y0 = south + row * side;
            const double step = side / perSide;
            std::vector<std::pair<double, double>> ring;
            for (int i = 0; i < perSide; ++i)
                ring.emplace_back(x0 + i * step, y0);
            for (int i = 0; i < perSide; ++i)
                ring.emplace_back(x0 + side, y0 + i * step);
            for (int i = 0; i < perSide; ++i)
                ring.emplace_back(x0 + side - i * step, y0 + side);
            for (int i = 0; i < perSide; ++i)
                ring.emplace_back(x0, y0 + side - i * step);
            ring.push_back(ring.front());
            out += (row || col ? "," : "");
            out += R"({"type":"Feature","properties":{"County":"Area )" + std::to_string(row * columns + col) +
                   R"("},"geometry":{"type":"Polygon","coordinates":[[)";
            for (std::size_t i = 0; i < ring.size(); ++i)
                out += (i ? ",[" : "[") + number(ring[i].first) + "," + number(ring[i].second) + "]";
            out += "]]}}";
        }
    return out + "]}";
}

} // namespace vesk::test

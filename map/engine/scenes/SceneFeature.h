#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// Polygons of a vector tile as the 3D scenes read them: one record per
// polygon, in longitude and latitude, with its feature's properties.
namespace vesk::map::engine {

using SceneValue = std::variant<std::string, double, bool>;
using SceneProperties = std::map<std::string, SceneValue>;

struct SceneFeature {
    // x = longitude, y = latitude, degrees. The first ring is the outer
    // boundary, the others holes; every ring has at least 3 points and is
    // open (its last point never repeats its first).
    std::vector<std::vector<std::array<double, 2>>> rings;
    SceneProperties properties;

    // Absent: false. Flag: its value. Number: not equal to 0 (NaN is
    // true). Text: exactly "true" or "1".
    bool flag(const std::string &key) const;
    // Absent: fallback. Number: its value. Flag: 1 or 0. Text: its leading
    // number read the C way (leading blanks skipped, trailing characters
    // ignored, whatever the locale), else fallback.
    double number(const std::string &key, double fallback) const;
    // The text; empty for absent keys, numbers and flags.
    std::string text(const std::string &key) const;
    // Even-odd point-in-polygon test over all rings, so holes exclude
    // their area.
    bool contains(double longitude, double latitude) const;
};

// Reads a GeoJSON FeatureCollection or Feature and keeps its polygons
// (Polygon and MultiPolygon; one record per polygon). Nothing when the
// bytes are not JSON, nest deeper than the bounded reader allows, have a
// top level that is not an object, or name a type that is not text (the
// document is unreadable as a whole); an empty list when they were read
// and held no usable polygon. Malformed features, rings and positions are
// skipped. Thread-safe; keeps no state.
std::optional<std::vector<SceneFeature>> decodeGeoJsonScene(std::span<const std::byte> bytes);

} // namespace vesk::map::engine

/*
 * Holds a box as four bounds and derives its size, centre, containment and overlap from them.
 * Bounds are stored as given, so keeping minimum at or below maximum is up to the maker; reversed
 * bounds give a negative size and contain no point.
 */
#pragma once

#include <glm/vec2.hpp>
#include <optional>

namespace vesk::map::tiles {

// An axis-aligned box in a projected plane (metres or radians-times-radius).
struct Rectangle {
    double minimumX = 0.0;
    double minimumY = 0.0;
    double maximumX = 0.0;
    double maximumY = 0.0;

    constexpr Rectangle() = default;
    constexpr Rectangle(double minX, double minY, double maxX, double maxY)
        : minimumX(minX), minimumY(minY), maximumX(maxX), maximumY(maxY)
    {}

    double computeWidth() const { return maximumX - minimumX; }
    double computeHeight() const { return maximumY - minimumY; }
    glm::dvec2 computeCenter() const { return {(minimumX + maximumX) * 0.5, (minimumY + maximumY) * 0.5}; }
    bool contains(const glm::dvec2 &position) const;
    std::optional<Rectangle> computeIntersection(const Rectangle &other) const;

    bool operator==(const Rectangle &) const = default;
};

} // namespace vesk::map::tiles

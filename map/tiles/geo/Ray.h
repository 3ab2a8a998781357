#pragma once

#include <glm/vec3.hpp>

namespace vesk::map::tiles {

// A half-line from `origin` along `direction` (normalised by the maker).
struct Ray {
    glm::dvec3 origin{0.0};
    glm::dvec3 direction{0.0, 0.0, 1.0};
};

} // namespace vesk::map::tiles

#pragma once

// Boundary-line restyling of vector basemap styles: every administrative
// boundary gets one common look, and country and state lines can be hidden.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vesk::style {

struct BoundaryLineStyle {
    double width;
    double casing;
    double opacity;
    std::vector<double> dashes;
};

// The restyled style text; the input unchanged when it is not a style object
// with a "layers" array.
std::string applyStyleTweaks(std::string_view styleText, bool hideMajorBorders);

// 0 national, 1 state or province, 2 anything else: by the largest admin
// level the filter names.
int boundaryClass(const nlohmann::json &filter);

// The paint properties of a boundary line of that class.
nlohmann::json boundaryLinePaint(int boundaryClass, bool casing);

} // namespace vesk::style

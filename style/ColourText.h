#pragma once

// Colour text of style documents: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa",
// "rgb(...)", "rgba(...)", "hsl(...)" and "hsla(...)". No named colours.

#include "style/Value.h"

#include <optional>
#include <string_view>

namespace vesk::style {

std::optional<Colour> parseColour(std::string_view text);

} // namespace vesk::style

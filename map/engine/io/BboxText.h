#pragma once

#include <string>

namespace vesk::map::engine {

// A double as ECMAScript's Number-to-String writes it: "NaN", "0" for both
// zeros, "Infinity", "-Infinity", otherwise the shortest digits that read
// back to the same double, plain between 1e-7 and 1e21, else with exponent.
std::string jsNumberToString(double value);

// The four numbers in that form, joined by ",".
std::string formatBbox(double a, double b, double c, double d);

} // namespace vesk::map::engine

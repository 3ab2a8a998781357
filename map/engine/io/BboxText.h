#pragma once

#include <string>

namespace vesk::map::engine {

// The four numbers as JavaScript writes numbers, joined by ",".
std::string formatBbox(double a, double b, double c, double d);

} // namespace vesk::map::engine

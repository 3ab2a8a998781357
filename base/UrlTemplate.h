#pragma once

// Tile addresses made from URL templates. Two fillings exist because the
// stored templates of two features rely on them: the engine's tile sources
// fill every occurrence and know the Web Mercator box, the download lists
// fill each token once and pick a subdomain.

#include <cstdint>
#include <string>

namespace vesk::base {

// Fills "{bbox-epsg-3857}" (west,south,east,north in Web Mercator metres),
// "{z}", "{x}" and "{y}" (row counted from the north) wherever they occur,
// never searching an inserted value again. Any other text, other brace
// expressions included, is left as it is.
std::string expandTileUrl(std::string urlTemplate, int32_t z, int64_t x, int64_t y);

// Fills the first "{z}", "{x}", "{y}" and "{s}" (subdomain "a", "b" or "c"
// by (x + y) mod 3) and removes the first "{r}"; the template is any text.
std::string fillTileAddress(std::string urlTemplate, int32_t z, int32_t x, int32_t y);

// The four numbers as JavaScript writes numbers, joined by ",".
std::string formatBbox(double a, double b, double c, double d);

} // namespace vesk::base

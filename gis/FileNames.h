#pragma once

#include <string>

namespace vesk::gis {

// The text after the last "." of the path, ASCII letters lower-cased; empty
// when there is no dot or a "/" or "\" follows the last one.
std::string fileExtension(const std::string &path);

// The last path component without its extension ('a.b.geojson' gives
// 'a.b'; a name that only starts with a dot keeps it).
std::string fileStem(const std::string &path);

} // namespace vesk::gis

#pragma once

// Reading a 3D Tiles tileset document: numbers and bounding volumes, a
// tile's contents and implicit tiling, the extensions a tileset may
// require, and the ids the loader gives implicit tiles.

#include "map/tiles/tiles3d/ImplicitTiling.h"
#include "map/tiles/tileset/BoundingVolume.h"

#include <glm/mat4x4.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::map::tiles::tiles3d {

// Tile ids: a document's root ("tileset:" and its address) and an implicit
// tile ("implicit:" tree:level:x:y:z).
inline constexpr const char *kDocumentPrefix = "tileset:";
inline constexpr const char *kImplicitPrefix = "implicit:";

// A finite number; none for anything else.
std::optional<double> number(const nlohmann::json &j);
// The `count` finite numbers of the array `object[key]`; none otherwise.
std::optional<std::vector<double>> numbers(const nlohmann::json &object, const char *key, size_t count);
// The tile's "boundingVolume" (region, box or sphere), the box and sphere
// under `transform`.
std::optional<BoundingVolume> readVolume(const nlohmann::json &tile, const glm::dmat4 &transform);

// The content addresses of a tile: "content", or every entry of
// "contents" (1.1) or of the 3DTILES_multiple_contents extension (1.0).
std::vector<const nlohmann::json *> contentsOf(const nlohmann::json &tile);
// A content's "uri" (or 1.0's "url").
std::optional<std::string> uriOf(const nlohmann::json &content);
// "implicitTiling" or the 3DTILES_implicit_tiling extension; null without.
const nlohmann::json *implicitTilingOf(const nlohmann::json &tile);
// The extensions a tileset may require and still be read.
bool tilesetExtensionKnown(const std::string &name);

std::string implicitId(size_t tree, const ImplicitCoordinates &c);
// The tree and coordinates of an implicit tile's id; none for a malformed one.
std::optional<std::pair<size_t, ImplicitCoordinates>> parseImplicitId(const std::string &id);
std::string subtreeKey(size_t tree, const ImplicitCoordinates &c);

} // namespace vesk::map::tiles::tiles3d

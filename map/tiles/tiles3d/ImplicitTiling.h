#pragma once

#include "map/tiles/tileset/BoundingVolume.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// Implicit tiling: a quadtree or octree of tiles laid over one root
// volume, whose presence is told by subtree files (availability
// bitstreams) and whose addresses come from URI templates.
namespace vesk::map::tiles {

// A tile of an implicit tree: its level and its place in that level.
struct ImplicitCoordinates {
    uint32_t level = 0;
    uint64_t x = 0, y = 0, z = 0;
    bool operator==(const ImplicitCoordinates &) const = default;
};

// What a tileset's implicitTiling object says.
struct ImplicitScheme {
    bool octree = false;
    uint32_t subtreeLevels = 1;
    uint32_t availableLevels = 1;
    std::string subtreeTemplate;
};

// Bits a subtree's streams may hold at most; deeper subtrees are refused
// before anything is allocated for them.
inline constexpr uint64_t kMaximumSubtreeBits = uint64_t(1) << 27;

// Reads an implicitTiling object (as JSON text of the object); the
// sentence says what is wrong with it.
std::variant<ImplicitScheme, std::string> readImplicitScheme(const void *implicitTilingJson);

// One availability: every bit the same, or a bitstream: `length` bytes
// from `offset` of the subtree's binary body, which all the subtree's
// availabilities share.
struct Availability {
    std::optional<bool> constant;
    std::shared_ptr<const std::vector<uint8_t>> data;
    size_t offset = 0;
    size_t length = 0;
    bool at(uint64_t index) const;
};

struct Subtree {
    Availability tiles;
    std::vector<Availability> contents;
    Availability childSubtrees;
};

// Reads a subtree file (binary "subt" or JSON) of a scheme with
// `contentCount` contents a tile. Streams that run past their buffers or
// are shorter than the subtree's levels need are refused with a sentence.
std::variant<Subtree, std::string> readSubtree(std::span<const std::byte> bytes, const ImplicitScheme &scheme,
                                               size_t contentCount);

// The place of `tile` in the streams of the subtree whose root is `root`:
// the tile stream's index, and for the level just below the subtree the
// child-subtree stream's index.
uint64_t subtreeTileIndex(const ImplicitScheme &scheme, const ImplicitCoordinates &root, const ImplicitCoordinates &tile);
uint64_t childSubtreeIndex(const ImplicitScheme &scheme, const ImplicitCoordinates &root, const ImplicitCoordinates &child);
// The root of the subtree that holds `tile`.
ImplicitCoordinates subtreeRootOf(const ImplicitScheme &scheme, const ImplicitCoordinates &tile);
// The children of a tile (four or eight).
std::vector<ImplicitCoordinates> implicitChildren(const ImplicitScheme &scheme, const ImplicitCoordinates &tile);

// A template with {level}, {x}, {y} and {z} filled in.
std::string expandImplicitTemplate(const std::string &uriTemplate, const ImplicitCoordinates &tile);

// The volume of a tile of a tree whose root has the region
// [west, south, east, north, minimum height, maximum height] (radians,
// metres) or the box [centre, x half axis, y half axis, z half axis].
BoundingVolume implicitRegionVolume(const std::array<double, 6> &root, bool octree, const ImplicitCoordinates &tile);
BoundingVolume implicitBoxVolume(const std::array<double, 12> &root, bool octree, const ImplicitCoordinates &tile,
                                 const glm::dmat4 &transform);

} // namespace vesk::map::tiles

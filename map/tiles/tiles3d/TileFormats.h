#pragma once

#include "map/tiles/gltf/GltfReader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <span>
#include <string>
#include <tiny_gltf.h>
#include <variant>
#include <vector>

// The content formats of 3D Tiles, each read into one glTF model the
// renderer draws as it draws any other: glb and JSON glTF, batched models
// (b3dm), instanced models (i3dm), point clouds (pnts) and composites
// (cmpt) of any of them.
//
// A model made here may carry, on a node, the extension "VESK_instances"
// {"bufferView": v, "count": n}: the view holds n column-major 4×4 double
// matrices, and the node with its subtree is drawn once under each
// (parent × matrix × node). With "eastNorthUp": true the matrices hold no
// turn: each instance is turned to the east-north-up frame of the place
// the tile's transform puts it. Merged and instanced models are Z-up (extras
// "gltfUpAxis": 2) with their relative-to-centre origins folded into nodes.
namespace vesk::map::tiles {

// Bounds on one tile, whatever its nesting: every model decoded for it
// (the inner tiles of its composites, its several contents) counts
// against the same totals.
struct TileFormatLimits {
    // Points of all point clouds, and instances of all instanced models,
    // of one tile.
    uint64_t maximumPoints = 20'000'000;
    uint64_t maximumInstances = 1'000'000;
    // Bytes all the models of one tile may hold together: buffers, meshopt
    // fallback buffers, decoded images, decompressed data, instance
    // matrices and point arrays (see DecodeBudget).
    uint64_t maximumTileBytes = uint64_t(256) << 20;
    // Composite tiles may nest this deep.
    int maximumCompositeDepth = 8;
    GltfReadLimits gltf;
};

// What the contents of one tile have taken of its bounds so far, shared by
// all of them (several contents are decoded on several threads at once).
class TileDecodeBudget {
public:
    explicit TileDecodeBudget(const TileFormatLimits &limits = {});
    DecodeBudget &bytes() { return m_bytes; }
    // Takes `count` points or instances; false, taking nothing, when the
    // tile's total would pass its bound.
    bool takePoints(uint64_t count) { return take(m_points, count, m_maximumPoints); }
    bool takeInstances(uint64_t count) { return take(m_instances, count, m_maximumInstances); }

private:
    static bool take(std::atomic<uint64_t> &taken, uint64_t count, uint64_t maximum);
    DecodeBudget m_bytes;
    const uint64_t m_maximumPoints;
    const uint64_t m_maximumInstances;
    std::atomic<uint64_t> m_points{0};
    std::atomic<uint64_t> m_instances{0};
};

// What decodeTileContent makes of one content payload: a model, or the
// sentence that says why there is none.
using DecodedContent = std::variant<tinygltf::Model, std::string>;

// Reads one tile content payload of any of the formats above. `files`
// serves the outside files a JSON glTF names (see gltfFileReferences).
// What it decodes is taken from `budget`, which the tile's other contents
// share (a budget of its own, of `limits`, when none is given). Nothing is
// thrown: every failure is the sentence.
DecodedContent decodeTileContent(std::span<const std::byte> bytes, const GltfFiles &files = {},
                                 const TileFormatLimits &limits = {}, TileDecodeBudget *budget = nullptr);

// One model holding each of `models` (drawn together, each in its own
// frame). A single model is handed back as it is.
tinygltf::Model mergeTileModels(std::vector<tinygltf::Model> &&models);

// The transform a model's own frame needs before it joins others: its
// CESIUM_RTC centre, then the turn of its up axis to Z.
glm::dmat4 modelFrame(const tinygltf::Model &model);

} // namespace vesk::map::tiles

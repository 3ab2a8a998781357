#pragma once

#include "map/tiles/gltf/GltfReader.h"

#include <cstddef>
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

struct TileFormatLimits {
    // Points of one point cloud and instances of one instanced model (or
    // of all instanced models of one composite).
    uint64_t maximumPoints = 20'000'000;
    uint64_t maximumInstances = 1'000'000;
    // Composite tiles may nest this deep.
    int maximumCompositeDepth = 8;
    GltfReadLimits gltf;
};

// What decodeTileContent makes of one content payload: a model, or the
// sentence that says why there is none.
using DecodedContent = std::variant<tinygltf::Model, std::string>;

// Reads one tile content payload of any of the formats above. `files`
// serves the outside files a JSON glTF names (see gltfFileReferences).
DecodedContent decodeTileContent(std::span<const std::byte> bytes, const GltfFiles &files = {},
                                 const TileFormatLimits &limits = {});

// One model holding each of `models` (drawn together, each in its own
// frame). A single model is handed back as it is.
tinygltf::Model mergeTileModels(std::vector<tinygltf::Model> &&models);

// The transform a model's own frame needs before it joins others: its
// CESIUM_RTC centre, then the turn of its up axis to Z.
glm::dmat4 modelFrame(const tinygltf::Model &model);

} // namespace vesk::map::tiles

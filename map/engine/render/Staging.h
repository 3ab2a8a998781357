#pragma once

#include "map/engine/render/DrawLook.h"
#include "map/engine/render/GpuResources.h"
#include "map/engine/render/TerrainTile.h"
#include "map/tiles/image/ImageAsset.h"

#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tinygltf {
class Model;
}

namespace vesk::map::engine {

// Vertex attribute locations shared with the shader programs.
enum AttributeLocation : int32_t {
    kPositionLocation = 0,
    kNormalLocation = 1,
    kColourLocation = 2,
    kTexCoordLocation = 3,
    kOverlay0Location = 4,
    kOverlay1Location = 5,
    kGeoLocation = 6,
    kShadeLocation = 7,
};

struct AttributeLayout {
    int32_t location = 0;
    int32_t size = 0;     // components per vertex, 1 to 4
    uint32_t type = 5126; // glTF component type, used as the GL type
    bool normalized = false;
    int64_t offset = 0; // of the block inside the vertex bytes
    int32_t stride = 0; // element size rounded up to a multiple of 4
};

// One primitive as plain arrays laid out for GL: each attribute its own
// block, elements padded to 4 bytes.
struct StagedDraw : DrawLook {
    std::vector<uint8_t> vertexBytes;
    std::vector<AttributeLayout> attributes;
    std::vector<uint8_t> indexBytes;
    uint32_t indexType = 0; // 5121, 5123 or 5125; 0 when not indexed
    int32_t count = 0;
    uint32_t mode = 4;
    int32_t textureSlot = -1; // one of the staged tile's textures; -1: none
};

struct StagedTexture {
    std::shared_ptr<const vesk::map::tiles::ImageAsset> image;
    std::vector<MipLevel> levels; // the image's mipmap levels below it, made on the worker
    int32_t wrapS = 10497;        // GL_REPEAT
    int32_t wrapT = 10497;
};

// A tile's glTF model staged on a worker, ready for upload on the GL thread.
struct StagedTile {
    std::vector<StagedDraw> draws;
    std::vector<StagedTexture> textures;
    bool isTerrain = false;
    double originLongitude = 0.0;
    double originLatitude = 0.0;
    std::optional<TerrainTile> terrain;
};

// Instances of one staged model, all primitives together; more are left out.
inline constexpr size_t kMaximumStagedInstances = 1'000'000;

// Walks the model's default scene and stages every drawable primitive:
// triangles and points, drawn once per instance of EXT_mesh_gpu_instancing
// or of a subtree's "VESK_instances", with KHR_texture_transform applied to
// the colour texture's coordinates.
// A model whose extras hold "veskGeoOrigin" is a terrain tile: its overlay
// coordinates, "_VESK_GEO" and "_VESK_SHADE" are staged and its "veskGrid"
// extras give the height grid. Primitives that cannot be read are left out;
// nothing is reported. Worker thread; reads only the model.
void stageModel(const tinygltf::Model &model, const glm::dmat4 &tileTransform, StagedTile &out);

// The reach of a triangle list: `count` indices of `indexType` (5121,
// 5123 or 5125 as in glTF; 0: the vertices in their order) from
// `indices` on into `vertexCount` positions of three floats, `stride`
// bytes apart from `positions` on. Not known (a negative edge) when an
// index lies outside the positions, a position used is not finite or the
// list holds no triangle.
TriangleReach triangleReach(const uint8_t *positions, int64_t stride, int64_t vertexCount, const uint8_t *indices,
                            uint32_t indexType, int64_t count);
// The reach of each kReachChunkTriangles triangles of such a list, in its
// order (the last chunk may hold fewer); empty when the list's reach is
// not known.
std::vector<TriangleReach> chunkReaches(const uint8_t *positions, int64_t stride, int64_t vertexCount, const uint8_t *indices,
                                        uint32_t indexType, int64_t count);

// The number of an extras array element, when it is a number.
std::optional<double> jsonNumber(const void *tinygltfArrayValue, int index);

} // namespace vesk::map::engine

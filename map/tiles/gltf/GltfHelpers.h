#pragma once

#include "map/tiles/geo/Ray.h"
#include "map/tiles/tileset/TileLoadResult.h"

#include <cstdint>
#include <functional>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <tiny_gltf.h>
#include <vector>

namespace vesk::map::tiles {

// Helpers over tinygltf models that may come from outside: every reader
// checks indices, counts, offsets and strides against the model's own
// buffers and answers "nothing" rather than reading out of bounds.

// A node's local transform: its matrix when it has 16 numbers, else
// translation × rotation × scale from the parts it has.
glm::dmat4 nodeTransform(const tinygltf::Node &node);

// Node instances one scene may make. A node that several nodes list as a
// child (or that a scene lists twice) is an instance of its subtree along
// each path from the scene's roots: such a model is drawn and picked
// every instance, and one whose paths make more than this is refused
// whole (readGltf) rather than walked path by path.
inline constexpr uint64_t kMaximumNodeInstances = 100'000;

// The node graph of a model's default scene (the first scene when none is
// named; the nodes no node lists as a child when there are no scenes),
// worked out once in time linear in nodes and child links: the roots in
// scene order, each node's children with the links that close a cycle and
// those to missing nodes left out, and the nodes reached in an order that
// puts every node after all its parents.
struct GltfSceneGraph {
    std::vector<int> roots;
    std::vector<std::vector<int>> children; // by node
    std::vector<int> parentsFirst;
};
GltfSceneGraph gltfSceneGraph(const tinygltf::Model &model);

// The node instances `graph` makes (the number of paths from its roots to
// each node reached, added up), counted without walking the paths;
// saturates at 2^63.
uint64_t gltfNodeInstanceCount(const GltfSceneGraph &graph);

using GltfPrimitiveCallback =
    std::function<void(const tinygltf::Model &model, const tinygltf::Node &node, const tinygltf::Mesh &mesh,
                       const tinygltf::Primitive &primitive, const glm::dmat4 &transform)>;

// Calls `callback` for every primitive of every node instance of the
// model's default scene (see GltfSceneGraph), in depth-first order, with
// rootTransform × the instance's world transform. Node cycles are cut. A
// scene of more than kMaximumNodeInstances node instances calls nothing
// and gives false.
bool forEachPrimitiveInScene(const tinygltf::Model &model, const glm::dmat4 &rootTransform,
                             const GltfPrimitiveCallback &callback);

// The model's up axis: the integer extra "gltfUpAxis" (0 X, 1 Y, 2 Z);
// Y (the glTF default) when absent or not one of those.
GltfUpAxis gltfUpAxisOf(const tinygltf::Model &model);
// rootTransform × the turn that brings the model's up axis to Z (identity
// for Z up).
glm::dmat4 applyGltfUpAxisTransform(const tinygltf::Model &model, const glm::dmat4 &rootTransform);
// rootTransform × a translation to the "CESIUM_RTC" extension's centre
// when the model has three finite numbers there; else rootTransform.
glm::dmat4 applyRtcCenter(const tinygltf::Model &model, const glm::dmat4 &rootTransform);

// A finite number under `key` of an object value (extras); nothing for a
// missing key, another type or a non-object.
std::optional<double> numberExtra(const tinygltf::Value &extras, std::string_view key);
// An array of at most `maxCount` finite numbers under `key`; nothing when
// it is absent, longer, or holds anything else.
std::optional<std::vector<double>> numberArrayExtra(const tinygltf::Value &extras, std::string_view key, std::size_t maxCount);

// Components of an accessor type (SCALAR 1 … MAT4 16) and bytes of a
// component type; 0 for unknown ones.
int gltfComponentCount(int type);
int gltfComponentSize(int componentType);

// The accessor index of a primitive's attribute; -1 when absent.
int findAttribute(const tinygltf::Primitive &primitive, std::string_view name);
// An accessor's elements as floats, `components` per element: float
// components as they are, normalized integer components scaled to 0..1
// (or −1..1). Nothing when the accessor is missing, has another number of
// components, or does not fit its buffer.
std::optional<std::vector<float>> readFloatAccessor(const tinygltf::Model &model, int accessorIndex, int components);
// An unsigned-byte VEC4 accessor's bytes (colours); nothing otherwise.
std::optional<std::vector<uint8_t>> readByteVec4Accessor(const tinygltf::Model &model, int accessorIndex);
// A triangle primitive's indices (0..count−1 when it has none), each below
// `vertexCount`; nothing when an index is out of range, the mode is not
// triangles (4), or the accessor does not fit its buffer.
std::optional<std::vector<uint32_t>> readTriangleIndices(const tinygltf::Model &model, const tinygltf::Primitive &primitive,
                                                         std::size_t vertexCount);

// Keeps of the model only what a ray cast reads: each primitive's
// positions and indices, copied into one buffer with no room to spare. Its
// other attributes, morph targets, the views and accessors nothing else
// names, and its images' pixels are let go, so that a model whose arrays
// the renderer already holds keeps little besides. A primitive whose
// positions or indices cannot be read keeps neither (a ray cast passed over
// it before and still does). Rays cast at the model meet it where they did.
void keepRayCastGeometry(tinygltf::Model &model);

// The nearest point where a ray meets a triangle of the model.
struct GltfRayHit {
    glm::dvec3 worldPoint{0.0};
    double distance = 0.0;
    int meshId = -1;
    int primitiveId = -1;
};

// Casts a world-space ray at the model placed by `modelToWorld` (applied
// after the scene's node transforms). Back faces are skipped when
// `cullBackFaces` is set and the material is not double-sided.
std::optional<GltfRayHit> intersectRayGltfModel(const Ray &ray, const tinygltf::Model &model, bool cullBackFaces,
                                                const glm::dmat4 &modelToWorld);
// The same for several rays at once: `nearest[i]` becomes ray i's hit, as
// intersectRayGltfModel finds it (to the bit, for a model of finite
// positions). Each primitive is read and placed once for all the rays, not
// once a ray. `nearest` has a slot a ray.
void intersectRaysGltfModel(std::span<const Ray> rays, const tinygltf::Model &model, bool cullBackFaces,
                            const glm::dmat4 &modelToWorld, std::span<std::optional<GltfRayHit>> nearest);

} // namespace vesk::map::tiles

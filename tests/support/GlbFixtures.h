#pragma once

// Small 3D Tiles contents for tests and benchmarks: a glb of one mesh
// written with tinygltf, and a b3dm around a glb. Inline, so benchmark
// programs use them without the test support library.

#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vesk::test {

// One triangle mesh: positions x, y, z a vertex; indices as 16- or 32-bit
// numbers (none: the vertices are drawn in order); an optional one-colour
// double-sided material; the extensions it claims to need.
struct GlbMesh {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    bool shortIndices = false;
    std::optional<std::array<double, 4>> colour;
    std::vector<std::string> required;
};

// Makes `mesh` the model's one mesh, drawn by the one node of its one scene,
// which is the default.
inline void setOnlyMesh(tinygltf::Model &model, tinygltf::Mesh mesh)
{
    model.meshes = {std::move(mesh)};
    tinygltf::Node node;
    node.mesh = 0;
    model.nodes = {node};
    tinygltf::Scene scene;
    scene.nodes = {0};
    model.scenes = {scene};
    model.defaultScene = 0;
}

// `mesh` as the one node of the one scene of a glb.
inline std::string glbOf(const GlbMesh &mesh)
{
    tinygltf::Model model;
    const size_t positionBytes = mesh.positions.size() * sizeof(float);
    const size_t indexSize = mesh.shortIndices ? sizeof(std::uint16_t) : sizeof(std::uint32_t);
    tinygltf::Buffer buffer;
    buffer.data.resize(positionBytes + mesh.indices.size() * indexSize);
    std::memcpy(buffer.data.data(), mesh.positions.data(), positionBytes);
    for (size_t i = 0; i < mesh.indices.size(); ++i) {
        unsigned char *at = buffer.data.data() + positionBytes + i * indexSize;
        if (mesh.shortIndices) {
            const auto index = std::uint16_t(mesh.indices[i]);
            std::memcpy(at, &index, sizeof index);
        } else {
            std::memcpy(at, &mesh.indices[i], sizeof mesh.indices[i]);
        }
    }
    model.buffers.push_back(buffer);

    tinygltf::BufferView vertices;
    vertices.buffer = 0;
    vertices.byteLength = positionBytes;
    model.bufferViews.push_back(vertices);
    tinygltf::Accessor position;
    position.bufferView = 0;
    position.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    position.count = mesh.positions.size() / 3;
    position.type = TINYGLTF_TYPE_VEC3;
    position.minValues = position.maxValues = {mesh.positions[0], mesh.positions[1], mesh.positions[2]};
    for (size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        for (size_t axis = 0; axis < 3; ++axis) {
            position.minValues[axis] = std::min<double>(position.minValues[axis], mesh.positions[i + axis]);
            position.maxValues[axis] = std::max<double>(position.maxValues[axis], mesh.positions[i + axis]);
        }
    model.accessors.push_back(position);

    tinygltf::Primitive primitive;
    primitive.attributes["POSITION"] = 0;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    if (!mesh.indices.empty()) {
        tinygltf::BufferView index;
        index.buffer = 0;
        index.byteOffset = positionBytes;
        index.byteLength = mesh.indices.size() * indexSize;
        model.bufferViews.push_back(index);
        tinygltf::Accessor triangle;
        triangle.bufferView = 1;
        triangle.componentType =
            mesh.shortIndices ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT : TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        triangle.count = mesh.indices.size();
        triangle.type = TINYGLTF_TYPE_SCALAR;
        model.accessors.push_back(triangle);
        primitive.indices = 1;
    }
    if (mesh.colour) {
        tinygltf::Material material;
        material.pbrMetallicRoughness.baseColorFactor = {(*mesh.colour)[0], (*mesh.colour)[1], (*mesh.colour)[2],
                                                         (*mesh.colour)[3]};
        material.doubleSided = true;
        model.materials.push_back(material);
        primitive.material = 0;
    }

    tinygltf::Mesh gltfMesh;
    gltfMesh.primitives.push_back(primitive);
    setOnlyMesh(model, std::move(gltfMesh));
    model.asset.version = "2.0";
    model.extensionsRequired = mesh.required;
    model.extensionsUsed = mesh.required;
    std::stringstream out;
    tinygltf::TinyGLTF().WriteGltfSceneToStream(&model, out, false, true);
    return out.str();
}

// `v` as four bytes, least significant first.
inline std::string u32(std::uint32_t v)
{
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char((v >> 24) & 0xFF)};
}

// A b3dm around `glb` with a feature table (padded to eight bytes) that may
// name an RTC centre; the length in its header may be given wrong.
inline std::string b3dmOf(const std::string &glb, const std::string &featureTable = R"({"BATCH_LENGTH":0})",
                          std::optional<std::uint32_t> lengthOverride = std::nullopt)
{
    std::string table = featureTable;
    while (table.size() % 8)
        table += ' ';
    const auto length = std::uint32_t(28 + table.size() + glb.size());
    return "b3dm" + u32(1) + u32(lengthOverride.value_or(length)) + u32(std::uint32_t(table.size())) + u32(0) + u32(0) + u32(0) +
           table + glb;
}

} // namespace vesk::test

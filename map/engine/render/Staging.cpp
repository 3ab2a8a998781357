/*
 * Turns a parsed glTF model into draws ready for upload: tightly packed vertex and index bytes
 * with their layouts, textures with mipmaps, and the transforms each draw is repeated under.
 * stageModel settles the root transform and whether the model is terrain, then a Stager walks the
 * scene, first handing transforms from parents to children and then staging each node's primitives
 * into the StagedTile. Texture slots and the instance total are shared by the primitives of one
 * model. Input is checked against its buffers before it is copied, and a primitive that fails is
 * left out while the rest go on. For terrain, the reach of the triangles and the height grid are
 * worked out from the bytes already staged, so they come last.
 */
#include "map/engine/render/Staging.h"

#include "map/engine/render/FrameView.h"
#include "map/engine/render/Renderer.h"
#include "map/tiles/geo/Ellipsoid.h"
#include "map/tiles/gltf/GltfHelpers.h"

#include <tiny_gltf.h>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace vesk::map::engine {
namespace {

// The 0 for other types makes the element size in accessorData 0, and the accessor is then
// refused.
int32_t componentCount(int type)
{
    switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    default: return 0; // matrices and unknown types
    }
}

// Bytes per component for glTF's type numbers, which are OpenGL's own: signed and unsigned byte,
// signed and unsigned short, unsigned int, float. An unknown type gives 0, which accessorData
// refuses.
int64_t componentSize(int componentType)
{
    switch (componentType) {
    case 5120:
    case 5121: return 1;
    case 5122:
    case 5123: return 2;
    case 5125:
    case 5126: return 4;
    default: return 0;
    }
}

// A missing attribute gives -1. The callers treat that as an accessor out of range, so an optional
// attribute needs no test of its own before stageAttribute.
int findAttribute(const tinygltf::Primitive &primitive, const std::string &name)
{
    const auto it = primitive.attributes.find(name);
    return it == primitive.attributes.end() ? -1 : it->second;
}

// Empty when the value is no array, the index lies outside it or the element is not a number, so
// callers can pick a default for each element separately.
std::optional<double> numberOf(const tinygltf::Value &array, int index)
{
    if (!array.IsArray() || index < 0 || size_t(index) >= array.ArrayLen())
        return std::nullopt;
    const tinygltf::Value &v = array.Get(index);
    if (!v.IsNumber())
        return std::nullopt;
    return v.GetNumberAsDouble();
}

// First element of an accessor's data, with its stride and element size;
// null when the accessor points outside its buffer.
const uint8_t *accessorData(const tinygltf::Model &model, const tinygltf::Accessor &accessor, int64_t &stride,
                            int64_t &elementSize)
{
    if (accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size())
        return nullptr;
    const tinygltf::BufferView &view = model.bufferViews[size_t(accessor.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        return nullptr;
    elementSize = int64_t(componentCount(accessor.type)) * componentSize(accessor.componentType);
    // An empty accessor must stop here: count - 1 below would wrap around for a count of 0.
    if (elementSize <= 0 || accessor.count == 0)
        return nullptr;
    // A byteStride of 0 means the elements follow each other without gaps.
    stride = view.byteStride > 0 ? int64_t(view.byteStride) : elementSize;
    const std::vector<unsigned char> &data = model.buffers[size_t(view.buffer)].data;
    const uint64_t start = uint64_t(view.byteOffset) + uint64_t(accessor.byteOffset);
    // Checked in 128-bit so absurd counts cannot wrap around.
    const unsigned __int128 end = (unsigned __int128)start + (unsigned __int128)uint64_t(stride) * (accessor.count - 1) +
                                  (unsigned __int128)uint64_t(elementSize);
    // The last element needs only its own bytes, not a whole stride: three elements of 12 bytes at
    // stride 16 end 2 × 16 + 12 = 44 bytes after the start.
    if (end > data.size())
        return nullptr;
    return data.data() + start;
}

// Appends one attribute to the draw as a block of its own, after those already there, rather than
// interleaved with them. Each check comes before the first change, so on false the draw is as it
// was and the caller may carry on without the attribute.
bool stageAttribute(const tinygltf::Model &model, int accessorIndex, int32_t location, int64_t vertexCount, StagedDraw &draw)
{
    if (accessorIndex < 0 || size_t(accessorIndex) >= model.accessors.size())
        return false;
    const tinygltf::Accessor &accessor = model.accessors[size_t(accessorIndex)];
    // One index picks the same element from each attribute, so an attribute of another length than
    // the positions cannot be used.
    if (int64_t(accessor.count) != vertexCount)
        return false;
    int64_t stride = 0;
    int64_t elementSize = 0;
    const uint8_t *data = accessorData(model, accessor, stride, elementSize);
    if (!data)
        return false;
    // Elements and blocks both start at multiples of 4 bytes. Three unsigned shorts take 6 bytes
    // and are padded to 8; a block after 30 bytes of data starts at 32. The resize fills the gaps
    // with zeros.
    const int64_t padded = (elementSize + 3) / 4 * 4;
    const int64_t offset = (int64_t(draw.vertexBytes.size()) + 3) / 4 * 4;
    draw.vertexBytes.resize(size_t(offset + padded * vertexCount), 0);
    for (int64_t i = 0; i < vertexCount; ++i)
        std::memcpy(draw.vertexBytes.data() + offset + i * padded, data + i * stride, size_t(elementSize));
    AttributeLayout layout;
    layout.location = location;
    // The component count stays that of the source; the padding shows only in the stride.
    layout.size = componentCount(accessor.type);
    layout.type = uint32_t(accessor.componentType);
    layout.normalized = accessor.normalized;
    layout.offset = offset;
    layout.stride = int32_t(padded);
    draw.attributes.push_back(layout);
    return true;
}

// Copies the decoded pixels into an asset that no longer depends on the model. Gives null when the
// image has no pixels or one of its measures is not positive.
std::shared_ptr<const vesk::map::tiles::ImageAsset> imageAssetOf(const tinygltf::Image &image)
{
    if (image.width <= 0 || image.height <= 0 || image.component <= 0 || image.bits <= 0 || image.image.empty())
        return nullptr;
    auto asset = std::make_shared<vesk::map::tiles::ImageAsset>();
    asset->width = image.width;
    asset->height = image.height;
    asset->channels = image.component;
    // Whole bytes per channel, at least one: 16 bits give 2, and a depth under 8 bits gives 1.
    asset->bytesPerChannel = image.bits / 8 > 0 ? image.bits / 8 : 1;
    asset->sourceChannels = image.component;
    asset->sourceBitDepth = image.bits;
    asset->pixelData.resize(image.image.size());
    std::memcpy(asset->pixelData.data(), image.image.data(), image.image.size());
    return asset;
}

// A node's transform to its parent. A full matrix takes precedence; otherwise it is translation ×
// rotation × scale, so a point is scaled first and moved last. Parts that are absent count as
// identity.
glm::dmat4 nodeMatrix(const tinygltf::Node &node)
{
    if (node.matrix.size() == 16)
        return glm::make_mat4(node.matrix.data()); // column-major, as glTF stores it
    glm::dmat4 m(1.0);
    if (node.translation.size() == 3)
        m = glm::translate(m, glm::dvec3(node.translation[0], node.translation[1], node.translation[2]));
    // glm's quaternion constructor takes w first, while glTF stores x, y, z, w.
    if (node.rotation.size() == 4)
        m = m * glm::mat4_cast(glm::dquat(node.rotation[3], node.rotation[0], node.rotation[1], node.rotation[2]));
    if (node.scale.size() == 3)
        m = glm::scale(m, glm::dvec3(node.scale[0], node.scale[1], node.scale[2]));
    return m;
}

// The state of staging one model. It holds references to the model and the tile, so both must
// outlive it, and it starts afresh for each stageModel call.
struct Stager {
    const tinygltf::Model &model;
    glm::dmat4 root;
    StagedTile &out;
    // From a glTF texture index to its place in out.textures, so that primitives sharing a texture
    // share one staged copy.
    std::map<int, int32_t> textureSlots;

    // Running total over the model of the instances staged in draws with more than one transform;
    // a draw with a single transform is not counted.
    size_t instanceCount = 0;

    // Builds one draw in a local variable and adds it to the tile in the last step, so an early
    // return never leaves a half-built draw behind. The transforms do not yet hold the root, which
    // is applied here.
    void stagePrimitive(const tinygltf::Primitive &primitive, const std::vector<glm::dmat4> &transforms)
    {
        const int positions = findAttribute(primitive, "POSITION");
        if (positions < 0 || size_t(positions) >= model.accessors.size() || transforms.empty())
            return;
        const int64_t vertexCount = int64_t(model.accessors[size_t(positions)].count);
        StagedDraw draw;
        // With several transforms this one is also the first entry of draw.instances; with a
        // single one that list stays empty.
        draw.transform = root * transforms.front();
        if (transforms.size() > 1) {
            // A primitive that would pass the limit is left out whole rather than drawn with some
            // of its instances.
            if (instanceCount + transforms.size() > kMaximumStagedInstances)
                return;
            instanceCount += transforms.size();
            draw.instances.reserve(transforms.size());
            for (const glm::dmat4 &t : transforms)
                draw.instances.push_back(root * t);
        }
        // A negative mode means none was given, and glTF's default is 4, triangles.
        draw.mode = primitive.mode < 0 ? 4u : uint32_t(primitive.mode);
        // Positions must be staged first: the reach below and readHeightGrid both take
        // attributes.front() to be the positions.
        if (!stageAttribute(model, positions, kPositionLocation, vertexCount, draw))
            return;
        if (out.isTerrain) {
            const std::pair<const char *, int32_t> extra[] = {{"_CESIUMOVERLAY_0", kOverlay0Location},
                                                              {"_CESIUMOVERLAY_1", kOverlay1Location},
                                                              {"_VESK_GEO", kGeoLocation},
                                                              {"_VESK_SHADE", kShadeLocation}};
            // The result is ignored on purpose of the loop: a tile that lacks one of these
            // attributes is still drawn, without it.
            for (const auto &[name, location] : extra)
                stageAttribute(model, findAttribute(primitive, name), location, vertexCount, draw);
        } else {
            const bool normals = stageAttribute(model, findAttribute(primitive, "NORMAL"), kNormalLocation, vertexCount, draw);
            draw.hasColour = stageAttribute(model, findAttribute(primitive, "COLOR_0"), kColourLocation, vertexCount, draw);
            bool unlit = false;
            if (primitive.material >= 0 && size_t(primitive.material) < model.materials.size()) {
                const tinygltf::Material &material = model.materials[size_t(primitive.material)];
                unlit = material.extensions.count("KHR_materials_unlit") > 0;
                draw.translucent = material.alphaMode == "BLEND";
                draw.alphaMask = material.alphaMode == "MASK";
                draw.alphaCutoff = float(material.alphaCutoff);
                draw.doubleSided = material.doubleSided;
                const auto &pbr = material.pbrMetallicRoughness;
                // With fewer than four factors the draw keeps its default base colour.
                if (pbr.baseColorFactor.size() >= 4)
                    for (int i = 0; i < 4; ++i)
                        draw.baseColour[size_t(i)] = float(pbr.baseColorFactor[size_t(i)]);
                stageTexture(primitive, pbr.baseColorTexture, vertexCount, draw);
            }
            // Shading needs normals, so a primitive without them is drawn unlit whatever its
            // material says.
            draw.lit = normals && !unlit;
        }
        if (primitive.indices >= 0 && size_t(primitive.indices) < model.accessors.size()) {
            const tinygltf::Accessor &accessor = model.accessors[size_t(primitive.indices)];
            int64_t stride = 0;
            int64_t elementSize = 0;
            const uint8_t *data = accessorData(model, accessor, stride, elementSize);
            // Indices that cannot be read drop the whole draw, since joining the vertices in their
            // stored order would give other triangles.
            if (!data || accessor.type != TINYGLTF_TYPE_SCALAR)
                return;
            const int componentType = accessor.componentType;
            // Unsigned byte, short and int, the index types glTF allows.
            if (componentType != 5121 && componentType != 5123 && componentType != 5125)
                return;
            // Indices are packed without the source's stride, because triangleReach and
            // chunkReaches look for index k at k times its size.
            draw.indexBytes.resize(size_t(elementSize) * accessor.count);
            for (size_t i = 0; i < accessor.count; ++i)
                std::memcpy(draw.indexBytes.data() + i * size_t(elementSize), data + int64_t(i) * stride, size_t(elementSize));
            draw.indexType = uint32_t(componentType);
            draw.count = int32_t(accessor.count);
        } else {
            // Without indices the vertices are drawn in stored order. An indexType of 0 marks this
            // case for the reach functions too.
            draw.count = int32_t(vertexCount);
            draw.indexType = 0;
        }
        // Terrain tiles choose the form of their depth by how far their
        // triangles reach (Renderer::drawTerrain).
        const AttributeLayout &position = draw.attributes.front();
        // The reach is measured on plain float triangles, in the primitive's own coordinates
        // before draw.transform. Draws of another kind keep the default reach and no chunks.
        if (out.isTerrain && draw.mode == 4 && position.type == 5126 && position.size == 3 && !position.normalized) {
            const uint8_t *at = draw.vertexBytes.data() + position.offset;
            const uint8_t *indices = draw.indexBytes.empty() ? nullptr : draw.indexBytes.data();
            draw.reach = triangleReach(at, position.stride, vertexCount, indices, draw.indexType, draw.count);
            draw.chunks = chunkReaches(at, position.stride, vertexCount, indices, draw.indexType, draw.count);
        }
        out.draws.push_back(std::move(draw));
    }

    // Gives the draw its texture coordinates and a texture slot. Any early return leaves
    // hasTexture unset, and the primitive is then drawn with its base colour and vertex colours
    // alone.
    void stageTexture(const tinygltf::Primitive &primitive, const tinygltf::TextureInfo &info, int64_t vertexCount,
                      StagedDraw &draw)
    {
        if (info.index < 0 || size_t(info.index) >= model.textures.size())
            return;
        const tinygltf::Texture &texture = model.textures[size_t(info.index)];
        if (texture.source < 0 || size_t(texture.source) >= model.images.size())
            return;
        const tinygltf::Image &image = model.images[size_t(texture.source)];
        if (image.image.empty() || image.width <= 0 || image.height <= 0)
            return;
        // KHR_texture_transform may name another coordinate set, which then replaces the one in
        // the texture info.
        int texCoord = info.texCoord;
        const auto transform = info.extensions.find("KHR_texture_transform");
        if (transform != info.extensions.end() && transform->second.IsObject() && transform->second.Has("texCoord") &&
            transform->second.Get("texCoord").IsNumber())
            texCoord = int(transform->second.Get("texCoord").GetNumberAsDouble());
        const int accessor = findAttribute(primitive, "TEXCOORD_" + std::to_string(texCoord));
        // The transform is worked into the staged coordinates themselves, so nothing about it has
        // to be passed on with the draw.
        if (transform != info.extensions.end()) {
            if (!stageTransformedCoordinates(accessor, transform->second, vertexCount, draw))
                return;
        } else if (!stageAttribute(model, accessor, kTexCoordLocation, vertexCount, draw)) {
            return;
        }
        draw.hasTexture = true;
        // The coordinates were staged before this lookup because they belong to the primitive,
        // while the texture may already be there from an earlier one.
        const auto known = textureSlots.find(info.index);
        if (known != textureSlots.end()) {
            draw.textureSlot = known->second;
            return;
        }
        StagedTexture staged;
        staged.image = imageAssetOf(image);
        if (staged.image)
            staged.levels = mipmapChain(*staged.image);
        // Without a valid sampler the wrap modes keep the defaults of StagedTexture.
        if (texture.sampler >= 0 && size_t(texture.sampler) < model.samplers.size()) {
            staged.wrapS = model.samplers[size_t(texture.sampler)].wrapS;
            staged.wrapT = model.samplers[size_t(texture.sampler)].wrapT;
        }
        // The size before the push is the index the new texture will have.
        draw.textureSlot = int32_t(out.textures.size());
        textureSlots[info.index] = draw.textureSlot;
        out.textures.push_back(std::move(staged));
    }

    // Texture coordinates moved, turned and scaled by KHR_texture_transform,
    // staged as floats.
    bool stageTransformedCoordinates(int accessor, const tinygltf::Value &transform, int64_t vertexCount, StagedDraw &draw)
    {
        if (accessor < 0 || size_t(accessor) >= model.accessors.size() ||
            int64_t(model.accessors[size_t(accessor)].count) != vertexCount)
            return false;
        const auto uv = vesk::map::tiles::readFloatAccessor(model, accessor, 2);
        if (!uv)
            return false;
        // Reads a pair of numbers, falling back for each one separately: a scale holding just one
        // number, 2, gives (2, 1).
        const auto pair = [&](const char *key, double fallback) {
            glm::dvec2 v(fallback);
            if (transform.Has(key)) {
                const tinygltf::Value &array = transform.Get(key);
                v = glm::dvec2(numberOf(array, 0).value_or(fallback), numberOf(array, 1).value_or(fallback));
            }
            return v;
        };
        const glm::dvec2 offset = pair("offset", 0.0), scale = pair("scale", 1.0);
        const double rotation = transform.Has("rotation") && transform.Get("rotation").IsNumber()
                                    ? transform.Get("rotation").GetNumberAsDouble()
                                    : 0.0;
        const double c = std::cos(rotation), s = std::sin(rotation);
        const int64_t offsetBytes = (int64_t(draw.vertexBytes.size()) + 3) / 4 * 4;
        // Two floats, 8 bytes, per vertex, whatever type the source coordinates had.
        draw.vertexBytes.resize(size_t(offsetBytes + 8 * vertexCount), 0);
        for (int64_t i = 0; i < vertexCount; ++i) {
            // Scale first, then rotation, then offset. With a rotation of 90 degrees, scale 1 and
            // offset (0, 1), the point (1, 0) turns to (0, -1) and moves to (0, 0).
            const double u = (*uv)[size_t(i) * 2] * scale.x, v = (*uv)[size_t(i) * 2 + 1] * scale.y;
            // This out is the local pair of floats and hides the member of the same name.
            const float out[2] = {float(c * u + s * v + offset.x), float(-s * u + c * v + offset.y)};
            std::memcpy(draw.vertexBytes.data() + offsetBytes + i * 8, out, 8);
        }
        AttributeLayout layout;
        layout.location = kTexCoordLocation;
        layout.size = 2;
        layout.type = 5126;
        layout.offset = offsetBytes;
        layout.stride = 8;
        draw.attributes.push_back(layout);
        return true;
    }

    // Column-major 4×4 doubles of a subtree's "VESK_instances".
    std::vector<glm::dmat4> ownInstances(const tinygltf::Value &ext) const
    {
        std::vector<glm::dmat4> out;
        if (!ext.IsObject() || !ext.Has("bufferView") || !ext.Has("count"))
            return out;
        const int view = ext.Get("bufferView").IsNumber() ? int(ext.Get("bufferView").GetNumberAsDouble()) : -1;
        const double count = ext.Get("count").IsNumber() ? ext.Get("count").GetNumberAsDouble() : -1.0;
        // Written as !(count >= 0.0) so that NaN is refused as well. The upper limit is tested on
        // the double, before the count is cast and multiplied.
        if (view < 0 || size_t(view) >= model.bufferViews.size() || !(count >= 0.0) || count > double(kMaximumStagedInstances))
            return out;
        const tinygltf::BufferView &v = model.bufferViews[size_t(view)];
        if (v.buffer < 0 || size_t(v.buffer) >= model.buffers.size())
            return out;
        const auto &data = model.buffers[size_t(v.buffer)].data;
        const size_t bytes = size_t(count) * 128;
        // A matrix is 16 doubles, 128 bytes. The offset is compared first so that data.size() -
        // v.byteOffset cannot wrap, and the matrices must fit both the buffer and the view.
        if (v.byteOffset > data.size() || bytes > data.size() - v.byteOffset || bytes > v.byteLength)
            return out;
        out.resize(size_t(count));
        for (size_t i = 0; i < out.size(); ++i)
            std::memcpy(glm::value_ptr(out[i]), data.data() + v.byteOffset + i * 128, 128);
        return out;
    }

    // EXT_mesh_gpu_instancing: translation × rotation × scale of each
    // instance, from float accessors (normalized integers for rotations).
    std::vector<glm::dmat4> gpuInstances(const tinygltf::Value &ext) const
    {
        std::vector<glm::dmat4> out;
        if (!ext.IsObject() || !ext.Has("attributes") || !ext.Get("attributes").IsObject())
            return out;
        const tinygltf::Value &attributes = ext.Get("attributes");
        // Tells two cases apart: an attribute that is absent gives an empty list and has no effect
        // on the instances, while one that cannot be read gives nothing and cancels them all.
        const auto read = [&](const char *name, int components) -> std::optional<std::vector<float>> {
            if (!attributes.Has(name) || !attributes.Get(name).IsNumber())
                return std::vector<float>{};
            return vesk::map::tiles::readFloatAccessor(model, int(attributes.Get(name).GetNumberAsDouble()), components);
        };
        const auto t = read("TRANSLATION", 3), r = read("ROTATION", 4), s = read("SCALE", 3);
        if (!t || !r || !s)
            return out;
        // The longest list sets the count and each list present must match it: ten translations
        // with one scale give no instances. With no lists at all the count is 0, which stageNode
        // takes as nothing to draw.
        size_t count = std::max({t->size() / 3, r->size() / 4, s->size() / 3});
        if ((!t->empty() && t->size() / 3 != count) || (!r->empty() && r->size() / 4 != count) ||
            (!s->empty() && s->size() / 3 != count) || count > kMaximumStagedInstances)
            return out;
        out.resize(count, glm::dmat4(1.0));
        for (size_t i = 0; i < count; ++i) {
            glm::dmat4 m(1.0);
            if (!t->empty())
                m = glm::translate(m, glm::dvec3((*t)[i * 3], (*t)[i * 3 + 1], (*t)[i * 3 + 2]));
            if (!r->empty()) {
                glm::dquat q((*r)[i * 4 + 3], (*r)[i * 4], (*r)[i * 4 + 1], (*r)[i * 4 + 2]);
                // Rotations stored as integers are rarely of exact unit length, and without the
                // division they would scale the instance too. A zero quaternion has no direction
                // and leaves the instance unturned.
                const double length = glm::length(q);
                if (length > 0.0)
                    m = m * glm::mat4_cast(q / length);
            }
            if (!s->empty())
                m = glm::scale(m, glm::dvec3((*s)[i * 3], (*s)[i * 3 + 1], (*s)[i * 3 + 2]));
            out[i] = m;
        }
        return out;
    }

    // The transforms each node's subtree is drawn under (one per instance
    // of it: a path from the scene's roots, times the instances of
    // "VESK_instances" above it), worked out once per node, parents
    // before children; then each node is staged once, in depth-first
    // order, with all its instances. A node that several nodes list as a
    // child is drawn once per path but read and staged once.
    void stageScene(const vesk::map::tiles::GltfSceneGraph &graph)
    {
        const size_t nodes = model.nodes.size();
        // incoming gathers the frames a node's parents hand down; worlds keeps the final
        // transforms of nodes with a mesh until the second pass.
        std::vector<std::vector<glm::dmat4>> incoming(nodes);
        std::vector<std::vector<glm::dmat4>> worlds(nodes);
        // Transforms held at once (lists still to be handed down, and those
        // kept for staging), at most kMaximumStagedInstances: whatever
        // would pass that is left out, like instances past it.
        size_t live = 0;
        for (int root : graph.roots) {
            if (live == kMaximumStagedInstances)
                break;
            incoming[size_t(root)].push_back(glm::dmat4(1.0));
            ++live;
        }
        std::vector<bool> skipped(nodes, false);
        // With parents first, a node's incoming list is complete when its turn comes, even if
        // several nodes list it as a child.
        for (int index : graph.parentsFirst) {
            const tinygltf::Node &node = model.nodes[size_t(index)];
            std::vector<glm::dmat4> frames = std::move(incoming[size_t(index)]);
            incoming[size_t(index)] = {};
            // The frames leave the tally here and are counted again as they are handed on. Each
            // addition to live is tested beforehand, so live stays within the limit and the
            // subtractions from it below cannot wrap.
            live -= frames.size();
            if (const auto own = node.extensions.find("VESK_instances"); own != node.extensions.end() && !frames.empty()) {
                const std::vector<glm::dmat4> instances = ownInstances(own->second);
                // 100 instances under 3 frames need 300 places. If they do not fit, or the
                // instances cannot be read, the node is skipped and hands nothing to its children.
                if (instances.empty() || instances.size() * frames.size() > kMaximumStagedInstances - live) {
                    skipped[size_t(index)] = true;
                    continue;
                }
                frames = expandOwnInstances(own->second, frames, instances);
            }
            const glm::dmat4 local = nodeMatrix(node);
            // One world transform per frame. The same list serves the node's own mesh and each of
            // its children.
            std::vector<glm::dmat4> world;
            world.reserve(frames.size());
            for (const glm::dmat4 &frame : frames)
                world.push_back(frame * local);
            for (int child : graph.children[size_t(index)]) {
                // A child without room gets nothing through this parent, though it may still have
                // frames from another one. With none at all, stageNode draws nothing for it.
                if (world.size() > kMaximumStagedInstances - live)
                    continue;
                std::vector<glm::dmat4> &into = incoming[size_t(child)];
                into.insert(into.end(), world.begin(), world.end());
                live += world.size();
            }
            // Only the nodes that draw keep their transforms until staging.
            if (node.mesh >= 0 && size_t(node.mesh) < model.meshes.size() && world.size() <= kMaximumStagedInstances - live) {
                live += world.size();
                // The list can be moved only now, after the children have copied it.
                worlds[size_t(index)] = std::move(world);
            }
        }
        // Depth first, each node once: the order a tree of unshared nodes
        // was always drawn in.
        std::vector<bool> staged(nodes, false);
        // Pushed in reverse so that the first root is popped first.
        std::vector<int> stack(graph.roots.rbegin(), graph.roots.rend());
        while (!stack.empty()) {
            const int index = stack.back();
            stack.pop_back();
            // Tested when popped, not when pushed, as a shared node can be on the stack several
            // times. A skipped node's children are not pushed from here, but can still be reached
            // through another parent.
            if (staged[size_t(index)] || skipped[size_t(index)])
                continue;
            staged[size_t(index)] = true;
            stageNode(model.nodes[size_t(index)], worlds[size_t(index)]);
            const std::vector<int> &children = graph.children[size_t(index)];
            // Reversed like the roots: for children 4 and 7, 7 is pushed first and 4 is popped
            // first.
            for (auto child = children.rbegin(); child != children.rend(); ++child)
                stack.push_back(*child);
        }
    }

    // The frames under a "VESK_instances" node: each frame above times
    // each instance, turned to east-north-up where the extension says so.
    std::vector<glm::dmat4> expandOwnInstances(const tinygltf::Value &ext, const std::vector<glm::dmat4> &frames,
                                               const std::vector<glm::dmat4> &instances) const
    {
        std::vector<glm::dmat4> out;
        out.reserve(frames.size() * instances.size());
        const bool eastNorthUp = ext.Has("eastNorthUp") && ext.Get("eastNorthUp").IsBool() && ext.Get("eastNorthUp").Get<bool>();
        for (const glm::dmat4 &base : frames) {
            // Undoes the rotation and scale of the root and the frames above, so that directions
            // set in the root's space can be written in the instance's space.
            const glm::dmat3 toLocal = glm::inverse(glm::dmat3(root * base));
            for (const glm::dmat4 &instance : instances) {
                if (!eastNorthUp) {
                    out.push_back(base * instance);
                    continue;
                }
                // The fourth column is the instance's position; it is taken through the frame and
                // the root to find the ellipsoid normal there.
                const glm::dvec3 place(root * base * instance[3]);
                const glm::dvec3 up = vesk::map::tiles::Ellipsoid::WGS84.geodeticSurfaceNormal(place);
                // East is the earth's axis crossed with the position. At (r, 0, 0) it is (0, 1,
                // 0), up is (1, 0, 0), and up × east gives north as (0, 0, 1).
                glm::dvec3 east(-place.y, place.x, 0.0);
                // On the axis itself, at a pole, east has no length, so the x axis stands in for
                // it rather than dividing by zero.
                east = glm::length(east) > 0.0 ? glm::normalize(east) : glm::dvec3(1.0, 0.0, 0.0);
                const glm::dmat3 turn = toLocal * glm::dmat3(east, glm::cross(up, east), up);
                // The instance keeps its position and the length of each axis, which is its scale;
                // its own rotation gives way to east, north and up.
                glm::dmat4 turned = instance;
                for (int axis = 0; axis < 3; ++axis)
                    turned[axis] = glm::dvec4(turn[axis] * glm::length(glm::dvec3(instance[axis])), 0.0);
                out.push_back(base * turned);
            }
        }
        return out;
    }

    // A node's mesh under each of its world transforms (times its
    // EXT_mesh_gpu_instancing instances).
    void stageNode(const tinygltf::Node &node, const std::vector<glm::dmat4> &worlds)
    {
        if (node.mesh < 0 || size_t(node.mesh) >= model.meshes.size() || worlds.empty())
            return;
        const auto gpu = node.extensions.find("EXT_mesh_gpu_instancing");
        const std::vector<glm::dmat4> instances =
            gpu != node.extensions.end() ? gpuInstances(gpu->second) : std::vector<glm::dmat4>{};
        // An instancing extension that yields no instances draws nothing, unlike a node without
        // the extension, which is drawn once per world transform.
        if (gpu != node.extensions.end() && instances.empty())
            return;
        if (instances.size() * worlds.size() > kMaximumStagedInstances)
            return;
        std::vector<glm::dmat4> transforms;
        transforms.reserve(worlds.size() * std::max<size_t>(1, instances.size()));
        for (const glm::dmat4 &world : worlds) {
            if (instances.empty())
                transforms.push_back(world);
            // Instances lie in the node's own space, so they apply before its world transform. Two
            // worlds with three instances give six transforms, shared by each primitive of the
            // mesh.
            for (const glm::dmat4 &instance : instances)
                transforms.push_back(world * instance);
        }
        for (const auto &primitive : model.meshes[size_t(node.mesh)].primitives)
            stagePrimitive(primitive, transforms);
    }
};

void readHeightGrid(const tinygltf::Value &grid, StagedTile &out)
{
    TerrainTile tile;
    tile.level = int32_t(numberOf(grid, 0).value_or(0.0));
    tile.x = int64_t(numberOf(grid, 1).value_or(0.0));
    tile.y = int64_t(numberOf(grid, 2).value_or(0.0));
    tile.rows = int32_t(numberOf(grid, 3).value_or(0.0));
    tile.rowOffset = int32_t(numberOf(grid, 4).value_or(0.0));
    const StagedDraw &first = out.draws.front();
    // The limit on rows also bounds the size worked out below.
    if (first.attributes.empty() || tile.rows < 1 || tile.rows > 1024)
        return;
    const AttributeLayout &positions = first.attributes.front();
    if (positions.size != 3 || positions.type != 5126)
        return;
    // A row is 65 vertices, and the grid comes first in the positions: 65 rows need 4225 vertices.
    // Those beyond the grid are not read.
    const int64_t count = int64_t(tile.rows) * 65;
    if (int64_t(first.vertexBytes.size()) < positions.offset + int64_t(positions.stride) * count)
        return;
    // Only the translation of the transform is used, so the positions must already lie along the
    // earth's axes.
    const glm::dvec3 translation(first.transform[3]);
    tile.heights.resize(size_t(count));
    for (int64_t i = 0; i < count; ++i) {
        float p[3];
        std::memcpy(p, first.vertexBytes.data() + positions.offset + i * positions.stride, sizeof p);
        // Added in double: at the earth's radius neighbouring floats are half a metre apart, too
        // coarse for heights.
        const glm::dvec3 point = glm::dvec3(p[0], p[1], p[2]) + translation;
        const auto c = vesk::map::tiles::Ellipsoid::WGS84.cartesianToCartographic(point);
        // A point that has no geodetic position counts as height 0, which keeps the grid complete.
        tile.heights[size_t(i)] = c ? float(c->height) : 0.0f;
    }
    tile.keepHeightRange();
    out.terrain = std::move(tile);
}

} // namespace

// The pointer must be to a tinygltf::Value, since the cast cannot check it. Otherwise this follows
// the rules of numberOf.
std::optional<double> jsonNumber(const void *array, int index)
{
    return numberOf(*static_cast<const tinygltf::Value *>(array), index);
}

// Measures the triangles in two passes: the first finds their bounding box and longest edge, the
// second the farthest vertex from the box's centre. For corners (0, 0, 0), (4, 0, 0) and (0, 3, 0)
// the centre is (2, 1.5, 0), the radius 2.5 and the longest edge 5. Bad input returns the default
// reach, as nothing is written to it until the first pass has succeeded.
TriangleReach triangleReach(const uint8_t *positions, int64_t stride, int64_t vertexCount, const uint8_t *indices,
                            uint32_t indexType, int64_t count)
{
    TriangleReach reach;
    if (!positions || vertexCount <= 0 || stride < int64_t(3 * sizeof(float)) || count < 3 ||
        (indexType != 0 && (!indices || (indexType != 5121 && indexType != 5123 && indexType != 5125))))
        return reach;
    const auto point = [&](int64_t i) {
        float p[3];
        std::memcpy(p, positions + i * stride, sizeof p);
        return glm::dvec3(p[0], p[1], p[2]);
    };
    // The position number of corner k: read from the index list, or k itself without one. The
    // bytes are copied out because they need not be aligned for their type.
    const auto index = [&](int64_t k) -> int64_t {
        switch (indexType) {
        case 5121: return indices[k];
        case 5123: {
            uint16_t v;
            std::memcpy(&v, indices + k * 2, sizeof v);
            return v;
        }
        case 5125: {
            uint32_t v;
            std::memcpy(&v, indices + k * 4, sizeof v);
            return v;
        }
        default: return k;
        }
    };
    // Corners left over after the last whole triangle are ignored: a count of 7 uses 6.
    const int64_t used = count / 3 * 3;
    glm::dvec3 low(std::numeric_limits<double>::infinity()), high(-std::numeric_limits<double>::infinity());
    double longest = 0.0;
    for (int64_t k = 0; k < used; k += 3) {
        const int64_t a = index(k), b = index(k + 1), c = index(k + 2);
        // Must come before the positions are read, as an index past the end would read outside the
        // buffer.
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount)
            return reach;
        const glm::dvec3 pa = point(a), pb = point(b), pc = point(c);
        for (const glm::dvec3 &p : {pa, pb, pc}) {
            // Comparisons with NaN are false, so such a vertex could slip through min and max
            // unnoticed; one is enough to give up the whole measurement.
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                return reach;
            low = glm::min(low, p);
            high = glm::max(high, p);
        }
        longest = std::max({longest, glm::distance(pa, pb), glm::distance(pb, pc), glm::distance(pc, pa)});
    }
    reach.centre = (low + high) * 0.5;
    // Goes through the corners again rather than the vertices, so that vertices no triangle uses
    // do not widen the radius.
    for (int64_t k = 0; k < used; ++k)
        reach.radius = std::max(reach.radius, glm::distance(point(index(k)), reach.centre));
    reach.longestEdge = longest;
    return reach;
}

// Measures successive runs of kReachChunkTriangles triangles, the last one taking what remains, so
// a chunk's place in the list tells which indices it covers.
std::vector<TriangleReach> chunkReaches(const uint8_t *positions, int64_t stride, int64_t vertexCount, const uint8_t *indices,
                                        uint32_t indexType, int64_t count)
{
    const int64_t size = indexType == 5121 ? 1 : indexType == 5123 ? 2 : 4;
    constexpr int64_t kChunkIndices = int64_t(kReachChunkTriangles) * 3;
    std::vector<TriangleReach> chunks;
    for (int64_t first = 0; first + 3 <= count; first += kChunkIndices) {
        const int64_t n = std::min(kChunkIndices, count - first);
        const uint8_t *from = indexType == 0 ? nullptr : indices + first * size;
        // Without indices a chunk's vertices are its own run of positions.
        const uint8_t *at = indexType == 0 ? positions + first * stride : positions;
        // Since the start moves on by first vertices, the number left to read falls by as many;
        // indexed chunks still reach the whole vertex list.
        chunks.push_back(triangleReach(at, stride, indexType == 0 ? vertexCount - first : vertexCount, from, indexType, n));
        // A negative longest edge marks a chunk that could not be measured. The list is then given
        // up whole, as a gap would break the match between chunks and indices.
        if (chunks.back().longestEdge < 0.0)
            return {};
    }
    return chunks;
}

// The root is built from the left: tile transform, then the relative-to-centre origin, then the
// turn to Z-up. A point thus meets them in the opposite order, after its node's own transforms.
void stageModel(const tinygltf::Model &model, const glm::dmat4 &tileTransform, StagedTile &out)
{
    glm::dmat4 root = tileTransform;
    // A relative-to-centre origin moves the whole model.
    if (const auto rtc = model.extensions.find("CESIUM_RTC"); rtc != model.extensions.end() && rtc->second.Has("center")) {
        const tinygltf::Value &centre = rtc->second.Get("center");
        const auto x = numberOf(centre, 0), y = numberOf(centre, 1), z = numberOf(centre, 2);
        // The origin counts only when all three numbers are there. It is applied after the turn to
        // Z-up, so it is given in the tile's axes, not the model's.
        if (x && y && z)
            root = root * glm::translate(glm::dmat4(1.0), glm::dvec3(*x, *y, *z));
    }
    // glTF is Y-up unless the model says otherwise (0 X, 1 Y, 2 Z).
    int upAxis = 1;
    if (model.extras.IsObject() && model.extras.Has("gltfUpAxis") && model.extras.Get("gltfUpAxis").IsNumber())
        upAxis = int(model.extras.Get("gltfUpAxis").GetNumberAsDouble());
    // Y becomes Z and Z becomes -Y: the point (1, 2, 3) turns to (1, -3, 2).
    if (upAxis == 1) {
        glm::dmat4 yUpToZUp(1.0);
        yUpToZUp[1] = glm::dvec4(0.0, 0.0, 1.0, 0.0);
        yUpToZUp[2] = glm::dvec4(0.0, -1.0, 0.0, 0.0);
        root = root * yUpToZUp;
    } else if (upAxis == 0) {
        // X becomes Z and Z becomes -X: the point (1, 2, 3) turns to (-3, 2, 1).
        glm::dmat4 xUpToZUp(1.0);
        xUpToZUp[0] = glm::dvec4(0.0, 0.0, 1.0, 0.0);
        xUpToZUp[2] = glm::dvec4(-1.0, 0.0, 0.0, 0.0);
        root = root * xUpToZUp;
    }

    if (model.extras.IsObject() && model.extras.Has("veskGeoOrigin") && model.extras.Get("veskGeoOrigin").IsArray()) {
        const tinygltf::Value &origin = model.extras.Get("veskGeoOrigin");
        // Must be set before staging, because stagePrimitive chooses the attributes to read by it.
        out.isTerrain = true;
        out.originLongitude = numberOf(origin, 0).value_or(0.0);
        out.originLatitude = numberOf(origin, 1).value_or(0.0);
    }

    // The root is copied here, so it has to be final by now.
    Stager stager{model, root, out, {}};
    const std::vector<glm::dmat4> once{glm::dmat4(1.0)};
    if (!model.scenes.empty()) {
        stager.stageScene(vesk::map::tiles::gltfSceneGraph(model));
    } else {
        // A model without scenes has no nodes to follow, so each mesh is drawn once under the root
        // alone.
        for (const auto &mesh : model.meshes)
            for (const auto &primitive : mesh.primitives)
                stager.stagePrimitive(primitive, once);
    }

    // Comes after staging, since the heights are read from the first draw's staged vertices.
    if (out.isTerrain && !out.draws.empty() && model.extras.Has("veskGrid") && model.extras.Get("veskGrid").IsArray())
        readHeightGrid(model.extras.Get("veskGrid"), out);
}

} // namespace vesk::map::engine

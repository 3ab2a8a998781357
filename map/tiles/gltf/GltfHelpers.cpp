/*
 * Reads geometry, node structure and extras from parsed glTF models and casts rays against their
 * triangles. Accessor reads go through one bounds-checked lookup that yields nothing for data it
 * cannot vouch for. A scene walk first reduces the node links to a graph without cycles, compares
 * its number of node instances with a limit, and then calls back with each primitive and its world
 * transform. Ray casting runs on that walk and keeps the nearest hit per ray, and a separate step
 * can strip a model down to the data that casting reads.
 */
#include "map/tiles/gltf/GltfHelpers.h"

#include "base/Slabs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <limits>
#include <stdexcept>

namespace vesk::map::tiles {
namespace {

// Points into the model's buffer without owning it, so it is valid only while that buffer is
// neither changed nor freed. The stride is the number of bytes from one element's start to the
// next.
struct AccessorBytes {
    const unsigned char *data = nullptr;
    size_t count = 0;
    size_t stride = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;
};

int componentSize(int componentType)
{
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    // Zero marks a type that is not read, and accessorBytes turns it into an empty result.
    default: return 0;
    }
}

int componentCount(int type)
{
    switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
    }
}

// The accessor's bytes, checked against its view and buffer (sparse
// accessors are not read).
std::optional<AccessorBytes> accessorBytes(const tinygltf::Model &model, int index)
{
    // A negative index is how findAttribute reports a missing attribute, so its result can be
    // passed in unchecked.
    if (index < 0 || size_t(index) >= model.accessors.size())
        return std::nullopt;
    const tinygltf::Accessor &accessor = model.accessors[size_t(index)];
    if (accessor.sparse.isSparse || accessor.bufferView < 0 || size_t(accessor.bufferView) >= model.bufferViews.size())
        return std::nullopt;
    const tinygltf::BufferView &view = model.bufferViews[size_t(accessor.bufferView)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        return std::nullopt;
    const std::vector<unsigned char> &buffer = model.buffers[size_t(view.buffer)].data;
    const int size = componentSize(accessor.componentType);
    const int count = componentCount(accessor.type);
    if (size == 0 || count == 0)
        return std::nullopt;
    const size_t element = size_t(size) * size_t(count);
    // A byteStride of 0 means the elements are tightly packed: three floats then advance by 12
    // bytes.
    const size_t stride = view.byteStride ? view.byteStride : element;
    // The bounds are compared by subtraction because adding a huge offset and length could wrap
    // round. The order matters: the offset is known to fit before it is taken from the size. In a
    // buffer of 100 bytes, a view at 80 with length 30 fails since 30 > 20.
    if (stride < element || view.byteOffset > buffer.size() || view.byteLength > buffer.size() - view.byteOffset ||
        accessor.byteOffset > view.byteLength)
        return std::nullopt;
    const size_t available = view.byteLength - accessor.byteOffset;
    if (accessor.count > 0) {
        // Makes sure that the product and sum in the next check fit in size_t; a wrapped result
        // could pass as small.
        if (accessor.count > (std::numeric_limits<size_t>::max() - element) / stride + 1)
            return std::nullopt;
        // The last element needs its own bytes but not the padding after it: 10 elements of 12
        // bytes at stride 16 need 9 * 16 + 12 = 156 bytes, not 160.
        if ((accessor.count - 1) * stride + element > available)
            return std::nullopt;
    }
    return AccessorBytes{buffer.data() + view.byteOffset + accessor.byteOffset,
                         accessor.count,
                         stride,
                         accessor.componentType,
                         count,
                         accessor.normalized};
}

// Multi-byte values are copied with memcpy because the accessor's offset and stride need not leave
// them aligned for their type.
double readComponent(const unsigned char *p, int componentType, bool normalized)
{
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? p[0] / 255.0 : p[0];
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const double v = double(int8_t(p[0]));
        // Signed types have one more negative value than positive: -128 / 127 is about -1.008 and
        // is held at -1.
        return normalized ? std::max(v / 127.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? v / 65535.0 : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? std::max(v / 32767.0, -1.0) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: return 0.0;
    }
}

// The returned pointer refers into `value`, so it must not outlive it. Null stands for both a
// missing key and a value that is not an object.
const tinygltf::Value *objectMember(const tinygltf::Value &value, std::string_view key)
{
    if (!value.IsObject())
        return nullptr;
    const std::string name(key);
    if (!value.Has(name))
        return nullptr;
    return &value.Get(name);
}

// NaN and infinities are refused here, so callers can do arithmetic with the result without
// testing it again.
std::optional<double> finiteNumber(const tinygltf::Value &value)
{
    if (!value.IsNumber())
        return std::nullopt;
    const double number = value.GetNumberAsDouble();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// The Möller–Trumbore test: u and v are the weights of b and c at the hit, and t is the ray
// parameter. t is a distance only when the direction has unit length, which intersectRaysGltfModel
// sees to.
std::optional<double> rayTriangle(const Ray &ray, const glm::dvec3 &a, const glm::dvec3 &b, const glm::dvec3 &c,
                                  bool cullBackFaces)
{
    const glm::dvec3 e1 = b - a;
    const glm::dvec3 e2 = c - a;
    const glm::dvec3 p = glm::cross(ray.direction, e2);
    const double det = glm::dot(e1, p);
    // The determinant is positive when the triangle's counter-clockwise side faces the ray, so
    // culling drops negative values too. Near zero the ray is parallel to the triangle or the
    // triangle has no area, and the division below would blow up.
    if (cullBackFaces ? det < 1e-15 : std::abs(det) < 1e-15)
        return std::nullopt;
    const double inverse = 1.0 / det;
    const glm::dvec3 s = ray.origin - a;
    const double u = glm::dot(s, p) * inverse;
    if (u < 0.0 || u > 1.0)
        return std::nullopt;
    const glm::dvec3 q = glm::cross(s, e1);
    const double v = glm::dot(ray.direction, q) * inverse;
    // Each weight can be within 0..1 and still miss: u = 0.6 and v = 0.6 sum to 1.2, beyond the
    // edge between b and c.
    if (v < 0.0 || u + v > 1.0)
        return std::nullopt;
    const double t = glm::dot(e2, q) * inverse;
    // Hits behind the origin are dropped; one exactly at the origin counts.
    if (t < 0.0)
        return std::nullopt;
    return t;
}

// A box around a run of triangles, widened beyond rounding: a ray that
// meets none of it meets none of them.
struct TriangleRunBox {
    // The bounds start reversed, so the first point added sets both.
    glm::dvec3 low{std::numeric_limits<double>::infinity()};
    glm::dvec3 high{-std::numeric_limits<double>::infinity()};

    void add(const glm::dvec3 &p)
    {
        low = glm::min(low, p);
        high = glm::max(high, p);
    }
    void widen()
    {
        // The second term grows with the coordinates, as rounding does: at 6,400,000 m it adds 6.4
        // mm to the fixed 1 mm. Widen after the last point is added, since the margin is taken
        // from the final bounds.
        const glm::dvec3 margin = glm::dvec3(1e-3) + 1e-9 * glm::max(glm::abs(low), glm::abs(high));
        low -= margin;
        high += margin;
    }
    // Whether the half-line from the ray's origin passes through the box.
    bool meets(const Ray &ray) const
    {
        // The interval from 0 to infinity is the half-line in front of the origin.
        double enter = 0.0;
        double leave = std::numeric_limits<double>::infinity();
        return base::clipToSlabs<3>({ray.origin.x, ray.origin.y, ray.origin.z},
                                    {ray.direction.x, ray.direction.y, ray.direction.z}, {low.x, low.y, low.z},
                                    {high.x, high.y, high.z}, enter, leave);
    }
};

// Triangles a run is boxed in, for several rays: small enough that a ray
// skips most of a tile's ground, large enough that the boxes cost little.
constexpr size_t kTrianglesPerBox = 32;

} // namespace

glm::dmat4 nodeTransform(const tinygltf::Node &node)
{
    // A full matrix takes precedence over translation, rotation and scale. glTF and glm both store
    // matrices column by column, so the values are copied straight across.
    if (node.matrix.size() == 16) {
        glm::dmat4 m;
        for (int i = 0; i < 16; ++i)
            glm::value_ptr(m)[i] = node.matrix[size_t(i)];
        return m;
    }
    // Built as translation * rotation * scale, so a point is scaled first, then rotated, then
    // moved. A part whose array has the wrong length is left out.
    glm::dmat4 result(1.0);
    if (node.translation.size() == 3)
        result[3] = glm::dvec4(node.translation[0], node.translation[1], node.translation[2], 1.0);
    if (node.rotation.size() == 4) {
        // glTF stores a quaternion as x, y, z, w, while this constructor takes w first.
        glm::dquat q(node.rotation[3], node.rotation[0], node.rotation[1], node.rotation[2]);
        const double length = glm::length(q);
        // The conversion to a matrix expects a unit quaternion; one of another length would
        // distort the shape. A zero or non-finite one cannot be normalised and is ignored.
        if (length > 0.0 && std::isfinite(length))
            result = result * glm::mat4_cast(q / length);
    }
    if (node.scale.size() == 3)
        result = result * glm::dmat4(glm::dvec4(node.scale[0], 0, 0, 0), glm::dvec4(0, node.scale[1], 0, 0),
                                     glm::dvec4(0, 0, node.scale[2], 0), glm::dvec4(0, 0, 0, 1));
    return result;
}

GltfSceneGraph gltfSceneGraph(const tinygltf::Model &model)
{
    GltfSceneGraph graph;
    const size_t nodes = model.nodes.size();
    const auto valid = [&](int index) { return index >= 0 && size_t(index) < nodes; };
    int sceneIndex = model.defaultScene;
    // A missing or out-of-range default scene falls back to the first scene, and -1 remains only
    // when the model has none.
    if (sceneIndex < 0 || size_t(sceneIndex) >= model.scenes.size())
        sceneIndex = model.scenes.empty() ? -1 : 0;
    if (sceneIndex >= 0) {
        for (int node : model.scenes[size_t(sceneIndex)].nodes)
            if (valid(node))
                graph.roots.push_back(node);
    } else {
        // Without scenes the roots are the nodes that no node lists as a child. Two nodes that
        // list each other are thus both left out.
        std::vector<bool> listed(nodes, false);
        for (const tinygltf::Node &node : model.nodes)
            for (int child : node.children)
                if (valid(child))
                    listed[size_t(child)] = true;
        for (size_t i = 0; i < nodes; ++i)
            if (!listed[i])
                graph.roots.push_back(int(i));
    }
    // Depth first, without recursion: a link to a node still on the way
    // down closes a cycle and is left out; the finished nodes, reversed,
    // come after all their parents.
    enum : uint8_t { kUnseen, kOnPath, kFinished };
    std::vector<uint8_t> state(nodes, kUnseen);
    graph.children.resize(nodes);
    std::vector<int> finished;
    std::vector<std::pair<int, size_t>> stack; // node, next child to look at
    for (int root : graph.roots) {
        // A root already reached below an earlier root is not walked again, but it stays in the
        // roots and so still counts as an instance of its own.
        if (state[size_t(root)] != kUnseen)
            continue;
        state[size_t(root)] = kOnPath;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            // Both names refer into the top of the stack, and pushing may move the stack's
            // storage, so neither may be used after the push at the end of this loop.
            auto &[node, next] = stack.back();
            const std::vector<int> &listed = model.nodes[size_t(node)].children;
            if (next == listed.size()) {
                // A node finishes after all its descendants have; the reversal at the end depends
                // on this.
                state[size_t(node)] = kFinished;
                finished.push_back(node);
                stack.pop_back();
                continue;
            }
            const int child = listed[next++];
            // With 0 → 1 → 0, node 1 finds its child 0 still on the path, so that link is dropped
            // and the graph ends at 1.
            if (!valid(child) || state[size_t(child)] == kOnPath)
                continue;
            // A link to a finished node is kept without walking it again, so a node shared by
            // several parents appears under each of them.
            graph.children[size_t(node)].push_back(child);
            if (state[size_t(child)] == kUnseen) {
                state[size_t(child)] = kOnPath;
                stack.emplace_back(child, 0);
            }
        }
    }
    // If 0 lists 1 and 2, and 1 lists 2, the finishing order is 2, 1, 0, and the reverse 0, 1, 2
    // puts both parents ahead of node 2.
    graph.parentsFirst.assign(finished.rbegin(), finished.rend());
    return graph;
}

// Counts the paths from the roots to each node and adds them up, without walking the paths. If
// node 0 lists 1 twice and 1 lists 2 twice, the nodes have 1, 2 and 4 paths, 7 in total.
uint64_t gltfNodeInstanceCount(const GltfSceneGraph &graph)
{
    static constexpr uint64_t kSaturated = uint64_t(1) << 63;
    const auto add = [](uint64_t a, uint64_t b) { return std::min(a + b, kSaturated); }; // both below 2^63: no wrap
    std::vector<uint64_t> paths(graph.children.size(), 0);
    for (int root : graph.roots)
        paths[size_t(root)] = add(paths[size_t(root)], 1);
    uint64_t total = 0;
    // Going parents first means a node's count is complete before it is passed on to its children.
    for (int node : graph.parentsFirst) {
        total = add(total, paths[size_t(node)]);
        for (int child : graph.children[size_t(node)])
            paths[size_t(child)] = add(paths[size_t(child)], paths[size_t(node)]);
    }
    return total;
}

bool forEachPrimitiveInScene(const tinygltf::Model &model, const glm::dmat4 &rootTransform, const GltfPrimitiveCallback &callback)
{
    if (model.nodes.empty()) {
        // No nodes at all: the meshes as they are.
        static const tinygltf::Node none;
        for (const tinygltf::Mesh &mesh : model.meshes)
            for (const tinygltf::Primitive &primitive : mesh.primitives)
                callback(model, none, mesh, primitive, rootTransform);
        return true;
    }
    const GltfSceneGraph graph = gltfSceneGraph(model);
    // Small files can describe huge scenes by listing shared children repeatedly, so the count is
    // checked before the walk. A false result means that no callback has run.
    if (gltfNodeInstanceCount(graph) > kMaximumNodeInstances)
        return false;
    // Each path once, depth first: the walk is as long as the instance
    // count just bounded.
    std::vector<std::pair<int, glm::dmat4>> stack; // node, its parent's world transform
    // Pushed in reverse, so that the stack hands the roots back in their listed order.
    for (auto root = graph.roots.rbegin(); root != graph.roots.rend(); ++root)
        stack.emplace_back(*root, rootTransform);
    while (!stack.empty()) {
        // Copied rather than referenced, because the next line destroys the stack entry.
        const auto [index, parent] = stack.back();
        stack.pop_back();
        const tinygltf::Node &node = model.nodes[size_t(index)];
        const glm::dmat4 transform = parent * nodeTransform(node);
        if (node.mesh >= 0 && size_t(node.mesh) < model.meshes.size()) {
            const tinygltf::Mesh &mesh = model.meshes[size_t(node.mesh)];
            for (const tinygltf::Primitive &primitive : mesh.primitives)
                callback(model, node, mesh, primitive, transform);
        }
        // Uses the graph's links, not the node's own list, since the links that close a cycle or
        // point outside the model are gone from the graph.
        const std::vector<int> &children = graph.children[size_t(index)];
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            stack.emplace_back(*child, transform);
    }
    return true;
}

// The extra holds 0 for X and 2 for Z. Any other number, a missing key or a non-number gives Y,
// the up axis of the glTF standard.
GltfUpAxis gltfUpAxisOf(const tinygltf::Model &model)
{
    const std::optional<double> axis = numberExtra(model.extras, "gltfUpAxis");
    if (axis == 0.0)
        return GltfUpAxis::X;
    if (axis == 2.0)
        return GltfUpAxis::Z;
    return GltfUpAxis::Y;
}

// The rotation is multiplied on the right, so it turns the model's points before the root
// transform places them.
glm::dmat4 applyGltfUpAxisTransform(const tinygltf::Model &model, const glm::dmat4 &rootTransform)
{
    switch (gltfUpAxisOf(model)) {
    case GltfUpAxis::Y:
        // (x, y, z) → (x, −z, y): Y up becomes Z up.
        return rootTransform *
               glm::dmat4(glm::dvec4(1, 0, 0, 0), glm::dvec4(0, 0, 1, 0), glm::dvec4(0, -1, 0, 0), glm::dvec4(0, 0, 0, 1));
    case GltfUpAxis::X:
        // (x, y, z) → (−z, y, x): X up becomes Z up.
        return rootTransform *
               glm::dmat4(glm::dvec4(0, 0, 1, 0), glm::dvec4(0, 1, 0, 0), glm::dvec4(-1, 0, 0, 0), glm::dvec4(0, 0, 0, 1));
    case GltfUpAxis::Z: break;
    }
    return rootTransform;
}

// The positions of such a model are relative to this centre, which keeps them small enough for
// floats: near 6,400,000 m, neighbouring floats are 0.5 m apart. The offset is multiplied on the
// right and so is added in the model's frame, before the root transform. A centre of the wrong
// form is ignored as a whole.
glm::dmat4 applyRtcCenter(const tinygltf::Model &model, const glm::dmat4 &rootTransform)
{
    const auto found = model.extensions.find("CESIUM_RTC");
    if (found == model.extensions.end())
        return rootTransform;
    const tinygltf::Value *centre = objectMember(found->second, "center");
    if (!centre || !centre->IsArray() || centre->ArrayLen() != 3)
        return rootTransform;
    glm::dvec3 offset;
    for (int i = 0; i < 3; ++i) {
        const std::optional<double> v = finiteNumber(centre->Get(i));
        if (!v)
            return rootTransform;
        offset[i] = *v;
    }
    glm::dmat4 translation(1.0);
    translation[3] = glm::dvec4(offset, 1.0);
    return rootTransform * translation;
}

std::optional<double> numberExtra(const tinygltf::Value &extras, std::string_view key)
{
    const tinygltf::Value *value = objectMember(extras, key);
    return value ? finiteNumber(*value) : std::nullopt;
}

std::optional<std::vector<double>> numberArrayExtra(const tinygltf::Value &extras, std::string_view key, std::size_t maxCount)
{
    const tinygltf::Value *value = objectMember(extras, key);
    // The length is checked before memory is reserved, so maxCount also bounds the allocation. An
    // empty array is a valid result and differs from nothing.
    if (!value || !value->IsArray() || value->ArrayLen() > maxCount)
        return std::nullopt;
    std::vector<double> numbers;
    numbers.reserve(value->ArrayLen());
    for (size_t i = 0; i < value->ArrayLen(); ++i) {
        const std::optional<double> v = finiteNumber(value->Get(int(i)));
        // One element that is not a finite number discards the whole array, so positions in the
        // result match those in the extra.
        if (!v)
            return std::nullopt;
        numbers.push_back(*v);
    }
    return numbers;
}

int gltfComponentCount(int type) { return componentCount(type); }
int gltfComponentSize(int componentType) { return componentSize(componentType); }

int findAttribute(const tinygltf::Primitive &primitive, std::string_view name)
{
    const auto found = primitive.attributes.find(std::string(name));
    return found == primitive.attributes.end() ? -1 : found->second;
}

std::optional<std::vector<float>> readFloatAccessor(const tinygltf::Model &model, int accessorIndex, int components)
{
    const std::optional<AccessorBytes> bytes = accessorBytes(model, accessorIndex);
    // Floats and normalised 8- and 16-bit integers are accepted. Integers without the normalised
    // flag are refused, so a stored byte of 255 arrives as 1.0 or not at all.
    if (!bytes || bytes->components != components || bytes->componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT ||
        (bytes->componentType != TINYGLTF_COMPONENT_TYPE_FLOAT && !bytes->normalized))
        return std::nullopt;
    const int size = componentSize(bytes->componentType);
    std::vector<float> values;
    if (bytes->componentType == TINYGLTF_COMPONENT_TYPE_FLOAT) {
        // Floats as they are stored, an element at a time.
        values.resize(bytes->count * size_t(components));
        // Copying element by element steps over whatever is interleaved between them; the result
        // is tightly packed.
        for (size_t i = 0; i < bytes->count; ++i)
            std::memcpy(values.data() + i * size_t(components), bytes->data + i * bytes->stride, size_t(components) * 4);
        return values;
    }
    values.reserve(bytes->count * size_t(components));
    for (size_t i = 0; i < bytes->count; ++i)
        for (int c = 0; c < components; ++c)
            values.push_back(float(
                readComponent(bytes->data + i * bytes->stride + size_t(c * size), bytes->componentType, bytes->normalized)));
    return values;
}

// Returns the stored bytes without scaling, whether or not the accessor is marked as normalised.
std::optional<std::vector<uint8_t>> readByteVec4Accessor(const tinygltf::Model &model, int accessorIndex)
{
    const std::optional<AccessorBytes> bytes = accessorBytes(model, accessorIndex);
    if (!bytes || bytes->components != 4 || bytes->componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
        return std::nullopt;
    std::vector<uint8_t> values(bytes->count * 4);
    for (size_t i = 0; i < bytes->count; ++i)
        std::memcpy(values.data() + i * 4, bytes->data + i * bytes->stride, 4);
    return values;
}

std::optional<std::vector<uint32_t>> readTriangleIndices(const tinygltf::Model &model, const tinygltf::Primitive &primitive,
                                                         std::size_t vertexCount)
{
    // A mode of -1 is one that was not set, and is read as triangles, the glTF default.
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES && primitive.mode != -1)
        return std::nullopt;
    std::vector<uint32_t> indices;
    if (primitive.indices < 0) {
        if (vertexCount > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
        // Without indices, each three vertices in a row form a triangle; 8 vertices give 6 indices
        // and the last two are dropped.
        indices.resize(vertexCount - vertexCount % 3);
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = uint32_t(i);
        return indices;
    }
    const std::optional<AccessorBytes> bytes = accessorBytes(model, primitive.indices);
    if (!bytes || bytes->components != 1)
        return std::nullopt;
    const int type = bytes->componentType;
    if (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
        return std::nullopt;
    indices.resize(bytes->count);
    // The argument serves to pass the index type; its value is not used.
    const auto readAll = [&](auto zero) {
        for (size_t i = 0; i < bytes->count; ++i) {
            decltype(zero) v;
            std::memcpy(&v, bytes->data + i * bytes->stride, sizeof v);
            // One index beyond the vertices rejects the whole list, so callers can look up
            // vertices with the result without checking again.
            if (v >= vertexCount)
                return false;
            indices[i] = uint32_t(v);
        }
        return true;
    };
    const bool inRange = type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE    ? readAll(uint8_t(0))
                         : type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? readAll(uint16_t(0))
                                                                          : readAll(uint32_t(0));
    if (!inRange)
        return std::nullopt;
    indices.resize(indices.size() - indices.size() % 3);
    return indices;
}

// Copies the positions and indices of readable primitives into one new buffer, points the
// primitives at the copies, and drops the other attributes, the morph targets and the image
// pixels.
void keepRayCastGeometry(tinygltf::Model &model)
{
    tinygltf::Buffer kept;
    std::vector<tinygltf::BufferView> views;
    std::vector<tinygltf::Accessor> accessors;
    // Maps an old accessor index to its new one, so an accessor shared by several primitives is
    // copied once.
    std::vector<int> keptAs(model.accessors.size(), -2); // -2 not yet seen, -1 unreadable
    const auto keep = [&](int index) {
        if (index < 0 || size_t(index) >= keptAs.size())
            return -1;
        int &slot = keptAs[size_t(index)];
        if (slot != -2)
            return slot;
        // Marked unreadable up front; a failed lookup then leaves the answer for later calls in
        // place.
        slot = -1;
        const std::optional<AccessorBytes> bytes = accessorBytes(model, index);
        if (!bytes)
            return slot;
        const size_t element = size_t(componentSize(bytes->componentType)) * size_t(bytes->components);
        // Runs from the first element's start to the last one's end, so bytes interleaved between
        // elements come along and the stride stays valid.
        const size_t span = bytes->count ? (bytes->count - 1) * bytes->stride + element : 0;
        // Rounded up to a multiple of 4, the largest component size read here: after 10 bytes the
        // next block starts at 12.
        const size_t offset = (kept.data.size() + 3) / 4 * 4;
        kept.data.resize(offset + span, 0);
        if (span)
            std::memcpy(kept.data.data() + offset, bytes->data, span);
        const tinygltf::Accessor &old = model.accessors[size_t(index)];
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = offset;
        view.byteLength = span;
        // Copied as stored, including 0 for tightly packed, so accessorBytes works out the same
        // stride from the new view.
        view.byteStride = model.bufferViews[size_t(old.bufferView)].byteStride;
        view.target = model.bufferViews[size_t(old.bufferView)].target;
        views.push_back(std::move(view));
        tinygltf::Accessor accessor = old;
        accessor.bufferView = int(views.size() - 1);
        accessor.byteOffset = 0;
        accessors.push_back(std::move(accessor));
        slot = int(accessors.size() - 1);
        return slot;
    };
    for (tinygltf::Mesh &mesh : model.meshes)
        for (tinygltf::Primitive &primitive : mesh.primitives) {
            const int positions = findAttribute(primitive, "POSITION");
            // Both parts must be readable before either is kept. If just the indices fail,
            // POSITION is dropped as well; otherwise the primitive would read as one without
            // indices and yield wrong triangles.
            const bool readable =
                accessorBytes(model, positions) && (primitive.indices < 0 || accessorBytes(model, primitive.indices));
            const int position = readable ? keep(positions) : -1;
            const int indices = readable && primitive.indices >= 0 ? keep(primitive.indices) : -1;
            primitive.attributes.clear();
            primitive.targets.clear();
            if (readable)
                primitive.attributes["POSITION"] = position;
            primitive.indices = readable ? indices : -1;
        }
    kept.data.shrink_to_fit();
    // The old buffers may go only now, as the lookups in the loop above point into them. The new
    // one is added even when empty.
    model.buffers.clear();
    model.buffers.push_back(std::move(kept));
    model.bufferViews = std::move(views);
    model.accessors = std::move(accessors);
    for (tinygltf::Image &image : model.images) {
        // Swapping with an empty vector frees the memory, which clear() would hold on to.
        std::vector<unsigned char>().swap(image.image);
        // The old view numbers mean nothing in the rebuilt list.
        image.bufferView = -1;
    }
}

std::optional<GltfRayHit> intersectRayGltfModel(const Ray &ray, const tinygltf::Model &model, bool cullBackFaces,
                                                const glm::dmat4 &modelToWorld)
{
    std::optional<GltfRayHit> best;
    // Treats the single ray and result as spans of length one, so both entry points share the same
    // hit rules.
    intersectRaysGltfModel(std::span<const Ray>(&ray, 1), model, cullBackFaces, modelToWorld,
                           std::span<std::optional<GltfRayHit>>(&best, 1));
    return best;
}

void intersectRaysGltfModel(std::span<const Ray> rays, const tinygltf::Model &model, bool cullBackFaces,
                            const glm::dmat4 &modelToWorld, std::span<std::optional<GltfRayHit>> nearest)
{
    if (nearest.size() < rays.size())
        throw std::invalid_argument("intersectRaysGltfModel needs a slot for every ray");
    std::vector<Ray> unitRays;
    std::vector<size_t> cast; // the rays with a direction
    unitRays.reserve(rays.size());
    for (size_t r = 0; r < rays.size(); ++r) {
        // Results of an earlier call are wiped, so an empty slot means that this call found no
        // hit.
        nearest[r].reset();
        const double directionLength = glm::length(rays[r].direction);
        if (!(directionLength > 0.0)) {
            // A ray without a direction is still stored, to keep unitRays in step with the
            // caller's numbering, but it is not cast.
            unitRays.push_back(rays[r]);
            continue;
        }
        // With unit directions the triangle test's parameter is the distance in world units.
        unitRays.push_back(Ray{rays[r].origin, rays[r].direction / directionLength});
        cast.push_back(r);
    }
    if (cast.empty())
        return;
    // Declared outside the callback so that their memory is reused from one primitive to the next.
    std::vector<glm::dvec3> world;
    std::vector<TriangleRunBox> boxes;
    forEachPrimitiveInScene(model, modelToWorld,
                            [&](const tinygltf::Model &m, const tinygltf::Node &, const tinygltf::Mesh &mesh,
                                const tinygltf::Primitive &primitive, const glm::dmat4 &transform) {
                                const std::optional<std::vector<float>> positions =
                                    readFloatAccessor(m, findAttribute(primitive, "POSITION"), 3);
                                if (!positions)
                                    return;
                                const size_t vertices = positions->size() / 3;
                                const std::optional<std::vector<uint32_t>> indices = readTriangleIndices(m, primitive, vertices);
                                if (!indices)
                                    return;
                                bool doubleSided = false;
                                if (primitive.material >= 0 && size_t(primitive.material) < m.materials.size())
                                    doubleSided = m.materials[size_t(primitive.material)].doubleSided;
                                // A double-sided material turns culling off for its own primitive,
                                // whatever the caller asked for.
                                const bool cull = cullBackFaces && !doubleSided;
                                // A transform that mirrors turns the winding.
                                const bool mirrored = glm::determinant(glm::dmat3(transform)) < 0.0;
                                world.resize(vertices);
                                for (size_t i = 0; i < vertices; ++i)
                                    world[i] = glm::dvec3(transform * glm::dvec4((*positions)[i * 3], (*positions)[i * 3 + 1],
                                                                                 (*positions)[i * 3 + 2], 1.0));
                                // The walk passes references to the model's own elements, so
                                // subtracting the start of the vector gives their index.
                                const int meshId = int(&mesh - m.meshes.data());
                                const int primitiveId = int(&primitive - mesh.primitives.data());
                                const size_t triangleIndices = indices->size() - indices->size() % 3;
                                const size_t runIndices = kTrianglesPerBox * 3;
                                // With more than one ray, a ray tests only the runs
                                // of triangles whose box it meets, in their order:
                                // it finds the same nearest hit.
                                boxes.clear();
                                // For a single ray, boxing would cost a pass over all the
                                // triangles before testing any, so the list stays empty and the
                                // skip below is off.
                                if (cast.size() > 1)
                                    for (size_t start = 0; start < triangleIndices; start += runIndices) {
                                        TriangleRunBox box;
                                        for (size_t i = start; i < std::min(start + runIndices, triangleIndices); ++i)
                                            box.add(world[(*indices)[i]]);
                                        box.widen();
                                        boxes.push_back(box);
                                    }
                                for (const size_t r : cast) {
                                    const Ray &unitRay = unitRays[r];
                                    std::optional<GltfRayHit> &best = nearest[r];
                                    for (size_t i = 0; i + 2 < indices->size(); i += 3) {
                                        if (!boxes.empty() && i % runIndices == 0 && !boxes[i / runIndices].meets(unitRay)) {
                                            // Together with the loop's own step of 3 this advances
                                            // by 96 indices, one whole run of 32 triangles.
                                            i += runIndices - 3;
                                            continue;
                                        }
                                        const glm::dvec3 &a = world[(*indices)[i]];
                                        // Swapping b and c in a mirrored primitive restores the
                                        // winding that culling relies on; the hit point is the
                                        // same either way.
                                        const glm::dvec3 &b = world[(*indices)[mirrored ? i + 2 : i + 1]];
                                        const glm::dvec3 &c = world[(*indices)[mirrored ? i + 1 : i + 2]];
                                        const std::optional<double> t = rayTriangle(unitRay, a, b, c, cull);
                                        // The strict comparison keeps the first of several hits at
                                        // equal distance, so the order of primitives and triangles
                                        // decides ties.
                                        if (t && (!best || *t < best->distance))
                                            best = GltfRayHit{unitRay.origin + unitRay.direction * *t, *t, meshId, primitiveId};
                                    }
                                }
                            });
}

} // namespace vesk::map::tiles

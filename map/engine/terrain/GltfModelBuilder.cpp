/*
 * Packs mesh arrays into one glTF model whose vertex and index data lie in a single buffer. The
 * needed room is summed first, then each record is added in order, and finally the node and scene
 * are attached and the model is moved out, after which the builder is spent. Within a record, an
 * array is copied into the buffer as a view, an accessor describes the view, and the primitive
 * refers to the accessor. These links are positions in the model's growing lists, so entries may
 * be appended but not removed or reordered.
 */
#include "map/engine/terrain/GltfModelBuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vesk::map::engine {
namespace {

// The glTF buffer view targets for vertex attributes and for vertex indices.
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;

class Builder {
public:
    // Creates buffer 0 and mesh 0, which the other methods use without a check.
    explicit Builder(size_t bufferBytes)
    {
        m_model.asset.version = "2.0";
        tinygltf::Value::Object extras;
        extras["gltfUpAxis"] = tinygltf::Value(2);
        m_model.extras = tinygltf::Value(extras);
        m_model.buffers.emplace_back();
        // Reserves without resizing, because addBufferView takes the current size as the end of
        // the data.
        m_model.buffers[0].data.reserve(bufferBytes);
        m_model.meshes.emplace_back();
    }

    void add(const MeshArrays &record)
    {
        const size_t vertices = record.positions.size() / 3;
        // Must precede the index test, since max_element of an empty list gives an end iterator
        // that may not be dereferenced. Ten floats, for example, make 3 vertices with one left
        // over, and the record is skipped before anything is added to the model.
        if (vertices == 0 || record.indices.empty() || record.positions.size() % 3 != 0)
            return;
        // Indices outside the vertex list cannot form a valid primitive.
        if (*std::max_element(record.indices.begin(), record.indices.end()) >= vertices)
            return;

        tinygltf::Primitive primitive;
        primitive.mode = TINYGLTF_MODE_TRIANGLES;
        const int positionView = addBufferView(record.positions.data(), record.positions.size() * sizeof(float), kArrayBuffer);
        const int position = addAccessor(positionView, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices, false);
        // The range starts inside out so that the first vertex sets both ends. lowest() is needed
        // because min() of a floating type is the smallest positive value, which would be wrong
        // for all-negative coordinates.
        std::vector<double> low(3, std::numeric_limits<double>::max());
        std::vector<double> high(3, std::numeric_limits<double>::lowest());
        for (size_t i = 0; i < vertices; ++i)
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], double(record.positions[i * 3 + a]));
                high[a] = std::max(high[a], double(record.positions[i * 3 + a]));
            }
        // glTF requires min and max on the position accessor.
        m_model.accessors[size_t(position)].minValues = low;
        m_model.accessors[size_t(position)].maxValues = high;
        primitive.attributes["POSITION"] = position;

        // A list of the wrong length costs the primitive this attribute but not the whole record.
        // An empty list fails the test as well, since there is at least one vertex here.
        if (record.normals.size() == vertices * 3)
            primitive.attributes["NORMAL"] =
                addAccessor(addBufferView(record.normals.data(), record.normals.size() * sizeof(float), kArrayBuffer),
                            TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices, false);
        // One byte per channel, normalized, so that 255 is read as 1.0.
        if (record.colours.size() == vertices * 4)
            primitive.attributes["COLOR_0"] =
                addAccessor(addBufferView(record.colours.data(), record.colours.size(), kArrayBuffer),
                            TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4, vertices, true);
        if (record.geo.size() == vertices * 2)
            primitive.attributes[kGeoAttribute] =
                addAccessor(addBufferView(record.geo.data(), record.geo.size() * sizeof(float), kArrayBuffer),
                            TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, vertices, false);
        if (record.shade.size() == vertices)
            primitive.attributes[kShadeAttribute] =
                addAccessor(addBufferView(record.shade.data(), record.shade.size() * sizeof(float), kArrayBuffer),
                            TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR, vertices, false);
        // The sets are tested separately, so set 1 can be present without set 0.
        for (int set = 0; set < 2; ++set)
            if (record.overlay[set].size() == vertices * 2)
                primitive.attributes[kOverlayAttributes[set]] = addAccessor(
                    addBufferView(record.overlay[set].data(), record.overlay[set].size() * sizeof(float), kArrayBuffer),
                    TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, vertices, false);

        // With 65,535 vertices the highest index is 65,534. One vertex more would allow the index
        // 65,535, which glTF reserves in unsigned short lists as the primitive restart value.
        if (vertices > 65535) {
            const int view = addBufferView(record.indices.data(), record.indices.size() * sizeof(uint32_t), kElementArrayBuffer);
            primitive.indices =
                addAccessor(view, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, record.indices.size(), false);
        } else {
            // Nothing is lost in the narrowing, as the indices were checked to be below the vertex
            // count.
            std::vector<uint16_t> shortIndices(record.indices.begin(), record.indices.end());
            const int view = addBufferView(shortIndices.data(), shortIndices.size() * sizeof(uint16_t), kElementArrayBuffer);
            primitive.indices =
                addAccessor(view, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, shortIndices.size(), false);
        }

        tinygltf::Material material;
        material.pbrMetallicRoughness.baseColorFactor = {record.colour[0], record.colour[1], record.colour[2], record.colour[3]};
        // Set explicitly because a metallic factor left out of glTF means 1, fully metal.
        material.pbrMetallicRoughness.metallicFactor = 0.0;
        material.pbrMetallicRoughness.roughnessFactor = 1.0;
        material.alphaMode = record.blend ? "BLEND" : "OPAQUE";
        material.doubleSided = record.doubleSided;
        // Taken before the push, when the list's size is the position the new material will get.
        primitive.material = int(m_model.materials.size());
        m_model.materials.push_back(std::move(material));
        m_model.meshes[0].primitives.push_back(std::move(primitive));
    }

    // If no record was accepted, the node still refers to mesh 0, which then has no primitives.
    tinygltf::Model finish()
    {
        // Serialisers write the byte length from the data.
        tinygltf::Node node;
        node.mesh = 0;
        m_model.nodes.push_back(std::move(node));
        tinygltf::Scene scene;
        scene.nodes.push_back(0);
        m_model.scenes.push_back(std::move(scene));
        m_model.defaultScene = 0;
        // A member is not moved on return by itself; without std::move the whole buffer would be
        // copied.
        return std::move(m_model);
    }

private:
    int addBufferView(const void *data, size_t bytes, int target)
    {
        std::vector<unsigned char> &buffer = m_model.buffers[0].data;
        // Rounds up to a multiple of 4, as floats and 32-bit indices need: a size of 6 gives
        // offset 8, and 8 stays 8. The resize fills the gap with zeros.
        const size_t offset = (buffer.size() + 3) / 4 * 4;
        buffer.resize(offset + bytes, 0);
        // memcpy must not be given a null pointer even for zero bytes, and an empty vector's
        // data() may be null.
        if (bytes)
            std::memcpy(buffer.data() + offset, data, bytes);
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = offset;
        view.byteLength = bytes;
        view.target = target;
        m_model.bufferViews.push_back(std::move(view));
        return int(m_model.bufferViews.size() - 1);
    }

    int addAccessor(int bufferView, int componentType, int type, size_t count, bool normalized)
    {
        tinygltf::Accessor accessor;
        accessor.bufferView = bufferView;
        // Zero because an accessor has a view to itself. The count is in whole elements: 4
        // vertices of three floats count 4, not 12.
        accessor.byteOffset = 0;
        accessor.componentType = componentType;
        accessor.type = type;
        accessor.count = count;
        accessor.normalized = normalized;
        m_model.accessors.push_back(std::move(accessor));
        return int(m_model.accessors.size() - 1);
    }

    tinygltf::Model m_model;
};

} // namespace

tinygltf::Model buildGltfModel(const std::vector<MeshArrays> &records)
{
    // The buffer is given its whole size at once (each view rounded up to
    // 4 bytes), so that the model holds no room it does not use.
    size_t bytes = 0;
    // Three vertices with three indices need 36 + 8 = 44 bytes, the 6 bytes of short indices being
    // rounded up. The sum is at least what add() writes, so the buffer does not reallocate while
    // it fills.
    const auto view = [&bytes](size_t size) { bytes += (size + 3) / 4 * 4; };
    for (const MeshArrays &record : records) {
        const size_t vertices = record.positions.size() / 3;
        view(record.positions.size() * sizeof(float));
        view(record.normals.size() * sizeof(float));
        view(record.colours.size());
        view(record.geo.size() * sizeof(float));
        view(record.shade.size() * sizeof(float));
        for (const std::vector<float> &set : record.overlay)
            view(set.size() * sizeof(float));
        // The threshold must match the one in add(), or the index sizes would be counted wrongly.
        view(record.indices.size() * (vertices > 65535 ? sizeof(uint32_t) : sizeof(uint16_t)));
    }
    Builder builder(bytes);
    for (const MeshArrays &record : records)
        builder.add(record);
    return builder.finish();
}

} // namespace vesk::map::engine

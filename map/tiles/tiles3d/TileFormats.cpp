#include "map/tiles/tiles3d/TileFormats.h"

#include "base/BoundedJson.h"
#include "map/tiles/gltf/GltfHelpers.h"

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace vesk::map::tiles {
namespace {

using nlohmann::json;

uint32_t readU32(std::span<const std::byte> b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

bool hasMagic(std::span<const std::byte> b, const char *magic)
{
    return b.size() >= 4 && std::memcmp(b.data(), magic, 4) == 0;
}

// The parts of a b3dm, i3dm or pnts payload after its header.
struct Parts {
    json featureTable = json::object();
    std::span<const std::byte> featureBinary;
    json batchTable = json::object();
    std::span<const std::byte> batchBinary;
    std::span<const std::byte> body; // what follows the tables
};

// Splits a payload with a header of `headerBytes` (28 or 32) whose table
// lengths start at byte 12; `kind` names the format in sentences.
std::variant<Parts, std::string> splitPayload(std::span<const std::byte> bytes, size_t headerBytes, const std::string &kind)
{
    if (bytes.size() < headerBytes)
        return "The " + kind + " header is cut short.";
    if (readU32(bytes, 4) != 1)
        return "The " + kind + " version is not 1.";
    const uint64_t byteLength = readU32(bytes, 8);
    if (byteLength > bytes.size() || byteLength < headerBytes)
        return "The " + kind + " header gives a length beyond its data.";
    const uint64_t ftJson = readU32(bytes, 12), ftBin = readU32(bytes, 16);
    const uint64_t btJson = readU32(bytes, 20), btBin = readU32(bytes, 24);
    if (headerBytes + ftJson + ftBin + btJson + btBin > byteLength)
        return "The " + kind + " tables reach beyond its data.";
    Parts parts;
    size_t at = headerBytes;
    const auto table = [&](uint64_t length, json &into) -> bool {
        if (length == 0)
            return true;
        const auto parsed = vesk::base::parseBoundedJson(
            std::string_view(reinterpret_cast<const char *>(bytes.data()) + at, size_t(length)));
        // Tables are padded with spaces; some writers pad with zeros.
        std::string_view text(reinterpret_cast<const char *>(bytes.data()) + at, size_t(length));
        std::optional<json> value = parsed;
        if (!value) {
            while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
                text.remove_suffix(1);
            value = vesk::base::parseBoundedJson(text);
        }
        if (!value || !value->is_object())
            return false;
        into = std::move(*value);
        return true;
    };
    if (!table(ftJson, parts.featureTable))
        return "The " + kind + " feature table is not a JSON object.";
    at += size_t(ftJson);
    parts.featureBinary = bytes.subspan(at, size_t(ftBin));
    at += size_t(ftBin);
    if (!table(btJson, parts.batchTable))
        return "The " + kind + " batch table is not a JSON object.";
    at += size_t(btJson);
    parts.batchBinary = bytes.subspan(at, size_t(btBin));
    at += size_t(btBin);
    parts.body = bytes.subspan(at, size_t(byteLength) - at);
    return parts;
}

// A count the feature table states: a whole number from 0 to `maximum`.
std::variant<uint64_t, std::string> featureCount(const Parts &parts, const char *key, uint64_t maximum, const std::string &kind)
{
    const auto it = parts.featureTable.find(key);
    if (it == parts.featureTable.end())
        return "The " + kind + " feature table has no " + key + ".";
    if (!it->is_number_integer() || (it->is_number_integer() && !it->is_number_unsigned()))
        return "The " + kind + " feature table gives " + key + " as something other than a count.";
    const uint64_t count = it->get<uint64_t>();
    if (count > maximum)
        return "The " + kind + " states " + std::to_string(count) + " for " + key + ", more than the " + std::to_string(maximum) +
               " this program reads.";
    return count;
}

std::optional<std::array<double, 3>> globalVec3(const Parts &parts, const char *key)
{
    const auto it = parts.featureTable.find(key);
    if (it == parts.featureTable.end())
        return std::nullopt;
    std::array<double, 3> out{};
    if (it->is_array() && it->size() == 3) {
        for (size_t i = 0; i < 3; ++i) {
            if (!(*it)[i].is_number())
                return std::nullopt;
            out[i] = (*it)[i].get<double>();
            if (!std::isfinite(out[i]))
                return std::nullopt;
        }
        return out;
    }
    // A global stored in the binary: {"byteOffset": n}, three floats.
    if (it->is_object() && it->contains("byteOffset") && (*it)["byteOffset"].is_number_unsigned()) {
        const uint64_t offset = (*it)["byteOffset"].get<uint64_t>();
        if (offset > parts.featureBinary.size() || parts.featureBinary.size() - offset < 12)
            return std::nullopt;
        for (size_t i = 0; i < 3; ++i) {
            float f;
            std::memcpy(&f, parts.featureBinary.data() + offset + i * 4, 4);
            out[i] = f;
        }
        return out;
    }
    return std::nullopt;
}

// A per-feature property in the feature table's binary body: absent, its
// bytes (count elements of `elementBytes`), or the sentence for a property
// that does not fit.
struct Property {
    const std::byte *data = nullptr;
    uint32_t componentType = 0;
};
std::variant<Property, std::string> featureProperty(const Parts &parts, const char *key, uint64_t count, size_t componentBytes,
                                                    int components, const std::string &kind, const char *defaultType = nullptr)
{
    const auto it = parts.featureTable.find(key);
    if (it == parts.featureTable.end())
        return Property{};
    if (!it->is_object() || !it->contains("byteOffset") || !(*it)["byteOffset"].is_number_unsigned())
        return "The " + kind + " property " + key + " does not name a place in the feature table.";
    size_t bytesPer = componentBytes;
    uint32_t componentType = 0;
    if (defaultType) {
        std::string type = defaultType;
        if (const auto t = it->find("componentType"); t != it->end() && t->is_string())
            type = t->get<std::string>();
        if (type == "UNSIGNED_BYTE")
            bytesPer = 1, componentType = 5121;
        else if (type == "UNSIGNED_SHORT")
            bytesPer = 2, componentType = 5123;
        else if (type == "UNSIGNED_INT")
            bytesPer = 4, componentType = 5125;
        else
            return "The " + kind + " property " + key + " has the unknown component type " + type + ".";
    }
    const uint64_t offset = (*it)["byteOffset"].get<uint64_t>();
    const uint64_t needed = count * uint64_t(bytesPer) * uint64_t(components); // count is bounded: no overflow
    if (offset > parts.featureBinary.size() || needed > parts.featureBinary.size() - offset)
        return "The " + kind + " property " + key + " of " + std::to_string(count) + " elements reaches beyond its feature table.";
    return Property{parts.featureBinary.data() + offset, componentType};
}

float floatAt(const std::byte *p, size_t index)
{
    float f;
    std::memcpy(&f, p + index * 4, 4);
    return f;
}

uint16_t u16At(const std::byte *p, size_t index)
{
    uint16_t v;
    std::memcpy(&v, p + index * 2, 2);
    return v;
}

uint32_t idAt(const Property &p, size_t index)
{
    switch (p.componentType) {
    case 5121: return uint32_t(p.data[index]);
    case 5123: return u16At(p.data, index);
    default: {
        uint32_t v;
        std::memcpy(&v, p.data + index * 4, 4);
        return v;
    }
    }
}

// Checks a batch table against the batch length: JSON arrays of that
// length, binary properties inside the binary body.
std::optional<std::string> checkBatchTable(const Parts &parts, uint64_t batchLength, const std::string &kind)
{
    static const std::map<std::string, int> componentBytes = {{"BYTE", 1},         {"UNSIGNED_BYTE", 1}, {"SHORT", 2},
                                                              {"UNSIGNED_SHORT", 2}, {"INT", 4},         {"UNSIGNED_INT", 4},
                                                              {"FLOAT", 4},         {"DOUBLE", 8}};
    static const std::map<std::string, int> typeComponents = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}};
    for (const auto &[name, value] : parts.batchTable.items()) {
        if (name == "extensions" || name == "extras")
            continue;
        if (value.is_array()) {
            if (value.size() != batchLength)
                return "The " + kind + " batch table property " + name + " has " + std::to_string(value.size()) +
                       " values for a batch length of " + std::to_string(batchLength) + ".";
        } else if (value.is_object() && value.contains("byteOffset")) {
            const auto c = componentBytes.find(value.value("componentType", std::string()));
            const auto t = typeComponents.find(value.value("type", std::string()));
            if (c == componentBytes.end() || t == typeComponents.end() || !value["byteOffset"].is_number_unsigned())
                return "The " + kind + " batch table property " + name + " has no readable layout.";
            const uint64_t offset = value["byteOffset"].get<uint64_t>();
            const uint64_t needed = batchLength * uint64_t(c->second) * uint64_t(t->second);
            if (offset > parts.batchBinary.size() || needed > parts.batchBinary.size() - offset)
                return "The " + kind + " batch table property " + name + " reaches beyond its batch table.";
        }
    }
    return std::nullopt;
}

// The batch length the feature table states (0 when absent), checked.
std::variant<uint64_t, std::string> batchLengthOf(const Parts &parts, const std::string &kind)
{
    if (!parts.featureTable.contains("BATCH_LENGTH"))
        return uint64_t(0);
    auto length = featureCount(parts, "BATCH_LENGTH", uint64_t(std::numeric_limits<uint32_t>::max()), kind);
    if (auto *error = std::get_if<std::string>(&length))
        return *error;
    if (auto error = checkBatchTable(parts, std::get<uint64_t>(length), kind))
        return *error;
    return length;
}

void setRtc(tinygltf::Model &model, const std::array<double, 3> &rtc)
{
    tinygltf::Value::Object centre;
    centre["center"] = tinygltf::Value(tinygltf::Value::Array{tinygltf::Value(rtc[0]), tinygltf::Value(rtc[1]), tinygltf::Value(rtc[2])});
    model.extensions["CESIUM_RTC"] = tinygltf::Value(centre);
}

void setZUp(tinygltf::Model &model)
{
    tinygltf::Value::Object extras = model.extras.IsObject() ? model.extras.Get<tinygltf::Value::Object>() : tinygltf::Value::Object{};
    extras["gltfUpAxis"] = tinygltf::Value(2);
    model.extras = tinygltf::Value(extras);
}

template <class T> int addView(tinygltf::Model &model, const std::vector<T> &values)
{
    auto &data = model.buffers[0].data;
    while (data.size() % 8)
        data.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = data.size();
    view.byteLength = values.size() * sizeof(T);
    const auto *p = reinterpret_cast<const unsigned char *>(values.data());
    data.insert(data.end(), p, p + view.byteLength);
    model.bufferViews.push_back(view);
    return int(model.bufferViews.size() - 1);
}

int addAccessor(tinygltf::Model &model, int view, int componentType, int type, size_t count, bool normalized = false)
{
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = count;
    accessor.normalized = normalized;
    model.accessors.push_back(accessor);
    return int(model.accessors.size() - 1);
}

glm::dvec3 octDecode(double x, double y)
{
    glm::dvec3 n(x, y, 1.0 - std::abs(x) - std::abs(y));
    if (n.z < 0.0) {
        const double ox = n.x;
        n.x = (1.0 - std::abs(n.y)) * (ox >= 0.0 ? 1.0 : -1.0);
        n.y = (1.0 - std::abs(ox)) * (n.y >= 0.0 ? 1.0 : -1.0);
    }
    const double length = glm::length(n);
    return length > 0.0 ? n / length : glm::dvec3(0.0, 0.0, 1.0);
}

// Positions of a pnts or i3dm: POSITION floats, or POSITION_QUANTIZED
// scaled into the quantized volume.
std::variant<std::vector<glm::dvec3>, std::string> readPositions(const Parts &parts, uint64_t count, const std::string &kind)
{
    auto plain = featureProperty(parts, "POSITION", count, 4, 3, kind);
    if (auto *error = std::get_if<std::string>(&plain))
        return *error;
    auto quantized = featureProperty(parts, "POSITION_QUANTIZED", count, 2, 3, kind);
    if (auto *error = std::get_if<std::string>(&quantized))
        return *error;
    std::vector<glm::dvec3> out;
    if (const std::byte *p = std::get<Property>(plain).data) {
        out.resize(size_t(count));
        for (size_t i = 0; i < count; ++i)
            out[i] = glm::dvec3(floatAt(p, i * 3), floatAt(p, i * 3 + 1), floatAt(p, i * 3 + 2));
        return out;
    }
    if (const std::byte *p = std::get<Property>(quantized).data) {
        const auto offset = globalVec3(parts, "QUANTIZED_VOLUME_OFFSET");
        const auto scale = globalVec3(parts, "QUANTIZED_VOLUME_SCALE");
        if (!offset || !scale)
            return "The " + kind + " has quantized positions without their volume.";
        out.resize(size_t(count));
        for (size_t i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k)
                out[i][k] = (*offset)[size_t(k)] + u16At(p, i * 3 + size_t(k)) / 65535.0 * (*scale)[size_t(k)];
        return out;
    }
    return "The " + kind + " has no positions.";
}

// What pnts and i3dm share: the element count under `countKey` (at most
// `maximum`), the checked batch length and the positions.
struct Elements {
    uint64_t count = 0;
    uint64_t batchLength = 0;
    std::vector<glm::dvec3> positions;
};
std::variant<Elements, std::string> readElements(const Parts &parts, const char *countKey, uint64_t maximum, const std::string &kind)
{
    Elements out;
    auto counted = featureCount(parts, countKey, maximum, kind);
    if (auto *error = std::get_if<std::string>(&counted))
        return *error;
    out.count = std::get<uint64_t>(counted);
    auto batch = batchLengthOf(parts, kind);
    if (auto *error = std::get_if<std::string>(&batch))
        return *error;
    out.batchLength = std::get<uint64_t>(batch);
    auto positions = readPositions(parts, out.count, kind);
    if (auto *error = std::get_if<std::string>(&positions))
        return *error;
    out.positions = std::move(std::get<std::vector<glm::dvec3>>(positions));
    return out;
}

DecodedContent readB3dm(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits)
{
    auto split = splitPayload(bytes, 28, "b3dm");
    if (auto *error = std::get_if<std::string>(&split))
        return *error;
    const Parts &parts = std::get<Parts>(split);
    auto batch = batchLengthOf(parts, "b3dm");
    if (auto *error = std::get_if<std::string>(&batch))
        return *error;
    const auto rtc = globalVec3(parts, "RTC_CENTER");
    GltfReadResult content = readGltf(parts.body, files, limits.gltf);
    if (auto *model = std::get_if<tinygltf::Model>(&content); model && rtc)
        setRtc(*model, *rtc);
    if (auto *model = std::get_if<tinygltf::Model>(&content))
        return std::move(*model);
    return std::get<std::string>(content);
}

DecodedContent readPnts(std::span<const std::byte> bytes, const TileFormatLimits &limits)
{
    const std::string kind = "point cloud";
    auto split = splitPayload(bytes, 28, kind);
    if (auto *error = std::get_if<std::string>(&split))
        return *error;
    const Parts &parts = std::get<Parts>(split);
    if (const auto e = parts.featureTable.find("extensions"); e != parts.featureTable.end() && e->is_object() &&
                                                                  e->contains("3DTILES_draco_point_compression"))
        return std::string("The point cloud is Draco-compressed (3DTILES_draco_point_compression), which this program does not read.");
    auto elements = readElements(parts, "POINTS_LENGTH", limits.maximumPoints, kind);
    if (auto *error = std::get_if<std::string>(&elements))
        return *error;
    const uint64_t count = std::get<Elements>(elements).count;
    const uint64_t batchLength = std::get<Elements>(elements).batchLength;
    const auto &positions = std::get<Elements>(elements).positions;

    // Colours become RGBA bytes whichever form they come in.
    std::vector<uint8_t> colours;
    for (const auto &[key, components] : {std::pair<const char *, int>{"RGBA", 4}, {"RGB", 3}}) {
        auto property = featureProperty(parts, key, count, 1, components, kind);
        if (auto *error = std::get_if<std::string>(&property))
            return *error;
        if (const std::byte *p = std::get<Property>(property).data; p && colours.empty()) {
            colours.resize(size_t(count) * 4, 255);
            for (size_t i = 0; i < count; ++i)
                for (int k = 0; k < components; ++k)
                    colours[i * 4 + size_t(k)] = uint8_t(p[i * size_t(components) + size_t(k)]);
        }
    }
    {
        auto property = featureProperty(parts, "RGB565", count, 2, 1, kind);
        if (auto *error = std::get_if<std::string>(&property))
            return *error;
        if (const std::byte *p = std::get<Property>(property).data; p && colours.empty()) {
            colours.resize(size_t(count) * 4, 255);
            for (size_t i = 0; i < count; ++i) {
                const uint16_t c = u16At(p, i);
                colours[i * 4] = uint8_t(((c >> 11) & 31) * 255 / 31);
                colours[i * 4 + 1] = uint8_t(((c >> 5) & 63) * 255 / 63);
                colours[i * 4 + 2] = uint8_t((c & 31) * 255 / 31);
            }
        }
    }
    std::vector<float> normals;
    {
        auto plain = featureProperty(parts, "NORMAL", count, 4, 3, kind);
        if (auto *error = std::get_if<std::string>(&plain))
            return *error;
        auto oct = featureProperty(parts, "NORMAL_OCT16P", count, 1, 2, kind);
        if (auto *error = std::get_if<std::string>(&oct))
            return *error;
        if (const std::byte *p = std::get<Property>(plain).data) {
            normals.resize(size_t(count) * 3);
            std::memcpy(normals.data(), p, normals.size() * 4);
        } else if (const std::byte *q = std::get<Property>(oct).data) {
            normals.resize(size_t(count) * 3);
            for (size_t i = 0; i < count; ++i) {
                const glm::dvec3 n = octDecode(double(uint8_t(q[i * 2])) / 255.0 * 2.0 - 1.0, double(uint8_t(q[i * 2 + 1])) / 255.0 * 2.0 - 1.0);
                for (int k = 0; k < 3; ++k)
                    normals[i * 3 + size_t(k)] = float(n[k]);
            }
        }
    }
    {
        auto ids = featureProperty(parts, "BATCH_ID", count, 2, 1, kind, "UNSIGNED_SHORT");
        if (auto *error = std::get_if<std::string>(&ids))
            return *error;
        const Property &p = std::get<Property>(ids);
        if (p.data) {
            if (batchLength == 0)
                return std::string("The point cloud has batch ids without a batch length.");
            for (size_t i = 0; i < count; ++i)
                if (idAt(p, i) >= batchLength)
                    return "The point cloud has a batch id past its batch length of " + std::to_string(batchLength) + ".";
        }
    }

    tinygltf::Model model;
    model.asset.version = "2.0";
    model.buffers.emplace_back();
    std::vector<float> flat(size_t(count) * 3);
    glm::dvec3 low(std::numeric_limits<double>::max()), high(std::numeric_limits<double>::lowest());
    for (size_t i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k)
            flat[i * 3 + size_t(k)] = float(positions[i][k]);
        low = glm::min(low, positions[i]);
        high = glm::max(high, positions[i]);
    }
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_POINTS;
    primitive.attributes["POSITION"] = addAccessor(model, addView(model, flat), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, size_t(count));
    if (count > 0) {
        model.accessors.back().minValues = {low.x, low.y, low.z};
        model.accessors.back().maxValues = {high.x, high.y, high.z};
    }
    if (!colours.empty())
        primitive.attributes["COLOR_0"] = addAccessor(model, addView(model, colours), TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                                      TINYGLTF_TYPE_VEC4, size_t(count), true);
    if (!normals.empty())
        primitive.attributes["NORMAL"] = addAccessor(model, addView(model, normals), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, size_t(count));
    tinygltf::Material material;
    material.pbrMetallicRoughness.baseColorFactor = {1.0, 1.0, 1.0, 1.0};
    if (const auto it = parts.featureTable.find("CONSTANT_RGBA"); it != parts.featureTable.end() && it->is_array() && it->size() == 4) {
        for (size_t k = 0; k < 4; ++k)
            if ((*it)[k].is_number())
                material.pbrMetallicRoughness.baseColorFactor[k] = std::clamp((*it)[k].get<double>(), 0.0, 255.0) / 255.0;
    }
    if (colours.size() == size_t(count) * 4) {
        for (size_t i = 0; i < count; ++i)
            if (colours[i * 4 + 3] != 255) {
                material.alphaMode = "BLEND";
                break;
            }
    }
    if (material.pbrMetallicRoughness.baseColorFactor[3] < 1.0)
        material.alphaMode = "BLEND";
    if (normals.empty())
        material.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object{});
    model.materials.push_back(material);
    primitive.material = 0;
    tinygltf::Mesh mesh;
    mesh.primitives.push_back(primitive);
    model.meshes.push_back(mesh);
    tinygltf::Node node;
    node.mesh = 0;
    model.nodes.push_back(node);
    tinygltf::Scene scene;
    scene.nodes = {0};
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    if (const auto rtc = globalVec3(parts, "RTC_CENTER"))
        setRtc(model, *rtc);
    setZUp(model); // point clouds are in the tile's own frame
    return model;
}

// Wraps a model's scene under one node and adds it to `into`, its indices
// moved past what `into` holds.
void appendModel(tinygltf::Model &into, tinygltf::Model &&from, const glm::dmat4 &frame, const tinygltf::Value *instances)
{
    const int buffers = int(into.buffers.size()), views = int(into.bufferViews.size()), accessors = int(into.accessors.size());
    const int images = int(into.images.size()), samplers = int(into.samplers.size()), textures = int(into.textures.size());
    const int materials = int(into.materials.size()), meshes = int(into.meshes.size()), nodes = int(into.nodes.size());
    const auto move = [](int index, int by) { return index >= 0 ? index + by : index; };
    const auto moveTexture = [&](auto &info) { info.index = move(info.index, textures); };
    for (auto &b : from.buffers)
        into.buffers.push_back(std::move(b));
    for (auto &v : from.bufferViews) {
        v.buffer = move(v.buffer, buffers);
        into.bufferViews.push_back(std::move(v));
    }
    for (auto &a : from.accessors) {
        a.bufferView = move(a.bufferView, views);
        a.sparse = {};
        into.accessors.push_back(std::move(a));
    }
    for (auto &i : from.images) {
        i.bufferView = move(i.bufferView, views);
        into.images.push_back(std::move(i));
    }
    for (auto &s : from.samplers)
        into.samplers.push_back(std::move(s));
    for (auto &t : from.textures) {
        t.source = move(t.source, images);
        t.sampler = move(t.sampler, samplers);
        t.extensions.clear();
        into.textures.push_back(std::move(t));
    }
    for (auto &m : from.materials) {
        moveTexture(m.pbrMetallicRoughness.baseColorTexture);
        moveTexture(m.pbrMetallicRoughness.metallicRoughnessTexture);
        moveTexture(m.normalTexture);
        moveTexture(m.occlusionTexture);
        moveTexture(m.emissiveTexture);
        into.materials.push_back(std::move(m));
    }
    for (auto &mesh : from.meshes) {
        for (auto &p : mesh.primitives) {
            for (auto &[name, index] : p.attributes)
                index = move(index, accessors);
            p.indices = move(p.indices, accessors);
            p.material = move(p.material, materials);
            p.targets.clear();
            p.extensions.clear();
        }
        into.meshes.push_back(std::move(mesh));
    }
    const auto moveAccessorMembers = [&](tinygltf::Value &object, const char *key, int by) {
        if (!object.IsObject() || !object.Has(key))
            return;
        tinygltf::Value::Object copy = object.Get<tinygltf::Value::Object>();
        tinygltf::Value &member = copy[key];
        if (member.IsObject()) {
            tinygltf::Value::Object inner = member.Get<tinygltf::Value::Object>();
            for (auto &[name, value] : inner)
                if (value.IsNumber())
                    value = tinygltf::Value(int(value.GetNumberAsDouble()) + by);
            member = tinygltf::Value(inner);
        } else if (member.IsNumber()) {
            member = tinygltf::Value(int(member.GetNumberAsDouble()) + by);
        }
        object = tinygltf::Value(copy);
    };
    for (auto &n : from.nodes) {
        n.mesh = move(n.mesh, meshes);
        for (int &child : n.children)
            child = move(child, nodes);
        n.skin = -1;
        n.camera = -1;
        if (auto gpu = n.extensions.find("EXT_mesh_gpu_instancing"); gpu != n.extensions.end())
            moveAccessorMembers(gpu->second, "attributes", accessors);
        if (auto own = n.extensions.find("VESK_instances"); own != n.extensions.end())
            moveAccessorMembers(own->second, "bufferView", views);
        into.nodes.push_back(std::move(n));
    }
    tinygltf::Node wrapper;
    wrapper.matrix.assign(glm::value_ptr(frame), glm::value_ptr(frame) + 16);
    int scene = from.defaultScene;
    if (scene < 0 || size_t(scene) >= from.scenes.size())
        scene = from.scenes.empty() ? -1 : 0;
    if (scene >= 0) {
        for (int n : from.scenes[size_t(scene)].nodes)
            wrapper.children.push_back(move(n, nodes));
    } else {
        for (size_t i = 0; i < from.meshes.size(); ++i) {
            tinygltf::Node holder;
            holder.mesh = meshes + int(i);
            into.nodes.push_back(holder);
            wrapper.children.push_back(int(into.nodes.size() - 1));
        }
    }
    if (instances)
        wrapper.extensions["VESK_instances"] = *instances;
    for (const std::string &e : from.extensionsUsed)
        if (std::find(into.extensionsUsed.begin(), into.extensionsUsed.end(), e) == into.extensionsUsed.end())
            into.extensionsUsed.push_back(e);
    into.nodes.push_back(std::move(wrapper));
    if (into.scenes.empty())
        into.scenes.emplace_back();
    into.defaultScene = 0;
    into.scenes[0].nodes.push_back(int(into.nodes.size() - 1));
}

tinygltf::Model emptyZUpModel()
{
    tinygltf::Model model;
    model.asset.version = "2.0";
    setZUp(model);
    return model;
}

DecodedContent readI3dm(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits)
{
    const std::string kind = "instanced model";
    auto split = splitPayload(bytes, 32, kind);
    if (auto *error = std::get_if<std::string>(&split))
        return *error;
    const Parts &parts = std::get<Parts>(split);
    const uint32_t gltfFormat = readU32(bytes, 28);
    if (gltfFormat == 0)
        return std::string("The instanced model names its glTF by address, which this program does not follow.");
    if (gltfFormat != 1)
        return std::string("The instanced model has an unknown glTF format.");
    auto elements = readElements(parts, "INSTANCES_LENGTH", limits.maximumInstances, kind);
    if (auto *error = std::get_if<std::string>(&elements))
        return *error;
    const uint64_t count = std::get<Elements>(elements).count;
    const uint64_t batchLength = std::get<Elements>(elements).batchLength;
    const auto &positions = std::get<Elements>(elements).positions;
    const auto rtc = globalVec3(parts, "RTC_CENTER").value_or(std::array<double, 3>{0, 0, 0});
    const glm::dvec3 centre(rtc[0], rtc[1], rtc[2]);

    const auto property = [&](const char *key, size_t bytesPer, int components) {
        return featureProperty(parts, key, count, bytesPer, components, kind);
    };
    auto up = property("NORMAL_UP", 4, 3), right = property("NORMAL_RIGHT", 4, 3);
    auto upOct = property("NORMAL_UP_OCT32P", 2, 2), rightOct = property("NORMAL_RIGHT_OCT32P", 2, 2);
    auto scale = property("SCALE", 4, 1), scaleNonUniform = property("SCALE_NON_UNIFORM", 4, 3);
    auto ids = featureProperty(parts, "BATCH_ID", count, 2, 1, kind, "UNSIGNED_SHORT");
    for (auto *p : {&up, &right, &upOct, &rightOct, &scale, &scaleNonUniform, &ids})
        if (auto *error = std::get_if<std::string>(p))
            return *error;
    const auto data = [](const std::variant<Property, std::string> &p) { return std::get<Property>(p).data; };
    if (data(ids)) {
        if (batchLength == 0)
            return std::string("The instanced model has batch ids without a batch length.");
        for (size_t i = 0; i < count; ++i)
            if (idAt(std::get<Property>(ids), i) >= batchLength)
                return "The instanced model has a batch id past its batch length of " + std::to_string(batchLength) + ".";
    }
    bool eastNorthUp = false;
    if (const auto e = parts.featureTable.find("EAST_NORTH_UP"); e != parts.featureTable.end() && e->is_boolean())
        eastNorthUp = e->get<bool>();

    // Each instance: translation to its place, the turn of its up and
    // right vectors (x to right, z to up: the model is Z-up by then), its
    // scale.
    std::vector<double> matrices(size_t(count) * 16);
    for (size_t i = 0; i < count; ++i) {
        const glm::dvec3 position = centre + positions[i];
        glm::dvec3 u(0, 0, 1), r(1, 0, 0);
        bool oriented = false;
        if (data(up) && data(right)) {
            u = glm::dvec3(floatAt(data(up), i * 3), floatAt(data(up), i * 3 + 1), floatAt(data(up), i * 3 + 2));
            r = glm::dvec3(floatAt(data(right), i * 3), floatAt(data(right), i * 3 + 1), floatAt(data(right), i * 3 + 2));
            oriented = true;
        } else if (data(upOct) && data(rightOct)) {
            const auto oct = [&](const std::byte *p) {
                return octDecode(u16At(p, i * 2) / 65535.0 * 2.0 - 1.0, u16At(p, i * 2 + 1) / 65535.0 * 2.0 - 1.0);
            };
            u = oct(data(upOct));
            r = oct(data(rightOct));
            oriented = true;
        }
        glm::dmat4 m(1.0);
        if (oriented && glm::length(u) > 0.0 && glm::length(r) > 0.0) {
            u = glm::normalize(u);
            r = glm::normalize(r);
            const glm::dvec3 forward = glm::cross(u, r);
            m[0] = glm::dvec4(r, 0.0);
            m[1] = glm::dvec4(forward, 0.0);
            m[2] = glm::dvec4(u, 0.0);
        }
        glm::dvec3 s(1.0);
        if (data(scale))
            s = glm::dvec3(floatAt(data(scale), i));
        if (data(scaleNonUniform))
            s *= glm::dvec3(floatAt(data(scaleNonUniform), i * 3), floatAt(data(scaleNonUniform), i * 3 + 1),
                            floatAt(data(scaleNonUniform), i * 3 + 2));
        m[0] *= s.x;
        m[1] *= s.y;
        m[2] *= s.z;
        m[3] = glm::dvec4(position, 1.0);
        std::memcpy(matrices.data() + i * 16, glm::value_ptr(m), 16 * sizeof(double));
    }

    GltfReadResult inner = readGltf(parts.body, files, limits.gltf);
    if (auto *error = std::get_if<std::string>(&inner))
        return *error;
    tinygltf::Model &source = std::get<tinygltf::Model>(inner);
    const glm::dmat4 frame = modelFrame(source);
    tinygltf::Model model = emptyZUpModel();
    model.buffers.emplace_back();
    const int view = addView(model, matrices);
    tinygltf::Value::Object instances;
    instances["bufferView"] = tinygltf::Value(view);
    instances["count"] = tinygltf::Value(int(count));
    // East-north-up turns depend on where the tile puts each instance on
    // the globe: the renderer works them out with the tile's transform.
    if (eastNorthUp && !(data(up) && data(right)) && !(data(upOct) && data(rightOct)))
        instances["eastNorthUp"] = tinygltf::Value(true);
    const tinygltf::Value ext(instances);
    appendModel(model, std::move(source), frame, &ext);
    return model;
}

DecodedContent decode(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits, int depth);

DecodedContent readCmpt(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits, int depth)
{
    if (depth > limits.maximumCompositeDepth)
        return std::string("The composite tile nests composites too deep.");
    if (bytes.size() < 16)
        return std::string("The composite tile header is cut short.");
    if (readU32(bytes, 4) != 1)
        return std::string("The composite tile version is not 1.");
    const uint64_t byteLength = readU32(bytes, 8);
    const uint64_t tiles = readU32(bytes, 12);
    if (byteLength > bytes.size() || byteLength < 16)
        return std::string("The composite tile header gives a length beyond its data.");
    // Each inner tile has a header of at least 12 bytes.
    if (tiles > (byteLength - 16) / 12)
        return "The composite tile states " + std::to_string(tiles) + " tiles, more than its data holds.";
    std::vector<tinygltf::Model> models;
    size_t at = 16;
    for (uint64_t i = 0; i < tiles; ++i) {
        if (byteLength - at < 12)
            return std::string("The composite tile's inner tiles reach beyond its data.");
        const uint64_t innerLength = readU32(bytes, at + 8);
        if (innerLength < 12 || innerLength > byteLength - at)
            return std::string("The composite tile's inner tiles reach beyond its data.");
        DecodedContent inner = decode(bytes.subspan(at, size_t(innerLength)), files, limits, depth + 1);
        if (auto *error = std::get_if<std::string>(&inner))
            return "An inner tile of the composite was refused: " + *error;
        models.push_back(std::move(std::get<tinygltf::Model>(inner)));
        at += size_t(innerLength);
        // Inner tiles are aligned to 8 bytes; the lengths include padding.
    }
    return mergeTileModels(std::move(models));
}

DecodedContent decode(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits, int depth)
{
    if (hasMagic(bytes, "glTF") || isJsonGltf(bytes)) {
        GltfReadResult result = readGltf(bytes, files, limits.gltf);
        if (auto *model = std::get_if<tinygltf::Model>(&result))
            return std::move(*model);
        return std::get<std::string>(result);
    }
    if (hasMagic(bytes, "b3dm"))
        return readB3dm(bytes, files, limits);
    if (hasMagic(bytes, "i3dm"))
        return readI3dm(bytes, files, limits);
    if (hasMagic(bytes, "pnts"))
        return readPnts(bytes, limits);
    if (hasMagic(bytes, "cmpt"))
        return readCmpt(bytes, files, limits, depth);
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "vctr", 4) == 0)
        return std::string("Vector tiles (vctr) are not read by this program.");
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "geom", 4) == 0)
        return std::string("Geometry tiles (geom) are not read by this program.");
    return std::string("The tile content is none of glTF, b3dm, i3dm, pnts or cmpt.");
}

} // namespace

glm::dmat4 modelFrame(const tinygltf::Model &model)
{
    return applyGltfUpAxisTransform(model, applyRtcCenter(model, glm::dmat4(1.0)));
}

tinygltf::Model mergeTileModels(std::vector<tinygltf::Model> &&models)
{
    if (models.size() == 1)
        return std::move(models.front());
    tinygltf::Model merged = emptyZUpModel();
    for (tinygltf::Model &model : models) {
        const glm::dmat4 frame = modelFrame(model);
        appendModel(merged, std::move(model), frame, nullptr);
    }
    return merged;
}

DecodedContent decodeTileContent(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits)
{
    return decode(bytes, files, limits, 0);
}

} // namespace vesk::map::tiles

/*
 * Turns one 3D Tiles payload into a tinygltf model, or into a sentence saying why there is none.
 * decodeTileContent supplies the budget and catches exceptions, decode picks a reader by the
 * leading bytes, and readCmpt calls decode again for its inner tiles, one level deeper. The point
 * and instance readers take their counts from the TileDecodeBudget before readElements allocates,
 * then check the per-feature properties and build the model. The budget travels by reference, so
 * inner tiles draw on the same totals as the tile around them. Composites end in mergeTileModels,
 * which puts several models under one scene, each in its own frame.
 */
#include "map/tiles/tiles3d/TileFormats.h"

#include "map/tiles/tiles3d/TileFeatureTables.h"
#include "map/tiles/tiles3d/TileModels.h"

#include "base/BoundedJson.h"
#include "map/tiles/gltf/GltfHelpers.h"

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace vesk::map::tiles {
namespace {

using namespace tiles3d;
using nlohmann::json;

// Bytes a point takes while a point cloud is read: its position as
// doubles and as floats, its colour as bytes and as 16-bit linear values,
// and its normal.
constexpr uint64_t kBytesPerPoint = 24 + 12 + 4 + 8 + 12;
// Bytes an instance takes: its position and its matrix.
constexpr uint64_t kBytesPerInstance = 24 + 128;

// The counts of points or instances a content adds to its tile, taken
// before anything is allocated for them.
std::optional<std::string> takeElements(const Parts &parts, const char *countKey, uint64_t maximum, const std::string &kind,
                                        bool points, uint64_t bytesEach, TileDecodeBudget &budget)
{
    auto counted = featureCount(parts, countKey, maximum, kind);
    if (auto *error = std::get_if<std::string>(&counted))
        return *error;
    const uint64_t count = std::get<uint64_t>(counted);
    // Other contents of the tile may already have taken part of the total, so a count within the
    // maximum can still be refused here.
    if (!(points ? budget.takePoints(count) : budget.takeInstances(count)))
        return "The " + kind + "'s " + std::to_string(count) + (points ? " points" : " instances") +
               ", with those of the rest of its tile, are more than the " + std::to_string(maximum) + " one tile may hold.";
    // With the default limits and nothing else taken, bytes bind first for points: 256 MiB at 60
    // bytes each allow 4,473,924 points, well under 20,000,000. A full 1,000,000 instances at 152
    // bytes each take 152,000,000 bytes and fit.
    if (!budget.bytes().take(count * bytesEach)) // count is bounded: no overflow
        return "The " + kind + "'s " + std::to_string(count) + (points ? " points" : " instances") + " take " +
               budget.bytes().overSentence();
    return std::nullopt;
}

// The tables are checked before the embedded glTF is read, so a payload with a bad table costs no
// glTF decoding. The batch length is checked and then dropped; from the feature table only
// RTC_CENTER reaches the model. `parts` refers into `split`, and its spans view the payload, so
// both must stay alive while it is used.
DecodedContent readB3dm(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits,
                        TileDecodeBudget &budget)
{
    auto split = splitPayload(bytes, 28, "b3dm");
    if (auto *error = std::get_if<std::string>(&split))
        return *error;
    const Parts &parts = std::get<Parts>(split);
    auto batch = batchLengthOf(parts, "b3dm");
    if (auto *error = std::get_if<std::string>(&batch))
        return *error;
    const auto rtc = globalVec3(parts, "RTC_CENTER");
    GltfReadResult content = readGltf(parts.body, files, limits.gltf, &budget.bytes());
    // This has to follow readGltf: setRtc writes into the finished model and replaces a CESIUM_RTC
    // the glTF brought along.
    if (auto *model = std::get_if<tinygltf::Model>(&content); model && rtc)
        setRtc(*model, *rtc);
    if (auto *model = std::get_if<tinygltf::Model>(&content))
        return std::move(*model);
    return std::get<std::string>(content);
}

// An sRGB fraction (0 to 1) as a linear one.
double srgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// An sRGB byte as a 16-bit normalized linear value.
uint16_t srgbByteToLinear16(uint8_t c)
{
    // Filled once, on the first call; the language guards the initialization of a local static, so
    // threads decoding at once can share it. Sixteen bits keep dark tones apart: byte 1 gives 1 /
    // 255 / 12.92 × 65535 ≈ 19.9, stored as 20, where an 8-bit linear value would round to 0.
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> values{};
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = uint16_t(std::lround(srgbToLinear(double(i) / 255.0) * 65535.0));
        return values;
    }();
    return table[c];
}

// Builds a model of one mesh with a single POINTS primitive from the feature table's arrays. The
// per-point properties are checked and converted first; only then are views and accessors added,
// so a refusal leaves no half-built model behind.
DecodedContent readPnts(std::span<const std::byte> bytes, const TileFormatLimits &limits, TileDecodeBudget &budget)
{
    const std::string kind = "point cloud";
    auto split = splitPayload(bytes, 28, kind);
    if (auto *error = std::get_if<std::string>(&split))
        return *error;
    const Parts &parts = std::get<Parts>(split);
    if (const auto e = parts.featureTable.find("extensions");
        e != parts.featureTable.end() && e->is_object() && e->contains("3DTILES_draco_point_compression"))
        return std::string(
            "The point cloud is Draco-compressed (3DTILES_draco_point_compression), which this program does not read.");
    // Must come before readElements, which allocates the positions for the same count.
    if (auto refused = takeElements(parts, "POINTS_LENGTH", limits.maximumPoints, kind, true, kBytesPerPoint, budget))
        return *refused;
    auto elements = readElements(parts, "POINTS_LENGTH", limits.maximumPoints, kind);
    if (auto *error = std::get_if<std::string>(&elements))
        return *error;
    const auto &[count, batchLength, positions] = std::get<Elements>(elements);

    // Colours become RGBA bytes whichever form they come in.
    std::vector<uint8_t> colours;
    // The order sets the precedence: RGBA, then RGB, then RGB565 below. A later form is still
    // checked when an earlier one has filled `colours`, so one that does not fit refuses the cloud
    // even though its values would not be used.
    for (const auto &[key, components] : {std::pair<const char *, int>{"RGBA", 4}, {"RGB", 3}}) {
        auto property = featureProperty(parts, key, count, 1, components, kind);
        if (auto *error = std::get_if<std::string>(&property))
            return *error;
        if (const std::byte *p = std::get<Property>(property).data; p && colours.empty()) {
            // Filling with 255 makes points opaque when the form has no alpha, since the RGB loop
            // writes only three of the four bytes.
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
                // Each field is stretched to the full byte range with integer division, rounding
                // down: red 31 gives 255, red 16 gives 16 × 255 / 31 = 131, and green 32 gives 32
                // × 255 / 63 = 129.
                colours[i * 4] = uint8_t(((c >> 11) & 31) * 255 / 31);
                colours[i * 4 + 1] = uint8_t(((c >> 5) & 63) * 255 / 63);
                colours[i * 4 + 2] = uint8_t((c & 31) * 255 / 31);
            }
        }
    }
    std::vector<float> normals;
    {
        auto read = featurePropertyForms(parts, count, {"NORMAL", 4, 3}, {"NORMAL_OCT16P", 1, 2}, kind);
        if (auto *error = std::get_if<std::string>(&read))
            return *error;
        const PropertyForms &forms = std::get<PropertyForms>(read);
        // Plain normals win when both forms are present. With neither, `normals` stays empty,
        // which later makes the material unlit.
        if (const std::byte *p = forms.whole.data) {
            normals.resize(size_t(count) * 3);
            std::memcpy(normals.data(), p, normals.size() * 4);
        } else if (const std::byte *q = forms.compact.data) {
            normals.resize(size_t(count) * 3);
            for (size_t i = 0; i < count; ++i) {
                // Maps a byte to -1 … 1: 0 gives -1, 255 gives 1, and 128 gives about 0.004, so no
                // byte stands for exactly zero.
                const glm::dvec3 n =
                    octDecode(double(uint8_t(q[i * 2])) / 255.0 * 2.0 - 1.0, double(uint8_t(q[i * 2 + 1])) / 255.0 * 2.0 - 1.0);
                for (int k = 0; k < 3; ++k)
                    normals[i * 3 + size_t(k)] = float(n[k]);
            }
        }
    }
    {
        // Batch ids are only verified; they are not carried into the model. Two-byte ids are
        // assumed when the table names no component type.
        auto ids = featureProperty(parts, "BATCH_ID", count, 2, 1, kind, "UNSIGNED_SHORT");
        if (auto *error = std::get_if<std::string>(&ids))
            return *error;
        const Property &p = std::get<Property>(ids);
        if (p.data) {
            if (batchLength == 0)
                return std::string("The point cloud has batch ids without a batch length.");
            // Ids count from zero, so a batch length of 10 admits 0 to 9.
            for (size_t i = 0; i < count; ++i)
                if (idAt(p, i) >= batchLength)
                    return "The point cloud has a batch id past its batch length of " + std::to_string(batchLength) + ".";
        }
    }

    tinygltf::Model model;
    model.asset.version = "2.0";
    model.buffers.emplace_back();
    std::vector<float> flat(size_t(count) * 3);
    // The bounds start inverted, so the first point replaces both of them.
    glm::dvec3 low(std::numeric_limits<double>::max()), high(std::numeric_limits<double>::lowest());
    for (size_t i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k)
            flat[i * 3 + size_t(k)] = float(positions[i][k]);
        low = glm::min(low, positions[i]);
        high = glm::max(high, positions[i]);
    }
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_POINTS;
    primitive.attributes["POSITION"] =
        addAccessor(model, addView(model, flat), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, size_t(count));
    // Has to stay directly after the POSITION accessor is added: back() would be the colour or
    // normal accessor later on. An empty cloud gets no bounds, as `low` and `high` would still
    // hold their inverted start values.
    if (count > 0) {
        model.accessors.back().minValues = {low.x, low.y, low.z};
        model.accessors.back().maxValues = {high.x, high.y, high.z};
    }
    if (!colours.empty()) {
        // A point cloud's colours are sRGB, glTF's vertex colours linear:
        // they become 16-bit linear values, fine enough that every byte of
        // the cloud's colour comes back when drawn.
        std::vector<uint16_t> linear(colours.size());
        // Every fourth value is alpha, which is not sRGB-encoded and is only widened: 255 × 257 =
        // 65535, so opaque stays exactly opaque.
        for (size_t i = 0; i < colours.size(); ++i)
            linear[i] = i % 4 == 3 ? uint16_t(colours[i] * 257) : srgbByteToLinear16(colours[i]);
        primitive.attributes["COLOR_0"] = addAccessor(model, addView(model, linear), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                                      TINYGLTF_TYPE_VEC4, size_t(count), true);
    }
    if (!normals.empty())
        primitive.attributes["NORMAL"] =
            addAccessor(model, addView(model, normals), TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, size_t(count));
    tinygltf::Material material;
    material.pbrMetallicRoughness.baseColorFactor = {1.0, 1.0, 1.0, 1.0};
    if (const auto it = parts.featureTable.find("CONSTANT_RGBA");
        it != parts.featureTable.end() && it->is_array() && it->size() == 4) {
        // A component that is not a number keeps its default of 1. Colour is made linear and alpha
        // is not: 128 becomes about 0.216 as red but 0.502 as alpha.
        for (size_t k = 0; k < 4; ++k)
            if ((*it)[k].is_number()) {
                const double value = std::clamp((*it)[k].get<double>(), 0.0, 255.0) / 255.0;
                material.pbrMetallicRoughness.baseColorFactor[k] = k == 3 ? value : srgbToLinear(value);
            }
    }
    // The size test keeps the loop off an empty `colours` when the cloud has points but no
    // colours. One point that is not opaque is enough to blend the whole primitive.
    if (colours.size() == size_t(count) * 4) {
        for (size_t i = 0; i < count; ++i)
            if (colours[i * 4 + 3] != 255) {
                material.alphaMode = "BLEND";
                break;
            }
    }
    if (material.pbrMetallicRoughness.baseColorFactor[3] < 1.0)
        material.alphaMode = "BLEND";
    // Without normals there is nothing to light the points by, so their colours are to be shown as
    // they are.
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
    // The centre stays apart as doubles instead of being added to the float positions. Near
    // 6,400,000 m, about the Earth's radius, neighbouring floats lie 0.5 m apart, which would
    // visibly shift points.
    if (const auto rtc = globalVec3(parts, "RTC_CENTER"))
        setRtc(model, *rtc);
    setZUp(model); // point clouds are in the tile's own frame
    return model;
}

// Turns the feature table into one matrix per instance, then hangs the embedded glTF under a node
// that carries those matrices. The table's properties are checked before the glTF is read, so a
// bad one is refused without that cost.
DecodedContent readI3dm(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits,
                        TileDecodeBudget &budget)
{
    const std::string kind = "instanced model";
    auto split = splitPayload(bytes, 32, kind);
    if (auto *error = std::get_if<std::string>(&split))
        return *error;
    const Parts &parts = std::get<Parts>(split);
    // This field lies in the last four bytes of the 32-byte header, so it is read only once
    // splitPayload has accepted the payload.
    const uint32_t gltfFormat = readU32(bytes, 28);
    if (gltfFormat == 0)
        return std::string("The instanced model names its glTF by address, which this program does not follow.");
    if (gltfFormat != 1)
        return std::string("The instanced model has an unknown glTF format.");
    if (auto refused = takeElements(parts, "INSTANCES_LENGTH", limits.maximumInstances, kind, false, kBytesPerInstance, budget))
        return *refused;
    auto elements = readElements(parts, "INSTANCES_LENGTH", limits.maximumInstances, kind);
    if (auto *error = std::get_if<std::string>(&elements))
        return *error;
    const auto &[count, batchLength, positions] = std::get<Elements>(elements);
    // Unlike the other readers, this one adds the centre to each instance's translation instead of
    // calling setRtc; doubles hold the sum without the loss floats would have.
    const auto rtc = globalVec3(parts, "RTC_CENTER").value_or(std::array<double, 3>{0, 0, 0});
    const glm::dvec3 centre(rtc[0], rtc[1], rtc[2]);

    const auto property = [&](const char *key, size_t bytesPer, int components) {
        return featureProperty(parts, key, count, bytesPer, components, kind);
    };
    auto up = property("NORMAL_UP", 4, 3), right = property("NORMAL_RIGHT", 4, 3);
    auto upOct = property("NORMAL_UP_OCT32P", 2, 2), rightOct = property("NORMAL_RIGHT_OCT32P", 2, 2);
    auto scale = property("SCALE", 4, 1), scaleNonUniform = property("SCALE_NON_UNIFORM", 4, 3);
    auto ids = featureProperty(parts, "BATCH_ID", count, 2, 1, kind, "UNSIGNED_SHORT");
    // The `data` helper below takes the Property out of each variant without asking, which would
    // throw if a sentence were still in one of them. This loop rules that out.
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
        // A turn needs both vectors of a pair. An up without a right is ignored, and the plain
        // pair is preferred to the encoded one.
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
        // A zero-length vector cannot be normalized: the division would put NaN into the matrix.
        // Such an instance keeps the identity turn.
        if (oriented && glm::length(u) > 0.0 && glm::length(r) > 0.0) {
            u = glm::normalize(u);
            r = glm::normalize(r);
            // The order of the product keeps the frame right-handed: up (0,0,1) and right (1,0,0)
            // give forward (0,1,0), the identity. With right (0,1,0) forward is (-1,0,0), a
            // quarter turn about z.
            const glm::dvec3 forward = glm::cross(u, r);
            m[0] = glm::dvec4(r, 0.0);
            m[1] = glm::dvec4(forward, 0.0);
            m[2] = glm::dvec4(u, 0.0);
        }
        // Uniform and per-axis scales multiply when both are present: a SCALE of 2 with (1, 1, 3)
        // gives (2, 2, 6).
        glm::dvec3 s(1.0);
        if (data(scale))
            s = glm::dvec3(floatAt(data(scale), i));
        if (data(scaleNonUniform))
            s *= glm::dvec3(floatAt(data(scaleNonUniform), i * 3), floatAt(data(scaleNonUniform), i * 3 + 1),
                            floatAt(data(scaleNonUniform), i * 3 + 2));
        // Scaling the columns applies the scale along the model's own axes, before the turn. The
        // translation is set afterwards and so is not scaled.
        m[0] *= s.x;
        m[1] *= s.y;
        m[2] *= s.z;
        m[3] = glm::dvec4(position, 1.0);
        // glm stores matrices by column, which is the layout VESK_instances asks for, so the 16
        // doubles are copied as they lie.
        std::memcpy(matrices.data() + i * 16, glm::value_ptr(m), 16 * sizeof(double));
    }

    GltfReadResult inner = readGltf(parts.body, files, limits.gltf, &budget.bytes());
    if (auto *error = std::get_if<std::string>(&inner))
        return *error;
    tinygltf::Model &source = std::get<tinygltf::Model>(inner);
    // Worked out while `source` is still whole, because appendModel below moves its contents away.
    const glm::dmat4 frame = modelFrame(source);
    tinygltf::Model model = emptyZUpModel();
    model.buffers.emplace_back();
    // The matrices go in before the glTF is appended. Their view index is therefore already one of
    // `model`, and appendModel shifts only the indices of what it adds.
    const int view = addView(model, matrices);
    tinygltf::Value::Object instances;
    instances["bufferView"] = tinygltf::Value(view);
    instances["count"] = tinygltf::Value(int(count));
    // East-north-up turns depend on where the tile puts each instance on
    // the globe: the renderer works them out with the tile's transform.
    if (eastNorthUp && !(data(up) && data(right)) && !(data(upOct) && data(rightOct)))
        instances["eastNorthUp"] = tinygltf::Value(true);
    const tinygltf::Value ext(instances);
    // The wrapper node gets both the frame and the instances, so a vertex is first brought to Z-up
    // by the frame and then placed by its instance matrix.
    appendModel(model, std::move(source), frame, &ext);
    return model;
}

// Declared ahead because decode and readCmpt call each other.
DecodedContent decode(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits,
                      TileDecodeBudget &budget, int depth);

// Walks the inner tiles by the length each one states and decodes them one after another. The
// first refusal refuses the whole composite, and each level of nesting puts its own words before
// the sentence.
DecodedContent readCmpt(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits,
                        TileDecodeBudget &budget, int depth)
{
    // The outermost composite has depth 0, so a limit of 8 admits eight further levels inside it.
    if (depth > limits.maximumCompositeDepth)
        return std::string("The composite tile nests composites too deep.");
    if (bytes.size() < 16)
        return std::string("The composite tile header is cut short.");
    if (readU32(bytes, 4) != 1)
        return std::string("The composite tile version is not 1.");
    const uint64_t byteLength = readU32(bytes, 8);
    const uint64_t tiles = readU32(bytes, 12);
    // The lower bound must hold before 16 is subtracted below, or the unsigned result would wrap
    // to a huge number. For a length of 64, (64 - 16) / 12 allows at most 4 tiles.
    if (byteLength > bytes.size() || byteLength < 16)
        return std::string("The composite tile header gives a length beyond its data.");
    // Each inner tile has a header of at least 12 bytes.
    if (tiles > (byteLength - 16) / 12)
        return "The composite tile states " + std::to_string(tiles) + " tiles, more than its data holds.";
    std::vector<tinygltf::Model> models;
    size_t at = 16;
    for (uint64_t i = 0; i < tiles; ++i) {
        // `at` never passes `byteLength`, because each inner length is checked against what is
        // left; the subtraction therefore cannot wrap.
        if (byteLength - at < 12)
            return std::string("The composite tile's inner tiles reach beyond its data.");
        // The inner formats, binary glTF among them, keep their total length at byte 8, so it can
        // be read before the format is known.
        const uint64_t innerLength = readU32(bytes, at + 8);
        if (innerLength < 12 || innerLength > byteLength - at)
            return std::string("The composite tile's inner tiles reach beyond its data.");
        DecodedContent inner = decode(bytes.subspan(at, size_t(innerLength)), files, limits, budget, depth + 1);
        if (auto *error = std::get_if<std::string>(&inner))
            return "An inner tile of the composite was refused: " + *error;
        models.push_back(std::move(std::get<tinygltf::Model>(inner)));
        at += size_t(innerLength);
        // Inner tiles are aligned to 8 bytes; the lengths include padding.
    }
    // No inner tiles at all give an empty Z-up model, not a refusal.
    tinygltf::Model merged = mergeTileModels(std::move(models));
    // Asked of the merged model, so that the nodes of all inner tiles are looked at together.
    if (auto refusal = nodeInstanceRefusal(merged, "The composite tile's models'"))
        return *refusal;
    return merged;
}

// The depth matters only to composites and is handed on unchanged; readCmpt raises it for its
// inner tiles. The two formats named near the end are recognized only to give a more telling
// sentence.
DecodedContent decode(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits,
                      TileDecodeBudget &budget, int depth)
{
    if (hasMagic(bytes, "glTF") || isJsonGltf(bytes)) {
        GltfReadResult result = readGltf(bytes, files, limits.gltf, &budget.bytes());
        if (auto *model = std::get_if<tinygltf::Model>(&result))
            return std::move(*model);
        return std::get<std::string>(result);
    }
    if (hasMagic(bytes, "b3dm"))
        return readB3dm(bytes, files, limits, budget);
    if (hasMagic(bytes, "i3dm"))
        return readI3dm(bytes, files, limits, budget);
    if (hasMagic(bytes, "pnts"))
        return readPnts(bytes, limits, budget);
    if (hasMagic(bytes, "cmpt"))
        return readCmpt(bytes, files, limits, budget, depth);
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

// A single model keeps its own up axis and CESIUM_RTC, whereas several are brought into one Z-up
// model. Callers must therefore not assume that the result is Z-up.
tinygltf::Model mergeTileModels(std::vector<tinygltf::Model> &&models)
{
    if (models.size() == 1)
        return std::move(models.front());
    tinygltf::Model merged = emptyZUpModel();
    for (tinygltf::Model &model : models) {
        // The frame is read from the model's metadata, so it must be taken before the model is
        // moved from.
        const glm::dmat4 frame = modelFrame(model);
        appendModel(merged, std::move(model), frame, nullptr);
    }
    return merged;
}

TileDecodeBudget::TileDecodeBudget(const TileFormatLimits &limits)
    : m_bytes(limits.maximumTileBytes), m_maximumPoints(limits.maximumPoints), m_maximumInstances(limits.maximumInstances)
{}

// Checks and adds in one atomic step, so threads taking at once cannot pass the bound together.
// When another thread changes `taken` in between, the exchange fails, reloads `now`, and the bound
// is tested again.
bool TileDecodeBudget::take(std::atomic<uint64_t> &taken, uint64_t count, uint64_t maximum)
{
    uint64_t now = taken.load();
    do {
        // Comparing with what is left avoids the sum `now + count`, which could overflow. With a
        // maximum of 1,000,000 and 900,000 taken, 100,000 passes and 100,001 does not.
        if (now > maximum || count > maximum - now)
            return false;
    } while (!taken.compare_exchange_weak(now, now + count));
    return true;
}

// A caller who passes a budget should build it from the same `limits`: the budget enforces its own
// totals, while the count checks and the refusal sentences use the numbers in `limits`.
DecodedContent decodeTileContent(std::span<const std::byte> bytes, const GltfFiles &files, const TileFormatLimits &limits,
                                 TileDecodeBudget *budget)
{
    TileDecodeBudget own(limits);
    // The decoders answer with sentences; what could still be thrown from
    // below them (a failed allocation) is the tile's failure all the same.
    try {
        return decode(bytes, files, limits, budget ? *budget : own, 0);
    } catch (const std::exception &e) {
        return "The tile content could not be decoded: " + std::string(e.what()) + ".";
    }
}

} // namespace vesk::map::tiles

/*
 * Takes apart the tables that precede a tile payload's body and reads counts, positions, ids and
 * other properties from them, checking each range before it is used. splitPayload comes first and
 * yields the Parts that the readers query; readElements then chains count, batch length and
 * positions in that order. Most failures come back as a sentence naming the format. Binary
 * properties are handed on as pointers into the payload and not as copies, so its bytes must
 * outlive both the Parts and the properties read from them.
 */
#include "map/tiles/tiles3d/TileFeatureTables.h"

#include "base/BoundedJson.h"

#include <glm/geometric.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace vesk::map::tiles::tiles3d {

using nlohmann::json;

// Little-endian whatever the host's byte order. The caller must have checked that 4 bytes exist
// from `at`.
uint32_t readU32(std::span<const std::byte> b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// `magic` must hold at least 4 characters; a payload shorter than that simply does not match.
bool hasMagic(std::span<const std::byte> b, const char *magic) { return b.size() >= 4 && std::memcmp(b.data(), magic, 4) == 0; }

// Splits a payload with a header of `headerBytes` (28 or 32) whose table
// lengths start at byte 12; `kind` names the format in sentences.
std::variant<Parts, std::string> splitPayload(std::span<const std::byte> bytes, size_t headerBytes, const std::string &kind)
{
    // This one test covers the fixed header reads below, which go up to byte 27, so headerBytes
    // must not be less than 28.
    if (bytes.size() < headerBytes)
        return "The " + kind + " header is cut short.";
    if (readU32(bytes, 4) != 1)
        return "The " + kind + " version is not 1.";
    const uint64_t byteLength = readU32(bytes, 8);
    // The stated length may be shorter than the span, and the surplus is then ignored. It may not
    // be longer, or too short to cover the header.
    if (byteLength > bytes.size() || byteLength < headerBytes)
        return "The " + kind + " header gives a length beyond its data.";
    // Widened to 64 bits so that the sum of four 32-bit lengths below cannot wrap.
    const uint64_t ftJson = readU32(bytes, 12), ftBin = readU32(bytes, 16);
    const uint64_t btJson = readU32(bytes, 20), btBin = readU32(bytes, 24);
    if (headerBytes + ftJson + ftBin + btJson + btBin > byteLength)
        return "The " + kind + " tables reach beyond its data.";
    Parts parts;
    size_t at = headerBytes;
    // Parses at the current value of `at`, which it captures by reference, so `at` may move on
    // only after the call. A length of 0 succeeds and leaves `into` as it was.
    const auto table = [&](uint64_t length, json &into) -> bool {
        if (length == 0)
            return true;
        const auto parsed =
            vesk::base::parseBoundedJson(std::string_view(reinterpret_cast<const char *>(bytes.data()) + at, size_t(length)));
        // Tables are padded with spaces; some writers pad with zeros.
        std::string_view text(reinterpret_cast<const char *>(bytes.data()) + at, size_t(length));
        std::optional<json> value = parsed;
        // A second attempt without the padding, made only when the text does not parse as it
        // stands.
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
    // The body ends at the stated byteLength and not at the end of the span, so whatever follows
    // this payload stays out of it.
    parts.body = bytes.subspan(at, size_t(byteLength) - at);
    return parts;
}

// A count the feature table states: a whole number from 0 to `maximum`.
std::variant<uint64_t, std::string> featureCount(const Parts &parts, const char *key, uint64_t maximum, const std::string &kind)
{
    // A missing key is an error here, so an optional count has to be looked for first, as
    // batchLengthOf does.
    const auto it = parts.featureTable.find(key);
    if (it == parts.featureTable.end())
        return "The " + kind + " feature table has no " + key + ".";
    // JSON parses -1 as a signed integer and 3.0 as a float, so both are refused.
    if (!it->is_number_integer() || (it->is_number_integer() && !it->is_number_unsigned()))
        return "The " + kind + " feature table gives " + key + " as something other than a count.";
    const uint64_t count = it->get<uint64_t>();
    if (count > maximum)
        return "The " + kind + " states " + std::to_string(count) + " for " + key + ", more than the " + std::to_string(maximum) +
               " this program reads.";
    return count;
}

// Accepts either three numbers in the JSON or a place in the binary. Missing and malformed values
// both give nothing, so callers cannot tell them apart.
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
        // Testing the offset first keeps the subtraction from wrapping; 12 is three floats of 4
        // bytes.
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

std::variant<Property, std::string> featureProperty(const Parts &parts, const char *key, uint64_t count, size_t componentBytes,
                                                    int components, const std::string &kind, const char *defaultType)
{
    const auto it = parts.featureTable.find(key);
    // An absent property is not an error: it comes back as an empty Property, and callers test its
    // data pointer to see whether it was there.
    if (it == parts.featureTable.end())
        return Property{};
    if (!it->is_object() || !it->contains("byteOffset") || !(*it)["byteOffset"].is_number_unsigned())
        return "The " + kind + " property " + key + " does not name a place in the feature table.";
    size_t bytesPer = componentBytes;
    uint32_t componentType = 0;
    // With a defaultType the table may choose the width itself, and that replaces componentBytes.
    // Without one, componentType stays 0 and the width is the one passed in.
    if (defaultType) {
        std::string type = defaultType;
        if (const auto t = it->find("componentType"); t != it->end()) {
            if (!t->is_string())
                return "The " + kind + " property " + key + " gives componentType as something other than a name.";
            type = t->get<std::string>();
        }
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
    // For 10 elements of three 2-byte components this is 10 * 2 * 3 = 60 bytes.
    const uint64_t needed = count * uint64_t(bytesPer) * uint64_t(components); // count is bounded: no overflow
    if (offset > parts.featureBinary.size() || needed > parts.featureBinary.size() - offset)
        return "The " + kind + " property " + key + " of " + std::to_string(count) +
               " elements reaches beyond its feature table.";
    return Property{parts.featureBinary.data() + offset, componentType};
}

// `index` counts floats, not bytes. The value is copied out because the pointer need not be
// aligned for a float.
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

// Widens an id of 1, 2 or 4 bytes according to the codes that featureProperty sets, so the
// property should be read with a defaultType. There is no range check: the index must be below the
// count that the property was read with.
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
    static const std::map<std::string, int> componentBytes = {{"BYTE", 1},           {"UNSIGNED_BYTE", 1}, {"SHORT", 2},
                                                              {"UNSIGNED_SHORT", 2}, {"INT", 4},           {"UNSIGNED_INT", 4},
                                                              {"FLOAT", 4},          {"DOUBLE", 8}};
    static const std::map<std::string, int> typeComponents = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}};
    for (const auto &[name, value] : parts.batchTable.items()) {
        // These two names are set aside in a batch table and hold no values per feature.
        if (name == "extensions" || name == "extras")
            continue;
        // Values that are neither an array nor an object with byteOffset match no branch and pass
        // without a check.
        if (value.is_array()) {
            if (value.size() != batchLength)
                return "The " + kind + " batch table property " + name + " has " + std::to_string(value.size()) +
                       " values for a batch length of " + std::to_string(batchLength) + ".";
        } else if (value.is_object() && value.contains("byteOffset")) {
            // Each field by its type: a number where a name belongs is a
            // layout this program cannot read, not an exception.
            const auto text = [&](const char *key) {
                const auto found = value.find(key);
                return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
            };
            // Reports a wrongly typed field by name. A missing one reads as empty text, is not
            // found in the maps and gets the layout message below.
            for (const char *key : {"componentType", "type"})
                if (const auto found = value.find(key); found != value.end() && !found->is_string())
                    return "The " + kind + " batch table property " + name + " gives " + key + " as something other than a name.";
            const auto c = componentBytes.find(text("componentType"));
            const auto t = typeComponents.find(text("type"));
            if (c == componentBytes.end() || t == typeComponents.end() || !value["byteOffset"].is_number_unsigned())
                return "The " + kind + " batch table property " + name + " has no readable layout.";
            const uint64_t offset = value["byteOffset"].get<uint64_t>();
            // A batch length of 10 with FLOAT and VEC3 needs 10 * 4 * 3 = 120 bytes. batchLengthOf
            // caps the length at 32 bits, so with at most 8 * 4 bytes a feature the product cannot
            // overflow.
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
    // Without a stated length checkBatchTable is not run, so the batch table's properties are then
    // unchecked.
    if (!parts.featureTable.contains("BATCH_LENGTH"))
        return uint64_t(0);
    auto length = featureCount(parts, "BATCH_LENGTH", uint64_t(std::numeric_limits<uint32_t>::max()), kind);
    if (auto *error = std::get_if<std::string>(&length))
        return *error;
    if (auto error = checkBatchTable(parts, std::get<uint64_t>(length), kind))
        return *error;
    return length;
}

// Unfolds a point of the square from -1 to 1 into a unit vector. A negative z marks the lower
// half, whose corners were folded outwards: (0.8, 0.6) has z = -0.4, unfolds to (0.4, 0.2, -0.4)
// and is divided by its length 0.6.
glm::dvec3 octDecode(double x, double y)
{
    glm::dvec3 n(x, y, 1.0 - std::abs(x) - std::abs(y));
    if (n.z < 0.0) {
        // The old x is saved because the next line overwrites it while y still needs it.
        const double ox = n.x;
        n.x = (1.0 - std::abs(n.y)) * (ox >= 0.0 ? 1.0 : -1.0);
        n.y = (1.0 - std::abs(ox)) * (n.y >= 0.0 ? 1.0 : -1.0);
    }
    const double length = glm::length(n);
    // A length that is not above 0, NaN included, gives the z axis in place of a division.
    return length > 0.0 ? n / length : glm::dvec3(0.0, 0.0, 1.0);
}

std::variant<PropertyForms, std::string> featurePropertyForms(const Parts &parts, uint64_t count, PropertyLayout whole,
                                                              PropertyLayout compact, const std::string &kind)
{
    PropertyForms forms;
    // Both forms are read even when the first is present, so a malformed compact form fails the
    // call although the whole one would do. An absent form leaves its Property empty.
    const std::pair<PropertyLayout, Property *> reads[] = {{whole, &forms.whole}, {compact, &forms.compact}};
    for (const auto &[layout, into] : reads) {
        auto read = featureProperty(parts, layout.key, count, layout.componentBytes, layout.components, kind);
        if (auto *error = std::get_if<std::string>(&read))
            return *error;
        *into = std::get<Property>(read);
    }
    return forms;
}

// Positions of a pnts or i3dm: POSITION floats, or POSITION_QUANTIZED
// scaled into the quantized volume.
std::variant<std::vector<glm::dvec3>, std::string> readPositions(const Parts &parts, uint64_t count, const std::string &kind)
{
    auto read = featurePropertyForms(parts, count, {"POSITION", 4, 3}, {"POSITION_QUANTIZED", 2, 3}, kind);
    if (auto *error = std::get_if<std::string>(&read))
        return *error;
    const PropertyForms &forms = std::get<PropertyForms>(read);
    std::vector<glm::dvec3> out;
    // Plain floats win when both forms are present.
    if (const std::byte *p = forms.whole.data) {
        // featureProperty has already found `count` elements in the binary, so this allocation
        // stays in proportion to the payload.
        out.resize(size_t(count));
        for (size_t i = 0; i < count; ++i)
            out[i] = glm::dvec3(floatAt(p, i * 3), floatAt(p, i * 3 + 1), floatAt(p, i * 3 + 2));
        return out;
    }
    if (const std::byte *p = forms.compact.data) {
        const auto offset = globalVec3(parts, "QUANTIZED_VOLUME_OFFSET");
        const auto scale = globalVec3(parts, "QUANTIZED_VOLUME_SCALE");
        if (!offset || !scale)
            return "The " + kind + " has quantized positions without their volume.";
        out.resize(size_t(count));
        // Maps 0 to 65535 onto offset to offset + scale on each axis: with offset 10 and scale 20,
        // 13107 is a fifth of the way and gives 14.
        for (size_t i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k)
                out[i][k] = (*offset)[size_t(k)] + u16At(p, i * 3 + size_t(k)) / 65535.0 * (*scale)[size_t(k)];
        return out;
    }
    return "The " + kind + " has no positions.";
}

std::variant<Elements, std::string> readElements(const Parts &parts, const char *countKey, uint64_t maximum,
                                                 const std::string &kind)
{
    Elements out;
    auto counted = featureCount(parts, countKey, maximum, kind);
    if (auto *error = std::get_if<std::string>(&counted))
        return *error;
    // The count has to be known before readPositions, which sizes its range check and its result
    // by it. On success there are exactly `count` positions.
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

} // namespace vesk::map::tiles::tiles3d

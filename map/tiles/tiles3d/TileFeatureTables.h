#pragma once

// The binary parts shared by the batched (b3dm), instanced (i3dm) and
// point-cloud (pnts) formats: the header split into feature and batch
// tables, and the per-feature values those tables hold. Every reader here
// checks counts, offsets and lengths against the payload before it reads;
// failures are sentences naming the format (`kind`).

#include <glm/vec3.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vesk::map::tiles::tiles3d {

// Little-endian; `at` + 4 must lie within `b`.
uint32_t readU32(std::span<const std::byte> b, size_t at);
bool hasMagic(std::span<const std::byte> b, const char *magic);

// The parts of a b3dm, i3dm or pnts payload after its header.
struct Parts {
    nlohmann::json featureTable = nlohmann::json::object();
    std::span<const std::byte> featureBinary;
    nlohmann::json batchTable = nlohmann::json::object();
    std::span<const std::byte> batchBinary;
    std::span<const std::byte> body; // what follows the tables
};

// Splits a payload with a header of `headerBytes` (28 or 32) whose table
// lengths start at byte 12; `kind` names the format in sentences.
std::variant<Parts, std::string> splitPayload(std::span<const std::byte> bytes, size_t headerBytes, const std::string &kind);

// A count the feature table states: a whole number from 0 to `maximum`.
std::variant<uint64_t, std::string> featureCount(const Parts &parts, const char *key, uint64_t maximum, const std::string &kind);

std::optional<std::array<double, 3>> globalVec3(const Parts &parts, const char *key);

// A per-feature property in the feature table's binary body: absent, its
// bytes (count elements of `elementBytes`), or the sentence for a property
// that does not fit.
struct Property {
    const std::byte *data = nullptr;
    uint32_t componentType = 0;
};
std::variant<Property, std::string> featureProperty(const Parts &parts, const char *key, uint64_t count, size_t componentBytes,
                                                    int components, const std::string &kind, const char *defaultType = nullptr);

// A property stored whole or in a compact form (positions or quantized
// positions, normals or oct-encoded normals): each form's key, the bytes of
// one component and the components of an element. Both forms are read; the
// whole form's sentence comes first when either does not fit.
struct PropertyLayout {
    const char *key;
    size_t componentBytes;
    int components;
};
struct PropertyForms {
    Property whole;
    Property compact;
};
std::variant<PropertyForms, std::string> featurePropertyForms(const Parts &parts, uint64_t count, PropertyLayout whole,
                                                              PropertyLayout compact, const std::string &kind);

float floatAt(const std::byte *p, size_t index);
uint16_t u16At(const std::byte *p, size_t index);
// A batch id of one, two or four bytes.
uint32_t idAt(const Property &p, size_t index);

// Checks a batch table against the batch length: JSON arrays of that
// length, binary properties inside the binary body.
std::optional<std::string> checkBatchTable(const Parts &parts, uint64_t batchLength, const std::string &kind);

// The batch length the feature table states (0 when absent), checked.
std::variant<uint64_t, std::string> batchLengthOf(const Parts &parts, const std::string &kind);

// A unit normal from two octahedron-encoded components in -1 … 1.
glm::dvec3 octDecode(double x, double y);

// Positions of a pnts or i3dm: POSITION floats, or POSITION_QUANTIZED
// scaled into the quantized volume.
std::variant<std::vector<glm::dvec3>, std::string> readPositions(const Parts &parts, uint64_t count, const std::string &kind);

// What pnts and i3dm share: the element count under `countKey` (at most
// `maximum`), the checked batch length and the positions.
struct Elements {
    uint64_t count = 0;
    uint64_t batchLength = 0;
    std::vector<glm::dvec3> positions;
};
std::variant<Elements, std::string> readElements(const Parts &parts, const char *countKey, uint64_t maximum,
                                                 const std::string &kind);

} // namespace vesk::map::tiles::tiles3d

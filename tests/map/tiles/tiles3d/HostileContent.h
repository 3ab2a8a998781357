#pragma once

// Hostile 3D Tiles content, each file a few hundred bytes, made by the
// tests that refuse it and by the fuzzing seeds (tests/fuzz): an embedded
// image whose view lies far past its buffer, JSON fields of the wrong type,
// composites and several contents whose models add up past one tile's
// bounds, a node graph whose shared children make 2^depth paths, a
// required extension without a name. Header only, needing nlohmann json
// alone, so the fuzzing build (without Qt) uses it too.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vesk::test::hostile {

using nlohmann::json;

inline std::string le32(uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return out;
}

inline std::string padTo(std::string s, char pad, size_t to)
{
    while (s.size() % to)
        s.push_back(pad);
    return s;
}

// A glb of the given JSON and binary chunk.
inline std::string glb(const json &document, std::string bin = {})
{
    const std::string text = padTo(document.dump(), ' ', 4);
    bin = padTo(std::move(bin), '\0', 4);
    std::string out = "glTF" + le32(2) + le32(uint32_t(12 + 8 + text.size() + (bin.empty() ? 0 : 8 + bin.size())));
    out += le32(uint32_t(text.size())) + "JSON" + text;
    if (!bin.empty())
        out += le32(uint32_t(bin.size())) + std::string("BIN\0", 4) + bin;
    return out;
}

// One triangle (positions only) as the JSON of a glb and its binary chunk,
// under the one node of the one scene.
inline json triangleDocument()
{
    return {{"asset", {{"version", "2.0"}}},
            {"scenes", {{{"nodes", {0}}}}},
            {"nodes", {{{"mesh", 0}}}},
            {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}}}}}}}}},
            {"buffers", {{{"byteLength", 36}}}},
            {"bufferViews", {{{"buffer", 0}, {"byteLength", 36}}}},
            {"accessors",
             {{{"bufferView", 0},
               {"componentType", 5126},
               {"count", 3},
               {"type", "VEC3"},
               {"min", {0, 0, 0}},
               {"max", {50, 50, 0}}}}}};
}

inline std::string triangleBinary()
{
    const float p[9] = {0, 0, 0, 50, 0, 0, 0, 50, 0};
    return std::string(reinterpret_cast<const char *>(p), sizeof p);
}

inline std::string triangleGlb() { return glb(triangleDocument(), triangleBinary()); }

// A textured model whose PNG image lies in a view at `byteOffset` over a
// one-byte buffer.
inline std::string imageViewPastItsBuffer(uint64_t byteOffset = uint64_t(1) << 31)
{
    const json doc = {{"asset", {{"version", "2.0"}}},
                      {"images", {{{"bufferView", 0}, {"mimeType", "image/png"}}}},
                      {"textures", {{{"source", 0}}}},
                      {"buffers", {{{"byteLength", 1}}}},
                      {"bufferViews", {{{"buffer", 0}, {"byteOffset", byteOffset}, {"byteLength", 64}}}}};
    return glb(doc, std::string(1, '\x89'));
}

// A 28-byte header format (b3dm, pnts) around its tables and body.
inline std::string tile28(const char *magic, const json &featureTable, const std::string &featureBinary,
                          const std::string &body = {}, const json &batchTable = nullptr, const std::string &batchBinary = {})
{
    const std::string ft = padTo(featureTable.dump(), ' ', 8);
    const std::string fb = padTo(featureBinary, '\0', 8);
    const std::string bt = batchTable.is_null() ? std::string() : padTo(batchTable.dump(), ' ', 8);
    const std::string bb = padTo(batchBinary, '\0', 8);
    const size_t length = 28 + ft.size() + fb.size() + bt.size() + bb.size() + body.size();
    return std::string(magic, 4) + le32(1) + le32(uint32_t(length)) + le32(uint32_t(ft.size())) + le32(uint32_t(fb.size())) +
           le32(uint32_t(bt.size())) + le32(uint32_t(bb.size())) + ft + fb + bt + bb + body;
}

// A b3dm whose batch table property gives `key` ("componentType" or
// "type") as a number.
inline std::string batchTableFieldAsNumber(const char *key)
{
    json property = {{"byteOffset", 0}, {"componentType", "FLOAT"}, {"type", "SCALAR"}};
    property[key] = 5126;
    return tile28("b3dm", {{"BATCH_LENGTH", 1}}, "", triangleGlb(), {{"height", property}}, std::string(8, '\0'));
}

// A glb whose meshopt buffer gives "fallback" as a number.
inline std::string fallbackAsNumber()
{
    json doc = triangleDocument();
    doc["buffers"].push_back({{"byteLength", 16}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", 1}}}}}});
    return glb(doc, triangleBinary());
}

// A glb that holds, besides its triangle, a meshopt fallback buffer of
// `bytes` (stated only: its zeros are made by the reader).
inline std::string glbWithFallback(uint64_t bytes)
{
    json doc = triangleDocument();
    doc["buffers"].push_back({{"byteLength", bytes}, {"extensions", {{"EXT_meshopt_compression", {{"fallback", true}}}}}});
    doc["extensionsUsed"] = {"EXT_meshopt_compression"};
    return glb(doc, triangleBinary());
}

// A composite of `inner`, each padded to 8 bytes with its byteLength (at
// byte 8 in every format) counting the padding, as composites lay them.
inline std::string composite(const std::vector<std::string> &inner)
{
    std::string body;
    for (const std::string &tile : inner) {
        std::string padded = padTo(tile, '\0', 8);
        if (padded.size() >= 12)
            padded.replace(8, 4, le32(uint32_t(padded.size())));
        body += padded;
    }
    return "cmpt" + le32(1) + le32(uint32_t(16 + body.size())) + le32(uint32_t(inner.size())) + body;
}

// An instanced model of `count` instances of the triangle, in a row.
inline std::string i3dm(uint32_t count)
{
    std::string positions;
    for (uint32_t i = 0; i < count; ++i) {
        const float p[3] = {float(i) * 100.0f, 0, 0};
        positions.append(reinterpret_cast<const char *>(p), sizeof p);
    }
    const std::string ft = padTo(json{{"INSTANCES_LENGTH", count}, {"POSITION", {{"byteOffset", 0}}}}.dump(), ' ', 8);
    const std::string fb = padTo(positions, '\0', 8);
    const std::string body = triangleGlb();
    const size_t length = 32 + ft.size() + fb.size() + body.size();
    return "i3dm" + le32(1) + le32(uint32_t(length)) + le32(uint32_t(ft.size())) + le32(uint32_t(fb.size())) + le32(0) + le32(0) +
           le32(1) + ft + fb + body;
}

// Nodes 0 … depth, each listing the next twice; the last draws the
// triangle, along 2^depth paths.
inline std::string sharedChildren(int depth)
{
    json doc = triangleDocument();
    json nodes = json::array();
    for (int i = 0; i < depth; ++i)
        nodes.push_back({{"children", {i + 1, i + 1}}});
    nodes.push_back({{"mesh", 0}});
    doc["nodes"] = nodes;
    return glb(doc, triangleBinary());
}

// A glb that requires an extension whose name is empty.
inline std::string namelessRequiredExtension()
{
    json doc = triangleDocument();
    doc["extensionsUsed"] = {""};
    doc["extensionsRequired"] = {""};
    return glb(doc, triangleBinary());
}

// A binary subtree of a one-level scheme whose `contents` content
// availabilities all read the one bitstream of its binary body.
inline std::string subtreeSharingOneBitstream(size_t contents, size_t bitstreamBytes)
{
    json availability = json::array();
    for (size_t i = 0; i < contents; ++i)
        availability.push_back({{"bitstream", 0}});
    const json doc = {{"buffers", {{{"byteLength", bitstreamBytes}}}},
                      {"bufferViews", {{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", bitstreamBytes}}}},
                      {"tileAvailability", {{"constant", 1}}},
                      {"childSubtreeAvailability", {{"constant", 0}}},
                      {"contentAvailability", availability}};
    const std::string text = padTo(doc.dump(), ' ', 8);
    const std::string binary(padTo(std::string(bitstreamBytes, '\xFF'), '\0', 8));
    std::string out = "subt" + le32(1);
    const uint64_t lengths[2] = {text.size(), binary.size()};
    out.append(reinterpret_cast<const char *>(lengths), sizeof lengths);
    return out + text + binary;
}

} // namespace vesk::test::hostile

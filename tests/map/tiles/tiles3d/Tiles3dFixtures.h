#pragma once

// The tile content fixtures written by outside tools (glTF Transform and
// 3d-tiles-tools, pinned under tests/reference/tiles3d): made once per test
// program into a temporary folder; see make-fixtures.mjs for what each
// file holds.

#include "tests/support/GlbFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// The folder of fixtures; nothing when node or the pinned packages are
// missing (the caller then ends its test with VESK_MISSING_TOOL).
inline std::optional<std::filesystem::path> tiles3dFixtures()
{
    static const std::optional<std::filesystem::path> folder = []() -> std::optional<std::filesystem::path> {
        const auto reference = sourceDir() / "tests" / "reference" / "tiles3d";
        if (!haveProgram("node") || !std::filesystem::exists(reference / "node_modules" / "3d-tiles-tools" / "package.json"))
            return std::nullopt;
        const auto out = makeTempDir("tiles3d-fixtures");
        std::string log;
        if (runCommand("cd " + shellQuote(reference.string()) + " && node make-fixtures.mjs " + shellQuote(out.string()) +
                           " 2>&1",
                       &log) != 0)
            return std::nullopt;
        return out;
    }();
    return folder;
}

inline std::vector<std::byte> readBytes(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto *p = reinterpret_cast<const std::byte *>(text.data());
    return std::vector<std::byte>(p, p + text.size());
}

// `s` padded with `pad` to a multiple of `to` bytes.
inline std::string paddedTo(std::string s, char pad, size_t to = 8)
{
    while (s.size() % to)
        s.push_back(pad);
    return s;
}

// A glb of the given JSON and binary chunk.
inline std::string glbOfJson(const nlohmann::json &document, std::string bin)
{
    const std::string text = paddedTo(document.dump(), ' ', 4);
    bin = paddedTo(std::move(bin), '\0', 4);
    std::string out = "glTF" + u32(2) + u32(uint32_t(12 + 8 + text.size() + (bin.empty() ? 0 : 8 + bin.size())));
    out += u32(uint32_t(text.size())) + "JSON" + text;
    if (!bin.empty())
        out += u32(uint32_t(bin.size())) + std::string("BIN\0", 4) + bin;
    return out;
}

// A textured triangle whose only image is KTX2 (through
// KHR_texture_basisu), listing the extension as required or only as used.
inline std::string ktx2TexturedGlb(bool required)
{
    using nlohmann::json;
    const float numbers[15] = {0, 0, 0, 100, 0, 0, 0, 0, -100, 0, 0, 1, 0, 0, 1};
    std::string bin(reinterpret_cast<const char *>(numbers), sizeof numbers);
    bin += paddedTo(std::string("\xABKTX 20\xBB\r\n\x1A\n", 12), '\0', 4);
    json doc = {{"asset", {{"version", "2.0"}}},
                {"scenes", {{{"nodes", {0}}}}},
                {"nodes", {{{"mesh", 0}}}},
                {"meshes", {{{"primitives", {{{"attributes", {{"POSITION", 0}, {"TEXCOORD_0", 1}}}, {"material", 0}}}}}}},
                {"materials", {{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}}},
                {"textures", {{{"extensions", {{"KHR_texture_basisu", {{"source", 0}}}}}}}},
                {"images", {{{"bufferView", 2}, {"mimeType", "image/ktx2"}}}},
                {"buffers", {{{"byteLength", bin.size()}}}},
                {"bufferViews",
                 {{{"buffer", 0}, {"byteLength", 36}},
                  {{"buffer", 0}, {"byteOffset", 36}, {"byteLength", 24}},
                  {{"buffer", 0}, {"byteOffset", 60}, {"byteLength", 12}}}},
                {"accessors",
                 {{{"bufferView", 0}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}},
                  {{"bufferView", 1}, {"componentType", 5126}, {"count", 3}, {"type", "VEC2"}}}},
                {"extensionsUsed", {"KHR_texture_basisu"}}};
    if (required)
        doc["extensionsRequired"] = {"KHR_texture_basisu"};
    return glbOfJson(doc, bin);
}

} // namespace vesk::test

#pragma once

// The tile content fixtures written by outside tools (glTF Transform and
// 3d-tiles-tools, pinned under tests/reference/tiles3d): made once per test
// program into a temporary folder; see make-fixtures.mjs for what each
// file holds.

#include "tests/support/TestEnvironment.h"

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
        if (runCommand("cd " + shellQuote(reference.string()) + " && node make-fixtures.mjs " + shellQuote(out.string()) + " 2>&1",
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

} // namespace vesk::test

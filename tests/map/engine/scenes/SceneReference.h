#pragma once

#include "tests/geo/ReferenceTools.h"
#include "tests/support/TestEnvironment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The pinned npm libraries the 3D scene tests compare against.
namespace vesk::map::engine::test {

inline std::filesystem::path sceneReferenceFolder() { return vesk::test::sourceDir() / "tests" / "reference" / "scenes"; }

inline bool haveScenePackage(const std::string &name)
{
    return vesk::test::haveProgram("node") &&
           std::filesystem::exists(sceneReferenceFolder() / "node_modules" / name / "package.json");
}

// Runs one of the folder's scripts with one case a line on its input.
inline std::optional<std::vector<std::string>> runSceneScript(const std::string &script, const std::vector<std::string> &lines)
{
    return vesk::geo::test::runWithInput("node '" + (sceneReferenceFolder() / script).string() + "'", lines);
}

} // namespace vesk::map::engine::test

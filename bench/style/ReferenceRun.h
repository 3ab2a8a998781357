#pragma once

// Running the reference JavaScript side of a benchmark: node scripts kept in
// tests/reference/style, given files written to a scratch folder.

#include <filesystem>
#include <optional>
#include <string>

namespace vesk::bench {

std::filesystem::path referenceDir();
// A fresh scratch folder under the system's temporary folder.
std::filesystem::path scratchDir(const std::string &name);
// Runs `node script args...`; the standard output when it exits with 0,
// nothing (and a note on stderr) when node or the packages are missing.
std::optional<std::string> runNode(const std::string &script, const std::string &arguments);
std::string shellQuoted(const std::string &text);

} // namespace vesk::bench

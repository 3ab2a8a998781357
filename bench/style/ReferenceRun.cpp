/*
 * Runs a node script through the shell and hands back what it printed, for benchmarks that compare
 * themselves with JavaScript. A caller writes its input into a scratch folder, quotes the path for
 * the shell and passes it as an argument. Each failure ends in a note on stderr and an empty
 * result, so a benchmark can go on without its ratio.
 */
#include "bench/style/ReferenceRun.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::bench {

std::filesystem::path referenceDir() { return std::filesystem::path(VESK_SOURCE_DIR) / "tests/reference/style"; }

std::filesystem::path scratchDir(const std::string &name)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vesk-bench-" + name + "-" + std::to_string(getpid()));
    // The process id keeps concurrent runs apart, but ids get reused, so leftovers of an earlier
    // run are cleared first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A single quote cannot stand inside single quotes, so each one closes the string, adds an escaped
// quote and opens it again: a'b becomes 'a'\''b'.
std::string shellQuoted(const std::string &text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The arguments go into the command line as they are, so the caller must quote each one that needs
// it with shellQuoted().
std::optional<std::string> runNode(const std::string &script, const std::string &arguments)
{
    if (!std::filesystem::exists(referenceDir() / "node_modules")) {
        std::cerr << "reference packages missing (run scripts/setup); no ratio against JavaScript\n";
        return std::nullopt;
    }
    const std::string command = "node " + shellQuoted((referenceDir() / script).string()) + " " + arguments;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        std::cerr << "node could not be started; no ratio against JavaScript\n";
        return std::nullopt;
    }
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = pclose(pipe);
    // popen starts a shell, so a missing node shows up here as a nonzero exit status, not as a
    // null pipe above.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "the reference run failed; no ratio against JavaScript\n" << output << "\n";
        return std::nullopt;
    }
    return output;
}

} // namespace vesk::bench

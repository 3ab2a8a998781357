/*
 * Gives a test program a throwaway home folder, with file, shell and process helpers beside it.
 * The first call of testHome() creates the folder and redirects the environment, so it must come
 * before code that reads HOME, the XDG folders or the VESK_ addresses. Temporary folders go below
 * that home and are removed with it at exit. Program lookup goes through runCommand(), whose exit
 * status carries the answer.
 */
#include "tests/support/TestEnvironment.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::test {
namespace {

std::filesystem::path makeHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        std::abort();
    std::filesystem::path home(pattern);
    for (const char *sub : {"config", "data", "cache", "runtime"})
        std::filesystem::create_directories(home / sub);
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    // The globe's public services on a closed loopback port: no test reaches out.
    setenv("VESK_TERRAIN_URL", "http://127.0.0.1:9/{z}/{x}/{y}.webp", 0);
    // The 0 keeps a value already set by the caller, unlike the folders above.
    setenv("VESK_OPENFREEMAP_URL", "http://127.0.0.1:9/planet", 0);
    // The default basemap's host too, so a window's first picture asks no
    // name server for it.
    setenv("VESK_PROVIDER_HOSTS", "basemap.nationalmap.gov=http://127.0.0.1:9", 0);
    // The account service likewise.
    setenv("VESK_API_BASE", "http://127.0.0.1:9", 0);
    return home;
}

struct HomeRemover {
    ~HomeRemover()
    {
        if (!getenv("VESK_KEEP_TEST_HOME")) {
            // With an error code, a failed removal does not throw out of the destructor.
            std::error_code ec;
            std::filesystem::remove_all(testHome(), ec);
        }
    }
};

} // namespace

const std::filesystem::path &testHome()
{
    static const std::filesystem::path home = makeHome();
    // Constructed after home, so destroyed before it: the destructor can still read the path
    // through testHome().
    static HomeRemover remover;
    return home;
}

std::filesystem::path makeTempDir(const std::string &prefix)
{
    // One counter serves all prefixes and threads: "t" then "a" give t-1 and a-2.
    static std::atomic<int> counter{0};
    auto dir = testHome() / "tmp" / (prefix + "-" + std::to_string(++counter));
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path buildDir() { return VESK_BUILD_DIR; }
std::filesystem::path sourceDir() { return VESK_SOURCE_DIR; }

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path &path, const std::string &bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string shellQuote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quoting closes, adds \' and reopens:
        // it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string xvfbRun(const std::string &screen)
{
    return shellQuote(VESK_SOURCE_DIR "/tests/support/xvfb-session") + " " + shellQuote(screen) + " ";
}

int runCommand(const std::string &command, std::string *out)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buffer{};
    std::string text;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        text.append(buffer.data(), n);
    int status = pclose(pipe);
    if (out)
        *out = std::move(text);
    if (status == -1)
        return -1;
    // A shell killed by a signal gives 128 plus the signal number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool haveProgram(const std::string &name) { return runCommand("command -v '" + name + "' >/dev/null 2>&1") == 0; }

bool toolsRequired()
{
    // Unset, empty and "0" all mean not required.
    const char *value = std::getenv("VESK_REQUIRE_TOOLS");
    return value && *value && std::string(value) != "0";
}

} // namespace vesk::test

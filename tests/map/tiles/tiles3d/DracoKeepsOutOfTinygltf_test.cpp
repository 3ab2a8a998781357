// Debian's shared libdraco exports a tinygltf of its own; a program that
// loads it before libtinygltf reads glTF through the wrong copy (a failed
// load's error text comes out corrupted). Draco is linked from its static
// archive without its tinygltf object: no program in the build tree loads
// libdraco.so or defines a tinygltf function of its own, and a failed load
// here says what tinygltf says.
#include "map/tiles/gltf/GltfReader.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <string>
#include <tiny_gltf.h>
#include <vector>

namespace {

std::string commandOutput(const std::string &command)
{
    std::string out;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

bool isElfProgram(const std::filesystem::path &file)
{
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error || !std::filesystem::is_regular_file(status) ||
        (status.permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none)
        return false;
    const std::string name = file.filename().string();
    if (name.find(".so") != std::string::npos)
        return false;
    char magic[4] = {};
    std::ifstream(file, std::ios::binary).read(magic, 4);
    return std::memcmp(magic,
                       "\x7f"
                       "ELF",
                       4) == 0;
}

std::string quoted(const std::filesystem::path &p) { return "'" + p.string() + "'"; }

} // namespace

TEST(DracoKeepsOutOfTinygltf, ThisProgramLoadsNoDracoAndTinygltfSpeaksForItself)
{
    std::vector<std::string> loaded;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            static_cast<std::vector<std::string> *>(out)->push_back(info->dlpi_name ? info->dlpi_name : "");
            return 0;
        },
        &loaded);
    bool tinygltf = false;
    for (const std::string &name : loaded) {
        EXPECT_EQ(name.find("libdraco"), std::string::npos) << name;
        tinygltf = tinygltf || name.find("libtinygltf") != std::string::npos;
    }
    EXPECT_TRUE(tinygltf);

    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string error, warning;
    const std::string text = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":4,"uri":"missing.bin"}]})";
    EXPECT_FALSE(loader.LoadASCIIFromString(&model, &error, &warning, text.data(), unsigned(text.size()), "/nonexistent"));
    EXPECT_EQ(error, "File not found : missing.bin\n");

    // And the program's own reader, which decodes Draco, still reads.
    const auto read = vesk::map::tiles::readGltf(std::as_bytes(std::span(text.data(), text.size())));
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), "The glTF model names the file missing.bin, which could not be fetched.");
}

TEST(DracoKeepsOutOfTinygltf, NoProgramOfTheBuildLoadsDracoOrCarriesItsTinygltf)
{
    VESK_REQUIRE_PROGRAM("readelf", "binutils");
    VESK_REQUIRE_PROGRAM("nm", "binutils");
    size_t checked = 0;
    bool sawThisProgram = false;
    for (auto it = std::filesystem::recursive_directory_iterator(VESK_BUILD_DIR,
                                                                 std::filesystem::directory_options::skip_permission_denied);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == "CMakeFiles" || it->path().filename() == "_deps") {
            it.disable_recursion_pending();
            continue;
        }
        if (!isElfProgram(it->path()))
            continue;
        const std::string needed = commandOutput("readelf -d " + quoted(it->path()) + " 2>/dev/null | grep NEEDED");
        if (needed.find("libtinygltf") == std::string::npos)
            continue;
        ++checked;
        sawThisProgram = sawThisProgram || it->path().filename() == "test_map_tiles_tiles3d_DracoKeepsOutOfTinygltf_test";
        EXPECT_EQ(needed.find("libdraco"), std::string::npos) << it->path();
        // A tinygltf function (not an inline copy from its header) defined
        // in the program and exported would stand in for libtinygltf's.
        const std::string own =
            commandOutput("nm -D --defined-only -C " + quoted(it->path()) + " 2>/dev/null | grep ' T tinygltf::' | head -3");
        EXPECT_EQ(own, "") << it->path();
    }
    EXPECT_TRUE(sawThisProgram);
    EXPECT_GT(checked, 1u);
}

// The OpenGL check at start: a driver below 4.1 hands over to a software
// copy of the program; no usable OpenGL at all ends the run with 1.
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

fs::path freshHome()
{
    auto home = vesk::test::makeTempDir("home");
    for (const char *sub : {"config", "data", "cache"})
        fs::create_directories(home / sub);
    return home;
}

std::string homeEnv(const fs::path &home)
{
    return "HOME='" + home.string() + "' XDG_CONFIG_HOME='" + (home / "config").string() + "' XDG_DATA_HOME='" +
           (home / "data").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() + "' VESK_NO_SUPERVISOR=1";
}

std::string logOf(const fs::path &home)
{
    return vesk::test::readFile(home / "data" / "QUORVALE" / "VESKGIS" / "veskgis.log");
}

TEST(OpenGlProbeE2E, OldDriverStartsASoftwareCopyAndEndsWithZero)
{
    const auto home = freshHome();
    // Our own X server, so the copy started here ends with it.
    const std::string script =
        "cd '" + home.string() + "' && " + homeEnv(home) +
        " MESA_GL_VERSION_OVERRIDE=4.0 '" VESK_PROGRAM "' --shot r.png --shot-delay 0; echo parent=$?; "
        "for i in 1 2 3 4 5 6 7 8 9 10; do "
        "  for p in $(pgrep -x VESKGIS); do "
        "    if tr '\\0' '\\n' < /proc/$p/environ | grep -qx QT_OPENGL=software && "
        "       tr '\\0' '\\n' < /proc/$p/environ | grep -qx LIBGL_ALWAYS_SOFTWARE=1 && "
        "       tr '\\0' '\\n' < /proc/$p/environ | grep -q HOME='" + home.string() + "'; then "
        "      echo software-copy; kill $p; exit 0; fi; done; sleep 0.3; done";
    std::string out;
    vesk::test::runCommand("xvfb-run -a -s '-screen 0 1280x1024x24' bash -c \"$(cat <<'EOS'\n" + script +
                               "\nEOS\n)\" 2>&1",
                           &out);
    EXPECT_NE(out.find("parent=0"), std::string::npos) << out;
    EXPECT_NE(out.find("software-copy"), std::string::npos) << out;
    EXPECT_NE(logOf(home).find(" warning the graphics driver offers less than OpenGL 4.1; restarting with software "
                               "OpenGL\n"),
              std::string::npos)
        << logOf(home);
}

TEST(OpenGlProbeE2E, NoUsableOpenGlEndsWithOne)
{
    const auto home = freshHome();
    std::string out;
    const int code = vesk::test::runCommand(
        "cd '" + home.string() + "' && " + homeEnv(home) +
            " QT_OPENGL=software QT_XCB_GL_INTEGRATION=none xvfb-run -a '" VESK_PROGRAM "' --shot n.png 2>&1",
        &out);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(logOf(home).find(" critical VESK Dididovevov needs OpenGL 4.1; the graphics driver offered no usable "
                               "OpenGL\n"),
              std::string::npos)
        << logOf(home);
    EXPECT_FALSE(fs::exists(home / "n.png"));
}

} // namespace

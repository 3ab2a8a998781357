// The OpenGL check at start: a driver below 4.1 hands over to a software run
// of the program in the same process; no usable OpenGL at all ends the run
// with 1.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string homeEnv(const fs::path &home)
{
    return "HOME='" + home.string() + "' XDG_CONFIG_HOME='" + (home / "config").string() + "' XDG_DATA_HOME='" +
           (home / "data").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() + "' VESK_NO_SUPERVISOR=1";
}

std::string logOf(const fs::path &home) { return vesk::test::readFile(vesk::test::programDataFolder(home) / "veskgis.log"); }

TEST(OpenGlProbeE2E, OldDriverRunsOnSoftwareInTheSameProcess)
{
    const auto home = vesk::test::freshProgramHome();
    // The caller waits for the real run: its picture exists when it returns,
    // and no copy of the program is left behind.
    const std::string script = "cd '" + home.string() + "' && " + homeEnv(home) +
                               " MESA_GL_VERSION_OVERRIDE=4.0 '" VESK_PROGRAM
                               "' --shot r.png --shot-delay 0 --shot-size 320x240; "
                               "echo parent=$?; test -s r.png && echo picture; "
                               "for p in $(pgrep -x VESKGIS); do "
                               "  tr '\\0' '\\n' < /proc/$p/environ 2>/dev/null | grep -qx HOME='" +
                               home.string() +
                               "' && echo left-behind; "
                               "done; true";
    std::string out;
    vesk::test::runCommand(vesk::test::xvfbRun("1280x1024x24") + "bash -c \"$(cat <<'EOS'\n" + script + "\nEOS\n)\" 2>&1", &out);
    EXPECT_NE(out.find("parent=0"), std::string::npos) << out;
    EXPECT_NE(out.find("picture"), std::string::npos) << out;
    EXPECT_EQ(out.find("left-behind"), std::string::npos) << out;
    EXPECT_NE(logOf(home).find(" warning the graphics driver offers less than OpenGL 4.1; restarting with software "
                               "OpenGL\n"),
              std::string::npos)
        << logOf(home);
}

// A driver below 4.1 under different conditions: whether the process goes
// on as a software run, and what its environment then holds of the renderer
// and supervisor variables (a supervised run stays supervised: its
// supervisor still waits for the same process).
TEST(OpenGlProbeE2E, SoftwareRunOnlyWhenItCanHelp)
{
    struct Case {
        const char *name;
        std::string env;
        bool relaunched;
        std::vector<std::string> runEnv; // the software run's renderer and supervisor variables, in this order
    };
    const Case cases[] = {
        {"other_letter_case_is_not_software", "QT_OPENGL=Software", true, {"LIBGL_ALWAYS_SOFTWARE=1", "QT_OPENGL=software"}},
        {"restarted_run_stays_supervised",
         "VESK_SUPERVISED=1 VESK_RECOVERED=hang",
         true,
         {"LIBGL_ALWAYS_SOFTWARE=1", "QT_OPENGL=software", "VESK_RECOVERED=hang", "VESK_SUPERVISED=1"}},
        {"already_software_goes_on", "QT_OPENGL=software", false, {}},
        {"no_software_library_goes_on", "VESK_SOFTWARE_GL_LIBRARY=/nonexistent/swrast_dri.so", false, {}},
    };
    for (const auto &c : cases) {
        const auto home = vesk::test::freshProgramHome();
        const std::string log = (home / "data" / "QUORVALE" / "VESKGIS" / "veskgis.log").string();
        // The run goes past the probe when it reaches the options ("the download
        // did not start" is logged then); its environment is read from the
        // same process the shell started.
        const std::string script =
            "cd '" + home.string() + "' || exit 1; " + homeEnv(home) + " MESA_GL_VERSION_OVERRIDE=4.0 " + c.env + " '" +
            VESK_PROGRAM "' --shot r.png --shot-delay 0 --download-area none & pid=$!; "
                         "for i in $(seq 150); do kill -0 $pid 2>/dev/null || break; "
                         "  grep -q 'the download did not start' '" +
            log +
            "' 2>/dev/null && break; sleep 0.2; done; "
            "if kill -0 $pid 2>/dev/null; then echo reached; "
            "  tr '\\0' '\\n' < /proc/$pid/environ | grep -E '^(LIBGL_ALWAYS_SOFTWARE|QT_OPENGL|VESK_SUPERVISED|"
            "VESK_RECOVERED)=' | sort | sed 's/^/run-env /'; kill $pid; wait $pid; "
            "else wait $pid; echo ended=$?; fi";
        std::string out;
        vesk::test::runCommand(vesk::test::xvfbRun("1280x1024x24") + "bash -c \"$(cat <<'EOS'\n" + script + "\nEOS\n)\" 2>&1",
                               &out);
        const std::string relaunched = " warning the graphics driver offers less than OpenGL 4.1; restarting with "
                                       "software OpenGL\n";
        EXPECT_NE(out.find("reached"), std::string::npos) << c.name << "\n" << out << logOf(home);
        if (c.relaunched) {
            std::string expected;
            for (const auto &line : c.runEnv)
                expected += "run-env " + line + "\n";
            EXPECT_NE(out.find("reached\n" + expected), std::string::npos) << c.name << "\n" << out;
            EXPECT_NE(logOf(home).find(relaunched), std::string::npos) << c.name << "\n" << logOf(home);
        } else {
            EXPECT_EQ(logOf(home).find(relaunched), std::string::npos) << c.name << "\n" << logOf(home);
        }
    }
}

TEST(OpenGlProbeE2E, NoUsableOpenGlEndsWithOne)
{
    const auto home = vesk::test::freshProgramHome();
    std::string out;
    const int code = vesk::test::runCommand("cd '" + home.string() + "' && " + homeEnv(home) +
                                                " QT_OPENGL=software QT_XCB_GL_INTEGRATION=none " +
                                                vesk::test::xvfbRun("1280x1024x24") + "'" VESK_PROGRAM "' --shot n.png 2>&1",
                                            &out);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(logOf(home).find(" critical VESK Dididovevov needs OpenGL 4.1; the graphics driver offered no usable "
                               "OpenGL\n"),
              std::string::npos)
        << logOf(home);
    EXPECT_FALSE(fs::exists(home / "n.png"));
}

} // namespace

// A normal (not picture-mode) start after a restart by the supervisor: the
// restart notice reaches the log at once.
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(NormalRunE2E, RestartNoticeIsLoggedAtStart)
{
    const auto home = vesk::test::makeTempDir("home");
    for (const char *sub : {"config", "data", "cache"})
        fs::create_directories(home / sub);
    const fs::path log = home / "data" / "QUORVALE" / "VESKGIS" / "veskgis.log";
    const std::string env = "HOME='" + home.string() + "' XDG_CONFIG_HOME='" + (home / "config").string() + "' XDG_DATA_HOME='" +
                            (home / "data").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() +
                            "' VESK_SUPERVISED=1 VESK_RECOVERED=hang VESK_NO_WATCHDOG=1 VESK_NO_UPDATE=1 "
                            "VESK_NO_START_LOCATION=1 LIBGL_ALWAYS_SOFTWARE=1";
    // Start the window, wait until the notice is in the log (at most 20 s), then stop it.
    const std::string script = "cd '" + home.string() + "' && " + env +
                               " '" VESK_PROGRAM "' & pid=$!; "
                               "for i in $(seq 100); do grep -q 'stopped responding' '" +
                               log.string() +
                               "' 2>/dev/null && break; sleep 0.2; done; "
                               "sleep 0.5; kill $pid; wait $pid; true";
    std::string out;
    vesk::test::runCommand(vesk::test::xvfbRun("1280x1024x24") + "bash -c \"$(cat <<'EOS'\n" + script + "\nEOS\n)\" 2>&1", &out);
    const std::string text = vesk::test::readFile(log);
    EXPECT_NE(text.find(" warning VESK Dididovevov stopped responding and was restarted. The last saved session "
                        "was restored.\n"),
              std::string::npos)
        << text << out;
}

// One program per user: a second start hands its point link to the running
// window over the user's local socket and ends with 0; the running window
// flies there; only the first writes the session, once, when it closes. A
// socket and lock left by a program that died do not stop the first start.
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QSettings>
#include <QString>
#include <QSysInfo>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(SingleInstanceE2E, ASecondStartHandsItsLinkToTheRunningWindow)
{
    const auto home = vesk::test::makeTempDir("single-home");
    for (const char *sub : {"config", "data", "cache", "run"})
        fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path data = home / "data" / "QUORVALE" / "VESKGIS";
    // The program's folder in the runtime folder is named after its data folder.
    const fs::path folder =
        home / "run" /
        ("veskgis-" + QCryptographicHash::hash(QByteArray::fromStdString(data.string()), QCryptographicHash::Sha1)
                          .toHex()
                          .left(16)
                          .toStdString());
    // Left by a program that died: a lock naming a process that is gone and
    // a socket nobody listens on.
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    vesk::test::writeFile(folder / "instance.lock", "999999\nVESKGIS\n" + QSysInfo::machineHostName().toStdString() + "\n");
    vesk::test::writeFile(folder / "instance", "");
    const fs::path session = data / "session.veskproj";
    const std::string env = "HOME='" + home.string() + "' XDG_CONFIG_HOME='" + (home / "config").string() + "' XDG_DATA_HOME='" +
                            (home / "data").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() + "' XDG_RUNTIME_DIR='" +
                            (home / "run").string() +
                            "' VESK_SUPERVISED=1 VESK_NO_WATCHDOG=1 VESK_NO_UPDATE=1 VESK_NO_START_LOCATION=1 "
                            "VESK_NO_PLUGIN_SYNC=1 LIBGL_ALWAYS_SOFTWARE=1";
    const std::string out = (home / "out").string();
    // The first start, until its socket listens; the second with the link;
    // then the first is stopped as a user would close it.
    const std::string script = "cd '" + home.string() + "'; export " + env + "; (exec '" VESK_PROGRAM "' >'" + out +
                               ".first' 2>&1) & first=$!; "
                               "for i in $(seq 150); do [ -S '" +
                               (folder / "instance").string() +
                               "' ] && break; sleep 0.2; done; sleep 1; "
                               "cd '" +
                               home.string() + "' && export " + env +
                               " && timeout 90 '" VESK_PROGRAM "' 'quorvale://point?lat=43.7&lon=-110.8&name=Trailhead' >'" +
                               out + ".second' 2>&1; echo \"second $?\" >'" + out + ".code'; " + "[ -e '" + session.string() +
                               "' ] && echo 'session before close' >>'" + out +
                               ".code'; sleep 2; kill $first; wait $first; echo \"first $?\" >>'" + out + ".code'; true";
    std::string shell;
    vesk::test::runCommand(vesk::test::xvfbRun("1280x1024x24") + "bash -c \"$(cat <<'EOS'\n" + script + "\nEOS\n)\" 2>&1",
                           &shell);
    const std::string codes = vesk::test::readFile(home / "out.code");
    const std::string first = vesk::test::readFile(home / "out.first");
    const std::string second = vesk::test::readFile(home / "out.second");
    EXPECT_NE(codes.find("second 0\n"), std::string::npos) << codes << shell << second;
    EXPECT_NE(codes.find("first 0\n"), std::string::npos) << codes << first;
    EXPECT_EQ(codes.find("session before close"), std::string::npos) << "the second start wrote a session";
    EXPECT_TRUE(fs::exists(session)) << first;
    // The first window flew to the link's point and kept that view (the
    // camera over it, looking down at the window's tilt).
    QSettings settings(QString::fromStdString((home / "config" / "QUORVALE" / "VESKGIS.conf").string()), QSettings::IniFormat);
    EXPECT_NEAR(settings.value("globe/lat").toDouble(), 43.7, 0.1)
        << first << vesk::test::readFile(home / "config" / "QUORVALE" / "VESKGIS.conf");
    EXPECT_NEAR(settings.value("globe/lon").toDouble(), -110.8, 0.1) << first;
    // The second never reached its own window: no guest notice, no second window's lines.
    EXPECT_EQ(second.find("could not be reached"), std::string::npos) << second;
}

TEST(SingleInstanceE2E, AStartThatCannotReachTheRunningOneKeepsOffItsFiles)
{
    const auto home = vesk::test::makeTempDir("guest-home");
    for (const char *sub : {"config", "data", "cache", "run"})
        fs::create_directories(home / sub);
    fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path data = home / "data" / "QUORVALE" / "VESKGIS";
    const fs::path folder =
        home / "run" /
        ("veskgis-" + QCryptographicHash::hash(QByteArray::fromStdString(data.string()), QCryptographicHash::Sha1)
                          .toHex()
                          .left(16)
                          .toStdString());
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const std::string env = "HOME='" + home.string() + "' XDG_CONFIG_HOME='" + (home / "config").string() + "' XDG_DATA_HOME='" +
                            (home / "data").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() + "' XDG_RUNTIME_DIR='" +
                            (home / "run").string() +
                            "' VESK_SUPERVISED=1 VESK_NO_WATCHDOG=1 VESK_NO_UPDATE=1 VESK_NO_START_LOCATION=1 "
                            "VESK_NO_PLUGIN_SYNC=1 LIBGL_ALWAYS_SOFTWARE=1";
    const std::string out = (home / "out").string();
    // A live process holds the lock (the lock names it, and its name) and
    // listens nowhere, as a program that hangs; the start waits for it,
    // then runs apart, and is stopped.
    const std::string script =
        "sleep 300 & holder=$!; printf '%s\\nsleep\\n%s\\n' $holder \"$(hostname)\" >'" + (folder / "instance.lock").string() +
        "'; cd '" + home.string() + "'; export " + env + "; (exec '" VESK_PROGRAM "' 'quorvale://point?lat=43.7&lon=-110.8' >'" +
        out + "' 2>&1) & guest=$!; for i in $(seq 300); do grep -q 'could not be reached' '" + out +
        "' 2>/dev/null && break; sleep 0.2; done; sleep 3; kill $guest; wait $guest; echo \"guest $?\" >'" + out +
        ".code'; kill $holder; true";
    std::string shell;
    vesk::test::runCommand(vesk::test::xvfbRun("1280x1024x24") + "bash -c \"$(cat <<'EOS'\n" + script + "\nEOS\n)\" 2>&1",
                           &shell);
    const std::string said = vesk::test::readFile(home / "out");
    EXPECT_NE(said.find("Another VESK Dididovevov of yours is running but could not be reached"), std::string::npos)
        << said << shell;
    EXPECT_NE(vesk::test::readFile(home / "out.code").find("guest 0"), std::string::npos) << said;
    // Nothing of the user's own: no settings, no session, no plugin folder.
    EXPECT_FALSE(fs::exists(home / "config" / "QUORVALE" / "VESKGIS.conf"));
    EXPECT_FALSE(fs::exists(data / "session.veskproj"));
    EXPECT_FALSE(fs::exists(data / "plugins"));
}

/*
 * Tests how links are opened outside the program, which environment outside programs get, and how
 * a certificate bundle is found. Opening is observed through a sink file that records addresses,
 * or through a fake launcher script that writes down its arguments and variables. The environment
 * rules are mostly tested with made-up input, but one test uses the real process environment,
 * whose launch state is recorded once per process. Tests that change process variables put them
 * back or unset them at their end, because later tests in the same process would see them.
 */
#include "app/shell/CaBundle.h"
#include "ui/kit/ExternalLinks.h"

#include "EventWait.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

using namespace vesk::app::shell;
using namespace vesk::test;

namespace {

// Starts from an empty environment, so nothing from the test process leaks into the expected
// results.
QProcessEnvironment envOf(const std::vector<std::pair<QString, QString>> &vars)
{
    QProcessEnvironment env;
    for (const auto &[name, value] : vars)
        env.insert(name, value);
    return env;
}

} // namespace

TEST(ExternalLinksTest, SinkRecordsEachUrlEncodedOnItsOwnLine)
{
    const auto dir = makeTempDir("sink");
    const auto sink = dir / "links.txt";
    qputenv("VESK_LINK_SINK", QByteArray::fromStdString(sink.string()));
    EXPECT_TRUE(vesk::ui::kit::openExternalUrl(QUrl(QStringLiteral("https://quorvale.app/docs"))));
    EXPECT_TRUE(vesk::ui::kit::openExternalUrl(QUrl(QStringLiteral("https://example.org/a b/Zürich?q=x y"))));
    EXPECT_TRUE(vesk::ui::kit::openExternalUrl(QUrl(QStringLiteral("quorvale://go/abc"))));
    // Calls append to the sink in order. Spaces and non-ASCII letters are percent-encoded as
    // UTF-8, so ü becomes %C3%BC, and a scheme other than https is accepted as well.
    EXPECT_EQ(readFile(sink), "https://quorvale.app/docs\n"
                              "https://example.org/a%20b/Z%C3%BCrich?q=x%20y\n"
                              "quorvale://go/abc\n");

    // A sink in a missing folder: still true, nothing written, nothing made.
    const auto missing = dir / "missing" / "links.txt";
    qputenv("VESK_LINK_SINK", QByteArray::fromStdString(missing.string()));
    EXPECT_TRUE(vesk::ui::kit::openExternalUrl(QUrl(QStringLiteral("https://quorvale.app/"))));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // If it stayed set, later links would go to the sink and not to a launcher.
    qunsetenv("VESK_LINK_SINK");
}

TEST(ExternalLinksTest, WithoutTheDesktopServicesALauncherOpensTheUrlInACleanEnvironment)
{
    // This test program has no GUI, so the desktop services cannot open
    // anything; the first launcher on PATH is started instead.
    const auto bin = makeTempDir("bin");
    const auto out = bin / "opened.txt";
    // The script writes to a temporary name and then renames it, so the waiting test never sees a
    // half-written file. ${NAME-unset} prints "unset" only for a missing variable, not for an
    // empty one.
    writeFile(bin / "xdg-open", "#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo \"plugins=${QT_PLUGIN_PATH-unset}\"; "
                                "echo \"lib=${LD_LIBRARY_PATH-unset}\"; } > '" +
                                    out.string() +
                                    ".tmp'\n"
                                    "mv '" +
                                    out.string() + ".tmp' '" + out.string() + "'\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const QByteArray savedPath = qgetenv("PATH");
    // The fake launcher's folder comes first so that it wins over an installed one. The system
    // folders stay because the script needs mv.
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":/usr/bin:/bin");
    qputenv("QT_PLUGIN_PATH", "/opt/appimage/plugins");
    qputenv("LD_LIBRARY_PATH", "/usr/lib/extra");
    qunsetenv("VESK_LINK_SINK");

    const bool opened = vesk::ui::kit::openExternalUrl(QUrl(QStringLiteral("https://quorvale.app/help page")));
    // Put back before the checks, so a failing one cannot leave the changed variables behind.
    qputenv("PATH", savedPath);
    qunsetenv("QT_PLUGIN_PATH");
    qunsetenv("LD_LIBRARY_PATH");
    EXPECT_TRUE(opened);
    // openExternalUrl may return before the script has finished, so its output has to be waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(out); }, 10000));
    // The address arrives as one argument with the space encoded. The Qt plugin path is removed,
    // while the library path stays because it holds no folder of the program.
    EXPECT_EQ(readFile(out), "https://quorvale.app/help%20page\nplugins=unset\nlib=/usr/lib/extra\n");

    // Something that is not an absolute address is never handed to a launcher.
    std::filesystem::remove(out);
    qputenv("PATH", QByteArray::fromStdString(bin.string()));
    EXPECT_FALSE(vesk::ui::kit::openExternalUrl(QUrl(QStringLiteral("--help"))));
    qputenv("PATH", savedPath);
    runEventsFor(200);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ExternalLinksTest, OwnPathsAreRemovedFromPathLists)
{
    struct Case {
        QString value;
        QStringList own;
        QString expected;
    };
    // Entries match by whole folder names: .mount_xy is not inside .mount_x, and case counts. A
    // "." step is ignored, but ".." is not resolved. Empty entries are dropped from the result,
    // and an empty own path matches nothing; otherwise it could remove the whole list.
    const std::vector<Case> cases{
        {"/tmp/.mount_x/usr/lib::/usr/lib", {"/tmp/.mount_x"}, "/usr/lib"},
        {"/tmp/.mount_xy/lib:/usr/lib", {"/tmp/.mount_x"}, "/tmp/.mount_xy/lib:/usr/lib"},
        {"/tmp/.mount_x:/usr/lib", {"/tmp/.mount_x"}, "/usr/lib"},
        {"/tmp/.mount_x/", {"/tmp/.mount_x"}, ""},
        {"/Tmp/.mount_x/lib", {"/tmp/.mount_x"}, "/Tmp/.mount_x/lib"},
        {"/a/./lib:/a/lib", {"/a"}, ""},
        {"/a/../b", {"/b"}, "/a/../b"},
        {"::", {"/a"}, ""},
        {"/usr/lib", {"", "/opt"}, "/usr/lib"},
        {"/opt/app/lib:/usr/lib:/opt/app", {"/opt/app", "/usr"}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vesk::ui::kit::withoutOwnPaths(c.value, c.own), c.expected) << qPrintable(c.value);
}

TEST(ExternalLinksTest, OutsideProgramEnvironment)
{
    // Two roots count as own here: the APPDIR folder, despite its trailing slash, and the folder
    // above the program's bin folder. Together they cover both entries of XDG_DATA_DIRS.
    const QProcessEnvironment base = envOf({
        {"PATH", "/usr/bin"},
        {"APPDIR", "/tmp/.mount_x/"},
        {"LD_LIBRARY_PATH", "/tmp/.mount_x/usr/lib::/usr/lib"},
        {"XDG_DATA_DIRS", "/tmp/.mount_x/usr/share:/opt/veskgis/share"},
        {"QT_PLUGIN_PATH", "/tmp/.mount_x/plugins"},
        {"LD_PRELOAD", "libx.so"},
        {"PYTHONHOME", "/x"},
        {"GTK_PATH", "/x"},
        {"SSL_CERT_FILE", "/set/later.pem"},
        {"QT_QPA_PLATFORM", "offscreen"},
    });
    // The optional values tell three states apart: no value means the variable was not set at
    // launch, an empty one that it was set to nothing, and a text is restored as it was.
    vesk::ui::kit::LaunchEnvironment launch;
    launch.recorded = true;
    launch.sslCertFile = QByteArray();   // set to the empty value at launch
    launch.qtQpaPlatform = std::nullopt; // not set at launch
    const QProcessEnvironment env = vesk::ui::kit::externalProcessEnvironment(base, "/opt/veskgis/bin", launch);
    EXPECT_EQ(env.value("PATH"), "/usr/bin");
    EXPECT_EQ(env.value("LD_LIBRARY_PATH"), "/usr/lib");
    EXPECT_FALSE(env.contains("XDG_DATA_DIRS")); // only own folders: removed, not set empty
    // LD_PRELOAD, PYTHONHOME and GTK_PATH go whatever they hold, even values outside the own
    // folders. QT_QPA_PLATFORM goes because it was not set at launch.
    for (const char *gone : {"QT_PLUGIN_PATH", "LD_PRELOAD", "PYTHONHOME", "GTK_PATH", "QT_QPA_PLATFORM"})
        EXPECT_FALSE(env.contains(gone)) << gone;
    // Presence is checked separately, since value() returns an empty string for a missing variable
    // too.
    EXPECT_TRUE(env.contains("SSL_CERT_FILE"));
    EXPECT_EQ(env.value("SSL_CERT_FILE"), "");

    // Before the launch environment is recorded the two variables stay as base has them.
    const QProcessEnvironment unrecorded =
        vesk::ui::kit::externalProcessEnvironment(base, QString(), vesk::ui::kit::LaunchEnvironment{});
    EXPECT_EQ(unrecorded.value("SSL_CERT_FILE"), "/set/later.pem");
    EXPECT_EQ(unrecorded.value("QT_QPA_PLATFORM"), "offscreen");
    // With no program folder given, only APPDIR counts as own and the second entry stays.
    EXPECT_EQ(unrecorded.value("XDG_DATA_DIRS"), "/opt/veskgis/share");

    vesk::ui::kit::LaunchEnvironment withValues;
    withValues.recorded = true;
    withValues.sslCertFile = QByteArray("/etc/ssl/mine.pem");
    withValues.qtQpaPlatform = QByteArray("xcb");
    const QProcessEnvironment restored =
        vesk::ui::kit::externalProcessEnvironment(envOf({{"PATH", "/bin"}}), QString(), withValues);
    // Launch values are added even when the base environment lacks the variables.
    EXPECT_EQ(restored.value("SSL_CERT_FILE"), "/etc/ssl/mine.pem");
    EXPECT_EQ(restored.value("QT_QPA_PLATFORM"), "xcb");
}

TEST(ExternalLinksTest, LaunchEnvironmentIsRecordedOnce)
{
    // Must be set before the first recording in this process, because only that call takes the
    // values.
    qputenv("SSL_CERT_FILE", "");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool platformSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    vesk::ui::kit::rememberLaunchEnvironment();
    qputenv("SSL_CERT_FILE", "/changed.pem");
    vesk::ui::kit::rememberLaunchEnvironment(); // later calls do nothing
    const vesk::ui::kit::LaunchEnvironment &launch = vesk::ui::kit::launchEnvironment();
    EXPECT_TRUE(launch.recorded);
    ASSERT_TRUE(launch.sslCertFile.has_value());
    EXPECT_EQ(*launch.sslCertFile, "");
    // The platform variable may or may not be set in a test run, so the record is compared with
    // what was found before the call.
    EXPECT_EQ(launch.qtQpaPlatform.has_value(), platformSet);
    if (platformSet)
        EXPECT_EQ(*launch.qtQpaPlatform, platform);
    // Without a launch argument the recorded state is used, so the result is the empty launch
    // value and not /changed.pem. The fallback "absent" would reveal a missing variable.
    const QProcessEnvironment env =
        vesk::ui::kit::externalProcessEnvironment(QProcessEnvironment::systemEnvironment(), QString());
    EXPECT_EQ(env.value("SSL_CERT_FILE", "absent"), "");
    qunsetenv("SSL_CERT_FILE");
}

TEST(ExternalLinksTest, Lists)
{
    // The order is part of the check: the first launcher found on PATH is the one started.
    EXPECT_EQ(
        vesk::ui::kit::browserLaunchers(),
        (QStringList{"xdg-open", "gio", "kde-open", "kde-open5", "gnome-open", "exo-open", "sensible-browser", "x-www-browser",
                     "firefox", "chromium", "chromium-browser", "google-chrome", "brave-browser", "microsoft-edge"}));
    EXPECT_EQ(defaultCaBundles(),
              (std::vector<std::string>{"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem",
                                        "/etc/ssl/cert.pem"}));
    // Both calls must return the same object, not a fresh list each time.
    EXPECT_EQ(&defaultCaBundles(), &defaultCaBundles());
}

TEST(ExternalLinksTest, FindsACaBundle)
{
    const std::vector<std::string> candidates{"/a.pem", "/b.pem", "/c.pem"};
    std::vector<std::string> asked;
    // Builds a check that accepts only the given paths and notes each path it is asked about. The
    // notes are shared by all checks, hence the clearing between cases.
    auto acceptOnly = [&asked](std::set<std::string> good) {
        return [&asked, good](const std::string &p) {
            asked.push_back(p);
            return good.count(p) > 0;
        };
    };
    // The preferred path wins although /a.pem would be accepted too.
    EXPECT_EQ(findCaBundle("/mine.pem", candidates, acceptOnly({"/mine.pem", "/a.pem"})), "/mine.pem");
    asked.clear();
    EXPECT_EQ(findCaBundle("/mine.pem", candidates, acceptOnly({"/b.pem"})), "/b.pem");
    // Candidates are asked in order after the preferred path, and the search ends at the first
    // accepted one, so /c.pem is not asked.
    EXPECT_EQ(asked, (std::vector<std::string>{"/mine.pem", "/a.pem", "/b.pem"}));
    asked.clear();
    EXPECT_EQ(findCaBundle("", candidates, acceptOnly({"/c.pem"})), "/c.pem");
    EXPECT_EQ(asked.front(), "/a.pem"); // an empty preferred path is not offered
    // A null preferred path is allowed, and no accepted candidate gives an empty result.
    EXPECT_EQ(findCaBundle(nullptr, candidates, acceptOnly({})), std::nullopt);
    // An empty check is not caught beforehand; calling it throws, and the exception reaches the
    // caller.
    EXPECT_THROW(findCaBundle("/x", candidates, {}), std::bad_function_call);
}

// The program installed with `cmake --install` into a staging folder, run
// from there: it finds its data folder where it was installed (never in the
// build or source tree), its menu entry is valid and hands quorvale:// links
// to it as single arguments, and its icon is in the hicolor theme.
#include "tests/e2e/RunningProgram.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/ResultReading.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using vesk::test::buildDir;
using vesk::test::readFile;
using vesk::test::runCommand;
using vesk::test::shellQuote;
using vesk::test::sourceDir;

// One staged install shared by the tests of this program: DESTDIR/usr.
const fs::path &stagedRoot()
{
    static const fs::path root = [] {
        const fs::path dest = vesk::test::makeTempDir("install");
        std::string out;
        const int code = runCommand("DESTDIR=" + shellQuote(dest.string()) + " " + shellQuote(VESK_CMAKE) + " --install " +
                                        shellQuote(buildDir().string()) + " --prefix /usr 2>&1",
                                    &out);
        EXPECT_EQ(code, 0) << out;
        return dest / "usr";
    }();
    return root;
}

// The desktop entry's key=value lines of its [Desktop Entry] group.
std::string entryValue(const std::string &entry, const std::string &key)
{
    std::istringstream lines(entry);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return {};
}

// A fresh home with the config, data and cache folders the program uses.
fs::path freshHome()
{
    const fs::path home = vesk::test::makeTempDir("home");
    for (const char *sub : {"config", "data", "cache"})
        fs::create_directories(home / sub);
    return home;
}

// Runs the installed program with `args` in a fresh home, offline, on the
// test's display (or on an X server of its own), optionally under
// `launcher`.
vesk::test::ProgramRun runInstalled(const fs::path &home, const std::vector<std::string> &args, const std::string &launcher = {})
{
    std::string command = "cd " + shellQuote(home.string()) + " && env HOME=" + shellQuote(home.string()) +
                          " XDG_CONFIG_HOME=" + shellQuote((home / "config").string()) +
                          " XDG_DATA_HOME=" + shellQuote((home / "data").string()) +
                          " XDG_CACHE_HOME=" + shellQuote((home / "cache").string()) +
                          " LIBGL_ALWAYS_SOFTWARE=1 VESK_NO_SUPERVISOR=1 " + vesk::test::kOfflineProgramEnv + " ";
    if (!std::getenv("DISPLAY"))
        command += vesk::test::xvfbRun();
    command += launcher + " " + shellQuote((stagedRoot() / "bin" / "veskgis").string());
    for (const auto &a : args)
        command += " " + shellQuote(a);
    command += " 2>&1";
    vesk::test::ProgramRun run;
    run.exitCode = runCommand(command, &run.output);
    return run;
}

TEST(InstallE2E, PlacesTheProgramItsDataTheMenuEntryAndTheIcon)
{
    const fs::path &usr = stagedRoot();
    ASSERT_TRUE(fs::is_regular_file(usr / "lib" / "veskgis" / "VESKGIS"));
    ASSERT_TRUE(fs::is_symlink(usr / "bin" / "veskgis"));
    EXPECT_EQ(fs::read_symlink(usr / "bin" / "veskgis"), fs::path("../lib/veskgis/VESKGIS"));
    EXPECT_EQ(fs::canonical(usr / "bin" / "veskgis"), fs::canonical(usr / "lib" / "veskgis" / "VESKGIS"));
    // The data folder beside the program is the one under share/, made whole.
    const fs::path data = usr / "lib" / "veskgis" / "data";
    ASSERT_TRUE(fs::is_symlink(data));
    EXPECT_EQ(fs::canonical(data), fs::canonical(usr / "share" / "veskgis" / "data"));
    for (const char *file : {"labels.pmtiles", "style-tweaks.json", "poi-icons.json", "federal-drawing.json"})
        EXPECT_TRUE(fs::is_regular_file(data / file)) << file;
    EXPECT_FALSE(fs::is_empty(data / "styles"));
    // GDAL's and PROJ's support files are Debian's, linked, not copied: by
    // relative links within /usr, which find them once installed there.
    for (const char *support : {"gdal", "proj"}) {
        ASSERT_TRUE(fs::is_symlink(data / support)) << support;
        EXPECT_EQ(fs::read_symlink(data / support), fs::path("../..") / support) << support;
    }
    const auto installed = [&](const char *support) {
        return (fs::path("/usr/share/veskgis/data") / fs::read_symlink(data / support)).lexically_normal();
    };
    EXPECT_TRUE(fs::is_regular_file(installed("proj") / "proj.db")) << installed("proj");
    EXPECT_TRUE(fs::is_directory(installed("gdal"))) << installed("gdal");

    const fs::path icons = usr / "share" / "icons" / "hicolor";
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        const QImage icon(QString::fromStdString((icons / folder / "apps" / "veskgis.png").string()));
        ASSERT_FALSE(icon.isNull()) << folder;
        EXPECT_EQ(icon.size(), QSize(size, size)) << folder;
        // Drawn, not empty: the middle of the icon is opaque.
        EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255) << folder;
    }
    EXPECT_TRUE(fs::is_regular_file(icons / "scalable" / "apps" / "veskgis.svg"));

    const fs::path desktop = usr / "share" / "applications" / "veskgis.desktop";
    const std::string entry = readFile(desktop);
    EXPECT_EQ(entryValue(entry, "Exec"), "/usr/bin/veskgis %u");
    EXPECT_EQ(entryValue(entry, "Icon"), "veskgis");
    EXPECT_EQ(entryValue(entry, "MimeType"), "x-scheme-handler/quorvale;");
    EXPECT_EQ(entryValue(entry, "Type"), "Application");
    EXPECT_FALSE(entryValue(entry, "Name").empty());
    EXPECT_FALSE(entryValue(entry, "Comment").empty());
    EXPECT_FALSE(entryValue(entry, "Categories").empty());
    VESK_REQUIRE_PROGRAM("desktop-file-validate", "desktop-file-utils");
    std::string out;
    EXPECT_EQ(runCommand("desktop-file-validate " + shellQuote(desktop.string()) + " 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "") << "no warnings either";
}

// The installed program draws a picture over a local archive, reading its
// data from where it is installed: no file of the build or source tree's
// data folders is opened.
TEST(InstallE2E, RunsFromTheInstalledPlaceWithItsOwnData)
{
    const auto home = freshHome();
    ASSERT_EQ(vesk::test::writeOneTileArchive(home / "world.pmtiles", 2, qRgb(200, 30, 30)), "");
    VESK_REQUIRE_PROGRAM("strace", "strace");
    const std::string launcher = "strace -f -qq -e trace=%file -o " + shellQuote((home / "files.trace").string());
    const auto r = runInstalled(home,
                                {"--shot", "out.png", "--shot-size", "640x480", "--shot-delay", "0", "--map-archive",
                                 (home / "world.pmtiles").string(), "--range", "20000000", "--panel", "none"},
                                launcher);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const QImage picture(QString::fromStdString((home / "out.png").string()));
    ASSERT_FALSE(picture.isNull()) << r.output;
    const QRgb ground = picture.pixel(320, 330);
    EXPECT_GT(qRed(ground), 100) << "the lit Earth";
    EXPECT_GT(qRed(ground), 2 * qGreen(ground)) << "the map archive's red";

    const std::string trace = readFile(home / "files.trace");
    const std::string installedData = (stagedRoot() / "lib" / "veskgis" / "data").string() + "/";
    const std::vector<std::string> forbidden{(buildDir() / "app" / "data").string() + "/", (sourceDir() / "data").string() + "/"};
    bool readInstalled = false;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        const bool failed = line.find(" = -1 ") != std::string::npos;
        if (failed)
            continue;
        if (line.find(installedData) != std::string::npos)
            readInstalled = true;
        for (const auto &tree : forbidden)
            EXPECT_EQ(line.find(tree), std::string::npos) << "read from the build or source tree: " << line;
    }
    EXPECT_TRUE(readInstalled) << "the installed data folder was never read";
}

// A world whose west half is red and east half blue: one tile of level 0.
std::string writeHalvesArchive(const fs::path &path)
{
    QImage world(256, 256, QImage::Format_RGB32);
    for (int column = 0; column < 256; ++column)
        for (int row = 0; row < 256; ++row)
            world.setPixel(column, row, column < 128 ? qRgb(210, 30, 30) : qRgb(30, 30, 210));
    vesk::style::PmTilesWriter writer;
    std::string error;
    if (!vesk::test::succeeded(writer.open(path, vesk::test::worldArchiveOptions(2, 0, 0)), error))
        return error.empty() ? "the archive could not be opened" : error;
    if (!writer.addTile(0, 0, 0, vesk::test::pngBytes(world)))
        return "the tile could not be added";
    if (!vesk::test::optionalOf(writer.finish(), error))
        return error.empty() ? "the archive could not be finished" : error;
    return {};
}

// A link as the desktop hands it over (Exec=... %u: one argument, no shell):
// spaces, percent-escapes and shell words stay text and the map flies to the
// point; a link on a host that is not the product's own, and a file, move
// nothing.
TEST(InstallE2E, OpensLinksTheDesktopPassesAsPlainArguments)
{
    const auto home = freshHome();
    ASSERT_EQ(writeHalvesArchive(home / "halves.pmtiles"), "");
    const fs::path marker = home / "ran";
    const std::string shellWords =
        "; touch " + marker.string() + " $(touch " + marker.string() + ") `touch " + marker.string() + "`";
    struct Case {
        std::vector<std::string> links;
        bool red; // the middle of the map shows the west half
    };
    const std::vector<Case> cases{
        {{"quorvale://point?lat=20&lon=-100&name=Base%20Camp%20North"}, true},
        {{"quorvale://point?lat=20&lon=100&name=a b" + shellWords}, false},
        {{"quorvale://point?lat=20&lon=100&name=East", "https://example.org/go/point?lat=20&lon=-100", "file:///etc/passwd",
          "quorvale://map?code=$(id)"},
         false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"--shot", "out.png", "--shot-size", "640x480",       "--shot-delay",
                                      "0",      "--panel", "none",        "--map-archive", (home / "halves.pmtiles").string()};
        args.insert(args.end(), c.links.begin(), c.links.end());
        fs::remove(home / "out.png");
        const auto r = runInstalled(home, args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const QImage picture(QString::fromStdString((home / "out.png").string()));
        ASSERT_FALSE(picture.isNull()) << r.output;
        const QRgb middle = picture.pixel(320, 300);
        if (c.red)
            EXPECT_GT(qRed(middle), 2 * qBlue(middle)) << c.links.front();
        else
            EXPECT_GT(qBlue(middle), 2 * qRed(middle)) << c.links.front();
        EXPECT_FALSE(fs::exists(marker)) << "a link's text was run as a command: " << c.links.front();
    }
}

} // namespace

// The whole program in picture mode, as a script would run it.
#include "tests/e2e/RunningProgram.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using vesk::test::freshProgramHome;
using vesk::test::ProgramRun;
using vesk::test::runProgramToEnd;

// The folder comes from the same home that is given to runProgramToEnd, so a test reads only the
// log of its own run.
fs::path logFile(const fs::path &home) { return vesk::test::programDataFolder(home) / "veskgis.log"; }

// Plants a settings file before the run, then compares its text, its write time and the number of
// files around it afterwards. TMPDIR points into the home so that whatever the run leaves there
// can be listed.
TEST(PictureModeE2E, WritesThePictureAtTheAskedSizeAndLeavesSettingsAlone)
{
    const auto home = freshProgramHome();
    // The user's own settings, which a picture run must neither read nor change.
    const fs::path settings = home / "config" / "QUORVALE" / "VESKGIS.conf";
    vesk::test::writeFile(settings, "[layout]\nmaximized=false\n");
    // Taken after the file is written and before the program starts. A run that wrote the same
    // text back would pass the text comparison but not this one.
    const auto before = fs::last_write_time(settings);

    // The run's own settings store lives in the temporary folder until the end.
    const fs::path tmp = home / "tmp";
    fs::create_directories(tmp);

    const auto start = std::chrono::steady_clock::now();
    // The download area has three numbers and is expected to leave only a warning in the log, with
    // the exit code still 0. The picture path is relative and is looked up under the home later.
    // The test does not make the folder "out", so the picture can only appear if the run makes it.
    const ProgramRun r = runProgramToEnd(home,
                                         {"--shot", "out/a.png", "--shot-size", "640x480", "--shot-delay", "0", "--download-area",
                                          "1,2,3", "--overlay", "graticule", "--address-at", " 43.7, -110.8 "},
                                         "TMPDIR=" + vesk::test::shellQuote(tmp.string()) +
                                             " XDG_RUNTIME_DIR=" + vesk::test::shellQuote((home / "runtime").string()));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const QImage picture(QString::fromStdString((home / "out" / "a.png").string()));
    ASSERT_FALSE(picture.isNull()) << r.output;
    EXPECT_EQ(picture.size(), QSize(640, 480));
    EXPECT_NE(r.output.find("wrote out/a.png"), std::string::npos) << r.output;
    EXPECT_LT(seconds, 60.0);
    // No address points are loaded: the address text beside the picture is empty.
    EXPECT_TRUE(fs::exists(home / "out" / "a.png.address.txt"));
    EXPECT_EQ(vesk::test::readFile(home / "out" / "a.png.address.txt"), "");

    // Warnings reach the log file with the time, the type and the text.
    const std::string log = vesk::test::readFile(logFile(home));
    EXPECT_NE(log.find(" warning the download did not start\n"), std::string::npos) << log;

    // The user's settings file is untouched and nothing else was written beside it.
    EXPECT_EQ(vesk::test::readFile(settings), "[layout]\nmaximized=false\n");
    EXPECT_EQ(fs::last_write_time(settings), before);
    // Folders are left out of the count, so the one file allowed under config is the VESKGIS.conf
    // planted above.
    size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(home / "config"))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
    // The temporary settings store is gone with the run.
    for (const auto &entry : fs::directory_iterator(tmp))
        ADD_FAILURE() << "left behind: " << entry.path();
}

// The run has to end with 1 before it makes a picture. Going on without a store of its own could
// touch the user's settings, so the config folder has to stay empty too.
TEST(PictureModeE2E, NoTemporarySettingsStoreStopsTheRun)
{
    const auto home = freshProgramHome();
    // No folder can be made below a plain file, whatever rights the user running the test has, so
    // the failure does not depend on permissions.
    vesk::test::writeFile(home / "notafolder", "x");
    const ProgramRun r = runProgramToEnd(home, {"--shot", "d.png", "--shot-delay", "0"},
                                         "TMPDIR=" + vesk::test::shellQuote((home / "notafolder").string()) +
                                             " XDG_RUNTIME_DIR=" + vesk::test::shellQuote((home / "runtime").string()));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_FALSE(fs::exists(home / "d.png"));
    const std::string log = vesk::test::readFile(logFile(home));
    EXPECT_NE(log.find(" critical picture mode could not make its temporary settings folder: "), std::string::npos)
        << log << r.output;
    // is_empty throws for a path that does not exist, so the config folder has to be there as well
    // as be empty.
    EXPECT_TRUE(fs::is_empty(home / "config"));
}

// The size is written with a capital X. The run is expected to succeed and write a picture, only
// not at 1280x720.
TEST(PictureModeE2E, SizeTextThePictureModeDoesNotAcceptKeepsTheWindowSize)
{
    const auto home = freshProgramHome();
    const ProgramRun r = runProgramToEnd(home, {"--shot", "b.png", "--shot-size", "1280X720", "--shot-delay", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const QImage picture(QString::fromStdString((home / "b.png").string()));
    ASSERT_FALSE(picture.isNull());
    // The window's own size is not fixed by this test, so the checks only rule out the asked size
    // and an empty picture.
    EXPECT_NE(picture.size(), QSize(1280, 720));
    EXPECT_GT(picture.width(), 0);
}

TEST(PictureModeE2E, OutputThatCannotBeWrittenFails)
{
    const auto home = freshProgramHome();
    struct Case {
        const char *name;
        std::string path;
    };
    fs::create_directories(home / "blocker");
    vesk::test::writeFile(home / "file", "x"); // a file where a folder should be
    // The first path fails by its file extension, the second because its parent is a plain file.
    // Both have to give the same exit code and message.
    const Case cases[] = {
        {"unknown_format", "pic.notaformat"},
        {"folder_is_a_file", (home / "file" / "pic.png").string()},
    };
    for (const auto &c : cases) {
        const ProgramRun r = runProgramToEnd(home, {"--shot", c.path, "--shot-delay", "0"});
        EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find("FAILED to write"), std::string::npos) << c.name << "\n" << r.output;
    }
}

TEST(PictureModeE2E, PrintLayoutThatCannotBeWrittenFailsTheRun)
{
    const auto home = freshProgramHome();
    // A folder that does not exist holds no page.
    const ProgramRun r = runProgramToEnd(home, {"--shot", "c.png", "--shot-delay", "0", "--print", "missing/c.pdf"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("FAILED to write missing/c.pdf"), std::string::npos) << r.output;
    // The picture and the page are separate results: the picture is kept although the failed page
    // makes the run end with 1.
    EXPECT_TRUE(fs::exists(home / "c.png"));
    // Unlike the "out" folder of a picture path, a missing folder for the page has to stay
    // missing.
    EXPECT_FALSE(fs::exists(home / "missing"));
}

TEST(CommandLineE2E, HelpVersionAndErrors)
{
    const auto home = freshProgramHome();
    const ProgramRun help = runProgramToEnd(home, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("VESK Dididovevov"), std::string::npos);
    // Compares positions in the help text, so --address-at has to be listed before --open-link.
    EXPECT_LT(help.output.find("--address-at <text>"), help.output.find("--open-link <url>"));
    const ProgramRun version = runProgramToEnd(home, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.output.find("VESKGIS 1.1.17"), std::string::npos) << version.output;

    // The vectors are spelled out because nested braces around single strings could be read as
    // another constructor. Each bad command line needs exit code 1 and some output, whatever its
    // wording.
    for (const std::vector<std::string> &bad : {std::vector<std::string>{"--legend=on"}, std::vector<std::string>{"--shot"},
                                                std::vector<std::string>{"--no-such-option", "x"}}) {
        const ProgramRun r = runProgramToEnd(home, bad);
        EXPECT_EQ(r.exitCode, 1) << bad[0] << "\n" << r.output;
        EXPECT_FALSE(r.output.empty());
    }
    // None of these runs wrote settings.
    EXPECT_TRUE(fs::is_empty(home / "config"));
}

// A driver below OpenGL 4.1: the software run takes the first one's place,
// so the caller waits for the real picture and gets its exit code.
TEST(PictureModeE2E, SoftwareRelaunchKeepsTheExitCode)
{
    struct Case {
        const char *name;
        std::string shot;
        int exitCode;
    };
    const auto home = freshProgramHome();
    vesk::test::writeFile(home / "blocker", "a file where a folder would have to be");
    const Case cases[] = {
        {"writable", "out/old-driver.png", 0},
        {"unwritable", "blocker/old-driver.png", 1},
    };
    for (const Case &c : cases) {
        // Mesa reports the version named in this variable, so 3.3 puts the driver below the needed
        // 4.1.
        const ProgramRun r = runProgramToEnd(home, {"--shot", c.shot, "--shot-size", "320x240", "--shot-delay", "0"},
                                             "MESA_GL_VERSION_OVERRIDE=3.3");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.output;
        // Shows that the run really took the software path; without this the exit code could come
        // from an ordinary run.
        EXPECT_NE(r.output.find("restarting with software OpenGL"), std::string::npos) << c.name << "\n" << r.output;
        if (c.exitCode == 0) {
            const QImage picture(QString::fromStdString((home / c.shot).string()));
            // A missing or unreadable file gives a null image of size 0x0, so this check covers
            // that too.
            EXPECT_EQ(picture.size(), QSize(320, 240)) << "the picture exists when the caller is answered";
        } else {
            EXPECT_NE(r.output.find("FAILED to write " + c.shot), std::string::npos) << r.output;
        }
    }
}

} // namespace

TEST(PictureModeE2E, GraticuleAndUtmOverlaysDrawTheirGrids)
{
    const auto home = freshProgramHome();
    // The runs differ only in the extra options, so differences between the pictures can be put
    // down to the overlay. A failed run does not stop here; its null image is caught by the checks
    // below.
    const auto shoot = [&](const std::string &name, const std::vector<std::string> &extra) {
        // Without the contents pane the map takes the window's width.
        std::vector<std::string> args{"--shot", name,      "--shot-size", "640x480", "--shot-delay",
                                      "0",      "--range", "3000000",     "--panel", "none"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramRun r =
            runProgramToEnd(home, args, "XDG_RUNTIME_DIR=" + vesk::test::shellQuote((home / "runtime").string()));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return QImage(QString::fromStdString((home / name).string()));
    };
    const QImage bare = shoot("bare.png", {});
    const QImage graticule = shoot("graticule.png", {"--overlay", "graticule"});
    const QImage utm = shoot("utm.png", {"--overlay", "utm"});
    ASSERT_FALSE(bare.isNull());
    // The loops read all three pictures at the coordinates of the bare one, so the sizes have to
    // agree first.
    ASSERT_EQ(graticule.size(), bare.size());
    ASSERT_EQ(utm.size(), bare.size());
    // Grid lines are lighter than the ground they cross; the UTM zone
    // boundaries are amber (more red than blue).
    int lighter = 0, amber = 0;
    for (int y = 0; y < bare.height(); ++y)
        for (int x = 0; x < bare.width(); ++x) {
            const QRgb b = bare.pixel(x, y);
            // The margin keeps small rendering differences out: over ground of grey 100, a pixel
            // counts from 109 up.
            if (qGray(graticule.pixel(x, y)) > qGray(b) + 8)
                ++lighter;
            const QRgb u = utm.pixel(x, y);
            // Measured against the ground, so ground that is already warm does not count by
            // itself. Where red exceeds blue by 10 in the bare picture, it has to exceed it by at
            // least 41 here.
            if (qRed(u) - qBlue(u) > qRed(b) - qBlue(b) + 30)
                ++amber;
        }
    // 500 pixels is less than one full row of a 640 pixel wide picture, so thin lines are enough
    // to pass.
    EXPECT_GT(lighter, 500);
    EXPECT_GT(amber, 300);
}

// A picture wider than any framebuffer the renderer makes is made at the
// largest size it can make, which the log says once, and is written within
// the usual settle time.
TEST(PictureModeE2E, AnOversizedPictureIsClampedSaidOnceAndWritten)
{
    const auto home = freshProgramHome();
    const auto start = std::chrono::steady_clock::now();
    // Only the width is beyond the limit; the height is expected to come out as asked.
    const ProgramRun r = runProgramToEnd(home, {"--shot", "wide.png", "--shot-size", "40000x300", "--shot-delay", "0"});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const QImage picture(QString::fromStdString((home / "wide.png").string()));
    ASSERT_FALSE(picture.isNull()) << r.output;
    EXPECT_EQ(picture.height(), 300);
    // The largest width depends on the renderer, so a range is accepted here and the message is
    // checked against the real width below.
    EXPECT_LE(picture.width(), 16384);
    EXPECT_GE(picture.width(), 4096);
    // Ends at the bracket because what follows depends on the computer.
    const std::string said = "the picture size 40000x300 is more than this computer can make (";
    const std::size_t first = r.output.find(said);
    ASSERT_NE(first, std::string::npos) << r.output;
    // Searching from one past the first hit finds any second message.
    EXPECT_EQ(r.output.find(said, first + 1), std::string::npos) << "said once";
    // Ties the message to the file: a picture 16384 wide needs "it is made at 16384x300 instead".
    EXPECT_NE(r.output.find("it is made at " + std::to_string(picture.width()) + "x300 instead"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Framebuffer incomplete"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("still loading"), std::string::npos) << r.output;
    EXPECT_LT(seconds, 120.0);
}

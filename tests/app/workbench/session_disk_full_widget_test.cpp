// Saves that fail on the disk say why: a full disk, a read-only disk and a
// file larger than the system allows are each named, and the file saved
// before is kept byte for byte. The disks are small tmpfs mounts in a
// private mount namespace: the program runs itself again inside
// `unshare -m`, where its mounts reach no one else.
#include "tests/app/workbench/ProjectFilesFixture.h"
#include "tests/support/PrivateLan.h"
#include "app/workbench/WorkbenchProjectFiles.h"

#include <cstdlib>

using namespace vesk::test::projectfiles;

namespace {

bool inside() { return std::getenv("VESK_DISK_FULL_INSIDE") != nullptr; }

// The unshare command that gives a private mount namespace here, empty
// when none does.
std::string mountNamespace()
{
    for (const char *command : {"unshare -m", "unshare -rm"})
        if (vesk::test::shellSucceeds(std::string(command) + " true"))
            return command;
    return {};
}

} // namespace

TEST(SessionDiskFull, RunsInsideAPrivateMountNamespace)
{
    ASSERT_FALSE(inside()) << "the inner run takes only the SessionDiskFullInside cases";
    if (!vesk::test::haveProgram("unshare") || !vesk::test::haveProgram("mount"))
        VESK_MISSING_TOOL() << "unshare or mount is missing (scripts/packages.txt lists util-linux and mount)";
    const std::string unshare = mountNamespace();
    VESK_REQUIRE_TOOL(!unshare.empty(), "a private mount namespace (unshare -m)");
    std::string out;
    const int status =
        vesk::test::runCommand("VESK_DISK_FULL_INSIDE=1 " + unshare + " " + vesk::test::shellQuote(vesk::test::ownProgram()) +
                                   " --gtest_also_run_disabled_tests --gtest_filter='SessionDiskFullInside.*' 2>&1",
                               &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 2 tests."), std::string::npos) << out;
}

struct SessionDiskFullInside : Workbench {
    // Mounts a tmpfs of `size` (mount's own notation) on `where`.
    static void mountSmallDisk(const fs::path &where, const std::string &options)
    {
        fs::create_directories(where);
        std::string out;
        ASSERT_EQ(vesk::test::runCommand(
                      "mount -t tmpfs -o " + options + " tmpfs " + vesk::test::shellQuote(where.string()) + " 2>&1", &out),
                  0)
            << out;
    }
    QString sessionFailure()
    {
        QCoreApplication::processEvents(); // the worker's line arrives queued
        for (const QString &line : logs)
            if (line.startsWith(QStringLiteral("The session could not be saved: ")))
                return line;
        return {};
    }
};

TEST_F(SessionDiskFullInside, DISABLED_AFullDiskIsNamedAndTheOldFilesAreKept)
{
    ASSERT_TRUE(inside());
    const fs::path sessionFolder = fs::path(GisWorkbench::sessionPath().toStdString()).parent_path();
    mountSmallDisk(sessionFolder, "size=1m");
    addDrawnPoints("Small", 20);
    bench->saveSession();
    ASSERT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    const std::string previous = vesk::test::readFile(session);
    ASSERT_FALSE(previous.empty());

    addDrawnPoints("Large", 100000); // several megabytes of text
    bench->saveSession();
    EXPECT_FALSE(bench->parts().projectFiles->waitForSessionSave());
    EXPECT_EQ(sessionFailure(), QStringLiteral("The session could not be saved: the disk is full"));
    EXPECT_EQ(vesk::test::readFile(session), previous) << "the last whole session stays";
    EXPECT_EQ(folderEntries(sessionFolder), (std::vector<std::string>{"session.veskproj"})) << "no temporary file is left";

    // A project on the same full disk.
    const fs::path project = sessionFolder / "work.veskproj";
    EXPECT_FALSE(bench->saveProject(QString::fromStdString(project.string())));
    EXPECT_EQ(lastStatus(), QStringLiteral("The project could not be saved: the disk is full"));
    EXPECT_FALSE(fs::exists(project));
}

TEST_F(SessionDiskFullInside, DISABLED_AReadOnlyDiskIsNamed)
{
    ASSERT_TRUE(inside());
    const fs::path sessionFolder = fs::path(GisWorkbench::sessionPath().toStdString()).parent_path();
    mountSmallDisk(sessionFolder, "size=1m,ro");
    addDrawnPoints("Small", 20);
    bench->saveSession();
    EXPECT_FALSE(bench->parts().projectFiles->waitForSessionSave());
    EXPECT_EQ(sessionFailure(), QStringLiteral("The session could not be saved: the disk is read-only"));
    EXPECT_FALSE(bench->saveProject(QString::fromStdString((sessionFolder / "work.veskproj").string())));
    EXPECT_EQ(lastStatus(), QStringLiteral("The project could not be saved: the disk is read-only"));
}

// The same sentences without a namespace: a write past the process's file
// size limit fails as the system's "file too large".
TEST_F(Workbench, AFileLargerThanTheSystemAllowsIsNamed)
{
    addDrawnPoints("Large", 50000);
    const fs::path project = folder / "capped.veskproj";
    {
        FileSizeCap cap(64 * 1024);
        ASSERT_TRUE(cap.set);
        EXPECT_FALSE(bench->saveProject(qpath(project)));
        bench->saveSession();
        EXPECT_FALSE(bench->parts().projectFiles->waitForSessionSave());
    }
    EXPECT_EQ(lastStatus(), QStringLiteral("The project could not be saved: the file would be larger than the disk allows"));
    QCoreApplication::processEvents();
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        QStringLiteral("The session could not be saved: the file would be larger than the disk allows")),
              logs.end());
    EXPECT_FALSE(fs::exists(project));
}

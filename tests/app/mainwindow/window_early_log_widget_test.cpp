// What the window's parts say while the window is still being built, before
// its message log exists, reaches the log once it does: in order, ahead of
// the program's own opening lines. A download killed in the last run is
// tidied away by the download pane at start, and says so.
#include "app/mainwindow/MainWindow.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/mainwindow/WindowLog.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QRegularExpression>
#include <QSysInfo>

#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

using namespace vesk::app::mainwindow;

namespace {

// The id of a process that has ended: a lock naming it is stale.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A download of the last run killed half way: its temporary archive and
// the lock of a process that is gone.
void leaveKilledDownload(const std::filesystem::path &folder, const std::string &name)
{
    const std::filesystem::path part = folder / (name + ".part");
    vesk::test::writeFile(part, std::string(4096, 'x'));
    vesk::test::writeFile(folder / (name + ".part.lock"), std::to_string(endedProcess()) + "\n" +
                                                              QCoreApplication::applicationName().toStdString() + "\n" +
                                                              QSysInfo::machineHostName().toStdString() + "\n");
}

TEST_F(MainWindowTest, LinesLoggedBeforeTheLogExistsAreShownInOrder)
{
    const std::filesystem::path folder = vesk::test::makeTempDir("early-log") / "maps";
    std::filesystem::create_directories(folder);
    leaveKilledDownload(folder, "valley.pmtiles");
    leaveKilledDownload(folder, "ridge.pmtiles");
    const QString shown = QDir::toNativeSeparators(QString::fromStdString(folder.string()));
    QSettings().setValue(QStringLiteral("offline/downloadFolder"), QString::fromStdString(folder.string()));

    MainWindow window{vesk::test::engineServices()};
    const QStringList lines = vesk::test::logTexts(window);
    const qsizetype removed = lines.indexOf(QStringLiteral("Removed 2 unfinished download(s) from %1.").arg(shown));
    ASSERT_GE(removed, 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.count(QStringLiteral("Removed 2 unfinished download(s) from %1.").arg(shown)), 1);
    const qsizetype opening = lines.indexOf(QRegularExpression(QStringLiteral("^VESK Dididovevov .* \\(build \\d+\\)$")));
    ASSERT_GE(opening, 0) << lines.join('\n').toStdString();
    EXPECT_LT(removed, opening) << "the early line keeps its place before the later ones";
    EXPECT_FALSE(std::filesystem::exists(folder / "valley.pmtiles.part"));
    EXPECT_FALSE(std::filesystem::exists(folder / "ridge.pmtiles.part.lock"));
    // Each early line carries its time like every other line.
    for (const QString &line : window.statusBarOwner()->logLines())
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  ")).match(line).hasMatch()) << line.toStdString();
}

} // namespace

// Project files the workbench refuses: broken and foreign files, sources on
// the network, special and oversized files; a refusal leaves the work as it was.
#include "tests/app/workbench/ProjectFilesFixture.h"
#include "app/workbench/WorkbenchProjectFiles.h"

using namespace vesk::test::projectfiles;

// A refused open is checked by its effects: openProject returns false, the status line carries an
// exact sentence and summary() gives the same bytes as before. The cases run in turn on one bench,
// so a file that was half applied would also show in the checks after it. Special and oversized
// files are then put in the session's place and read by restoreSession, which reports through a
// warning and leaves an empty document. A network source is handled differently: the project opens
// and just that layer is left out.
TEST_F(Workbench, RefusedFilesLeaveTheDocumentAsItWas)
{
    fillDocument();
    const QByteArray before = summary();
    ASSERT_TRUE(bench->saveProject(qpath(folder / "good.veskproj")));
    const std::string good = vesk::test::readFile(folder / "good.veskproj");
    // Half of a valid save starts like a project but ends in the middle of the JSON, so it cannot
    // be parsed.
    vesk::test::writeFile(folder / "broken.veskproj", good.substr(0, good.size() / 2));
    vesk::test::writeFile(folder / "points.geojson", R"({"type": "FeatureCollection", "features": []})");
    // The marked object sits inside an array, which shows that the root itself must be an object.
    vesk::test::writeFile(folder / "array.veskproj", R"([{"quorvaleProject": 1}])");
    // This is a complete project apart from the marker, so the missing marker alone causes the
    // refusal.
    QJsonObject unmarked = readJson(folder / "good.veskproj");
    unmarked.remove("quorvaleProject");
    vesk::test::writeFile(folder / "unmarked.veskproj", QJsonDocument(unmarked).toJson().toStdString());
    // A marker below the top level does not count.
    vesk::test::writeFile(folder / "nested.veskproj", R"({"gis": {"quorvaleProject": 1, "layers": []}})");
    // The spy starts after the good save, whose own signal would otherwise be counted.
    QSignalSpy changed(bench.get(), &GisWorkbench::projectChanged);

    // The first five files are readable but are no projects, so they share one sentence; the
    // missing file fails earlier and gives the system's reason.
    const std::vector<std::pair<std::string, QString>> cases = {
        {"broken.veskproj", "broken.veskproj is not a VESK Dididovevov project."},
        {"points.geojson", "points.geojson is not a VESK Dididovevov project."},
        {"array.veskproj", "array.veskproj is not a VESK Dididovevov project."},
        {"unmarked.veskproj", "unmarked.veskproj is not a VESK Dididovevov project."},
        {"nested.veskproj", "nested.veskproj is not a VESK Dididovevov project."},
        {"missing.veskproj", "The project could not be opened: No such file or directory"},
    };
    for (const auto &[name, message] : cases) {
        EXPECT_FALSE(bench->openProject(qpath(folder / name))) << name;
        EXPECT_EQ(lastStatus(), message) << name;
        EXPECT_EQ(summary(), before) << name;
    }
    EXPECT_EQ(changed.count(), 0);
    // A refused open does not take over the project path, which still names the last good save.
    EXPECT_EQ(bench->parts().projectFiles->projectPath(), qpath(folder / "good.veskproj"));
}

TEST_F(Workbench, ProjectSourcesOnTheNetworkAreRefusedWithAMessage)
{
    vesk::test::writeFile(folder / "remote.veskproj", R"({"quorvaleProject": 1, "gis": {"layers": [
        {"name": "Remote", "source": "https://example.invalid/data.geojson", "geomType": 1}]}})");
    ASSERT_TRUE(bench->openProject(qpath(folder / "remote.veskproj")));
    EXPECT_TRUE(doc().layers().empty());
    // The open succeeds without the layer, so the log line is what tells the user which layer and
    // source were left out.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "The layer \"Remote\" was not loaded: its source https://example.invalid/data.geojson is "
                       "not a file on this computer.");
}

// Only regular files are read as projects or sessions, and only up to the
// size limit: a FIFO would block the start for ever, /dev/zero would be read
// until memory runs out.
TEST_F(Workbench, SpecialAndOversizedFilesAreRefused)
{
    const fs::path fifo = folder / "pipe.veskproj";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directories(folder / "folder.veskproj");
    // One byte above the limit is the smallest size that must be refused; a sparse file reaches it
    // without a gibibyte being written.
    makeSparseFile(folder / "huge.veskproj", kMaxProjectFileBytes + 1);
    // A fatal assertion inside a helper ends only the helper, so the test has to stop itself here.
    ASSERT_FALSE(HasFatalFailure());
    fillDocument();
    const QByteArray before = summary();
    // A peak never falls again, so the difference at the end also catches memory that was taken
    // and released in between.
    const long memoryBefore = peakMemoryKiB();

    const std::vector<std::pair<fs::path, QString>> cases = {
        {fifo, "The project could not be opened: pipe.veskproj is not a regular file"},
        {"/dev/zero", "The project could not be opened: zero is not a regular file"},
        {folder / "folder.veskproj", "The project could not be opened: folder.veskproj is not a regular file"},
        {folder / "huge.veskproj", "The project could not be opened: huge.veskproj is larger than 1024 MiB"},
    };
    for (const auto &[path, message] : cases) {
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(bench->openProject(qpath(path))) << path;
        EXPECT_LT(clock.elapsed(), 2000) << path;
        EXPECT_EQ(lastStatus(), message) << path;
        EXPECT_EQ(summary(), before) << path;
    }

    // The same files as the session: refused with the loader's message, the
    // start goes on empty; the oversized regular file is kept aside.
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    for (const auto &[path, message] : cases) {
        // The cases share one session path, so each turn clears the node left by the last. For a
        // link this removes the link, not the device it points to.
        fs::remove_all(session);
        // The += adds to the file name without a separator, giving session.veskproj.damaged; the
        // temporary copy keeps session itself unchanged.
        fs::remove(fs::path(session) += ".damaged");
        // Creating a device node needs privileges, so the session links to /dev/zero, which also
        // shows that the file type is judged behind a link.
        if (path == "/dev/zero")
            fs::create_symlink(path, session);
        else if (path == fifo)
            ASSERT_EQ(mkfifo(session.c_str(), 0644), 0);
        else if (fs::is_directory(path))
            fs::create_directories(session);
        else
            makeSparseFile(session, kMaxProjectFileBytes + 1);
        WarningCapture warnings;
        // A new bench stands for the next program start and has no layers of its own that could
        // hide a partial load.
        auto next = makeBench({});
        QElapsedTimer clock;
        clock.start();
        next->restoreSession();
        EXPECT_LT(clock.elapsed(), 2000) << path;
        EXPECT_TRUE(next->document()->layers().empty()) << path;
        ASSERT_EQ(warnings.lines().size(), 1u) << path;
        const QString line = warnings.lines()[0];
        if (path == folder / "huge.veskproj") {
            EXPECT_TRUE(line.contains("session.veskproj is larger than 1024 MiB")) << line.toStdString();
            EXPECT_EQ(fs::file_size(fs::path(session) += ".damaged"), std::uintmax_t(kMaxProjectFileBytes + 1));
        } else {
            EXPECT_TRUE(line.startsWith("The project could not be opened: session.veskproj is not a regular file"))
                << line.toStdString();
            EXPECT_FALSE(fs::exists(fs::path(session) += ".damaged")) << "a special file is not moved";
            // A link or pipe in the session's place goes (not what it points
            // at), so the next save can write a regular file; a folder stays.
            EXPECT_EQ(fs::exists(fs::symlink_status(session)), fs::is_directory(path)) << path;
        }
    }
    fs::remove_all(session);
    // The values are in KiB, so the bound is 256 MiB, a quarter of the oversized file: reading
    // that file whole even once would exceed it.
    EXPECT_LT(peakMemoryKiB() - memoryBefore, 256 * 1024) << "memory stays bounded";
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
}

// Failed project and session saves: each is reported and keeps the old file,
// and a save replaces only a regular file.
#include "tests/app/workbench/ProjectFilesFixture.h"
#include "app/workbench/WorkbenchProjectFiles.h"

using namespace vesk::test::projectfiles;

TEST_F(Workbench, FailedSavesReportAndKeepTheOldFile)
{
    fillDocument();
    QSignalSpy changed(bench.get(), &GisWorkbench::projectChanged);
    EXPECT_FALSE(bench->saveProject(qpath(folder / "no such folder" / "x.veskproj")));
    EXPECT_TRUE(lastStatus().startsWith("The project could not be saved: ")) << lastStatus().toStdString();
    EXPECT_GT(lastStatus().size(), QString("The project could not be saved: ").size());
    EXPECT_TRUE(bench->parts().projectFiles->projectPath().isEmpty());
    EXPECT_EQ(changed.count(), 0);

    // A save that runs out of room half-way leaves the previous file whole.
    const fs::path file = folder / "kept.veskproj";
    ASSERT_TRUE(bench->saveProject(qpath(file)));
    const std::string previous = vesk::test::readFile(file);
    addDrawnPoints("Big", 2000);

    bool ok = true;
    {
        FileSizeCap cap(previous.size() + 512);
        ASSERT_TRUE(cap.set);
        ok = bench->saveProject(qpath(file));
    }

    EXPECT_FALSE(ok);
    EXPECT_TRUE(lastStatus().startsWith("The project could not be saved: ")) << lastStatus().toStdString();
    EXPECT_EQ(vesk::test::readFile(file), previous);
    std::vector<std::string> leftovers;
    for (const auto &entry : fs::directory_iterator(folder))
        leftovers.push_back(entry.path().filename().string());
    std::sort(leftovers.begin(), leftovers.end());
    EXPECT_EQ(leftovers, (std::vector<std::string>{"kept.veskproj", "stations.geojson"})) << "no temporary file is left";
}

// A layer whose features cannot be written as GeoJSON (here: GDAL's writer
// is taken away while it lives) fails the project and the session save with
// a sentence naming the layer, and both keep their previous files.
TEST_F(Workbench, SavesFailWhenALayerCannotBeWritten)
{
    struct WriterAway {
        GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GeoJSON");
        WriterAway()
        {
            if (driver)
                GetGDALDriverManager()->DeregisterDriver(driver);
        }
        ~WriterAway()
        {
            if (driver)
                GetGDALDriverManager()->RegisterDriver(driver);
        }
    };
    fillDocument();
    const fs::path file = folder / "kept.veskproj";
    ASSERT_TRUE(bench->saveProject(qpath(file)));
    bench->saveSession();
    ASSERT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    const std::string previousProject = vesk::test::readFile(file);
    const std::string previousSession = vesk::test::readFile(session);
    addDrawnPoints("Later", 2);
    // Plain 2D points are written without GDAL; a point with an altitude
    // takes GDAL's GeoJSON writer, which is taken away below.
    vesk::gis::Geometry high = vesk::gis::makePoint(7.5, 46.5);
    high.parts[0][0].alt = 1200.0;
    for (const GisLayer *layer : doc().layers())
        if (layer->name == "Sketch")
            ASSERT_TRUE(doc().setGeometry(layer->id, 0, high));
    QSignalSpy changed(bench.get(), &GisWorkbench::projectChanged);

    WarningCapture warnings;
    bool saved = true;
    bool sessionSaved = true;
    bool projectObjectEmpty = false;
    {
        WriterAway away;
        ASSERT_NE(away.driver, nullptr);
        saved = bench->saveProject(qpath(file));
        bench->saveSession();
        sessionSaved = bench->parts().projectFiles->waitForSessionSave();
        // The project object itself is empty rather than one without the layer.
        projectObjectEmpty = bench->parts().projectFiles->projectJson(qpath(file)).isEmpty();
    }
    // The file layer "Stations" is written by its source; "Sketch" is the
    // first layer whose features are embedded.
    const QString reason = "the features of the layer \"Sketch\" could not be written";
    EXPECT_FALSE(saved);
    EXPECT_TRUE(projectObjectEmpty);
    EXPECT_EQ(lastStatus(), "The project could not be saved: " + reason);
    EXPECT_EQ(vesk::test::readFile(file), previousProject);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(sessionSaved);
    EXPECT_EQ(vesk::test::readFile(session), previousSession);
    const std::vector<QString> lines = warnings.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "The session could not be saved: " + reason), lines.end());
    std::vector<std::string> leftovers;
    for (const auto &entry : fs::directory_iterator(folder))
        leftovers.push_back(entry.path().filename().string());
    std::sort(leftovers.begin(), leftovers.end());
    EXPECT_EQ(leftovers, (std::vector<std::string>{"kept.veskproj", "stations.geojson"}));

    // With the writer back, both save every layer again.
    ASSERT_TRUE(bench->saveProject(qpath(file)));
    EXPECT_EQ(readJson(file).value("gis").toObject().value("layers").toArray().size(), 3);
    bench->saveSession();
    EXPECT_TRUE(bench->parts().projectFiles->waitForSessionSave());
}

// A save replaces only a regular file, also behind a link: a rename onto a
// pipe or a device would replace the node itself.
TEST_F(Workbench, SavesReplaceOnlyRegularFiles)
{
    fillDocument();
    const fs::path pipe = folder / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    fs::create_symlink(pipe, folder / "link.veskproj");
    for (const char *name : {"pipe", "link.veskproj"}) {
        EXPECT_FALSE(bench->saveProject(qpath(folder / name))) << name;
        EXPECT_EQ(lastStatus(), QString("The project could not be saved: %1 is not a regular file").arg(name));
        EXPECT_TRUE(fs::is_fifo(pipe)) << name;
    }

    // The session: a link to a pipe in its place is dropped at start (the
    // pipe stays), and the save then writes a regular file.
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    fs::remove(session);
    fs::create_symlink(pipe, session);
    WarningCapture warnings;
    auto next = makeBench({});
    next->restoreSession();
    next->saveSession();
    EXPECT_TRUE(next->parts().projectFiles->waitForSessionSave());
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(session)));
    EXPECT_TRUE(readJson(session).contains("quorvaleProject"));
}

// A session save that fails (here: the file-size cap is reached half-way)
// keeps the old file and logs one warning per failure.
TEST_F(Workbench, FailedSessionSaveIsLoggedAndKeepsTheOldFile)
{
    fillDocument();
    bench->saveSession();
    ASSERT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    const std::string previous = vesk::test::readFile(session);
    addDrawnPoints("Big", 2000);

    WarningCapture warnings;
    bool first = true, second = true;
    {
        FileSizeCap cap(previous.size() + 512);
        ASSERT_TRUE(cap.set);
        bench->saveSession();
        first = bench->parts().projectFiles->waitForSessionSave();
        bench->saveSession();
        second = bench->parts().projectFiles->waitForSessionSave();
    }

    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(vesk::test::readFile(session), previous);
    std::vector<QString> lines;
    for (const QString &line : warnings.lines())
        if (line.startsWith("The session could not be saved: "))
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << "one line for each failed save";
    QCoreApplication::processEvents();
    for (const QString &line : lines) {
        EXPECT_GT(line.size(), QString("The session could not be saved: ").size());
        EXPECT_NE(std::find(logs.begin(), logs.end(), line), logs.end()) << "also shown in the window's log";
    }

    bench->saveSession();
    EXPECT_TRUE(bench->parts().projectFiles->waitForSessionSave()) << "room again: the save succeeds";
    EXPECT_EQ(readJson(session).value("gis").toObject().value("layers").toArray().size(), 3);
}

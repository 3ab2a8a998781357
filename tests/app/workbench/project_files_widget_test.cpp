// Project files of the GIS workbench: what a save writes and an open reads
// back, files of older saves, and the shell state handed through the host.
#include "tests/app/workbench/ProjectFilesFixture.h"
#include "app/workbench/WorkbenchProjectFiles.h"

using namespace vesk::test::projectfiles;

// The tests put a project on disk, through saveProject or as handwritten JSON, open it and compare
// the document, the globe's view and the bookmarks with what the file held. The round trip
// overwrites that state between save and open, so a value that matches afterwards came from the
// file. The saved JSON is also read directly, which pins its keys apart from the loader. Saving
// and opening finish within the call: the status line, the projectChanged signal and the stored
// settings are checked right after it returns.
TEST_F(Workbench, SaveAndOpenRoundTrip)
{
    fillDocument();
    globe.setView(46.5, 7.25, 25000, 30, -45);
    bench->setBookmarks(QJsonArray{QJsonObject{{"name", "Hut"}, {"lat", 46.1}, {"lon", 7.9}}});
    QSignalSpy changed(bench.get(), &GisWorkbench::projectChanged);

    const fs::path file = folder / "trip.veskproj";
    ASSERT_TRUE(bench->saveProject(qpath(file)));
    EXPECT_EQ(lastStatus(), "Saved trip.veskproj");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), qpath(file));
    EXPECT_EQ(bench->parts().projectFiles->projectPath(), qpath(file));

    const std::string text = vesk::test::readFile(file);
    EXPECT_NE(text.find("\n    \"bookmarks\""), std::string::npos) << "indented JSON";
    const QJsonObject json = readJson(file);
    EXPECT_EQ(json.value("quorvaleProject").toInt(), 1);
    const QString saved = json.value("saved").toString();
    // Twenty characters with T at index 10 and Z at the end fit a UTC time in whole seconds, such
    // as 2026-03-01T14:05:00Z; milliseconds would make it 24.
    EXPECT_EQ(saved.size(), 20);
    EXPECT_EQ(saved.at(10), 'T');
    EXPECT_TRUE(saved.endsWith('Z'));
    EXPECT_EQ(json.value("camera").toObject(),
              (QJsonObject{{"lat", 46.5}, {"lon", 7.25}, {"range", 25000}, {"heading", 30}, {"pitch", -45}}));
    EXPECT_TRUE(json.contains("basemap"));
    EXPECT_FALSE(json.contains("shell"));
    EXPECT_FALSE(json.contains("project"));
    const QJsonArray layers = json.value("gis").toObject().value("layers").toArray();
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers.at(0).toObject().value("source").toString(), "stations.geojson") << "relative to the project";
    // The bookmark was set without a range, so the saved 10000 is a default that was filled in
    // before the file was written.
    EXPECT_EQ(json.value("bookmarks").toArray().at(0).toObject().value("range").toDouble(), 10000);

    // Move the project together with its data, then open it elsewhere.
    const fs::path moved = vesk::test::makeTempDir("moved");
    // The data file keeps its name beside the project, because the saved source is only
    // "stations.geojson" and is resolved against the folder of the project being opened.
    fs::copy(folder / "stations.geojson", moved / "stations.geojson");
    fs::copy(file, moved / "trip.veskproj");
    globe.setView(0, 0, 5000, 0, -90);
    bench->setBookmarks({});
    doc().clear();
    // The stray layer makes a missing clear visible: adding the file's two layers to it would give
    // three.
    doc().addLayer(GisLayer{});

    ASSERT_TRUE(bench->openProject(qpath(moved / "trip.veskproj")));
    EXPECT_EQ(lastStatus(), "Opened trip.veskproj");
    // One signal came from the save and one from the open; changing the view, the bookmarks and
    // the document in between sends none.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(bench->parts().projectFiles->projectPath(), qpath(moved / "trip.veskproj"));
    ASSERT_EQ(doc().layers().size(), 2u) << "the document was cleared first";
    // The first folder still has its own stations.geojson, so only this path shows that the source
    // follows the opened project.
    EXPECT_EQ(doc().layers()[0]->source, qpath(moved / "stations.geojson"));
    EXPECT_EQ(doc().layers()[0]->features.features.size(), 3u);
    EXPECT_EQ(doc().layers()[0]->style.categories.size(), 3u);
    EXPECT_EQ(doc().layers()[1]->features.features.size(), 2u);
    EXPECT_EQ(doc().periods().size(), 1u);
    EXPECT_DOUBLE_EQ(globe.latitude(), 46.5);
    EXPECT_DOUBLE_EQ(globe.range(), 25000);
    EXPECT_DOUBLE_EQ(globe.pitch(), -45);
    EXPECT_EQ(bench->bookmarksJson().at(0).toObject().value("name").toString(), "Hut");
    EXPECT_EQ(QJsonDocument::fromJson(QSettings().value("gis/bookmarks").toByteArray()).array(), bench->bookmarksJson())
        << "opened bookmarks are stored";
}

TEST_F(Workbench, FilesOfOlderSavesAndOddMarkers)
{
    // The marker is a string here, the camera has a latitude only and there is no bookmarks key,
    // so the open has to fall back for whatever is absent.
    vesk::test::writeFile(folder / "old.veskproj", R"({
        "quorvaleProject": "yes",
        "camera": {"lat": 10},
        "basemap": "",
        "gis": {"layers": [
            {"name": "Empty", "editable": true, "geomType": 2,
             "geojson": "{\"type\": \"FeatureCollection\", \"features\": []}"},
            {"name": "Tiles", "service": "xyz", "url": "https://example.invalid/{z}/{x}/{y}.png"}],
          "periods": [["Day 1", "#22c55e"]]}})");
    globe.setView(1, 2, 3000, 40, -30);
    bench->setBookmarks(QJsonArray{QJsonObject{{"name", "Kept"}}});
    ASSERT_TRUE(bench->openProject(qpath(folder / "old.veskproj"))) << "any value of the marker is accepted";
    ASSERT_EQ(doc().layers().size(), 1u) << "an old empty layer without its fields is not restored";
    EXPECT_EQ(doc().layers()[0]->name, "Tiles");
    EXPECT_EQ(doc().periods()[0].colour, QColor(0x22, 0xc5, 0x5e));
    EXPECT_DOUBLE_EQ(globe.latitude(), 10);
    // Missing camera keys take fixed defaults instead of the current view: longitude 0 rather than
    // 2, range 12000 rather than 3000, heading 0 rather than 40.
    EXPECT_DOUBLE_EQ(globe.longitude(), 0);
    EXPECT_DOUBLE_EQ(globe.range(), 12000);
    EXPECT_DOUBLE_EQ(globe.heading(), 0);
    EXPECT_NEAR(globe.pitch(), -90, 0.2) << "the engine keeps the camera just off straight down";
    EXPECT_EQ(bench->bookmarksJson().size(), 1) << "no bookmarks key: the bookmarks stay";

    // Even a marker of 0 counts, since its presence decides. An empty camera object acts like no
    // camera, while an empty bookmarks list differs from a missing one.
    vesk::test::writeFile(folder / "bare.veskproj", R"({"quorvaleProject": 0, "camera": {}, "bookmarks": []})");
    globe.setView(5, 6, 7000, 8, -20);
    ASSERT_TRUE(bench->openProject(qpath(folder / "bare.veskproj")));
    // The file has no gis key, yet the layer from the previous open is gone: opening replaces the
    // document even when there is nothing to load.
    EXPECT_TRUE(doc().layers().empty());
    EXPECT_DOUBLE_EQ(globe.latitude(), 5) << "an empty camera leaves the view";
    EXPECT_TRUE(bench->bookmarksJson().isEmpty()) << "an empty list removes every bookmark";
    EXPECT_EQ(QSettings().value("gis/bookmarks").toByteArray(), "[]");
}

TEST_F(Workbench, ShellStateGoesThroughTheHost)
{
    QJsonObject received;
    WorkbenchHost host;
    host.shellState = [] { return QJsonObject{{"ribbon", "Map"}}; };
    // The object declared first is captured by reference, so it outlives the bench that holds this
    // callback.
    host.applyShellState = [&received](const QJsonObject &shell) { received = shell; };
    auto withShell = makeBench(std::move(host));
    ASSERT_TRUE(withShell->saveProject(qpath(folder / "shell.veskproj")));
    EXPECT_EQ(readJson(folder / "shell.veskproj").value("shell").toObject(), (QJsonObject{{"ribbon", "Map"}}));
    ASSERT_TRUE(withShell->openProject(qpath(folder / "shell.veskproj")));
    EXPECT_EQ(received, (QJsonObject{{"ribbon", "Map"}}));
    ASSERT_TRUE(bench->openProject(qpath(folder / "shell.veskproj"))) << "without a restorer the shell is ignored";
}

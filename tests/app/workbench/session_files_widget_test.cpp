// The session file: its round trip, a damaged session kept aside, layers
// whose data file is missing or too large to open, and sessions written by
// the earlier writer.
#include "tests/app/workbench/ProjectFilesFixture.h"
#include "tests/support/HostileTexts.h"
#include "app/workbench/WorkbenchProjectFiles.h"
#include "tests/support/DataFileWait.h"

using namespace vesk::test::projectfiles;

TEST_F(Workbench, SessionFileRoundTrip)
{
    fillDocument();
    ASSERT_TRUE(bench->saveProject(qpath(folder / "open.veskproj")));
    bench->saveSession();
    ASSERT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    EXPECT_EQ(session.filename(), "session.veskproj");
    const std::string text = vesk::test::readFile(session);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact JSON";
    const QJsonObject json = readJson(session);
    EXPECT_FALSE(json.contains("camera"));
    EXPECT_FALSE(json.contains("basemap"));
    EXPECT_EQ(json.value("project").toString(), qpath(folder / "open.veskproj"));
    const QString source = json.value("gis").toObject().value("layers").toArray().at(0).toObject().value("source").toString();
    EXPECT_EQ(QDir::cleanPath(QDir(QFileInfo(GisWorkbench::sessionPath()).absolutePath()).absoluteFilePath(source)),
              qpath(folder / "stations.geojson"))
        << "sources relative to the session's folder";

    // The next start: a fresh workbench over an empty document.
    auto next = makeBench({});
    QSignalSpy changed(next.get(), &GisWorkbench::projectChanged);
    next->document()->addLayer(GisLayer{});
    next->restoreSession();
    ASSERT_EQ(next->document()->layers().size(), 3u) << "the session is added, nothing is cleared";
    EXPECT_EQ(next->document()->layers()[1]->features.features.size(), 3u);
    EXPECT_EQ(next->parts().projectFiles->projectPath(), qpath(folder / "open.veskproj"));
    ASSERT_EQ(changed.count(), 1);

    vesk::test::writeFile(session, R"({"gis": {"layers": [{"name": "x", "service": "xyz"}]}, "project": "p"})");
    auto foreign = makeBench({});
    QSignalSpy none(foreign.get(), &GisWorkbench::projectChanged);
    foreign->restoreSession();
    EXPECT_TRUE(foreign->document()->layers().empty());
    EXPECT_TRUE(foreign->parts().projectFiles->projectPath().isEmpty());
    fs::remove(session);
    foreign->restoreSession();
    EXPECT_EQ(none.count(), 0);
    EXPECT_TRUE(foreign->document()->layers().empty());
}

// A session that cannot be read is moved aside once, byte for byte, with one
// warning naming it; the program starts empty and the next save does not
// touch the kept copy. An older kept copy is replaced.
TEST_F(Workbench, DamagedSessionIsKeptAsideNotOverwritten)
{
    fillDocument();
    bench->saveSession();
    ASSERT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    const fs::path aside = fs::path(session) += ".damaged";
    const std::string good = vesk::test::readFile(session);
    const std::string tooDeep = R"({"quorvaleProject": 1, "gis": )" + std::string(5000, '[') + std::string(5000, ']') + "}";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated", good.substr(0, good.size() * 2 / 3)},
        {"too deep for the parser", tooDeep},
        {"deeper than outside JSON may nest",
         R"({"quorvaleProject": 1, "gis": {"periods": )" + std::string(200, '[') + std::string(200, ']') + "}}"},
        {"garbage", std::string("\x89PNG\r\n\x1a\n\0\xff\xfe garbage", 20)},
        {"empty", ""},
        {"not a project", R"({"gis": {"layers": []}, "project": "p"})"},
    };
    vesk::test::writeFile(aside, "an older kept copy");
    for (const auto &[name, bytes] : cases) {
        vesk::test::writeFile(session, bytes);
        WarningCapture warnings;
        auto next = makeBench({});
        next->restoreSession();
        EXPECT_TRUE(next->document()->layers().empty()) << name;
        EXPECT_TRUE(next->parts().projectFiles->projectPath().isEmpty()) << name;
        EXPECT_FALSE(fs::exists(session)) << name;
        EXPECT_EQ(vesk::test::readFile(aside), bytes) << name;
        ASSERT_EQ(warnings.lines().size(), 1u) << name;
        EXPECT_TRUE(warnings.lines()[0].contains(qpath(session))) << warnings.lines()[0].toStdString();
        EXPECT_TRUE(warnings.lines()[0].contains(qpath(aside))) << warnings.lines()[0].toStdString();

        next->saveSession();
        ASSERT_TRUE(next->parts().projectFiles->waitForSessionSave()) << name;
        EXPECT_EQ(vesk::test::readFile(aside), bytes) << name << ": the kept copy stays";
        EXPECT_TRUE(readJson(session).contains("quorvaleProject")) << name;
    }
}

// A session layer whose data file is missing at start (an unmounted drive)
// is not shown, but written back unchanged, so it returns with its file.
TEST_F(Workbench, LayerWithAMissingFileReturnsWithTheFile)
{
    fillDocument();
    bench->saveSession();
    ASSERT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    const QJsonValue storedEntry = readJson(session).value("gis").toObject().value("layers").toArray().at(0);
    ASSERT_TRUE(storedEntry.toObject().contains("source"));

    fs::rename(folder / "stations.geojson", folder / "elsewhere.geojson");
    auto away = makeBench({});
    away->restoreSession();
    ASSERT_EQ(away->document()->layers().size(), 1u) << "only the drawn layer is shown";
    EXPECT_EQ(away->document()->layers()[0]->name, "Sketch");
    away->saveSession();
    ASSERT_TRUE(away->parts().projectFiles->waitForSessionSave());
    const QJsonArray written = readJson(session).value("gis").toObject().value("layers").toArray();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written.at(0), storedEntry) << "the entry is written back as it was read, at its place";

    // Twice more without the file: still kept, no copies pile up.
    for (int run = 0; run < 2; ++run) {
        auto again = makeBench({});
        again->restoreSession();
        again->saveSession();
        ASSERT_TRUE(again->parts().projectFiles->waitForSessionSave());
    }
    EXPECT_EQ(readJson(session).value("gis").toObject().value("layers").toArray().size(), 2);

    fs::rename(folder / "elsewhere.geojson", folder / "stations.geojson");
    auto back = makeBench({});
    back->restoreSession();
    ASSERT_EQ(back->document()->layers().size(), 2u);
    EXPECT_EQ(back->document()->layers()[0]->name, "Stations");
    EXPECT_EQ(back->document()->layers()[0]->features.features.size(), 3u);
    EXPECT_EQ(back->document()->layers()[1]->name, "Sketch");

    // A new project replaces the work: the kept entry goes with it.
    fs::rename(folder / "stations.geojson", folder / "elsewhere.geojson");
    auto replaced = makeBench({});
    replaced->restoreSession();
    dialogs->yes = true;
    replaced->newProject();
    replaced->saveSession();
    ASSERT_TRUE(replaced->parts().projectFiles->waitForSessionSave());
    EXPECT_TRUE(readJson(session).value("gis").toObject().value("layers").toArray().isEmpty());
}

// A session layer whose data file has grown past what one import may hold
// (rows making 2 GB of attribute text) is not shown: the log names it with
// the reason, and the entry is written back as it was read, so the layer
// returns once the file is small enough again.
TEST_F(Workbench, LayerTooLargeToOpenIsKeptInTheSession)
{
    VESK_REQUIRE_PROGRAM("sqlite3", "sqlite3");
    const fs::path data = folder / "data.gpkg";
    std::string error;
    ASSERT_TRUE(vesk::test::succeeded(vesk::gis::exportFeatureSet(data.string(), points("data", 3)), error)) << error;
    ASSERT_TRUE(vesk::test::addDataFileAndWait(*bench, qpath(data))) << lastStatus().toStdString();
    bench->saveSession();
    ASSERT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    const fs::path session = GisWorkbench::sessionPath().toStdString();
    const QJsonArray stored = readJson(session).value("gis").toObject().value("layers").toArray();
    ASSERT_EQ(stored.size(), 1);

    const fs::path small = folder / "small.gpkg";
    fs::copy_file(data, small);
    std::string out;
    ASSERT_EQ(vesk::test::addEndlessTextView(data, out), 0) << out;

    auto grown = makeBench({});
    logs.clear();
    grown->restoreSession();
    EXPECT_TRUE(grown->document()->layers().empty());
    EXPECT_EQ(logs, std::vector<QString>{"The layer \"data\" was not loaded: the file holds more attribute text than "
                                         "the 128 MB VESK Dididovevov reads from one file; it was not opened."});
    grown->saveSession();
    ASSERT_TRUE(grown->parts().projectFiles->waitForSessionSave());
    EXPECT_EQ(readJson(session).value("gis").toObject().value("layers").toArray(), stored);

    fs::rename(small, data);
    auto back = makeBench({});
    back->restoreSession();
    ASSERT_EQ(back->document()->layers().size(), 1u);
    EXPECT_EQ(back->document()->layers()[0]->features.features.size(), 3u);
}

// Sessions written before the features were streamed (GDAL's GeoJSON text
// in indented JSON) still open, and a layer the streamed writer leaves to
// GDAL (text that is not UTF-8) is saved and read as before.
TEST_F(Workbench, SessionsOfTheEarlierWriterStillOpen)
{
    vesk::gis::FeatureSet set = points("Sketch", 500);
    set.fields.push_back({"day", FieldType::Date});
    for (auto &feature : set.features)
        feature.values.push_back(std::string("2024-05-0") + std::to_string(feature.id % 9 + 1));
    const QJsonArray fields{QJsonObject{{"name", "name"}, {"type", "Text"}}, QJsonObject{{"name", "day"}, {"type", "Date"}}};
    const QJsonObject layer{{"name", "Sketch"},
                            {"editable", true},
                            {"geomType", 1},
                            {"fields", fields},
                            {"geojson", QString::fromStdString(vesk::gis::featureSetToGeoJson(set))}};
    const QJsonObject old{
        {"quorvaleProject", 1}, {"project", ""}, {"gis", QJsonObject{{"layers", QJsonArray{layer}}, {"periods", QJsonArray{}}}}};
    vesk::test::writeFile(GisWorkbench::sessionPath().toStdString(),
                          QJsonDocument(old).toJson(QJsonDocument::Indented).toStdString());
    bench->restoreSession();
    ASSERT_EQ(doc().layers().size(), 1u);
    const vesk::gis::FeatureSet &read = doc().layers()[0]->features;
    EXPECT_TRUE(sameFeatures(read, set));
    ASSERT_EQ(read.fields.size(), 2u);
    EXPECT_EQ(read.fields[1].type, FieldType::Date);

    // Saved again by the new writer, read again: the same.
    bench->saveSession();
    ASSERT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    auto next = makeBench({});
    next->restoreSession();
    ASSERT_EQ(next->document()->layers().size(), 1u);
    EXPECT_TRUE(sameFeatures(next->document()->layers()[0]->features, set));
    EXPECT_EQ(next->document()->layers()[0]->features.fields[1].type, FieldType::Date);

    // A value that is not UTF-8: the layer goes through GDAL's writer and the
    // session's text as before, and comes back as the earlier writer gave it.
    const uint64_t id = doc().layers()[0]->id;
    doc().setValue(id, 3, 0, std::string("bad \xff byte"));
    const QJsonObject before = doc().toJson();
    bench->saveSession();
    ASSERT_TRUE(bench->parts().projectFiles->waitForSessionSave());
    GisDocument earlier;
    earlier.fromJson(QJsonDocument::fromJson(QJsonDocument(before).toJson()).object(), QString());
    auto third = makeBench({});
    third->restoreSession();
    ASSERT_EQ(third->document()->layers().size(), 1u);
    ASSERT_EQ(earlier.layers().size(), 1u);
    EXPECT_TRUE(sameFeatures(third->document()->layers()[0]->features, earlier.layers()[0]->features));
    EXPECT_EQ(vesk::gis::valueToText(third->document()->layers()[0]->features.features[3].values[0]), "bad \xef\xbf\xbd byte");
}

// Data coming into the workbench: data files of each format, pasted GIS
// text and coordinates, and bad input that must leave the document alone.
#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QSettings>

#include <cmath>

#include "WorkbenchFixture.h"
#include "app/workbench/WorkbenchResults.h"
#include "app/workbench/panes/AttributeTable.h"
#include "gis/document/AttributeModel.h"
#include "gis/VectorExport.h"
#include "tests/support/HostileTexts.h"
#include "tests/support/ResultReading.h"
#include "app/workbench/WorkbenchContext.h"
#include "tests/support/DataFileWait.h"
#include <QTest>
#include <QElapsedTimer>

using namespace vesk::app::workbench;
using namespace vesk::gis::document;
using vesk::gis::GeometryKind;
using vesk::test::workbench::WorkbenchTest;

namespace {

// Two line features and nothing else. Both the file test and the paste test expect exactly two,
// and several tests take the layer name "roads" from the file name it is written under, so a
// feature added here changes the counts in their case tables.
const char *const roadsGeoJson = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"A1","lanes":2},"geometry":{"type":"LineString","coordinates":[[10,50],[11,51]]}},
{"type":"Feature","properties":{"name":"B7","lanes":1},"geometry":{"type":"LineString","coordinates":[[12,52],[13,53]]}}]})";

// The XML declaration has to be the very first characters of the document, which is why the raw
// string opens on the same line as it. "Hut" must stay the first placemark:
// AddsDataFilesOfEachFormat reads the name of feature 0.
const char *const kmlText = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
<Placemark><name>Hut</name><Point><coordinates>7.5,46.5</coordinates></Point></Placemark>
<Placemark><name>Peak</name><Point><coordinates>7.6,46.6</coordinates></Point></Placemark>
</Document></kml>)";

// Three waypoints against the two features of the other samples, so a count of 3 in the case
// tables can only come from this text.
const char *const gpxText = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
<wpt lat="60.1" lon="24.9"><name>Start</name></wpt>
<wpt lat="60.2" lon="25.0"><name>Finish</name></wpt>
<wpt lat="60.3" lon="25.1"><name>Cache</name></wpt>
</gpx>)";

// Builds `count` points on a diagonal, one degree apart both ways from (lon0, 40).
// pointSet("springs", 3, 6.0) gives (6, 40), (7, 41) and (8, 42). Ids run from 1 while names run
// from "p0", so feature 1 is named "p0". Latitude reaches 90 at the 51st point, so larger counts
// would leave the valid range.
vesk::gis::FeatureSet pointSet(const std::string &name, int count, double lon0)
{
    vesk::gis::FeatureSet set;
    set.name = name;
    set.kind = GeometryKind::Point;
    set.fields = {{"name", vesk::gis::FieldType::Text}};
    for (int i = 0; i < count; ++i)
        set.features.push_back({i + 1, vesk::gis::makePoint(lon0 + i, 40.0 + i), {"p" + std::to_string(i)}});
    return set;
}

} // namespace

// The filter string is split at ";;", the separator Qt uses between file dialog entries. The
// expected size is one entry per driver plus two: the combined "GIS data" entry in front and "All
// files" at the end.
TEST_F(WorkbenchTest, DataFileFilterOffersEveryKnownExtensionFirst)
{
    const QString filter = WorkbenchResults::dataFileFilter();
    const QStringList entries = filter.split(";;");
    ASSERT_EQ(std::size_t(entries.size()), vesk::gis::vectorDrivers().size() + 2);
    EXPECT_TRUE(entries.front().startsWith("GIS data (*."));
    EXPECT_EQ(entries.back(), "All files (*)");
    // The character after the pattern is checked too. A bare search for "*.shp" would also be
    // satisfied by a longer extension that merely begins with it, so the pattern has to be
    // followed by a space or by the closing bracket.
    for (const QString &pattern : {"*.geojson", "*.gpkg", "*.kml", "*.gpx", "*.shp", "*.csv"})
        EXPECT_TRUE(entries.front().contains(QString(pattern) + " ") || entries.front().contains(QString(pattern) + ")"))
            << pattern.toStdString();
    // Each format's entry names its own patterns, in the table's order.
    for (std::size_t i = 0; i < vesk::gis::vectorDrivers().size(); ++i) {
        const auto &format = vesk::gis::vectorDrivers()[i];
        // Entry 0 is the combined one, so driver i sits at entry i + 1.
        const QString entry = entries.at(qsizetype(i) + 1);
        EXPECT_TRUE(entry.startsWith(QString::fromStdString(format.label) + " (")) << entry.toStdString();
        for (const std::string &extension : format.extensions)
            EXPECT_TRUE(entry.contains("*." + QString::fromStdString(extension))) << entry.toStdString();
    }
}

// One file of each text format: the layer, its source, its log line and
// the folder remembered for the next dialog.
TEST_F(WorkbenchTest, AddsDataFilesOfEachFormat)
{
    write("roads.geojson", roadsGeoJson);
    write("huts.kml", kmlText);
    write("walk.gpx", gpxText);
    // Latitude comes before longitude here, the reverse of the lon,lat order in the other CSV
    // samples, so the columns have to be found by their header names and not by position.
    write("sites.csv", "name,lat,lon\nAlpha,59.5,10.5\nBravo,59.6,10.7\n");
    struct Case {
        std::string file;
        GeometryKind kind;
        std::size_t features;
        QString logKind;
    };
    const Case cases[] = {
        {"roads.geojson", GeometryKind::Line, 2, "line"},
        {"huts.kml", GeometryKind::Point, 2, "point"},
        {"walk.gpx", GeometryKind::Point, 3, "point"},
        {"sites.csv", GeometryKind::Point, 2, "point"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // New layers go to the end of the list, so the count taken before the read is also the
        // index of the first layer this file adds. The document is not cleared between cases, and
        // a file may add more than one layer, hence the "at least one more" check below.
        const std::size_t before = layerCount();
        logs.clear();
        ASSERT_TRUE(vesk::test::addDataFileAndWait(*bench, path(c.file))) << lastStatus().toStdString();
        ASSERT_GE(layerCount(), before + 1);
        // GPX gives its waypoints; its empty routes and tracks are not layers.
        const GisLayer &layer = *doc().layers()[before];
        EXPECT_EQ(layer.features.kind, c.kind);
        EXPECT_EQ(layer.features.features.size(), c.features);
        EXPECT_EQ(layer.source, path(c.file));
        // The active layer is compared with the last one rather than with `layer`, since the two
        // differ when a file brings several layers.
        EXPECT_EQ(doc().activeId(), doc().layers().back()->id);
        EXPECT_TRUE(logs.contains(QStringLiteral("Added %1: %2 %3 features")
                                      .arg(QString::fromStdString(layer.features.name))
                                      .arg(c.features)
                                      .arg(c.logKind)))
            << logs.join(" | ").toStdString();
        EXPECT_EQ(QSettings().value("gis/lastDir").toString(), QString::fromStdString(folder.string()));
    }
    // The KML names came through as attributes.
    const GisLayer &huts = *doc().layers()[1];
    // GDAL gives the KML <name> element as a field spelled "Name", with a capital.
    const int nameField = huts.features.fieldIndex("Name");
    ASSERT_GE(nameField, 0);
    EXPECT_EQ(std::get<vesk::gis::Text>(huts.features.features[0].values[std::size_t(nameField)]), "Hut");
}

// Writes three feature sets into one GeoPackage and adds it with a single call. The sets hold 2, 3
// and 1 points, so the log line for "springs" would show a wrong count if names and features of
// different layers were mixed up.
TEST_F(WorkbenchTest, AGeoPackageOfThreeLayersGivesThreeLayersInFileOrder)
{
    std::string error;
    const vesk::gis::FeatureSet a = pointSet("wells", 2, 5.0), b = pointSet("springs", 3, 6.0), c = pointSet("tanks", 1, 8.0);
    ASSERT_TRUE(vesk::test::succeeded(vesk::gis::exportVectorFile((folder / "water.gpkg").string(), {&a, &b, &c}), error))
        << error;
    ASSERT_TRUE(vesk::test::addDataFileAndWait(*bench, path("water.gpkg")));
    ASSERT_EQ(layerCount(), 3u);
    EXPECT_EQ(doc().layers()[0]->name, "wells");
    EXPECT_EQ(doc().layers()[1]->name, "springs");
    EXPECT_EQ(doc().layers()[2]->name, "tanks");
    // Each layer has its own "Added" line, in layer order, so the line at index 1 belongs to the
    // second layer.
    EXPECT_EQ(logs.filter("Added ").size(), 3);
    EXPECT_EQ(logs.filter("Added ").at(1), "Added springs: 3 point features");
    // Successive layers take successive colours of the default cycle.
    EXPECT_NE(doc().layers()[0]->style.fill, doc().layers()[1]->style.fill);
}

// Neither header names a coordinate, so the rows have no place on the map. They are still kept as
// a layer, with geometry kind None, and the log calls them "table" features where other layers say
// "point" or "line".
TEST_F(WorkbenchTest, ATableWithoutGeometryIsAddedAsTableFeatures)
{
    write("counts.csv", "station,count\nnorth,4\nsouth,7\n");
    ASSERT_TRUE(vesk::test::addDataFileAndWait(*bench, path("counts.csv"))) << lastStatus().toStdString();
    ASSERT_EQ(layerCount(), 1u);
    EXPECT_EQ(top().features.kind, GeometryKind::None);
    EXPECT_TRUE(logs.contains("Added counts: 2 table features")) << logs.join(" | ").toStdString();
}

// Files that cannot be read: one status line "file: reason", nothing added,
// the remembered folder kept.
TEST_F(WorkbenchTest, UnreadableFilesChangeNothing)
{
    // A marker value that no test folder can equal. A successful read stores the file's folder
    // under this key, so finding the marker at the end shows that none of the refused files
    // reached that step.
    QSettings().setValue("gis/lastDir", "/kept/folder");
    write("broken.geojson", R"({"type":"FeatureCollection","features":[{"type":)");
    // The length is given because the bytes contain a NUL after the first eight. Built from the
    // pointer alone, the string would end there and the last three bytes would be lost.
    write("noise.kml", std::string("\x89PNG\r\n\x1a\n\x00\x01\x02", 11));
    write("empty.gpx", "");
    // A folder carrying a data file's extension: the path exists, yet it is no file that can be
    // read.
    std::filesystem::create_directories(folder / "folder.shp");
    for (const std::string name : {"broken.geojson", "noise.kml", "empty.gpx", "missing.gpkg", "folder.shp"}) {
        SCOPED_TRACE(name);
        // Cleared for every name, since the checks below address the two lines by position.
        statuses.clear();
        EXPECT_FALSE(vesk::test::addDataFileAndWait(*bench, path(name)));
        EXPECT_EQ(layerCount(), 0u);
        // The line said while it was read, then the refusal.
        ASSERT_EQ(statuses.size(), 2);
        EXPECT_EQ(statuses[0], QStringLiteral("Reading %1\u2026").arg(QString::fromStdString(name)));
        EXPECT_TRUE(statuses[1].startsWith(QString::fromStdString(name) + ": ")) << statuses[1].toStdString();
        // The prefix "name: " is two characters longer than the name, so for "empty.gpx" the line
        // must exceed 11 characters to carry any reason at all.
        EXPECT_GT(statuses[1].size(), qsizetype(name.size() + 2)) << "a reason is given";
    }
    EXPECT_EQ(QSettings().value("gis/lastDir").toString(), "/kept/folder");
}

// A file with more attribute text than one import may hold (rows making
// 2 GB of text from a view of a few bytes): one status line naming the file
// and the limit, nothing added, nothing framed.
TEST_F(WorkbenchTest, AFileTooLargeToOpenIsRefusedWithOneSentence)
{
    VESK_REQUIRE_PROGRAM("sqlite3", "sqlite3");
    const std::filesystem::path data = folder / "notes.gpkg";
    std::string error;
    // A sound file with three points is written first and the oversized view is added to it
    // afterwards. The refusal therefore comes from the amount of text and not from a file that
    // could not be opened.
    ASSERT_TRUE(vesk::test::succeeded(vesk::gis::exportFeatureSet(data.string(), pointSet("notes", 3, 5.0)), error)) << error;
    std::string out;
    ASSERT_EQ(vesk::test::addEndlessTextView(data, out), 0) << out;
    statuses.clear();
    EXPECT_FALSE(vesk::test::addDataFileAndWait(*bench, path("notes.gpkg")));
    EXPECT_EQ(layerCount(), 0u);
    // The whole list is compared, so a second message about the same refusal would fail the test
    // as well.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Reading notes.gpkg\u2026"),
                                     "notes.gpkg: the file holds more attribute text than the 128 MB VESK Dididovevov "
                                     "reads from one file; it was not opened"}));
}

// A table saved in a legacy code page or by a careless writer: texts of
// 10 kB and bytes that are no UTF-8 (overlong forms, lone continuation
// bytes, cut sequences). The layer loads, the attribute table shows each
// text as read (Latin-1 for the bytes that are no UTF-8), labels are drawn
// from them, and a layer written out and added again holds the same texts.
TEST_F(WorkbenchTest, HostileTextsLoadShowLabelAndWriteBackTheSame)
{
    // The first text is plain ASCII and only long. The last has its two invalid bytes after 5000
    // valid ones, so a check of just the beginning of a text would take it for UTF-8. None of them
    // may contain a comma, a quote or a line break, because they are written into the CSV below
    // without quoting.
    const std::string bad[] = {
        std::string(10240, 'w'), "\xC0\xAF",     "\x80 lone",
        "cut \xE2\x82",          "\xF0\x9F\x98", std::string(5000, 'v') + "\xFF\xFE" + std::string(5000, 'v')};
    std::string csv = "lon,lat,name\n";
    for (std::size_t i = 0; i < std::size(bad); ++i)
        csv += std::to_string(5 + i) + ",45," + bad[i] + "\n";
    write("hostile.csv", csv);
    ASSERT_TRUE(vesk::test::addDataFileAndWait(*bench, path("hostile.csv"))) << lastStatus().toStdString();
    ASSERT_EQ(layerCount(), 1u);
    // This refers into the first layer and is read again after back.gpkg has been added, so that
    // layer has to stay in the document until the end of the test.
    const vesk::gis::FeatureSet &set = top().features;
    const int name = set.fieldIndex("name");
    ASSERT_GE(name, 0);
    ASSERT_EQ(set.features.size(), std::size(bad));

    bench->panes().attributeTable->showLayer(top().id);
    const auto *model = bench->panes().attributeTable->model();
    ASSERT_EQ(model->rowCount(), int(std::size(bad)));
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        // The expected text is itself UTF-8, so it can be compared directly with the stored value
        // and, through fromUtf8, with what the table shows. Pure ASCII texts come out of the
        // conversion unchanged.
        const std::string expected = vesk::test::latin1(bad[i]);
        EXPECT_EQ(std::string(vesk::gis::textView(set.features[i].values[std::size_t(name)])), expected) << i;
        // The table has one column ahead of the fields, so field n is shown in column n + 1.
        EXPECT_EQ(model->data(model->index(int(i), name + 1)).toString(), QString::fromUtf8(expected)) << i;
    }
    ASSERT_TRUE(bench->styleActiveLayer("labels:name"));
    EXPECT_EQ(top().style.labelField, "name");

    std::string error;
    ASSERT_TRUE(vesk::test::succeeded(vesk::gis::exportFeatureSet((folder / "back.gpkg").string(), set), error)) << error;
    ASSERT_TRUE(vesk::test::addDataFileAndWait(*bench, path("back.gpkg"))) << lastStatus().toStdString();
    ASSERT_EQ(layerCount(), 2u);
    const vesk::gis::FeatureSet &back = top().features;
    ASSERT_EQ(back.features.size(), set.features.size());
    // The field is looked up in each set separately, as the GeoPackage need not give its fields
    // the same positions as the CSV did.
    for (std::size_t i = 0; i < set.features.size(); ++i)
        EXPECT_EQ(textView(back.features[i].values[std::size_t(back.fieldIndex("name"))]),
                  textView(set.features[i].values[std::size_t(name)]))
            << i;
}

// Files given together, a slow one first: each is read in turn and its
// layers come in the order the files were given, a refused one in its
// place; the window's thread is free while they are read.
TEST_F(WorkbenchTest, FilesGivenTogetherArriveInTheOrderGiven)
{
    std::string csv = "lon,lat,name\n";
    // The points form a grid, 500 to a row and 0.001 degrees apart. Point 1234 has remainder 234
    // and quotient 2, which puts it at longitude 5.234 and latitude 45.002. The size matters: this
    // file is given first, so if files were read side by side the small ones behind it could
    // overtake it.
    for (int i = 0; i < 200000; ++i)
        csv += std::to_string(5 + (i % 500) * 0.001) + "," + std::to_string(45 + (i / 500) * 0.001) + ",p\n";
    write("many.csv", csv);
    write("roads.geojson", roadsGeoJson);
    write("broken.geojson", R"({"type":"FeatureCollection","features":[)");
    write("huts.kml", kmlText);
    const QStringList given = {path("many.csv"), path("roads.geojson"), path("broken.geojson"), path("huts.kml")};

    // Connected before the first file is given so that no arrival is missed. The lambda holds
    // references to locals of this test, which is sound because the reads are waited for before
    // the body ends.
    QStringList arrived;
    QObject::connect(bench->parts().results, &WorkbenchResults::dataFileAdded,
                     [&](const QString &file, bool added) { arrived << QFileInfo(file).fileName() + (added ? "" : " refused"); });
    for (const QString &file : given)
        bench->addDataFile(file);
    // No events have been processed since the files were given, so this looks at the state right
    // after addDataFile returned: the reads are pending and the document is still untouched.
    EXPECT_EQ(layerCount(), 0u) << "nothing is added before its file is read";
    EXPECT_TRUE(bench->readingData());
    ASSERT_TRUE(vesk::test::waitForDataFiles(*bench));
    EXPECT_FALSE(bench->readingData());

    EXPECT_EQ(arrived, (QStringList{"many.csv", "roads.geojson", "broken.geojson refused", "huts.kml"}));
    ASSERT_EQ(layerCount(), 3u);
    EXPECT_EQ(doc().layers()[0]->name, "many");
    EXPECT_EQ(doc().layers()[0]->features.features.size(), 200000u);
    EXPECT_EQ(doc().layers()[1]->name, "roads");
    EXPECT_EQ(doc().layers()[2]->name, "huts");
    // Each said in turn as its read began, the refusal between them.
    EXPECT_EQ(statuses.filter(QStringLiteral("Reading ")),
              (QStringList{QStringLiteral("Reading many.csv\u2026"), QStringLiteral("Reading roads.geojson\u2026"),
                           QStringLiteral("Reading broken.geojson\u2026"), QStringLiteral("Reading huts.kml\u2026")}));
    // The colon and space keep "Reading broken.geojson…" from matching. With no refusal line,
    // value(0) yields an empty string, which is not expected among the statuses, so indexOf gives
    // -1 and the assertion stops the test before the list is indexed.
    const qsizetype refusal = statuses.indexOf(statuses.filter(QStringLiteral("broken.geojson: ")).value(0));
    ASSERT_GE(refusal, 0);
    EXPECT_EQ(statuses[refusal + 1], QStringLiteral("Reading huts.kml\u2026"));
}

// The workbench going away while a file is read (the window closing) stops
// the read at its next feature: nothing is added, nothing waits.
TEST_F(WorkbenchTest, AReadStillRunningEndsWithTheWorkbench)
{
    std::string csv = "lon,lat\n";
    // Two million rows of 9 bytes, about 18 MB. The file has to be large enough that its read
    // outlasts the 100 ms wait below, or the test has nothing to interrupt.
    for (int i = 0; i < 2000000; ++i)
        csv += "5.5,45.5\n";
    write("long.csv", csv);
    bool arrived = false;
    QObject::connect(bench->parts().results, &WorkbenchResults::dataFileAdded, [&] { arrived = true; });
    bench->addDataFile(path("long.csv"));
    // Waits with events running, so the read gets under way and, had it already finished, its
    // arrival would be delivered and the next assertion would report it.
    QTest::qWait(100);
    ASSERT_TRUE(bench->readingData()) << "the read ended before the workbench went";
    QElapsedTimer clock;
    clock.start();
    // The clock spans the whole destruction, including the end of the read in progress. From here
    // on `bench` is null and must not be used, while `arrived` outlives the connection that refers
    // to it.
    bench.reset();
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_FALSE(arrived);
}

// Runs the dialog command twice with prepared answers. The first answer has a missing file between
// two good ones, showing that a refusal does not stop the files after it. The second is an empty
// list, which stands for a cancelled dialog.
TEST_F(WorkbenchTest, AddDataDialogStartsInTheLastFolderAndAddsEachChosenFile)
{
    write("roads.geojson", roadsGeoJson);
    write("huts.kml", kmlText);
    dialogs->files = {path("roads.geojson"), path("nothing.kml"), path("huts.kml")};
    bench->parts().results->addDataFromDialog();
    ASSERT_TRUE(vesk::test::waitForDataFiles(*bench));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Add Data");
    // The home folder is the start only while no last folder is remembered, so this relies on the
    // test beginning with settings that lack "gis/lastDir".
    EXPECT_EQ(asked[0].start, QDir::homePath());
    EXPECT_EQ(asked[0].filter, WorkbenchResults::dataFileFilter());
    ASSERT_EQ(layerCount(), 2u);
    EXPECT_EQ(doc().layers()[0]->name, "roads");
    EXPECT_TRUE(statuses.filter("nothing.kml: ").size() == 1);

    dialogs->files.clear();
    bench->parts().results->addDataFromDialog();
    ASSERT_TRUE(vesk::test::waitForDataFiles(*bench));
    // The files added from the first dialog left their folder as the remembered one, and the
    // second dialog opens there.
    EXPECT_EQ(asked[1].start, QString::fromStdString(folder.string()));
    EXPECT_EQ(layerCount(), 2u) << "cancelling adds nothing";
}

// The Add Data and Paste Features actions run the commands above: the
// dialog's files are added, then the clipboard's coordinates.
TEST_F(WorkbenchTest, AddDataAndPasteActionsRunTheirCommands)
{
    bench->buildActions();
    write("roads.geojson", roadsGeoJson);
    dialogs->files = {path("roads.geojson")};
    bench->actions().addDataAction->trigger();
    ASSERT_TRUE(vesk::test::waitForDataFiles(*bench));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Add Data");
    ASSERT_EQ(layerCount(), 1u);
    EXPECT_EQ(top().name, "roads");

    QGuiApplication::clipboard()->setText("45, 7");
    bench->actions().pasteAction->trigger();
    // There is no wait here, unlike after Add Data: pasting has to finish within the trigger call.
    ASSERT_EQ(layerCount(), 2u);
    EXPECT_EQ(top().features.kind, GeometryKind::Point);
    EXPECT_EQ(top().features.features.size(), 1u);
    EXPECT_EQ(asked.size(), 1u) << "pasting asks nothing";
}

// The same three samples as in the file test, now given as text, so the format must be recognised
// from the content with no extension to help. The GeoJSON case is wrapped in blank space to show
// that leading spaces and line breaks do not hide it.
TEST_F(WorkbenchTest, PastesGeoJsonKmlAndGpxText)
{
    struct Case {
        const char *what;
        QString text;
        GeometryKind kind;
        std::size_t features;
    };
    const Case cases[] = {
        {"GeoJSON", QString("  \n") + roadsGeoJson + "\n", GeometryKind::Line, 2},
        {"KML", kmlText, GeometryKind::Point, 2},
        {"GPX", gpxText, GeometryKind::Point, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case so that layer 0 is the one just pasted.
        doc().clear();
        statuses.clear();
        ASSERT_TRUE(bench->parts().results->pasteText(c.text));
        ASSERT_GE(layerCount(), 1u);
        const GisLayer &layer = *doc().layers()[0];
        EXPECT_EQ(layer.features.kind, c.kind);
        EXPECT_EQ(layer.features.features.size(), c.features);
        EXPECT_TRUE(layer.source.isEmpty());
        EXPECT_FALSE(layer.name.startsWith("vesk_text_")) << layer.name.toStdString();
        EXPECT_TRUE(statuses.isEmpty()) << "no message on success";
    }
    doc().clear();
    // The sample carries no layer name of its own, so the layer gets the general one. Its text is
    // also full of number pairs such as [10,50], and the count of one shows that these were not
    // turned into points besides.
    ASSERT_TRUE(bench->parts().results->pasteText(roadsGeoJson));
    EXPECT_EQ(top().name, "Pasted features");
    EXPECT_EQ(layerCount(), 1u) << "GIS text is not also read as coordinates";
    EXPECT_EQ(QSettings().value("gis/lastDir").toString(), QString()) << "pasting remembers no folder";
}

// Each line is tried on its own, and lines that hold no coordinate are passed over without failing
// the paste. Numbers count the points and not the lines: the grid reference stands on the fourth
// line and still gets id 2. The trimmed line becomes the point's name.
TEST_F(WorkbenchTest, PastedCoordinatesBecomeNumberedPoints)
{
    ASSERT_TRUE(bench->parts().results->pasteText("  59.91, 10.75  \n\nthe hut by the lake\n\t31U DQ 48251 11943\n"));
    ASSERT_EQ(layerCount(), 1u);
    const vesk::gis::FeatureSet &set = top().features;
    EXPECT_EQ(set.name, "Pasted points");
    EXPECT_EQ(set.kind, GeometryKind::Point);
    ASSERT_EQ(set.fields.size(), 1u);
    EXPECT_EQ(set.fields[0].name, "name");
    ASSERT_EQ(set.features.size(), 2u);
    EXPECT_EQ(set.features[0].id, 1);
    EXPECT_EQ(set.features[1].id, 2);
    EXPECT_EQ(std::get<vesk::gis::Text>(set.features[0].values[0]), "59.91, 10.75");
    EXPECT_EQ(std::get<vesk::gis::Text>(set.features[1].values[0]), "31U DQ 48251 11943");
    const auto &first = set.features[0].geometry.parts.at(0).at(0);
    EXPECT_NEAR(first.lat, 59.91, 1e-9);
    EXPECT_NEAR(first.lon, 10.75, 1e-9);
    // NaN stands for "no altitude given", which keeps it apart from a height of 0.
    EXPECT_TRUE(std::isnan(first.alt));
    // GeographicLib's GeoConvert puts this MGRS square on the Eiffel Tower.
    const auto &second = set.features[1].geometry.parts.at(0).at(0);
    // The expected position is written to four decimals, so the tolerance is one unit of the last,
    // roughly 11 m in latitude. The plain coordinates above need no conversion and are held to
    // 1e-9.
    EXPECT_NEAR(second.lat, 48.8583, 1e-4);
    EXPECT_NEAR(second.lon, 2.2945, 1e-4);
}

// Pasted text that is neither GIS text nor coordinates: one message, the
// document as it was.
TEST_F(WorkbenchTest, UnreadablePastedTextChangesNothing)
{
    // One point is pasted first so that the document has something to lose. Against an empty
    // document, a failed paste that cleared it would go unnoticed.
    ASSERT_TRUE(bench->parts().results->pasteText("45, 7"));
    const std::string before = state();
    const QString none = "The clipboard holds no features or coordinates VESK Dididovevov can read.";
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    struct Case {
        const char *what;
        QString text;
        QString status;
    };
    // The two blank cases have their own message; the rest share one. In the entity case each
    // level repeats the one before ten times: a is 10 characters, b 100, c 1000 and d 10,000, so
    // the name would expand to 40,000. Both lines of the out-of-range case have a latitude beyond
    // 90 degrees.
    const Case cases[] = {
        {"blank", " \n\t \r\n ", "The clipboard is empty."},
        {"empty", "", "The clipboard is empty."},
        {"words", "meet at the usual place\nbring rope", none},
        {"broken GeoJSON", R"({"type":"FeatureCollection","features":[{"type":"Feature",)", none},
        {"deep JSON", QString::fromStdString(deep), none},
        {"XML of another kind", "<html><body>not a map</body></html>", none},
        {"coordinates out of range", "95, 200\n-91 200", none},
        {"entity bomb",
         R"(<?xml version="1.0"?><!DOCTYPE kml [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">]>
<kml><Document><Placemark><name>&d;&d;&d;&d;</name></Placemark></Document></kml>)",
         none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        statuses.clear();
        EXPECT_FALSE(bench->parts().results->pasteText(c.text));
        EXPECT_EQ(statuses, QStringList{c.status});
        EXPECT_EQ(state(), before);
    }
}

// Adds two sets with the same name, once with a style and once without. The given style is stored
// as it is, while the second layer takes the default for position 1 in the colour cycle, the
// number of layers already there. Its name gets " (2)" because "first" is taken, and the layer
// added last becomes the active one.
TEST_F(WorkbenchTest, AddFeaturesStoresTheSetWithTheGivenOrDefaultStyle)
{
    LayerStyle style;
    style.renderer = 1;
    style.field = "name";
    bench->addFeatures(pointSet("first", 2, 0), "/data/first.geojson", style);
    bench->addFeatures(pointSet("first", 1, 0), QString(), std::nullopt);
    ASSERT_EQ(layerCount(), 2u);
    EXPECT_EQ(doc().layers()[0]->style.renderer, 1);
    EXPECT_EQ(doc().layers()[0]->source, "/data/first.geojson");
    EXPECT_EQ(doc().layers()[1]->name, "first (2)");
    EXPECT_EQ(doc().layers()[1]->style.fill, defaultLayerStyle(GeometryKind::Point, 1).fill);
    EXPECT_EQ(doc().activeId(), doc().layers()[1]->id);
    ASSERT_TRUE(bench->panes().attributeTable);
}

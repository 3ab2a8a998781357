// Style commands on the active layer, Calculate Field (dialogs, measures,
// types and its errors) and layer export through the save dialog.
#include <QDir>
#include <algorithm>
#include <QJsonDocument>
#include <QSignalSpy>

#include "WorkbenchFixture.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/VectorImport.h"
#include "tests/gis/GisTestTools.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchResults.h"

using namespace vesk::app::workbench::panes;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
using vesk::gis::Value;
using vesk::test::workbench::WorkbenchTest;

namespace {

// Ten towns with a population and a kind.
vesk::gis::FeatureSet towns()
{
    // The numbers are regular so that expected results can be worked out by hand: feature i has id
    // i + 1, lies at longitude 10 + i/10 and latitude 50 + i/10, and has a population of 100 * (i
    // + 1). Populations therefore run from 100 to 1000. The kind is "city" for i = 0, 3, 6 and 9,
    // and "village" for the other six.
    vesk::gis::FeatureSet set;
    set.name = "towns";
    set.kind = GeometryKind::Point;
    set.fields = {{"name", FieldType::Text}, {"pop", FieldType::Integer}, {"kind", FieldType::Text}};
    for (int i = 0; i < 10; ++i)
        set.features.push_back({i + 1,
                                vesk::gis::makePoint(10 + i * 0.1, 50 + i * 0.1),
                                {"town" + std::to_string(i), std::int64_t(100 * (i + 1)), i % 3 ? "village" : "city"}});
    return set;
}

// Two squares of one and two degrees and one empty geometry.
vesk::gis::FeatureSet parcels()
{
    // The squares have plain corners so that their centroids are known in advance, (0.5, 0.5) and
    // (11, 11).
    vesk::gis::FeatureSet set;
    set.name = "parcels";
    set.kind = GeometryKind::Polygon;
    set.fields = {{"label", FieldType::Text}};
    set.features.push_back({1, vesk::gis::makePolygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}), {"one"}});
    set.features.push_back({2, vesk::gis::makePolygon({{10, 10}, {12, 10}, {12, 12}, {10, 12}, {10, 10}}), {"two"}});
    // The third parcel has a kind and a value but no vertices, so a calculation has to give a row
    // even to a feature with nothing to measure.
    vesk::gis::Feature empty;
    empty.id = 3;
    empty.geometry.kind = GeometryKind::Polygon;
    empty.values = {std::string("none")};
    set.features.push_back(empty);
    return set;
}

double number(const Value &v)
{
    // A value that is no number becomes NaN, which fails every near comparison, so a wrong type
    // shows up as a failed expectation and not as an exception.
    const auto n = vesk::gis::toNumber(v);
    return n ? *n : std::nan("");
}

} // namespace

// The style commands as a table: what each sets and what it leaves alone.
TEST_F(WorkbenchTest, StyleCommandsSetRendererFieldRampAndLabels)
{
    // Expected renderer numbers are 0 for single, 1 for categories and 2 for graduated. The
    // strings give the whole style after the command, so a property the command should leave alone
    // is checked as well.
    struct Case {
        QString command;
        bool applied;
        int renderer;
        QString field, ramp, labelField;
    };
    // The same style is handed to each new layer, so a row can name "unchanged" as start.ramp or
    // start.field without knowing the default values.
    const vesk::gis::document::LayerStyle start = vesk::gis::document::defaultLayerStyle(GeometryKind::Point, 0);
    // The rows fix the grammar: the command word ignores case, and an absent ramp and an empty one
    // after the last colon both give the default ramp. "single:pop" still stores the field, while
    // "categories" and "single" without one clear it. A leading space or a missing colon makes the
    // command unknown, and the style stays as it was.
    const Case cases[] = {
        {"Graduated:pop", true, 2, "pop", "Yellow-Orange-Red", ""},
        {"graduated:pop:Viridis", true, 2, "pop", "Viridis", ""},
        {"GRADUATED:pop:", true, 2, "pop", "Yellow-Orange-Red", ""},
        {"categories", true, 1, "", "Categorical", ""},
        {"categories:kind:Viridis", true, 1, "kind", "Viridis", ""},
        {"single:pop", true, 0, "pop", start.ramp, ""},
        {"single", true, 0, "", start.ramp, ""},
        {"labels:name", true, start.renderer, start.field, start.ramp, "name"},
        {"labels", true, start.renderer, start.field, start.ramp, ""},
        {"", false, start.renderer, start.field, start.ramp, ""},
        {"heatmap:pop", false, start.renderer, start.field, start.ramp, ""},
        {"graduatedpop", false, start.renderer, start.field, start.ramp, ""},
        {" graduated:pop", false, start.renderer, start.field, start.ramp, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        // Each case starts with a fresh layer, otherwise a ramp or field set by one row would pass
        // for the result of the next.
        doc().clear();
        bench->addFeatures(towns(), QString(), start);
        // The label rows start from a layer already labelled by "kind". Without that, "labels"
        // could do nothing and still end with the expected empty label field.
        if (c.command.startsWith("labels")) {
            vesk::gis::document::LayerStyle labelled = top().style;
            labelled.labelField = "kind";
            doc().setStyle(top().id, labelled);
        }
        // The spy is made after the label preparation, whose own setStyle would otherwise be
        // counted with the command's.
        QSignalSpy styled(&doc(), &vesk::gis::document::GisDocument::styleChanged);
        EXPECT_EQ(bench->styleActiveLayer(c.command), c.applied);
        const vesk::gis::document::LayerStyle &style = top().style;
        EXPECT_EQ(style.renderer, c.renderer);
        EXPECT_EQ(style.field, c.field);
        EXPECT_EQ(style.ramp, c.ramp);
        EXPECT_EQ(style.labelField, c.labelField);
        // A command that applies announces the style once, even when it changes renderer, field
        // and ramp together; a refused one announces nothing.
        EXPECT_EQ(styled.count(), c.applied ? 1 : 0);
    }
}

TEST_F(WorkbenchTest, StyleCommandsRebuildTheClassesAndNeedAnActiveLayer)
{
    // The document has no layer yet, so even a well-formed command is refused.
    EXPECT_FALSE(bench->styleActiveLayer("graduated:pop"));
    bench->addFeatures(towns(), QString(), std::nullopt);
    ASSERT_TRUE(bench->styleActiveLayer("categories:kind"));
    // The towns have just two kinds, "city" and "village", hence two categories, which must also
    // differ in colour.
    ASSERT_EQ(top().style.categories.size(), 2u);
    EXPECT_NE(top().style.categories[0].colour, top().style.categories[1].colour);
    ASSERT_TRUE(bench->styleActiveLayer("graduated:pop"));
    // The breaks act as upper bounds: the smallest population, 100, is not one of them, and the
    // last equals the largest, 1000. The previous categories command must not keep the classes
    // from being built again.
    const std::vector<double> &breaks = top().style.breaks;
    ASSERT_GE(breaks.size(), 2u);
    EXPECT_TRUE(std::is_sorted(breaks.begin(), breaks.end()));
    EXPECT_GT(breaks.front(), 100.0);
    EXPECT_DOUBLE_EQ(breaks.back(), 1000.0);
    // Id 0 leaves no layer active. The layer itself is still in the document, so its renderer can
    // be checked to be the graduated one from before.
    doc().setActive(0);
    EXPECT_FALSE(bench->styleActiveLayer("single"));
    EXPECT_EQ(top().style.renderer, 2);
}

TEST_F(WorkbenchTest, CalculateFieldAsksForFieldNameAndExpression)
{
    bench->addFeatures(towns(), QString(), std::nullopt);
    const uint64_t id = top().id;
    // The answers are used in order, one for each question. The spaces around the name and the
    // expression are there to be trimmed: the field found below is "double_pop".
    dialogs->answers = {"(new field)", "  double_pop ", "  pop * 2 "};
    bench->calculateField(id);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].title, "Calculate Field");
    EXPECT_EQ(asked[0].label, "Field to set");
    // The choices are the layer's fields in their own order, with the entry for a new field last.
    EXPECT_EQ(asked[0].items, (QStringList{"name", "pop", "kind", "(new field)"}));
    EXPECT_EQ(asked[1].label, "New field name");
    EXPECT_EQ(asked[1].start, "value");
    EXPECT_EQ(asked[2].label, "SQL expression over the fields, for example  pop / area_km2  or  upper(name)\n"
                              "or a measure:  $area_km2  $area_acres  $length_km  $length_mi  $perimeter_km  $x  $y");
    EXPECT_EQ(asked[2].start, "");
    EXPECT_EQ(lastStatus(), "Calculated double_pop for 10 features");
    // A new field goes behind the three existing ones, so its values are at index 3 of each
    // feature. Doubling an integer keeps it an integer: town4 has 500 and gets 1000.
    const int field = top().features.fieldIndex("double_pop");
    ASSERT_EQ(field, 3);
    EXPECT_EQ(top().features.fields[3].type, FieldType::Integer);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(std::get<std::int64_t>(top().features.features[i].values[3]), std::int64_t(200 * (i + 1)));

    // An existing field skips the name question.
    asked.clear();
    // Two answers are enough here. The expression reads the same field it sets, and the result
    // replaces the old text in place.
    dialogs->answers = {"name", "upper(name)"};
    bench->calculateField(id);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(std::get<vesk::gis::Text>(top().features.features[4].values[0]), "TOWN4");
}

TEST_F(WorkbenchTest, CalculateFieldCancelledAnywhereChangesNothing)
{
    bench->addFeatures(towns(), QString(), std::nullopt);
    const uint64_t id = top().id;
    // This snapshot is the reference for every script below, since none of them may change
    // anything that a later one would start from.
    const std::string before = state();
    // Each script gives up at a different step. Running out of answers cancels the next dialog,
    // and a name or expression of spaces only also ends the calculation. {"pop"} stops at the
    // expression of an existing field, which is the second question there and not the third.
    const std::deque<QString> scripts[] = {
        {}, {"(new field)"}, {"(new field)", "   "}, {"(new field)", "v"}, {"(new field)", "v", "  "}, {"pop"},
    };
    for (const auto &script : scripts) {
        dialogs->answers = script;
        statuses.clear();
        bench->calculateField(id);
        // Cancelling is no error, so the status line stays silent too.
        EXPECT_TRUE(statuses.isEmpty());
        EXPECT_EQ(state(), before);
    }
    asked.clear();
    bench->calculateField(id + 100);
    EXPECT_TRUE(asked.empty()) << "an unknown layer asks nothing";
}

// The measures over polygons: areas in three units agree with each other and
// with the engine's geodesic area, lengths are perimeters, an empty
// geometry measures 0 and has its centroid at 0, 0.
TEST_F(WorkbenchTest, MeasuresFillDoublesForEveryFeature)
{
    bench->addFeatures(parcels(), QString(), std::nullopt);
    const uint64_t id = top().id;
    // A copy, because the layer gains a field and new values with each case while the expected
    // numbers must come from the geometry as it was added.
    const vesk::gis::FeatureSet original = top().features;
    const double area0 = vesk::gis::measures::polygonArea(original.features[0].geometry);
    const double perimeter1 = vesk::gis::measures::perimeter(original.features[1].geometry);
    // One degree at the equator is roughly 111.3 km by 110.6 km, or about 1.23e10 square metres.
    // The bounds check the engine's own figure before all expected areas are built on it.
    ASSERT_GT(area0, 1.2e10);
    ASSERT_LT(area0, 1.25e10);
    // The three numbers are the expected values of the three parcels in layer order; the last
    // belongs to the empty geometry.
    struct Case {
        QString expression;
        double first, second, third;
    };
    // The engine measures in metres, so each row divides by its unit: 1e6 square metres to the
    // square kilometre, 1609.344 metres to the mile. Measure names ignore case, and for a polygon
    // $length_km and $perimeter_km give the same number.
    const Case cases[] = {
        {"$area_km2", area0 / 1e6, vesk::gis::measures::polygonArea(original.features[1].geometry) / 1e6, 0},
        {"$AREA_KM2", area0 / 1e6, vesk::gis::measures::polygonArea(original.features[1].geometry) / 1e6, 0},
        {"$area_m2", area0, vesk::gis::measures::polygonArea(original.features[1].geometry), 0},
        {"$area_acres", area0 / 4046.8564224, vesk::gis::measures::polygonArea(original.features[1].geometry) / 4046.8564224, 0},
        {"$length_km", vesk::gis::measures::perimeter(original.features[0].geometry) / 1000, perimeter1 / 1000, 0},
        {"$length_mi", vesk::gis::measures::perimeter(original.features[0].geometry) / 1609.344, perimeter1 / 1609.344, 0},
        {"$perimeter_km", vesk::gis::measures::perimeter(original.features[0].geometry) / 1000, perimeter1 / 1000, 0},
        {"$x", 0.5, 11.0, 0},
        {"$y", 0.5, 11.0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression.toStdString());
        ASSERT_TRUE(bench->parts().results->calculateFieldValues(id, "m", c.expression));
        const int field = top().features.fieldIndex("m");
        // The first case adds "m" behind "label" and the later ones write over it, so the index
        // stays 1 and no second "m" appears.
        ASSERT_EQ(field, 1);
        EXPECT_EQ(top().features.fields[1].type, FieldType::Double);
        const auto &features = top().features.features;
        EXPECT_DOUBLE_EQ(std::get<double>(features[0].values[1]), c.first);
        EXPECT_DOUBLE_EQ(std::get<double>(features[1].values[1]), c.second);
        EXPECT_DOUBLE_EQ(std::get<double>(features[2].values[1]), c.third);
        // The count includes the empty parcel, as it gets a value like the others.
        EXPECT_EQ(lastStatus(), "Calculated m for 3 features");
    }
    // The centroid of the one-degree square is its middle within a few metres.
    EXPECT_NEAR(number(top().features.features[0].values[1]), 0.5, 1e-3);
}

TEST_F(WorkbenchTest, LengthOfPointsIsZeroAndTextFieldsKeepTheirType)
{
    bench->addFeatures(towns(), QString(), std::nullopt);
    const uint64_t id = top().id;
    ASSERT_TRUE(bench->parts().results->calculateFieldValues(id, "len", "$length_km"));
    // A point has no length, but it still gets the number 0.0 and not a null; std::get would throw
    // on anything other than a double.
    for (const auto &feature : top().features.features)
        EXPECT_EQ(std::get<double>(feature.values[3]), 0.0);
    // A measure into the Text field "kind" stores doubles; the type stays.
    ASSERT_TRUE(bench->parts().results->calculateFieldValues(id, "KIND", "$x"));
    // Four fields are the original three and "len". A "KIND" taken as new would have made five.
    EXPECT_EQ(top().features.fields.size(), 4u) << "the name matched the field ignoring case";
    EXPECT_EQ(top().features.fields[2].type, FieldType::Text);
    // Feature 3 lies at longitude 10 + 3 * 0.1 = 10.3, which replaces its former text value.
    EXPECT_NEAR(std::get<double>(top().features.features[3].values[2]), 10.3, 1e-9);
}

TEST_F(WorkbenchTest, NewFieldTypeFollowsTheSqlValues)
{
    struct Case {
        QString expression;
        FieldType type;
    };
    // The type comes from the values SQL returns and not from the fields it reads: "pop / 3.0" is
    // Double although pop is an integer. Ten NULLs give Integer, having no value that says
    // otherwise.
    const Case cases[] = {
        {"pop + 1", FieldType::Integer},
        {"pop / 3.0", FieldType::Double},
        {"NULL", FieldType::Integer},
        {"CASE WHEN pop > 500 THEN 0.5 ELSE 1.5 END", FieldType::Double},
        {"CASE WHEN pop > 500 THEN 'big' ELSE 'small' END", FieldType::Text},
        {"name || '!'", FieldType::Text},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression.toStdString());
        // A fresh layer makes "out" a new field every time. A field that already existed would
        // keep its type and hide what the values decide.
        doc().clear();
        bench->addFeatures(towns(), QString(), std::nullopt);
        ASSERT_TRUE(bench->parts().results->calculateFieldValues(top().id, "out", c.expression)) << lastStatus().toStdString();
        ASSERT_EQ(top().features.fields.size(), 4u);
        EXPECT_EQ(top().features.fields[3].type, c.type);
    }
}

TEST_F(WorkbenchTest, EmptyLayersGetTheFieldAndCountNoFeatures)
{
    // Only the features are dropped, so the three fields are still there for the expression to
    // refer to.
    vesk::gis::FeatureSet empty = towns();
    empty.features.clear();
    bench->addFeatures(std::move(empty), QString(), std::nullopt);
    // With no feature to measure, the name after the dollar sign is not looked up, and even an
    // unknown measure succeeds. The dollar sign alone makes the new field a Double.
    ASSERT_TRUE(bench->parts().results->calculateFieldValues(top().id, "m", "$bogus"));
    EXPECT_EQ(top().features.fields.back().type, FieldType::Double);
    EXPECT_EQ(lastStatus(), "Calculated m for 0 features");
    ASSERT_TRUE(bench->parts().results->calculateFieldValues(top().id, "s", "pop * 2"));
    EXPECT_EQ(top().features.fields.back().name, "s");
    // Without rows SQL gives no value to take a type from, and the field falls back to Text. This
    // differs from rows that are all NULL, which make it Integer.
    EXPECT_EQ(top().features.fields.back().type, FieldType::Text);
    EXPECT_EQ(lastStatus(), "Calculated s for 0 features");
}

// Expressions that cannot run: their message, and the layer exactly as it
// was (no field added, no value written, no change announced).
TEST_F(WorkbenchTest, FailedCalculationsLeaveTheLayerAsItWas)
{
    bench->addFeatures(towns(), QString(), std::nullopt);
    const uint64_t id = top().id;
    const std::string before = state();
    // One spy watches all the cases, so a change announced by any of them shows in the count at
    // the end.
    QSignalSpy changed(&doc(), &vesk::gis::document::GisDocument::layerChanged);
    struct Case {
        QString expression;
        QString statusStart;
    };
    // A leading dollar sign selects the measures, whose message repeats the expression as typed,
    // including the space in "$ area_km2". Everything else goes to SQL, and a syntax error, an
    // unknown field, a second statement, an extension call, a query of the schema table and a file
    // function all end in the same kind of message.
    const Case cases[] = {
        {"$ area_km2", "Unknown measure $ area_km2"},
        {"$areakm2", "Unknown measure $areakm2"},
        {"$", "Unknown measure $"},
        {"pop +", "Calculate Field: "},
        {"no_such_field * 2", "Calculate Field: "},
        {"pop); DROP TABLE q; --", "Calculate Field: "},
        {"load_extension('/tmp/x.so')", "Calculate Field: "},
        {"(SELECT sql FROM sqlite_master)", "Calculate Field: "},
        {"readfile('/etc/passwd')", "Calculate Field: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression.toStdString());
        statuses.clear();
        EXPECT_FALSE(bench->parts().results->calculateFieldValues(id, "out", c.expression));
        // Exactly one message for each failure, and the check on its length below makes sure that
        // SQL's reason follows the prefix.
        ASSERT_EQ(statuses.size(), 1);
        EXPECT_TRUE(statuses[0].startsWith(c.statusStart)) << statuses[0].toStdString();
        if (c.statusStart.startsWith("Calculate Field"))
            EXPECT_GT(statuses[0].size(), c.statusStart.size()) << "a reason is given";
        EXPECT_EQ(state(), before);
    }
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(WorkbenchTest, ExportRefusesNonFeatureLayersAndAsksNothingWithoutALayer)
{
    // The export of the active layer has its own message when there is none, unlike exportLayer,
    // which is given an id.
    bench->parts().results->exportActiveLayer();
    EXPECT_EQ(lastStatus(), "Choose a layer in Contents to export.");
    vesk::gis::document::GisLayer raster;
    raster.name = "slope";
    raster.raster = vesk::gis::document::LayerRaster{};
    const uint64_t rasterId = doc().addLayer(std::move(raster));
    bench->exportLayer(rasterId);
    EXPECT_EQ(lastStatus(), "Only feature layers can be exported to a file.");
    vesk::gis::document::GisLayer service;
    service.name = "tiles";
    service.service = vesk::gis::document::LayerService{"xyz", "http://127.0.0.1/{z}/{x}/{y}.png", {}, 19};
    bench->exportLayer(doc().addLayer(std::move(service)));
    EXPECT_EQ(lastStatus(), "Only feature layers can be exported to a file.");
    // An id that belongs to no layer gets the same answer as a layer without features.
    bench->exportLayer(9999);
    EXPECT_EQ(lastStatus(), "Only feature layers can be exported to a file.");
    // The layer is checked before the save dialog opens, so nobody chooses a file for an export
    // that cannot happen.
    EXPECT_TRUE(asked.empty());
}

TEST_F(WorkbenchTest, ExportProposesTheLayerNameInTheDataFolderAndHonoursTheSelectionAnswer)
{
    bench->addFeatures(towns(), QString(), std::nullopt);
    const uint64_t id = top().id;
    const std::string before = state();

    // No answer is prepared, so the save dialog counts as cancelled and nothing is reported.
    bench->exportLayer(id); // cancelled
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Export towns");
    // Until a folder is remembered in the settings, the proposal lies in the home folder.
    EXPECT_EQ(asked[0].start, QDir(QDir::homePath()).filePath("towns.geojson"));
    EXPECT_EQ(asked[0].filter, "GeoJSON (*.geojson);;KML (*.kml);;GPX (*.gpx);;Shapefile (*.shp);;"
                               "GeoPackage (*.gpkg);;CSV (*.csv);;FlatGeobuf (*.fgb);;GML (*.gml);;DXF (*.dxf)");
    EXPECT_TRUE(statuses.isEmpty());

    QSettings().setValue("gis/lastDir", QString::fromStdString(folder.string()));
    // The selection holds feature indexes and is out of order on purpose, so that the order of the
    // written features can be told from the order of selecting.
    doc().setSelection(id, {7, 2, 5});
    struct Case {
        bool yes;
        std::string file;
        std::size_t written;
    };
    // Answering yes writes the three selected towns, no writes all ten; no does not cancel the
    // export.
    for (const Case &c : {Case{true, "some.geojson", 3}, Case{false, "all.geojson", 10}}) {
        asked.clear();
        dialogs->yes = c.yes;
        dialogs->answers = {path(c.file)};
        bench->exportLayer(id);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].start, path("towns.geojson"));
        EXPECT_EQ(asked[1].title, "Export");
        EXPECT_EQ(asked[1].label, "Export only the 3 selected features?");
        EXPECT_EQ(lastStatus(), QStringLiteral("Exported %1 features to %2").arg(c.written).arg(path(c.file)));
        // The file is read back through the import, so the count is that of the features really
        // written and not just the one in the status line.
        const vesk::gis::ImportResult back = vesk::gis::openDataFile((folder / c.file).string());
        ASSERT_EQ(back.valueOrDefault().size(), 1u);
        ASSERT_EQ(back.valueOrDefault()[0].features.size(), c.written);
        // Indexes 2, 5 and 7 in layer order put town5 second. Written in the order given, 7, 2, 5,
        // it would be town2.
        if (c.yes)
            EXPECT_EQ(std::get<vesk::gis::Text>(back.valueOrDefault()[0].features[1].values[0]), "town5") << "in feature order";
    }
    EXPECT_EQ(QSettings().value("gis/lastDir").toString(), QString::fromStdString(folder.string()));
    doc().setSelection(id, {});
    asked.clear();
    dialogs->answers = {path("plain.geojson")};
    bench->exportLayer(id);
    EXPECT_EQ(asked.size(), 1u) << "no question without a selection";
    EXPECT_EQ(state(), before) << "export never changes the layer";
}

TEST_F(WorkbenchTest, FailedExportsReportTheWritersReasonAndWriteNothing)
{
    bench->addFeatures(parcels(), QString(), std::nullopt);
    const std::string keep = "{\"kept\": true}";
    vesk::test::writeFile(folder / "old.gpx", keep);
    // Two different causes: ".xyz" is none of the offered formats, and GPX holds waypoints, routes
    // and tracks but no polygons. In the second case a file of that name already exists.
    for (const std::string name : {"parcels.xyz", "old.gpx"}) {
        SCOPED_TRACE(name);
        dialogs->answers = {path(name)};
        bench->exportLayer(top().id);
        EXPECT_TRUE(lastStatus().startsWith("Export failed: ")) << lastStatus().toStdString();
        // The prefix is 15 characters long, so a length above 16 means that some reason follows
        // it.
        EXPECT_GT(lastStatus().size(), 16);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "parcels.xyz"));
    EXPECT_EQ(vesk::test::readFile(folder / "old.gpx"), keep) << "a failed export keeps the old file";
    // The listing also rules out a partly written or temporary file left beside the old one.
    EXPECT_EQ(vesk::test::gis::folderListing(folder), (std::vector<std::string>{"old.gpx"}));
}

TEST_F(WorkbenchTest, TheAttributeTableCalculateAndExportButtonsReachTheWorkbench)
{
    bench->addFeatures(towns(), QString(), std::nullopt);
    AttributeTable *table = bench->panes().attributeTable;
    ASSERT_TRUE(table);
    // Both hooks are callables that the workbench has to fill in. They are checked first because
    // calling an empty std::function throws.
    ASSERT_TRUE(table->calculateField);
    ASSERT_TRUE(table->exportLayer);
    dialogs->answers = {"(new field)", "n", "pop + 1"};
    table->calculateField(top().id);
    EXPECT_EQ(lastStatus(), "Calculated n for 10 features");
    dialogs->answers = {path("t.geojson")};
    table->exportLayer(top().id);
    // The count is ten again: the calculation before it added a field, not a feature.
    EXPECT_EQ(lastStatus(), "Exported 10 features to " + path("t.geojson"));
}

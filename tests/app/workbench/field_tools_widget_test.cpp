// The field tools of the workbench: what each field drawing becomes and
// where it goes, the field-tool layers, new layers and search periods, the
// rows of the ICS 204 list and the ICS 204 action's questions.
#include <QAction>
#include <QDate>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

#include "WorkbenchFixture.h"
#include "app/workbench/FieldTools.h"
#include "app/workbench/Ics204.h"
#include "geo/UnitText.h"
#include "gis/measures/GeodesicMeasures.h"
#include "gis/Value.h"
#include "app/workbench/WorkbenchContext.h"
#include "app/workbench/WorkbenchStyling.h"

using namespace vesk::app::workbench;
using vesk::gis::FieldType;
using vesk::gis::GeometryKind;
using vesk::test::workbench::WorkbenchTest;

namespace {

// A closed ring 0.01 degrees on a side: the first corner is repeated as the fifth point. kLine is
// its southern edge, so every coordinate a test derives starts from latitude 45.
const vesk::gis::Geometry kArea = vesk::gis::makePolygon({{10, 45}, {10.01, 45}, {10.01, 45.01}, {10, 45.01}, {10, 45}});
const vesk::gis::Geometry kLine = vesk::gis::makeLine({{10, 45}, {10.01, 45}});

// Starts each test with empty settings and a workbench whose actions are already built. The
// settings are cleared again in TearDown, so a value one test stores can't change the defaults the
// next one reads.
struct FieldToolsTest : WorkbenchTest {
    void SetUp() override
    {
        WorkbenchTest::SetUp();
        QSettings().clear();
        bench->buildActions();
    }
    void TearDown() override { QSettings().clear(); }

    // Adds a layer straight to the document, past the tools under test, and returns its id.
    // Feature ids run from 1, while selections and the value() helper count rows from 0. The
    // default fields are the four item fields, which the tests below rely on when they count or
    // skip fields.
    uint64_t addLayer(const QString &name, GeometryKind kind, bool editable, int features,
                      std::vector<vesk::gis::Field> fields = itemLayerFields())
    {
        vesk::gis::document::GisLayer layer;
        layer.name = name;
        layer.editable = editable;
        layer.features.kind = kind;
        layer.features.fields = std::move(fields);
        for (int i = 0; i < features; ++i) {
            vesk::gis::Feature f;
            f.id = i + 1;
            f.geometry = kind == GeometryKind::Point ? vesk::gis::makePoint(i, 0) : kind == GeometryKind::Line ? kLine : kArea;
            // One null value for each field keeps the row as long as the field list; a lookup by
            // field index would otherwise run past the end.
            f.values.resize(layer.features.fields.size());
            layer.features.features.push_back(std::move(f));
        }
        return doc().addLayer(std::move(layer));
    }
};

} // namespace

TEST_F(FieldToolsTest, EachFieldDrawingLandsInItsLayerNamedAndColoured)
{
    struct Case {
        const char *name;
        DrawKind kind;
        std::function<void()> prepare;
        const char *layer;
        const char *feature;
        const char *colour;
        const char *status; // "Status" attribute
        const char *period; // "OpPeriod" attribute
    };
    // The number in a name is the layer's feature count plus one: "Sites" already holds two
    // features, so the next highlight is "Highlight 3". "Assignments X" is polygon and editable
    // too, yet its name marks it as a field-tool layer, so the highlight goes to the shared areas
    // layer instead.
    const Case cases[] = {
        {"highlight into the active editable polygon layer", DrawKind::Highlight,
         [this] { addLayer("Sites", GeometryKind::Polygon, true, 2); }, "Sites", "Highlight 3", "#FACC15", "<none>", "<none>"},
        {"highlight without one", DrawKind::Highlight, [] {}, "Map Items · Areas", "Highlight 1", "#FACC15", "<none>", "<none>"},
        {"highlight with a field-tool layer active", DrawKind::Highlight,
         [this] { addLayer("Assignments X", GeometryKind::Polygon, true, 1); }, "Map Items · Areas", "Highlight 1", "#FACC15",
         "<none>", "<none>"},
        {"assignment line without periods", DrawKind::AssignmentLine, [] {}, "Assignments · Lines", "Assignment 1", "#22D3EE",
         "Draft", "<null>"},
        {"assignment area joins the newest period", DrawKind::AssignmentArea,
         [this] {
             // Periods are kept in the order they are added, so "Day 2" is the newest and the one
             // a new assignment joins.
             for (const char *p : {"Day 1", "Night 1", "Day 2"})
                 doc().addPeriod(p);
         },
         "Assignments · Areas", "Assignment 1", "#22c55e", "Draft", "Day 2"},
        {"clue counts the layer's features", DrawKind::Clue,
         [this] {
             // Asking for the layer creates it without drawing anything, so that the three
             // features can be put in by hand.
             bench->parts().fieldTools->fieldLayer(DrawKind::Clue);
             const vesk::gis::document::GisLayer *clues = named("Clues");
             // Eight values match the eight fields of a clue layer. The features have ids 10 to 12
             // and no names, so "Clue 4" can only come from counting them.
             for (int i = 0; i < 3; ++i)
                 doc().addFeature(clues->id, {i + 10, vesk::gis::makePoint(1, 1), std::vector<vesk::gis::Value>(8)});
         },
         "Clues", "Clue 4", "#FBBF24", "<none>", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before prepare(), which adds to the emptied document. Without it the second
        // highlight case would leave "Highlight 1" behind, and the third would get "Highlight 2"
        // in the same layer.
        doc().clear();
        c.prepare();
        // The geometry has to suit the layer the kind draws into: a line for assignment lines, a
        // point for clues, and a polygon for the rest.
        const auto geometry = c.kind == DrawKind::AssignmentLine ? kLine
                              : c.kind == DrawKind::Clue         ? vesk::gis::makePoint(10, 45)
                                                                 : kArea;
        // True means that the field tools dealt with the drawing; the plain kinds further down
        // return false.
        EXPECT_TRUE(bench->parts().fieldTools->finishDrawing(c.kind, geometry));
        const vesk::gis::document::GisLayer *layer = named(QString::fromUtf8(c.layer));
        ASSERT_NE(layer, nullptr);
        ASSERT_FALSE(layer->features.features.empty());
        // New features are appended, so the last row is the one just drawn. It is also what the
        // selection holds, as a row index and not an id: in the clue case it is 3, although the
        // rows before it have ids 10 to 12.
        const std::size_t last = layer->features.features.size() - 1;
        EXPECT_EQ(value(*layer, last, "name"), c.feature);
        EXPECT_EQ(value(*layer, last, "colour"), c.colour);
        EXPECT_EQ(value(*layer, last, "Status"), c.status);
        EXPECT_EQ(value(*layer, last, "OpPeriod"), c.period);
        EXPECT_NE(value(*layer, last, "created"), "<null>");
        EXPECT_EQ(layer->selection, std::vector<uint64_t>{last}) << "the new feature is the selection";
    }
}

// An assignment's description is its measured length or area, written as text in the unit system
// set when the drawing is finished. The expected text is built from the same measuring and
// formatting functions, so this checks which measure and units are used, not the arithmetic.
TEST_F(FieldToolsTest, AssignmentDescriptionsFollowTheUnits)
{
    for (const bool metric : {true, false}) {
        SCOPED_TRACE(metric);
        doc().clear();
        // Has to be set before drawing, because the description is composed while the drawing is
        // being finished.
        globe.setMetric(metric);
        bench->parts().fieldTools->finishDrawing(DrawKind::AssignmentLine, kLine);
        bench->parts().fieldTools->finishDrawing(DrawKind::AssignmentArea, kArea);
        const vesk::gis::document::GisLayer *lines = named("Assignments · Lines");
        const vesk::gis::document::GisLayer *areas = named("Assignments · Areas");
        ASSERT_TRUE(lines && areas);
        EXPECT_EQ(value(*lines, 0, "description"), vesk::geo::formatDistance(vesk::gis::measures::lineLength(kLine), metric));
        EXPECT_EQ(value(*areas, 0, "description"), vesk::geo::formatArea(vesk::gis::measures::polygonArea(kArea), metric));
        // Four item fields and seventeen of the assignment's own make 21.
        EXPECT_EQ(lines->features.fields.size(), 4u + 17u);
    }
}

TEST_F(FieldToolsTest, BufferAsksInTheGlobesUnitsAndBuffersInMetres)
{
    struct Case {
        bool metric;
        const char *answer;
        const char *label;
        double metres;
        const char *description;
    };
    const Case cases[] = {
        {true, "100", "Distance either side, in meters", 100.0, "100 m either side"},
        {false, "300", "Distance either side, in feet", 91.44, "300 ft either side"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        doc().clear();
        asked.clear();
        globe.setMetric(c.metric);
        // The scripted dialogs take one answer from this queue for each question; an empty queue
        // acts as a cancelled dialog.
        dialogs->answers = {c.answer};
        EXPECT_TRUE(bench->parts().fieldTools->finishDrawing(DrawKind::Buffer, kLine));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, "Buffer");
        EXPECT_EQ(asked[0].label, c.label);
        // The suggested distance follows the units, 100 or 300, but the allowed range has the same
        // numbers in both.
        EXPECT_EQ(asked[0].start, QStringLiteral("%1 0.1..1e+06 1 1").arg(c.metric ? 100 : 300));
        const vesk::gis::document::GisLayer *areas = named("Map Items · Areas");
        ASSERT_NE(areas, nullptr);
        ASSERT_EQ(areas->features.features.size(), 1u);
        EXPECT_EQ(value(*areas, 0, "name"), "Buffer 1");
        EXPECT_EQ(value(*areas, 0, "description"), c.description);
        EXPECT_EQ(value(*areas, 0, "colour"), "#EF4444") << "the draw colour";
        // The buffer reaches the distance north of the line.
        const vesk::gis::Bounds box = vesk::gis::boundsOf(areas->features.features[0].geometry);
        // Turns the northward reach from degrees of latitude into metres, at about 111195 m to a
        // degree. A 100 m buffer should end near latitude 45.0009, and one percent of slack, here
        // 1 m, allows for the buffer's approximated outline.
        EXPECT_NEAR((box.maxY - 45.0) * 111195.08, c.metres, c.metres * 0.01);
    }
    // Cancelled: nothing added, nothing said.
    doc().clear();
    statuses.clear();
    dialogs->answers.clear();
    // Still true after a cancel: the drawing counts as dealt with, so the line isn't handed back
    // to the workbench as a plain drawing.
    EXPECT_TRUE(bench->parts().fieldTools->finishDrawing(DrawKind::Buffer, kLine));
    EXPECT_TRUE(doc().layers().empty());
    EXPECT_TRUE(statuses.isEmpty());
}

// False hands the drawing back to the workbench, and the document must be untouched by then. The
// same line serves for all four kinds, since the kind alone decides.
TEST_F(FieldToolsTest, PlainKindsAreLeftToTheWorkbench)
{
    for (const DrawKind kind : {DrawKind::Point, DrawKind::Line, DrawKind::Polygon, DrawKind::Sector})
        EXPECT_FALSE(bench->parts().fieldTools->finishDrawing(kind, kLine)) << int(kind);
    EXPECT_TRUE(doc().layers().empty());
}

// The active layer takes a plain drawing only if it is editable, holds the wanted kind and isn't
// named like a field-tool layer. Otherwise the drawing goes to the "Map Items" layer of that kind.
TEST_F(FieldToolsTest, DrawTargetLayerKeepsPlainDrawingsOutOfFieldLayers)
{
    struct Case {
        const char *active;
        GeometryKind activeKind;
        bool editable;
        GeometryKind wanted;
        const char *target;
    };
    // Each row after the first breaks one condition, apart from "clues", which shows that the
    // names are compared with case: it is an ordinary layer, "Clues" is not. "Wind 14:00" and
    // "Assignments extra" show that for some names the beginning is enough.
    const Case cases[] = {
        {"Roads", GeometryKind::Line, true, GeometryKind::Line, "Roads"},
        {"Tracks", GeometryKind::Line, true, GeometryKind::Line, "Map Items · Lines"},
        {"Roads", GeometryKind::Line, false, GeometryKind::Line, "Map Items · Lines"},
        {"Roads", GeometryKind::Line, true, GeometryKind::Point, "Map Items · Points"},
        {"Wind 14:00", GeometryKind::Point, true, GeometryKind::Point, "Map Items · Points"},
        {"Assignments extra", GeometryKind::Polygon, true, GeometryKind::Polygon, "Map Items · Areas"},
        {"clues", GeometryKind::Point, true, GeometryKind::Point, "clues"},
        {"Clues", GeometryKind::Point, true, GeometryKind::Point, "Map Items · Points"},
        {"Scent Cones", GeometryKind::Polygon, true, GeometryKind::Polygon, "Map Items · Areas"},
        {"Photos", GeometryKind::Point, true, GeometryKind::Point, "Map Items · Points"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.active) + " → " + c.target);
        doc().clear();
        // The layer just added becomes the active one, which is what the "active" column depends
        // on.
        addLayer(c.active, c.activeKind, c.editable, 0);
        const vesk::gis::document::GisLayer *target = bench->drawTargetLayer(c.wanted);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->name, QString::fromUtf8(c.target));
    }
}

// fieldLayer looks for an existing layer before it makes one. A clue layer is used with whatever
// fields it has, while an assignment layer is first given the fields it lacks.
TEST_F(FieldToolsTest, FieldLayersAreFoundOrMadeAndAssignmentLayersRegainTheirFields)
{
    // The user's own point layer "Clues" is reused with the fields it has.
    const uint64_t own = addLayer("Clues", GeometryKind::Point, true, 0, {{"name", FieldType::Text}});
    EXPECT_EQ(bench->parts().fieldTools->fieldLayer(DrawKind::Clue)->id, own);
    // The name is stored because the layer has that field. The colour has nowhere to go and is
    // dropped; no field is added for it.
    bench->parts().fieldTools->finishDrawing(DrawKind::Clue, vesk::gis::makePoint(1, 2));
    EXPECT_EQ(value(*doc().layer(own), 0, "name"), "Clue 1");
    EXPECT_EQ(value(*doc().layer(own), 0, "colour"), "<none>");

    // An assignment layer without "OpPeriod" regains it, null in its features.
    std::vector<vesk::gis::Field> fields = itemLayerFields();
    fields.push_back({"Status", FieldType::Text});
    // This layer starts with five fields, the four item fields and "Status". The repair must add
    // the other sixteen to reach 21 and must not add "Status" a second time.
    const uint64_t old = addLayer("Assignments · Lines", GeometryKind::Line, true, 2, fields);
    EXPECT_EQ(bench->parts().fieldTools->fieldLayer(DrawKind::AssignmentLine)->id, old);
    const vesk::gis::document::GisLayer *repaired = doc().layer(old);
    EXPECT_EQ(repaired->features.fields.size(), 4u + 17u);
    EXPECT_EQ(value(*repaired, 1, "OpPeriod"), "<null>");
    // Collects the fields behind the four item fields. "Status" must still come first, since the
    // values in existing rows are matched to fields by position and moving a field would mislabel
    // them.
    QStringList order;
    for (std::size_t i = 4; i < repaired->features.fields.size(); ++i)
        order << QString::fromStdString(repaired->features.fields[i].name);
    EXPECT_EQ(order.first(), "Status") << "existing fields stay where they are";

    // New assignment and clue layers: item fields, then their own; styles.
    doc().clear();
    const vesk::gis::document::GisLayer *areas = bench->parts().fieldTools->fieldLayer(DrawKind::AssignmentArea);
    ASSERT_EQ(areas->features.fields.size(), 21u);
    // Index 20 is the last of the 21 fields, so the period closes the list in a newly made layer.
    EXPECT_EQ(areas->features.fields[20].name, "OpPeriod");
    EXPECT_EQ(areas->features.kind, GeometryKind::Polygon);
    EXPECT_EQ(areas->style.width, 3.0);
    EXPECT_EQ(areas->style.renderer, 3);
    EXPECT_EQ(areas->style.field, "colour");
    const vesk::gis::document::GisLayer *clues = bench->parts().fieldTools->fieldLayer(DrawKind::Clue);
    ASSERT_EQ(clues->features.fields.size(), 8u);
    EXPECT_EQ(clues->features.fields[7].name, "FoundBy");
    EXPECT_EQ(clues->style.shape, 5);
    EXPECT_EQ(clues->style.size, 26.0);
    // fieldLayer knows assignment areas and clues and answers with the assignment lines layer for
    // other kinds. Highlights therefore can't get their layer here; finishDrawing puts them into a
    // polygon layer, as the first test shows.
    EXPECT_EQ(bench->parts().fieldTools->fieldLayer(DrawKind::Highlight)->name, "Assignments · Lines") << "any other kind";
}

// ensureFieldLayer finds or makes a layer by name, and the name also decides the extra fields:
// "Tracks" and "Photos" get three each, "Scent Cones" none.
TEST_F(FieldToolsTest, EnsureFieldLayerGivesTracksAndPhotosTheirFields)
{
    struct Case {
        const char *name;
        GeometryKind kind;
        const char *colour;
        int shape;
        std::vector<std::string> extra;
        QColor fill;
        double size;
    };
    // The ordinary point style, used as the expected fill when the colour text can't be read: "no
    // colour" must leave the default in place.
    const vesk::gis::document::LayerStyle plain = itemLayerStyle(GeometryKind::Point, 0);
    const Case cases[] = {
        {"Tracks", GeometryKind::Line, "#EF4444", 0, {"started", "ended", "points"}, QColor(0xEF, 0x44, 0x44), 0},
        {"Photos", GeometryKind::Point, "#38BDF8", 5, {"photo", "taken", "direction"}, QColor(0x38, 0xBD, 0xF8), 26},
        {"Scent Cones", GeometryKind::Point, "no colour", 0, {}, plain.fill, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const vesk::gis::document::GisLayer *layer =
            bench->parts().fieldTools->ensureFieldLayer(c.name, c.kind, c.colour, c.shape);
        ASSERT_NE(layer, nullptr);
        EXPECT_TRUE(layer->editable);
        std::vector<std::string> extra;
        for (std::size_t i = 4; i < layer->features.fields.size(); ++i)
            extra.push_back(layer->features.fields[i].name);
        EXPECT_EQ(extra, c.extra);
        EXPECT_EQ(layer->style.fill, c.fill);
        // Size is compared for points only; the 0 in the "Tracks" row is a filler.
        if (c.kind == GeometryKind::Point)
            EXPECT_EQ(layer->style.size, c.size);
        // A different colour and shape are passed on purpose: the layer is found by its name, so
        // the same object comes back and no second one is made.
        EXPECT_EQ(bench->parts().fieldTools->ensureFieldLayer(c.name, c.kind, "#000000", 0), layer) << "found again";
    }
    const vesk::gis::document::GisLayer *tracks = named("Tracks");
    // Index 6 is the third extra field, "points", after "started" at 4 and "ended" at 5. It holds
    // a count, hence the integer type.
    EXPECT_EQ(tracks->features.fields[6].type, FieldType::Integer);
}

// Two questions, name and then kind, must both be answered before a layer is made. The document
// isn't cleared between cases, so each one compares with the layer count taken just before it.
TEST_F(FieldToolsTest, NewLayerAsksNameAndKindAndMakesItActive)
{
    struct Case {
        std::deque<QString> answers;
        const char *made; // empty: nothing
        GeometryKind kind;
        const char *status;
    };
    // Takes the name "Trails" in advance. The first answer, "  Trails ", is trimmed, collides with
    // it and becomes "Trails (2)".
    addLayer("Trails", GeometryKind::Line, false, 0);
    // The last three cases make nothing, each for another reason: a blank name, a cancelled first
    // question, and a name given but the kind cancelled, because the queue runs out after one
    // answer.
    const Case cases[] = {
        {{"  Trails ", "Lines"},
         "Trails (2)",
         GeometryKind::Line,
         "New lines layer Trails (2) — drawing goes into it while it is the active layer."},
        {{"Huts", "Points"},
         "Huts",
         GeometryKind::Point,
         "New points layer Huts — drawing goes into it while it is the active layer."},
        {{"Fields", "Areas"},
         "Fields",
         GeometryKind::Polygon,
         "New areas layer Fields — drawing goes into it while it is the active layer."},
        {{"  "}, "", GeometryKind::None, ""},
        {{}, "", GeometryKind::None, ""},
        {{"Cancelled kind"}, "", GeometryKind::None, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.made);
        asked.clear();
        statuses.clear();
        const auto before = doc().layers().size();
        dialogs->answers = c.answers;
        bench->parts().fieldTools->newLayer();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked[0].title, "New Layer");
        EXPECT_EQ(asked[0].label, "Name");
        EXPECT_EQ(asked[0].start, "New layer");
        if (!*c.made) {
            EXPECT_EQ(doc().layers().size(), before);
            EXPECT_TRUE(statuses.isEmpty());
            continue;
        }
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[1].label, "It holds");
        EXPECT_EQ(asked[1].items, (QStringList{"Points", "Lines", "Areas"}));
        EXPECT_EQ(asked[1].start, "0");
        const vesk::gis::document::GisLayer *layer = doc().layer(doc().activeId());
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->name, QString::fromUtf8(c.made));
        EXPECT_EQ(layer->features.kind, c.kind);
        EXPECT_TRUE(layer->editable);
        EXPECT_EQ(layer->features.fields.size(), 4u);
        EXPECT_EQ(statuses, QStringList{QString::fromUtf8(c.status)});
        // Checks what the status message promises: a drawing of that kind now goes into the new
        // layer.
        EXPECT_EQ(bench->drawTargetLayer(c.kind), layer);
    }
}

// The proposed name counts the existing periods and ignores what they are called: after "Op 0" and
// "Op 1" it is "Search 3". The colour follows the same count, so the ninth period, with eight
// before it, starts again at the first colour.
TEST_F(FieldToolsTest, SearchPeriodsProposeTheNextNumberAndCycleEightColours)
{
    const char *colours[] = {"#ef4444", "#3b82f6", "#22c55e", "#a855f7", "#f59e0b", "#06b6d4", "#ec4899", "#84cc16", "#ef4444"};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        asked.clear();
        statuses.clear();
        dialogs->answers = {QStringLiteral(" Op %1 ").arg(i)};
        bench->parts().fieldTools->newSearchPeriod();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, "New Search Period");
        EXPECT_EQ(asked[0].start, QStringLiteral("Search %1").arg(i + 1));
        ASSERT_EQ(doc().periods().size(), std::size_t(i + 1));
        EXPECT_EQ(doc().periods().back().name, QStringLiteral("Op %1").arg(i));
        EXPECT_EQ(vesk::gis::document::colourToText(doc().periods().back().colour), colours[i]);
        EXPECT_EQ(statuses, QStringList{QStringLiteral("Search period Op %1 created; new assignments join it.").arg(i)});
    }
    // A cancelled dialog and a name of blanks only are treated alike: still nine periods, and no
    // message.
    for (const std::deque<QString> &answers : {std::deque<QString>{}, std::deque<QString>{"   "}}) {
        statuses.clear();
        dialogs->answers = answers;
        bench->parts().fieldTools->newSearchPeriod();
        EXPECT_EQ(doc().periods().size(), 9u);
        EXPECT_TRUE(statuses.isEmpty());
    }
}

namespace {

// An assignment or clue layer with the given attribute rows.
vesk::gis::document::GisLayer attributeLayer(const QString &name, const std::vector<std::string> &fields,
                                             const std::vector<std::vector<std::string>> &rows)
{
    vesk::gis::document::GisLayer layer;
    layer.name = name;
    layer.editable = true;
    // Every layer made here is a polygon layer, even "Clues" and "Assignments · Lines". The rows
    // are collected by layer name and attributes, so the geometry doesn't matter.
    layer.features.kind = GeometryKind::Polygon;
    for (const std::string &field : fields)
        layer.features.fields.push_back({field, FieldType::Text});
    int64_t id = 1;
    for (const auto &row : rows) {
        vesk::gis::Feature f;
        f.id = id++;
        f.geometry = kArea;
        // An empty cell becomes a null value, not an empty text. Blanks such as "  " stay text,
        // which lets the tests cover both ways a cell can have nothing to show.
        for (const std::string &cell : row)
            f.values.push_back(cell.empty() ? vesk::gis::Value() : vesk::gis::Value(cell));
        layer.features.features.push_back(std::move(f));
    }
    return layer;
}

// Copies the row's cells into a list, so that a whole row is compared, and printed on failure, at
// once.
QStringList cells(const Ics204Row &row)
{
    QStringList out;
    for (const QString &cell : row.cells)
        out << cell;
    return out;
}

} // namespace

// Checks how attributes become the nine cells, in the order name, assignee, resource, team size,
// priority, status, frequencies, transport and instructions. A cell with nothing to show gets a
// dash.
TEST_F(FieldToolsTest, AssignmentRowsCarryTheNineCells)
{
    const std::vector<std::string> fields{"name",       "description", "Resource", "Priority",  "TeamSize", "Status",
                                          "AssignedTo", "Freq1",       "Freq2",    "Transport", "OpPeriod"};
    // Clues are tied to an assignment by its exact name. "Boot" matches "Assignment 2", the
    // unnamed clue is listed as "Clue", and "Hat" is left out because "assignment 2" differs in
    // case.
    doc().addLayer(attributeLayer("Clues", {"name", "Assignment"},
                                  {{"Boot", "Assignment 2"}, {"", "Assignment 2"}, {"Hat", "assignment 2"}}));
    // "Glove" names the right assignment but must not show up in its row: clues are read from the
    // layer called "Clues", not from a numbered one.
    doc().addLayer(attributeLayer("Clues (2)", {"name", "Assignment"}, {{"Glove", "Assignment 2"}}));
    doc().addLayer(
        attributeLayer("Assignments · Areas", fields,
                       {{"Assignment 1", "Grid the meadow", "Ground", "High", "4", "Draft", "", "", "155.160", "", "Day 1 "},
                        {"Assignment 2", "", "K9", "", "2", "Assigned", "Team 3", "155.1", "155.2", "Truck", "Day 1"},
                        {"Assignment 3", "", "", "", "", "In Progress", "Team 3", "", "", "", "Night"}}));
    // For assignments a numbered layer does count. It is added last and so lies on top, which puts
    // its row first when every assignment is listed. Having no period field, it appears in no
    // single period's list.
    doc().addLayer(attributeLayer("Assignments (2)", {"name"}, {{"  "}}));

    // "Day 1 " is stored with a trailing blank and still matches "Day 1". The status cell is
    // worded from two attributes: "Assigned" with "Team 3" reads as not yet acknowledged, while
    // "In Progress" just has the team added. A lone second frequency stands without the slash.
    const struct {
        const char *period;
        std::vector<QStringList> rows;
    } cases[] = {
        {"Day 1",
         {{"Assignment 1", "—", "Ground", "4", "High", "Draft", "155.160", "—", "Grid the meadow"},
          {"Assignment 2", "Team 3", "K9", "2", "—", "Assigned to Team 3, not acknowledged yet", "155.1 / 155.2", "Truck",
           "Clues: Boot, Clue"}}},
        {"Night", {{"Assignment 3", "Team 3", "—", "—", "—", "In Progress · Team 3", "—", "—", "—"}}},
        {"", // every assignment, top layer first
         {{"—", "—", "—", "—", "—", "—", "—", "—", "—"},
          {"Assignment 1", "—", "Ground", "4", "High", "Draft", "155.160", "—", "Grid the meadow"},
          {"Assignment 2", "Team 3", "K9", "2", "—", "Assigned to Team 3, not acknowledged yet", "155.1 / 155.2", "Truck",
           "Clues: Boot, Clue"},
          {"Assignment 3", "Team 3", "—", "—", "—", "In Progress · Team 3", "—", "—", "—"}}},
        {"Day 2", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.period);
        const std::vector<Ics204Row> rows = collectAssignmentRows(doc(), QString::fromUtf8(c.period));
        // Stops the test on a different count, because the loop below indexes the expected rows by
        // the actual number.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(cells(rows[i]), c.rows[i]);
    }
    // Instructions and clues are joined by a full stop.
    doc().clear();
    doc().addLayer(attributeLayer("Clues", {"name", "Assignment"}, {{"Glove", "Assignment 9"}}));
    doc().addLayer(attributeLayer("Assignments · Lines", {"name", "description"}, {{"Assignment 9", "Grid the meadow"}}));
    const auto rows = collectAssignmentRows(doc(), QString());
    EXPECT_EQ(rows.front().cells[8], "Grid the meadow. Clues: Glove");
    // Bytes that are no UTF-8 read as replacement characters.
    doc().addLayer(attributeLayer("Assignments X", {"name"}, {{"A\xff\xfe"}}));
    // The newest layer is on top, so its row is at the front, ahead of "Assignment 9". Each of the
    // two bad bytes turns into one replacement character.
    EXPECT_EQ(collectAssignmentRows(doc(), QString()).front().cells[0], QStringLiteral("A\ufffd\ufffd"));
}

// Printing first asks for the period, then collects its assignments, and asks for a file only if
// there are some. That order keeps the user from choosing a file for an empty form.
TEST_F(FieldToolsTest, Ics204AsksForThePeriodAndProposesAFileName)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The folder expected in the file dialog: the documents folder if it exists, otherwise the
    // home folder. Not every machine that runs the tests has the former.
    const QString folder = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    const QString today = QDate::currentDate().toString(Qt::ISODate);

    // No periods: only "All assignments", preselected; nothing to print.
    bench->parts().fieldTools->printIcs204();
    // No answer is queued for this first call, so it acts as cancelled; if a question was
    // recorded, it may offer just the one choice.
    EXPECT_TRUE(asked.empty() || asked[0].items == QStringList{"All assignments"});
    dialogs->answers = {"All assignments"};
    asked.clear();
    bench->parts().fieldTools->printIcs204();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "ICS 204");
    EXPECT_EQ(asked[0].label, "Search period");
    EXPECT_EQ(asked[0].items, QStringList{"All assignments"});
    EXPECT_EQ(asked[0].start, "0");
    EXPECT_EQ(lastStatus(), "No assignments in this map yet.");

    doc().addPeriod("Day 1 / Night");
    doc().addPeriod("Day-2.b_x");
    bench->parts().fieldTools->finishDrawing(DrawKind::AssignmentArea, kArea); // joins Day-2.b_x
    // Only "Day-2.b_x" has an assignment, as the newest period when the area was drawn. "Day 1 /
    // Night" therefore ends after the first question, while "All assignments" finds the same area
    // and goes on to the file dialog.
    const struct {
        const char *choice;
        const char *file; // empty: no file dialog
        const char *status;
    } cases[] = {
        {"Day 1 / Night", "", "No assignments in Day 1 / Night yet."},
        {"Day-2.b_x", "ICS204_Day-2.b_x_%1.pdf", "ICS 204 saved: out.pdf"},
        {"All assignments", "ICS204_all_%1.pdf", "ICS 204 saved: out.pdf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.choice);
        asked.clear();
        statuses.clear();
        // The path is queued in every case. Where no file is asked for it stays unused, and the
        // next round replaces the whole queue.
        dialogs->answers = {c.choice, path("out.pdf")};
        bench->parts().fieldTools->printIcs204();
        ASSERT_GE(asked.size(), 1u);
        EXPECT_EQ(asked[0].items, (QStringList{"All assignments", "Day 1 / Night", "Day-2.b_x"}));
        // The value is an index into the choices. "All assignments" sits at 0, so 1 is the first
        // period added.
        EXPECT_EQ(asked[0].start, "1") << "the oldest period preselected";
        if (!*c.file) {
            EXPECT_EQ(asked.size(), 1u);
        } else {
            ASSERT_EQ(asked.size(), 2u);
            EXPECT_EQ(asked[1].title, "Save the ICS 204");
            EXPECT_EQ(asked[1].filter, "PDF (*.pdf)");
            EXPECT_EQ(asked[1].start, QDir(folder).filePath(QString::fromLatin1(c.file).arg(today)));
        }
        EXPECT_EQ(statuses, QStringList{QString::fromUtf8(c.status)});
    }
    // A run of characters unfit for a file name shrinks to one underscore: " / " between "1" and
    // "Night" gives "1_Night". Letters such as "ü" stay, as do the dot, hyphen and underscore in
    // "Day-2.b_x". An empty period becomes "all".
    EXPECT_EQ(ics204FileName("Day 1 / Night", QDate(2026, 7, 4)), "ICS204_Day_1_Night_2026-07-04.pdf");
    EXPECT_EQ(ics204FileName("", QDate(2026, 7, 4)), "ICS204_all_2026-07-04.pdf");
    EXPECT_EQ(ics204FileName("Suche Süd", QDate(2026, 7, 4)), "ICS204_Suche_Süd_2026-07-04.pdf");

    // A file that cannot be written is reported with its full path.
    const QString bad = path("no-such-folder/out.pdf");
    statuses.clear();
    dialogs->answers = {"All assignments", bad};
    bench->parts().fieldTools->printIcs204();
    EXPECT_EQ(statuses, QStringList{"Could not write " + bad});
}

// Compares each action's text, icon text, checkability and shortcut with the table. The icon text
// is listed separately because it can differ in more than the "&" and the dots: "&Photo
// Waypoints…" goes with "Photo Waypoint".
TEST_F(FieldToolsTest, FieldActionsAreMadeOnceAndUnbuiltOnesSaySo)
{
    vesk::app::workbench::FieldTools *tools = bench->parts().fieldTools;
    const struct {
        QAction *action;
        const char *text;
        const char *icon;
        bool checkable;
        const char *shortcut;
    } rows[] = {
        {tools->routeAction(), "&Route", "Route", true, "Alt+0"},
        {tools->bearingDistanceAction(), "Bearing and &Distance", "Bearing and Distance", false, ""},
        {tools->headingLineAction(), "&Heading Line", "Heading Line", false, ""},
        {tools->newLayerAction(), "New &Layer…", "New Layer", false, ""},
        {tools->searchPeriodAction(), "New &Search Period…", "Search Period", false, ""},
        {tools->ics204Action(), "ICS &204…", "ICS 204", false, ""},
        {tools->myLocationAction(), "Set &My Location", "Set My Location", false, ""},
        {tools->recordTrackAction(), "Record &Track", "Record Track", true, ""},
        {tools->averagedWaypointAction(), "&Averaged Waypoint", "Averaged Waypoint", false, ""},
        {tools->photoWaypointsAction(), "&Photo Waypoints…", "Photo Waypoint", false, ""},
        {tools->windPlotAction(), "&Wind Plot", "Wind Plot", true, ""},
        {tools->propertiesAction(), "&Properties", "Properties", false, "Ctrl+Return"},
        {tools->wfsAction(), "Add W&FS…", "WFS", false, ""},
        {tools->imageryCatalogAction(), "&Imagery Catalog…", "Imagery Catalog", false, ""},
        {bench->parts().styling->mapLegendAction(), "Map &Legend", "Legend", true, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        ASSERT_NE(row.action, nullptr);
        EXPECT_EQ(row.action->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(row.action->iconText(), QString::fromUtf8(row.icon));
        EXPECT_EQ(row.action->isCheckable(), row.checkable);
        // An empty string gives an empty key sequence, so these rows also check that the action
        // has no shortcut.
        EXPECT_EQ(row.action->shortcut(), QKeySequence(QString::fromLatin1(row.shortcut)));
        // As the Qt parent, the workbench owns the action and deletes it along with itself.
        EXPECT_EQ(row.action->parent(), bench.get());
    }
    // The workbench's action list holds the very same object, not a second action with the same
    // text.
    EXPECT_EQ(bench->actions().routeAction, tools->routeAction());
    EXPECT_TRUE(doc().layers().empty());
}

// Field drawing tools share one exclusive state with the other map tools: triggering one unchecks
// the one before, and triggering the checked one again leaves none active.
TEST_F(FieldToolsTest, FieldDrawToolsAreMapToolsLikeTheOthers)
{
    QAction *clue = bench->actions().drawAction(DrawKind::Clue);
    QAction *area = bench->actions().drawAction(DrawKind::AssignmentArea);
    ASSERT_TRUE(clue && area);
    clue->trigger();
    EXPECT_TRUE(clue->isChecked());
    area->trigger();
    EXPECT_TRUE(area->isChecked());
    EXPECT_FALSE(clue->isChecked()) << "one tool at a time";
    area->trigger();
    EXPECT_FALSE(area->isChecked()) << "a second trigger puts it away";
    for (const DrawKind kind : {DrawKind::Highlight, DrawKind::Buffer, DrawKind::AssignmentLine, DrawKind::AssignmentArea,
                                DrawKind::Clue, DrawKind::ScentCone})
        EXPECT_EQ(bench->actions().drawAction(kind)->parent(), bench.get());
}

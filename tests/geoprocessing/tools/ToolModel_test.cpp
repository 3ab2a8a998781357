// The tool model, the catalogue and the helpers the runners share.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "geoprocessing/tools/ToolHelpers.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "tests/geoprocessing/tools/HeightsEngine.h"
#include "tests/geoprocessing/tools/ToolFixtures.h"

using namespace vesk::gis::document;
using vesk::gis::FeatureSet;
using vesk::gis::GeometryKind;

// A tool's parameters are plain data, so a factory that sets too little shows up as a struct
// default. The values pinned first are what a parameter holds when nothing fills it in.
TEST(ToolModel, FactoriesAndDefaults)
{
    const vesk::geoprocessing::tools::ToolParam plain;
    EXPECT_EQ(plain.kind, vesk::geoprocessing::tools::ToolParamKind::Real);
    EXPECT_EQ(plain.minimum, 0.0);
    EXPECT_EQ(plain.maximum, 1e9);
    EXPECT_EQ(plain.decimals, 2);
    EXPECT_EQ(plain.defaultValue, 0.0);

    // The text for no layer depends on the key, compared with case: `extent` offers the current
    // view, while `Extent` and `input` read "(none)".
    EXPECT_EQ(vesk::geoprocessing::tools::layerParam("extent", "Area", {GeometryKind::Point}, true).noneText,
              QStringLiteral("The current view"));
    EXPECT_EQ(vesk::geoprocessing::tools::layerParam("Extent", "Area", {}, true).noneText, QStringLiteral("(none)"));
    EXPECT_EQ(vesk::geoprocessing::tools::layerParam("input", "Area", {}, true).noneText, QStringLiteral("(none)"));

    // A choice keeps its default as an index in the same double that real parameters use, so 1.0
    // here means the second entry, "b".
    const vesk::geoprocessing::tools::ToolParam choice = vesk::geoprocessing::tools::choiceParam("k", "K", {"a", "b"}, 1);
    EXPECT_EQ(choice.kind, vesk::geoprocessing::tools::ToolParamKind::Choice);
    EXPECT_EQ(choice.defaultValue, 1.0);
    const vesk::geoprocessing::tools::ToolParam integer = vesk::geoprocessing::tools::integerParam("k", "K", 16, 2, 64);
    EXPECT_EQ(integer.kind, vesk::geoprocessing::tools::ToolParamKind::Integer);
    EXPECT_EQ(integer.defaultValue, 16.0);
    EXPECT_EQ(integer.minimum, 2.0);
    EXPECT_EQ(integer.maximum, 64.0);
    // The factory leaves `decimals` at the struct's own 2, although an integer has no use for it.
    EXPECT_EQ(integer.decimals, 2);
    const vesk::geoprocessing::tools::ToolParam text = vesk::geoprocessing::tools::textParam("k", "K", "d", "h");
    EXPECT_EQ(text.defaultText, QStringLiteral("d"));
    EXPECT_EQ(text.hint, QStringLiteral("h"));
    EXPECT_EQ(vesk::geoprocessing::tools::RasterOutput().opacity, 1.0);
}

// Runners read inputs by key without testing for presence first, so a missing key has to give
// zero, false, an empty text, null or -1.
TEST(ToolModel, AccessorsReadAbsentKeysAsEmpty)
{
    vesk::geoprocessing::tools::ToolInput in;
    EXPECT_EQ(in.intValue("x"), 0);
    EXPECT_EQ(in.realValue("x"), 0.0);
    EXPECT_FALSE(in.boolValue("x"));
    EXPECT_TRUE(in.textValue("x").isEmpty());
    EXPECT_EQ(in.layer("x"), nullptr);
    EXPECT_EQ(in.fieldIndex("x", "y"), -1);

    // resolution: 0 or none 256, 2 1024, anything else 512.
    const std::vector<std::pair<std::optional<int>, int>> table = {{std::nullopt, 256}, {0, 256}, {1, 512},
                                                                   {2, 1024},           {7, 512}, {-1, 512}};
    // A fresh input per row keeps one row's index from reaching the next. Indexes outside the
    // list, such as 7 and -1, fall to 512 and not to the 256 of an absent key.
    for (const auto &[index, cells] : table) {
        vesk::geoprocessing::tools::ToolInput r;
        // With nullopt the key stays absent instead of holding 0, so the two ways to 256 are
        // checked apart.
        if (index)
            r.values["resolution"] = *index;
        EXPECT_EQ(r.resolution(), cells);
    }

    FeatureSet points = vesk::test::pointLayer();
    // The input holds a bare pointer, so `points` has to outlive the calls below.
    in.layers["input"] = &points;
    in.values["f"] = QString();
    EXPECT_EQ(in.fieldIndex("input", "f"), -1);
    // The second argument is the key of a parameter whose value is the field's name. That name
    // matches without regard to case: "VALUE" finds `value`, index 1 after `name` at 0.
    in.values["f"] = QStringLiteral("VALUE");
    EXPECT_EQ(in.fieldIndex("input", "f"), 1);
    in.values["f"] = QStringLiteral("nothing");
    EXPECT_EQ(in.fieldIndex("input", "f"), -1);
}

// With no selection the caller gets the layer itself and `scratch` goes unused; with one,
// `scratch` is filled and returned. The caller therefore has to keep both alive while it uses the
// result.
TEST(ToolModel, SelectedOrAllCopiesOnlyListedFeatures)
{
    FeatureSet points = vesk::test::pointLayer();
    vesk::geoprocessing::tools::ToolInput in;
    in.layers["input"] = &points;
    FeatureSet scratch;
    EXPECT_EQ(in.selectedOrAll("input", scratch), &points);
    // An empty selection counts as no selection, so the whole layer is used and not an empty one.
    in.selections["input"] = {};
    EXPECT_EQ(in.selectedOrAll("input", scratch), &points);
    // Selections are positions in `features`, not ids: 1 and 3 pick the features with ids 2 and 4,
    // and 9 is dropped because the layer has five features.
    in.selections["input"] = {1, 3, 9};
    FeatureSet *chosen = in.selectedOrAll("input", scratch);
    ASSERT_EQ(chosen, &scratch);
    EXPECT_EQ(chosen->name, "posts");
    EXPECT_EQ(chosen->fields.size(), 3u);
    ASSERT_EQ(chosen->features.size(), 2u);
    EXPECT_EQ(chosen->features[0].id, 2);
    EXPECT_EQ(chosen->features[1].id, 4);
    // The source layer keeps its five features; choosing copies and does not move.
    EXPECT_EQ(points.features.size(), 5u);
    EXPECT_EQ(in.selectedOrAll("other", scratch), nullptr);
}

TEST(ToolModel, OutputFromResult)
{
    vesk::geoprocessing::OpResult failed;
    failed.addError("the clip layer has no area");
    // The value is set after the error on purpose: an error outranks a value, so the output must
    // carry the message and no layer.
    failed.setValue(vesk::test::pointLayer());
    const vesk::geoprocessing::tools::ToolOutput bad = vesk::geoprocessing::tools::outputFromResult(failed);
    EXPECT_EQ(bad.error, QStringLiteral("the clip layer has no area"));
    EXPECT_TRUE(bad.layers.empty());

    vesk::geoprocessing::OpResult ok = vesk::geoprocessing::OpResult::success(vesk::test::pointLayer());
    // Warnings become one message with a newline after each, the last included. The dash outside
    // ASCII has to survive the conversion to QString.
    ok.addWarnings({"one", "zwei – two"});
    const vesk::geoprocessing::tools::ToolOutput good = vesk::geoprocessing::tools::outputFromResult(std::move(ok));
    EXPECT_TRUE(good.error.isEmpty());
    ASSERT_EQ(good.layers.size(), 1u);
    EXPECT_EQ(good.message, QStringLiteral("one\nzwei – two\n"));
    EXPECT_EQ(vesk::geoprocessing::tools::toolError("x").error, QStringLiteral("x"));
    EXPECT_TRUE(vesk::geoprocessing::tools::toolError("x").layers.empty());
}

TEST(ToolRegistry, CatalogueOrderAndCategories)
{
    const auto &tools = vesk::geoprocessing::tools::toolRegistry();
    // The total agrees with the category counts below: 10 + 12 + 4 + 10 + 2 + 3 = 41. A new tool
    // changes both this number and its category's.
    ASSERT_EQ(tools.size(), 41u);
    EXPECT_EQ(tools.front().id, QStringLiteral("buffer"));
    EXPECT_EQ(tools.back().id, QStringLiteral("summary"));
    std::map<QString, int> perCategory;
    std::set<QString> ids;
    QStringList order;
    for (const vesk::geoprocessing::tools::ToolSpec &t : tools) {
        ++perCategory[t.category];
        // `insert` reports false for an id already in the set, so a duplicate fails here and is
        // named in the output.
        EXPECT_TRUE(ids.insert(t.id).second) << t.id.toStdString();
        // A category is noted whenever it differs from the one before. If a tool sat outside its
        // group, the category would appear twice in `order` and the comparison below would fail.
        if (order.isEmpty() || order.back() != t.category)
            order << t.category;
        EXPECT_TRUE(t.run) << t.id.toStdString();
    }
    EXPECT_EQ(order, QStringList({"Overlay", "Geometry", "Create", "Terrain", "Density", "Selection"}));
    EXPECT_EQ(perCategory["Overlay"], 10);
    EXPECT_EQ(perCategory["Geometry"], 12);
    EXPECT_EQ(perCategory["Create"], 4);
    EXPECT_EQ(perCategory["Terrain"], 10);
    EXPECT_EQ(perCategory["Density"], 2);
    EXPECT_EQ(perCategory["Selection"], 3);

    // Tools that share an icon are gathered in catalogue order, so moving one of a pair past the
    // other changes these lists too.
    std::map<QString, QStringList> byIcon;
    for (const vesk::geoprocessing::tools::ToolSpec &t : tools)
        byIcon[t.icon] << t.id;
    EXPECT_EQ(byIcon["adjust"], QStringList({"buffer", "rings"}));
    EXPECT_EQ(byIcon["pentagon"], QStringList({"convexhull", "linestopolys"}));
    EXPECT_EQ(byIcon["call_split"], QStringList({"merge", "explode"}));

    QStringList terrain;
    // The flag is read from the tool itself and not derived from its category, so a new tool that
    // sets it must be added to this list at its catalogue position.
    for (const vesk::geoprocessing::tools::ToolSpec &t : tools)
        if (t.usesTerrain)
            terrain << t.id;
    EXPECT_EQ(terrain, QStringList({"contours", "hillshade", "slope", "aspect", "roughness", "tpi", "curvature", "tint", "zonal",
                                    "cutfill"}));
}

// Ids match exactly: a capital letter, a trailing space or an empty id gives null.
TEST(ToolRegistry, FindToolIsExact)
{
    ASSERT_NE(vesk::geoprocessing::tools::findTool("buffer"), nullptr);
    EXPECT_EQ(vesk::geoprocessing::tools::findTool("buffer")->title, QStringLiteral("Buffer"));
    EXPECT_EQ(vesk::geoprocessing::tools::findTool("spatialjoin")->title, QStringLiteral("Spatial Join"));
    EXPECT_EQ(vesk::geoprocessing::tools::findTool("Buffer"), nullptr);
    EXPECT_EQ(vesk::geoprocessing::tools::findTool("buffer "), nullptr);
    EXPECT_EQ(vesk::geoprocessing::tools::findTool(""), nullptr);
    // Pointers are compared here, not contents: repeated lookups lead to the same entry and not to
    // fresh copies.
    EXPECT_EQ(vesk::geoprocessing::tools::findTool("buffer"), vesk::geoprocessing::tools::findTool("buffer"));
}

TEST(ToolRegistry, ParametersOfTheTools)
{
    // The result of `findTool` is dereferenced unchecked, so the id must be in the catalogue.
    auto keys = [](const char *id) {
        QStringList k;
        for (const vesk::geoprocessing::tools::ToolParam &p : vesk::geoprocessing::tools::findTool(id)->params)
            k << p.key;
        return k;
    };
    // The written return type matters: without it the lambda would deduce a plain `ToolParam` and
    // return a copy. A missing key throws, which GoogleTest reports as a failure of this test.
    auto param = [](const char *id, const char *key) -> const vesk::geoprocessing::tools::ToolParam & {
        for (const vesk::geoprocessing::tools::ToolParam &p : vesk::geoprocessing::tools::findTool(id)->params)
            if (p.key == QLatin1String(key))
                return p;
        throw std::runtime_error("no parameter");
    };
    EXPECT_EQ(keys("hillshade"), QStringList({"extent", "resolution", "azimuth", "altitude", "zFactor"}));
    EXPECT_EQ(keys("slope"), QStringList({"extent", "resolution", "zFactor"}));
    EXPECT_EQ(keys("buffer"), QStringList({"input", "distance", "unit", "dissolve", "segments"}));
    EXPECT_TRUE(param("contours", "extent").optional);
    EXPECT_EQ(param("contours", "extent").noneText, QStringLiteral("The current view"));
    EXPECT_EQ(param("grid", "extent").noneText, QStringLiteral("The current view"));
    for (const char *id : {"zonal", "cutfill"}) {
        EXPECT_FALSE(param(id, "input").optional);
        EXPECT_EQ(param(id, "input").geometryKinds, std::vector<GeometryKind>{GeometryKind::Polygon});
    }
    // Unit and resolution choices start where their tools want them.
    EXPECT_EQ(param("buffer", "unit").defaultValue, 0.0);
    EXPECT_EQ(param("grid", "unit").defaultValue, 0.0);
    // Unit defaults are indexes into `choices`: rings start at 1, kilometers, while buffer and
    // grid start at entry 0.
    EXPECT_EQ(param("rings", "unit").defaultValue, 1.0);
    EXPECT_EQ(param("rings", "unit").choices.at(1), QStringLiteral("Kilometers"));
    // Read through `ToolInput::resolution()`, index 1 means 512 cells and index 0 means 256, which
    // is also what the first label of `idw` promises. Labels and that mapping must change
    // together.
    EXPECT_EQ(param("slope", "resolution").defaultValue, 1.0);
    EXPECT_EQ(param("density", "resolution").defaultValue, 0.0);
    EXPECT_EQ(param("idw", "resolution").choices.at(0), QStringLiteral("Draft (256 cells)"));
    // Kinds offered.
    EXPECT_TRUE(param("selattr", "input").geometryKinds.empty());
    EXPECT_TRUE(param("summary", "input").geometryKinds.empty());
    for (const char *id : {"vertices", "simplify", "densify"})
        EXPECT_EQ(param(id, "input").geometryKinds, (std::vector<GeometryKind>{GeometryKind::Line, GeometryKind::Polygon}));
    EXPECT_TRUE(param("dissolve", "field").optional);
    EXPECT_TRUE(param("density", "weight").optional);
    EXPECT_TRUE(param("density", "weight").numericOnly);
    EXPECT_FALSE(param("idw", "value").optional);
    EXPECT_FALSE(param("summary", "field").optional);
    // A field parameter names the layer parameter whose fields it offers, so renaming the key
    // `input` means changing `layerKey` as well.
    EXPECT_EQ(param("summary", "field").layerKey, QStringLiteral("input"));
    // Real bounds, decimals and units.
    const vesk::geoprocessing::tools::ToolParam &distance = param("buffer", "distance");
    EXPECT_EQ(distance.defaultValue, 500.0);
    // The minimum of 0.001 needs the three decimals below; with the default two it could not be
    // written. Zero is out of range.
    EXPECT_EQ(distance.minimum, 0.001);
    EXPECT_EQ(distance.maximum, 10000000.0);
    EXPECT_EQ(distance.decimals, 3);
    // The distance has no suffix because buffer has a separate `unit` parameter, while the
    // tolerance is fixed to meters.
    EXPECT_TRUE(distance.unit.isEmpty());
    // The suffix brings its own leading space; the degree sign below has none.
    EXPECT_EQ(param("simplify", "tolerance").unit, QStringLiteral(" m"));
    EXPECT_EQ(param("hillshade", "azimuth").unit, QStringLiteral("°"));
    // The level may lie below zero, so it cannot keep the struct's default minimum of 0.
    EXPECT_EQ(param("cutfill", "level").minimum, -500.0);
    EXPECT_TRUE(param("cutfill", "mean").defaultChecked);
    EXPECT_TRUE(param("spatialjoin", "keep").defaultChecked);
    EXPECT_EQ(param("selattr", "where").hint, QStringLiteral("elev_m > 2000 AND name LIKE 'North%'"));
    EXPECT_EQ(param("rings", "radii").defaultText, QStringLiteral("1, 2, 3, 5"));
    EXPECT_EQ(param("rings", "centre").kind, vesk::geoprocessing::tools::ToolParamKind::Point);
}

// The descriptions are compared as text and no tool runs here. Whoever changes how a measure is
// computed has to update the wording by hand.
TEST(ToolRegistry, TextsSayWhatTheEngineDoes)
{
    // Measures are spherical and the ruggedness is a mean absolute difference.
    EXPECT_FALSE(vesk::geoprocessing::tools::findTool("geomattrs")->description.contains("ellipsoid"));
    EXPECT_TRUE(vesk::geoprocessing::tools::findTool("geomattrs")->description.contains("sphere"));
    EXPECT_FALSE(vesk::geoprocessing::tools::findTool("roughness")->description.contains("Riley"));
    EXPECT_EQ(vesk::geoprocessing::tools::findTool("roughness")->description,
              QStringLiteral("The mean height difference between each cell and its neighbors."));
}

// Runs the tools that need a layer on an empty input. The missing layer has to be reported as a
// "choose the …" error before the runner uses a layer pointer, which would be null.
TEST(ToolRegistry, RunWithoutARequiredLayerFailsCleanly)
{
    for (const vesk::geoprocessing::tools::ToolSpec &t : vesk::geoprocessing::tools::toolRegistry()) {
        bool needsLayer = false;
        // One required layer is enough to include a tool; those whose layers are all optional are
        // skipped, since an absent layer is valid for them.
        for (const vesk::geoprocessing::tools::ToolParam &p : t.params)
            needsLayer = needsLayer || (p.kind == vesk::geoprocessing::tools::ToolParamKind::Layer && !p.optional);
        if (!needsLayer)
            continue;
        const vesk::geoprocessing::tools::ToolOutput out = t.run(vesk::geoprocessing::tools::ToolInput{});
        EXPECT_TRUE(out.error.startsWith("choose the ")) << t.id.toStdString();
    }
}

TEST(ToolHelpers, UnitsAndRadii)
{
    // Names match with case, and an unknown or empty one counts as meters: "Kilometers" gives 1000
    // but "kilometers" gives 1.
    const std::vector<std::pair<QString, double>> units = {{"Meters", 1},           {"", 1},          {"kilometers", 1},
                                                           {"Kilometers", 1000},    {"Feet", 0.3048}, {"Miles", 1609.344},
                                                           {"Nautical miles", 1852}};
    for (const auto &[name, factor] : units)
        EXPECT_EQ(vesk::geoprocessing::tools::metresPerUnit(name), factor) << name.toStdString();
    // An index past the list gives an empty name, which `metresPerUnit` in turn reads as factor 1.
    EXPECT_TRUE(vesk::geoprocessing::tools::distanceUnitName(7).isEmpty());

    using V = std::vector<double>;
    // Commas, semicolons and runs of spaces all separate, and the second argument scales the
    // numbers: 3 × 1000 = 3000. The parentheses around `V{…}` keep the macro from splitting at the
    // commas inside the braces.
    EXPECT_EQ(vesk::geoprocessing::tools::parseRadii("1, 2;3  5", 1000), (V{1000, 2000, 3000, 5000}));
    // Zero, negative numbers and words are dropped without an error, so the caller has to handle
    // an empty list.
    EXPECT_EQ(vesk::geoprocessing::tools::parseRadii("0, -1, x", 1000), V{});
    // A comma never acts as a decimal sign: "1,5" is two radii, 1 and 5.
    EXPECT_EQ(vesk::geoprocessing::tools::parseRadii("1,5", 1), (V{1, 5}));
    // Repeated radii stay in the list, and exponents are read: 1e3 is 1000.
    EXPECT_EQ(vesk::geoprocessing::tools::parseRadii("2.5\t2.5\n1e3", 1), (V{2.5, 2.5, 1000}));
    EXPECT_EQ(vesk::geoprocessing::tools::parseRadii("2,5", 2), (V{4, 10}));
}

TEST(ToolHelpers, AreaOfInterest)
{
    FeatureSet single;
    single.kind = GeometryKind::Point;
    single.features.push_back({1, vesk::gis::makePoint(10, 50), {}});
    vesk::geoprocessing::tools::ToolInput in;
    in.layers["extent"] = &single;
    // One point has bounds without width or height, so a margin of 0.001° on each side gives the
    // box an area: 10 becomes 9.999 to 10.001.
    auto box = vesk::geoprocessing::tools::areaOfInterest(in, "extent");
    ASSERT_TRUE(box);
    EXPECT_DOUBLE_EQ(box->minX, 9.999);
    EXPECT_DOUBLE_EQ(box->minY, 49.999);
    EXPECT_DOUBLE_EQ(box->maxX, 10.001);
    EXPECT_DOUBLE_EQ(box->maxY, 50.001);

    FeatureSet wide;
    wide.kind = GeometryKind::Line;
    wide.features.push_back({1, vesk::gis::makeLine({{10, 50}, {20, 50}}), {}});
    in.layers["extent"] = &wide;
    // For a wide layer the margin grows with the size: 3% of 10° is 0.3°, so 10 to 20 becomes 9.7
    // to 20.3.
    box = vesk::geoprocessing::tools::areaOfInterest(in, "extent");
    EXPECT_NEAR(box->minX, 9.7, 1e-12);
    EXPECT_NEAR(box->maxX, 20.3, 1e-12);

    FeatureSet empty;
    in.layers["extent"] = &empty;
    // A chosen layer without features has no bounds, and as no view is set yet there is nothing to
    // fall back on.
    EXPECT_FALSE(vesk::geoprocessing::tools::areaOfInterest(in, "extent"));
    vesk::gis::Bounds view;
    view.minX = 1;
    view.minY = 2;
    view.maxX = 3;
    view.maxY = 4;
    in.viewExtent = view;
    // The empty layer is still set, yet the view now takes its place. It is used as it stands,
    // without a margin: `maxY` stays 4.
    box = vesk::geoprocessing::tools::areaOfInterest(in, "extent");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->maxY, 4);
}

TEST(ToolHelpers, ElevationGrid)
{
    vesk::test::HeightsEngine engine;
    engine.height = [](double lon, double lat) { return float(lon + lat); };
    vesk::gis::Bounds box;
    box.minX = 0;
    box.minY = 0;
    box.maxX = 0.01;
    box.maxY = 0.01;
    const auto grid = vesk::geoprocessing::tools::elevationGrid(&engine, box, 512);
    ASSERT_EQ(engine.requests().size(), 1u);
    // The resolution is in meters per cell: 0.01° at 111,320 m per degree is 1113.2 m, and over
    // 512 cells that gives about 2.17 m.
    EXPECT_NEAR(engine.requests()[0].resolution, 1113.2 / 512, 1e-9);
    EXPECT_EQ(engine.requests()[0].south, 0);
    EXPECT_EQ(engine.requests()[0].east, 0.01);
    EXPECT_EQ(grid.columns, 512);
    EXPECT_EQ(grid.rows, 512);
    EXPECT_TRUE(grid.isValid());
    // The height is lon + lat, so both checked corners give 0.01. A grid starting in the
    // south-west would begin at 0 and end at 0.02.
    EXPECT_NEAR(grid.samples.front(), 0.01, 1e-6); // north-west: lon 0, lat 0.01
    EXPECT_NEAR(grid.samples.back(), 0.01, 1e-6);  // south-east

    vesk::gis::Bounds tiny = box;
    // This box is about 1.1 m wide, which over 256 cells would ask for some 4 mm; the request
    // stops at 1 m per cell.
    tiny.maxX = tiny.maxY = 0.00001;
    vesk::geoprocessing::tools::elevationGrid(&engine, tiny, 256);
    EXPECT_EQ(engine.requests().back().resolution, 1.0);

    // Even when the engine's reply cannot be used, the grid keeps its full 64 × 64 samples, so
    // code that indexes by row and column stays in range and sees NaN.
    engine.shortBy = 1;
    const auto broken = vesk::geoprocessing::tools::elevationGrid(&engine, box, 64);
    ASSERT_EQ(broken.samples.size(), 64u * 64u);
    EXPECT_TRUE(std::all_of(broken.samples.begin(), broken.samples.end(), [](float v) { return std::isnan(v); }));
}

TEST(ToolHelpers, StylesAndRasters)
{
    const LayerStyle area = vesk::geoprocessing::tools::areaStyle(QColor(56, 189, 248), 60);
    EXPECT_EQ(area.stroke, QColor(56, 189, 248));
    // The stroke keeps the color as given; the second argument becomes the alpha of the fill
    // alone.
    EXPECT_EQ(area.fill, QColor(56, 189, 248, 60));
    EXPECT_EQ(area.width, defaultLayerStyle(GeometryKind::Polygon, 0).width);
    const LayerStyle line = vesk::geoprocessing::tools::lineStyle(QColor(1, 2, 3), 1.3);
    EXPECT_EQ(line.stroke, QColor(1, 2, 3));
    EXPECT_EQ(line.width, 1.3);

    vesk::geoprocessing::Grid grid;
    grid.columns = grid.rows = 2;
    grid.bounds.minX = grid.bounds.minY = 0;
    grid.bounds.maxX = grid.bounds.maxY = 1;
    // Four cells in row order: the low end, the middle, no data and the high end of the range 0 to
    // 2 passed below.
    grid.samples = {0.f, 1.f, std::nanf(""), 2.f};
    const vesk::geoprocessing::tools::RasterOutput r =
        vesk::geoprocessing::tools::makeRasterOutput("R", grid, "Viridis", 0, 2, "m", 123);
    EXPECT_EQ(r.name, QStringLiteral("R"));
    EXPECT_EQ(r.units, QStringLiteral("m"));
    // The alpha of 123 goes into the pixels; `opacity` stays at 1, so the two are not applied
    // twice.
    EXPECT_EQ(r.opacity, 1.0);
    EXPECT_EQ(r.high, 2.0);
    // Four bytes per cell, red first and alpha last: cell i starts at 4i, so byte 3 is the alpha
    // of the first cell and byte 11 that of the third.
    ASSERT_EQ(r.image.pixels.size(), 16u);
    EXPECT_EQ(r.image.pixels[3], 123);
    EXPECT_EQ(r.image.pixels[11], 0); // NaN stays transparent
    const auto viridis = vesk::gis::measures::colourRamp("Viridis", 64);
    // Sample 0 equals the low bound and takes the ramp's first color; sample 2 equals the high
    // bound and takes the last, with its red at byte 12.
    EXPECT_EQ(r.image.pixels[0], viridis.front().r);
    EXPECT_EQ(r.image.pixels[12], viridis.back().r);
}

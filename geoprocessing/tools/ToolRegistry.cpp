/*
 * Builds the table of geoprocessing tools and wraps each runner in checks that hold for the whole
 * table. buildRegistry calls add once per tool; add fills a ToolSpec and replaces the runner with
 * a closure that first demands the required layers, then swaps in copies of layers that hold
 * non-finite vertices, and only then calls the real runner. toolRegistry keeps one built table in
 * a static, and findTool looks rows up in it. Parameter keys link a form to its runner, so a key
 * changed here must change in the runner too. Both name lists are globals, so the table must not
 * be built from another file's global initialiser, where they may still be empty.
 */
#include "geoprocessing/tools/ToolRegistry.h"

#include "base/TableLookup.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "geoprocessing/tools/ToolHelpers.h"
#include "geoprocessing/tools/ToolRunners.h"

namespace vesk::geoprocessing::tools {

using vesk::gis::GeometryKind;

// Choices work by index: 0 is meters, 1 kilometers, and so on to 4. Reordering the names would
// silently change the defaults below, such as the 1 that starts Range Rings in kilometers.
const QStringList distanceUnitNames = {QStringLiteral("Meters"), QStringLiteral("Kilometers"), QStringLiteral("Feet"),
                                       QStringLiteral("Miles"), QStringLiteral("Nautical miles")};
// The order has to match ToolInput::resolution, which turns index 0 into 256, 1 into 512 and 2
// into 1024 cells. The numbers in the captions are plain text and must be kept in step by hand.
const QStringList resolutionNames = {QStringLiteral("Draft (256 cells)"), QStringLiteral("Standard (512 cells)"),
                                     QStringLiteral("Fine (1024 cells)")};

namespace {

using Kinds = std::vector<GeometryKind>;

// This list and the ones after it are built on first use and handed out by const reference.
// layerParam takes its vector by value, so each parameter gets its own copy and cannot alter the
// shared list.
const Kinds &points()
{
    static const Kinds k{GeometryKind::Point};
    return k;
}
const Kinds &lines()
{
    static const Kinds k{GeometryKind::Line};
    return k;
}
const Kinds &areas()
{
    static const Kinds k{GeometryKind::Polygon};
    return k;
}
// Naming all three kinds is not the same as naming none: tables without geometry stay out, while
// the empty list of anyLayer lets them in.
const Kinds &anyGeometry()
{
    static const Kinds k{GeometryKind::Point, GeometryKind::Line, GeometryKind::Polygon};
    return k;
}
const Kinds &linesOrAreas()
{
    static const Kinds k{GeometryKind::Line, GeometryKind::Polygon};
    return k;
}
// An empty list switches the kind filter off. Select by Attributes and Summary Statistics use it
// because they work on fields and need no shape.
const Kinds &anyLayer()
{
    static const Kinds k;
    return k;
}

// The literals hold characters outside ASCII, such as the degree sign and the superscript in km².
// In UTF-8 the degree sign takes two bytes, which a Latin-1 conversion would show as two
// characters.
QString s(const char *text) { return QString::fromUtf8(text); }

// Looks through both parts and polygons without asking for the geometry's kind, and stops at the
// first bad vertex. An empty geometry has no bad vertex and gives false.
bool hasNonFiniteVertex(const vesk::gis::Geometry &g)
{
    // One bad coordinate is enough: a vertex with a valid longitude and a NaN latitude counts as
    // bad. isfinite turns down NaN and both infinities.
    const auto bad = [](const vesk::gis::Coord &c) { return !std::isfinite(c.lon) || !std::isfinite(c.lat); };
    for (const auto &part : g.parts)
        if (std::any_of(part.begin(), part.end(), bad))
            return true;
    for (const auto &polygon : g.polygons)
        for (const auto &ring : polygon)
            if (std::any_of(ring.begin(), ring.end(), bad))
                return true;
    return false;
}

// Appends one tool whose run is the guarded closure, not the bare runner. Nothing here checks that
// the id is new or that the parameter keys differ within the tool, so both are up to the caller.
// usesTerrain comes last with a default of false; a terrain tool has to pass true explicitly.
void add(std::vector<ToolSpec> &out, const char *id, const char *title, const char *category, const char *icon,
         const char *description, std::vector<ToolParam> params, std::function<ToolOutput(const ToolInput &)> run,
         bool usesTerrain = false)
{
    ToolSpec t;
    t.id = s(id);
    t.title = s(title);
    t.category = s(category);
    t.icon = s(icon);
    t.description = s(description);
    t.params = std::move(params);
    t.usesTerrain = usesTerrain;
    // Runners rely on their required layers; a caller that hands in none
    // (the pane never does) gets an error instead of a null layer.
    std::vector<std::pair<QString, QString>> required;
    // Reads t.params because params was moved from above. For Merge this collects ("a", "first
    // layer") and ("b", "second layer"), so a run without its second layer fails with "choose the
    // second layer". Fields, texts and points are not checked; an empty one reaches the runner.
    for (const ToolParam &p : t.params) {
        if (p.kind == ToolParamKind::Layer && !p.optional)
            required.emplace_back(p.key, p.label.toLower());
    }
    // The closure owns its list and its runner, so it stays valid when the ToolSpec is copied or
    // moved. It changes none of its captures, and the bookkeeping below is local to each call.
    t.run = [required = std::move(required), run = std::move(run)](const ToolInput &in) {
        // The list keeps form order, so when several layers are missing, the error names the one
        // that stands first in the form.
        for (const auto &[key, label] : required) {
            if (!in.layer(key))
                return toolError(QStringLiteral("choose the %1").arg(label));
        }
        // A vertex with a NaN or infinite coordinate is no place: it never
        // reaches a runner (where it would stretch a box or a grid to
        // infinity, or leave too few points for a hull). The layers that
        // hold one run as copies without it, and the run says how many went.
        std::map<const vesk::gis::FeatureSet *, std::unique_ptr<vesk::gis::FeatureSet>> finite;
        // Sums over all repaired layers. It also decides below whether the runner gets the
        // caller's input or the cleaned one.
        std::size_t skipped = 0;
        // Null entries are passed over, since an optional layer may be absent. The map is keyed by
        // the layer pointer, not the parameter key: if "a" and "b" both name one layer with 3 bad
        // vertices, it is copied once and counted as 3, not 6.
        for (const auto &[key, layer] : in.layers) {
            if (!layer || finite.count(layer))
                continue;
            // A scan comes before the copy, so a layer with finite coordinates throughout is never
            // duplicated, however large it is.
            if (std::none_of(layer->features.begin(), layer->features.end(),
                             [](const auto &f) { return hasNonFiniteVertex(f.geometry); }))
                continue;
            // Works on a copy because the caller's layer must keep its vertices. The unique_ptr
            // gives the copy a fixed address for the swap below.
            auto copy = std::make_unique<vesk::gis::FeatureSet>(*layer);
            skipped += dropNonFiniteVertices(*copy);
            finite.emplace(layer, std::move(copy));
        }
        // The usual path: nothing was dropped, so the runner sees the caller's input directly and
        // its message stays untouched.
        if (skipped == 0)
            return run(in);
        // Copies the maps and their pointers, not the layers themselves, so the swap below leaves
        // the caller's input alone. Selections carry over unchanged; their indices stay right only
        // as long as dropNonFiniteVertices keeps the number and order of the features.
        ToolInput cleaned = in;
        for (auto &[key, layer] : cleaned.layers) {
            // Layers that needed no repair are not in the map and keep their original pointer.
            if (const auto it = finite.find(layer); it != finite.end())
                layer = it->second.get();
        }
        // The repaired copies live in `finite` until this closure returns. The output must
        // therefore hold its layers by value and never point into the input.
        ToolOutput out = run(cleaned);
        // A failed run gets no note, since a non-empty error makes the host ignore the message.
        if (out.error.isEmpty()) {
            // Keeps one note per line. Text from outputFromResult already ends in a line feed,
            // while a message without one gets it here; an empty message gets none, which avoids a
            // blank first line.
            if (!out.message.isEmpty() && !out.message.endsWith(QLatin1Char('\n')))
                out.message += QLatin1Char('\n');
            out.message += skippedVerticesNote(skipped);
        }
        return out;
    };
    out.push_back(std::move(t));
}

// Shared by the six terrain products, so they offer the same range and start at 1, which leaves
// heights as they are. The single decimal is what makes the minimum of 0.1 reachable in the form.
ToolParam zFactor() { return realParam(s("zFactor"), s("Vertical exaggeration"), 1, 0.1, 10, 1, QString()); }

} // namespace

// Each call to add appends one row, and the order of the calls is the order of the catalogue. A
// fieldParam must name the key of a layerParam in the same tool, as Dissolve does with "input", or
// there is no layer whose fields could be offered.
std::vector<ToolSpec> buildRegistry()
{
    std::vector<ToolSpec> r;
    // Matches the number of add calls below, so the vector never has to grow. A wrong number would
    // cost a reallocation, not a failure.
    r.reserve(41);
    // Stands for "no suffix" where a choice of units sits beside the number, and for "no default
    // text" in Select by Attributes.
    const QString none;
    // The leading blank belongs to the suffix, so 10 shows as "10 m", while the degree sign
    // follows its number directly, as in "315°".
    const QString metres = s(" m");
    const QString degrees = s("°");

    // Overlay
    add(r, "buffer", "Buffer", "Overlay", "adjust",
        "Areas within a distance of every feature, measured on the ground. Uses the selected features when there "
        "are any.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false),
         realParam(s("distance"), s("Distance"), 500, 0.001, 10000000, 3, none),
         choiceParam(s("unit"), s("Units"), distanceUnitNames, 0), boolParam(s("dissolve"), s("Dissolve into one area"), false),
         integerParam(s("segments"), s("Segments per quarter circle"), 16, 2, 64)},
        runBuffer);
    add(r, "clip", "Clip", "Overlay", "content_cut", "The parts of the input inside the clip layer's areas.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false), layerParam(s("clip"), s("Clip areas"), areas(), false)},
        runClip);
    add(r, "erase", "Erase", "Overlay", "layers_clear", "The parts of the input outside the erase layer's areas.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false),
         layerParam(s("erase"), s("Erase areas"), areas(), false)},
        runErase);
    add(r, "intersect", "Intersect", "Overlay", "join_inner", "Where two layers overlap, with the fields of both.",
        {layerParam(s("a"), s("First layer"), anyGeometry(), false), layerParam(s("b"), s("Second layer"), anyGeometry(), false)},
        runIntersect);
    add(r, "union", "Union", "Overlay", "join", "Every piece of two area layers: where they overlap and where each stands alone.",
        {layerParam(s("a"), s("First areas"), areas(), false), layerParam(s("b"), s("Second areas"), areas(), false)}, runUnion);
    // The field is optional: left empty, ToolInput::fieldIndex gives −1, which stands for no field
    // chosen.
    add(r, "dissolve", "Dissolve", "Overlay", "merge", "Merge features that share a value, or all of them, into one.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false),
         fieldParam(s("field"), s("Dissolve field"), s("input"), false, true)},
        runDissolve);
    // The two layer pickers filter independently, so a point layer and a line layer can be chosen
    // together. Nothing before the runner compares their kinds.
    add(r, "merge", "Merge", "Overlay", "call_split",
        "Two layers of the same kind combined into one, their fields matched by name.",
        {layerParam(s("a"), s("First layer"), anyGeometry(), false), layerParam(s("b"), s("Second layer"), anyGeometry(), false)},
        runMerge);
    add(r, "spatialjoin", "Spatial Join", "Overlay", "hub",
        "The target's features with the fields of the first join feature each touches, and a count of how many it "
        "touches.",
        {layerParam(s("target"), s("Target layer"), anyGeometry(), false),
         layerParam(s("join"), s("Join layer"), anyGeometry(), false),
         boolParam(s("keep"), s("Keep targets that touch nothing"), true)},
        runSpatialJoin);
    // The field name is free text starting as "point_count". The user may clear it, and the
    // closure made by add lets an empty name through.
    add(r, "countpoints", "Count Points in Areas", "Overlay", "scatter_plot",
        "How many points fall in each area, as a new field.",
        {layerParam(s("areas"), s("Areas"), areas(), false), layerParam(s("points"), s("Points"), points(), false),
         textParam(s("name"), s("Count field"), s("point_count"), none)},
        runCountPoints);
    add(r, "near", "Near", "Overlay", "straighten",
        "The distance from each input feature to the nearest feature of another layer.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false),
         layerParam(s("near"), s("Near layer"), anyGeometry(), false)},
        runNear);

    // Geometry
    add(r, "convexhull", "Convex Hull", "Geometry", "pentagon", "The smallest convex area around the features.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false), boolParam(s("each"), s("One hull per feature"), false)},
        runConvexHull);
    add(r, "concavehull", "Concave Hull", "Geometry", "shape_line",
        "A tighter outline around the features: 0 hugs them, 1 is the convex hull.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false),
         realParam(s("ratio"), s("Concavity"), 0.3, 0, 1, 2, none)},
        runConcaveHull);
    add(r, "centroids", "Centroids", "Geometry", "filter_center_focus", "A point at the center of each feature.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false)}, runCentroids);
    add(r, "envelopes", "Bounding Boxes", "Geometry", "crop_square", "The north-up box around each feature.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false)}, runEnvelopes);
    add(r, "vertices", "Vertices to Points", "Geometry", "grain", "A point at every vertex.",
        {layerParam(s("input"), s("Input layer"), linesOrAreas(), false)}, runVertices);
    add(r, "polytolines", "Polygons to Lines", "Geometry", "polyline", "The outline of each area as a line.",
        {layerParam(s("input"), s("Areas"), areas(), false)}, runPolygonsToLines);
    add(r, "linestopolys", "Lines to Polygons", "Geometry", "pentagon", "Each line closed into an area.",
        {layerParam(s("input"), s("Lines"), lines(), false)}, runLinesToPolygons);
    add(r, "explode", "Multipart to Singlepart", "Geometry", "call_split",
        "Each part of a multipart feature as a feature of its own.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false)}, runExplode);
    add(r, "simplify", "Simplify", "Geometry", "line_axis",
        "Fewer vertices, none moving the shape further than the tolerance (Douglas–Peucker).",
        {layerParam(s("input"), s("Input layer"), linesOrAreas(), false),
         realParam(s("tolerance"), s("Tolerance"), 10, 0.01, 1000000, 2, metres)},
        runSimplify);
    add(r, "densify", "Densify", "Geometry", "more_horiz", "A vertex at least every step along each edge.",
        {layerParam(s("input"), s("Input layer"), linesOrAreas(), false),
         realParam(s("step"), s("Step"), 100, 1, 1000000, 1, metres)},
        runDensify);
    add(r, "repair", "Repair Geometry", "Geometry", "handyman", "Self-intersecting and otherwise invalid shapes made valid.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false)}, runRepair);
    // The measures are taken on a sphere of the Earth's mean radius.
    add(r, "geomattrs", "Add Geometry Attributes", "Geometry", "square_foot",
        "Length, area, perimeter and center coordinates, measured on a sphere, as fields.",
        {layerParam(s("input"), s("Input layer"), anyGeometry(), false),
         choiceParam(s("system"), s("Units"), {s("Metric (km, km²)"), s("Imperial (mi, acres)")}, 0)},
        runGeometryAttributes);

    // Create
    add(r, "grid", "Grid", "Create", "grid_view",
        "Square or hexagonal cells over the view or a layer, labeled A1, B1… — search segments, sampling frames.",
        {layerParam(s("extent"), s("Cover"), anyGeometry(), true), realParam(s("size"), s("Cell size"), 500, 1, 1000000, 1, none),
         choiceParam(s("unit"), s("Units"), distanceUnitNames, 0),
         choiceParam(s("shape"), s("Shape"), {s("Square"), s("Hexagon")}, 0)},
        runGrid);
    // The radii arrive as one text, so the runner has to split and convert them. With the unit's
    // default index 1, the initial "1, 2, 3, 5" means kilometers.
    add(r, "rings", "Range Rings", "Create", "adjust", "Rings at set distances around a point.",
        {pointParam(s("centre"), s("Center")),
         textParam(s("radii"), s("Radii"), s("1, 2, 3, 5"), s("Distances, separated by commas")),
         choiceParam(s("unit"), s("Units"), distanceUnitNames, 1)},
        runRings);
    add(r, "delaunay", "Delaunay Triangulation", "Create", "change_history",
        "Triangles joining the points, none holding another point.", {layerParam(s("input"), s("Points"), points(), false)},
        runDelaunay);
    add(r, "thiessen", "Thiessen Polygons", "Create", "hexagon",
        "The area nearer to each point than to any other (Voronoi), with its fields.",
        {layerParam(s("input"), s("Points"), points(), false)}, runThiessen);

    // Terrain
    add(r, "contours", "Contours", "Terrain", "waves",
        "Lines of equal elevation traced from the terrain, every fifth an index line.",
        withTerrainParams({realParam(s("interval"), s("Interval"), 20, 0.1, 5000, 1, none),
                           choiceParam(s("unit"), s("Units"), {s("Meters"), s("Feet")}, 0)}),
        runContours, true);
    // ToolSpec::run takes just the input, so a small lambda supplies the product number. The
    // number must agree with the list beside runTerrainProduct in ToolRunners.h; the products
    // below use 1, 2, 4, 5 and 6, with 3 left out.
    add(
        r, "hillshade", "Hillshade", "Terrain", "landslide", "The terrain lit from a direction, shaded over the map.",
        withTerrainParams({realParam(s("azimuth"), s("Sun azimuth"), 315, 0, 360, 0, degrees),
                           realParam(s("altitude"), s("Sun altitude"), 45, 1, 90, 0, degrees), zFactor()}),
        [](const ToolInput &in) { return runTerrainProduct(in, 0); }, true);
    add(
        r, "slope", "Slope", "Terrain", "trending_up", "How steep the ground is, in degrees, from 0 to 60 and over.",
        withTerrainParams({zFactor()}), [](const ToolInput &in) { return runTerrainProduct(in, 1); }, true);
    add(
        r, "aspect", "Aspect", "Terrain", "explore", "Which way the ground faces, on a compass color wheel.",
        withTerrainParams({zFactor()}), [](const ToolInput &in) { return runTerrainProduct(in, 2); }, true);
    // The engine's ruggedness is the mean absolute difference to the eight neighbours.
    add(
        r, "roughness", "Terrain Ruggedness", "Terrain", "mountain_flag",
        "The mean height difference between each cell and its neighbors.", withTerrainParams({zFactor()}),
        [](const ToolInput &in) { return runTerrainProduct(in, 4); }, true);
    add(
        r, "tpi", "Topographic Position", "Terrain", "altitude", "Ridges above their surroundings, valleys below them.",
        withTerrainParams({zFactor()}), [](const ToolInput &in) { return runTerrainProduct(in, 5); }, true);
    add(
        r, "curvature", "Curvature", "Terrain", "ssid_chart", "Where the ground is convex or concave.",
        withTerrainParams({zFactor()}), [](const ToolInput &in) { return runTerrainProduct(in, 6); }, true);
    add(r, "tint", "Elevation Tint", "Terrain", "gradient", "The terrain colored by height, low to high.",
        withTerrainParams({choiceParam(s("ramp"), s("Colors"), {s("Terrain"), s("Viridis"), s("Spectral"), s("Magma")}, 0)}),
        runTint, true);
    // Flagged as a terrain tool but built without withTerrainParams, because the areas themselves
    // say where to measure. The form therefore has no "extent" or "resolution" key, and the same
    // goes for Cut and Fill.
    add(r, "zonal", "Elevation Statistics", "Terrain", "bar_chart",
        "The lowest, highest and mean ground in each area, and its relief, as fields.",
        {layerParam(s("input"), s("Areas"), areas(), false)}, runZonal, true);
    add(r, "cutfill", "Cut and Fill", "Terrain", "stack",
        "The volume of ground above and below a level surface inside each area.",
        {layerParam(s("input"), s("Areas"), areas(), false), realParam(s("level"), s("Level"), 0, -500, 9000, 1, metres),
         boolParam(s("mean"), s("Use each area's mean height as its level"), true)},
        runCutFill, true);

    // Density
    add(r, "density", "Kernel Density", "Density", "heat", "A smooth surface of how densely the points gather — a heat map.",
        {layerParam(s("input"), s("Points"), points(), false), fieldParam(s("weight"), s("Weight field"), s("input"), true, true),
         realParam(s("radius"), s("Search radius"), 1000, 1, 1000000, 0, metres),
         choiceParam(s("resolution"), s("Resolution"), resolutionNames, 0)},
        runDensity);
    // The value field is marked as required, but the closure made by add tests layers alone, so a
    // blank field reaches the runner as −1. The radius may be 0, which its label gives the meaning
    // of no limit.
    add(r, "idw", "Interpolate (IDW)", "Density", "blur_on",
        "A continuous surface from values measured at points, by inverse distance weighting.",
        {layerParam(s("input"), s("Points"), points(), false), fieldParam(s("value"), s("Value field"), s("input"), true, false),
         realParam(s("power"), s("Power"), 2, 0.5, 6, 1, none),
         realParam(s("radius"), s("Search radius (0: any)"), 0, 0, 1000000, 0, metres),
         choiceParam(s("resolution"), s("Resolution"), resolutionNames, 0)},
        runIdw);

    // Selection
    add(r, "selattr", "Select by Attributes", "Selection", "filter_alt",
        "Select the features whose fields match an expression, in OGR SQL.",
        {layerParam(s("input"), s("Layer"), anyLayer(), false),
         textParam(s("where"), s("Where"), none, s("elev_m > 2000 AND name LIKE 'North%'"))},
        runSelectByAttributes);
    // The distance starts at 0 and may stay there, which leaves touching as the test. The two
    // layers go by the keys "target" and "source", not "input".
    add(r, "selloc", "Select by Location", "Selection", "ads_click",
        "Select features that touch, or come within a distance of, another layer's features (its selected ones "
        "when there are any).",
        {layerParam(s("target"), s("Select from"), anyGeometry(), false),
         layerParam(s("source"), s("Near to"), anyGeometry(), false),
         realParam(s("distance"), s("Within"), 0, 0, 10000000, 1, metres)},
        runSelectByLocation);
    // numericOnly is false, so text fields are offered too, and the runner must be ready for
    // values that are not numbers.
    add(r, "summary", "Summary Statistics", "Selection", "query_stats",
        "Count, total, range, mean, median and spread of a field — of the selected features when there are any.",
        {layerParam(s("input"), s("Layer"), anyLayer(), false), fieldParam(s("field"), s("Field"), s("input"), false, false)},
        runSummary);
    return r;
}

// Slope, for example, passes in zFactor alone and gets extent, resolution, zFactor. Both keys are
// taken: a tool that adds its own "extent" or "resolution" would have two parameters under one
// key.
std::vector<ToolParam> withTerrainParams(std::vector<ToolParam> own)
{
    std::vector<ToolParam> params;
    params.reserve(own.size() + 2);
    // Optional, so the check in add lets a run through without it. Its key also makes layerParam
    // caption the empty entry "The current view".
    params.push_back(layerParam(s("extent"), s("Area"), anyGeometry(), true));
    // Index 1 starts terrain tools at 512 cells, while the Density tools pass 0 and start at 256.
    params.push_back(choiceParam(s("resolution"), s("Resolution"), resolutionNames, 1));
    for (ToolParam &p : own)
        params.push_back(std::move(p));
    return params;
}

const std::vector<ToolSpec> &toolRegistry()
{
    static const std::vector<ToolSpec> registry = buildRegistry();
    return registry;
}

// Searches the table kept by toolRegistry, not a fresh one from buildRegistry, whose rows would be
// destroyed with the temporary and leave the pointer dangling.
const ToolSpec *findTool(const QString &id) { return base::findRow(toolRegistry(), &ToolSpec::id, id); }

} // namespace vesk::geoprocessing::tools

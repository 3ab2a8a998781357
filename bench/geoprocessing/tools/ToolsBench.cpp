// What the tool layer adds to the engine: building the catalogue of 41
// tools and the form of every tool; then three tools, each beside the engine
// operation it wraps on the same input:
//  - Clip of 100,000 points by 25 areas: the engine's clip alone, the
//    runner on the input as it stands, and the runner after the deep copy of
//    the layers that the pane makes on the GUI thread before every run;
//  - Slope over a 1,024 × 1,024 grid: the engine's slope product alone, and
//    the runner (heights taken from a stand-in engine that hands back a
//    ready grid, the product coloured into an image);
//  - Kernel density of 100,000 points onto a 1,024 × 1,024 grid: the
//    engine's density alone, and the runner (box, 2 % cut, colouring).
#include "bench/WidgetBenchMain.h"
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <random>

#include "geoprocessing/engine/Interpolation.h"
#include "geoprocessing/engine/Overlay.h"
#include "geoprocessing/engine/TerrainProducts.h"
#include "geoprocessing/tools/ToolHelpers.h"
#include "geoprocessing/tools/ToolRegistry.h"
#include "geoprocessing/tools/ToolRunners.h"
#include "geoprocessing/ui/GeoprocessingPane.h"
#include "gis/document/GisDocument.h"
#include "tests/geoprocessing/tools/HeightsEngine.h"

namespace {

using namespace vesk::gis::document;
using vesk::gis::FeatureSet;

constexpr int kPoints = 100000;
constexpr int kSide = 1024;

// The set is built by the lambda on the first call and kept until the process ends, so later calls
// cost almost nothing. It is returned as a mutable reference because ToolInput takes plain
// pointers; all users share the one object, so a change made through it would alter the input of
// the benchmarks that follow.
FeatureSet &points()
{
    static FeatureSet set = [] {
        FeatureSet s;
        s.name = "points";
        s.kind = vesk::gis::GeometryKind::Point;
        s.fields = {{"name", vesk::gis::FieldType::Text}, {"value", vesk::gis::FieldType::Double}};
        // The fixed seed gives the same points in every run, which keeps timings comparable.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> lon(7.0, 8.0), lat(46.0, 47.0);
        // Ids start at 1 while names and values start from 0; the value cycles through 0 to 96, so
        // point 98 has id 98, name "p97" and value 0 again.
        for (int i = 0; i < kPoints; ++i)
            s.features.push_back(
                {i + 1, vesk::gis::makePoint(lon(rng), lat(rng)), {std::string("p") + std::to_string(i), double(i % 97)}});
        return s;
    }();
    return set;
}

FeatureSet &areas()
{
    static FeatureSet set = [] {
        FeatureSet s;
        s.name = "areas";
        s.kind = vesk::gis::GeometryKind::Polygon;
        s.fields = {{"name", vesk::gis::FieldType::Text}};
        int id = 1;
        // The squares have sides of 0.1 degrees and start every 0.2 degrees, so they never touch.
        // The last one spans 7.82 to 7.92, still inside the points' range. Together they cover 25
        // × 0.01 = 0.25 of the one square degree, so a clip keeps roughly 25,000 of the 100,000
        // points.
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c) {
                const double w = 7.0 + c * 0.2 + 0.02, south = 46.0 + r * 0.2 + 0.02;
                s.features.push_back(
                    {id++,
                     vesk::gis::makePolygon({{w, south}, {w + 0.1, south}, {w + 0.1, south + 0.1}, {w, south + 0.1}}),
                     {std::string("a")}});
            }
        return s;
    }();
    return set;
}

// Both slope benchmarks use this extent, so the engine and the runner work on the same ground.
vesk::gis::Bounds box()
{
    vesk::gis::Bounds b;
    b.minX = 7.0;
    b.minY = 46.0;
    b.maxX = 7.3;
    b.maxY = 46.2;
    return b;
}

// Hands back one ready grid of heights, so the runner's time is its own.
class ReadyHeights : public vesk::test::HeightsEngine {
public:
    ReadyHeights()
    {
        // The cast comes before the multiplication so the product is computed as size_t; it
        // reserves 1,048,576 floats in one go.
        m_heights.reserve(std::size_t(kSide) * kSide);
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c) {
                const double x = c / double(kSide), y = r / double(kSide);
                // A broad wave of up to 600 plus a finer ripple of up to 90 around 1200 keeps
                // heights between 510 and 1890, with slopes that vary from cell to cell. The order
                // is row by row.
                m_heights.push_back(float(1200 + 600 * std::sin(9 * x) * std::cos(7 * y) + 90 * std::sin(60 * x * y)));
            }
    }
    // The extent and the last argument are ignored. The grid reports the n it was asked for, but
    // the heights are always kSide × kSide values, so the two agree only when the caller asks for
    // 1024. The vector is copied on each call, about 4 MiB, and that copy is part of the runner's
    // time.
    vesk::map::engine::HeightGrid heightGrid(double, double, double, double, int32_t n, double) override
    {
        vesk::map::engine::HeightGrid g;
        g.n = n;
        g.heights = m_heights;
        return g;
    }
    const std::vector<float> &heights() const { return m_heights; }

private:
    std::vector<float> m_heights;
};

// Both slope benchmarks first call this before their loops, so computing the heights stays out of
// the timings.
ReadyHeights &engine()
{
    static ReadyHeights e;
    return e;
}

void BM_BuildRegistry(benchmark::State &state)
{
    // DoNotOptimize keeps the compiler from dropping a result nobody reads, here and in the other
    // loops.
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::geoprocessing::tools::buildRegistry());
}
BENCHMARK(BM_BuildRegistry)->Unit(benchmark::kMicrosecond);

void BM_BuildEveryForm(benchmark::State &state)
{
    GisDocument doc;
    for (FeatureSet *set : {&areas()}) {
        GisLayer layer;
        layer.name = QString::fromStdString(set->name);
        layer.features = *set;
        doc.addLayer(std::move(layer));
    }
    // This layer carries the point kind and the fields but no features: the forms get a second
    // kind of layer to work with, without another 100,000 features in the document.
    GisLayer pts;
    pts.name = "points";
    pts.features.kind = vesk::gis::GeometryKind::Point;
    pts.features.fields = points().fields;
    doc.addLayer(std::move(pts));
    // The pane holds a pointer to the document, so it is declared after it and destroyed before
    // it.
    vesk::geoprocessing::ui::GeoprocessingPane pane(&doc);
    for (auto _ : state) {
        for (const vesk::geoprocessing::tools::ToolSpec &tool : vesk::geoprocessing::tools::toolRegistry())
            pane.openTool(tool.id);
        // No event loop runs between iterations, so objects queued with deleteLater would pile up.
        // Sending the deferred deletions here frees them and counts their cost in the iteration.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // One iteration opens all the tools, so the reported time divided by this counter is the
    // average for one form.
    state.counters["forms"] = double(vesk::geoprocessing::tools::toolRegistry().size());
}
BENCHMARK(BM_BuildEveryForm)->Unit(benchmark::kMillisecond);

void BM_ClipEngine(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::geoprocessing::clip(points(), areas()));
}
BENCHMARK(BM_ClipEngine)->Unit(benchmark::kMillisecond);

// The input only borrows the two sets, so they must outlive the run. Both selections are present
// but empty.
vesk::geoprocessing::tools::ToolInput clipInput(FeatureSet *input, FeatureSet *clipAreas)
{
    vesk::geoprocessing::tools::ToolInput in;
    in.layers["input"] = input;
    in.layers["clip"] = clipAreas;
    in.selections["input"] = {};
    in.selections["clip"] = {};
    return in;
}

void BM_ClipRunner(benchmark::State &state)
{
    const vesk::geoprocessing::tools::ToolSpec &tool = *vesk::geoprocessing::tools::findTool("clip");
    for (auto _ : state)
        benchmark::DoNotOptimize(tool.run(clipInput(&points(), &areas())));
}
BENCHMARK(BM_ClipRunner)->Unit(benchmark::kMillisecond);

void BM_ClipRunnerWithCopies(benchmark::State &state)
{
    const vesk::geoprocessing::tools::ToolSpec &tool = *vesk::geoprocessing::tools::findTool("clip");
    for (auto _ : state) {
        // The copies are made inside the loop, so making and freeing them is timed. The difference
        // from BM_ClipRunner is therefore the price of the deep copies.
        FeatureSet a = points();
        FeatureSet b = areas();
        benchmark::DoNotOptimize(tool.run(clipInput(&a, &b)));
    }
}
BENCHMARK(BM_ClipRunnerWithCopies)->Unit(benchmark::kMillisecond);

void BM_SlopeEngine(benchmark::State &state)
{
    vesk::geoprocessing::Grid grid;
    grid.columns = grid.rows = kSide;
    grid.bounds = box();
    // The samples are copied once before the loop, leaving only the slope computation in the
    // timing.
    grid.samples = engine().heights();
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::geoprocessing::terrainProduct(grid, 1, 315, 45, 1).value());
}
BENCHMARK(BM_SlopeEngine)->Unit(benchmark::kMillisecond);

void BM_SlopeRunner(benchmark::State &state)
{
    vesk::geoprocessing::tools::ToolInput in;
    in.viewExtent = box();
    in.engine = &engine();
    in.values["resolution"] = 2;
    in.values["zFactor"] = 1.0;
    const vesk::geoprocessing::tools::ToolSpec &tool = *vesk::geoprocessing::tools::findTool("slope");
    for (auto _ : state) {
        vesk::geoprocessing::tools::ToolOutput out = tool.run(in);
        // Without this check a run that fails early would be reported as a very fast one.
        if (out.rasters.empty())
            state.SkipWithError("slope failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SlopeRunner)->Unit(benchmark::kMillisecond);

void BM_DensityEngine(benchmark::State &state)
{
    // The bounds are computed ahead of the loop and are not part of the engine's time; the runner
    // has to find its own box within each run.
    const vesk::gis::Bounds b = points().bounds();
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::geoprocessing::kernelDensity(points(), -1, b, kSide, kSide, 1000));
}
BENCHMARK(BM_DensityEngine)->Unit(benchmark::kMillisecond);

void BM_DensityRunner(benchmark::State &state)
{
    vesk::geoprocessing::tools::ToolInput in;
    in.layers["input"] = &points();
    // The radius matches the 1000 passed to the engine in BM_DensityEngine, since another radius
    // would change the work per point.
    in.values["radius"] = 1000.0;
    in.values["resolution"] = 2;
    in.values["weight"] = QString();
    const vesk::geoprocessing::tools::ToolSpec &tool = *vesk::geoprocessing::tools::findTool("density");
    for (auto _ : state) {
        vesk::geoprocessing::tools::ToolOutput out = tool.run(in);
        if (out.rasters.empty())
            state.SkipWithError("density failed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DensityRunner)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Qt chooses its platform plugin when the application object is created, so this has to be set
    // first. It lets the widgets run without a display and replaces any value set outside.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return vesk::bench::runWithWidgetApplication(argc, argv);
}

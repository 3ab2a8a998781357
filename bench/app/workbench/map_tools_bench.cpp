// Map tools on a flat stand-in globe (one pixel = 0.001°):
// - edit vertices on a line of 10,000 vertices: a click that finds neither a
//   vertex nor an edge (both searches run in full), and a drag update (the
//   pointer moves a vertex and the sketch is rebuilt); peer: projecting every
//   vertex once, the floor of the vertex search;
// - select over 100,000 point features: a click (hit test, clear, select)
//   and a finished box; peer for the click: the geoprocessing nearest-feature
//   search over the same features.
#include "bench/BenchMain.h"
#include "app/workbench/tools/EditVerticesInteraction.h"
#include "app/workbench/tools/PickInteractions.h"
#include "geoprocessing/engine/Selection.h"
#include "gis/document/GisDocument.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cmath>

using namespace vesk::app::workbench;

namespace {

// Times the edit-vertices and select tools on a surface that needs no window, where degrees and
// pixels differ by a factor of 1000 and a sketch is counted instead of drawn. A tool benchmark
// fills a document through addLine or addPoints, hands it to the tool with a shared surface, and
// then calls click or boxDragged as a mouse would. The two peers work on the same coordinates
// without a tool, so their figures can stand beside the tools' own.
class FlatSurface : public ToolSurface {
public:
    void setSketch(std::optional<vesk::map::engine::Sketch> sketch) override
    {
        sketchPoints = sketch ? sketch->points.size() : 0;
    }
    std::optional<vesk::map::engine::GeoPoint> pick(const QPointF &s) override
    {
        // Screen y becomes latitude unflipped, so y grows northwards here: pixel (1500, 500) gives
        // latitude 0.5 and longitude 1.5. toScreen must stay the exact inverse, or positions would
        // drift between the two.
        return vesk::map::engine::GeoPoint{s.y() * 0.001, s.x() * 0.001, std::nullopt};
    }
    std::optional<QPointF> toScreen(const vesk::map::engine::GeoPoint &p) override
    {
        return QPointF(p.lon / 0.001, p.lat / 0.001);
    }
    // 0.001° of latitude is about 111 m on the ground, which keeps this in step with the scale in
    // pick and toScreen.
    double metresPerPixel() const override { return 111.0; }
    bool metric() const override { return true; }
    void repaint() override {}
    std::size_t sketchPoints = 0;
};

// A zig-zag line of n vertices, 3 pixels apart.
uint64_t addLine(vesk::gis::document::GisDocument &doc, int n)
{
    vesk::gis::document::GisLayer layer;
    layer.name = "Line";
    layer.features.kind = vesk::gis::GeometryKind::Line;
    std::vector<vesk::gis::Coord> coords;
    for (int i = 0; i < n; ++i)
        coords.push_back({i * 0.003, (i % 2) * 0.003});
    layer.features.features.push_back({1, vesk::gis::makeLine(std::move(coords)), {}});
    return doc.addLayer(std::move(layer));
}

uint64_t addPoints(vesk::gis::document::GisDocument &doc, int n)
{
    vesk::gis::document::GisLayer layer;
    layer.name = "Points";
    layer.features.kind = vesk::gis::GeometryKind::Point;
    // Rounded down, so 100,000 points give 316 columns; 316 full rows hold 99,856 of them and the
    // last 144 start one more row. Neighbours are 0.01° or 10 pixels apart.
    const int side = int(std::sqrt(double(n)));
    for (int i = 0; i < n; ++i)
        layer.features.features.push_back({i + 1, vesk::gis::makePoint((i % side) * 0.01, (i / side) * 0.01), {}});
    return doc.addLayer(std::move(layer));
}

void EditVerticesClickMiss(benchmark::State &state)
{
    // The tool holds a plain pointer to the document, so the document is declared first and
    // destroyed last.
    vesk::gis::document::GisDocument doc;
    auto surface = std::make_shared<FlatSurface>();
    const uint64_t id = addLine(doc, 10000);
    EditVerticesInteraction tool(&doc, surface, id, 0);
    // The nearest vertex, number 5000, is 500 pixels below in y, or just under that for its odd
    // neighbours, so the click has nothing close to it.
    const QPointF far(15000, 500);
    const auto ground = surface->pick(far);
    for (auto _ : state)
        tool.click(*ground, far, Qt::NoModifier);
    benchmark::DoNotOptimize(tool.geometry().vertexCount());
}
BENCHMARK(EditVerticesClickMiss)->Unit(benchmark::kMicrosecond);

void EditVerticesDragUpdate(benchmark::State &state)
{
    vesk::gis::document::GisDocument doc;
    auto surface = std::make_shared<FlatSurface>();
    const uint64_t id = addLine(doc, 10000);
    EditVerticesInteraction tool(&doc, surface, id, 0);
    const QPointF start(15000, 0); // vertex 5000
    // The drag begins before the timed loop, at the vertex itself, so that the loop times updates
    // of a running drag and not its start.
    tool.boxDragged(start, start, false, Qt::NoModifier);
    double y = 0;
    for (auto _ : state) {
        // Half a pixel further each round, so no update repeats the position before it.
        y += 0.5;
        tool.boxDragged(start, QPointF(15000, y), false, Qt::NoModifier);
    }
    // The true flag finishes the drag, outside the timing; the updates above pass false to keep it
    // open.
    tool.boxDragged(start, QPointF(15000, y), true, Qt::NoModifier);
    benchmark::DoNotOptimize(surface->sketchPoints);
}
BENCHMARK(EditVerticesDragUpdate)->Unit(benchmark::kMicrosecond);

void PeerProjectEveryVertex(benchmark::State &state)
{
    FlatSurface surface;
    std::vector<vesk::map::engine::GeoPoint> points;
    // The same zig-zag as addLine, but GeoPoint takes latitude first where Coord takes x first,
    // hence the swapped order. The two must change together for the peer to stay comparable.
    for (int i = 0; i < 10000; ++i)
        points.push_back({(i % 2) * 0.003, i * 0.003, std::nullopt});
    for (auto _ : state) {
        // Starts above any distance that can occur, and anew in each round, so that every round
        // does the full search for the pixel that EditVerticesClickMiss clicks.
        double best = 1e300;
        for (const auto &p : points) {
            const auto s = surface.toScreen(p);
            best = std::min(best, std::hypot(s->x() - 15000, s->y() - 500));
        }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(PeerProjectEveryVertex)->Unit(benchmark::kMicrosecond);

void SelectClick(benchmark::State &state)
{
    vesk::gis::document::GisDocument doc;
    auto surface = std::make_shared<FlatSurface>();
    addPoints(doc, 100000);
    SelectInteraction tool(&doc, surface, {});
    // Pixel (1500, 1500) is longitude and latitude 1.5, which is column 150 of row 150, the point
    // with index 150 * 316 + 150 = 47,550.
    const QPointF at(1500, 1500); // on a point
    const auto ground = surface->pick(at);
    for (auto _ : state)
        tool.click(*ground, at, Qt::NoModifier);
}
BENCHMARK(SelectClick)->Unit(benchmark::kMicrosecond);

void PeerNearestFeature(benchmark::State &state)
{
    vesk::gis::document::GisDocument doc;
    const uint64_t id = addPoints(doc, 100000);
    // Looked up once outside the loop, so the time is that of the search alone. The reference is
    // into the document's layer, which must stay unchanged while the loop runs.
    const auto &set = doc.layer(id)->features;
    // 1.5, 1.5 is the ground position of the pixel that SelectClick uses.
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::geoprocessing::nearestFeature(set, 1.5, 1.5, 666.0));
}
BENCHMARK(PeerNearestFeature)->Unit(benchmark::kMicrosecond);

void SelectBox(benchmark::State &state)
{
    vesk::gis::document::GisDocument doc;
    auto surface = std::make_shared<FlatSurface>();
    addPoints(doc, 100000);
    SelectInteraction tool(&doc, surface, {});
    for (auto _ : state)
        tool.boxDragged(QPointF(1000, 1000), QPointF(2000, 2000), true, Qt::NoModifier);
}
BENCHMARK(SelectBox)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The core application is enough, as FlatSurface stands in for the globe and no widget is
    // made.
    QCoreApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}

// A live marker layer handed to the map when one of its markers moved, at
// 2,000 and 20,000 markers with their labels (painted beforehand): through
// the live layers' update, which remakes only the moved marker's feature
// and record, and, as the peer, the whole layer replaced in the document,
// which makes every record again (the features themselves made beforehand,
// so the peer's figure leaves out their making).
#include <benchmark/benchmark.h>

#include "app/workbench/LiveLayers.h"
#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"
#include "tests/map/document/RecordingMapFacade.h"

#include <vector>

namespace {

using vesk::gis::document::GisDocument;
using vesk::gis::document::LivePoint;

std::vector<LivePoint> crowd(int markers)
{
    std::vector<LivePoint> points(static_cast<std::size_t>(markers));
    for (int i = 0; i < markers; ++i) {
        LivePoint &p = points[std::size_t(i)];
        p.lat = 47.0 + (i % 1000) * 1e-4;
        p.lon = 8.0 + (i / 1000) * 1e-3;
        p.label = QStringLiteral("Member %1").arg(i);
        p.detail = p.label + QStringLiteral(" · Member");
        p.colour = QStringLiteral("#22c55e");
        p.symbol = QStringLiteral("tak-ball:#22c55e");
    }
    return points;
}

void BM_LiveHandOver(benchmark::State &state)
{
    const int markers = int(state.range(0));
    const bool whole = state.range(1) == 0;
    vesk::test::RecordingMapFacade engine;
    GisDocument document;
    vesk::map::document::GisMapView view;
    view.engine = &engine;
    view.devicePixelRatio = [] { return 1.0; };
    vesk::map::document::GisMap map(&document, view);
    vesk::app::workbench::LiveLayers live(document);
    std::vector<LivePoint> points = crowd(markers);
    live.setPoints(QStringLiteral("Team"), points, true, 16.0, 12, false);
    const uint64_t id = live.find(QStringLiteral("Team"))->id;
    std::size_t moved = 0;
    for (auto _ : state) {
        LivePoint &p = points[moved++ % points.size()];
        p.lat += 1e-5;
        if (whole) {
            state.PauseTiming();
            std::vector<vesk::gis::Feature> features = document.layer(id)->features.features;
            features[(moved - 1) % points.size()].geometry = vesk::gis::makePoint(p.lon, p.lat);
            engine.clearCalls();
            state.ResumeTiming();
            document.replaceFeatures(id, std::move(features));
        } else {
            live.setPoints(QStringLiteral("Team"), points, true, 16.0, 12, false);
            state.PauseTiming();
            engine.clearCalls();
            state.ResumeTiming();
        }
    }
    state.counters["markers"] = markers;
}
BENCHMARK(BM_LiveHandOver)
    ->ArgNames({"markers", "update"})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace

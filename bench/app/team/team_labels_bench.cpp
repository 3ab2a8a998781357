// The map's labels for a crowd that has just been heard: 2,000 contacts,
// each with a named symbol and its label (six label images each), handed
// to the map mirror at once as the team pane does. Measured: the longest
// single turn of the event loop and the time until every label is on the
// layer, with every label painted when asked for (budget 0) and with the
// window's budget per turn.
#include <benchmark/benchmark.h>

#include "gis/document/GisDocument.h"
#include "map/document/GisMap.h"
#include "tests/map/document/RecordingMapFacade.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using vesk::gis::document::GisDocument;
using vesk::gis::document::GisLayer;

GisLayer crowd(int contacts, int round)
{
    GisLayer layer;
    layer.name = QStringLiteral("Team");
    layer.features.kind = vesk::gis::GeometryKind::Point;
    layer.features.fields = {{"label", vesk::gis::FieldType::Text}, {"icon", vesk::gis::FieldType::Text}};
    for (int i = 0; i < contacts; ++i)
        layer.features.features.push_back(
            {i + 1,
             vesk::gis::makePoint(40.0 + i * 1e-4, -120.0),
             {"Crowd " + std::to_string(round) + "-" + std::to_string(i), std::string("tak-ball:#00ffff")}});
    layer.style.labelField = "label";
    layer.style.iconField = "icon";
    return layer;
}

std::size_t labelled(const std::vector<vesk::map::engine::MapFeature> &records)
{
    return std::size_t(std::count_if(records.begin(), records.end(), [](const auto &f) { return f.label.has_value(); }));
}

void BM_NewCrowdLabels(benchmark::State &state)
{
    const int contacts = 2000;
    int round = 0;
    double longestMs = 0;
    double settleMs = 0;
    for (auto _ : state) {
        vesk::test::RecordingMapFacade engine;
        GisDocument document;
        vesk::map::document::GisMapView view;
        view.engine = &engine;
        view.devicePixelRatio = [] { return 1.0; };
        view.labelBudgetMs = int(state.range(0));
        vesk::map::document::GisMap map(&document, view);
        QElapsedTimer all;
        all.start();
        QElapsedTimer turn;
        turn.start();
        const uint64_t id = document.addLayer(crowd(contacts, round++));
        longestMs = std::max(longestMs, double(turn.nsecsElapsed()) / 1e6);
        while (labelled(engine.features[map.engineLayer(id)]) < std::size_t(contacts)) {
            turn.restart();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longestMs = std::max(longestMs, double(turn.nsecsElapsed()) / 1e6);
        }
        settleMs = double(all.nsecsElapsed()) / 1e6;
    }
    state.counters["longest_turn_ms"] = longestMs;
    state.counters["all_labels_ms"] = settleMs;
}
BENCHMARK(BM_NewCrowdLabels)->Arg(0)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// handleCot with a roster of 1,000 contacts; listMapItems and applyMapItem
// over a document of 10,000 map items; shareMapItems over 1,000 items.
// Settings live in a private folder the benchmark removes at its end.
#include "bench/WidgetBenchMain.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <string>

#include "app/team/ui/TeamPane.h"
#include "gis/document/GisDocument.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemsLayer.h"
#include "links/MeshRadio.h"
#include "links/TakLink.h"
#include "links/TakMesh.h"
#include "links/cot/CotWriter.h"

using vesk::app::team::TeamHooks;
using vesk::app::team::TeamPane;
using vesk::app::team::TeamServices;

namespace {

using nlohmann::json;

// Links that never reach a network.
class IdleMesh : public vesk::links::TakMesh {
public:
    using TakMesh::TakMesh;
    // Starting and stopping do nothing and isOn stays false, so a pane given this link finds its
    // nearby side off for the whole run.
    void start() override {}
    void stop() override {}
    bool isOn() const override { return false; }
};

// The contacts get the uids ANDROID-0 up to ANDROID-(contacts - 1), which a caller can reuse to
// address one already in the roster.
std::unique_ptr<TeamPane> makePane(int contacts, qint64 now)
{
    QSettings().setValue(QStringLiteral("team/localMesh"), false);
    TeamHooks hooks;
    std::size_t shown = 0;
    // The counter is captured by value, hence `mutable`: the pane keeps the hook after this
    // function has returned, when a reference to the local would dangle.
    hooks.showContacts = [shown](const std::vector<vesk::gis::document::LivePoint> &points) mutable { shown = points.size(); };
    hooks.setTrayStatus = [](const QString &) {};
    TeamServices services;
    services.makeNearby = [](QObject *parent) { return new IdleMesh(parent); };
    // The clock stands still at the same `now` the reports are written and parsed with, so no
    // contact ages however long the benchmark runs.
    services.clock = [now] { return now; };
    auto pane = std::make_unique<TeamPane>(hooks, nullptr, services);
    for (int i = 0; i < contacts; ++i) {
        vesk::links::cot::SelfReport r;
        r.uid = "ANDROID-" + std::to_string(i);
        r.callsign = "Unit " + std::to_string(i);
        // Each contact gets its own place on a diagonal: contact 500 sits at 40.5, 8.5.
        r.lat = 40 + i * 0.001;
        r.lon = 8 + i * 0.001;
        pane->handleCot(*vesk::links::cot::parse(vesk::links::cot::writeSelf(r, now), now), true);
    }
    return pane;
}

void BM_HandleCotWith1000Contacts(benchmark::State &state)
{
    const qint64 now = 1'700'000'000'000;
    auto pane = makePane(1000, now);
    vesk::links::cot::SelfReport r;
    // This uid is among the 1,000 made above, so the event updates a known contact instead of
    // adding one. The first pass changes its callsign and position, and later passes repeat the
    // same report.
    r.uid = "ANDROID-500";
    r.callsign = "Moving";
    // Built once ahead of the loop, which keeps writing and parsing the report out of the measured
    // time.
    const vesk::links::cot::Event event = [&] {
        r.lat = 41;
        r.lon = 9;
        return *vesk::links::cot::parse(vesk::links::cot::writeSelf(r, now), now);
    }();
    for (auto _ : state)
        pane->handleCot(event, true);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleCotWith1000Contacts)->Unit(benchmark::kMillisecond);

json marker(int i, int64_t updatedAt)
{
    // The places form a grid with 1,000 latitudes to a column. Item 1234 gets latitude -60 + 234 *
    // 0.1 = -36.6 and, as 1234 / 1000 is the integer 1, longitude -167.
    return json{{"id", "bench-" + std::to_string(i)},
                {"type", "marker"},
                {"name", "Item " + std::to_string(i)},
                {"color", "#ff0000"},
                {"latlng", {{"lat", -60 + (i % 1000) * 0.1}, {"lng", -170 + (i / 1000) * 3.0}}},
                {"updatedAt", updatedAt}};
}

// `count` markers added to one Map Items layer through the document's own
// feature operation (applying them as items would save the whole ledger
// each time), then listed once so the ledger knows them.
void fill(vesk::gis::document::GisDocument &doc, int count)
{
    const uint64_t id = doc.itemsLayer(vesk::gis::GeometryKind::Point, true)->id;
    const int sync = doc.addField(id, QStringLiteral("sync_id"), vesk::gis::FieldType::Text);
    // Taken after addField, so that the field list used for sizing and lookups below includes
    // sync_id.
    const vesk::gis::FeatureSet &set = doc.layer(id)->features;
    for (int i = 0; i < count; ++i) {
        const json item = marker(i, 10);
        vesk::gis::Feature f;
        f.id = i + 1;
        f.geometry = vesk::gis::makePoint(item["latlng"]["lng"].get<double>(), item["latlng"]["lat"].get<double>());
        // One value slot per field has to exist before the texts are set by field index.
        f.values.resize(set.fields.size());
        vesk::gis::document::setFeatureText(f, set.fieldIndex("name"), item["name"].get<std::string>());
        vesk::gis::document::setFeatureText(f, set.fieldIndex("colour"), "#ff0000");
        // The same id that marker(i, ...) produces, which ties this feature to later updates of
        // item i.
        vesk::gis::document::setFeatureText(f, sync, item["id"].get<std::string>());
        doc.addFeature(id, std::move(f));
    }
    vesk::gis::document::listMapItems(doc);
}

void BM_ListMapItems10000(benchmark::State &state)
{
    vesk::gis::document::GisDocument doc;
    // The first listing happens in here, untimed, so the loop measures only repeated listings of a
    // document already known.
    fill(doc, 10000);
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::gis::document::listMapItems(doc));
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListMapItems10000)->Unit(benchmark::kMillisecond);

// Updates of known items in a document of 10,000: each finds its item in
// the document's item store, as every received copy does.
void BM_ApplyMapItemInto10000(benchmark::State &state)
{
    vesk::gis::document::GisDocument doc;
    fill(doc, 10000);
    // Later than the 10 that fill gives every item, and raised before each use: the first update
    // carries 101, and each one is newer than the last.
    int64_t time = 100;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vesk::gis::document::applyMapItem(doc, marker(i, ++time)));
        // 7919 shares no factor with 10,000, so the steps 0, 7919, 5838, 3757 and so on reach
        // every item once before any repeats, and the updates don't walk the layer in order.
        i = (i + 7919) % 10000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyMapItemInto10000)->Unit(benchmark::kMicrosecond);

// A nearby link that is on and takes every datagram without sending it.
class SinkMesh : public vesk::links::TakMesh {
public:
    using TakMesh::TakMesh;
    void start() override {}
    void stop() override {}
    bool isOn() const override { return true; }
    // Both send paths report success and add to the same counter, so `bytes` is the total
    // whichever of them the pane uses.
    bool sendSa(const QByteArray &event) override
    {
        bytes += event.size();
        return true;
    }
    bool sendDirect(const QString &, const QByteArray &event) override
    {
        bytes += event.size();
        return true;
    }
    qint64 bytes = 0;
};

// shareMapItems over 1,000 listed items: `changed` of them move on every
// run (an event each, with the item record), the rest are found unchanged
// by their JSON text.
void shareMapItems(benchmark::State &state, int changed)
{
    QSettings().setValue(QStringLiteral("team/localMesh"), false);
    std::vector<json> items;
    for (int i = 0; i < 1000; ++i)
        items.push_back(marker(i, 10));
    TeamHooks hooks;
    // Returns a copy of the list at each call, so that copying is part of the measured time.
    hooks.listItems = [&items] { return items; };
    SinkMesh *mesh = nullptr;
    TeamServices services;
    // Keeps a pointer to the link handed to the pane, through which the byte counter is reset and
    // read below.
    services.makeNearby = [&mesh](QObject *parent) { return mesh = new SinkMesh(parent); };
    services.clock = [] { return qint64(1'700'000'000'000); };
    TeamPane pane(hooks, nullptr, services);
    // An untimed first share, so that the timed runs meet items that have been shared before.
    pane.shareMapItems();
    // Leaves the first share's bytes out of bytes_per_run.
    mesh->bytes = 0;
    int64_t time = 10;
    for (auto _ : state) {
        ++time;
        // `changed` must not exceed the 1,000 items, as the index isn't checked. Only the
        // timestamp is altered, which is enough to make the item's JSON text differ from the
        // previous run's.
        for (int i = 0; i < changed; ++i)
            items[std::size_t(i)]["updatedAt"] = time;
        pane.shareMapItems();
    }
    // Counts all the items listed, not just the changed ones, so both variants give their rate on
    // the same basis.
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["bytes_per_run"] = double(mesh->bytes) / double(std::max<int64_t>(1, state.iterations()));
}

void BM_ShareMapItems1000AllChanged(benchmark::State &state) { shareMapItems(state, 1000); }
BENCHMARK(BM_ShareMapItems1000AllChanged)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);

void BM_ShareMapItems1000OneChanged(benchmark::State &state) { shareMapItems(state, 1); }
BENCHMARK(BM_ShareMapItems1000OneChanged)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ComputeStatistics("min", vesk::bench::smallest);

} // namespace

int main(int argc, char **argv)
{
    // Lives until main returns, after the benchmarks have run, so the folder outlasts every use of
    // the settings.
    QTemporaryDir home;
    // Must come before the first QSettings is made, since Qt on Unix takes the user's settings
    // folder from this variable.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    // The QSettings objects above are made without arguments and take their file from these two
    // names, so both are set before any benchmark runs.
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS-bench"));
    return vesk::bench::runWithWidgetApplication(argc, argv);
}

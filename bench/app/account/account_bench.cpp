// The map-item synchronisation's hot paths over 10,000 items: merge of a
// pulled feed against the record and the local items, collectPushes over
// the local items and tombstones, and one whole cycle from the loopback
// stand-in of the account service (100 pages of 100 items, two pull passes)
// into an empty document, at 1,000, 10,000 and 50,000 items (the cycles it
// takes to bring them all), with the longest turn taken from the event loop.
#include "app/account/Account.h"
#include "app/account/AccountItems.h"
#include "app/account/AccountItemsState.h"
#include "gis/document/GisDocument.h"
#include "gis/document/MapItemLedger.h"
#include "tests/app/account/AccountServiceStandIn.h"
#include "tests/support/HoldMeter.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <unordered_map>

using vesk::app::account::Account;
using vesk::app::account::AccountItems;
using vesk::app::account::AccountItemsTiming;
using vesk::app::account::AccountServices;

using namespace vesk;
using namespace vesk::app::account::accountitems;

namespace {

constexpr int kItems = 10000;
constexpr int64_t kNow = 1'700'000'000'000;

const vesk::base::Clock &benchClock()
{
    static const vesk::base::ManualClock clock(kNow);
    return clock;
}

std::string itemJson(int i, const char *name)
{
    return R"({"color":"#ff0000","id":"vq-)" + std::to_string(i) + R"(","latlng":{"lat":)" + std::to_string(40.0 + i * 1e-4) +
           R"(,"lng":8.5},"name":")" + name + R"(","type":"marker"})";
}

// A record that agreed half the items, locals of which a quarter changed
// since, and a feed with a newer version of every item.
struct World {
    State state;
    std::vector<Local> locals;
    std::vector<Remote> remotes;
    Tombstones tombstones;
};

World makeWorld()
{
    World w;
    for (int i = 0; i < kItems; ++i) {
        const std::string id = "vq-" + std::to_string(100000 + i);
        const std::string json = itemJson(i, i % 4 == 0 ? "changed" : "same");
        if (i % 2 == 0)
            w.state.known[id] = Known{kNow - 5000, contentHash(itemJson(i, "same")), false};
        w.locals.push_back(Local{id, json, kNow - (i % 3) * 10000});
        w.remotes.push_back(Remote{id, kNow - 1000, false, nlohmann::json::parse(itemJson(i, "remote"))});
        if (i % 10 == 0)
            w.tombstones.emplace_back("gone-" + std::to_string(100000 + i), kNow - 2000);
    }
    return w;
}

void BM_Merge(benchmark::State &bench)
{
    const World w = makeWorld();
    std::unordered_map<std::string, const Local *> byId;
    for (const Local &l : w.locals)
        byId[l.id] = &l;
    for (auto _ : bench) {
        State s = w.state;
        std::vector<Remote> toApply;
        std::vector<std::string> toDelete;
        s.merge(
            w.remotes,
            [&](const std::string &id) -> const Local * {
                auto it = byId.find(id);
                return it == byId.end() ? nullptr : it->second;
            },
            toApply, toDelete);
        benchmark::DoNotOptimize(toApply.data());
    }
    bench.SetItemsProcessed(bench.iterations() * kItems);
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

void BM_CollectPushes(benchmark::State &bench)
{
    const World w = makeWorld();
    for (auto _ : bench) {
        std::vector<Push> pushes = collectPushes(w.state, w.locals, kNow, w.tombstones);
        benchmark::DoNotOptimize(pushes.data());
    }
    bench.SetItemsProcessed(bench.iterations() * kItems);
}
BENCHMARK(BM_CollectPushes)->Unit(benchmark::kMillisecond);

void resetLedger()
{
    vesk::gis::document::mapItemLedger(benchClock()).clear();
    vesk::gis::document::saveMapItemLedger();
}

void BM_SyncCycleOnLoopback(benchmark::State &bench)
{
    const int count = int(bench.range(0));
    test::AccountServiceStandIn service;
    service.addUser("ana@example.org", "correct horse battery", "Kestrel");
    for (int i = 0; i < count; ++i) {
        const QJsonObject data = QJsonDocument::fromJson(QByteArray::fromStdString(itemJson(i, "remote"))).object();
        service.addVersion({"vq-" + std::to_string(100000 + i), kNow - 1000, false, data});
    }
    AccountServices services;
    services.apiBase = [&service] { return service.base(); };
    Account account(services, nullptr);
    bool signedIn = false;
    account.login(QStringLiteral("ana@example.org"), QStringLiteral("correct horse battery"), false,
                  [&](bool ok, const QString &) { signedIn = ok; });
    while (!account.signedIn())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    AccountItemsTiming timing;
    timing.debounceMs = timing.periodMs = timing.firstCycleMs = timing.firstWatchMs = 3'600'000;
    size_t applied = 0;
    qint64 longestHoldMs = 0;
    int cycles = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        QSettings().remove(QStringLiteral("account/items"));
        resetLedger();
        auto doc = std::make_unique<vesk::gis::document::GisDocument>(nullptr, benchClock());
        AccountItems items(&account, doc.get(), nullptr, timing);
        // The longest turn the cycle takes from the event loop.
        test::HoldMeter meter;
        bench.ResumeTiming();
        meter.start();
        // A pass reads at most 50 pages of 100: more items than two passes
        // hold take further cycles, each from the saved cursor.
        cycles = 0;
        do {
            items.cycle();
            ++cycles;
            while (items.syncStatus() == QLatin1String("syncing"))
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        } while (items.syncStatus() == QLatin1String("ok") && items.state().known.size() < size_t(count) && cycles < 20);
        bench.PauseTiming();
        longestHoldMs = std::max(longestHoldMs, meter.stop());
        if (items.syncStatus() != QLatin1String("ok"))
            bench.SkipWithError("the cycle failed");
        applied = items.state().known.size();
        bench.ResumeTiming();
    }
    bench.counters["items"] = double(applied);
    bench.counters["longest_hold_ms"] = double(longestHoldMs);
    bench.counters["cycles"] = double(cycles);
    bench.SetItemsProcessed(bench.iterations() * count);
}
BENCHMARK(BM_SyncCycleOnLoopback)
    ->Arg(1000)
    ->Arg(kItems)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    test::testHome();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QUORVALE"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKGIS"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

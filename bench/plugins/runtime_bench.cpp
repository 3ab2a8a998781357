/*
 * Measures script plugin runtimes from start-up to forced stop: starting one or twenty of them,
 * calls from script to host, chained timers, and how late an endless call is cut off. Each
 * benchmark writes small scripts to a temporary folder, starts runtimes on them and calls
 * functions the scripts left on globalThis. Work that finishes later needs the Qt event loop,
 * which the benchmarks turn by hand with processEvents(). The runtimes belong to a local QObject
 * and point to hooks in the folder object, so the folder has to be declared before that parent and
 * outlive it.
 */
#include "bench/BenchMain.h"
#include "plugins/PluginBus.h"
#include "plugins/PluginRuntime.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace vesk::plugins;

namespace {

// Importing lib.js makes each start resolve a second module. In chain, every tick sets the next
// timer, so one at most is pending: with n = 3, ticks 1 and 2 set another and tick 3 emits 'done'
// instead.
const QByteArray kPlugin = R"(
  import { helper } from './lib.js';
  let ticks = 0;
  export function activate(vesk) {
    helper(vesk);
    globalThis.roundTrips = (n) => { for (let i = 0; i < n; i++) vesk.device.kinds(); };
    globalThis.chain = (n) => {
      ticks = 0;
      const next = () => { ticks += 1; if (ticks < n) setTimeout(next, 0); else vesk.bus.emit('done', ticks); };
      setTimeout(next, 0);
    };
  })";
// Registers a map listener during activate(), so a start includes one subscription.
const QByteArray kLib = "export function helper(vesk) { vesk.map.on('click', () => {}); }";

struct Folder {
    QTemporaryDir dir;
    vesk::plugins::PluginHostHooks hooks;
    // Writes both scripts anew on each call and returns a runtime that is not yet started and is
    // owned by parent. Callers start it after this returns, when the two files have been closed
    // and their contents flushed.
    vesk::plugins::PluginRuntime *make(int i, QObject *parent)
    {
        const QString root = dir.filePath(QString("p%1").arg(i));
        QDir().mkpath(root);
        QFile main(root + "/main.js"), lib(root + "/lib.js");
        main.open(QIODevice::WriteOnly);
        main.write(kPlugin);
        lib.open(QIODevice::WriteOnly);
        lib.write(kLib);
        vesk::plugins::PluginManifest m;
        m.id = QString("bench.p%1").arg(i).toStdString();
        m.name = m.id;
        m.version = "1.0.0";
        return new vesk::plugins::PluginRuntime(m, root, dir.filePath(QString("data/p%1").arg(i)), &hooks, nullptr, parent);
    }
};

void startPlugins(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    Folder folder;
    for (auto _ : state) {
        // Deletes this iteration's runtimes when it goes out of scope. That happens after
        // ResumeTiming(), so it is timed, as is writing the scripts; only stop() is left out.
        QObject parent;
        std::vector<vesk::plugins::PluginRuntime *> runtimes;
        for (int i = 0; i < count; ++i)
            runtimes.push_back(folder.make(i, &parent));
        for (vesk::plugins::PluginRuntime *rt : runtimes)
            if (!rt->start())
                state.SkipWithError("a plugin did not start");
        state.PauseTiming();
        for (vesk::plugins::PluginRuntime *rt : runtimes)
            rt->stop();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(startPlugins)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

void hostCallRoundTrips(benchmark::State &state)
{
    Folder folder;
    QObject parent;
    vesk::plugins::PluginRuntime *rt = folder.make(0, &parent);
    if (!rt->start())
        state.SkipWithError("the plugin did not start");
    // The loop runs inside the script, so the cost of entering it once is spread over 10,000 host
    // calls.
    constexpr int kCalls = 10000;
    for (auto _ : state)
        rt->callGlobal("roundTrips", {double(kCalls)}, "bench");
    // A plugin stopped midway would have made fewer calls than the rate below assumes.
    if (!rt->isRunning())
        state.SkipWithError("the plugin stopped");
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(hostCallRoundTrips)->Unit(benchmark::kMillisecond);

void timerDispatch(benchmark::State &state)
{
    Folder folder;
    QObject parent;
    vesk::plugins::PluginRuntime *rt = folder.make(0, &parent);
    if (!rt->start())
        state.SkipWithError("the plugin did not start");
    constexpr int kTicks = 2000;
    for (auto _ : state) {
        // Sets the first timer before it returns, so the wait that follows does not end at once.
        rt->callGlobal("chain", {double(kTicks)}, "bench");
        // The chain ends when no timer is left.
        while (rt->timerCount() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    state.SetItemsProcessed(state.iterations() * kTicks);
}
BENCHMARK(timerDispatch)->Unit(benchmark::kMillisecond);

// How soon the watchdog stops a plugin whose call never returns, once the
// call's budget has run out: the time from the endless call to the plugin
// no longer running, and the part of it past the budget ("past_budget_ms").
// Once directly from the host, and once as a bus service another plugin
// calls, where the stop has to reach through the caller's engine.
constexpr int kBudgetMs = 300;
// Holds both endless calls: spin for the host to call directly, and the bus service that kCaller
// reaches.
const QByteArray kSpinner = R"(
  export function activate(vesk) {
    globalThis.spin = () => { for (;;) {} };
    vesk.bus.provide('spin', () => { for (;;) {} });
  })";
const QByteArray kCaller = "export function activate(vesk) { globalThis.callSpin = () => vesk.bus.call('spin'); }";

// Like Folder, but each runtime gets its own script, an optional place on a bus and the short call
// budget.
struct WatchdogFolder {
    QTemporaryDir dir;
    vesk::plugins::PluginHostHooks hooks;
    vesk::plugins::PluginRuntime *make(const QString &id, const QByteArray &mainJs, PluginBus *bus, QObject *parent)
    {
        const QString root = dir.filePath(id);
        QDir().mkpath(root);
        QFile main(root + "/main.js");
        main.open(QIODevice::WriteOnly);
        main.write(mainJs);
        main.close();
        vesk::plugins::PluginManifest m;
        m.id = ("bench." + id).toStdString();
        m.name = m.id;
        m.version = "1.0.0";
        m.main = "main.js";
        auto *rt = new vesk::plugins::PluginRuntime(m, root, dir.filePath("data/" + id), &hooks, bus, parent);
        rt->setCallBudgetMs(kBudgetMs);
        return rt;
    }
};

void watchdogStop(benchmark::State &state, bool throughBus)
{
    WatchdogFolder folder;
    double pastBudgetMs = 0;
    for (auto _ : state) {
        // Writing, creating and starting the plugins is kept off the clock.
        state.PauseTiming();
        PluginBus bus; // outlives the runtimes that leave it
        // Declared after the bus, so it is destroyed first and takes the runtimes with it while
        // the bus still exists.
        QObject parent;
        vesk::plugins::PluginRuntime *spinner = folder.make("spinner", kSpinner, &bus, &parent);
        vesk::plugins::PluginRuntime *caller = throughBus ? folder.make("caller", kCaller, &bus, &parent) : nullptr;
        // The spinner starts first, so its service is on the bus before the caller exists to use
        // it.
        if (!spinner->start() || (caller && !caller->start())) {
            state.SkipWithError("a plugin did not start");
            break;
        }
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        if (caller)
            caller->callGlobal("callSpin", {}, "bench");
        else
            spinner->callGlobal("spin", {}, "bench");
        // The stop may need the event loop to complete after the call has returned. The limit of a
        // minute turns a watchdog that does not act into an error.
        while (spinner->isRunning() && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Read before the timer is paused, so the pause does not count towards the delay.
        const qint64 stoppedMs = clock.elapsed();
        state.PauseTiming();
        if (spinner->isRunning()) {
            state.SkipWithError("the endless plugin was not stopped within a minute");
            break;
        }
        // Only the plugin that loops may be stopped; the one waiting for its answer has to
        // survive.
        if (caller && !caller->isRunning()) {
            state.SkipWithError("the calling plugin was stopped too");
            break;
        }
        // A stop seen after 312 ms adds 12.
        pastBudgetMs += double(stoppedMs - kBudgetMs);
        state.ResumeTiming();
    }
    // kAvgIterations divides the sum by the iterations: 120 ms over ten rounds is reported as 12.
    state.counters["past_budget_ms"] = benchmark::Counter(pastBudgetMs, benchmark::Counter::kAvgIterations);
}
// Each round lasts at least about the 300 ms budget, so the count is fixed at ten, some three
// seconds in all.
BENCHMARK_CAPTURE(watchdogStop, direct, false)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(watchdogStop, busService, true)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    // Timers and processEvents() need an application object, so it exists before any benchmark
    // runs.
    QCoreApplication app(argc, argv);
    return vesk::bench::runBenchmarks(argc, argv);
}

#include "bench/BenchMain.h"
#include "plugins/PluginRuntime.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

using namespace vesk::app;

namespace {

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
const QByteArray kLib = "export function helper(vesk) { vesk.map.on('click', () => {}); }";

struct Folder {
  QTemporaryDir dir;
  PluginHostHooks hooks;
  PluginRuntime* make(int i, QObject* parent) {
    const QString root = dir.filePath(QString("p%1").arg(i));
    QDir().mkpath(root);
    QFile main(root + "/main.js"), lib(root + "/lib.js");
    main.open(QIODevice::WriteOnly);
    main.write(kPlugin);
    lib.open(QIODevice::WriteOnly);
    lib.write(kLib);
    PluginManifest m;
    m.id = QString("bench.p%1").arg(i).toStdString();
    m.name = m.id;
    m.version = "1.0.0";
    return new PluginRuntime(m, root, dir.filePath(QString("data/p%1").arg(i)), &hooks, nullptr, parent);
  }
};

void startPlugins(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Folder folder;
  for (auto _ : state) {
    QObject parent;
    std::vector<PluginRuntime*> runtimes;
    for (int i = 0; i < count; ++i) runtimes.push_back(folder.make(i, &parent));
    for (PluginRuntime* rt : runtimes)
      if (!rt->start()) state.SkipWithError("a plugin did not start");
    state.PauseTiming();
    for (PluginRuntime* rt : runtimes) rt->stop();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(startPlugins)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

void hostCallRoundTrips(benchmark::State& state) {
  Folder folder;
  QObject parent;
  PluginRuntime* rt = folder.make(0, &parent);
  if (!rt->start()) state.SkipWithError("the plugin did not start");
  constexpr int kCalls = 10000;
  for (auto _ : state) rt->callGlobal("roundTrips", {double(kCalls)}, "bench");
  if (!rt->isRunning()) state.SkipWithError("the plugin stopped");
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(hostCallRoundTrips)->Unit(benchmark::kMillisecond);

void timerDispatch(benchmark::State& state) {
  Folder folder;
  QObject parent;
  PluginRuntime* rt = folder.make(0, &parent);
  if (!rt->start()) state.SkipWithError("the plugin did not start");
  constexpr int kTicks = 2000;
  for (auto _ : state) {
    rt->callGlobal("chain", {double(kTicks)}, "bench");
    // The chain ends when no timer is left.
    while (rt->timerCount() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  state.SetItemsProcessed(state.iterations() * kTicks);
}
BENCHMARK(timerDispatch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return vesk::bench::runBenchmarks(argc, argv);
}

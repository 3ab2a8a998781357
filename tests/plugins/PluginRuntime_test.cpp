#include "plugins/PluginRuntime.h"
#include "plugins/PluginBus.h"
#include "plugins/RememberedPrompts.h"
#include "plugins/api/BusOperations.h"
#include "plugins/api/CoreOperations.h"
#include "plugins/api/DeviceOperations.h"
#include "plugins/api/ItemOperations.h"
#include "plugins/api/MapOperations.h"
#include "plugins/api/NetworkOperations.h"
#include "plugins/api/PaneOperations.h"
#include "plugins/api/StorageOperations.h"
#include "plugins/api/TakOperations.h"
#include "plugins/api/UiOperations.h"
#include "base/secrets/SecretStore.h"
#include "tests/plugins/SpecialFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <chrono>
#include <memory>

using namespace vesk::plugins;

namespace {

void writeFile(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

vesk::plugins::PluginManifest manifestFor(std::set<int> permissions = {}) {
  vesk::plugins::PluginManifest m;
  m.id = "com.example.test";
  m.name = "Test Plugin";
  m.version = "1.2.3";
  m.main = "main.js";
  m.permissions = std::move(permissions);
  return m;
}

// A plugin folder written by the test, and its runtime.
struct Plugin {
  QTemporaryDir dir;
  vesk::plugins::PluginHostHooks hooks;
  QStringList hostLog;
  std::unique_ptr<vesk::plugins::PluginRuntime> runtime;

  explicit Plugin(const QByteArray& mainJs, std::set<int> permissions = {}, int budgetMs = 0) {
    writeFile(dir.filePath("plugin/main.js"), mainJs);
    hooks.log = [this](const QString& line) { hostLog << line; };
    runtime = std::make_unique<vesk::plugins::PluginRuntime>(manifestFor(std::move(permissions)), dir.filePath("plugin"),
                                              dir.filePath("data/com.example.test"), &hooks, nullptr);
    if (budgetMs > 0) runtime->setCallBudgetMs(budgetMs);
  }
  QString root() const { return dir.filePath("plugin"); }
  QStringList log() const {
    QStringList out;
    for (const QString& line : runtime->logLines()) out << line.mid(9);  // without the time
    return out;
  }
  bool logHas(const QString& text) const { return log().contains(text); }
  QString lastLog() const { return runtime->logLines().empty() ? QString() : runtime->logLines().back().mid(9); }
};

// Runs the event loop until `done` or the time is up.
template <class F>
bool waitFor(F done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

QJsonArray reply(vesk::plugins::PluginRuntime& rt, const QString& op, const QByteArray& args) {
  return QJsonDocument::fromJson(rt.hostCall(op, args).toUtf8()).array();
}

}  // namespace

TEST(PluginRuntime, StartsActivatesStopsAndKeepsItsLog) {
  Plugin p(R"(
    export function activate(vesk) {
      console.log('activated', vesk.apiLevel, vesk.plugin.platform, vesk.plugin.permissions);
    }
    export function deactivate() { console.warn('bye'); }
  )", {PermissionCot, PermissionNetwork});
  QSignalSpy state(p.runtime.get(), &vesk::plugins::PluginRuntime::stateChanged);
  ASSERT_TRUE(p.runtime->start()) << p.runtime->lastError().toStdString();
  EXPECT_TRUE(p.runtime->isRunning());
  EXPECT_TRUE(p.logHas("INFO activated 5 linux [\"network\",\"cot\"]")) << p.log().join("\n").toStdString();
  EXPECT_EQ(p.lastLog(), "INFO Started Test Plugin 1.2.3");
  EXPECT_TRUE(QDir(p.dir.filePath("data/com.example.test")).exists());
  EXPECT_EQ(state.count(), 1);
  EXPECT_TRUE(p.runtime->start());  // already running: nothing changes
  EXPECT_EQ(state.count(), 1);

  p.runtime->stop();
  EXPECT_FALSE(p.runtime->isRunning());
  EXPECT_EQ(p.lastLog(), "WARN bye");
  EXPECT_TRUE(p.runtime->lastError().isEmpty());
  EXPECT_EQ(state.count(), 2);
  // A warning reaches the host's log without time or level; info lines do not.
  EXPECT_EQ(p.hostLog, QStringList{"Plugin Test Plugin: bye"});
  p.runtime->stop();  // a second stop does nothing
  EXPECT_EQ(state.count(), 2);

  // Every line is "HH:mm:ss LEVEL text".
  for (const QString& line : p.runtime->logLines())
    EXPECT_TRUE(QTime::fromString(line.left(8), "HH:mm:ss").isValid()) << line.toStdString();

  // A restart builds a new engine; the log keeps the earlier lines.
  const std::size_t before = p.runtime->logLines().size();
  ASSERT_TRUE(p.runtime->start());
  EXPECT_EQ(p.runtime->logLines().size(), before + 2);
}

TEST(PluginRuntime, LoadAndActivateFailuresNameTheirCause) {
  struct Case {
    const char* main;
    const char* extraFile;
    const char* extraText;
    const char* errorStart;
  } cases[] = {
      {"export const = 1;", nullptr, nullptr, "The plugin did not load: SyntaxError"},
      {"import x from 'lib.js';", nullptr, nullptr,
       "The plugin did not load: ReferenceError: Plugins can import only their own files, with a path starting ./ or "
       "../ (not \"lib.js\")"},
      {"import x from '../outside.js';", "outside.js", "export default 1;",
       "The plugin did not load: ReferenceError: \"../outside.js\" is outside the plugin's folder"},
      {"import x from './gone.js';", nullptr, nullptr, "The plugin did not load: ReferenceError: Cannot find module \""},
      {"import { v } from './lib/a.js'; export function activate() { if (v !== 2) throw new Error('wrong'); }",
       "plugin/lib/a.js", "import { w } from '../b.js'; export const v = w + 1;", nullptr},
      {"throw new RangeError('at the top');", nullptr, nullptr, "The plugin did not load: RangeError: at the top"},
      {"await null; throw new Error('after await');", nullptr, nullptr, "The plugin did not load: Error: after await"},
      {"await new Promise(() => {});", nullptr, nullptr, nullptr},
      {"export function activate() { throw new TypeError('boom'); }", nullptr, nullptr,
       "activate() failed: TypeError: boom"},
      {"export async function activate() { await null; throw new Error('late'); }", nullptr, nullptr,
       "activate() failed: Error: late"},
      {"export function activate() { return new Promise(() => {}); }", nullptr, nullptr, nullptr},
      {"export function activate() { throw {toString() { throw 1; }}; }", nullptr, nullptr, "activate() failed: "},
  };
  for (const Case& c : cases) {
    Plugin p(c.main);
    writeFile(p.dir.filePath("plugin/b.js"), "export const w = 1;");
    if (c.extraFile) writeFile(p.dir.filePath(c.extraFile), c.extraText);
    const bool started = p.runtime->start();
    if (!c.errorStart) {
      EXPECT_TRUE(started) << c.main << ": " << p.runtime->lastError().toStdString();
      continue;
    }
    EXPECT_FALSE(started) << c.main;
    EXPECT_FALSE(p.runtime->isRunning());
    EXPECT_TRUE(p.runtime->lastError().startsWith(c.errorStart))
        << c.main << "\n gave: " << p.runtime->lastError().toStdString();
    EXPECT_EQ(p.lastLog(), "ERROR " + p.runtime->lastError());
    EXPECT_FALSE(p.log().join("\n").contains("Unhandled promise rejection")) << c.main;
  }

  // The main file is named as the manifest writes it.
  Plugin missing("");
  QFile::remove(missing.dir.filePath("plugin/main.js"));
  EXPECT_FALSE(missing.runtime->start());
  EXPECT_EQ(missing.runtime->lastError(), "The plugin did not load: the main file main.js is missing");
}

TEST(PluginRuntime, SpecialFilesInPlaceOfScriptsFailAtOnce) {
  // A FIFO or a socket where the main file or an imported module belongs is
  // never opened for reading: the start fails at once with a sentence.
  enum class Kind { Fifo, Socket };
  struct Case {
    const char* main;
    const char* special;  // below the plugin folder
    Kind kind;
    QString error;        // %1: the plugin folder
  } cases[] = {
      {"", "main.js", Kind::Fifo, "The plugin did not load: the main file main.js is not a regular file"},
      {"", "main.js", Kind::Socket, "The plugin did not load: the main file main.js is not a regular file"},
      {"import x from './lib.js';", "lib.js", Kind::Fifo,
       "The plugin did not load: ReferenceError: Cannot find module \"%1/lib.js\""},
      {"import x from './sub/lib.js';", "sub/lib.js", Kind::Socket,
       "The plugin did not load: ReferenceError: Cannot find module \"%1/sub/lib.js\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.special);
    Plugin p(c.main);
    const QString special = QDir(p.root()).filePath(c.special);
    QFile::remove(special);
    QDir().mkpath(QFileInfo(special).absolutePath());
    int socket = -1;
    if (c.kind == Kind::Fifo) {
      ASSERT_TRUE(vesk::test::makeFifo(special));
    } else {
      socket = vesk::test::makeSocket(special);
      ASSERT_GE(socket, 0);
    }
    const vesk::test::FifoUnblocker unblocker({special}, std::chrono::seconds(3));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(p.runtime->start());
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(p.runtime->lastError(), QString(c.error).arg(QDir::cleanPath(p.root())));
    EXPECT_FALSE(p.runtime->isRunning());
    if (socket >= 0) ::close(socket);
  }
}

TEST(PluginRuntime, EndlessScriptsStopOnlyThatPluginWithinTheBudget) {
  constexpr int budget = 300;
  const QString callMessage =
      "Stopped: a call ran for more than 0.3 seconds without letting VESK Dididovevov draw. Use setTimeout, promises "
      "or async functions to split long work.";
  struct Case {
    const char* main;
    QString message;
    bool startFails;
  } cases[] = {
      {"for (;;) {}", "Stopped: loading took more than 0.3 seconds.", true},
      {"export function activate() { for (;;) {} }", "Stopped: activate() ran for more than 0.3 seconds.", true},
      {"export async function activate() { await null; for (;;) {} }",
       "Stopped: activate() ran for more than 0.3 seconds.", true},
      {"export function activate() { setTimeout(() => { for (;;) {} }, 1); }", callMessage, false},
      {"export function activate() { setTimeout(() => Promise.resolve().then(() => { while (true) {} }), 1); }",
       callMessage, false},
      {"export function activate() { vesk.map.on('click', () => { for (;;) { try { for (;;) {} } catch (e) {} } }); }",
       callMessage, false},
  };
  for (const Case& c : cases) {
    Plugin p(c.main, {}, budget);
    Plugin other("export function activate() { vesk.map.on('click', (at) => console.log('click', at.lat)); }");
    ASSERT_TRUE(other.runtime->start());
    QElapsedTimer t;
    t.start();
    const bool started = p.runtime->start();
    EXPECT_EQ(started, !c.startFails) << c.main;
    if (started) {
      p.runtime->deliverMapEvent("click", QJsonObject{{"lat", 1}, {"lon", 2}});
      waitFor([&] { return !p.runtime->isRunning(); });
    }
    // The budget plus room for starting the engine on a loaded machine: a
    // plugin left running would take the whole wait above.
    EXPECT_LT(t.elapsed(), budget + 1500 + (started ? 100 : 0)) << c.main;
    EXPECT_FALSE(p.runtime->isRunning()) << c.main;
    EXPECT_EQ(p.runtime->lastError(), c.message) << c.main;
    EXPECT_EQ(p.runtime->timerCount(), 0);
    // The exception the cut-off leaves is never logged as such.
    EXPECT_EQ(p.log().filter("ERROR").size(), 1) << p.log().join("\n").toStdString();
    other.runtime->deliverMapEvent("click", QJsonObject{{"lat", 7}, {"lon", 8}});
    EXPECT_EQ(other.lastLog(), "INFO click 7") << c.main;
  }
}

TEST(PluginRuntime, TheRealBudgetIsFiveSeconds) {
  Plugin p("export function activate() { for (;;) {} }");
  EXPECT_EQ(p.runtime->callBudgetMs(), 5000);
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(p.runtime->start());
  EXPECT_GE(t.elapsed(), 5000);
  EXPECT_LT(t.elapsed(), 5500);
  EXPECT_EQ(p.runtime->lastError(), "Stopped: activate() ran for more than 5 seconds.");
}

TEST(PluginRuntime, WorkSplitAcrossTimersNeverTripsTheWatchdog) {
  Plugin p(R"(
    export function activate() {
      let runs = 0;
      const busy = () => { const end = Date.now() + 200; while (Date.now() < end) {} };
      const again = () => { busy(); runs += 1; if (runs < 4) setTimeout(again, 0); else console.log('done', runs); };
      setTimeout(again, 0);
    })", {}, 300);
  ASSERT_TRUE(p.runtime->start());
  ASSERT_TRUE(waitFor([&] { return p.lastLog() == "INFO done 4"; }));
  EXPECT_TRUE(p.runtime->isRunning());
}

TEST(PluginRuntime, RunawayMemoryStopsThatPluginAndTheOthersRunOn) {
  const char* growers[] = {
      "export function activate() { const a = []; for (let i = 0;; i++) a.push('x'.repeat(4096) + i); }",
      "export function activate() { const a = []; for (;;) a.push(new Uint8Array(1 << 20)); }",
      "export function activate() { setTimeout(() => { const a = []; for (let i = 0;; i++) a.push({i}); }, 0); }",
  };
  Plugin other("export function activate() { vesk.map.on('click', () => console.log('alive')); }");
  ASSERT_TRUE(other.runtime->start());
  for (const char* grower : growers) {
    Plugin p(grower);
    p.runtime->start();
    waitFor([&] { return !p.runtime->isRunning(); }, 20000);
    EXPECT_FALSE(p.runtime->isRunning()) << grower;
    EXPECT_EQ(p.runtime->lastError(), "Stopped: the plugin used more than 256 MiB of memory.") << grower;
    other.runtime->deliverMapEvent("click", QJsonObject{{"lat", 0}, {"lon", 0}});
    EXPECT_EQ(other.lastLog(), "INFO alive") << grower;
  }
}

TEST(PluginRuntime, LogKeepsTheNewest300LinesAndForwardsWarnings) {
  Plugin p("export function activate() { for (let i = 1; i <= 301; i++) console.log('line', i); }");
  ASSERT_TRUE(p.runtime->start());
  // 301 lines from the script plus "Started ...": the oldest two are gone.
  ASSERT_EQ(p.runtime->logLines().size(), 300u);
  EXPECT_EQ(p.runtime->logLines().front().mid(9), "INFO line 3");
  QSignalSpy logged(p.runtime.get(), &vesk::plugins::PluginRuntime::logged);
  p.runtime->appendLog("INFO", "upper case info goes to the host");
  p.runtime->appendLog("debug", "two\nlines");
  EXPECT_EQ(logged.count(), 2);
  EXPECT_EQ(p.lastLog(), "DEBUG two\nlines");
  EXPECT_EQ(p.hostLog, (QStringList{"Plugin Test Plugin: upper case info goes to the host",
                                    "Plugin Test Plugin: two\nlines"}));
}

TEST(PluginRuntime, RawHostCallsAnswerJsonText) {
  Plugin p("export function activate() {}");
  ASSERT_TRUE(p.runtime->start());
  auto& rt = *p.runtime;
  EXPECT_EQ(rt.operations().size(), 84u);
  rt.installOps();
  EXPECT_EQ(rt.operations().size(), 84u);
  struct Case {
    QString op;
    QByteArray args;
    QString answer;
  } cases[] = {
      {"", "null", "[false,\" is not part of plugin API level 5\"]"},
      {"map.goTo", "{}", "[false,\"map.goTo is not part of plugin API level 5\"]"},
      {"log", "", "[true,null]"},
      {"log", "{\"level\":\"warn\",\"text\":\"w\"}", "[true,null]"},
      {"log", "{\"level\":\"warn\",\"text\":\"first\"},{\"text\":\"second\"}", "[true,null]"},
      {"log", "{not json", "[true,null]"},
      {"device.kinds", "null", "[true,[\"serial\",\"tcp\"]]"},
      {"plugin.info", "null",
       "[true,{\"id\":\"com.example.test\",\"name\":\"Test Plugin\",\"version\":\"1.2.3\",\"dir\":\"" + p.root() +
           "\",\"dataDir\":\"" + p.dir.filePath("data/com.example.test") +
           "\",\"apiLevel\":5,\"app\":\"VESKGIS\",\"platform\":\"linux\",\"appVersion\":\"1.1.17\","
           "\"permissions\":[]}]"},
      {"map.on", "{\"event\":\"Click\"}", "[false,\"map.on knows click, longpress and moveend, not Click\"]"},
      {"ui.openUrl", "{\"url\":\"ftp://x\"}", "[false,\"ui.openUrl opens http and https addresses only\"]"},
      {"ui.playVideo", "{\"url\":\"file:///etc/passwd\"}", "[false,\"ui.playVideo plays http, https and rtsp streams only\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(rt.hostCall(c.op, c.args), c.answer) << c.op.toStdString() << " " << c.args.data();
  EXPECT_TRUE(p.logHas("WARN w"));
  EXPECT_TRUE(p.logHas("WARN first"));
  EXPECT_FALSE(p.logHas("INFO second"));

  // Arguments nested 1,000 deep or 10 MiB long are read safely.
  QByteArray deep = "{\"level\":\"warn\",\"text\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}";
  EXPECT_EQ(rt.hostCall("log", deep), "[true,null]");
  EXPECT_EQ(p.lastLog(), "INFO ");  // unreadable arguments: the defaults
  QByteArray big = "{\"level\":\"warn\",\"text\":\"" + QByteArray(10 * 1024 * 1024, 'a') + "\"}";
  EXPECT_EQ(rt.hostCall("log", big), "[true,null]");
  EXPECT_EQ(p.lastLog().size(), 5 + 10 * 1024 * 1024);

  // The map listener's ids come from one counter; a refused call takes none.
  const QJsonArray first = reply(rt, "map.on", "{\"event\":\"click\",\"fn\":1}");
  reply(rt, "map.on", "{\"event\":\"nope\"}");
  const QJsonArray second = reply(rt, "timer.start", "{\"fn\":0,\"ms\":100000}");
  EXPECT_EQ(second[1].toInt(), first[1].toInt() + 1);
  EXPECT_TRUE(rt.hasListener("click"));
  reply(rt, "map.off", QByteArray("{\"id\":") + QByteArray::number(first[1].toInt()) + "}");
  EXPECT_FALSE(rt.hasListener("click"));

  rt.stop();
  EXPECT_EQ(rt.hostCall("log", "null"), "[false,\"the plugin has stopped\"]");
}

// The operations of plugin API level 5, by the area that answers them.
struct KnownArea {
  const char* area;
  std::function<std::unique_ptr<PluginOperationArea>(vesk::plugins::PluginOperationContext)> make;
  QStringList names;
};

template <class Area>
std::unique_ptr<PluginOperationArea> makeArea(vesk::plugins::PluginOperationContext ctx) {
  return std::make_unique<Area>(std::move(ctx));
}

const std::vector<KnownArea>& knownApi() {
  static const std::vector<KnownArea> areas = {
      {"core", makeArea<vesk::plugins::CoreOperations>, {"log", "plugin.info", "timer.start", "timer.stop"}},
      {"ui",
       makeArea<vesk::plugins::UiOperations>,
       {"ui.button", "button.set", "ui.menu", "ui.menu.off", "ui.playVideo", "ui.openUrl", "ui.notify", "ui.alert",
        "ui.confirm", "ui.prompt"}},
      {"panes",
       makeArea<vesk::plugins::PaneOperations>,
       {"ui.pane", "pane.add", "pane.set", "pane.get", "pane.flag", "pane.title", "pane.clear", "pane.show"}},
      {"map",
       makeArea<vesk::plugins::MapOperations>,
       {"map.points", "map.lines", "map.geojson", "map.tiles", "map.clear", "map.goto", "map.view", "map.pick",
        "map.elevation", "map.addpoint", "map.addgeojson", "map.metric", "map.on", "map.off"}},
      {"items",
       makeArea<vesk::plugins::ItemOperations>,
       {"items.list", "items.get", "items.add", "items.update", "items.remove", "items.on", "items.off"}},
      {"tak",
       makeArea<vesk::plugins::TakOperations>,
       {"cot.send", "cot.connected", "cot.marker", "self", "cot.inject", "cot.link", "cot.on", "cot.off",
        "cot.outgoing", "cot.outgoing.off"}},
      {"devices",
       makeArea<vesk::plugins::DeviceOperations>,
       {"device.kinds", "device.serialPorts", "device.bleScan", "device.read", "device.subscribe", "device.open",
        "device.write", "device.close"}},
      {"network", makeArea<vesk::plugins::NetworkOperations>, {"net.fetch", "net.socket", "socket.send", "socket.close"}},
      {"storage",
       makeArea<vesk::plugins::StorageOperations>,
       {"storage.get", "storage.set", "storage.remove", "storage.keys", "files.read", "files.write", "files.list",
        "files.open", "files.save"}},
      {"location", makeArea<vesk::plugins::LocationOperations>, {"location.current", "location.watch", "location.off"}},
      {"bus",
       makeArea<vesk::plugins::BusOperations>,
       {"bus.emit", "bus.on", "bus.off", "bus.provide", "bus.call", "bus.reply", "bus.services"}},
  };
  return areas;
}

// Records every registration, a name registered twice included.
struct RecordingRegistry final : vesk::plugins::PluginOperationRegistry {
  QStringList names;
  void add(const QString& name, vesk::plugins::PluginOperation operation) override {
    EXPECT_TRUE(operation) << name.toStdString();
    names << name;
  }
};

TEST(PluginRuntime, TheKnownApiIsRegisteredAndEachAreaRegistersItsOwnOnce) {
  Plugin p("export function activate() {}");
  ASSERT_TRUE(p.runtime->start());
  QStringList known;
  for (const KnownArea& area : knownApi()) known << area.names;
  QStringList registered;
  for (const auto& [name, op] : p.runtime->operations()) registered << name;
  known.sort();
  EXPECT_EQ(registered, known);

  // Each area on its own, over a context record: registering calls nothing
  // of the runtime's, and every name comes from exactly one area.
  const vesk::plugins::PluginManifest manifest = manifestFor();
  vesk::plugins::PluginOperationContext ctx;
  ctx.manifest = &manifest;
  ctx.folder = p.root();
  ctx.dataFolder = p.dir.filePath("data/com.example.test");
  const auto unexpected = [](const char* what) { ADD_FAILURE() << what << " called while registering"; };
  ctx.isRunning = [&] { unexpected("isRunning"); return false; };
  ctx.takeId = [&] { unexpected("takeId"); return 0; };
  ctx.log = [&](const QString&, const QString&) { unexpected("log"); };
  ctx.checkPermission = [&](int, const QString&, QString*) { unexpected("checkPermission"); return false; };
  ctx.dispatch = [&](int, const QJsonArray&, const QString&) { unexpected("dispatch"); };
  ctx.settle = [&](int, bool, const QJsonValue&) { unexpected("settle"); };
  ctx.settleLater = [&](int, bool, const QJsonValue&) { unexpected("settleLater"); };
  ctx.release = [&](int) { unexpected("release"); };
  ctx.listenersChanged = [&] { unexpected("listenersChanged"); };
  ctx.menusChanged = [&] { unexpected("menusChanged"); };
  for (const KnownArea& area : knownApi()) {
    SCOPED_TRACE(area.area);
    const std::unique_ptr<PluginOperationArea> made = area.make(ctx);
    RecordingRegistry registry;
    made->install(registry);
    QStringList expected = area.names;
    expected.sort();
    registry.names.sort();
    EXPECT_EQ(registry.names, expected);
  }
}

TEST(PluginRuntime, ArgumentReadersCoerceOnlyTheirOwnTypes) {
  const QJsonObject args = QJsonDocument::fromJson(R"({
      "s": "text", "n": 42, "f": 12.5, "big": 1234567, "b": true, "arr": [1], "obj": {"$fn": 7},
      "fnNum": 7, "fnFrac": 7.5, "fnStr": "7", "nul": null, "one": 1, "huge": 1e12})").object();
  struct Str { const char* key; QString expected; } strs[] = {
      {"s", "text"}, {"n", "42"}, {"f", "12.5"}, {"big", "1.23457e+06"}, {"b", "dflt"},
      {"arr", "dflt"}, {"obj", "dflt"}, {"nul", "dflt"}, {"missing", "dflt"}};
  for (const Str& c : strs) EXPECT_EQ(vesk::plugins::stringArg(args, c.key, "dflt"), c.expected) << c.key;
  struct Num { const char* key; double expected; } nums[] = {
      {"n", 42}, {"f", 12.5}, {"fnStr", -1}, {"b", -1}, {"nul", -1}, {"missing", -1}};
  for (const Num& c : nums) EXPECT_EQ(vesk::plugins::numberArg(args, c.key, -1), c.expected) << c.key;
  struct Bool { const char* key; bool expected; } bools[] = {{"b", true}, {"one", false}, {"s", false}, {"missing", false}};
  for (const Bool& c : bools) EXPECT_EQ(vesk::plugins::boolArg(args, c.key, false), c.expected) << c.key;
  struct Fn { const char* key; int expected; } fns[] = {
      {"obj", 7}, {"fnNum", 7}, {"fnFrac", 0}, {"fnStr", 0}, {"missing", 0}, {"huge", 0}, {"nul", 0}};
  for (const Fn& c : fns) EXPECT_EQ(vesk::plugins::callbackArg(args, c.key), c.expected) << c.key;
}

TEST(PluginRuntime, EveryOperationNeedingAPermissionRefusesWithoutIt) {
  Plugin p(R"(
    export async function activate(vesk) {
      try { vesk.location.current(); } catch (e) { console.log('threw', e.message); }
      try { await vesk.files.open(); } catch (e) { console.log('rejected', e.message); }
    })");
  ASSERT_TRUE(p.runtime->start());
  EXPECT_TRUE(p.logHas("INFO threw location.current needs the \"location\" permission in plugin.json"));
  EXPECT_TRUE(waitFor([&] { return p.logHas("INFO rejected files.open needs the \"files\" permission in plugin.json"); }));

  struct Case {
    const char* op;
    const char* permission;
    bool promise;
  } cases[] = {
      {"ui.playVideo", "network", false},   {"map.tiles", "network", false},   {"net.fetch", "network", true},
      {"net.socket", "network", false},     {"items.list", "items", false},    {"items.get", "items", false},
      {"items.add", "items", false},        {"items.update", "items", false},  {"items.remove", "items", false},
      {"items.on", "items", false},         {"cot.send", "cot", false},        {"cot.on", "cot", false},
      {"self", "cot", false},               {"cot.inject", "cot", false},      {"cot.outgoing", "cot", false},
      {"cot.link", "cot", false},           {"device.serialPorts", "devices", true},
      {"device.open", "devices", false},    {"files.open", "files", true},     {"files.save", "files", true},
      {"location.current", "location", false}, {"location.watch", "location", false},
  };
  auto& rt = *p.runtime;
  int refusals = 0;
  for (const auto& [name, op] : rt.operations()) {
    const Case* c = nullptr;
    for (const Case& k : cases)
      if (name == k.op) c = &k;
    const QString before = p.lastLog();
    // net.socket looks at its address before the permission.
    const QByteArray url = name == "net.socket" ? "wss://example.com/s" : "https://example.com/v.mp4";
    const QString answer =
        rt.hostCall(name, "{\"url\":\"" + url + "\",\"$promise\":0,\"event\":\"click\",\"id\":0}");
    const QString message = QStringLiteral("%1 needs the \"%2\" permission in plugin.json")
                                .arg(name, c ? QString::fromLatin1(c->permission) : QString());
    if (!c) {
      EXPECT_FALSE(answer.contains("permission in plugin.json")) << name.toStdString() << ": " << answer.toStdString();
      continue;
    }
    ++refusals;
    const QString expected = c->promise ? QStringLiteral("[true,null]")
                                        : QStringLiteral("[false,\"%1\"]").arg(QString(message).replace("\"", "\\\""));
    EXPECT_EQ(answer, expected) << name.toStdString();
    EXPECT_EQ(p.lastLog(), "ERROR " + message) << name.toStdString();
  }
  EXPECT_EQ(refusals, 22);
}

TEST(PluginRuntime, TimersListenersAndMenusGoAtTeardownAndIdsGoOn) {
  Plugin p(R"(
    let ticks = 0;
    export function activate(vesk) {
      const first = setTimeout(() => console.log('once', ...[1, 2]), 5);
      const every = setInterval(() => { ticks += 1; if (ticks === 3) { clearInterval(every); console.log('ticks', ticks); } }, 0);
      vesk.map.on('click', (at) => console.log('click', at.lat, at.lon));
      vesk.map.on('moveend', () => console.log('moved'));
      const menu = vesk.ui.menu({ label: 'Mark here', onSelect: (at) => console.log('menu', at.lat) });
      vesk.ui.menu({ onSelect: () => { throw new Error('menu broke'); } });
      setTimeout(() => console.log('ids', first, every), 0);
    })");
  QSignalSpy menus(p.runtime.get(), &vesk::plugins::PluginRuntime::menusChanged);
  QSignalSpy listeners(p.runtime.get(), &vesk::plugins::PluginRuntime::listenersChanged);
  ASSERT_TRUE(p.runtime->start());
  EXPECT_TRUE(waitFor([&] { return p.logHas("INFO once 1 2") && p.logHas("INFO ticks 3"); }));
  EXPECT_TRUE(p.logHas("INFO ids 1 2"));
  p.runtime->deliverMapEvent("click", QJsonObject{{"lat", 1.5}, {"lon", -2}});
  EXPECT_EQ(p.lastLog(), "INFO click 1.5 -2");
  EXPECT_TRUE(p.runtime->hasListener("moveend"));
  EXPECT_FALSE(p.runtime->hasListener("longpress"));
  const auto entries = p.runtime->menuEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "Mark here");
  EXPECT_EQ(entries[1].label, "");  // the bridge always sends a label text
  p.runtime->menuSelected(entries[0].id, 10.25, 20);
  EXPECT_EQ(p.lastLog(), "INFO menu 10.25");
  p.runtime->menuSelected(entries[1].id, 0, 0);
  EXPECT_TRUE(p.lastLog().startsWith("ERROR menu onSelect: Error: menu broke")) << p.lastLog().toStdString();
  EXPECT_TRUE(p.runtime->isRunning());
  EXPECT_EQ(menus.count(), 2);
  const int nextBefore = p.runtime->nextIdForTest();

  // A long timer still pending at the stop must go with it.
  p.runtime->hostCall("timer.start", "{\"fn\":0,\"ms\":60000}");
  EXPECT_EQ(p.runtime->timerCount(), 1);
  p.runtime->stop();
  EXPECT_EQ(p.runtime->timerCount(), 0);
  EXPECT_TRUE(p.runtime->menuEntries().empty());
  EXPECT_FALSE(p.runtime->hasListener("click"));
  EXPECT_EQ(menus.count(), 3);
  EXPECT_GE(listeners.count(), 3);

  // After a restart the ids go on.
  ASSERT_TRUE(p.runtime->start());
  EXPECT_TRUE(waitFor([&] { return p.log().filter("INFO ids").size() == 2; }));
  const QString ids = p.log().filter("INFO ids").last();
  const int firstAfter = ids.section(' ', 2, 2).toInt();
  EXPECT_GT(firstAfter, nextBefore);
}

TEST(PluginRuntime, UnhandledRejectionsAndThrowingCallbacksAreLogged) {
  Plugin p(R"(
    export function activate(vesk) {
      Promise.reject(new Error('nobody listens'));
      vesk.map.on('click', () => { throw new TypeError('listener'); });
      vesk.map.on('click', async () => { throw new Error('async listener'); });
      vesk.map.on('click', () => console.log('third still runs'));
    })");
  ASSERT_TRUE(p.runtime->start());
  EXPECT_EQ(p.log().filter("ERROR Unhandled promise rejection: Error: nobody listens").size(), 1)
      << p.log().join("\n").toStdString();
  p.runtime->deliverMapEvent("click", QJsonObject{{"lat", 0}, {"lon", 0}});
  EXPECT_EQ(p.log().filter("ERROR map.on click: TypeError: listener").size(), 1) << p.log().join("\n").toStdString();
  EXPECT_EQ(p.log().filter("ERROR Error: async listener").size(), 1) << p.log().join("\n").toStdString();
  EXPECT_TRUE(p.logHas("INFO third still runs"));
}

namespace {

// Several plugins on one bus.
struct BusPlugins {
  QTemporaryDir dir;
  vesk::plugins::PluginHostHooks hooks;
  PluginBus bus;
  std::vector<std::unique_ptr<vesk::plugins::PluginRuntime>> runtimes;

  vesk::plugins::PluginRuntime& add(const QString& id, const QByteArray& mainJs, int budgetMs = 0) {
    writeFile(dir.filePath(id + "/main.js"), mainJs);
    vesk::plugins::PluginManifest m = manifestFor();
    m.id = id.toStdString();
    m.name = "Plugin " + id.toStdString();
    runtimes.push_back(std::make_unique<vesk::plugins::PluginRuntime>(m, dir.filePath(id), dir.filePath("data/" + id), &hooks, &bus));
    if (budgetMs > 0) runtimes.back()->setCallBudgetMs(budgetMs);
    return *runtimes.back();
  }
};

QStringList logOf(const vesk::plugins::PluginRuntime& rt) {
  QStringList out;
  for (const QString& line : rt.logLines()) out << line.mid(9);
  return out;
}

}  // namespace

TEST(PluginBus, TopicsReachEverySubscriberIncludingTheSender) {
  BusPlugins b;
  vesk::plugins::PluginRuntime& a = b.add("a", R"(
    export function activate(vesk) {
      vesk.bus.on('status', (data, meta) => console.log('a got', JSON.stringify(data), meta.from, meta.topic));
      vesk.bus.on('go', () => vesk.bus.emit('status', {n: 1}));
    })");
  vesk::plugins::PluginRuntime& c = b.add("c", R"(
    export function activate(vesk) {
      vesk.bus.on('status', (data) => console.log('c first', data.n));
      vesk.bus.on('Status', () => console.log('wrong topic'));
      const h = vesk.bus.on('status', () => { throw new Error('c broke'); });
      vesk.bus.on('status', (data) => console.log('c third', data.n));
      vesk.bus.on('off', () => h.off());
    })");
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(c.start());
  a.hostCall("bus.emit", "{\"topic\":\"go\"}");
  EXPECT_TRUE(logOf(a).contains("INFO a got {\"n\":1} a status"));
  const QStringList cl = logOf(c);
  EXPECT_TRUE(cl.contains("INFO c first 1"));
  EXPECT_TRUE(cl.contains("INFO c third 1"));
  EXPECT_EQ(cl.filter("ERROR bus status: Error: c broke").size(), 1);
  EXPECT_FALSE(cl.contains("INFO wrong topic"));
  // Off from inside a delivery; an id of another plugin is never touched.
  c.hostCall("bus.emit", "{\"topic\":\"off\"}");
  a.hostCall("bus.off", "{\"id\":3}");  // c's first subscription
  a.hostCall("bus.emit", "{\"topic\":\"status\",\"data\":{\"n\":2}}");
  EXPECT_TRUE(logOf(c).contains("INFO c first 2"));
  EXPECT_EQ(logOf(c).filter("c broke").size(), 1);
  EXPECT_TRUE(logOf(a).contains("INFO a got {\"n\":2} a status"));
  a.stop();
  c.hostCall("bus.emit", "{\"topic\":\"status\",\"data\":{\"n\":3}}");
  EXPECT_FALSE(logOf(a).contains("INFO a got {\"n\":3} a status"));
}

TEST(PluginBus, ServicesAnswerThroughPromisesAndNamesAreHeldOnce) {
  BusPlugins b;
  vesk::plugins::PluginRuntime& a = b.add("a", R"(
    export function activate(vesk) {
      console.log('provide', vesk.bus.provide('geo', async (x, y) => { await null; return x + y; }));
      vesk.bus.provide('Zed', () => { throw new Error('no zed'); });
    })");
  vesk::plugins::PluginRuntime& c = b.add("c", R"(
    export function activate(vesk) {
      console.log('provide', vesk.bus.provide('geo', () => 0));
      console.log('services', JSON.stringify(vesk.bus.services()));
      vesk.bus.call('geo', 2, 3).then((v) => console.log('sum', v));
      vesk.bus.call('Zed').catch((e) => console.log('zed', e.message));
      vesk.bus.call('nobody').catch((e) => console.log('nobody', e.message));
    })");
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(c.start());
  EXPECT_TRUE(logOf(a).contains("INFO provide true"));
  EXPECT_TRUE(logOf(c).contains("INFO provide false"));
  EXPECT_TRUE(logOf(c).contains("ERROR The service \"geo\" is already provided by Plugin a"));
  EXPECT_TRUE(logOf(c).contains("INFO services [\"Zed\",\"geo\"]"));
  EXPECT_TRUE(waitFor([&] {
    const QStringList l = logOf(c);
    return l.contains("INFO sum 5") && l.contains("INFO zed no zed") &&
           l.contains("INFO nobody No plugin provides the service \"nobody\"");
  })) << logOf(c).join("\n").toStdString();
  a.stop();
  EXPECT_EQ(c.hostCall("bus.provide", "{\"name\":\"geo\",\"fn\":0}"), "[true,true]");
  EXPECT_EQ(c.hostCall("bus.services", "null"), "[true,[\"geo\"]]");

  // Without a bus.
  Plugin alone("export function activate() {}");
  ASSERT_TRUE(alone.runtime->start());
  EXPECT_EQ(alone.runtime->hostCall("bus.on", "{}"), "[false,\"there is no bus\"]");
  EXPECT_EQ(alone.runtime->hostCall("bus.services", "null"), "[true,[]]");
}

TEST(PluginBus, EndlessServicesAndSelfFeedingTopicsAreStopped) {
  BusPlugins b;
  vesk::plugins::PluginRuntime& looper = b.add("looper", R"(
    export function activate(vesk) {
      vesk.bus.provide('spin', () => { for (;;) {} });
      vesk.bus.on('echo', (n) => vesk.bus.emit('echo', n + 1));
    })", 300);
  vesk::plugins::PluginRuntime& caller = b.add("caller", "export function activate(vesk) { vesk.bus.call('spin'); }");
  ASSERT_TRUE(looper.start());
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(caller.start());
  ASSERT_TRUE(waitFor([&] { return !looper.isRunning(); }));
  // Stopped by its own limit, never before it ran out.
  EXPECT_GE(t.elapsed(), 300);
  EXPECT_TRUE(looper.lastError().startsWith("Stopped: a call ran for more than 0.3 seconds"))
      << looper.lastError().toStdString();
  EXPECT_TRUE(caller.isRunning());

  // A subscriber that re-emits on its own topic is cut off, not the stack.
  vesk::plugins::PluginRuntime& echo = b.add("echo", R"(
    export function activate(vesk) {
      vesk.bus.on('echo', (n) => { vesk.bus.emit('echo', n + 1); });
      vesk.bus.emit('echo', 0);
      console.log('survived');
    })");
  EXPECT_TRUE(echo.start()) << echo.lastError().toStdString();
  EXPECT_TRUE(logOf(echo).contains("INFO survived"));
  EXPECT_FALSE(logOf(echo).filter("ERROR").isEmpty());
}

TEST(PluginRuntime, DialogsStatusAndNotificationsGoThroughTheHostHooks) {
  Plugin p(R"(
    export async function activate(vesk) {
      vesk.ui.notify('saved');
      vesk.ui.alert('', 'done');
      const yes = await vesk.ui.confirm('Delete?', 'All of it');
      const name = await vesk.ui.prompt('Name', 'Your name', 'Ann');
      const none = await vesk.ui.prompt('Cancel me');
      console.log('answers', yes, name, none);
      console.log('open', vesk.ui.openUrl('https://example.com/?q=1'));
      try { vesk.ui.openUrl('javascript:alert(1)'); } catch (e) { console.log('refused', e.message); }
    })");
  QStringList calls;
  p.hooks.setStatus = [&](const QString& t) { calls << "status " + t; };
  p.hooks.notify = [&](const QString& title, const QString& t) { calls << "notify " + title + "|" + t; };
  p.hooks.confirm = [&](const QString& title, const QString& t) {
    calls << "confirm " + title + "|" + t;
    return !title.startsWith("Test Plugin");  // the question about the address is answered no
  };
  p.hooks.askText = [&](const QString& title, const QString& label, const QString& value) -> std::optional<QString> {
    calls << "ask " + title + "|" + label + "|" + value;
    if (title == "Cancel me") return std::nullopt;
    return value + "!";
  };
  ASSERT_TRUE(p.runtime->start());
  ASSERT_TRUE(waitFor([&] { return p.log().filter("INFO refused").size() == 1; })) << p.log().join("\n").toStdString();
  EXPECT_TRUE(p.logHas("INFO answers true Ann! null"));
  // Without the network permission the user is asked before the browser
  // opens; here the answer is no.
  EXPECT_TRUE(p.logHas("INFO open false"));
  EXPECT_TRUE(p.logHas("INFO refused ui.openUrl opens http and https addresses only"));
  ASSERT_EQ(calls.size(), 6) << calls.join("\n").toStdString();
  EXPECT_EQ(calls[0], "status Test Plugin: saved");
  EXPECT_EQ(calls[1], "notify Test Plugin|done");
  EXPECT_EQ(calls[2], "confirm Delete?|All of it");
  EXPECT_EQ(calls[3], "ask Name|Your name|Ann");
  EXPECT_EQ(calls[4], "ask Cancel me||");
  EXPECT_TRUE(calls[5].startsWith("confirm Test Plugin|")) << calls[5].toStdString();
  EXPECT_TRUE(calls[5].contains("https://example.com/?q=1"));

  // A video needs the network permission, an admitted host and a player.
  Plugin video("export function activate() {}", {PermissionNetwork});
  video.runtime.reset(new vesk::plugins::PluginRuntime([] {
    vesk::plugins::PluginManifest m = manifestFor({PermissionNetwork});
    m.hosts = {"*.cams.example"};
    return m;
  }(), video.root(), video.dir.filePath("data"), &video.hooks, nullptr));
  QString played;
  ASSERT_TRUE(video.runtime->start());
  EXPECT_EQ(video.runtime->hostCall("ui.playVideo", "{\"url\":\"rtsp://a.cams.example/live\"}"),
            "[false,\"this app has no video player\"]");
  video.hooks.playVideo = [&](const QString& url, const QString&) {
    played = url;
    return true;
  };
  EXPECT_EQ(video.runtime->hostCall("ui.playVideo", "{\"url\":\"rtsp://a.cams.example/live\"}"), "[true,true]");
  EXPECT_EQ(played, "rtsp://a.cams.example/live");
  EXPECT_EQ(video.runtime->hostCall("ui.playVideo", "{\"url\":\"https://evil.example/v\"}"),
            "[false,\"ui.playVideo: evil.example is not in the plugin's \\\"hosts\\\" list\"]");
}

TEST(PluginRuntime, StopFromANestedEventLoopWaitsForTheOutermostCall) {
  Plugin p(R"(
    export function activate(vesk) {
      vesk.map.on('click', () => {
        vesk.ui.alert('t', 'x');
        try { vesk.log.info('after stop'); } catch (e) { console.log('host says', e.message); }
        globalThis.reached = true;
      });
    }
    export function deactivate() { console.log('deactivated'); })");
  QSignalSpy state(p.runtime.get(), &vesk::plugins::PluginRuntime::stateChanged);
  vesk::plugins::PluginRuntime* rt = nullptr;
  // The host hook stands in for a modal dialog whose event loop stops the plugin.
  p.hooks.notify = [&](const QString&, const QString&) { rt->stop(); };
  rt = p.runtime.get();
  ASSERT_TRUE(rt->start());
  EXPECT_EQ(state.count(), 1);
  rt->deliverMapEvent("click", QJsonObject{{"lat", 0}, {"lon", 0}});
  EXPECT_FALSE(rt->isRunning());
  EXPECT_TRUE(p.logHas("INFO deactivated"));
  // The host call after the stop was answered with the stopped message, which
  // the log operation could not record any more.
  EXPECT_FALSE(p.logHas("INFO after stop"));
  EXPECT_EQ(state.count(), 3);  // at the stop and when the teardown completed
  EXPECT_EQ(rt->timerCount(), 0);
  EXPECT_TRUE(rt->operations().empty());
  // It starts again with a fresh engine.
  ASSERT_TRUE(rt->start());
}

TEST(PluginRuntime, ReceivedCotReachesListenersAsMessages) {
  auto event = [](const std::string& type, const std::string& detail) {
    return QByteArray::fromStdString(
        "<event version=\"2.0\" uid=\"ANDROID-1\" type=\"" + type +
        "\" how=\"h-e\" time=\"2024-05-01T12:34:56Z\" start=\"2024-05-01T12:34:56Z\" stale=\"2024-05-01T12:44:56Z\">"
        "<point lat=\"45.5\" lon=\"-122.25\" hae=\"3\"/><detail>" + detail + "</detail></event>");
  };
  Plugin p(R"(
    export function activate(vesk) {
      const keys = (m) => Object.keys(m).sort().join(',');
      const second = { h: null };
      vesk.cot.on((m) => { console.log('first', m.kind, keys(m), m.via); second.h.off(); });
      second.h = vesk.cot.on((m) => console.log('second', m.kind));
      vesk.cot.on((m) => { if (m.kind === 'item') console.log('item', m.uid, m.callsign, m.lat, m.lon, m.hae, m.type, m.how, m.stale);
                           if (m.kind === 'chat') console.log('chat', m.from, m.room, m.text); });
    })", {PermissionCot});
  ASSERT_TRUE(p.runtime->start()) << p.runtime->lastError().toStdString();
  p.runtime->deliverCot(event("a-f-G-U-C", "<contact callsign=\"Alpha\"/>"), "server");
  EXPECT_TRUE(p.logHas("INFO first item callsign,hae,how,kind,lat,lon,remarks,stale,type,uid,via,xml server"))
      << p.log().join("\n").toStdString();
  // The second listener was turned off by the first during this delivery.
  EXPECT_FALSE(p.logHas("INFO second item"));
  EXPECT_TRUE(p.logHas("INFO item ANDROID-1 Alpha 45.5 -122.25 3 a-f-G-U-C h-e 2024-05-01T12:44:56Z"))
      << p.log().join("\n").toStdString();
  p.runtime->deliverCot(event("b-t-f", "<remarks>hi</remarks><contact callsign=\"Bravo\"/>"), "nearby");
  EXPECT_TRUE(p.logHas("INFO first chat from,kind,room,text,uid,via,xml nearby"));
  EXPECT_TRUE(p.logHas("INFO chat Bravo All Chat Rooms hi"));
  p.runtime->deliverCot("not cot at all", "radio");
  EXPECT_TRUE(p.logHas("INFO first other kind,via,xml radio"));

  // Without the cot permission nothing is delivered.
  Plugin denied("export function activate(vesk) {}");
  ASSERT_TRUE(denied.runtime->start());
  EXPECT_EQ(denied.runtime->hostCall("cot.on", "{\"fn\":1}"),
            "[false,\"cot.on needs the \\\"cot\\\" permission in plugin.json\"]");
}

namespace {

// One prompt asked by a fresh runtime of the test plugin, as a plugin that
// is started anew (or an application started again) would ask it.
struct PromptRound {
  QString offered;             // the value the dialog showed
  QJsonValue result;           // what the script received
};

PromptRound askOnce(const QString& title, const QString& text, const std::optional<QString>& value,
                    const std::optional<QString>& answer, bool stopWhileOpen = false) {
  QJsonArray call{title, text};
  if (value) call.append(*value);
  Plugin p("export async function activate(vesk) {\n"
           "  const a = await vesk.ui.prompt(..." + QJsonDocument(call).toJson(QJsonDocument::Compact) + ");\n"
           "  console.log('got', JSON.stringify(a));\n"
           "}\n");
  PromptRound round;
  bool asked = false;
  p.hooks.askText = [&](const QString&, const QString&, const QString& shown) -> std::optional<QString> {
    asked = true;
    round.offered = shown;
    if (stopWhileOpen) p.runtime->stop();
    return answer;
  };
  EXPECT_TRUE(p.runtime->start()) << p.runtime->lastError().toStdString();
  if (stopWhileOpen) {
    EXPECT_TRUE(waitFor([&] { return asked; }));
    return round;
  }
  EXPECT_TRUE(waitFor([&] { return !p.log().filter("INFO got ").isEmpty(); })) << p.log().join("\n").toStdString();
  const QStringList got = p.log().filter("INFO got ");
  if (!got.isEmpty())
    round.result = QJsonDocument::fromJson("[" + got.first().mid(9).toUtf8() + "]").array().at(0);
  return round;
}

void useFreshSettings() {
  QCoreApplication::setOrganizationName("QUORVALE");
  QCoreApplication::setApplicationName("VESKGIS");
  QSettings s;
  s.clear();
  s.sync();
}

QByteArray settingsBytes() {
  QSettings s;
  s.sync();
  QFile f(s.fileName());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList secretKeys() {
  QSettings s;
  s.beginGroup("secrets");
  return s.childKeys();
}

}  // namespace

TEST(RememberedPrompts, AnswersAreOfferedAgainForTheSamePromptOnly) {
  useFreshSettings();
  // The name is the plugin id and the SHA-1 of "title\ntext".
  EXPECT_EQ(vesk::plugins::promptAnswerName("com.example.test", "Name", "Your name"),
            "pluginPrompts/com.example.test/bc3c17ef998515105cca91f1ec9f85e608438bd5");
  EXPECT_EQ(vesk::plugins::promptAnswerName("com.example.test", QString::fromUtf8("Zähler"), ""),
            "pluginPrompts/com.example.test/37be1ba1f6e171c341d9518ed783f160b020dabc");

  const std::optional<QString> none;
  const QJsonValue null(QJsonValue::Null);
  struct Case {
    QString title, text;
    std::optional<QString> value, answer;
    QString offered;
    QJsonValue result;
  } cases[] = {
      {"Server", "Address", none, QString("10.0.0.5"), "", QString("10.0.0.5")},
      {"Server", "Address", none, QString("10.0.0.6 "), "10.0.0.5", QString("10.0.0.6 ")},
      // Kept as typed, trailing space included.
      {"Server", "Address", QString(""), QString("10.0.0.6 "), "10.0.0.6 ", QString("10.0.0.6 ")},
      // Another text, or a title that differs in case, is another prompt.
      {"Server", "Port", none, none, "", null},
      {"server", "Address", none, QString("   "), "", QString("   ")},
      // An answer of spaces only is returned but not remembered.
      {"server", "Address", none, none, "", null},
      // A value passed by the plugin wins; cancelling keeps the old answer.
      {"Server", "Address", QString("typed"), none, "typed", null},
      {"Server", "Address", none, QString("10.0.0.7"), "10.0.0.6 ", QString("10.0.0.7")},
  };
  int i = 0;
  for (const Case& c : cases) {
    const PromptRound r = askOnce(c.title, c.text, c.value, c.answer);
    EXPECT_EQ(r.offered, c.offered) << "case " << i;
    EXPECT_EQ(r.result, c.result) << "case " << i;
    ++i;
  }

  // An answer given after the plugin stopped is still remembered.
  askOnce("Late", "Question", none, QString("late answer"), true);
  EXPECT_EQ(askOnce("Late", "Question", none, none).offered, "late answer");

  // The settings hold only sealed values under hashed keys.
  const QByteArray file = settingsBytes();
  ASSERT_FALSE(file.isEmpty());
  for (const char* plain : {"10.0.0.", "late answer", "pluginPrompt", "Address", "com.example.test"})
    EXPECT_FALSE(file.contains(plain)) << plain << "\n" << file.toStdString();
  EXPECT_FALSE(secretKeys().isEmpty());
}

TEST(RememberedPrompts, RemovingAPluginForgetsOnlyItsAnswers) {
  useFreshSettings();
  askOnce("Server", "Address", std::nullopt, QString("10.0.0.5"));
  askOnce("Server", "Port", std::nullopt, QString("8089"));
  ASSERT_TRUE(vesk::plugins::rememberPromptAnswer("org.example.other", "Server", "Address", "other answer"));
  EXPECT_EQ(vesk::plugins::rememberedPromptAnswer("com.example.test", "Server", "Port"), QString("8089"));

  vesk::plugins::forgetRememberedPrompts("com.example.test");
  EXPECT_FALSE(vesk::plugins::rememberedPromptAnswer("com.example.test", "Server", "Address").has_value());
  EXPECT_FALSE(vesk::plugins::rememberedPromptAnswer("com.example.test", "Server", "Port").has_value());
  EXPECT_EQ(askOnce("Server", "Address", std::nullopt, std::nullopt).offered, "");
  EXPECT_EQ(vesk::plugins::rememberedPromptAnswer("org.example.other", "Server", "Address"), QString("other answer"));
  // What is left is the other plugin's answer and its list of prompts.
  EXPECT_EQ(secretKeys().size(), 2);

  vesk::plugins::forgetRememberedPrompts("org.example.other");
  EXPECT_TRUE(secretKeys().isEmpty());
  vesk::plugins::forgetRememberedPrompts("never.installed");  // nothing to forget: no harm
}

TEST(RememberedPrompts, ADamagedSealedAnswerIsNotRemembered) {
  useFreshSettings();
  const QString key = vesk::base::secrets::secretKey(vesk::plugins::promptAnswerName("com.example.test", "Server", "Address"));
  struct Case {
    const char* name;
    std::function<QString(QString)> damage;
  } cases[] = {
      {"last character changed", [](QString s) { s.back() = s.back() == 'A' ? 'B' : 'A'; return s; }},
      {"first character changed", [](QString s) { s.front() = s.front() == 'A' ? 'B' : 'A'; return s; }},
      {"cut in half", [](QString s) { return s.left(s.size() / 2); }},
      {"empty", [](QString) { return QString(); }},
      {"not sealed at all", [](QString) { return QString("10.0.0.5"); }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(vesk::plugins::rememberPromptAnswer("com.example.test", "Server", "Address", "10.0.0.5"));
    {
      QSettings s;
      const QString sealed = s.value(key).toString();
      ASSERT_FALSE(sealed.isEmpty()) << c.name;
      s.setValue(key, c.damage(sealed));
    }
    EXPECT_FALSE(vesk::plugins::rememberedPromptAnswer("com.example.test", "Server", "Address").has_value()) << c.name;
    const PromptRound r = askOnce("Server", "Address", std::nullopt, QString("10.0.0.9"));
    EXPECT_EQ(r.offered, "") << c.name;
    // A new answer replaces the damaged one.
    EXPECT_EQ(vesk::plugins::rememberedPromptAnswer("com.example.test", "Server", "Address"), QString("10.0.0.9")) << c.name;
  }
}

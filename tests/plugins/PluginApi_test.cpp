// The plugin API's operations: which area registers each, the argument
// readers and the permission each operation needs.
#include "tests/plugins/PluginRuntimeFixture.h"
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

using namespace vesk::plugins;

// The operations of plugin API level 5, by the area that answers them.
struct KnownArea {
    // Only labels failures, through SCOPED_TRACE.
    const char *area;
    // Builds a new area at each call, from its own copy of the context.
    std::function<std::unique_ptr<PluginOperationArea>(vesk::plugins::PluginOperationContext)> make;
    // The order is free, since the test sorts before comparing.
    QStringList names;
};

// Gives the areas' constructors one common signature, so that they fit the table's std::function.
// The context comes by value and is moved on, which leaves the caller's record usable for the next
// area.
template <class Area>
std::unique_ptr<PluginOperationArea> makeArea(vesk::plugins::PluginOperationContext ctx)
{
    return std::make_unique<Area>(std::move(ctx));
}

// Built at the first call and shared from then on; callers get a const reference and must copy a
// name list before sorting it. An operation added to or taken from the API must be changed here
// too, or the registration test fails.
const std::vector<KnownArea> &knownApi()
{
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
         {"map.points", "map.lines", "map.geojson", "map.tiles", "map.clear", "map.goto", "map.view", "map.pick", "map.elevation",
          "map.addpoint", "map.addgeojson", "map.metric", "map.on", "map.off"}},
        {"items",
         makeArea<vesk::plugins::ItemOperations>,
         {"items.list", "items.get", "items.add", "items.update", "items.remove", "items.on", "items.off"}},
        {"tak",
         makeArea<vesk::plugins::TakOperations>,
         {"cot.send", "cot.connected", "cot.marker", "self", "cot.inject", "cot.link", "cot.on", "cot.off", "cot.outgoing",
          "cot.outgoing.off"}},
        {"devices",
         makeArea<vesk::plugins::DeviceOperations>,
         {"device.kinds", "device.serialPorts", "device.bleScan", "device.read", "device.subscribe", "device.open",
          "device.write", "device.close"}},
        {"network", makeArea<vesk::plugins::NetworkOperations>, {"net.fetch", "net.socket", "socket.send", "socket.close"}},
        {"storage",
         makeArea<vesk::plugins::StorageOperations>,
         {"storage.get", "storage.set", "storage.remove", "storage.keys", "files.read", "files.write", "files.list", "files.open",
          "files.save"}},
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
    // Names go into a list and not a set, so a second registration makes the list longer than
    // expected. An empty operation is reported here with its name.
    void add(const QString &name, vesk::plugins::PluginOperation operation) override
    {
        EXPECT_TRUE(operation) << name.toStdString();
        names << name;
    }
};

// Checks the table from two sides: the names that a started runtime holds must equal all the
// areas' names together, and each area installed alone must give exactly its own. The second part
// shows which area is at fault.
TEST(PluginRuntime, TheKnownApiIsRegisteredAndEachAreaRegistersItsOwnOnce)
{
    Plugin p("export function activate() {}");
    ASSERT_TRUE(p.runtime->start());
    QStringList known;
    for (const KnownArea &area : knownApi())
        known << area.names;
    QStringList registered;
    for (const auto &[name, op] : p.runtime->operations())
        registered << name;
    known.sort();
    // Only known was sorted, so this also relies on operations() running in the same name order.
    EXPECT_EQ(registered, known);

    // Each area on its own, over a context record: registering calls nothing
    // of the runtime's, and every name comes from exactly one area.
    const vesk::plugins::PluginManifest manifest = manifestFor();
    // The areas receive copies of this record, but the copies share the manifest pointer, so the
    // manifest must outlive them.
    vesk::plugins::PluginOperationContext ctx;
    ctx.manifest = &manifest;
    ctx.folder = p.root();
    ctx.dataFolder = p.dir.filePath("data/com.example.test");
    // Adds a failure without ending the test, so one run reports each callback that was wrongly
    // used.
    const auto unexpected = [](const char *what) { ADD_FAILURE() << what << " called while registering"; };
    // The callbacks that must return something give a plain refusal or zero after reporting, which
    // lets the run go on.
    ctx.isRunning = [&] {
        unexpected("isRunning");
        return false;
    };
    ctx.takeId = [&] {
        unexpected("takeId");
        return 0;
    };
    ctx.log = [&](const QString &, const QString &) { unexpected("log"); };
    ctx.checkPermission = [&](int, const QString &, QString *) {
        unexpected("checkPermission");
        return false;
    };
    ctx.dispatch = [&](int, const QJsonArray &, const QString &) { unexpected("dispatch"); };
    ctx.settle = [&](int, bool, const QJsonValue &) { unexpected("settle"); };
    ctx.settleLater = [&](int, bool, const QJsonValue &) { unexpected("settleLater"); };
    ctx.release = [&](int) { unexpected("release"); };
    ctx.listenersChanged = [&] { unexpected("listenersChanged"); };
    ctx.menusChanged = [&] { unexpected("menusChanged"); };
    for (const KnownArea &area : knownApi()) {
        SCOPED_TRACE(area.area);
        // Lives for one turn of the loop, so no area outlasts the locals that its callbacks
        // capture by reference.
        const std::unique_ptr<PluginOperationArea> made = area.make(ctx);
        RecordingRegistry registry;
        made->install(registry);
        QStringList expected = area.names;
        expected.sort();
        registry.names.sort();
        // Equality of the sorted lists catches a missing name, a foreign name and a repeated one.
        EXPECT_EQ(registry.names, expected);
    }
}

// Each reader gets a default that its fallback rows can be told by: "dflt", -1, false or 0. A
// value of the wrong kind must give that default and not be converted, except that the text reader
// accepts numbers.
TEST(PluginRuntime, ArgumentReadersCoerceOnlyTheirOwnTypes)
{
    const QJsonObject args = QJsonDocument::fromJson(R"({
      "s": "text", "n": 42, "f": 12.5, "big": 1234567, "b": true, "arr": [1], "obj": {"$fn": 7},
      "fnNum": 7, "fnFrac": 7.5, "fnStr": "7", "nul": null, "one": 1, "huge": 1e12})")
                                 .object();
    // Numbers turn into text with six significant digits, so 42 stays "42" while 1234567 becomes
    // "1.23457e+06". A caller that needs all the digits must not read a number this way.
    struct Str {
        const char *key;
        QString expected;
    } strs[] = {{"s", "text"},   {"n", "42"},     {"f", "12.5"},   {"big", "1.23457e+06"}, {"b", "dflt"},
                {"arr", "dflt"}, {"obj", "dflt"}, {"nul", "dflt"}, {"missing", "dflt"}};
    for (const Str &c : strs)
        EXPECT_EQ(vesk::plugins::stringArg(args, c.key, "dflt"), c.expected) << c.key;
    // The string "7" gives the default: digits in quotes are not a number.
    struct Num {
        const char *key;
        double expected;
    } nums[] = {{"n", 42}, {"f", 12.5}, {"fnStr", -1}, {"b", -1}, {"nul", -1}, {"missing", -1}};
    for (const Num &c : nums)
        EXPECT_EQ(vesk::plugins::numberArg(args, c.key, -1), c.expected) << c.key;
    // Neither the number 1 nor a non-empty string counts as true, unlike in a script.
    struct Bool {
        const char *key;
        bool expected;
    } bools[] = {{"b", true}, {"one", false}, {"s", false}, {"missing", false}};
    for (const Bool &c : bools)
        EXPECT_EQ(vesk::plugins::boolArg(args, c.key, false), c.expected) << c.key;
    // A callback id is accepted as a whole number or inside an object under "$fn". The fraction
    // 7.5, the string "7" and null give 0, and so does 1e12, which is far beyond the 2147483647
    // that a 32-bit int can hold.
    struct Fn {
        const char *key;
        int expected;
    } fns[] = {{"obj", 7}, {"fnNum", 7}, {"fnFrac", 0}, {"fnStr", 0}, {"missing", 0}, {"huge", 0}, {"nul", 0}};
    for (const Fn &c : fns)
        EXPECT_EQ(vesk::plugins::callbackArg(args, c.key), c.expected) << c.key;
}

// First shows both forms of refusal as a script meets them, then calls every registered operation
// directly without permissions and compares the answers with the table. An operation absent from
// the table must not answer with a permission refusal, so a new one that needs a permission fails
// until it gets a row.
TEST(PluginRuntime, EveryOperationNeedingAPermissionRefusesWithoutIt)
{
    Plugin p(R"(
    export async function activate(vesk) {
      try { vesk.location.current(); } catch (e) { console.log('threw', e.message); }
      try { await vesk.files.open(); } catch (e) { console.log('rejected', e.message); }
    })");
    ASSERT_TRUE(p.runtime->start());
    EXPECT_TRUE(p.logHas("INFO threw location.current needs the \"location\" permission in plugin.json"));
    // Waited for, because the rejection reaches the script through a promise, while the throw
    // above was logged during activate.
    EXPECT_TRUE(waitFor([&] { return p.logHas("INFO rejected files.open needs the \"files\" permission in plugin.json"); }));

    // promise tells how the refusal travels: true means that the call itself answers [true,null]
    // and the promise carries the refusal, false that the call answers [false, sentence].
    struct Case {
        const char *op;
        const char *permission;
        bool promise;
    } cases[] = {
        {"ui.playVideo", "network", false},
        {"map.tiles", "network", false},
        {"net.fetch", "network", true},
        {"net.socket", "network", false},
        {"items.list", "items", false},
        {"items.get", "items", false},
        {"items.add", "items", false},
        {"items.update", "items", false},
        {"items.remove", "items", false},
        {"items.on", "items", false},
        {"cot.send", "cot", false},
        {"cot.on", "cot", false},
        {"self", "cot", false},
        {"cot.inject", "cot", false},
        {"cot.outgoing", "cot", false},
        {"cot.link", "cot", false},
        {"device.serialPorts", "devices", true},
        {"device.open", "devices", false},
        {"files.open", "files", true},
        {"files.save", "files", true},
        {"location.current", "location", false},
        {"location.watch", "location", false},
    };
    auto &rt = *p.runtime;
    int refusals = 0;
    for (const auto &[name, op] : rt.operations()) {
        // Stays null for an operation that needs no permission.
        const Case *c = nullptr;
        for (const Case &k : cases)
            if (name == k.op)
                c = &k;
        const QString before = p.lastLog();
        // net.socket looks at its address before the permission.
        const QByteArray url = name == "net.socket" ? "wss://example.com/s" : "https://example.com/v.mp4";
        // One argument object serves all operations: it holds the address, promise, event and id
        // fields together, and no operation gets arguments of its own.
        const QString answer = rt.hostCall(name, "{\"url\":\"" + url + "\",\"$promise\":0,\"event\":\"click\",\"id\":0}");
        // For map.tiles this reads: map.tiles needs the "network" permission in plugin.json.
        // Without a row the permission is blank and the text is not used.
        const QString message = QStringLiteral("%1 needs the \"%2\" permission in plugin.json")
                                    .arg(name, c ? QString::fromLatin1(c->permission) : QString());
        if (!c) {
            EXPECT_FALSE(answer.contains("permission in plugin.json")) << name.toStdString() << ": " << answer.toStdString();
            continue;
        }
        ++refusals;
        // The answer is JSON text, so the quotes around the permission's name appear in it with a
        // backslash.
        const QString expected = c->promise ? QStringLiteral("[true,null]")
                                            : QStringLiteral("[false,\"%1\"]").arg(QString(message).replace("\"", "\\\""));
        EXPECT_EQ(answer, expected) << name.toStdString();
        // For promise operations the answer says nothing of the refusal, so the log line is what
        // shows the reason here.
        EXPECT_EQ(p.lastLog(), "ERROR " + message) << name.toStdString();
    }
    // The table has 22 rows. A row whose operation is not registered would never be visited above,
    // and this count is what reveals it.
    EXPECT_EQ(refusals, 22);
}

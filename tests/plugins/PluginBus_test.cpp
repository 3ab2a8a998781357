// Several plugins on one bus: topics, services and the guards against
// endless services and self-feeding topics.
#include "tests/plugins/PluginRuntimeFixture.h"
#include "plugins/PluginBus.h"

using namespace vesk::plugins;

namespace {

// Several plugins on one bus.
struct BusPlugins {
    // The order of the members matters: the runtimes hold pointers to hooks and bus, and being
    // declared last they are destroyed first.
    QTemporaryDir dir;
    vesk::plugins::PluginHostHooks hooks;
    PluginBus bus;
    // Held by pointer so that the references add() hands out stay valid when the vector grows.
    std::vector<std::unique_ptr<vesk::plugins::PluginRuntime>> runtimes;

    // Writes the script into a folder named after the id and builds its runtime without starting
    // it, so a test picks the starting order. A budget of 0 leaves the runtime's own limit in
    // place.
    vesk::plugins::PluginRuntime &add(const QString &id, const QByteArray &mainJs, int budgetMs = 0)
    {
        writeFile(dir.filePath(id + "/main.js"), mainJs);
        vesk::plugins::PluginManifest m = manifestFor();
        m.id = id.toStdString();
        m.name = "Plugin " + id.toStdString();
        runtimes.push_back(
            std::make_unique<vesk::plugins::PluginRuntime>(m, dir.filePath(id), dir.filePath("data/" + id), &hooks, &bus));
        if (budgetMs > 0)
            runtimes.back()->setCallBudgetMs(budgetMs);
        return *runtimes.back();
    }
};

// Drops the nine characters in front of the level, so lines compare from "INFO" or "ERROR" on.
QStringList logOf(const vesk::plugins::PluginRuntime &rt)
{
    QStringList out;
    for (const QString &line : rt.logLines())
        out << line.mid(9);
    return out;
}

} // namespace

TEST(PluginBus, TopicsReachEverySubscriberIncludingTheSender)
{
    BusPlugins b;
    vesk::plugins::PluginRuntime &a = b.add("a", R"(
    export function activate(vesk) {
      vesk.bus.on('status', (data, meta) => console.log('a got', JSON.stringify(data), meta.from, meta.topic));
      vesk.bus.on('go', () => vesk.bus.emit('status', {n: 1}));
    })");
    // Holds three subscriptions to one topic with a failing one in the middle, and one to
    // "Status", which must count as a different topic.
    vesk::plugins::PluginRuntime &c = b.add("c", R"(
    export function activate(vesk) {
      vesk.bus.on('status', (data) => console.log('c first', data.n));
      vesk.bus.on('Status', () => console.log('wrong topic'));
      const h = vesk.bus.on('status', () => { throw new Error('c broke'); });
      vesk.bus.on('status', (data) => console.log('c third', data.n));
      vesk.bus.on('off', () => h.off());
    })");
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(c.start());
    // The topic go makes a emit status from inside its own handler. Delivery has finished when the
    // call returns, so the logs are read without waiting.
    a.hostCall("bus.emit", "{\"topic\":\"go\"}");
    EXPECT_TRUE(logOf(a).contains("INFO a got {\"n\":1} a status"));
    const QStringList cl = logOf(c);
    EXPECT_TRUE(cl.contains("INFO c first 1"));
    EXPECT_TRUE(cl.contains("INFO c third 1"));
    // The error lands in the subscriber's own log and does not keep the third subscription from
    // its turn.
    EXPECT_EQ(cl.filter("ERROR bus status: Error: c broke").size(), 1);
    EXPECT_FALSE(cl.contains("INFO wrong topic"));
    // Off from inside a delivery; an id of another plugin is never touched.
    c.hostCall("bus.emit", "{\"topic\":\"off\"}");
    a.hostCall("bus.off", "{\"id\":3}"); // c's first subscription
    a.hostCall("bus.emit", "{\"topic\":\"status\",\"data\":{\"n\":2}}");
    EXPECT_TRUE(logOf(c).contains("INFO c first 2"));
    // Still the one line from the first round, as the failing subscription took itself off.
    EXPECT_EQ(logOf(c).filter("c broke").size(), 1);
    EXPECT_TRUE(logOf(a).contains("INFO a got {\"n\":2} a status"));
    // Stopping ends a plugin's subscriptions, so c does the last emitting.
    a.stop();
    c.hostCall("bus.emit", "{\"topic\":\"status\",\"data\":{\"n\":3}}");
    EXPECT_FALSE(logOf(a).contains("INFO a got {\"n\":3} a status"));
}

TEST(PluginBus, ServicesAnswerThroughPromisesAndNamesAreHeldOnce)
{
    BusPlugins b;
    vesk::plugins::PluginRuntime &a = b.add("a", R"(
    export function activate(vesk) {
      console.log('provide', vesk.bus.provide('geo', async (x, y) => { await null; return x + y; }));
      vesk.bus.provide('Zed', () => { throw new Error('no zed'); });
    })");
    vesk::plugins::PluginRuntime &c = b.add("c", R"(
    export function activate(vesk) {
      console.log('provide', vesk.bus.provide('geo', () => 0));
      console.log('services', JSON.stringify(vesk.bus.services()));
      vesk.bus.call('geo', 2, 3).then((v) => console.log('sum', v));
      vesk.bus.call('Zed').catch((e) => console.log('zed', e.message));
      vesk.bus.call('nobody').catch((e) => console.log('nobody', e.message));
    })");
    // The provider starts first: c tries to take geo while it is held and calls both services
    // during its own start.
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(c.start());
    EXPECT_TRUE(logOf(a).contains("INFO provide true"));
    EXPECT_TRUE(logOf(c).contains("INFO provide false"));
    EXPECT_TRUE(logOf(c).contains("ERROR The service \"geo\" is already provided by Plugin a"));
    // Sorted with capitals first, so "Zed" comes before "geo".
    EXPECT_TRUE(logOf(c).contains("INFO services [\"Zed\",\"geo\"]"));
    // The answers come through promises, and geo awaits before it adds 2 and 3, so they may arrive
    // after start has returned.
    EXPECT_TRUE(waitFor([&] {
        const QStringList l = logOf(c);
        return l.contains("INFO sum 5") && l.contains("INFO zed no zed") &&
               l.contains("INFO nobody No plugin provides the service \"nobody\"");
    })) << logOf(c).join("\n").toStdString();
    a.stop();
    // The names became free when a stopped: geo can be taken again, and Zed is gone from the list
    // below.
    EXPECT_EQ(c.hostCall("bus.provide", "{\"name\":\"geo\",\"fn\":0}"), "[true,true]");
    EXPECT_EQ(c.hostCall("bus.services", "null"), "[true,[\"geo\"]]");

    // Without a bus.
    Plugin alone("export function activate() {}");
    ASSERT_TRUE(alone.runtime->start());
    // Subscribing without a bus is an error, while listing the services gives an empty list.
    EXPECT_EQ(alone.runtime->hostCall("bus.on", "{}"), "[false,\"there is no bus\"]");
    EXPECT_EQ(alone.runtime->hostCall("bus.services", "null"), "[true,[]]");
}

TEST(PluginBus, EndlessServicesAndSelfFeedingTopicsAreStopped)
{
    BusPlugins b;
    vesk::plugins::PluginRuntime &looper = b.add("looper", R"(
    export function activate(vesk) {
      vesk.bus.provide('spin', () => { for (;;) {} });
      vesk.bus.on('echo', (n) => vesk.bus.emit('echo', n + 1));
    })",
                                                 300);
    vesk::plugins::PluginRuntime &caller = b.add("caller", "export function activate(vesk) { vesk.bus.call('spin'); }");
    ASSERT_TRUE(looper.start());
    // Started before the caller, because the spinning service may already run during the caller's
    // start.
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(caller.start());
    ASSERT_TRUE(waitFor([&] { return !looper.isRunning(); }));
    // Stopped by its own limit, never before it ran out.
    EXPECT_GE(t.elapsed(), 300);
    // The 300 ms budget appears in the sentence as 0.3 seconds.
    EXPECT_TRUE(looper.lastError().startsWith("Stopped: a call ran for more than 0.3 seconds"))
        << looper.lastError().toStdString();
    // The time is charged to the plugin that provides the service, not to the one that called it.
    EXPECT_TRUE(caller.isRunning());

    // A subscriber that re-emits on its own topic is cut off, not the stack.
    vesk::plugins::PluginRuntime &echo = b.add("echo", R"(
    export function activate(vesk) {
      vesk.bus.on('echo', (n) => { vesk.bus.emit('echo', n + 1); });
      vesk.bus.emit('echo', 0);
      console.log('survived');
    })");
    // Each delivery emits again with n + 1, nested in the one before. The bus must break the chain
    // and let activate go on to its last line.
    EXPECT_TRUE(echo.start()) << echo.lastError().toStdString();
    EXPECT_TRUE(logOf(echo).contains("INFO survived"));
    // The cut leaves at least one error line; its wording is left open.
    EXPECT_FALSE(logOf(echo).filter("ERROR").isEmpty());
}

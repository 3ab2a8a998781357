// The event feeds from the host to running plugins: own position, map item
// changes, map events, CoT and context-menu entries.

#include "plugins/api/PluginItems.h"
#include "plugins/manager/PluginManager.h"
#include "tests/plugins/packages/PluginFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vesk::gis::document;
using namespace vesk::plugins;
using namespace vesk::test;
using json = nlohmann::json;

namespace {

// A manager over three plugin folders, one of them switched off. Tests steer it by assigning
// position and items, which the hooks read afresh at each call. The hooks hold this, so a rig must
// stay where it was built and not be copied or moved.
struct FeedRig {
    FeedRig()
    {
        clearSettings();
        plugins = root.filePath("plugins");
        for (const char *id : {"com.example.one", "com.example.two", "com.example.off"})
            writePluginFolder(QDir(plugins).filePath(id), id);
        // Stored after the settings were cleared and before loadAll, so the plugin is already off
        // when the manager loads the folders.
        QSettings().setValue(vesk::plugins::manager::pluginSettingKey("enabled", "com.example.off"), false);
        PluginHostHooks hooks;
        hooks.location = [this] { return position; };
        hooks.listItems = [this] { return items; };
        rig = std::make_unique<ManagerRig>(plugins, std::move(hooks));
        rig->manager->loadAll();
        one = rig->factory->latest("com.example.one");
        two = rig->factory->latest("com.example.two");
    }
    ~FeedRig() { clearSettings(); }
    vesk::plugins::manager::PluginManager &manager() { return *rig->manager; }

    // Declared before rig and therefore destroyed after it: the plugin folders, position and items
    // outlive the manager that uses them.
    QTemporaryDir root;
    QString plugins;
    std::optional<PluginPosition> position;
    std::vector<json> items;
    std::unique_ptr<ManagerRig> rig;
    // Both pointers are looked up once, after loading. When a plugin is turned off and on again
    // they still mean the earlier runtime, not the new one.
    FakeRuntime *one = nullptr;
    FakeRuntime *two = nullptr;
};

PluginPosition at(double lat, double lon)
{
    // Altitude stays unset, and the message sent to plugins then has no altitude key at all.
    PluginPosition p;
    p.lat = lat;
    p.lon = lon;
    p.source = "receiver";
    return p;
}

QStringList changes(const std::vector<QJsonObject> &events)
{
    // Each event becomes "change id json". The item is wrapped in an object because a
    // QJsonDocument needs an object or array at its root; a removal therefore reads {"item":null}.
    QStringList out;
    for (const QJsonObject &e : events)
        out.append(e.value("change").toString() + " " + e.value("id").toString() + " " +
                   QString::fromUtf8(QJsonDocument(QJsonObject{{"item", e.value("item")}}).toJson(QJsonDocument::Compact)));
    return out;
}

} // namespace

TEST(PluginFeeds, LocationIsSentOnceAndThenOnlyOnChange)
{
    FeedRig f;
    ASSERT_NE(f.one, nullptr);
    f.position = at(59.4, 24.7);
    f.one->listen(true, false);
    // Nothing polls by hand here: the first position must arrive by itself once a listener
    // appears, so the event loop runs until it does.
    QTRY_COMPARE_WITH_TIMEOUT(f.one->positions.size(), std::size_t(1), 2000);
    EXPECT_EQ(f.one->positions[0], (QJsonObject{{"lat", 59.4}, {"lon", 24.7}, {"source", "receiver"}}));

    // The steps build on each other, since each one alters the position the previous one left.
    // Reordering them changes which ones are expected to send.
    struct Step {
        const char *what;
        std::function<void(std::optional<PluginPosition> &)> change;
        bool sent;
    } steps[] = {
        {"standing still", [](auto &) {}, false},
        {"1e-8 degrees", [](auto &p) { p->lat += 1e-8; }, false},
        {"1e-6 degrees", [](auto &p) { p->lat += 1e-6; }, true},
        {"altitude gained", [](auto &p) { p->altitude = 12.5; }, true},
        {"altitude within 1e-6", [](auto &p) { *p->altitude += 1e-7; }, false},
        {"altitude lost", [](auto &p) { p->altitude.reset(); }, true},
        {"source changed", [](auto &p) { p->source = "device"; }, true},
        {"no position", [](auto &p) { p.reset(); }, false},
        {"the same again",
         [](auto &p) {
             // The position is compared with the last one sent, and losing it in between does not
             // reset that. The one sent was 59.4 + 1e-8 + 1e-6, only 1e-8 away from this, with the
             // same source, so nothing goes out.
             p = at(59.4 + 1e-6, 24.7);
             p->source = "device";
         },
         false},
    };
    for (const Step &s : steps) {
        const std::size_t before = f.one->positions.size();
        s.change(f.position);
        // Polled directly, with no event loop running in between, so the count can change through
        // this call alone.
        f.manager().pollLocation();
        EXPECT_EQ(f.one->positions.size(), before + (s.sent ? 1 : 0)) << s.what;
    }
    // Once altitude is lost the key is missing from the message; a stale 12.5 or a null would fail
    // here.
    EXPECT_EQ(f.one->positions.back().value("altitude"), QJsonValue::Undefined);

    // A second watcher gets the position at once, and so does the first.
    const std::size_t firstBefore = f.one->positions.size();
    // The position has not changed since it was last sent, yet a new watcher must not wait for a
    // move. It goes to both listeners, hence the extra message for the first.
    f.two->listen(true, false);
    QTRY_COMPARE_WITH_TIMEOUT(f.two->positions.size(), std::size_t(1), 2000);
    EXPECT_EQ(f.one->positions.size(), firstBefore + 1);

    // Nobody watching: nothing is polled.
    f.one->listen(false, false);
    f.two->listen(false, false);
    // Far from the last position, so only the lack of listeners can keep it from being sent.
    f.position = at(1, 2);
    f.manager().pollLocation();
    EXPECT_EQ(f.two->positions.size(), 1u);
}

// An item as scripts see it, in the form the feed sends.
QString scriptForm(const json &record)
{
    // The record is dumped by nlohmann and parsed again by Qt, so key order and number format
    // agree with what changes() prints.
    const QJsonObject item = QJsonDocument::fromJson(QByteArray::fromStdString(toPluginItem(record).dump())).object();
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"item", item}}).toJson(QJsonDocument::Compact));
}

TEST(PluginFeeds, ItemChangesArriveAsAddUpdateRemove)
{
    FeedRig f;
    // Only the first item has a string id. The other two are there to show that items without one
    // cause no events.
    f.items = {json{{"id", "b"}, {"name", "B"}}, json{{"id", 7}, {"name", "numeric id"}}, json{{"name", "no id"}}};
    f.manager().checkItems(); // nobody listens: no baseline, no events
    f.one->listen(false, true);
    // Attached after the first plugin began to listen, so it counts just the signal caused by the
    // second.
    QSignalSpy listeners(&f.manager(), &vesk::plugins::manager::PluginManager::listenersChanged);
    f.two->listen(false, true);
    EXPECT_EQ(listeners.count(), 1);

    f.manager().checkItems(); // nothing changed since the listeners came
    EXPECT_TRUE(f.one->items.empty());

    // Added at the end, so back() below is this item and index 1 remains the one with the numeric
    // id.
    f.items.push_back(json{{"id", "a"}, {"name", "Ä"}});
    f.manager().checkItems();
    f.items.back()["name"] = "A2";
    f.manager().checkItems();
    f.items.pop_back();
    f.manager().checkItems();
    // A real change, but to the item whose id is the number 7; the expected list has no event for
    // it.
    f.items[1]["name"] = "still numeric";
    f.manager().checkItems();
    // Items reach scripts in the script item form, not as stored.
    EXPECT_EQ(changes(f.one->items),
              (QStringList{"add a " + scriptForm(json{{"id", "a"}, {"name", "Ä"}}),
                           "update a " + scriptForm(json{{"id", "a"}, {"name", "A2"}}), "remove a {\"item\":null}"}));
    // The expected strings above are built with toPluginItem, so this literal checks one of the
    // defaults without relying on it.
    EXPECT_TRUE(changes(f.one->items)[0].contains("\"colour\":\"#EF4444\"")) << "the script form fills its defaults";
    EXPECT_EQ(changes(f.two->items), changes(f.one->items));

    // Several changes at once: adds and updates by id, then removals.
    f.one->items.clear();
    // Listed as z, b, c but reported as b, c, z, with the update of b among the adds. The two
    // items without a string id vanish here and give no removal.
    f.items = {json{{"id", "z"}}, json{{"id", "b"}, {"name", "B changed"}}, json{{"id", "c"}}};
    f.manager().checkItems();
    f.items = {json{{"id", "c"}}};
    f.manager().checkItems();
    EXPECT_EQ(
        changes(f.one->items),
        (QStringList{"update b " + scriptForm(json{{"id", "b"}, {"name", "B changed"}}), "add c " + scriptForm(json{{"id", "c"}}),
                     "add z " + scriptForm(json{{"id", "z"}}), "remove b {\"item\":null}", "remove z {\"item\":null}"}));

    // Changes while nobody listened are never reported.
    f.one->listen(false, false);
    f.two->listen(false, false);
    f.items = {json{{"id", "new"}}};
    f.manager().checkItems();
    f.one->items.clear();
    // Listening again must start from the items as they are now. Against the old state this would
    // report "new" as added and c as removed.
    f.one->listen(false, true);
    f.manager().checkItems();
    EXPECT_TRUE(f.one->items.empty());
}

TEST(PluginFeeds, ItemsReachScriptsInTheirScriptForm)
{
    QTemporaryDir root;
    clearSettings();
    const QString plugins = root.filePath("plugins");
    writePluginFolder(QDir(plugins).filePath("p"), "com.example.p");
    std::vector<json> items{json{{"id", "x"}, {"stored", 1}}};
    PluginHostHooks hooks;
    hooks.listItems = [&] { return items; };
    vesk::plugins::manager::PluginManagerServices services;
    auto factory = std::make_shared<FakeFactory>();
    services.runtimes = factory;
    services.pluginsDir = plugins;
    // This form hides the stored field, so the test can alter a record without altering what
    // scripts see.
    services.itemForm = [](const json &record) { return json{{"id", record["id"]}, {"script", true}}; };
    vesk::plugins::manager::PluginManager manager(std::move(hooks), services);
    manager.loadAll();
    FakeRuntime *p = factory->latest("com.example.p");
    // The first listener sets the baseline, here x in its script form.
    p->listen(false, true);
    items[0]["stored"] = 2; // a change the script form does not show
    manager.checkItems();
    EXPECT_TRUE(p->items.empty());
    items.push_back(json{{"id", "y"}, {"stored", 3}});
    // Only y is reported, and its stored value does not appear in the message.
    manager.checkItems();
    EXPECT_EQ(changes(p->items), QStringList{"add y {\"item\":{\"id\":\"y\",\"script\":true}}"});
}

TEST(PluginFeeds, MapEventsCotAndMenus)
{
    FeedRig f;
    // Written straight into the map, without the signal listen() sends: the manager has to ask the
    // runtimes at the moment of the call.
    f.one->mapListeners["click"] = 1;
    f.two->mapListeners["moveend"] = 1;
    EXPECT_TRUE(f.manager().anyListener("click"));
    EXPECT_FALSE(f.manager().anyListener("longpress"));
    // Each event reaches only the plugin with a listener of that name, and the fake notes it as
    // the name and latitude, "click 1.5".
    f.manager().dispatchMapEvent("click", QJsonObject{{"lat", 1.5}});
    f.manager().dispatchMapEvent("moveend", QJsonObject{{"lat", 2.5}});
    EXPECT_EQ(f.one->mapEvents, std::vector<QString>{"click 1.5"});
    EXPECT_EQ(f.two->mapEvents, std::vector<QString>{"moveend 2.5"});

    // CoT reaches every runtime, also a stopped one (which decides itself).
    ASSERT_TRUE(f.manager().setEnabled("com.example.two", false));
    f.manager().dispatchCot("<event/>", "tak");
    EXPECT_EQ(f.one->cot, std::vector<QByteArray>{"<event/>|tak"});
    EXPECT_EQ(f.two->cot, std::vector<QByteArray>{"<event/>|tak"});
    // Stopping the second runtime emptied its listener map, and no other plugin listens for
    // moveend.
    EXPECT_FALSE(f.manager().anyListener("moveend"));

    f.one->outgoingListener = true;
    // Unlike incoming CoT above, outgoing CoT goes only to runtimes that say they listen for it.
    f.manager().dispatchOutgoingCot(QJsonObject{{"uid", "u"}});
    EXPECT_EQ(f.one->outgoing.size(), 1u);
    EXPECT_TRUE(f.two->outgoing.empty());

    PluginMenuEntry a;
    a.id = 2;
    a.label = "Second";
    PluginMenuEntry b;
    b.id = 1;
    b.label = "Stopped plugin";
    f.one->menus = {a};
    f.two->menus = {b};
    ASSERT_TRUE(f.manager().setEnabled("com.example.two", true));
    PluginMenuEntry c;
    c.id = 5;
    c.label = "First";
    // Put in front although its id 5 is higher than 2: the entries keep the order of the runtime's
    // own list and are not sorted by id.
    f.one->menus.insert(f.one->menus.begin(), c);
    const std::vector<PluginMenuEntry> entries = f.manager().menuEntries();
    QStringList labels;
    for (const PluginMenuEntry &e : entries)
        labels.append(e.label);
    // The runtime made at turning on again has no menus of its own.
    EXPECT_EQ(labels, (QStringList{"First", "Second"}));
}

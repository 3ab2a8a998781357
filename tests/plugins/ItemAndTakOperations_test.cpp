// Map items, TAK and location operations driven by real plugins against
// recording host hooks.

#include "PluginTestTools.h"
#include "plugins/api/PluginGeoJson.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QUuid>

using namespace vesk::gis::document;
using namespace vesk::plugins;
using namespace vesk::app::test;
using json = nlohmann::json;

namespace {

// A map-item store as the map keeps it: a changed record is taken only when
// its "updatedAt" is later than the one held.
struct ItemStore {
    // What the map holds now; a test may seed it directly, without passing through the hooks.
    std::vector<json> records;
    // Each record given to applyItem in order of arrival, including one the time rule then
    // refuses.
    std::vector<json> applied;
    void fill(vesk::plugins::PluginHostHooks &h)
    {
        // The hooks capture this store by address, so it must not be moved after fill. Listing
        // returns a copy, which later changes to the store leave alone.
        h.listItems = [this] { return records; };
        h.applyItem = [this](const json &r) {
            applied.push_back(r);
            for (json &old : records) {
                if (old["id"] != r["id"])
                    continue;
                // An equal time is refused as well: with 100 held, 100 is turned down and 101 is
                // taken. A held record without a time counts as 0, but the incoming one must carry
                // "updatedAt".
                if (!(r["updatedAt"].get<std::int64_t>() > old.value("updatedAt", std::int64_t(0))))
                    return false;
                old = r;
                return true;
            }
            // An id not held yet is appended without looking at its time.
            records.push_back(r);
            return true;
        };
        h.deleteItem = [this](const std::string &id) {
            for (auto it = records.begin(); it != records.end(); ++it)
                if ((*it)["id"] == id) {
                    // Erasing invalidates the iterator, so the loop must be left at once.
                    records.erase(it);
                    return true;
                }
            return false;
        };
    }
};

} // namespace

TEST(ItemOperations, AddUpdateAndRemoveThroughTheHooks)
{
    TestPlugin p({PermissionItems});
    ItemStore store;
    store.fill(p.hooks);
    // One day ahead in milliseconds, so the plugin's clock cannot catch up with it during the
    // test.
    const std::int64_t future = QDateTime::currentMSecsSinceEpoch() + 86400000;
    // Put straight into the store, so it does not show up among the applied records counted below.
    store.records.push_back({{"id", "future"}, {"type", "marker"}, {"latlng", {{"lat", 1}, {"lng", 2}}}, {"updatedAt", future}});
    // The three refused adds each break one rule: no coordinates, five hex digits instead of six,
    // and a name that is too long. 'é' takes two bytes in UTF-8, so 101 of them make 202, past the
    // limit of 200. The upper-case id checks that lookup is exact.
    ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) {
      const a = vesk.items.add({lat: 47, lon: 8, name: 'Camp'});
      const b = vesk.items.add({lat: 47, lon: 8, name: 'Camp'});
      R([a, b]);
      R(vesk.items.get(a));
      R(vesk.items.get(a.toUpperCase()));
      E(() => vesk.items.add({}));
      E(() => vesk.items.add({lat: 1, lon: 2, colour: '#EF444'}));
      E(() => vesk.items.add({lat: 1, lon: 2, name: 'é'.repeat(101)}));
      R(vesk.items.update(a, {kind: 'circle', radius: 250, fields: {sar: {Status: 'Assigned'}}}));
      R(vesk.items.get(a));
      R(vesk.items.update('future', {}));
      E(() => vesk.items.update('nobody', {}));
      R(vesk.items.list().length);
      R([vesk.items.remove(b), vesk.items.remove(b), vesk.items.remove('nobody')]);
    }
  )")) << p.runtime->lastError().toStdString();
    const QList<QJsonValue> r = p.results();
    ASSERT_EQ(r.size(), 12) << p.log().join("\n").toStdString();
    const QString a = r[0].toArray()[0].toString(), b = r[0].toArray()[1].toString();
    // 32 hex digits and 4 hyphens make 36. The length rules out a form in braces, which the parse
    // on the next line would accept too.
    EXPECT_EQ(a.size(), 36);
    EXPECT_FALSE(QUuid::fromString(a).isNull());
    EXPECT_EQ(a, a.toLower());
    EXPECT_NE(a, b);
    const QJsonObject got = r[1].toObject();
    // A new item given just a place and a name is filled in with a kind, a type, a symbol and a
    // colour.
    EXPECT_EQ(got["kind"], "point");
    EXPECT_EQ(got["type"], "marker");
    EXPECT_EQ(got["symbol"], "pt_dot");
    EXPECT_EQ(got["colour"], "#EF4444");
    EXPECT_TRUE(r[2].isNull());
    EXPECT_EQ(r[3], "E:a point needs lat and lon in range");
    EXPECT_EQ(r[4], "E:colour must look like #RRGGBB");
    EXPECT_EQ(r[5], "E:name must be text of at most 200 characters");
    EXPECT_EQ(r[6], true);
    const QJsonObject circle = r[7].toObject();
    EXPECT_EQ(circle["kind"], "circle");
    EXPECT_EQ(circle["radius"], 250);
    // The update named no coordinates, so the latitude from the add must survive the change from
    // point to circle.
    EXPECT_EQ(circle["lat"], 47);
    EXPECT_EQ(compactText(circle["fields"]), R"({"sar":{"Status":"Assigned"}})");
    EXPECT_EQ(r[8], true);
    EXPECT_EQ(r[9], "E:no map item nobody");
    // The seeded record plus the two good adds; the refused adds left nothing behind, and the
    // removals come later.
    EXPECT_EQ(r[10], 3);
    // Removing an item twice, or one that never existed, answers false instead of throwing.
    EXPECT_EQ(compactText(r[11]), "[true,false,false]");

    // The records handed to the map: created equals updated on adding; an
    // update always moves "updatedAt" on, past a stored time in the future.
    ASSERT_EQ(store.applied.size(), 4u);
    EXPECT_EQ(store.applied[0]["createdAt"], store.applied[0]["updatedAt"]);
    // Strictly greater, because the store turns down an equal time, even when add and update fall
    // within one millisecond.
    EXPECT_GT(store.applied[2]["updatedAt"].get<std::int64_t>(), store.applied[0]["updatedAt"].get<std::int64_t>());
    EXPECT_EQ(store.applied[3]["updatedAt"].get<std::int64_t>(), future + 1);
}

TEST(ItemOperations, PermissionAndMissingHooks)
{
    TestPlugin without;
    ASSERT_TRUE(without.start(kResultPrelude + "export function activate(vesk) { E(() => vesk.items.list()); }"));
    // Asking by value(0) yields a null value if nothing was recorded, so the test fails cleanly
    // instead of reading past the end.
    EXPECT_EQ(without.results().value(0), "E:items.list needs the \"items\" permission in plugin.json");
    // This plugin holds the permission but its host sets no hooks, so what follows shows the
    // fallbacks alone.
    TestPlugin bare({PermissionItems});
    ASSERT_TRUE(bare.start(kResultPrelude + R"(
    export function activate(vesk) {
      E(() => vesk.items.list());
      E(() => vesk.items.get('x'));
      E(() => vesk.items.add({}));
      E(() => vesk.items.update('x', {}));
      E(() => vesk.items.remove('x'));
    }
  )"));
    // Reading and removing fall back to an empty list, null and false, while add and update throw.
    // The add has no coordinates either, yet the missing hook is what it reports. Update finds no
    // record to change, so it gives the same message as for an unknown id.
    EXPECT_EQ(bare.results(),
              (QList<QJsonValue>{QJsonArray(), QJsonValue(), "E:this app cannot add map items", "E:no map item x", false}));
}

TEST(TakOperations, MarkersInjectionLinksAndIdentity)
{
    TestPlugin p({PermissionCot});
    // The hooks below write into one list, so the order across sharing, injecting and links can be
    // checked at the end.
    QStringList calls;
    p.hooks.shareCot = [&](const std::string &xml) {
        calls << "share " + QString::fromStdString(xml).left(6);
        return true;
    };
    p.hooks.injectCot = [&](const std::string &xml, const QString &via, bool relay) {
        calls << QStringLiteral("inject %1 %2 %3").arg(QString::fromStdString(xml).left(6), via).arg(relay);
        // The opposite of the sharing hook's answer, so the results show that the hook's own
        // return value reaches the plugin.
        return false;
    };
    p.hooks.setPluginTakLink = [&](const QString &key, const QString &name, bool connected, const QString &detail) {
        calls << QStringLiteral("link %1 %2 %3 %4").arg(key, name).arg(connected).arg(detail);
    };
    p.hooks.identity = [] { return QJsonObject{{"uid", "ANDROID-1"}, {"callsign", "Eagle"}}; };
    // The link calls are not recorded by R, which leaves nine results. The markers probe the
    // fallbacks: a uid that is not text is replaced by a generated one, an empty uid is kept, and
    // a callsign wins over a name.
    ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) {
      R(vesk.cot.marker());
      R(vesk.cot.marker({uid: 5, name: 'Named', remarks: 'a<b', lat: 47.1234567891, lon: -8.5}));
      R(vesk.cot.marker({uid: '', callsign: 'C', name: 'N', type: 'b-m-p-s-m'}));
      R(vesk.cot.send(vesk.cot.marker({})));
      E(() => vesk.cot.inject('<EVENT/>'));
      R(vesk.cot.inject('<?xml version="1.0"?><event/>', {via: '  '}));
      R(vesk.cot.inject('<event/>', {via: ' mesh ', relay: false}));
      vesk.cot.link({});
      vesk.cot.link({name: 'Gateway', connected: true, detail: 'udp'});
      vesk.cot.link({name: 'Other', connected: true});
      vesk.cot.link({name: 'Other', connected: false});
      R(vesk.self());
      R(vesk.cot.connected());
    }
  )")) << p.runtime->lastError().toStdString();
    const QList<QJsonValue> r = p.results();
    ASSERT_EQ(r.size(), 9);
    const QString plain = r[0].toString();
    // A generated uid starts with the plugin's id, so it can be told which plugin a marker came
    // from.
    EXPECT_TRUE(plain.startsWith(R"(<event version="2.0" uid="com.example.api.)")) << plain.toStdString();
    EXPECT_TRUE(plain.contains(R"(<point lat="0.0000000" lon="0.0000000" hae="0.0" ce="9999999.0" le="9999999.0"/>)"))
        << plain.toStdString();
    EXPECT_TRUE(plain.contains(R"(<contact callsign="VESK marker"/>)"));
    EXPECT_FALSE(plain.contains("remarks"));
    const QString named = r[1].toString();
    EXPECT_TRUE(named.contains(R"(callsign="Named")"));
    // Coordinates are written with seven decimals and rounded: 47.1234567891 becomes 47.1234568.
    EXPECT_TRUE(named.contains(R"(lat="47.1234568")"));
    EXPECT_TRUE(named.contains("<remarks>a&lt;b</remarks>"));
    EXPECT_TRUE(named.contains(R"(uid="com.example.api.)"));
    EXPECT_TRUE(r[2].toString().contains(R"(uid="" type="b-m-p-s-m")")) << r[2].toString().toStdString();
    EXPECT_TRUE(r[2].toString().contains(R"(callsign="C")"));
    EXPECT_EQ(r[3], true);
    // The element name is matched by case, so '<EVENT/>' is refused before the hook is called and
    // leaves no entry in the list.
    EXPECT_EQ(r[4], "E:cot.inject needs a CoT <event> document");
    EXPECT_EQ(r[5], false);
    EXPECT_EQ(compactText(r[7]), R"({"callsign":"Eagle","uid":"ANDROID-1"})");
    EXPECT_EQ(r[8], false);
    // Stopping must come before the comparison, since the last expected entry is made by the stop.
    p.runtime->stop();
    // A blank "via" becomes the plugin's name, and ' mesh ' is trimmed. Relay is on unless
    // switched off. The first inject line has two spaces because the sixth character kept from
    // '<?xml ' is a blank. At stop just Gateway is withdrawn, with its detail emptied: Rivers was
    // never connected and Other had already been reported as down.
    EXPECT_EQ(calls, (QStringList{"share <event", "inject <?xml  Rivers 1", "inject <event mesh 0",
                                  "link com.example.api/Rivers Rivers 0 ", "link com.example.api/Gateway Gateway 1 udp",
                                  "link com.example.api/Other Other 1 ", "link com.example.api/Other Other 0 ",
                                  // withdrawn at stop
                                  "link com.example.api/Gateway Gateway 0 "}));
}

TEST(LocationOperations, CurrentPositionWatchersAndPermission)
{
    TestPlugin p({PermissionLocation});
    // Captured by reference and empty at first, so the hook reports no position during activate
    // and the one assigned later without a restart.
    std::optional<vesk::plugins::PluginPosition> position;
    p.hooks.location = [&] { return position; };
    ASSERT_TRUE(p.start(kResultPrelude + R"(
    export function activate(vesk) {
      R(vesk.location.current());
      globalThis.now = () => R(vesk.location.current());
      const w = vesk.location.watch((pos) => R(['watch', pos]));
      globalThis.off = () => w.off();
    }
  )"));
    // The three absent values must be left out of the JSON, not written as null.
    position = vesk::plugins::PluginPosition{47.5, 8.25, 410, std::nullopt, std::nullopt, std::nullopt, "receiver"};
    p.call("now");
    EXPECT_TRUE(p.runtime->hasLocationListeners());
    p.runtime->deliverLocation(vesk::plugins::positionJson(*position));
    p.call("off");
    EXPECT_FALSE(p.runtime->hasLocationListeners());
    // Delivered again after the watcher is off: the count must stay at three, namely the empty
    // first answer, the one from "now" and one watch call.
    p.runtime->deliverLocation(vesk::plugins::positionJson(*position));
    EXPECT_EQ(p.results().size(), 3);
    EXPECT_TRUE(p.results().value(0).isNull());
    EXPECT_EQ(compactText(p.results().value(1)), R"({"altitude":410,"lat":47.5,"lon":8.25,"source":"receiver"})");
    EXPECT_EQ(compactText(p.results().value(2)), R"(["watch",{"altitude":410,"lat":47.5,"lon":8.25,"source":"receiver"}])");

    // Without the permission, watch must throw when called, not stay silent until a position
    // arrives.
    TestPlugin refused;
    ASSERT_TRUE(refused.start(kResultPrelude + R"(
    export function activate(vesk) { E(() => vesk.location.current()); E(() => vesk.location.watch(() => 0)); }
  )"));
    EXPECT_EQ(refused.results(), (QList<QJsonValue>{"E:location.current needs the \"location\" permission in plugin.json",
                                                    "E:location.watch needs the \"location\" permission in plugin.json"}));
}

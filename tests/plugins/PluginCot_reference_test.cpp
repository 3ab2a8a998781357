// Markers a plugin builds with vesk.cot.marker, read back by the outside
// Cursor-on-Target library @tak-ps/node-cot (tests/reference/links).

#include "PluginTestTools.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace vesk::app::test;

namespace {

// Follows the keys down through nested objects. A missing key, or a step into something that is
// not an object, gives Undefined instead of failing, because toObject() then returns an empty
// object. A test can therefore ask for an absent element and check isUndefined().
QJsonValue at(const QJsonObject &root, std::initializer_list<const char *> path)
{
    QJsonValue v = root;
    for (const char *key : path)
        v = v.toObject().value(QLatin1String(key));
    return v;
}

} // namespace

TEST(PluginCotReference, MarkersReadBackWithNodeCot)
{
    const QString folder = referenceFolder("links");
    VESK_REQUIRE_TOOL(QDir(folder + "/node_modules/@tak-ps/node-cot").exists(), "@tak-ps/node-cot (scripts/setup installs it)");
    TestPlugin p;
    // One second of slack on both sides lets a time written without milliseconds pass. A marker
    // made at 5.7 s and written as 5 s still lies after a start of 4.7 s.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    ASSERT_TRUE(p.start(R"(
    export function activate(vesk) {
      console.log('R', JSON.stringify(vesk.cot.marker()));
      console.log('R', JSON.stringify(vesk.cot.marker({uid: 'm-1', name: 'Hut & "Shed"', lat: -33.8688197, lon: 151.2092955,
        type: 'a-h-G', remarks: "bring <rope> & 'tea'", staleSeconds: 90})));
    }
  )"));
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    const QList<QJsonValue> markers = p.results();
    ASSERT_EQ(markers.size(), 2);
    // The script is given one marker per line and must answer with one line for each, in the same
    // order, so events[0] is the plain marker and events[1] the named one.
    const std::optional<QByteArray> output =
        runNode(folder, "read-events.mjs", (markers[0].toString() + "\n" + markers[1].toString() + "\n").toUtf8());
    ASSERT_TRUE(output) << "node could not run read-events.mjs";
    const QList<QByteArray> lines = output->trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    QList<QJsonObject> events;
    for (const QByteArray &line : lines) {
        const QJsonObject reply = QJsonDocument::fromJson(line).object();
        ASSERT_TRUE(reply["ok"].toBool()) << line.toStdString();
        events << reply["raw"].toObject()["event"].toObject();
    }
    const QJsonObject &plain = events[0];
    EXPECT_TRUE(at(plain, {"_attributes", "uid"}).toString().startsWith("com.example.api."));
    EXPECT_EQ(at(plain, {"_attributes", "type"}), "a-f-G");
    EXPECT_EQ(at(plain, {"_attributes", "how"}), "h-g-i-g-o");
    EXPECT_EQ(at(plain, {"detail", "contact", "_attributes", "callsign"}), "VESK marker");
    EXPECT_TRUE(at(plain, {"detail", "remarks"}).isUndefined());
    const QDateTime time = QDateTime::fromString(at(plain, {"_attributes", "time"}).toString(), Qt::ISODate);
    const QDateTime stale = QDateTime::fromString(at(plain, {"_attributes", "stale"}).toString(), Qt::ISODate);
    // Without staleSeconds a marker goes stale one hour after its time.
    EXPECT_EQ(time.secsTo(stale), 3600);
    EXPECT_TRUE(time >= before && time <= after) << time.toString(Qt::ISODate).toStdString();

    const QJsonObject &named = events[1];
    EXPECT_EQ(at(named, {"_attributes", "uid"}), "m-1");
    EXPECT_EQ(at(named, {"_attributes", "type"}), "a-h-G");
    // The name and the remarks hold ampersands, quotes and angle brackets, which have a meaning in
    // XML. They must be escaped when written and come back unchanged.
    EXPECT_EQ(at(named, {"detail", "contact", "_attributes", "callsign"}), "Hut & \"Shed\"");
    EXPECT_EQ(at(named, {"detail", "remarks", "_text"}), "bring <rope> & 'tea'");
    EXPECT_DOUBLE_EQ(at(named, {"point", "_attributes", "lat"}).toDouble(), -33.8688197);
    EXPECT_DOUBLE_EQ(at(named, {"point", "_attributes", "lon"}).toDouble(), 151.2092955);
    const QDateTime t2 = QDateTime::fromString(at(named, {"_attributes", "time"}).toString(), Qt::ISODate);
    const QDateTime s2 = QDateTime::fromString(at(named, {"_attributes", "stale"}).toString(), Qt::ISODate);
    // The script asked for 90 seconds, and 89 or 91 are accepted too.
    EXPECT_NEAR(t2.secsTo(s2), 90, 1);
}

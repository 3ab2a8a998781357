// The overview page against the stand-in: its two requests, the texts of
// its six status sections and the emergencies with their go-to.
#include "app/server/ServerValueText.h"
#include "app/server/ui/ServerPageFactories.h"
#include "tests/app/server/ServerPagesFixture.h"

using namespace vesk::app::server;
using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

// Each test gets a freshly built page, and the fixture keeps raw pointers into it, found by object
// name, so renaming "OverviewStatus" or "OverviewEmergencies" in the page breaks every test here.
// The pointers belong to the page and die with it. The usual order in a test is to script the
// answers, call mark() so that requests are counted from there, refresh, and wait before reading
// any widget.
class OverviewPageTest : public ServerPagesTest {
protected:
    void SetUp() override
    {
        ServerPagesTest::SetUp();
        signInQuietly();
        page.reset(makeServerPage(QStringLiteral("overview"), &session, hooks()));
        ASSERT_TRUE(page);
        tree = page->findChild<QTreeWidget *>(QStringLiteral("OverviewStatus"));
        alerts = page->findChild<ServerTable *>(QStringLiteral("OverviewEmergencies"));
        // The tests use both pointers without checking them; a fatal failure here makes GoogleTest
        // skip the test body.
        ASSERT_TRUE(tree && alerts);
    }

    // "Section/Label" -> value of the tree as it stands.
    std::map<QString, QString> values() const
    {
        // The key is made of the visible texts, so two rows with the same label in one section
        // would collapse into the later one.
        std::map<QString, QString> out;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *section = tree->topLevelItem(i);
            for (int j = 0; j < section->childCount(); ++j)
                out[section->text(0) + QLatin1Char('/') + section->child(j)->text(0)] = section->child(j)->text(1);
        }
        return out;
    }
    QStringList sectionTitles() const
    {
        QStringList t;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            t << tree->topLevelItem(i)->text(0);
        return t;
    }
    // Refreshes and waits until the given number of further requests has gone out and the tree
    // holds its six sections. The second wait passes at once if the tree was already full, so a
    // test that refreshes again for new values has to clear the tree first or wait for something
    // else.
    bool refreshed(int replies)
    {
        // The count is taken before the refresh because waitForSent wants the total since mark(),
        // not the increase.
        const size_t before = sentSince().size();
        page->refresh();
        return waitForSent(before + replies) && waitUntil([&] { return tree->topLevelItemCount() == 6; });
    }

    QTreeWidget *tree = nullptr;
    ServerTable *alerts = nullptr;
};

TEST_F(OverviewPageTest, AsksForStatusAndEmergenciesOnlyWhenRefreshed)
{
    answer(QStringLiteral("/api/status"), "{}");
    answer(QStringLiteral("/api/emergencies"), "[]");
    mark();
    // Lets pending events run, so a request queued for the event loop would be seen as well.
    QTest::qWait(0);
    EXPECT_TRUE(sentSince().empty()) << "nothing is fetched while the page is built";
    page->refresh();
    ASSERT_TRUE(waitForSent(2));
    // isVisibleTo asks whether the label would show if the page were shown, so the check also
    // works for a page that is not on screen.
    ASSERT_TRUE(waitUntil([&] { return tree->topLevelItemCount() == 6 && alerts->emptyLabel->isVisibleTo(page.get()); }));
    const std::vector<SentRequest> expected = {
        {"GET", "/api/status", ""},
        {"GET", "/api/emergencies", ""},
    };
    // Both sides are sorted because the order of the two requests does not matter.
    EXPECT_EQ(sorted(sentSince()), sorted(expected));
    EXPECT_EQ(alerts->emptyLabel->text(), QStringLiteral("No emergency alert is active."));

    // The refresh button asks again.
    button(QStringLiteral("Refresh"))->click();
    ASSERT_TRUE(waitForSent(4));
    // There was no new mark(), so entries 0 and 1 are still the first refresh and 2 and 3 belong
    // to the button.
    EXPECT_EQ(sorted({sentSince()[2], sentSince()[3]}), sorted(expected));
}

TEST_F(OverviewPageTest, StatusSectionsShowTheServersNumbers)
{
    // Relative to now, so the expiry lies ahead whenever the test runs. The same string goes into
    // the reply and into the expected text.
    const QString future = QDateTime::currentDateTimeUtc().addDays(400).toString(Qt::ISODate);
    // The reply mixes ordinary values with edge cases: a fractional uptime, a count too large for
    // plain digits, an empty folder, a zero mission count and ports of several wrong kinds. The
    // server certificate's expiry and the protocol setting are left out on purpose to get a dash.
    server.script(QStringLiteral("/api/status"), Answer{200, QStringLiteral(R"({
        "name": "TAK East", "version": "3.1.0", "address": "tak.example", "hostname": "srv1", "os": "linux",
        "arch": "amd64", "uptimeSeconds": 5400.7, "fips": false, "clients": 5,
        "clientsByKind": {"iTAK": 2, "ATAK": 3}, "users": 12, "devices": 40, "missions": 0, "files": 2,
        "filesBytes": 1536, "videos": 1, "events": 123456, "delivered": 1e15, "bytesOut": 5368709120,
        "rateDropped": 0.5, "emergencies": 1, "pendingChats": 3, "historyDays": 30, "historyBytes": 10240,
        "memoryBytes": 1023, "dataDir": "", "caSubject": "CN=Team CA", "caFingerprint": "AA:BB",
        "caExpires": "%1", "serverNames": ["tak.example", "10.0.0.2"],
        "ports": {"tlsPort": 8089, "httpPort": 0, "webPort": 8443, "udpPort": -1, "apiPort": "8080",
                  "sslPort": 8089.5},
        "allowAnonymous": true})")
                                                                 .arg(future)
                                                                 .toUtf8()});
    answer(QStringLiteral("/api/emergencies"), "[]");
    mark();
    ASSERT_TRUE(refreshed(2));
    EXPECT_EQ(sectionTitles(), (QStringList{"Server", "Traffic", "Storage", "Certificates", "Ports", "Access"}));
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        EXPECT_TRUE(tree->topLevelItem(i)->isExpanded());
        EXPECT_EQ(tree->topLevelItem(i)->font(0).weight(), QFont::Bold);
    }
    const auto v = values();
    // Sizes step by 1024: 1536 gives 1.5 KB, 10240 gives 10 KB, 5368709120 is 5 x 1024^3 and gives
    // 5.0 GB, while 1023 stays in bytes. The uptime of 5400.7 s is 90 minutes, with the rest
    // dropped. A count of 0 is shown as "0", but an empty text becomes a dash.
    const std::pair<const char *, QString> cases[] = {
        {"Server/Name", "TAK East"},
        {"Server/Computer", QStringLiteral("srv1 \u00b7 linux/amd64")},
        {"Server/Running for", "1 h 30 min"},
        {"Server/FIPS mode", "No"},
        {"Traffic/Connected", "5 (3 ATAK, 2 iTAK)"},
        {"Traffic/Missions", "0"},
        {"Traffic/Files", QStringLiteral("2 \u00b7 1.5 KB")},
        {"Traffic/Messages in", "123456"},
        {"Traffic/Messages delivered", "1000000000000000.00"},
        {"Traffic/Sent", "5.0 GB"},
        {"Traffic/Dropped by rate limits", "0.50"},
        {"Traffic/Chats waiting for delivery", "3"},
        {"Storage/History", "10 KB over 30 days"},
        {"Storage/Memory", "1023 B"},
        {"Storage/Data folder", QStringLiteral("\u2014")},
        {"Certificates/Authority", "CN=Team CA"},
        {"Certificates/Authority expires", jsonTimeText(QJsonValue(future))},
        {"Certificates/Server certificate expires", QStringLiteral("\u2014")},
        {"Certificates/Names", "tak.example, 10.0.0.2"},
        {"Access/Anonymous TAK connections", "Yes"},
        {"Access/TAK protocol version 1", QStringLiteral("\u2014")},
    };
    for (const auto &[key, expected] : cases) {
        // Checked first because at() throws on a missing key and would not name the row.
        ASSERT_TRUE(v.count(QString::fromUtf8(key))) << key;
        EXPECT_EQ(v.at(QString::fromUtf8(key)), expected) << key;
    }
    // The expected expiry above comes from jsonTimeText itself; this line pins a part of the text
    // without its help.
    EXPECT_TRUE(v.at(QStringLiteral("Certificates/Authority expires")).endsWith(QStringLiteral(")")));
    // Ports above 0 only, in key order, labelled by humanizeKey.
    const QTreeWidgetItem *ports = tree->topLevelItem(4);
    // The text "8080" and the fraction 8089.5 are left out along with 0 and -1, so two of the six
    // members remain. The assertion also guards the child(1) calls below.
    ASSERT_EQ(ports->childCount(), 2);
    EXPECT_EQ(ports->child(0)->text(0), humanizeKey(QStringLiteral("tlsPort")));
    EXPECT_EQ(ports->child(0)->text(1), QStringLiteral("8089"));
    EXPECT_EQ(ports->child(1)->text(0), humanizeKey(QStringLiteral("webPort")));
    EXPECT_EQ(ports->child(1)->text(1), QStringLiteral("8443"));
    EXPECT_EQ(ports->child(1)->toolTip(1), QStringLiteral("8443"));
}

TEST_F(OverviewPageTest, MissingOrWronglyTypedMembersShowDashes)
{
    const QString dash = QStringLiteral("\u2014");
    // Text columns take what they can: the number 7 shows as "7", ["x"] as "x", {} as "{}", and
    // null as a dash. Sizes and durations need real JSON numbers, so "1536" counts as 0 B and "90"
    // as 0 s. Kinds that are empty or no object add no brackets after the client count. An uptime
    // of 1e300 must show the same text as 1e15 seconds.
    const struct {
        const char *what;
        const char *reply;
        QString computer, connected, files, running, history;
    } cases[] = {
        {"no members", "{}", dash + " \u00b7 " + dash + "/" + dash, dash, dash + " \u00b7 0 B", "0 s",
         "0 B over " + dash + " days"},
        {"an array, not an object", "[1, 2]", dash + " \u00b7 " + dash + "/" + dash, dash, dash + " \u00b7 0 B", "0 s",
         "0 B over " + dash + " days"},
        {"wrong types", R"({"hostname": 7, "os": ["x"], "arch": null, "clients": "5", "clientsByKind": [1, 2],
           "files": {}, "filesBytes": "1536", "uptimeSeconds": "90", "historyBytes": true, "ports": "8089"})",
         "7 \u00b7 x/" + dash, "5", "{} \u00b7 0 B", "0 s", "0 B over " + dash + " days"},
        {"empty kinds, huge uptime", R"({"clients": 5, "clientsByKind": {}, "uptimeSeconds": 1e300})",
         dash + " \u00b7 " + dash + "/" + dash, "5", dash + " \u00b7 0 B", formatDuration(qint64(1e15)),
         "0 B over " + dash + " days"},
    };
    answer(QStringLiteral("/api/emergencies"), "[]");
    for (const auto &c : cases) {
        answer(QStringLiteral("/api/status"), c.reply);
        // Without this, refreshed() would be satisfied by the six sections of the previous row and
        // the old values would be compared.
        tree->clear();
        mark();
        ASSERT_TRUE(refreshed(2)) << c.what;
        const auto v = values();
        EXPECT_EQ(v.at(QStringLiteral("Server/Computer")), c.computer) << c.what;
        EXPECT_EQ(v.at(QStringLiteral("Traffic/Connected")), c.connected) << c.what;
        EXPECT_EQ(v.at(QStringLiteral("Traffic/Files")), c.files) << c.what;
        EXPECT_EQ(v.at(QStringLiteral("Server/Running for")), c.running) << c.what;
        EXPECT_EQ(v.at(QStringLiteral("Storage/History")), c.history) << c.what;
        EXPECT_EQ(tree->topLevelItem(4)->text(0), QStringLiteral("Ports")) << c.what;
        // The section stays even when "ports" is absent or no object, which keeps index 4 valid.
        EXPECT_EQ(tree->topLevelItem(4)->childCount(), 0) << c.what;
    }
}

TEST_F(OverviewPageTest, AFailedStatusKeepsTheTreeWhileTheAlertsUpdate)
{
    answer(QStringLiteral("/api/status"), R"({"name": "TAK East"})");
    answer(QStringLiteral("/api/emergencies"), "[]");
    mark();
    // Fills the tree first, so that there is something for the failed reply to leave alone.
    ASSERT_TRUE(refreshed(2));
    // The failure answers last, so no good reply clears its text afterwards.
    server.script(QStringLiteral("/api/status"), Answer{500, R"({"error": "database locked"})", "application/json", 600});
    answer(QStringLiteral("/api/emergencies"), R"([{"uid": "e1", "callsign": "Medic 2", "type": "911"}])");
    page->refresh();
    // The two replies arrive separately, so both effects are awaited. refreshed() would not do
    // here, since the tree is still full from the first round.
    ASSERT_TRUE(waitUntil([&] { return alerts->table->topLevelItemCount() == 1 && statusIsError(); }));
    EXPECT_EQ(values().at(QStringLiteral("Server/Name")), QStringLiteral("TAK East"));
    // The server's own error text is shown, with its first letter raised.
    EXPECT_EQ(status(), QStringLiteral("Database locked"));
    EXPECT_EQ(alerts->table->topLevelItem(0)->text(0), QStringLiteral("Medic 2"));
}

TEST_F(OverviewPageTest, DoubleClickingAnAlertGoesToItsPosition)
{
    answer(QStringLiteral("/api/status"), "{}");
    answer(QStringLiteral("/api/emergencies"), R"([
        {"uid": "a", "callsign": "Alpha", "type": "911", "time": "2024-01-01T00:00:00Z", "lat": 48.5, "lon": -7.25},
        {"uid": "b", "callsign": 12, "type": "ring", "lat": 0, "lon": 0},
        {"uid": "c", "callsign": "Charlie", "type": "911"},
        {"uid": "d", "callsign": "Delta", "type": "911", "lat": "48.5", "lon": "7"},
        "not an object"])");
    mark();
    ASSERT_TRUE(refreshed(2));
    // Five entries give five rows; even the plain string takes one.
    ASSERT_TRUE(waitUntil([&] { return alerts->table->topLevelItemCount() == 5; }));
    EXPECT_FALSE(alerts->emptyLabel->isVisibleTo(page.get()));
    std::map<QString, std::vector<std::pair<double, double>>> flown;
    for (int i = 0; i < alerts->table->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = alerts->table->topLevelItem(i);
        // A real double click also makes the row current; emitting the signal alone does not.
        alerts->table->setCurrentItem(item);
        // Emptied for each row, so that a position is credited to the row that caused it.
        log.goTo.clear();
        emit alerts->table->itemDoubleClicked(item, 0);
        flown[item->text(0) + QLatin1Char('|') + item->text(1)] = log.goTo;
    }
    using P = std::vector<std::pair<double, double>>;
    EXPECT_EQ(flown[QStringLiteral("Alpha|911")], (P{{48.5, -7.25}}));
    EXPECT_EQ(flown[QStringLiteral("|ring")], (P{{0.0, 0.0}})) << "a callsign that is no text shows empty; 0, 0 is a position";
    EXPECT_EQ(flown[QStringLiteral("Charlie|911")], P{}) << "no position: the view stays";
    EXPECT_EQ(flown[QStringLiteral("Delta|911")], P{}) << "positions that are no numbers: the view stays";
    EXPECT_EQ(sentSince().size(), 2u) << "an alert sends nothing to the server";

    // A reply that is no array empties the table.
    answer(QStringLiteral("/api/emergencies"), R"({"items": []})");
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return alerts->table->topLevelItemCount() == 0; }));
    EXPECT_TRUE(alerts->emptyLabel->isVisibleTo(page.get()));
}

TEST_F(OverviewPageTest, NoGoToHookDoesNothing)
{
    // This destroys the fixture's first page, so alerts is looked up again and tree, which pointed
    // into the old page, is not used in this test.
    page.reset(makeServerPage(QStringLiteral("overview"), &session, ServerHooks{}));
    alerts = page->findChild<ServerTable *>(QStringLiteral("OverviewEmergencies"));
    answer(QStringLiteral("/api/emergencies"), R"([{"uid": "a", "callsign": "Alpha", "lat": 1, "lon": 2}])");
    answer(QStringLiteral("/api/status"), "{}");
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return alerts->table->topLevelItemCount() == 1; }));
    alerts->table->setCurrentItem(alerts->table->topLevelItem(0));
    // The alert has a valid position, so the absent hook is the only reason for nothing to happen.
    emit alerts->table->itemDoubleClicked(alerts->table->topLevelItem(0), 0);
    EXPECT_TRUE(log.goTo.empty());
}

} // namespace

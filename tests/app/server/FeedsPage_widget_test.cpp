// The data feeds page against the stand-in: its two lists, the built-in
// guard, the deletion through the encoded name on the other path, and what
// a user sees.
#include "tests/app/server/DataPagesFixture.h"

using namespace vesk::app::server::ui;
using namespace vesk::test;

namespace {

// Each row takes a different branch of the deletion. Only the boolean true counts as built in; a
// missing flag and the string "true" do not. The last row has no name, so there is nothing to
// address. The space, slash and question mark in the second name exercise the path encoding.
const char kFeeds[] = R"([
  {"name": "ADS-B", "type": "adsb", "enabled": true, "messages": 1200, "builtIn": true},
  {"name": "ships a/b?", "type": "ais", "enabled": false, "messages": 3},
  {"name": "weird", "builtIn": "true"},
  {"type": "no name"}
])";

class FeedsPageTest : public DataPagesTest {};

TEST_F(FeedsPageTest, ListsGuardAndDeletion)
{
    ServerListPage *list = open("feeds", true);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->tables.size(), 2u);
    QStringList sections;
    for (QLabel *l : page->findChildren<QLabel *>())
        if (l->property("role") == QStringLiteral("section"))
            sections << l->text();
    EXPECT_EQ(sections, (QStringList{"DATA FEEDS", "BUILT-IN FEEDS"}));
    ServerTable *feeds = list->tables[0];
    ServerTable *builtIn = list->tables[1];
    EXPECT_EQ(headers(feeds), (QStringList{"Name", "Kind", "On", "Messages", "Built in"}));
    EXPECT_EQ(headers(builtIn), (QStringList{"Feed", "On", "Items", "Last fetch"}));

    // Both lists on one refresh; empty ones show the default text.
    server.script(QStringLiteral("/api/datafeeds"), Answer{200, "[]"});
    server.script(QStringLiteral("/api/feeds"), Answer{200, "[]"});
    list->refresh();
    // isVisibleTo() asks whether the label would show if the page did, so the check does not
    // depend on the page being on screen.
    ASSERT_TRUE(
        waitUntil([&] { return builtIn->emptyLabel->isVisibleTo(page.get()) && feeds->emptyLabel->isVisibleTo(page.get()); }));
    EXPECT_EQ(builtIn->emptyLabel->text(), QStringLiteral("Nothing here yet."));
    EXPECT_EQ(feeds->emptyLabel->text(), QStringLiteral("Nothing here yet."));
    // Sorted before comparing, so the test does not fix which of the two lists is asked for first.
    EXPECT_EQ(sorted(sentSince()), (std::vector<SentRequest>{{"GET", "/api/datafeeds", ""}, {"GET", "/api/feeds", ""}}));

    // Scripted before load(), whose refresh fetches this list as well. The year 1 time is a zero
    // value and must read "never", not a date.
    server.script(QStringLiteral("/api/feeds"),
                  Answer{200, R"([{"name": "aircraft", "enabled": true, "items": 40, "lastRun": "0001-01-01T00:00:00Z"}])"});
    load(list, 0, QStringLiteral("/api/datafeeds"), kFeeds, 4);
    // load() is told only about the first table, so the second needs its own wait before its row
    // is read.
    ASSERT_TRUE(waitUntil([&] { return builtIn->table->topLevelItemCount() == 1; }));
    EXPECT_EQ(rowTexts(builtIn, QStringLiteral("aircraft")), (QStringList{"aircraft", "Yes", "40", "never"}));
    EXPECT_EQ(rowTexts(feeds, QStringLiteral("ADS-B")), (QStringList{"ADS-B", "adsb", "Yes", "1200", "Yes"}));
    mark();

    // Built in: the settings message as an error, nothing asked or sent.
    select(feeds, QStringLiteral("ADS-B"));
    trigger(0, QStringLiteral("Delete"));
    // A request that must not happen gives no signal to wait for, so the test allows a fixed time
    // and then looks.
    QTest::qWait(60);
    EXPECT_EQ(status(), QStringLiteral("Built-in feeds are turned on and off in Settings."));
    EXPECT_TRUE(statusIsError());
    EXPECT_TRUE(titles.isEmpty());
    EXPECT_TRUE(sentSince().empty());

    // Not built in (missing, or a string): asked, deleted on the /Marti/
    // path, both lists again. No: nothing.
    const std::pair<const char *, QByteArray> deletions[] = {{"ships a/b?", "/Marti/api/datafeeds/ships%20a%2Fb%3F"},
                                                             {"weird", "/Marti/api/datafeeds/weird"}};
    // The space becomes %20, the slash %2F and the question mark %3F. Left bare, the slash would
    // add a path segment and the question mark would start a query.
    for (const auto &[name, path] : deletions) {
        SCOPED_TRACE(name);
        select(feeds, QString::fromUtf8(name));
        // The answer has to be queued before the trigger, because the trigger is what opens the
        // question.
        handlers.push_back(no());
        mark();
        trigger(0, QStringLiteral("Delete"));
        QTest::qWait(40);
        EXPECT_TRUE(sentSince().empty());
        EXPECT_EQ(lastQuestion, QStringLiteral("Delete the data feed %1?").arg(QString::fromUtf8(name)));
        handlers.push_back(yes());
        server.script(QStringLiteral("DELETE ") + QString::fromLatin1(path), Answer{204, {}});
        trigger(0, QStringLiteral("Delete"));
        const auto sent = settle(3);
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0], (SentRequest{"DELETE", path, ""}));
        // The DELETE must come first, but the two reloads after it may arrive in either order.
        EXPECT_EQ(sorted({sent[1], sent[2]}),
                  (std::vector<SentRequest>{{"GET", "/api/datafeeds", ""}, {"GET", "/api/feeds", ""}}));
        EXPECT_EQ(status(), QString()) << "the guard's message cleared by the next good request";
    }

    // No name: nothing. A refused deletion: the error, no reload.
    select(feeds, QStringLiteral("\u2014"));
    mark();
    trigger(0, QStringLiteral("Delete"));
    QTest::qWait(40);
    EXPECT_TRUE(sentSince().empty());
    select(feeds, QStringLiteral("weird"));
    handlers.push_back(yes());
    // The error text reaches the status line with its first letter raised, "busy" as "Busy". One
    // settled request means that neither list was fetched again.
    server.script(QStringLiteral("DELETE /Marti/api/datafeeds/weird"), Answer{500, R"({"error": "busy"})"});
    trigger(0, QStringLiteral("Delete"));
    EXPECT_EQ(settle(1).size(), 1u);
    EXPECT_EQ(status(), QStringLiteral("Busy"));
}

TEST_F(FeedsPageTest, AUserSeesTheListsOnly)
{
    ASSERT_TRUE(open("feeds", false));
    EXPECT_FALSE(shown(0, QStringLiteral("Delete")));
    auto *list = static_cast<ServerListPage *>(page.get());
    // The Delete entry still exists for a user and is merely not shown, hence one entry and not
    // zero.
    EXPECT_EQ(list->actionEntries.size(), 1u) << "the built-in feeds have no action";
}

} // namespace

// What waits between the TAK server link's thread and the window's: each
// uid's positions folded into its newest record, every other event kept in
// its place, the checks' refusals counted, the bounds' drops counted with
// the older positions first, the plugins' bytes only while wanted; and
// both threads busy at once.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/team/FoldedInbox.h"
#include "links/cot/CotEvent.h"
#include "links/cot/CotTime.h"
#include "links/cot/CotWriter.h"
#include "tests/app/team/TeamFakes.h"

using vesk::app::team::FoldedInbox;
using vesk::app::test::routeEvent;
namespace cot = vesk::links::cot;

namespace {

constexpr qint64 kNow = 1'700'000'000'000;

std::string position(const std::string &uid, double lat)
{
    cot::SelfReport r;
    r.uid = uid;
    r.callsign = uid + "-call";
    r.lat = lat;
    r.lon = 7.5;
    return cot::writeSelf(r, kNow);
}

std::string chat(const std::string &id, const std::string &text)
{
    cot::OutgoingChat c;
    c.senderUid = "ANDROID-7";
    c.senderCallsign = "Bo";
    c.text = text;
    return cot::writeChat(c, kNow, id);
}

// A report dated a day before the receipt: not live.
std::string oldReport(const std::string &uid, const std::string &type)
{
    const qint64 then = kNow - 2 * 24 * 3600 * 1000LL;
    const std::string time = cot::formatTime(then);
    return "<event version=\"2.0\" uid=\"" + uid + "\" type=\"" + type + "\" how=\"m-g\" time=\"" + time + "\" start=\"" +
           time + "\" stale=\"" + cot::formatTime(then + 60000) +
           "\"><point lat=\"46\" lon=\"7\" hae=\"0\" ce=\"9\" le=\"9\"/><detail><contact callsign=\"Old\"/></detail></event>";
}

void put(FoldedInbox &inbox, const std::string &xml)
{
    bool offEarth = false;
    auto event = cot::parse(xml, kNow, offEarth);
    inbox.put(QByteArray::fromStdString(xml), std::move(event), offEarth);
}

// One taken item as a line: "P uid lat ×events" for a contact record,
// "C text" for a chat, "D uid" for a drawing or a delete, "E" else.
std::string describe(const FoldedInbox::Item &item)
{
    if (item.contact)
        return "P " + item.contact->uid.toStdString() + " " + std::to_string(int(item.contact->latitude)) + " x" +
               std::to_string(item.events) + (item.contact->isStale ? " stale" : "");
    if (!item.event)
        return "?";
    if (const auto *c = std::get_if<cot::Chat>(&*item.event))
        return "C " + c->text;
    if (const auto *d = std::get_if<cot::Detection>(&*item.event))
        return "D " + d->uid;
    if (const auto *del = std::get_if<cot::Delete>(&*item.event))
        return "X " + del->uid;
    return "E";
}

std::vector<std::string> takeAll(FoldedInbox &inbox, std::size_t maxItems = 1000)
{
    std::vector<std::string> lines;
    for (;;) {
        FoldedInbox::Taken taken = inbox.take(maxItems);
        for (const auto &item : taken.items)
            lines.push_back(describe(item));
        if (!taken.more)
            return lines;
    }
}

TEST(FoldedInbox, FoldsPositionsAndKeepsEveryOtherEventInItsPlace)
{
    const struct Case {
        const char *name;
        std::vector<std::string> events;
        std::vector<std::string> taken;
    } cases[] = {
        {"positions of many uids, one record each in the order heard",
         {position("A", 10), position("B", 20), position("C", 30)},
         {"P A 10 x1", "P B 20 x1", "P C 30 x1"}},
        {"repeats of one uid between two takes keep the newest, in the first one's place",
         {position("A", 10), position("B", 20), position("A", 11), position("A", 12)},
         {"P A 12 x3", "P B 20 x1"}},
        {"chats keep their order, and a position after one waits behind it",
         {position("A", 10), chat("m1", "one"), position("A", 11), chat("m2", "two"), chat("m3", "three")},
         {"P A 10 x1", "C one", "P A 11 x1", "C two", "C three"}},
        {"a drawing of a uid between its positions stays between them",
         {position("A", 10), routeEvent("A", kNow), position("A", 11)},
         {"P A 10 x1", "D A", "P A 11 x1"}},
        {"a delete is a barrier too",
         {position("A", 10), cot::writeDelete("A", kNow, ""), position("A", 11), position("A", 12)},
         {"P A 10 x1", "X A", "P A 12 x2"}},
        {"a team member's report that is not live is stored grey, any other not at all",
         {oldReport("T", "a-f-G-U-C"), oldReport("H", "a-h-G")},
         {"P T 46 x1 stale"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FoldedInbox inbox;
        for (const std::string &xml : c.events)
            put(inbox, xml);
        EXPECT_EQ(takeAll(inbox), c.taken);
    }
}

TEST(FoldedInbox, ARecordTakenIsNotFoldedIntoAgain)
{
    // A take in slices: what was taken is gone, and a uid heard again after
    // it waits anew (its old place is not written to).
    FoldedInbox inbox;
    for (const char *uid : {"A", "B", "C"})
        put(inbox, position(uid, 10));
    FoldedInbox::Taken first = inbox.take(2);
    ASSERT_EQ(first.items.size(), 2u);
    EXPECT_TRUE(first.more);
    put(inbox, position("A", 20));
    put(inbox, position("C", 21));
    EXPECT_EQ(takeAll(inbox), (std::vector<std::string>{"P C 21 x2", "P A 20 x1"}));
    EXPECT_EQ(describe(first.items[0]), "P A 10 x1") << "the taken record kept what it had";
    EXPECT_EQ(inbox.waiting(), 0u);
    EXPECT_EQ(inbox.folded(), 1u);

    // Many uids heard and taken in turn (their marks let go on the way):
    // each one heard again still folds while it waits.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5000; ++i)
            put(inbox, position("R" + std::to_string(i), 1));
        EXPECT_EQ(inbox.take(100000).items.size(), 5000u);
    }
    put(inbox, position("R7", 2));
    put(inbox, position("B", 3));
    put(inbox, position("R7", 4));
    EXPECT_EQ(takeAll(inbox), (std::vector<std::string>{"P R7 4 x2", "P B 3 x1"}));
}

TEST(FoldedInbox, RefusalsAreCountedAndSettled)
{
    FoldedInbox inbox;
    // Off the earth: no event, and the reader said so.
    inbox.put(QByteArray("<event/>"), std::nullopt, true);
    // No event and nothing to count: text that is no CoT.
    inbox.put(QByteArray("hello"), std::nullopt, false);
    put(inbox, oldReport("H", "a-h-G"));
    // A callsign that is no UTF-8.
    std::string bad = position("U", 10);
    bad.replace(bad.find("U-call"), 6, "U\xff\xfe");
    put(inbox, bad);
    FoldedInbox::Taken taken = inbox.take(100);
    EXPECT_TRUE(taken.items.empty());
    EXPECT_EQ(taken.refusals.position, 1u);
    EXPECT_EQ(taken.refusals.text, 1u);
    EXPECT_EQ(taken.refusals.notLive, 1u);
    EXPECT_EQ(taken.settled, 4u);
    EXPECT_EQ(inbox.take(100).refusals.total(), 0u) << "counted once";
}

TEST(FoldedInbox, AFullInboxDropsOlderPositionsFirstThenTheOldest)
{
    FoldedInbox::Bounds bounds;
    bounds.items = 4;
    {
        SCOPED_TRACE("an older position of a uid whose newest waits goes first");
        FoldedInbox inbox(bounds);
        for (const std::string &xml : {position("A", 10), chat("m1", "one"), position("A", 11), position("B", 20),
                                       position("C", 30)})
            put(inbox, xml);
        const FoldedInbox::Drops drops = inbox.takeDrops();
        EXPECT_EQ(drops.items, 1u);
        EXPECT_EQ(drops.olderPositions, 1u);
        EXPECT_EQ(takeAll(inbox), (std::vector<std::string>{"C one", "P A 11 x1", "P B 20 x1", "P C 30 x1"}));
    }
    {
        SCOPED_TRACE("then the oldest, with the reports folded into it");
        FoldedInbox inbox(bounds);
        for (const std::string &xml : {position("A", 10), position("A", 11), position("B", 20), position("C", 30),
                                       position("D", 40), position("E", 50)})
            put(inbox, xml);
        const FoldedInbox::Drops drops = inbox.takeDrops();
        EXPECT_EQ(drops.items, 2u) << "A's two reports";
        EXPECT_EQ(drops.olderPositions, 0u);
        EXPECT_EQ(takeAll(inbox), (std::vector<std::string>{"P B 20 x1", "P C 30 x1", "P D 40 x1", "P E 50 x1"}));
        EXPECT_EQ(inbox.takeDrops().items, 0u) << "counted once";
    }
    {
        SCOPED_TRACE("a uid swept and heard again waits anew");
        FoldedInbox inbox(bounds);
        for (const std::string &xml : {position("A", 10), chat("m1", "one"), position("A", 11), position("B", 20),
                                       position("C", 30), position("A", 12)})
            put(inbox, xml);
        // A's position behind the chat is older again once A is heard anew,
        // and goes at the next bound.
        EXPECT_EQ(takeAll(inbox), (std::vector<std::string>{"C one", "P B 20 x1", "P C 30 x1", "P A 12 x1"}));
        EXPECT_EQ(inbox.takeDrops().olderPositions, 2u);
    }
}

TEST(FoldedInbox, BytesForThePluginsOnlyWhileWanted)
{
    FoldedInbox::Bounds bounds;
    bounds.feed = 2;
    FoldedInbox inbox(bounds);
    put(inbox, position("A", 10));
    EXPECT_TRUE(inbox.take(10).feed.empty());
    inbox.setFeedWanted(true);
    // Every message, folded or refused, in the order read; the oldest go
    // past the bound.
    for (const std::string &xml : {position("A", 11), position("A", 12), std::string("hello")})
        put(inbox, xml);
    FoldedInbox::Taken taken = inbox.take(10);
    ASSERT_EQ(taken.feed.size(), 2u);
    EXPECT_TRUE(taken.feed[0].contains("lat=\"12"));
    EXPECT_EQ(taken.feed[1], QByteArray("hello"));
    EXPECT_EQ(inbox.takeDrops().feed, 1u);
    put(inbox, position("A", 13));
    inbox.setFeedWanted(false);
    EXPECT_TRUE(inbox.take(10).feed.empty()) << "what waited goes when nobody listens";
}

TEST(FoldedInbox, WakesTheOwnerOncePerTake)
{
    FoldedInbox inbox;
    int wakes = 0;
    inbox.setWake([&wakes] { ++wakes; });
    put(inbox, position("A", 10));
    put(inbox, position("B", 10));
    EXPECT_EQ(wakes, 1);
    inbox.take(1);
    put(inbox, position("C", 10));
    EXPECT_EQ(wakes, 1) << "items still waited: the owner comes back by itself";
    takeAll(inbox);
    put(inbox, position("D", 10));
    EXPECT_EQ(wakes, 2);
    inbox.clear();
    put(inbox, position("E", 10));
    EXPECT_EQ(wakes, 3);
}

TEST(FoldedInbox, BothThreadsBusy)
{
    // The link's thread puts positions of 50 uids (each uid's latitude rising)
    // with a chat every 7th event, while this thread takes in small slices:
    // every event is settled once, the chats arrive in order and complete,
    // a uid's positions never go back, and each ends at its last.
    constexpr int kUids = 50;
    constexpr int kEvents = 40000;
    std::vector<std::string> texts;
    texts.reserve(kEvents);
    std::map<std::string, double> expected;
    for (int i = 0; i < kEvents; ++i) {
        if (i % 7 == 0) {
            texts.push_back(chat("m" + std::to_string(i), std::to_string(i)));
            continue;
        }
        const std::string uid = "U" + std::to_string(i % kUids);
        expected[uid] = 1 + i / kUids * 0.001;
        texts.push_back(position(uid, expected[uid]));
    }
    FoldedInbox inbox;
    std::atomic<bool> done{false};
    std::thread link([&] {
        for (const std::string &xml : texts)
            put(inbox, xml);
        done = true;
    });
    std::uint64_t settled = 0;
    std::vector<int> chats;
    std::map<std::string, double> last;
    bool backwards = false;
    for (;;) {
        const bool finished = done.load();
        FoldedInbox::Taken taken = inbox.take(16);
        settled += taken.settled;
        for (const auto &item : taken.items) {
            settled += item.events;
            if (item.contact) {
                double &lat = last[item.contact->uid.toStdString()];
                backwards = backwards || item.contact->latitude < lat;
                lat = item.contact->latitude;
            } else if (const auto *c = std::get_if<cot::Chat>(&*item.event)) {
                chats.push_back(std::stoi(c->text));
            }
        }
        if (finished && !taken.more && taken.items.empty())
            break;
    }
    link.join();
    EXPECT_EQ(settled, std::uint64_t(kEvents));
    EXPECT_FALSE(backwards);
    ASSERT_EQ(chats.size(), std::size_t((kEvents + 6) / 7));
    for (std::size_t i = 0; i < chats.size(); ++i)
        ASSERT_EQ(chats[i], int(i * 7));
    EXPECT_EQ(last.size(), std::size_t(kUids));
    for (const auto &[uid, lat] : expected)
        EXPECT_NEAR(last[uid], lat, 1e-6) << uid;
    EXPECT_EQ(inbox.takeDrops().items, 0u);
}

} // namespace

// The queue of received messages: its two bounds drop the oldest messages,
// never the newest, and what it dropped is handed out for the log at most
// once per gap.
#include "links/cot/CotInbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vesk::links::cot::Inbox;

TEST(CotInbox, BoundsDropTheOldestAndAreLoggedOncePerGap)
{
    Inbox<std::string> byCount(3, 1000);
    for (const char *m : {"a", "b", "c", "d", "e"})
        byCount.push(m);
    ASSERT_EQ(byCount.size(), 3u);
    EXPECT_EQ(byCount.pop(), "c");
    EXPECT_EQ(byCount.bytes(), 2u);
    EXPECT_EQ(byCount.dropsToLog(1000, 10000), 2u);
    byCount.push("f");
    byCount.push("g");
    byCount.push("h");
    EXPECT_EQ(byCount.dropsToLog(5000, 10000), 0u) << "within the gap";
    EXPECT_EQ(byCount.dropsToLog(11000, 10000), 2u) << "kept for the next log";
    EXPECT_EQ(byCount.dropsToLog(30000, 10000), 0u) << "nothing new";

    // By bytes: the newest message stays even when it alone passes the bound.
    Inbox<std::string> byBytes(100, 10);
    byBytes.push(std::string(6, 'x'));
    byBytes.push(std::string(6, 'y'));
    ASSERT_EQ(byBytes.size(), 1u);
    EXPECT_EQ(byBytes.pop(), std::string(6, 'y'));
    byBytes.push(std::string(50, 'z'));
    EXPECT_EQ(byBytes.size(), 1u);
    EXPECT_EQ(byBytes.takeDropped(), 1u);
    byBytes.clear();
    EXPECT_TRUE(byBytes.empty());
    EXPECT_EQ(byBytes.bytes(), 0u);
}

TEST(CotInbox, AtABoundOlderMessagesOfAKeyGoFirstAndTheNewestOfEachStays)
{
    // Within the bound nothing goes, however many share a key.
    Inbox<std::string> queue(6, 1000);
    queue.push("a1", "A");
    queue.push("b1", "B");
    queue.push("a2", "A");
    queue.push("chat", "");
    queue.push("a3", "A");
    queue.push("b2", "B");
    EXPECT_EQ(queue.size(), 6u);
    EXPECT_EQ(queue.superseded(), 3u);
    EXPECT_EQ(queue.takeDropped(), 0u);

    // One more passes the bound: every superseded message goes at once,
    // the rest keep their order.
    queue.push("c1", "C");
    EXPECT_EQ(queue.superseded(), 0u);
    std::vector<std::string> order;
    while (!queue.empty())
        order.push_back(queue.pop());
    EXPECT_EQ(order, (std::vector<std::string>{"chat", "a3", "b2", "c1"}));
    EXPECT_EQ(queue.bytes(), 0u);
    EXPECT_EQ(queue.dropsToLog(1000, 10000), 3u);
    EXPECT_EQ(queue.loggedSuperseded(), 3u);

    // Nothing superseded: the oldest go, and count as such.
    Inbox<std::string> distinct(3, 1000);
    for (const char *uid : {"A", "B", "C", "D", "E"})
        distinct.push(std::string("pos-") + uid, uid);
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_EQ(distinct.pop(), "pos-C");
    EXPECT_EQ(distinct.dropsToLog(1000, 10000), 2u);
    EXPECT_EQ(distinct.loggedSuperseded(), 0u);

    // A message handed out while a newer one of its key waits frees
    // nothing; the newer still supersedes nothing once the older is gone,
    // and a later one supersedes it in turn.
    Inbox<std::string> drained(2, 1000);
    drained.push("x1", "X");
    drained.push("x2", "X");
    EXPECT_EQ(drained.pop(), "x1");
    EXPECT_EQ(drained.superseded(), 0u);
    drained.push("y1", "Y");
    drained.push("x3", "X");
    EXPECT_EQ(drained.size(), 2u);
    EXPECT_EQ(drained.pop(), "y1");
    EXPECT_EQ(drained.pop(), "x3");
    EXPECT_EQ(drained.takeDropped(), 1u);
}

// Floods past the count bound: of one uid, of many, and positions mixed
// with chat (no key). The older positions of a uid whose newest waits go
// first, the newest of each stays while any older one is left to drop,
// and the counts handed to the log are the true ones.
TEST(CotInbox, FloodsDropOlderPositionsFirstAndCountWhatWent)
{
    struct Message {
        const char *text;
        const char *key; // "" for chat
    };
    struct Case {
        const char *name;
        std::size_t bound;
        std::vector<Message> pushed;
        std::vector<std::string> left;
        std::uint64_t dropped;
        std::uint64_t superseded;
    };
    const Case cases[] = {
        {"one uid",
         4,
         {{"a1", "A"},
          {"a2", "A"},
          {"a3", "A"},
          {"a4", "A"},
          {"a5", "A"},
          {"a6", "A"},
          {"a7", "A"},
          {"a8", "A"},
          {"a9", "A"},
          {"a10", "A"}},
         {"a9", "a10"},
         8,
         8},
        {"many uids",
         4,
         {{"a1", "A"}, {"b1", "B"}, {"c1", "C"}, {"d1", "D"}, {"a2", "A"}, {"b2", "B"}, {"e1", "E"}},
         {"d1", "a2", "b2", "e1"},
         3,
         2},
        {"chat among positions",
         4,
         {{"chat1", ""}, {"a1", "A"}, {"chat2", ""}, {"a2", "A"}, {"chat3", ""}, {"chat4", ""}},
         {"chat2", "a2", "chat3", "chat4"},
         2,
         1},
        {"positions behind chat",
         3,
         {{"chat1", ""}, {"chat2", ""}, {"chat3", ""}, {"a1", "A"}, {"a2", "A"}},
         {"chat2", "chat3", "a2"},
         2,
         1},
        {"within the bound", 8, {{"a1", "A"}, {"a2", "A"}, {"chat1", ""}, {"a3", "A"}}, {"a1", "a2", "chat1", "a3"}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Inbox<std::string> queue(c.bound, 1 << 20);
        for (const Message &m : c.pushed)
            queue.push(m.text, m.key);
        EXPECT_LE(queue.size(), c.bound);
        const std::uint64_t logged = queue.dropsToLog(1000, 10000);
        EXPECT_EQ(logged, c.dropped);
        EXPECT_EQ(logged ? queue.loggedSuperseded() : 0, c.superseded);
        EXPECT_EQ(queue.pendingLog(), 0u);
        std::vector<std::string> left;
        while (!queue.empty())
            left.push_back(queue.pop());
        EXPECT_EQ(left, c.left);
    }
}

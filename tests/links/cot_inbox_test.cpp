// The queue of received messages: its two bounds drop the oldest messages,
// never the newest, and what it dropped is handed out for the log at most
// once per gap.
#include "links/cot/CotInbox.h"

#include <gtest/gtest.h>

#include <string>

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

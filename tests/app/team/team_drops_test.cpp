// What the team's bounds and checks refused, without a widget: the counts
// taken from each table, the log lines with the true figures at most once
// per gap (what came within the gap waits for the next lines), and the
// rate limit of the notices about peers.
#include "app/team/TeamDrops.h"

#include "app/team/ChatState.h"
#include "app/team/SharedItems.h"
#include "app/team/TeamLinks.h"
#include "app/team/TeamModel.h"

#include <gtest/gtest.h>

#include <string>

using namespace vesk::app::team;

namespace {

TakContact contactOf(const QString &uid)
{
    TakContact c;
    c.uid = uid;
    c.name = uid;
    return c;
}

} // namespace

TEST(TeamDrops, EachTableAndCheckIsLoggedWithItsTrueCountOncePerGap)
{
    TeamModel model;
    ChatState chat;
    TeamLinks links;
    SharedItems items;
    TeamDrops drops;
    qint64 now = 1'700'000'000'000;

    // Nothing dropped: no line.
    drops.collect(model, chat, links, items);
    EXPECT_FALSE(drops.any());
    EXPECT_TRUE(drops.takeLines(now).isEmpty());

    // The drawing table full, uids too long, refused events, chat partners.
    for (std::size_t i = 0; i < TeamModel::kMaxObjects; ++i)
        ASSERT_TRUE(model.putObject("o" + std::to_string(i), {}));
    EXPECT_FALSE(model.putObject("one more", {}));
    EXPECT_FALSE(model.putObject("and another", {}));
    EXPECT_FALSE(model.putContact(contactOf(QString(int(TeamModel::kMaxUidBytes) + 1, QLatin1Char('u')))));
    model.countRefusal(vesk::links::cot::Refusal::Position);
    model.countRefusal(vesk::links::cot::Refusal::Position);
    model.countRefusal(vesk::links::cot::Refusal::Text);
    model.countRefusal(vesk::links::cot::Refusal::NotLive);
    for (std::size_t i = 0; i <= ChatState::kMaxPartners; ++i)
        chat.rememberPartner("P" + std::to_string(i), QStringLiteral("p"), now);
    drops.collect(model, chat, links, items);
    EXPECT_TRUE(drops.any());
    EXPECT_EQ(drops.takeLines(now),
              (QStringList{"Team: drawing table full (5000): 2 new drawings dropped",
                           "Team: chat partner table full (1000): 1 new senders not answered directly",
                           "Team: 1 events with a uid over 1024 bytes dropped",
                           "Team: 4 events refused (2 without a valid position, 1 not UTF-8, 1 not live: a time unreadable, "
                           "stale or out of range)"}));
    EXPECT_FALSE(drops.any()) << "logged counts start again from 0";

    // Within the gap the counts wait; after it they come whole.
    EXPECT_FALSE(model.putObject("third", {}));
    model.countRefusal(vesk::links::cot::Refusal::NotLive);
    drops.collect(model, chat, links, items);
    EXPECT_TRUE(drops.takeLines(now + TeamModel::kDropLogGapMs - 1).isEmpty());
    EXPECT_FALSE(model.putObject("fourth", {}));
    drops.collect(model, chat, links, items);
    EXPECT_EQ(drops.takeLines(now + TeamModel::kDropLogGapMs),
              (QStringList{"Team: drawing table full (5000): 2 new drawings dropped",
                           "Team: 1 events refused (0 without a valid position, 0 not UTF-8, 1 not live: a time unreadable, "
                           "stale or out of range)"}));
    EXPECT_EQ(model.objects().size(), TeamModel::kMaxObjects);
}

TEST(TeamDrops, NoticesAreLimitedPerWindowAndTheRestCounted)
{
    TeamModel model;
    ChatState chat;
    TeamLinks links;
    SharedItems items;
    TeamDrops drops;
    const qint64 start = 1'700'000'000'000;
    int shown = 0;
    for (int i = 0; i < TeamDrops::kNoticesPerWindow + 3; ++i)
        shown += drops.noticeAllowed(start + i) ? 1 : 0;
    EXPECT_EQ(shown, TeamDrops::kNoticesPerWindow);
    // A new window opens once the last has passed, and when the clock went
    // back.
    EXPECT_TRUE(drops.noticeAllowed(start + TeamDrops::kNoticeWindowMs));
    EXPECT_TRUE(drops.noticeAllowed(start - 1));
    drops.collect(model, chat, links, items);
    EXPECT_EQ(drops.takeLines(start + TeamDrops::kNoticeWindowMs),
              QStringList{"Team: notifications limited to 10 per 10 s: 3 dropped"});
}

// The team chat's model: the repeat filter over the last ids, the bounded
// table of direct chat partners (the hour-old leave first, a full table
// refuses at once until one can leave), and the bounded log lines with
// those the view has not shown.
#include "app/team/ChatState.h"

#include <gtest/gtest.h>

#include <string>

using vesk::app::team::ChatState;

TEST(ChatState, RepeatsAreFilteredOverTheLastIdsOnly)
{
    ChatState chat;
    EXPECT_TRUE(chat.isNew("GeoChat.A.All Chat Rooms.1"));
    EXPECT_FALSE(chat.isNew("GeoChat.A.All Chat Rooms.1"));
    EXPECT_TRUE(chat.isNew("")) << "an empty id is always new";
    EXPECT_TRUE(chat.isNew(""));
    for (std::size_t i = 0; i < ChatState::kRecentChats - 1; ++i)
        EXPECT_TRUE(chat.isNew("filler-" + std::to_string(i)));
    EXPECT_FALSE(chat.isNew("GeoChat.A.All Chat Rooms.1")) << "still among the last ids";
    EXPECT_TRUE(chat.isNew("one more"));
    EXPECT_TRUE(chat.isNew("GeoChat.A.All Chat Rooms.1")) << "pushed out by newer ids";
    EXPECT_FALSE(chat.isNew("filler-5"));
}

TEST(ChatState, AFullPartnerTableMakesRoomOnlyFromTheHourOld)
{
    ChatState chat;
    const qint64 start = 1'700'000'000'000;
    for (std::size_t i = 0; i < ChatState::kMaxPartners; ++i)
        ASSERT_TRUE(chat.rememberPartner("ANDROID-" + std::to_string(i), QStringLiteral("C"), start + qint64(i)));
    EXPECT_TRUE(chat.rememberPartner("ANDROID-7", QStringLiteral("Seven"), start + 10)) << "a known sender is heard again";
    EXPECT_EQ(chat.partners().at("ANDROID-7").callsign, QStringLiteral("Seven"));

    // Everyone was heard within the hour: a new sender is refused, and so
    // are the next ones without another look at the table.
    EXPECT_FALSE(chat.rememberPartner("NEW-1", QStringLiteral("N"), start + 60'000));
    EXPECT_FALSE(chat.rememberPartner("NEW-2", QStringLiteral("N"), start + 61'000));
    EXPECT_EQ(chat.takeRefusedPartners(), 2u);
    EXPECT_EQ(chat.takeRefusedPartners(), 0u);
    EXPECT_EQ(chat.partners().size(), ChatState::kMaxPartners);

    // An hour after the first: the oldest has left for the new sender.
    const qint64 later = start + ChatState::kPartnerAnswerMs + 2;
    EXPECT_TRUE(chat.rememberPartner("NEW-3", QStringLiteral("Three"), later));
    EXPECT_EQ(chat.partners().count("ANDROID-0"), 0u);
    EXPECT_EQ(chat.partners().count("ANDROID-1"), 0u);
    EXPECT_EQ(chat.partners().count("ANDROID-7"), 1u) << "heard again later, so kept";
    EXPECT_EQ(chat.partners().at("NEW-3").heardMs, later);
    EXPECT_LE(chat.partners().size(), ChatState::kMaxPartners);

    chat.clearPartners();
    EXPECT_TRUE(chat.partners().empty());
    EXPECT_TRUE(chat.rememberPartner("NEW-4", QStringLiteral("Four"), later));
}

TEST(ChatState, LogLinesAreBoundedAndTheViewGetsWhatItHasNotShown)
{
    ChatState chat;
    chat.addLine(QStringLiteral("12:00  Alpha: one"));
    chat.addLine(QStringLiteral("12:01  Bravo: two"));
    ASSERT_TRUE(chat.hasNewLines());
    const auto first = chat.takeNewLines();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], QStringLiteral("12:00  Alpha: one"));
    EXPECT_EQ(first[1], QStringLiteral("12:01  Bravo: two"));
    EXPECT_FALSE(chat.hasNewLines());
    EXPECT_TRUE(chat.takeNewLines().empty());

    for (std::size_t i = 0; i < ChatState::kMaxLines + 10; ++i)
        chat.addLine(QString::number(i));
    EXPECT_EQ(chat.lines().size(), ChatState::kMaxLines);
    EXPECT_EQ(chat.lines().front(), QString::number(10));
    const auto flood = chat.takeNewLines();
    ASSERT_EQ(flood.size(), ChatState::kMaxLines);
    EXPECT_EQ(flood.back(), QString::number(ChatState::kMaxLines + 9));
}

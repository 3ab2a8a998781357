// The record of lines logged before the status bar exists: kept in order with
// their times, bounded with the oldest giving way and counted, and emptied
// when it is taken over.
#include "app/mainwindow/owners/EarlyLines.h"

#include <gtest/gtest.h>

using vesk::app::mainwindow::EarlyLines;

TEST(EarlyLines, KeepsLinesInOrderUpToTheBoundAndCountsWhatGaveWay)
{
    EarlyLines early;
    early.keep(10, QStringLiteral("first"), false);
    early.keep(20, QStringLiteral("a status"), true);
    ASSERT_EQ(early.lines().size(), 2);
    EXPECT_EQ(early.lines()[1].wallMs, 20);
    EXPECT_TRUE(early.lines()[1].status);
    EXPECT_EQ(early.dropped(), 0);

    for (int i = 0; i < EarlyLines::kMaxLines + 3; ++i)
        early.keep(100 + i, QString::number(i), false);
    ASSERT_EQ(early.lines().size(), EarlyLines::kMaxLines);
    EXPECT_EQ(early.dropped(), 5);
    // The oldest gave way: the two first lines and the first three numbers.
    EXPECT_EQ(early.lines().first().text, QStringLiteral("3"));
    EXPECT_EQ(early.lines().last().text, QString::number(EarlyLines::kMaxLines + 2));
    EXPECT_EQ(early.lines().last().wallMs, 100 + EarlyLines::kMaxLines + 2);
}

TEST(EarlyLines, TakingTheLinesLeavesTheRecordEmpty)
{
    EarlyLines early;
    for (int i = 0; i < EarlyLines::kMaxLines + 1; ++i)
        early.keep(i, QStringLiteral("line"), i % 2 == 0);
    const EarlyLines taken = early.take();
    EXPECT_EQ(taken.lines().size(), EarlyLines::kMaxLines);
    EXPECT_EQ(taken.dropped(), 1);
    EXPECT_TRUE(early.lines().isEmpty());
    EXPECT_EQ(early.dropped(), 0);
    early.keep(5, QStringLiteral("after"), false);
    EXPECT_EQ(early.lines().size(), 1);
}

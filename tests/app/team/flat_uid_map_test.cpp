// The flat uid table against an ordinary map: the same answers through
// insertions, erasures (which move later cells back into the hole), growth
// and sweeps, whatever the uids' hashes.
#include <gtest/gtest.h>

#include <QString>

#include <map>
#include <random>

#include "app/team/FlatUidMap.h"

using vesk::app::team::FlatUidMap;

TEST(FlatUidMap, AnswersAsAMapDoesThroughInsertionsErasuresAndSweeps)
{
    FlatUidMap<int> table;
    std::map<QString, int> expected;
    std::mt19937 random(11);
    // Few distinct uids, so erasures often land inside runs of cells.
    std::uniform_int_distribution<int> pick(0, 2999);
    std::uniform_int_distribution<int> action(0, 9);
    const auto check = [&](int step) {
        ASSERT_EQ(table.size(), expected.size()) << step;
        for (int i = 0; i < 3000; i += 7) {
            const QString uid = QStringLiteral("ANDROID-%1").arg(i);
            const auto found = expected.find(uid);
            const int *value = table.find(uid);
            ASSERT_EQ(value != nullptr, found != expected.end()) << step << " " << i;
            if (value)
                ASSERT_EQ(*value, found->second) << step << " " << i;
        }
    };
    for (int step = 0; step < 40000; ++step) {
        const QString uid = QStringLiteral("ANDROID-%1").arg(pick(random));
        const int a = action(random);
        if (a < 5) {
            const auto [value, made] = table.tryEmplace(uid);
            EXPECT_EQ(made, expected.count(uid) == 0) << step;
            *value = step;
            expected[uid] = step;
        } else if (a < 9) {
            EXPECT_EQ(table.erase(uid), expected.erase(uid) == 1) << step;
        } else if (step % 97 == 0) {
            // A sweep: every value below a mark goes.
            const int mark = step - 5000;
            table.eraseIf([mark](int value) { return value < mark; });
            std::erase_if(expected, [mark](const auto &entry) { return entry.second < mark; });
        }
        if (step % 4000 == 0)
            check(step);
    }
    check(-1);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.find(QStringLiteral("ANDROID-7")), nullptr);
    EXPECT_TRUE(table.tryEmplace(QStringLiteral("ANDROID-7")).second);
}

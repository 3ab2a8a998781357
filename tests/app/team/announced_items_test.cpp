#include "app/team/AnnouncedItems.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>

using vesk::app::team::AnnouncedItems;

namespace {

struct Kept {
    std::uint64_t fingerprint = 0;
    std::string itemId;
};

// The whole list against a map that keeps the last of equal tails.
void expectSameAs(const AnnouncedItems &list, const std::map<std::string, Kept> &model)
{
    ASSERT_EQ(list.size(), model.size());
    std::size_t i = 0;
    for (const auto &[tail, kept] : model) {
        const AnnouncedItems::Entry entry = list.at(i++);
        EXPECT_EQ(entry.uidTail, tail);
        EXPECT_EQ(entry.fingerprint, kept.fingerprint) << tail;
        EXPECT_EQ(entry.itemId, kept.itemId) << tail;
        const auto found = list.find(tail);
        ASSERT_TRUE(found) << tail;
        EXPECT_EQ(found->uidTail, tail);
        EXPECT_EQ(found->fingerprint, kept.fingerprint);
        EXPECT_EQ(found->itemId, kept.itemId);
    }
}

} // namespace

TEST(AnnouncedItems, EqualTailsKeepTheLastAddedAndLookupsFindExactTails)
{
    AnnouncedItems list;
    list.add("b", 2, "b");
    list.add("kq-1-2", 7, "");
    list.add("a", 1, "a");
    list.add("b", 3, "item-b"); // later: replaces the first "b"
    list.add("", 9, "empty tail");
    list.add("ab", 4, "ab");
    list.finish();
    expectSameAs(list, {{"", {9, "empty tail"}}, {"a", {1, "a"}}, {"ab", {4, "ab"}}, {"b", {3, "item-b"}}, {"kq-1-2", {7, ""}}});
    EXPECT_FALSE(list.find("kq-1"));
    EXPECT_FALSE(list.find("c"));
    EXPECT_FALSE(list.find(std::string_view("a\0", 2)));

    AnnouncedItems none;
    none.finish();
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.find(""));
}

// Many entries with repeats, texts of every length and any bytes (a NUL, a
// byte above 127) come back exactly as the last of each tail was added.
TEST(AnnouncedItems, ALargeListWithRepeatsRoundTripsExactly)
{
    std::mt19937_64 random(20261219);
    std::map<std::string, Kept> model;
    AnnouncedItems list;
    list.reserve(1000);
    for (int i = 0; i < 60000; ++i) {
        std::string tail = "kq-" + std::to_string(random() % 20000);
        if (i % 7 == 0)
            tail += std::string(std::size_t(random() % 40), char(random() % 256));
        std::string id = i % 3 == 0 ? std::string() : "id-" + std::to_string(random()) + std::string(1, '\0') + "\xff";
        const std::uint64_t fingerprint = random();
        list.add(tail, fingerprint, id);
        model[tail] = {fingerprint, id};
    }
    list.finish();
    expectSameAs(list, model);

    // A second finish after more entries keeps the same rule.
    list.add("kq-5", 55, "again");
    list.add("zz", 56, "");
    list.finish();
    model["kq-5"] = {55, "again"};
    model["zz"] = {56, ""};
    expectSameAs(list, model);
}

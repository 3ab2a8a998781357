// The sync record's decisions: which pulled versions are applied or
// deleted, which local versions and deletions are sent, and its stored form.
#include "app/account/AccountItemsState.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace vesk::app::account::accountitems;

namespace {

// Checks how a sync record decides what moves between an account and a document, without a service
// or an event loop. The merge tests hand a State pulled versions, the push tests hand it local
// items and tombstones, and both compare against exact results. The two directions meet in the
// record's known map, which holds the time and hash last agreed for an id and against which a
// change is measured. The last test pins the stored bytes and what damaged input reads back as.
// Current time is passed in as a constant, so results do not depend on when the tests run.
constexpr int64_t kNow = 1'700'000'000'000;

Remote item(const std::string &id, int64_t t) { return Remote{id, t, false, nlohmann::json{{"type", "marker"}}}; }
// A deletion carries null for its data. Since a version without an object is otherwise ignored, as
// the row with an array shows, merge has to honour the deleted flag regardless of the data.
Remote gone(const std::string &id, int64_t t) { return Remote{id, t, true, nullptr}; }

// A known id takes a pull only if it is newer than the agreed time, and a local item wins only if
// its hash differs from the known one and its time is later. With known time 5 and a pull at 10,
// an edit at 30 stays, an edit at 8 is replaced, and an unedited item at 30 is replaced too.
// Without a known entry nothing can tell an edit, so even a local time of 99 does not stop the
// pull.
TEST(AccountItemsMerge, Rows)
{
    const std::string oldJson = R"({"name":"old"})";
    const std::string newJson = R"({"name":"new"})";
    struct Row {
        const char *name;
        std::optional<Known> known;
        std::optional<Local> local;
        Remote remote;
        bool applied;
        bool deleted;
        // An applied version leaves known as it was, because merge only hands the item out. A
        // deletion is written at once, with its time, an empty hash and the dead mark, even for an
        // id never seen before.
        std::optional<Known> knownAfter;
    } rows[] = {
        {"unknown item is taken", std::nullopt, std::nullopt, item("a", 10), true, false, std::nullopt},
        {"same version skipped", Known{10, "h", false}, std::nullopt, item("a", 10), false, false, Known{10, "h", false}},
        {"older version skipped", Known{20, "h", false}, std::nullopt, item("a", 10), false, false, Known{20, "h", false}},
        {"newer version taken", Known{5, contentHash(oldJson), false}, Local{"a", oldJson, 5}, item("a", 10), true, false,
         Known{5, contentHash(oldJson), false}},
        {"local change newer than the pull wins", Known{5, contentHash(oldJson), false}, Local{"a", newJson, 30}, item("a", 10),
         false, false, Known{5, contentHash(oldJson), false}},
        {"local change older than the pull loses", Known{5, contentHash(oldJson), false}, Local{"a", newJson, 8}, item("a", 10),
         true, false, Known{5, contentHash(oldJson), false}},
        {"unchanged local newer in time still takes the pull", Known{5, contentHash(oldJson), false}, Local{"a", oldJson, 30},
         item("a", 10), true, false, Known{5, contentHash(oldJson), false}},
        {"unknown item taken over a newer local one", std::nullopt, Local{"a", newJson, 99}, item("a", 10), true, false,
         std::nullopt},
        {"deletion of an unknown id", std::nullopt, std::nullopt, gone("a", 10), false, true, Known{10, "", true}},
        {"deletion of a known item", Known{5, "h", false}, std::nullopt, gone("a", 10), false, true, Known{10, "", true}},
        {"deletion loses to a newer local change", Known{5, contentHash(oldJson), false}, Local{"a", newJson, 30}, gone("a", 10),
         false, false, Known{5, contentHash(oldJson), false}},
        {"no object, no deletion", std::nullopt, std::nullopt, Remote{"a", 10, false, nlohmann::json::array()}, false, false,
         std::nullopt},
        {"future time is still a version", Known{5, "h", false}, std::nullopt, item("a", kNow * 10), true, false,
         Known{5, "h", false}},
    };
    for (const Row &row : rows) {
        State s;
        if (row.known)
            s.known["a"] = *row.known;
        std::vector<Remote> toApply;
        std::vector<std::string> toDelete;
        s.merge(
            {row.remote}, [&](const std::string &id) -> const Local * { return row.local && id == "a" ? &*row.local : nullptr; },
            toApply, toDelete);
        EXPECT_EQ(toApply.size(), row.applied ? 1u : 0u) << row.name;
        EXPECT_EQ(toDelete.size(), row.deleted ? 1u : 0u) << row.name;
        // Asserted before the reads below, because operator[] would add a default entry for a
        // missing id.
        ASSERT_EQ(s.known.count("a"), row.knownAfter ? 1u : 0u) << row.name;
        if (row.knownAfter) {
            EXPECT_EQ(s.known["a"].updatedAt, row.knownAfter->updatedAt) << row.name;
            EXPECT_EQ(s.known["a"].hash, row.knownAfter->hash) << row.name;
            EXPECT_EQ(s.known["a"].dead, row.knownAfter->dead) << row.name;
        }
    }
}

TEST(AccountItemsMerge, KeepsReplyOrderAndDeletionsOnlyTouchKnown)
{
    State s;
    std::vector<Remote> toApply;
    std::vector<std::string> toDelete;
    // The lookup is left empty: none of the four ids has a known entry, so no local change has to
    // be weighed. Items and deletions go to separate lists, each in reply order.
    s.merge({item("b", 3), gone("c", 4), item("a", 2), gone("d", 1)}, {}, toApply, toDelete);
    ASSERT_EQ(toApply.size(), 2u);
    EXPECT_EQ(toApply[0].id, "b");
    EXPECT_EQ(toApply[1].id, "a");
    EXPECT_EQ(toDelete, (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(s.known.size(), 2u); // only the deletions
}

// The time sent is the local one, raised to one past the known time if the content changed but its
// time is behind, then cut to a minute past now. Local 100 against known 500 gives 501. With known
// at kNow + 500,000 the raised time is cut to kNow + 60,000, so the cap has the last word even
// where the result falls below the known time.
TEST(AccountItemsCollectPushes, Rows)
{
    const std::string json = R"({"name":"x"})";
    const std::string h = contentHash(json);
    // A dead entry follows another rule than a changed hash: the item goes only if it is later
    // than the agreed deletion. At 500 against 500 it stays back and is not raised to 501.
    struct Row {
        const char *name;
        std::optional<Known> known;
        int64_t localTime;
        std::optional<int64_t> sentTime; // nothing: not sent
    } rows[] = {
        {"never agreed", std::nullopt, 500, 500},
        {"never agreed at time 0 goes as 1", std::nullopt, 0, 1},
        {"an hour ahead is held to a minute", std::nullopt, kNow + 3'600'000, kNow + 60'000},
        {"agreed and unchanged", Known{500, h, false}, 900, std::nullopt},
        {"changed since, newer", Known{500, "other", false}, 900, 900},
        {"changed since, older ledger time", Known{500, "other", false}, 100, 501},
        {"changed since, far ahead", Known{kNow + 500'000, "other", false}, 100, kNow + 60'000},
        {"re-created after an agreed deletion, later", Known{500, "", true}, 900, 900},
        {"re-created after an agreed deletion, not later", Known{500, "", true}, 500, std::nullopt},
    };
    for (const Row &row : rows) {
        State s;
        if (row.known)
            s.known["a"] = *row.known;
        const std::vector<Push> pushes = collectPushes(s, {Local{"a", json, row.localTime}}, kNow, {});
        ASSERT_EQ(pushes.size(), row.sentTime ? 1u : 0u) << row.name;
        if (row.sentTime) {
            EXPECT_EQ(pushes[0].updatedAt, *row.sentTime) << row.name;
            EXPECT_EQ(pushes[0].data, json) << row.name;
            EXPECT_EQ(pushes[0].hash, h) << row.name;
            EXPECT_FALSE(pushes[0].deleted) << row.name;
        }
    }
}

TEST(AccountItemsCollectPushes, Tombstones)
{
    State s;
    s.known["agreed-later"] = Known{900, "", true};
    s.known["agreed-earlier"] = Known{100, "h", false};
    // Six tombstones give three deletions. Left out are agreed-later, whose 800 is behind the
    // deletion agreed at 900, present, which still has a local item, and zero, since time 0 is not
    // raised to 1 here as it is for an item.
    const Tombstones tombstones = {{"agreed-earlier", 500}, {"agreed-later", 800}, {"future", kNow + 999'999},
                                   {"never-agreed", 300},   {"present", 400},      {"zero", 0}};
    const std::vector<Push> pushes = collectPushes(s, {Local{"present", "{}", 1}, Local{"x", "{}", 2}}, kNow, tombstones);
    std::vector<std::pair<std::string, int64_t>> got;
    for (const Push &p : pushes)
        got.emplace_back(p.id + (p.deleted ? "/deleted" : ""), p.updatedAt);
    // Items come first in the order passed in, then the deletions; comparing whole vectors makes a
    // change of order fail too.
    const std::vector<std::pair<std::string, int64_t>> want = {{"present", 1},
                                                               {"x", 2},
                                                               {"agreed-earlier/deleted", 500},
                                                               {"future/deleted", kNow + 60'000},
                                                               {"never-agreed/deleted", 300}};
    EXPECT_EQ(got, want);
    for (const Push &p : pushes)
        if (p.deleted) {
            EXPECT_TRUE(p.data.empty());
            EXPECT_TRUE(p.hash.empty());
        }
}

TEST(AccountItemsCollectPushes, ItemsHeldFromAnotherAccountStayUntilTheyChange)
{
    const std::string json = R"({"name":"mine"})";
    State s;
    // The held map keeps the hash of content that must not go to this account. An item stays back
    // while its hash equals that value, and the deletion of a held id stays back as well.
    s.held["held"] = contentHash(json);
    s.held["held-deleted"] = "x";
    auto pushes = collectPushes(s, {Local{"held", json, 10}}, kNow, {{"held-deleted", 20}});
    EXPECT_TRUE(pushes.empty());
    pushes = collectPushes(s, {Local{"held", R"({"name":"edited"})", 30}}, kNow, {});
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].id, "held");
    // Once agreed with this account, a deletion travels.
    s.known["held"] = Known{30, "h", false};
    // The id is still in held, but the known entry now decides: 40 is later than the agreed 30.
    pushes = collectPushes(s, {}, kNow, {{"held", 40}});
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_TRUE(pushes[0].deleted);
}

TEST(AccountItemsStoredForm, RoundTripAndDamagedValues)
{
    State s;
    s.user = "ana@example.org";
    // These characters would need encoding in a URL; the record stores them as they are.
    s.cursor = "c+&#%42";
    s.known["a"] = Known{123, "7aigaz:3", false};
    s.known["b"] = Known{456, "", true};
    const QByteArray bytes = stateToBytes(s);
    // The text is compared whole: sorted keys, no spaces, and dead written only when true, so
    // entry a lacks it.
    EXPECT_EQ(bytes, QByteArray(R"({"cursor":"c+&#%42","known":{"a":{"h":"7aigaz:3","v":123},)"
                                R"("b":{"dead":true,"h":"","v":456}},"user":"ana@example.org"})"));
    const State back = stateFromBytes(bytes);
    EXPECT_EQ(back.user, s.user);
    EXPECT_EQ(back.cursor, s.cursor);
    ASSERT_EQ(back.known.size(), 2u);
    EXPECT_EQ(back.known.at("a").updatedAt, 123);
    EXPECT_FALSE(back.known.at("a").dead);
    EXPECT_TRUE(back.known.at("b").dead);

    std::string deep(1000, '[');
    // Damage costs only the value it touches: a cursor of the wrong type falls back to "0", while
    // a good one survives next to an empty known entry.
    const std::pair<QByteArray, const char *> damaged[] = {{"", "0"},
                                                           {"not json", "0"},
                                                           {"[1]", "0"},
                                                           {R"({"cursor":5,"known":[]})", "0"},
                                                           {QByteArray::fromStdString(deep), "0"},
                                                           {R"({"cursor":"x","known":{"a":{}}})", "x"}};
    for (const auto &[text, cursor] : damaged) {
        const State d = stateFromBytes(text);
        EXPECT_EQ(d.cursor, cursor) << text.left(30).toStdString();
        EXPECT_TRUE(d.user.empty());
    }
    // An entry with missing fields is kept, with time 0 and not dead; a fractional time is cut,
    // 12.9 giving 12.
    const State partial = stateFromBytes(R"({"known":{"a":{},"b":{"v":12.9,"h":"q"}}})");
    EXPECT_EQ(partial.known.at("a").updatedAt, 0);
    EXPECT_FALSE(partial.known.at("a").dead);
    EXPECT_EQ(partial.known.at("b").updatedAt, 12);
}

} // namespace

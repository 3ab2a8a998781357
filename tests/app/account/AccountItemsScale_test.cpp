// The map-item synchronisation at the scale of a large account: a cycle
// of 10,000 items never holds the event loop for long, and a window closed
// while a pass runs leaves the stored record and ledger whole, loadable and
// as new as what the object held.
#include "tests/app/account/AccountItemsFixture.h"
#include "tests/support/HoldMeter.h"

#include <QElapsedTimer>
#include <QSettings>

#include <algorithm>
#include <functional>

using vesk::app::account::accountitems::State;
using vesk::app::account::accountitems::stateFromBytes;
using vesk::app::account::accountitems::stateToBytes;
using vesk::gis::document::MapItemLedger;
using vesk::gis::document::mapItemLedger;

namespace {

class AccountItemsScaleTest : public vesk::test::AccountItemsFixture {
protected:
    // The account's feed holds `count` items vq-100000, vq-100001, …
    void feed(int count, int64_t time)
    {
        for (int i = 0; i < count; ++i) {
            const std::string id = "vq-" + std::to_string(100000 + i);
            service.addVersion({id, time, false, qMarker(id, 30.0 + i * 1e-4)});
        }
    }
    // Applies the items in one run, as the user's own changes.
    void applyAll(const std::vector<nlohmann::json> &all)
    {
        std::vector<const nlohmann::json *> pointers;
        for (const nlohmann::json &item : all)
            pointers.push_back(&item);
        const std::vector<bool> applied = vesk::gis::document::applyMapItems(doc, pointers);
        ASSERT_EQ(std::count(applied.begin(), applied.end(), true), std::ptrdiff_t(all.size()));
    }
    // The stored ledger read afresh equals the one in memory, which has
    // nothing left to save.
    void expectLedgerStored(const char *when)
    {
        const MapItemLedger &live = mapItemLedger(clock);
        EXPECT_FALSE(live.changed()) << when;
        MapItemLedger stored;
        stored.load(now());
        EXPECT_EQ(stored.entries().size(), live.entries().size()) << when;
        EXPECT_TRUE(std::equal(stored.entries().begin(), stored.entries().end(), live.entries().begin(), live.entries().end(),
                               [](const auto &a, const auto &b) {
                                   return a.first == b.first && a.second.hash == b.second.hash && a.second.time == b.second.time;
                               }))
            << when;
        EXPECT_EQ(stored.tombstones(), live.tombstones()) << when;
        EXPECT_EQ(stored.extras(), live.extras()) << when;
    }
};

TEST_F(AccountItemsScaleTest, CyclesOf10000ItemsNeverHoldTheEventLoopLong)
{
    constexpr int kItems = 10000;
    feed(kItems, now() - 1000);
    signIn();
    makeItems();
    vesk::test::HoldMeter meter;

    // The first cycle brings all of them (two passes of 50 pages of 100)
    // into the empty document.
    meter.start();
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    const qint64 firstHold = meter.stop();
    ASSERT_EQ(items->state().known.size(), size_t(kItems));
    ASSERT_EQ(localIds().size(), size_t(kItems));

    // The next one lists the 10,000 items, sends the 1,000 the user changed
    // and the 100 deleted, and pulls their echoes back.
    clock.advanceMs(5000);
    std::vector<nlohmann::json> edits;
    for (int i = 0; i < 1000; ++i)
        edits.push_back(marker("vq-" + std::to_string(100000 + i * 10), 20.0 + i * 1e-3, now(), "edited"));
    applyAll(edits);
    std::vector<std::pair<std::string, int64_t>> deletions;
    for (int i = 0; i < 100; ++i)
        deletions.emplace_back("vq-" + std::to_string(100001 + i * 10), now());
    vesk::gis::document::deleteMapItems(doc, deletions);
    meter.start();
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    const qint64 secondHold = meter.stop();
    EXPECT_EQ(service.count("POST", "/v1/sync/items"), 11u);
    EXPECT_EQ(service.feed().size(), size_t(kItems + 1100));

    EXPECT_LE(firstHold, 100) << "pulling 10,000 items into an empty document";
    EXPECT_LE(secondHold, 100) << "listing 10,000 items and sending 1,100";
}

// Where the window is closed: once the stand-in has seen so many requests.
struct ClosePoint {
    const char *name;
    const char *path;
    const char *method;
    size_t requests;
};

void PrintTo(const ClosePoint &point, std::ostream *out) { *out << point.name; }

class AccountItemsCloseTest : public AccountItemsScaleTest, public ::testing::WithParamInterface<ClosePoint> {};

TEST_P(AccountItemsCloseTest, AWindowClosedDuringAPassLeavesTheRecordAndTheLedgerWhole)
{
    // 2,000 items in the account's feed (20 pages) and 3,000 here that the
    // account has not seen (30 batches to send, then 30 pages of echoes).
    const ClosePoint &at = GetParam();
    feed(2000, now() - 1000);
    std::vector<nlohmann::json> locals;
    for (int i = 0; i < 3000; ++i)
        locals.push_back(marker("local-" + std::to_string(10000 + i), 50.0 + i * 1e-4, now()));
    applyAll(locals);
    signIn();
    makeItems();
    items->cycle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.count(at.method, at.path) >= at.requests; }, 30000));
    ASSERT_EQ(items->syncStatus(), QStringLiteral("syncing"));
    const State held = items->state();

    QElapsedTimer closing;
    closing.start();
    items.reset();
    EXPECT_LT(closing.elapsed(), 2000);

    // Byte for byte what the object held when it went, and read back as
    // the same record.
    const QByteArray stored = QSettings().value("account/items").toByteArray();
    EXPECT_EQ(stored, stateToBytes(held));
    EXPECT_EQ(stateToBytes(stateFromBytes(stored)), stored);
    expectLedgerStored("after the close");

    // Nothing is lost: the next start goes on from there and ends with
    // every item agreed.
    makeItems();
    EXPECT_EQ(items->state().cursor, held.cursor);
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    EXPECT_EQ(items->state().known.size(), 5000u);
    EXPECT_EQ(localIds().size(), 5000u);
    expectLedgerStored("after the next cycle");
}

INSTANTIATE_TEST_SUITE_P(ClosePoints, AccountItemsCloseTest,
                         ::testing::Values(ClosePoint{"InTheFirstPullPass", "/v1/sync/items", "GET", 7},
                                           ClosePoint{"AsTheFirstPullPassEnds", "/v1/sync/items", "GET", 20},
                                           ClosePoint{"InTheSendPass", "/v1/sync/items", "POST", 12},
                                           ClosePoint{"InTheSecondPullPass", "/v1/sync/items", "GET", 35}),
                         [](const ::testing::TestParamInfo<ClosePoint> &info) { return std::string(info.param.name); });

} // namespace

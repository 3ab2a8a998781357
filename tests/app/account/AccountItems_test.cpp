// The map-item synchronisation against the stand-in account service: pulls,
// sends, the watch loop, rejected sessions and another account signing in.
#include "tests/app/account/AccountItemsFixture.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>

using vesk::app::account::AccountItemsTiming;
using vesk::app::account::accountitems::stateFromBytes;
using vesk::test::AccountServiceStandIn;
using Response = AccountServiceStandIn::Response;

namespace {

class AccountItemsTest : public vesk::test::AccountItemsFixture {};

// Leaves delay and stall at their defaults; a test that needs either sets it on the returned
// value.
Response reply(int status, const std::string &body)
{
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

TEST_F(AccountItemsTest, ACycleAppliesPulledItemsAndSendsLocalOnes)
{
    service.addVersion({"remote-1", now() - 1000, false, qMarker("remote-1", 46.0)});
    service.addVersion({"remote-2", now() - 900, false, qMarker("remote-2", 46.5)});
    signIn();
    addLocal("local-1", 47.0);
    makeItems();
    EXPECT_EQ(items->syncStatus(), QStringLiteral("off"));
    EXPECT_EQ(runCycle(), QStringLiteral("ok"));
    EXPECT_EQ(localIds(), (std::vector<std::string>{"local-1", "remote-1", "remote-2"}));

    // The pull went with the session and a cursor; the local item was sent
    // with its time in the entry and in the item.
    const auto pulls = service.requests("GET", "/v1/sync/items");
    // The first pull starts at 0 and takes both remote items; the second follows the send and
    // reads the local item's echo, which moves the cursor from 2 to 3.
    ASSERT_EQ(pulls.size(), 2u);
    EXPECT_EQ(pulls[0].target, "/v1/sync/items?since=0");
    // The cursor "c+&#%2" has to be percent-encoded: a bare & or # would end the value early, and
    // a bare + can be read as a space.
    EXPECT_EQ(pulls[1].target, "/v1/sync/items?since=c%2B%26%23%252");
    EXPECT_EQ(pulls[0].headers.at("authorization"), "Bearer " + account->sessionToken().toStdString());
    const auto sends = service.requests("POST", "/v1/sync/items");
    ASSERT_EQ(sends.size(), 1u);
    const QJsonArray entries = AccountServiceStandIn::bodyOf(sends[0]).value("items").toArray();
    ASSERT_EQ(entries.size(), 1);
    const QJsonObject entry = entries[0].toObject();
    EXPECT_EQ(entry.value("id").toString(), QStringLiteral("local-1"));
    EXPECT_EQ(entry.value("updatedAt").toDouble(), entry.value("data").toObject().value("updatedAt").toDouble());
    EXPECT_FALSE(entry.contains("deleted"));

    // The record: the user, the cursor past the sent item's echo, and
    // every item agreed.
    const vesk::app::account::accountitems::State &s = items->state();
    EXPECT_EQ(s.user, "ana@example.org");
    EXPECT_EQ(s.cursor, AccountServiceStandIn::cursorText(3));
    EXPECT_EQ(s.known.size(), 3u);
    // An empty hash here would make the pulled item look changed against the record, and the next
    // cycle would send it back.
    EXPECT_FALSE(s.known.at("remote-1").hash.empty());
    const vesk::app::account::accountitems::State stored = stateFromBytes(QSettings().value("account/items").toByteArray());
    EXPECT_EQ(stored.cursor, s.cursor);
    EXPECT_EQ(stored.known.size(), 3u);

    // Nothing changed: the next cycle sends nothing.
    EXPECT_EQ(runCycle(), QStringLiteral("ok"));
    EXPECT_EQ(service.count("POST", "/v1/sync/items"), 1u);
}

TEST_F(AccountItemsTest, PulledDeletionsAndLaterVersionsReachTheDocument)
{
    signIn();
    addLocal("a", 47.0);
    addLocal("b", 47.1);
    makeItems();
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    // Both versions are dated five seconds ahead of the test clock, so they are later than the
    // times agreed in the first cycle; a pull that is not newer would be skipped.
    service.addVersion({"a", now() + 5000, true, {}});
    service.addVersion({"b", now() + 5000, false, qMarker("b", 40.0, "renamed")});
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    EXPECT_EQ(localIds(), (std::vector<std::string>{"b"}));
    const auto at = vesk::gis::document::findMapItem(doc, "b");
    ASSERT_TRUE(at);
    EXPECT_EQ(vesk::gis::document::featureText(at->layer->features.features[at->index], at->layer->features.fieldIndex("name")),
              "renamed");
    EXPECT_TRUE(items->state().known.at("a").dead);
    // The applied version is agreed: not sent back.
    EXPECT_EQ(service.count("POST", "/v1/sync/items"), 1u);
}

TEST_F(AccountItemsTest, SendsGoInBatchesOf100)
{
    signIn();
    for (int i = 0; i < 250; ++i)
        addLocal("item-" + std::to_string(1000 + i), 40.0 + i * 0.01);
    makeItems();
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    EXPECT_EQ(batchSizes(), (std::vector<size_t>{100, 100, 50}));

    // 150 deletions: 100 and 50.
    clock.advanceMs(1000);
    // The other 100 items are unchanged, so the new batches hold deletions alone.
    for (int i = 0; i < 150; ++i)
        vesk::gis::document::deleteMapItem(doc, "item-" + std::to_string(1000 + i), 0);
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    const std::vector<size_t> sizes = batchSizes();
    ASSERT_EQ(sizes.size(), 5u);
    EXPECT_EQ(sizes[3], 100u);
    EXPECT_EQ(sizes[4], 50u);
    // Index 4 is the fifth send, the batch of 50. A deletion's entry has the flag and no data key
    // at all, not even a null one.
    const auto last = AccountServiceStandIn::bodyOf(service.requests("POST", "/v1/sync/items")[4]);
    EXPECT_EQ(last.value("items").toArray()[0].toObject().value("deleted"), true);
    EXPECT_FALSE(last.value("items").toArray()[0].toObject().contains("data"));
}

TEST_F(AccountItemsTest, AnItemLargerThan2MiBTravelsAlone)
{
    signIn();
    for (int i = 0; i < 5; ++i)
        addLocal("a" + std::to_string(i), 40.0 + i);
    nlohmann::json big = {{"id", "big"}, {"type", "line"}, {"name", "long"}, {"updatedAt", now()}};
    nlohmann::json coords = nlohmann::json::array();
    // The points need a little over 33 bytes each to pass the 3,145,728 bytes checked below, so
    // fewer points or shorter numbers could fail that check.
    for (int i = 0; i < 95000; ++i)
        coords.push_back({{"lat", 10.0 + i * 1e-6}, {"lng", 20.123456 + i * 1e-6}});
    big["latlngs"] = coords;
    ASSERT_TRUE(vesk::gis::document::applyMapItem(doc, big));
    for (int i = 0; i < 5; ++i)
        addLocal("z" + std::to_string(i), 50.0 + i);
    makeItems();
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    // The big item is listed in layer order; its batch holds it alone.
    const auto sends = service.requests("POST", "/v1/sync/items");
    ASSERT_GE(sends.size(), 2u);
    size_t bigBatches = 0;
    for (const auto &r : sends) {
        const QJsonArray entries = AccountServiceStandIn::bodyOf(r).value("items").toArray();
        for (const QJsonValue &e : entries)
            if (e.toObject().value("id") == QStringLiteral("big")) {
                ++bigBatches;
                EXPECT_EQ(entries.size(), 1);
                EXPECT_GT(r.body.size(), 3u * 1024 * 1024);
            }
        // Several entries together stay under 2 MiB, with 4,096 bytes of leeway for what surrounds
        // them; only a batch of one may be larger.
        EXPECT_TRUE(entries.size() == 1 || r.body.size() < 2u * 1024 * 1024 + 4096);
    }
    EXPECT_EQ(bigBatches, 1u);
    size_t total = 0;
    for (size_t n : batchSizes())
        total += n;
    // The 5 + 1 + 5 items add up to 11 entries, so splitting into batches neither drops nor
    // repeats one.
    EXPECT_EQ(total, 11u);
}

TEST_F(AccountItemsTest, SixtyFeedPagesAreReadInTwoPasses)
{
    // One item a page makes 60 pages. A pass reads at most 50, which leaves 10 for the second one,
    // and no further request follows the last page.
    service.setPageSize(1);
    // The marker data is made with the same "r" each time, yet 60 items must arrive: the id of the
    // feed entry is what tells them apart.
    for (int i = 0; i < 60; ++i)
        service.addVersion({"r" + std::to_string(100 + i), now() - 10000 + i, false, qMarker("r", 30.0 + i * 0.1)});
    signIn();
    makeItems();
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    EXPECT_EQ(service.count("GET", "/v1/sync/items"), 60u);
    EXPECT_EQ(localIds().size(), 60u);
    EXPECT_EQ(items->state().cursor, AccountServiceStandIn::cursorText(60));
    // The send step lies between the two passes, so items from the first pass must already count
    // as agreed by then, or they would be sent back.
    EXPECT_EQ(service.count("POST", "/v1/sync/items"), 0u);
}

TEST_F(AccountItemsTest, SendResults)
{
    signIn();
    addLocal("quota", 40.0);
    addLocal("refused", 41.0);
    addLocal("stale", 42.0);
    service.refuseItem("quota", "quota");
    service.refuseItem("refused", "too_large");
    service.markStale("stale");
    makeItems();
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    // Refusals leave different traces. After quota and stale there is no known entry, so both
    // items still count as never agreed and go again in the next cycle. After too_large the item
    // is recorded, so the same content is not offered a second time.
    EXPECT_EQ(items->state().known.count("quota"), 0u);
    EXPECT_EQ(items->state().known.count("stale"), 0u);
    ASSERT_EQ(items->state().known.count("refused"), 1u);
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    const auto sends = service.requests("POST", "/v1/sync/items");
    ASSERT_EQ(sends.size(), 2u);
    QStringList second;
    for (const QJsonValue &e : AccountServiceStandIn::bodyOf(sends[1]).value("items").toArray())
        second << e.toObject().value("id").toString();
    // Sorted because the order within the batch is not what is checked here.
    second.sort();
    EXPECT_EQ(second, (QStringList{"quota", "stale"}));
}

TEST_F(AccountItemsTest, FailuresAndBadAnswers)
{
    signIn();
    addLocal("a", 40.0);
    makeItems();
    struct Case {
        const char *name;
        Response pull;
        const char *status;
    } cases[] = {
        {"server error", reply(500, "{}"), "error"},
        {"no JSON", reply(200, "<html>"), "ok"},
        {"array", reply(200, "[]"), "ok"},
        {"items not an array", reply(200, R"({"items":{"id":"x"},"cursor":7,"more":"yes"})"), "ok"},
        {"items without ids", reply(200, R"({"items":[{"updatedAt":5},"x",{"id":""}],"more":false})"), "ok"},
    };
    for (const Case &c : cases) {
        service.script("/v1/sync/items", c.pull);
        const std::string cursorBefore = items->state().cursor;
        EXPECT_EQ(runCycle(), QString::fromLatin1(c.status)) << c.name;
        // A cursor moved by a failed pull would skip versions that were never read.
        if (QString::fromLatin1(c.status) == QLatin1String("error"))
            EXPECT_EQ(items->state().cursor, cursorBefore) << c.name;
    }
    // Neither a failed pull nor a page without items may be taken as a reason to remove local
    // items.
    EXPECT_EQ(localIds(), (std::vector<std::string>{"a"}));
}

TEST_F(AccountItemsTest, AServiceThatNeverAnswersLosesNothing)
{
    signIn();
    addLocal("a", 40.0);
    AccountItemsTiming t = vesk::test::quickTiming();
    // Short limits let an unanswered pull, send or watch fail within the waits of this test.
    t.requestTimeoutMs = 500;
    t.watchTimeoutMs = 500;
    makeItems(t);
    Response stall;
    stall.stall = true;
    // A pull that never answers: the cycle ends in error, the item stays.
    service.script("/v1/sync/items", stall);
    EXPECT_EQ(runCycle(), QStringLiteral("error"));
    EXPECT_EQ(localIds(), (std::vector<std::string>{"a"}));
    // The failed pull ends the cycle before its send step, so nothing goes out on the basis of a
    // feed that was not read.
    EXPECT_EQ(service.count("POST", "/v1/sync/items"), 0u);
    // A send that never answers: nothing is recorded, so the next cycle
    // sends the item again.
    {
        // The first pull answers; the send stalls.
        Response page;
        page.status = 200;
        page.body = R"({"items":[],"cursor":"0","more":false})";
        // The queue belongs to the path and not to the method, so the order matters: the page
        // answers the GET and the stall meets the POST after it.
        service.script("/v1/sync/items", page);
        service.script("/v1/sync/items", stall);
    }
    EXPECT_EQ(runCycle(), QStringLiteral("error"));
    EXPECT_EQ(items->state().known.count("a"), 0u);
    EXPECT_EQ(runCycle(), QStringLiteral("ok"));
    EXPECT_EQ(items->state().known.count("a"), 1u);
    // One entry shows that the stalled send left nothing in the feed and the repeated one did not
    // add a second version.
    ASSERT_EQ(service.feed().size(), 1u);
    EXPECT_EQ(service.feed()[0].id, "a");
    // A watch that never answers counts as a failure.
    service.always("/v1/sync/items/watch", stall);
    items->watch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return items->watchFailures() >= 1; }, 3000));
    service.clearAlways("/v1/sync/items/watch");
}

TEST_F(AccountItemsTest, PulledVersionsWithoutUsableData)
{
    signIn();
    addLocal("keep", 40.0);
    makeItems();
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    Response page;
    page.status = 200;
    // Each entry is unusable in its own way: an array for data, with a time of 9e18 that still
    // fits a signed 64-bit integer; an id with spaces; a marker without a position; and a time
    // given as text, which reads as 0.
    page.body = R"({"items":[{"id":"keep","updatedAt":9e18,"data":[1,2]},)"
                R"({"id":"bad id with spaces","updatedAt":5,"data":{"type":"marker","latlng":{"lat":1,"lng":2}}},)"
                R"({"id":"nogeo","updatedAt":5,"data":{"type":"marker"}},)"
                R"({"id":"far","updatedAt":"soon","data":{"type":"marker","latlng":{"lat":1,"lng":2}}}],)"
                R"("cursor":"c+&#%9","more":false})";
    service.script("/v1/sync/items", page);
    // Bad entries do not fail the page: the cycle still ends well.
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    // The item with an array for data is untouched; refused versions are
    // still recorded (with no hash) so local items of those ids go back.
    const auto ids = localIds();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "keep"), ids.end());
    EXPECT_EQ(items->state().known.count("bad id with spaces"), 1u);
    EXPECT_TRUE(items->state().known.at("bad id with spaces").hash.empty());
    EXPECT_EQ(items->state().known.at("far").updatedAt, 0);
}

TEST_F(AccountItemsTest, NothingIsSentWhileTheChoiceIsOffOrSignedOut)
{
    addLocal("a", 40.0);
    makeItems();
    EXPECT_EQ(runCycle(), QStringLiteral("signed_out"));
    signIn();
    // The setting changes without any call to the object, so a cycle has to read it afresh for the
    // new choice to take effect.
    QSettings().setValue("account/syncItems", false);
    EXPECT_EQ(runCycle(), QStringLiteral("off"));
    items->watch();
    // Gives a watch time to show up if one were started despite the setting.
    QTest::qWait(150);
    EXPECT_EQ(service.server().requestCount(), 1u); // the sign-in
    QSettings().setValue("account/syncItems", true);
    EXPECT_EQ(runCycle(), QStringLiteral("ok"));
}

TEST_F(AccountItemsTest, ACycleAskedForWhileOneRunsRunsOnceMore)
{
    signIn();
    AccountItemsTiming t = vesk::test::quickTiming();
    t.debounceMs = 30;
    makeItems(t);
    Response slow = reply(200, R"({"items":[],"cursor":"0","more":false})");
    slow.delay = std::chrono::milliseconds(150);
    // Holding the first pull for 150 ms makes the second and third calls land while the first
    // cycle runs. They fold into one further cycle, giving 4 pulls where three separate cycles
    // would make 6.
    service.script("/v1/sync/items", slow);
    items->cycle();
    items->cycle();
    items->cycle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.count("GET", "/v1/sync/items") >= 4; }, 5000));
    // Reaching four pulls does not rule out more; this wait is well past the 30 ms debounce, so a
    // third cycle would show.
    QTest::qWait(200);
    EXPECT_EQ(service.count("GET", "/v1/sync/items"), 4u); // two cycles of two passes
}

TEST_F(AccountItemsTest, OwnChangesToTheDocumentScheduleNothing)
{
    signIn();
    AccountItemsTiming t = vesk::test::quickTiming();
    t.debounceMs = 30;
    makeItems(t);
    service.addVersion({"r", now(), false, qMarker("r", 10.0)});
    QSignalSpy layerChanged(&doc, &vesk::gis::document::GisDocument::layerChanged);
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    // Proves that the pull did change the document; without that, the quiet checked next would
    // mean nothing.
    EXPECT_GT(layerChanged.count(), 0);
    const size_t pulls = service.count("GET", "/v1/sync/items");
    // Five times the debounce, enough for a cycle to begin if the pull's own changes had scheduled
    // one.
    QTest::qWait(150);
    EXPECT_EQ(service.count("GET", "/v1/sync/items"), pulls);
    // A change of the user's schedules one cycle.
    addLocal("mine", 11.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.count("GET", "/v1/sync/items") > pulls; }, 3000));
}

TEST_F(AccountItemsTest, AnotherAccountIsNotSentThePreviousAccountsItems)
{
    service.addVersion({"ana-item", now() - 100, false, qMarker("ana-item", 45.0)});
    signIn("ana@example.org");
    addLocal("made-by-ana", 46.0);
    makeItems();
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    ASSERT_EQ(service.feed().size(), 2u);

    // Bo signs in on this computer: the record is reset and saved before
    // the first pull, and Ana's items stay out of Bo's account.
    account->logout();
    signIn("bo@example.org");
    service.script("/v1/sync/items", [] {
        Response r;
        r.status = 200;
        r.body = R"({"items":[],"cursor":"0","more":false})";
        return r;
    }());
    const size_t before = service.count("GET", "/v1/sync/items");
    // Called directly and not through runCycle, because the stored record is read before the event
    // loop turns again. The reset and its saving must therefore happen inside this call, so that a
    // close right after it cannot leave Ana's cursor and known items for Bo's session.
    items->cycle();
    const vesk::app::account::accountitems::State stored = stateFromBytes(QSettings().value("account/items").toByteArray());
    EXPECT_EQ(stored.user, "bo@example.org");
    EXPECT_EQ(stored.cursor, "0");
    // With known empty, Ana's items look never agreed, which by itself would get them sent. The
    // record's held hashes are what keeps them back, as the POST count below confirms.
    EXPECT_TRUE(stored.known.empty());
    QTest::qWaitFor([&] { return items->syncStatus() != QLatin1String("syncing"); }, 10000);
    EXPECT_EQ(items->syncStatus(), QStringLiteral("ok"));
    EXPECT_GT(service.count("GET", "/v1/sync/items"), before);
    // Still the single send from Ana's own cycle.
    EXPECT_EQ(service.count("POST", "/v1/sync/items"), 1u);

    // What Bo makes goes to Bo's account; so does an item Bo edits.
    addLocal("made-by-bo", 47.0);
    // The new name changes the content hash, so it no longer matches the held one and the item is
    // free to go. Its time is 10 ms ahead, and the clock then moves 20 ms to pass it.
    ASSERT_TRUE(vesk::gis::document::applyMapItem(doc, marker("made-by-ana", 46.0, now() + 10, "edited by Bo")));
    clock.advanceMs(20);
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    QStringList sent;
    for (const QJsonValue &e :
         AccountServiceStandIn::bodyOf(service.requests("POST", "/v1/sync/items").back()).value("items").toArray())
        sent << e.toObject().value("id").toString();
    sent.sort();
    EXPECT_EQ(sent, (QStringList{"made-by-ana", "made-by-bo"}));
}

TEST_F(AccountItemsTest, RejectedSessionsShareOneRefresh)
{
    signIn();
    makeItems();
    const QString old = account->sessionToken();
    Response denied = reply(401, R"({"error":"not_signed_in"})");
    // The delays make three reports about the same old token overlap. The direct sessionRejected
    // call starts a refresh that takes 150 ms, and the 401 answers to the pull and the watch
    // arrive about 50 ms in, while it is still running.
    denied.delay = std::chrono::milliseconds(50);
    service.script("/v1/sync/items", denied);
    service.script("/v1/sync/items/watch", denied);
    service.setRefreshDelay(std::chrono::milliseconds(150));
    QSignalSpy asked(account.get(), &vesk::app::account::Account::signInRequested);
    items->cycle();
    items->watch();
    account->sessionRejected(old);
    ASSERT_TRUE(QTest::qWaitFor([&] { return account->sessionToken() != old; }, 5000));
    // Leaves time for a late second refresh to be counted.
    QTest::qWait(200);
    EXPECT_EQ(service.count("POST", "/v1/auth/refresh"), 1u);
    EXPECT_EQ(asked.count(), 0);
    EXPECT_TRUE(account->signedIn());
    // The cycle does not wait for the new token: it ends in error, and a later one has to make up
    // for it.
    EXPECT_EQ(items->syncStatus(), QStringLiteral("error"));
}

TEST_F(AccountItemsTest, WatchLoop)
{
    // The wait grows by 5 seconds per failure in a row up to a minute: 11 failures give 55,000 ms
    // and 12 reach 60,000, while 400 would come to 2,000,000 without the cap.
    EXPECT_EQ(vesk::app::account::AccountItems::watchRetryMs(1, {}), 5000);
    EXPECT_EQ(vesk::app::account::AccountItems::watchRetryMs(3, {}), 15000);
    EXPECT_EQ(vesk::app::account::AccountItems::watchRetryMs(11, {}), 55000);
    EXPECT_EQ(vesk::app::account::AccountItems::watchRetryMs(12, {}), 60000);
    EXPECT_EQ(vesk::app::account::AccountItems::watchRetryMs(400, {}), 60000);

    signIn();
    makeItems();
    // Not ready before a cycle has taken the account over.
    items->watch();
    QTest::qWait(120);
    EXPECT_EQ(service.count("GET", "/v1/sync/items/watch"), 0u);
    ASSERT_EQ(runCycle(), QStringLiteral("ok"));
    // Once the pull has stored the feed's cursor, the watch carries it
    // percent-encoded (a watch may also have gone out while the pull ran).
    const auto watchedFromCursor = [&] {
        // Searches all recorded watches, since an earlier one may have carried another cursor. The
        // feed is empty, so the cursor is "c+&#%0".
        for (const auto &w : service.requests("GET", "/v1/sync/items/watch"))
            if (w.target == "/v1/sync/items/watch?since=c%2B%26%23%250&wait=25")
                return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(watchedFromCursor, 3000));

    // "changed": false answered at once is asked again, but not in a tight
    // loop: three more watches take at least two of the waits between them.
    const size_t before = service.count("GET", "/v1/sync/items/watch");
    QElapsedTimer spacing;
    spacing.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.count("GET", "/v1/sync/items/watch") >= before + 3; }, 5000));
    EXPECT_GE(spacing.elapsed(), 2 * vesk::test::quickTiming().unchangedMs);

    // Failures back off and count; an answer resets the count.
    service.always("/v1/sync/items/watch", reply(503, "{}"));
    // The 503 is set with always because a scripted answer would serve one watch only, and the
    // count has to climb without an answer in between to reset it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return items->watchFailures() >= 12; }, 10000));
    service.clearAlways("/v1/sync/items/watch");
    ASSERT_TRUE(QTest::qWaitFor([&] { return items->watchFailures() == 0; }, 3000));

    // "changed": true runs a cycle.
    const size_t pulls = service.count("GET", "/v1/sync/items");
    service.setWatchAnswer(QJsonObject{{"changed", true}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.count("GET", "/v1/sync/items") > pulls; }, 3000));
    // A body without "changed" waits long.
    service.setWatchAnswer(QJsonObject{});
    // The first wait lets requests and cycles set off by the previous answer run out; only the
    // second one measures, and no watch may go out during it.
    QTest::qWait(400);
    const size_t quiet = service.count("GET", "/v1/sync/items/watch");
    QTest::qWait(400);
    EXPECT_EQ(service.count("GET", "/v1/sync/items/watch"), quiet);
}

} // namespace

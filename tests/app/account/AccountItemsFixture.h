/*
 * Lets a test drive item synchronisation one cycle at a time. SetUp gives every test empty
 * settings, an empty ledger and two known users; the test then signs in, calls makeItems, changes
 * the document or the service and calls runCycle. The document, the ledger and the item times
 * share one manual clock, so time stamps move only when the test moves them.
 */
#pragma once

// A signed-in account on the stand-in service, a GIS document with its Map
// Items layers and the map-item ledger on a clock the test sets, and the
// synchronisation between them on short timers.

#include "app/account/AccountItems.h"
#include "gis/document/GisDocument.h"
#include "gis/document/MapItemLedger.h"
#include "gis/document/MapItemsLayer.h"
#include "tests/app/account/AccountTestSupport.h"

#include <QJsonArray>

namespace vesk::test {

// The hour-long values keep those timers from firing within a test. The rest are a few
// milliseconds, so waits and retries that a test provokes pass quickly; repeated failures are
// capped at 60 ms.
inline vesk::app::account::AccountItemsTiming quickTiming()
{
    vesk::app::account::AccountItemsTiming t;
    t.firstCycleMs = 3'600'000; // tests run cycles themselves
    t.firstWatchMs = 3'600'000;
    t.periodMs = 3'600'000;
    t.debounceMs = 3'600'000;
    t.notReadyMs = 50;
    t.afterChangeMs = 20;
    t.unchangedMs = 30;
    t.unreadableMs = 3'600'000;
    t.failureStepMs = 5;
    t.failureMaxMs = 60;
    return t;
}

class AccountItemsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        freshAccountSettings();
        // The ledger is reached through a free function and not owned by the fixture, so it is
        // emptied and saved here to keep entries of an earlier test out.
        vesk::gis::document::mapItemLedger(clock).clear();
        vesk::gis::document::saveMapItemLedger();
        service.addUser("ana@example.org", "correct horse battery", "Kestrel");
        service.addUser("bo@example.org", "correct horse battery", "Heron");
        account = std::make_unique<vesk::app::account::Account>(standInServices(service.base(), world), nullptr);
    }
    // The synchronisation holds plain pointers to the account and the document, so it goes first.
    void TearDown() override { items.reset(); }
    void signIn(const char *email = "ana@example.org")
    {
        const auto r = awaitSignIn(
            [&](auto cb) { account->login(QString::fromUtf8(email), QStringLiteral("correct horse battery"), true, cb); });
        // A failed ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE(r && r->ok);
    }
    void makeItems(vesk::app::account::AccountItemsTiming timing = quickTiming())
    {
        // Calling this again builds the new object before the old one is destroyed, so both exist
        // for a moment.
        items = std::make_unique<vesk::app::account::AccountItems>(account.get(), &doc, nullptr, timing);
    }
    // Runs one cycle to its end; its status.
    QString runCycle()
    {
        items->cycle();
        // After 30 seconds the wait gives up and the caller gets "syncing", which fails its
        // comparison.
        QTest::qWaitFor([&] { return items->syncStatus() != QLatin1String("syncing"); }, 30000);
        return items->syncStatus();
    }
    static nlohmann::json marker(const std::string &id, double lat, int64_t updatedAt, const std::string &name = "M")
    {
        return {{"id", id},
                {"type", "marker"},
                {"name", name},
                {"color", "#ff0000"},
                {"latlng", {{"lat", lat}, {"lng", 8.5}}},
                {"updatedAt", updatedAt}};
    }
    // Differs from marker() in colour, longitude and default name, which tells the two apart after
    // a merge, and carries no updatedAt.
    static QJsonObject qMarker(const std::string &id, double lat, const std::string &name = "R")
    {
        return QJsonObject{{"id", QString::fromStdString(id)},
                           {"type", "marker"},
                           {"name", QString::fromStdString(name)},
                           {"color", "#00ff00"},
                           {"latlng", QJsonObject{{"lat", lat}, {"lng", 9.0}}}};
    }
    void addLocal(const std::string &id, double lat, const std::string &name = "M")
    {
        // Items added without moving the clock share the same updatedAt.
        ASSERT_TRUE(vesk::gis::document::applyMapItem(doc, marker(id, lat, now(), name)));
    }
    std::vector<std::string> localIds()
    {
        std::vector<std::string> out;
        for (const auto &e : vesk::gis::document::listMapItems(doc))
            out.push_back(e.id);
        // Sorted so that comparisons do not depend on document order.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<size_t> batchSizes()
    {
        std::vector<size_t> out;
        // One number per request; a body without items counts as 0.
        for (const auto &r : service.requests("POST", "/v1/sync/items"))
            out.push_back(size_t(AccountServiceStandIn::bodyOf(r).value("items").toArray().size()));
        return out;
    }

    int64_t now() const { return clock.wallMs(); }

    // Declared before doc, whose initialiser uses it.
    vesk::base::ManualClock clock{1'700'000'000'000};
    AccountWorld world;
    AccountServiceStandIn service;
    std::unique_ptr<vesk::app::account::Account> account;
    vesk::gis::document::GisDocument doc{nullptr, clock};
    std::unique_ptr<vesk::app::account::AccountItems> items;
};

} // namespace vesk::test

// The ledger is read from the settings once per process: this program
// writes the settings and sets the clock before anything touches the ledger.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <string>

#include "base/BoundedJson.h"
#include "gis/document/MapItemLedger.h"
#include "tests/support/LedgerReading.h"

using namespace vesk::gis::document;

TEST(MapItemLedger, LoadsOnceDropsOldTombstonesAndSavesOnlyChangedParts)
{
    const int64_t now = 1'800'000'000'000;
    const vesk::base::ManualClock clock(now);
    EXPECT_EQ(tombstoneLifetimeMs, 120LL * 24 * 3600 * 1000);
    // Ages around the lifetime: a tombstone exactly as old as the lifetime
    // has expired; one a millisecond younger has not.
    const struct {
        const char *id;
        int64_t age;
        bool kept;
    } ages[] = {
        {"young", tombstoneLifetimeMs - 60'000, true},      {"justYounger", tombstoneLifetimeMs - 1, true},
        {"exactlyTheLifetime", tombstoneLifetimeMs, false}, {"justOlder", tombstoneLifetimeMs + 1, false},
        {"old", tombstoneLifetimeMs + 60'000, false},
    };
    {
        QSettings settings;
        settings.setValue("items/ledger", QByteArray(R"({"a1": {"h": "123:4", "t": 1700000000000.9},
                                                        "b2": {"h": 5, "t": "x"}})"));
        settings.setValue("items/extras", QByteArray(R"({"a1": "{\"Status\":\"open\"}", "b2": 3})"));
        QJsonObject tombstones;
        for (const auto &a : ages)
            tombstones.insert(a.id, double(now - a.age));
        settings.setValue("items/tombstones", QJsonDocument(tombstones).toJson(QJsonDocument::Compact));
    }
    MapItemLedger &ledger = mapItemLedger(clock);
    EXPECT_TRUE(ledger.loaded());
    ASSERT_EQ(ledger.entries().size(), 2u);
    EXPECT_EQ(vesk::test::ledgerEntry("a1").hash, "123:4");
    EXPECT_EQ(vesk::test::ledgerEntry("a1").time, 1700000000000);
    EXPECT_EQ(vesk::test::ledgerEntry("b2").hash, "");
    EXPECT_EQ(vesk::test::ledgerEntry("b2").time, 0);
    EXPECT_EQ(*ledger.extrasText("b2"), "");
    EXPECT_EQ(mapItemExtras("a1").value("Status", ""), "open");
    EXPECT_TRUE(mapItemExtras("b2").is_object());
    EXPECT_TRUE(mapItemExtras("unknown").empty());
    for (const auto &a : ages) {
        EXPECT_EQ(ledger.tombstones().count(a.id), a.kept ? 1u : 0u) << a.id;
        EXPECT_EQ(isTombstoned(a.id, now - a.age), a.kept) << a.id;
    }
    EXPECT_TRUE(ledger.tombstonesChanged());
    EXPECT_FALSE(ledger.entriesChanged());
    EXPECT_FALSE(ledger.extrasChanged());

    QSettings().setValue("items/ledger", QByteArray("untouched"));
    saveMapItemLedger();
    EXPECT_FALSE(ledger.tombstonesChanged());
    EXPECT_EQ(QSettings().value("items/ledger").toByteArray(), "untouched") << "only changed parts are written";
    const QJsonObject written = QJsonDocument::fromJson(QSettings().value("items/tombstones").toByteArray()).object();
    EXPECT_EQ(written.keys(), (QStringList{"justYounger", "young"}));
    EXPECT_EQ(&mapItemLedger(), &ledger);
}

// Extras texts come from the settings like the rest of the ledger, and are
// read with the same nesting limit: an object nested up to the limit is
// given back, one level more or a hostile depth gives an empty object.
TEST(MapItemLedger, ExtrasAreReadWithTheNestingLimit)
{
    const auto nestedObject = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "{\"a\":";
        text += "1";
        text += std::string(std::size_t(depth), '}');
        return text;
    };
    const auto depthOf = [](nlohmann::json value) {
        int depth = 0;
        for (; value.is_object(); ++depth) {
            nlohmann::json inner = value.value("a", nlohmann::json());
            value = std::move(inner);
        }
        return depth;
    };
    const int limit = vesk::base::kMaxJsonNesting;
    const struct {
        const char *id;
        std::string stored;
        int depth; // of the object given back; 0 for an empty one
    } cases[] = {
        {"atTheLimit", nestedObject(limit), limit},
        {"pastTheLimit", nestedObject(limit + 1), 0},
        {"hostile", nestedObject(100'000), 0},
        {"deepArrayInside", "{\"list\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}", 0},
        {"notJson", "{\"a\":", 0},
        {"trailingText", "{\"a\":1} x", 0},
    };
    MapItemLedger &ledger = mapItemLedger();
    for (const auto &c : cases)
        ledger.setExtrasText(c.id, c.stored);
    for (const auto &c : cases) {
        const nlohmann::json extras = mapItemExtras(c.id);
        ASSERT_TRUE(extras.is_object()) << c.id;
        if (c.depth == 0)
            EXPECT_TRUE(extras.empty()) << c.id;
        else
            EXPECT_EQ(depthOf(extras), c.depth) << c.id;
    }
    for (const auto &c : cases)
        ledger.eraseExtras(c.id);
}

// The ledger is read from the settings once per process: this program
// writes the settings before anything touches the ledger.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include "gis/document/MapItemLedger.h"

using namespace vesk::app;

TEST(MapItemLedger, LoadsOnceDropsOldTombstonesAndSavesOnlyChangedParts)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        QSettings settings;
        settings.setValue("items/ledger", QByteArray(R"({"a1": {"h": "123:4", "t": 1700000000000.9},
                                                        "b2": {"h": 5, "t": "x"}})"));
        settings.setValue("items/extras", QByteArray(R"({"a1": "{\"Status\":\"open\"}", "b2": 3})"));
        const QJsonObject tombstones{{"young", double(now - tombstoneLifetimeMs + 60'000)},
                                     {"old", double(now - tombstoneLifetimeMs - 60'000)}};
        settings.setValue("items/tombstones", QJsonDocument(tombstones).toJson(QJsonDocument::Compact));
    }
    MapItemLedger &ledger = mapItemLedger();
    EXPECT_TRUE(ledger.loaded);
    ASSERT_EQ(ledger.entries.size(), 2u);
    EXPECT_EQ(ledger.entries["a1"].hash, "123:4");
    EXPECT_EQ(ledger.entries["a1"].time, 1700000000000);
    EXPECT_EQ(ledger.entries["b2"].hash, "");
    EXPECT_EQ(ledger.entries["b2"].time, 0);
    EXPECT_EQ(ledger.extras["b2"], "");
    EXPECT_EQ(mapItemExtras("a1").value("Status", ""), "open");
    EXPECT_TRUE(mapItemExtras("b2").is_object());
    EXPECT_TRUE(mapItemExtras("unknown").empty());
    EXPECT_EQ(ledger.tombstones.count("young"), 1u);
    EXPECT_EQ(ledger.tombstones.count("old"), 0u);
    EXPECT_TRUE(ledger.tombstonesChanged);
    EXPECT_FALSE(ledger.entriesChanged);
    EXPECT_FALSE(ledger.extrasChanged);

    QSettings().setValue("items/ledger", QByteArray("untouched"));
    saveMapItemLedger();
    EXPECT_FALSE(ledger.tombstonesChanged);
    EXPECT_EQ(QSettings().value("items/ledger").toByteArray(), "untouched") << "only changed parts are written";
    const QJsonObject written =
        QJsonDocument::fromJson(QSettings().value("items/tombstones").toByteArray()).object();
    EXPECT_EQ(written.keys(), QStringList{"young"});
    EXPECT_EQ(&mapItemLedger(), &ledger);
}

// The ledger loaded from settings that are not what it wrote: text that is
// not JSON, JSON nested past the limit, arrays. Each part starts empty, no
// part but the tombstones is marked for writing, and nothing crashes. (The
// ledger loads once per process, so this is a program of its own.)
#include <gtest/gtest.h>

#include <QSettings>

#include <string>

#include "gis/document/MapItemLedger.h"

using namespace vesk::gis::document;

TEST(MapItemLedgerUnreadable, BadSettingsGiveAnEmptyLedger)
{
    {
        QSettings settings;
        settings.setValue("items/ledger", QByteArray("{not json"));
        settings.setValue("items/extras", QByteArray::fromStdString(std::string(100000, '[') + std::string(100000, ']')));
        settings.setValue("items/tombstones", QByteArray("[1, 2, 3]"));
    }
    MapItemLedger &ledger = mapItemLedger();
    EXPECT_TRUE(ledger.entries().empty());
    EXPECT_TRUE(ledger.extras().empty());
    EXPECT_TRUE(ledger.tombstones().empty());
    EXPECT_FALSE(ledger.entriesChanged());
    EXPECT_FALSE(ledger.extrasChanged());
    EXPECT_FALSE(isTombstoned("a", 0));
    EXPECT_TRUE(mapItemTombstones().empty());
    EXPECT_TRUE(mapItemExtras("a").empty());
    saveMapItemLedger();
    EXPECT_EQ(QSettings().value("items/ledger").toByteArray(), "{not json") << "left as it was: nothing changed";
}

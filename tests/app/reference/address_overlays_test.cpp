// The address-points overlay against a loopback object store: the release
// chosen from the listing and checked again weekly, the per-release cache
// with its absent markers, the address texts, and the nearest address.

#include "app/reference/AddressOverlays.h"
#include "tests/app/reference/AddressStoreFixture.h"
#include "tests/app/reference/ArchiveServer.h"
#include "tests/app/reference/PoiTiles.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <cmath>
#include <mutex>

#include <gtest/gtest.h>

using vesk::app::reference::describeAddress;
using vesk::app::reference::listedReleases;

using vesk::app::reference::AddressOverlays;
using vesk::gis::document::LivePoint;
using namespace vesk::test::reference;
using TileKey = AddressOverlays::TileKey;

namespace {

constexpr double kPi = kAddressPi;

using Store = AddressStore;
using Overlay = AddressOverlay;
using Props = AddressProps;

std::string archiveWith(const std::map<std::tuple<int, int, int>, std::string> &tiles) { return addressArchive(tiles); }

const double kLat = 37.7585, kLon = -122.4148;

// The levels run from region to city, the reverse of the printed line "San Francisco, CA 94110".
Props mainStreet()
{
    return {{"number", std::string("12")},  {"street", std::string("Main St")},
            {"unit", std::string("4")},     {"postcode", std::string("94110")},
            {"country", std::string("US")}, {"address_levels", std::string(R"([{"value": "CA"}, {"value": "San Francisco"}])")}};
}

} // namespace

// Checks both outputs of describeAddress() for each set of properties: the full text it returns
// and the title, which in each case is the first line of that text.
TEST(AddressTexts, LinesFromTheProperties)
{
    struct Case {
        const char *what;
        Props props;
        const char *title;
        const char *text;
    };
    // A unit gets the word "Unit" only if it has no blank and no leading #: "4" becomes "Unit 4",
    // while "Apt 4" and "#4" stay. A postcode follows a region after a space, but follows a bare
    // city after a comma. Address levels that cannot be read drop out without spoiling the street
    // line.
    const std::vector<Case> cases = {
        {"the example", mainStreet(), "12 Main St, Unit 4", "12 Main St, Unit 4\nSan Francisco, CA 94110\nUS"},
        {"unit with a blank",
         {{"number", std::string("5")}, {"street", std::string("Oak")}, {"unit", std::string("Apt 4")}},
         "5 Oak, Apt 4",
         "5 Oak, Apt 4"},
        {"unit starting with #", {{"street", std::string("Oak")}, {"unit", std::string("#4")}}, "Oak, #4", "Oak, #4"},
        {"unit alone", {{"unit", std::string("4")}, {"postal_city", std::string("Reno")}}, "Unit 4", "Unit 4\nReno"},
        {"one level: region only",
         {{"street", std::string("Elm")}, {"address_levels", std::string(R"(["NV"])")}},
         "Elm",
         "Elm\nNV"},
        {"postal city wins",
         {{"street", std::string("Elm")},
          {"postal_city", std::string("Sparks")},
          {"address_levels", std::string(R"([{"value": "NV"}, {"value": "Reno"}])")}},
         "Elm",
         "Elm\nSparks, NV"},
        {"no first line",
         {{"postal_city", std::string("Reno")}, {"postcode", std::string("89501")}},
         "Reno, 89501",
         "Reno, 89501"},
        {"levels nested too deep",
         {{"street", std::string("Elm")}, {"address_levels", std::string(200, '[') + std::string(200, ']')}},
         "Elm",
         "Elm"},
        {"levels that are no JSON",
         {{"street", std::string("Elm")}, {"address_levels", std::string("[{\"value\": NaN}")}},
         "Elm",
         "Elm"},
        {"trimmed", {{"number", std::string(" 7 ")}, {"street", std::string(" Pine ")}}, "7 Pine", "7 Pine"},
    };
    for (const Case &c : cases) {
        vesk::style::TileFeature f;
        f.type = 1;
        // std::get throws if a property holds something other than text, so the cases above must
        // stick to strings.
        for (const auto &[k, v] : c.props)
            f.properties[k] = std::get<std::string>(v);
        QString title;
        EXPECT_EQ(describeAddress(f, &title), QString::fromUtf8(c.text)) << c.what;
        EXPECT_EQ(title, QString::fromUtf8(c.title)) << c.what;
    }
}

// listedReleases() returns names newest first, without duplicates, and takes only those shaped
// like a date, a dot and a number inside a complete Prefix element.
TEST(AddressReleases, NewestOfTheListing)
{
    const auto list = [](const char *body) { return listedReleases(QByteArray(body)); };
    // Listed oldest first, so the expected order can only come from sorting.
    EXPECT_EQ(list("<Prefix>tiles/2025-05-21.0/</Prefix><Prefix>tiles/2025-06-25.1/</Prefix>"),
              QStringList({"2025-06-25.1", "2025-05-21.0"}));
    // A month of one digit, a word and an empty name are each passed over.
    EXPECT_TRUE(list("<Prefix>tiles/2025-5-21.0/</Prefix><Prefix>tiles/latest/</Prefix><Prefix>tiles/</Prefix>").isEmpty());
    EXPECT_TRUE(list("<Prefix>tiles/2025-05-21.0").isEmpty()) << "an unterminated prefix";
    EXPECT_EQ(list("<Prefix>tiles/2025-05-21.0/</Prefix><Prefix>tiles/2025-05-21.0/</Prefix>").size(), 1);
    // A name of 5,242,880 digits inside well-formed tags: it has to be rejected like any other
    // misshapen name.
    const QByteArray hostile = QByteArray("<Prefix>tiles/") + QByteArray(5 << 20, '9') + "/</Prefix>";
    EXPECT_TRUE(listedReleases(hostile).isEmpty());
}

// Two runs over one cache directory and one settings file. The first downloads, saves tiles and
// markers and remembers the release; the second has to show the same points without asking the
// store for anything.
TEST(AddressOverlays, ReleaseFromTheListingTilesCachedAbsentMarkedAndNearestFound)
{
    const auto [x, y] = tileOf(kLon, kLat, 14);
    Store store;
    store.list({"2025-05-21.0", "2025-06-25.1"});
    // A point 15.9 m east of the view centre, another 16.1 m west of it.
    const double eastLon = kLon + 15.9 / (111320.0 * std::cos(kLat * kPi / 180.0));
    const double westLon = kLon - 16.1 / (111320.0 * std::cos(kLat * kPi / 180.0));
    Props west = mainStreet();
    west["number"] = std::string("14");
    // Only the newer release has an archive, so choosing the older one would leave the map empty
    // and the first wait would time out.
    store.archives["2025-06-25.1"] =
        archiveWith({{{14, x, y}, addressTile(x, y, {{{eastLon, kLat}, mainStreet()}, {{westLon, kLat}, west}})}});
    const QString cache = QString::fromStdString(vesk::test::makeTempDir("address-cache").string());
    const QString settingsFile = QString::fromStdString((vesk::test::makeTempDir("settings") / "s.ini").string());
    {
        // The block ends this overlay before the next one opens the same cache and settings.
        Overlay o(store, cache, settingsFile);
        // Attached before the overlay is switched on, so that no message can slip past it.
        QSignalSpy messages(o.overlay.get(), &AddressOverlays::message);
        o.zoom(17.5);
        o.overlay->setEnabled(true);
        ASSERT_TRUE(vesk::test::waitUntil([&] { return o.shown.size() == 2; }, 5000));
        EXPECT_EQ(store.listingCount(), 1) << "one listing serves the check and the directories";
        EXPECT_EQ(o.overlay->release(), "2025-06-25.1");
        EXPECT_EQ(o.settings->value("overlays/addressesRelease").toString(), "2025-06-25.1");
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages.at(0).at(0).toString(), "Address points: using Overture Maps release 2025-06-25.1.");
        EXPECT_EQ(o.shown.front().label, "12") << "house numbers from zoom 17";
        EXPECT_EQ(o.shown.front().colour, "#475569");
        // The first request takes 16,384 bytes, the range being inclusive: the header and the root
        // directory arrive in one read.
        EXPECT_EQ(store.ranges.front(), "/tiles/2025-06-25.1/addresses.pmtiles bytes=0-16383");

        // Radius 8 px at 2 m/px: 16 m.
        o.view.mpp = 2.0;
        // Only the eastern address, 15.9 m away, lies within the 16 m; the western one at 16.1 m
        // just misses, so the two pin the radius from both sides.
        const auto near = o.overlay->nearestAddress(kLat, kLon, 8.0);
        ASSERT_TRUE(near);
        EXPECT_EQ(near->first, "12 Main St, Unit 4");
        EXPECT_EQ(near->second, "12 Main St, Unit 4\nSan Francisco, CA 94110\nUS");
        // A point 0.01 degrees west of the western address, about 880 m away, has nothing in
        // reach.
        EXPECT_FALSE(o.overlay->nearestAddress(kLat, westLon - 0.01, 8.0));
        // Replaces the scale set by hand for the radius, as the steps below belong to zoom 17.5.
        o.zoom(17.5);

        // Neighbouring tiles the archive lacks leave markers.
        o.view.half = 0.03;
        o.overlay->setEnabled(true);
        // The count is checked first because std::all_of is true for an empty list, which would
        // let the wait below pass with nothing tested.
        ASSERT_EQ(o.overlay->tilesForView().size(), 12u);
        ASSERT_TRUE(vesk::test::waitUntil(
            [&] {
                // The tile that holds the addresses is excused: it has content and therefore never
                // counts as empty.
                const auto keys = o.overlay->tilesForView();
                return std::all_of(keys.begin(), keys.end(),
                                   [&](const TileKey &k) { return (k.x == x && k.y == y) || o.overlay->isEmptyTile(k); });
            },
            5000));
        // The cache is laid out as release, "tiles", x, then y with .mvt for a saved tile or .none
        // for one the archive lacks.
        QDir tiles(cache + "/2025-06-25.1/tiles");
        EXPECT_TRUE(QFileInfo::exists(tiles.filePath(QStringLiteral("%1/%2.mvt").arg(x).arg(y))));
        for (const TileKey &k : o.overlay->tilesForView())
            if (k.x != x || k.y != y)
                EXPECT_TRUE(QFileInfo::exists(tiles.filePath(QStringLiteral("%1/%2.none").arg(k.x).arg(k.y))));

        o.view.half = 0.0004;
        o.overlay->setEnabled(false);
        EXPECT_TRUE(o.shown.empty());
        // Taken before switching on again, so the equal count afterwards shows that no range was
        // requested.
        const size_t asked = store.rangeCount();
        o.overlay->setEnabled(true);
        // Checked without a wait: the decoded tiles have to appear within setEnabled() itself.
        EXPECT_EQ(o.shown.size(), 2u) << "switching on again shows the decoded tiles";
        EXPECT_EQ(store.rangeCount(), asked);
    }
    // The next run: every tile of the view comes from the cache and the markers.
    const size_t asked = store.rangeCount();
    Overlay again(store, cache, settingsFile);
    // One hour later, well inside the seven days for which a check of the listing holds.
    again.clock += 3600;
    again.zoom(16.5);
    again.overlay->setEnabled(true);
    // Again no wait, so tiles read from the cache on disk must also be shown before setEnabled()
    // returns.
    EXPECT_EQ(again.shown.size(), 2u);
    EXPECT_TRUE(again.shown.front().label.isEmpty()) << "no house numbers below zoom 17";
    EXPECT_EQ(store.rangeCount(), asked);
    EXPECT_EQ(store.listingCount(), 1) << "checked an hour ago";

    // Points were shown at zoom 16.5; at 15.9 the overlay wants no tiles and takes its points
    // away.
    again.zoom(15.9);
    again.overlay->setEnabled(true);
    EXPECT_TRUE(again.shown.empty());
    EXPECT_TRUE(again.overlay->tilesForView().empty());
}

// The cache is prepared by hand as an older release would have left it. A saved tile from there
// may stand in for the current one, but a marker from there must not count, since the newer
// archive may hold that tile.
TEST(AddressOverlays, OlderReleasesServeTilesButTheirMarkersHideNothing)
{
    const auto [x, y] = tileOf(kLon, kLat, 14);
    Store store;
    store.list({"2025-06-25.1"});
    // Both tiles of the current archive carry number 12, while the saved older tile carries "old",
    // so the labels tell where a tile came from. The second address sits at the middle of its
    // tile: x + 1.5 out of 16,384 (2 to the 14th) columns.
    store.archives["2025-06-25.1"] =
        archiveWith({{{14, x, y}, addressTile(x, y, {{{kLon, kLat}, mainStreet()}})},
                     {{14, x + 1, y}, addressTile(x + 1, y, {{{(x + 1.5) / 16384.0 * 360.0 - 180.0, kLat}, mainStreet()}})}});
    const QString cache = QString::fromStdString(vesk::test::makeTempDir("address-cache").string());
    // An older release saved the centre tile, and found none east of it.
    const QString old = cache + "/2025-01-01.0/tiles/";
    QDir().mkpath(old + QString::number(x));
    QDir().mkpath(old + QString::number(x + 1));
    // Saved tiles are gzip data, so the hand-made one is compressed too.
    vesk::test::writeFile((old + QStringLiteral("%1/%2.mvt").arg(x).arg(y)).toStdString(),
                          vesk::test::pmtiles::gzipBytes(addressTile(x, y, {{{kLon, kLat}, {{"number", std::string("old")}}}})));
    // A marker is an empty file; its name alone says that the tile is absent.
    vesk::test::writeFile((old + QStringLiteral("%1/%2.none").arg(x + 1).arg(y)).toStdString(), "");
    const QString settingsFile = QString::fromStdString((vesk::test::makeTempDir("settings") / "s.ini").string());
    // Names the current release in advance, so no listing has to supply it. Each temporary
    // QSettings writes its file when it is destroyed at the end of the statement, before the
    // overlay opens it.
    QSettings(settingsFile, QSettings::IniFormat).setValue("overlays/addressesRelease", "2025-06-25.1");
    QSettings(settingsFile, QSettings::IniFormat).setValue("overlays/addressesChecked", qint64(1'750'000'000));
    Overlay o(store, cache, settingsFile);
    o.zoom(17.5);
    o.view.half = 0.03;
    o.overlay->setEnabled(true);
    ASSERT_TRUE(vesk::test::waitUntil(
        [&] { return std::any_of(o.shown.begin(), o.shown.end(), [](const LivePoint &p) { return p.label == "12"; }); }, 5000))
        << "the tile east of the centre is read from the current archive";
    // Had the centre tile been fetched from the current archive, it would read 12 and this label
    // would be missing.
    EXPECT_TRUE(std::any_of(o.shown.begin(), o.shown.end(), [](const LivePoint &p) { return p.label == "old"; }))
        << "the older release's tile serves";
    EXPECT_FALSE(o.overlay->isEmptyTile({x + 1, y}));
}

// One case lies an hour short of seven days, the others exactly on it. The early one must not ask
// although a newer release is listed; on the boundary the listing is read, and a message appears
// only if the release changes.
TEST(AddressOverlays, ReleaseIsCheckedAgainAfterSevenDays)
{
    struct Case {
        qint64 since;
        int listings;
        std::vector<std::string> listed;
        int messages;
    };
    const std::vector<Case> cases = {
        {7 * 86400 - 3600, 0, {"2025-06-25.1", "2025-07-23.0"}, 0},
        {7 * 86400, 1, {"2025-06-25.1"}, 0},
        {7 * 86400, 1, {"2025-06-25.1", "2025-07-23.0"}, 1},
    };
    for (const Case &c : cases) {
        Store store;
        store.list(c.listed);
        const QString cache = QString::fromStdString(vesk::test::makeTempDir("address-cache").string());
        const QString settingsFile = QString::fromStdString((vesk::test::makeTempDir("settings") / "s.ini").string());
        QSettings(settingsFile, QSettings::IniFormat).setValue("overlays/addressesRelease", "2025-06-25.1");
        QSettings(settingsFile, QSettings::IniFormat).setValue("overlays/addressesChecked", qint64(1'000'000'000));
        Overlay o(store, cache, settingsFile);
        // The settings hold 1,000,000,000 as the last check, so `since` is the age of that check
        // in seconds.
        o.clock = 1'000'000'000 + c.since;
        QSignalSpy messages(o.overlay.get(), &AddressOverlays::message);
        o.zoom(10); // no tiles wanted: only the check runs
        o.overlay->setEnabled(true);
        // A case that expects nothing meets this condition at once, so the wait alone cannot prove
        // that nothing happens.
        vesk::test::waitUntil([&] { return store.listingCount() >= c.listings && messages.count() >= c.messages; }, 3000);
        // Keeps the event loop running for another 100 ms, to let an unwanted request or message
        // show up before the counts are compared.
        vesk::test::waitUntil([] { return false; }, 100);
        EXPECT_EQ(store.listingCount(), c.listings) << c.since;
        // Fatal because at(0) below needs an entry; a failure here also ends the remaining cases.
        ASSERT_EQ(messages.count(), c.messages) << c.since;
        if (c.messages)
            EXPECT_EQ(messages.at(0).at(0).toString(), "Address points: using Overture Maps release 2025-07-23.0.");
        // The time of the check is saved even when the release stays the same, or the listing
        // would be read again at each start.
        if (c.listings)
            EXPECT_EQ(o.settings->value("overlays/addressesChecked").toLongLong(), o.clock);
    }
}

// Repeated failures to read the listing must produce a single message, not one for each attempt.
TEST(AddressOverlays, UnreachableStoreIsReportedOnce)
{
    Store store; // no listing, no archives
    const QString cache = QString::fromStdString(vesk::test::makeTempDir("address-cache").string());
    const QString settingsFile = QString::fromStdString((vesk::test::makeTempDir("settings") / "s.ini").string());
    Overlay o(store, cache, settingsFile);
    QSignalSpy messages(o.overlay.get(), &AddressOverlays::message);
    o.zoom(17.5);
    // Each round moves the view by 0.01 degrees and switches on again, then waits for one more
    // listing request than before. The result of the wait is ignored, so a round without a new
    // request merely runs out its 3 s.
    for (int i = 0; i < 3; ++i) {
        o.view.lon += 0.01;
        o.overlay->setEnabled(true);
        vesk::test::waitUntil([&] { return messages.count() > 0 && store.listingCount() > i; }, 3000);
    }
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(),
              "Address points are unavailable: the Overture Maps release list could not be read.");
    EXPECT_TRUE(o.shown.empty());
}

// Saving address points for offline use: the tiles a box covers, the
// refused area, progress and the final count, tiles already on disk
// answering without a request (and without nesting), a store that fails
// part-way, a save replaced or cancelled mid-way, saved areas shown with
// the network gone, and hostile listings.

#include "app/reference/AddressOverlays.h"
#include "tests/app/reference/AddressStoreFixture.h"
#include "tests/style/pmtiles/PmTilesTestSupport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using vesk::app::reference::AddressOverlays;
using namespace vesk::test::reference;
using vesk::test::waitUntil;

namespace {

// One name serves as the release the store lists, the key of its archive, the value put into the
// settings and the cache folder the tests look in, so these have to change together.
const QString kRelease = QStringLiteral("2025-06-25.1");

// A box over the middles of columns x0 … x1 and rows y0 … y1.
struct Box {
    double south, west, north, east;
};
// Rows count southward, so the larger row y1 gives the south edge and y0 the north. Edges through
// tile middles keep rounding from pulling in a neighbouring tile. Nothing sorts the arguments:
// passing x0 greater than x1 yields an inverted box, which TilesInBox relies on.
Box boxOf(int x0, int y0, int x1, int y1) { return {rowLat(y1), columnLon(x0), rowLat(y0), columnLon(x1)}; }

// Records what one saveArea call reports. Both callbacks capture this, so a Save has to stay at
// its address for as long as a callback can still come; copying it would leave them writing to the
// first object.
struct Save {
    std::vector<std::pair<int, int>> progress;
    std::optional<std::tuple<int, int, QString>> done;
    // A second completion would simply overwrite done, so it shows only in this count.
    int doneCalls = 0;
    std::function<void(int, int)> onProgress()
    {
        return [this](int processed, int total) { progress.push_back({processed, total}); };
    }
    std::function<void(int, int, const QString &)> onDone()
    {
        return [this](int succeeded, int total, const QString &text) {
            done = std::tuple{succeeded, total, text};
            ++doneCalls;
        };
    }
};

QString tempDir(const char *name) { return QString::fromStdString(vesk::test::makeTempDir(name).string()); }
QString settingsIn(const char *name) { return QString::fromStdString((vesk::test::makeTempDir(name) / "s.ini").string()); }

// Settings naming the release as checked now, so no listing is read.
QString knownRelease(qint64 now)
{
    const QString file = settingsIn("settings");
    // QSettings writes its values out when destroyed at the end of this function, so the file is
    // on disk before the caller hands its path to an overlay.
    QSettings s(file, QSettings::IniFormat);
    s.setValue("overlays/addressesRelease", kRelease);
    s.setValue("overlays/addressesChecked", now);
    return file;
}

// The cache layout the tests expect: release folder, tiles, column, then row with its ending. Tile
// 2620, 6332 is tiles/2620/6332.mvt when stored and tiles/2620/6332.none when the archive is known
// to lack it.
QString tilePath(const QString &cache, const QString &release, int x, int y, const char *ending)
{
    return QStringLiteral("%1/%2/tiles/%3/%4.%5").arg(cache, release).arg(x).arg(y).arg(QLatin1String(ending));
}

// The origin of the boxes below: a corner of San Francisco at zoom 14.
const int kX = 2620, kY = 6332;

// An archive holding the tiles of `present` (each one address point).
std::string archiveOf(const std::vector<std::pair<int, int>> &present)
{
    std::map<std::tuple<int, int, int>, std::string> tiles;
    // Each point sits in the middle of its tile and carries the tile's own column and row as its
    // number, such as 2620/6332, so a drawn label tells which tile it came from. An empty list
    // gives an archive without tiles.
    for (const auto &[x, y] : present)
        tiles[{14, x, y}] =
            addressTile(x, y, {{{columnLon(x), rowLat(y)}, {{"number", std::to_string(x) + "/" + std::to_string(y)}}}});
    return addressArchive(tiles);
}

} // namespace

TEST(AddressSave, TilesInBox)
{
    struct Case {
        const char *what;
        Box box;
        int tiles;
    };
    // The two large boxes straddle the limit of 40000 tiles: 200 × 200 is exactly 40000, and 3077
    // × 13 is 40001. Inverted boxes count 0 instead of a negative number or a swapped area.
    // Coordinates past the edges are clamped: the grid has 16384 columns and rows at zoom 14, and
    // the far corner, reaching to 181 degrees east, falls entirely into the last column and row.
    const std::vector<Case> cases = {
        {"one tile", boxOf(kX, kY, kX, kY), 1},
        {"3 columns, 2 rows", boxOf(kX, kY, kX + 2, kY + 1), 6},
        {"200 by 200", boxOf(kX, kY, kX + 199, kY + 199), 40000},
        {"3077 columns, 13 rows", boxOf(kX, kY, kX + 3076, kY + 12), 40001},
        {"west east of east", boxOf(kX + 2, kY, kX, kY + 1), 0},
        {"north south of south", boxOf(kX, kY + 1, kX + 2, kY), 0},
        {"both inverted", boxOf(kX + 2, kY + 1, kX, kY), 0},
        {"held to the grid", {-89.9, -200.0, 89.9, 200.0}, 16384 * 16384},
        {"the far corner", {-89.9, 179.99, -89.0, 181.0}, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AddressOverlays::tilesInBox(c.box.south, c.box.west, c.box.north, c.box.east), c.tiles) << c.what;
}

TEST(AddressSave, TooLargeAnAreaIsRefusedAtOnce)
{
    AddressStore store;
    store.list({kRelease.toStdString()});
    store.archives[kRelease.toStdString()] = archiveOf({});
    // These settings do not come from knownRelease, so a save that got past the size check would
    // have to ask for the listing, and the request count at the end would show it.
    AddressOverlay o(store, tempDir("address-cache"), settingsIn("settings"));
    const Box big = boxOf(kX, kY, kX + 3076, kY + 12);
    Save save;
    o.overlay->saveArea(big.south, big.west, big.north, big.east, save.onProgress(), save.onDone());
    // No event loop has run since the call, so the refusal must have been delivered from inside
    // saveArea.
    ASSERT_TRUE(save.done);
    EXPECT_EQ(*save.done, std::tuple(0, 40001,
                                     QString("the area is too large for address points (40001 tiles; the "
                                             "limit is 40000)")));
    EXPECT_TRUE(save.progress.empty());
    EXPECT_FALSE(o.overlay->isSaving());
    // The condition is never true, so this just runs the event loop for 100 ms. Without it a
    // request queued by saveArea might not have gone out yet and the zero below would prove
    // nothing.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(store.server.requestCount(), 0u) << "a refused area asks for nothing";
}

// Saves a 3 by 2 box, saves it again from the disk, then shows it through a second overlay that
// shares nothing with the first but the cache folder and the store.
TEST(AddressSave, EveryTileStoredOrMarkedAbsentWithProgressOneByOne)
{
    AddressStore store;
    store.list({kRelease.toStdString()});
    // Four of the six tiles exist; two are absent from the archive.
    store.archives[kRelease.toStdString()] = archiveOf({{kX, kY}, {kX + 1, kY}, {kX + 2, kY + 1}, {kX, kY + 1}});
    const QString cache = tempDir("address-cache");
    const QString settings = knownRelease(1'750'000'000);
    const Box box = boxOf(kX, kY, kX + 2, kY + 1);
    {
        // This overlay lives only in the inner scope. It has to be gone before the offline one is
        // made, so that what is shown later can come only from the files.
        AddressOverlay o(store, cache, settings);
        ASSERT_EQ(AddressOverlays::tilesInBox(box.south, box.west, box.north, box.east), 6);
        Save save;
        o.overlay->saveArea(box.south, box.west, box.north, box.east, save.onProgress(), save.onDone());
        EXPECT_TRUE(o.overlay->isSaving());
        ASSERT_TRUE(waitUntil([&] { return save.done.has_value(); }, 10000));
        // Absent tiles count as succeeded: four stored and two marked make 6 of 6 with no error
        // text.
        EXPECT_EQ(*save.done, std::tuple(6, 6, QString()));
        EXPECT_EQ(save.doneCalls, 1);
        // Progress gives a running count and not which tile finished, so this sequence holds in
        // whatever order the fetches end.
        const std::vector<std::pair<int, int>> oneByOne = {{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}};
        EXPECT_EQ(save.progress, oneByOne);
        EXPECT_FALSE(o.overlay->isSaving());
        for (int x = kX; x <= kX + 2; ++x)
            for (int y = kY; y <= kY + 1; ++y) {
                const bool present = !((x == kX + 1 && y == kY + 1) || (x == kX + 2 && y == kY));
                EXPECT_EQ(QFileInfo::exists(tilePath(cache, kRelease, x, y, "mvt")), present) << x << "," << y;
                EXPECT_EQ(QFileInfo::exists(tilePath(cache, kRelease, x, y, "none")), !present) << x << "," << y;
            }
        EXPECT_EQ(QFileInfo(cache + "/" + kRelease + "/head.bin").size(), 16384);

        // A second save of the same area: everything from the disk, at once.
        const size_t asked = store.rangeCount();
        Save again;
        o.overlay->saveArea(box.south, box.west, box.north, box.east, again.onProgress(), again.onDone());
        ASSERT_TRUE(again.done) << "answered before saveArea returns";
        EXPECT_EQ(*again.done, std::tuple(6, 6, QString()));
        EXPECT_EQ(again.progress.size(), 6u);
        EXPECT_EQ(store.rangeCount(), asked);
    }

    // The saved area with the store gone, its listing unreadable too.
    {
        // The store's state is changed under its mutex, and the inner scope lets go of it before
        // the overlay below starts asking.
        std::lock_guard lock(store.mutex);
        store.down = true;
    }
    AddressOverlay offline(store, cache, settingsIn("settings")); // no release known: the listing is needed
    QSignalSpy messages(offline.overlay.get(), &AddressOverlays::message);
    offline.view.lat = rowLat(kY);
    offline.view.lon = columnLon(kX);
    offline.view.half = 0.03;
    offline.zoom(17.5);
    offline.overlay->setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return offline.overlay->idle(); }, 10000));
    QStringList numbers;
    for (const vesk::gis::document::LivePoint &p : offline.shown)
        numbers << p.label;
    numbers.sort();
    EXPECT_TRUE(numbers.contains(QStringLiteral("%1/%2").arg(kX).arg(kY))) << numbers.join(' ').toStdString();
    EXPECT_TRUE(numbers.contains(QStringLiteral("%1/%2").arg(kX + 1).arg(kY))) << numbers.join(' ').toStdString();
    // The four reads are those of the first save, one for each tile that exists. The two absent
    // tiles cost no tile read, and neither the second save nor the offline view added one.
    EXPECT_EQ(store.tileReadCount(), 4) << "the saved tiles are not asked for again";
}

// All six tiles exist in the archive here, so a missing file can only come from a failed read and
// a .none marker would be a mistake.
TEST(AddressSave, AStoreFailingPartWayIsReportedAndOnlyMissingTilesAreAskedAgain)
{
    AddressStore store;
    store.list({kRelease.toStdString()});
    std::vector<std::pair<int, int>> all;
    for (int x = kX; x <= kX + 2; ++x)
        for (int y = kY; y <= kY + 1; ++y)
            all.push_back({x, y});
    store.archives[kRelease.toStdString()] = archiveOf(all);
    store.failAfter = 4; // the fifth and sixth tile reads fail
    const QString cache = tempDir("address-cache");
    AddressOverlay o(store, cache, knownRelease(1'750'000'000));
    const Box box = boxOf(kX, kY, kX + 2, kY + 1);
    Save save;
    o.overlay->saveArea(box.south, box.west, box.north, box.east, save.onProgress(), save.onDone());
    ASSERT_TRUE(waitUntil([&] { return save.done.has_value(); }, 10000));
    EXPECT_EQ(*save.done, std::tuple(4, 6, QString("2 tiles could not be fetched")));
    // A failed tile still counts as processed, so progress reaches 6 of 6 although only 4
    // succeeded.
    EXPECT_EQ(save.progress.back(), std::pair(6, 6));
    int stored = 0, marked = 0;
    for (const auto &[x, y] : all) {
        stored += QFileInfo::exists(tilePath(cache, kRelease, x, y, "mvt"));
        marked += QFileInfo::exists(tilePath(cache, kRelease, x, y, "none"));
    }
    EXPECT_EQ(stored, 4) << "a failed tile is not kept";
    EXPECT_EQ(marked, 0) << "a failed tile is not taken for an absent one";

    {
        std::lock_guard lock(store.mutex);
        store.failAfter = -1;
    }
    // Read after the first save, so whatever its failed reads added stays out of the difference.
    // With four tiles on disk, only the two that failed are left to fetch.
    const int before = store.tileReadCount();
    Save again;
    o.overlay->saveArea(box.south, box.west, box.north, box.east, again.onProgress(), again.onDone());
    ASSERT_TRUE(waitUntil([&] { return again.done.has_value(); }, 10000));
    EXPECT_EQ(*again.done, std::tuple(6, 6, QString()));
    EXPECT_EQ(store.tileReadCount() - before, 2);
}

// Fills the cache by hand, without a listing or an archive in the store: 199 columns of empty
// markers, 39800 files, and one column of 200 stored tiles under an older release. All 40000 must
// count as succeeded, so an older release's tile is accepted where the current one has neither
// tile nor marker.
TEST(AddressSave, ThousandsOfTilesOnDiskAnswerWithoutARequestOrNesting)
{
    AddressStore store;
    const QString cache = tempDir("address-cache");
    // 200 by 200 tiles: absent markers of the current release, and one
    // column stored under an older release.
    for (int x = kX; x < kX + 200; ++x) {
        const bool older = x == kX + 7;
        const QString release = older ? QStringLiteral("2025-01-01.0") : kRelease;
        const QString folder = QStringLiteral("%1/%2/tiles/%3").arg(cache, release).arg(x);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int y = kY; y < kY + 200; ++y) {
            QFile file(QStringLiteral("%1/%2.%3").arg(folder).arg(y).arg(older ? "mvt" : "none"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Stored tiles are kept gzipped, so the older column needs real compressed content,
            // even for a tile without points; a marker is an empty file.
            if (older)
                file.write(QByteArray::fromStdString(vesk::test::pmtiles::gzipBytes(addressTile(x, y, {}))));
        }
    }
    AddressOverlay o(store, cache, knownRelease(1'750'000'000));
    const Box box = boxOf(kX, kY, kX + 199, kY + 199);
    ASSERT_EQ(AddressOverlays::tilesInBox(box.south, box.west, box.north, box.east), 40000);
    Save save;
    // Measures stack depth. The address of a local variable in the callback stands for the stack
    // position, and as the stack grows downward on the usual platforms, first - at rises with
    // nesting.
    std::intptr_t first = 0, deepest = 0;
    int calls = 0;
    o.overlay->saveArea(
        box.south, box.west, box.north, box.east,
        [&](int processed, int total) {
            const int here = 0;
            const auto at = reinterpret_cast<std::intptr_t>(&here);
            // The post-increment makes calls 1 by the time processed is compared with it, so the
            // comparison also proves that the count rises by one each time.
            if (calls++ == 0)
                first = at;
            deepest = std::max(deepest, first - at);
            EXPECT_EQ(processed, calls);
            EXPECT_EQ(total, 40000);
        },
        save.onDone());
    ASSERT_TRUE(save.done) << "every tile answers from the disk before saveArea returns";
    EXPECT_EQ(*save.done, std::tuple(40000, 40000, QString()));
    EXPECT_EQ(calls, 40000);
    // If each tile were answered from within the previous answer, even 16 bytes per call would
    // come to 640000 bytes over 40000 tiles, far above this bound of 16384.
    EXPECT_LT(deepest, 16 * 1024) << "the answers do not nest one call per tile";
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(store.server.requestCount(), 0u);
}

// Three ways a running save ends early: cancelled, replaced by another, and stopped by a refused
// one. The closed gate holds the fetches at the store, so each interruption surely comes while
// they are under way. The parts run in order on one cache, and the second depends on the six tiles
// left by the first.
TEST(AddressSave, ASaveReplacedOrCancelledCallsNothingMore)
{
    AddressStore store;
    store.list({kRelease.toStdString()});
    std::vector<std::pair<int, int>> tiles;
    for (int x = kX; x < kX + 3; ++x)
        for (int y = kY; y < kY + 8; ++y)
            tiles.push_back({x, y});
    store.archives[kRelease.toStdString()] = archiveOf(tiles);
    const QString cache = tempDir("address-cache");
    AddressOverlay o(store, cache, knownRelease(1'750'000'000));
    // Eight tiles in one column, two more than may be fetched at once, so a save always has some
    // tiles not yet started while the gate is closed.
    const auto column = [](int x) { return boxOf(x, kY, x, kY + 7); };
    const auto storedRows = [&](int x) {
        std::vector<int> rows;
        for (int y = kY; y < kY + 8; ++y)
            if (QFileInfo::exists(tilePath(cache, kRelease, x, y, "mvt")))
                rows.push_back(y);
        return rows;
    };

    // Idle: nothing to stop.
    o.overlay->cancelSave();
    EXPECT_FALSE(o.overlay->isSaving());

    // Cancelled with six fetches on their way: they still store their
    // tiles, the southernmost six, and call nothing.
    store.setGate(true);
    Save cancelled;
    Box box = column(kX);
    o.overlay->saveArea(box.south, box.west, box.north, box.east, cancelled.onProgress(), cancelled.onDone());
    ASSERT_TRUE(waitUntil([&] { return store.waitingCount() == 6; }, 10000));
    // Six are already waiting; the extra 200 ms gives a seventh the time to appear if there were
    // no limit.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(store.waitingCount(), 6) << "at most six fetches at once";
    o.overlay->cancelSave();
    EXPECT_FALSE(o.overlay->isSaving());
    // Opened only after the cancel, so that the answers reach a save that has already been given
    // up.
    store.setGate(false);
    ASSERT_TRUE(waitUntil([&] { return storedRows(kX).size() == 6; }, 10000));
    waitUntil([] { return false; }, 200);
    // Larger rows lie further south, so the first six fetches were rows kY + 7 up to kY + 2. Rows
    // kY and kY + 1 had not been started when the save was cancelled, and they must stay unfetched
    // even after places became free.
    EXPECT_EQ(storedRows(kX), (std::vector<int>{kY + 2, kY + 3, kY + 4, kY + 5, kY + 6, kY + 7}))
        << "the area is fetched from its south-east corner, northward";
    EXPECT_TRUE(cancelled.progress.empty());
    EXPECT_FALSE(cancelled.done);

    // Replaced while its fetches wait: only the second save's callbacks
    // come; the second answers its six stored tiles at once.
    store.setGate(true);
    Save first, second;
    box = column(kX + 1);
    o.overlay->saveArea(box.south, box.west, box.north, box.east, first.onProgress(), first.onDone());
    ASSERT_TRUE(waitUntil([&] { return store.waitingCount() > 0; }, 10000));
    box = column(kX);
    o.overlay->saveArea(box.south, box.west, box.north, box.east, second.onProgress(), second.onDone());
    // Six of this column's eight tiles are on disk from the cancelled save and are reported before
    // saveArea returns. The other two wait behind the gate, so done comes only after it opens.
    EXPECT_EQ(second.progress.size(), 6u);
    store.setGate(false);
    ASSERT_TRUE(waitUntil([&] { return second.done.has_value(); }, 10000));
    // Leaves time for the late answers of the replaced save, which must not reach its callbacks.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(*second.done, std::tuple(8, 8, QString()));
    EXPECT_EQ(second.progress.size(), 8u);
    EXPECT_EQ(second.progress.back(), std::pair(8, 8));
    EXPECT_FALSE(first.done);
    EXPECT_TRUE(first.progress.empty());

    // A refused area stops the running save too, which stays stopped.
    store.setGate(true);
    Save stopped, refused;
    box = column(kX + 2);
    o.overlay->saveArea(box.south, box.west, box.north, box.east, stopped.onProgress(), stopped.onDone());
    ASSERT_TRUE(waitUntil([&] { return store.waitingCount() > 0; }, 10000));
    const Box big = boxOf(kX, kY, kX + 3076, kY + 12);
    // The size check does not leave the running save alone: a call that is itself refused still
    // ends the one before it.
    o.overlay->saveArea(big.south, big.west, big.north, big.east, refused.onProgress(), refused.onDone());
    ASSERT_TRUE(refused.done);
    EXPECT_EQ(std::get<1>(*refused.done), 40001);
    EXPECT_FALSE(o.overlay->isSaving());
    store.setGate(false);
    waitUntil([] { return false; }, 500);
    EXPECT_FALSE(stopped.done);
    EXPECT_TRUE(stopped.progress.empty());
}

// Each listing gives no usable release, so both tiles fail, one message is sent and the cache
// stays empty. The box covers two tiles, which shows that the message comes once per save and not
// once per tile.
TEST(AddressSave, HostileListingsLeaveEveryTileFailedAndNothingOutsideTheCache)
{
    struct Case {
        const char *what;
        std::string listing;
        // Tells the endless listing from the missing one, as both have an empty listing text.
        std::uint64_t filler;
    };
    const std::vector<Case> cases = {
        {"names that climb out of the cache",
         "<ListBucketResult><CommonPrefixes><Prefix>tiles/../../escaped/</Prefix></CommonPrefixes>"
         "<CommonPrefixes><Prefix>tiles/2025-06-25.1/../../x/</Prefix></CommonPrefixes></ListBucketResult>",
         0},
        {"a listing without end", "", std::uint64_t(1) << 30},
        {"no listing at all", "", 0},
        {"a name far too long", "<Prefix>tiles/2025-06-25." + std::string(100000, '1') + "/</Prefix>", 0},
    };
    for (const Case &c : cases) {
        AddressStore store;
        store.listing = c.listing;
        store.listingFiller = c.filler;
        // The archive is there to be read, so the failures below come from the listing alone.
        store.archives[kRelease.toStdString()] = archiveOf({{kX, kY}});
        const QString root = tempDir("hostile");
        // The cache lies two levels below root so that names climbing out of it still land where
        // the walk below looks. Joined to the cache folder, ../../escaped would become
        // root/escaped, and the second name would end at root/data/x.
        const QString cache = root + "/data/address-cache";
        AddressOverlay o(store, cache, settingsIn("settings"));
        QSignalSpy messages(o.overlay.get(), &AddressOverlays::message);
        const Box box = boxOf(kX, kY, kX + 1, kY);
        Save save;
        o.overlay->saveArea(box.south, box.west, box.north, box.east, save.onProgress(), save.onDone());
        ASSERT_TRUE(waitUntil([&] { return save.done.has_value(); }, 30000)) << c.what;
        EXPECT_EQ(*save.done, std::tuple(0, 2, QString("2 tiles could not be fetched"))) << c.what;
        EXPECT_EQ(save.progress.size(), 2u) << c.what;
        // An assertion that stops the test, because the next check reads the first message and
        // there must be one.
        ASSERT_EQ(messages.count(), 1) << c.what;
        EXPECT_EQ(messages.at(0).at(0).toString(),
                  "Address points are unavailable: the Overture Maps release list could not be read.")
            << c.what;
        EXPECT_TRUE(o.overlay->release().isEmpty()) << c.what;
        EXPECT_EQ(store.rangeCount(), 0u) << c.what << ": no archive of an unknown release is read";
        QStringList written;
        // Hidden entries are included, so a stray dot file counts as written too.
        QDirIterator entries(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            // Cutting off root leaves a path that starts with a slash, the form of the two folders
            // allowed below.
            const QString path = entries.next().mid(root.size());
            if (path != "/data" && path != "/data/address-cache")
                written << path;
        }
        EXPECT_TRUE(written.isEmpty()) << c.what << ": " << written.join(' ').toStdString();
    }
}

// The 2D map's tile fetcher against a loopback tile server: memory and disk
// caches, one request per tile, six at a time, failure reports, and a disk
// cache that keeps only public basemaps.

#include "map/overlays/fetch/TileFetcher.h"
#include "map/overlays/keys/GoogleTiles.h"
#include "map/overlays/keys/MapKeys.h"
#include "base/FetchCaps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/LoopbackHttpServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace vesk::map::overlays;
using vesk::test::LoopbackHttpServer;
using Key = TileFetcher::TileKey;

namespace {

// A TileFetcher is driven through its public calls while a local HTTP server plays the tile hosts.
// The usual path is that tile() returns a null image and queues a request, the reply raises
// tileReady, and a second tile() returns the picture; signal spies and the server's request count
// show which step took place. The fixture routes the catalogue's hosts to the server and lets a
// test change status, delay and body between requests. The last test runs itself again in a child
// process to measure memory against a server that misbehaves.
QByteArray encoded(const char *format, QColor colour)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Holds the server and the objects a fetcher is built from. Members are destroyed in reverse
// order, so google and keys go before the server and services they were set up with.
class TileFetcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The names select the QSettings store, so they must be set before the clear; it then
        // wipes only what earlier tests left under these names.
        QCoreApplication::setOrganizationName(QStringLiteral("VeskTest"));
        QCoreApplication::setApplicationName(QStringLiteral("TileFetcher"));
        QSettings().clear();
        png = encoded("PNG", Qt::red);
        // The handler reads the settings anew for each request, so a test can change the answers
        // while a fetcher is alive. An empty body stands for the red PNG.
        server = std::make_unique<LoopbackHttpServer>([this](const LoopbackHttpServer::Request &) {
            LoopbackHttpServer::Response response;
            response.delay = std::chrono::milliseconds(delayMs.load());
            response.status = status.load();
            std::lock_guard lock(mutex);
            response.body = body.isEmpty() ? png.toStdString() : body.toStdString();
            return response;
        });
        // Trailing slashes are cut so that a tile path starting with a slash does not end up with
        // two.
        std::string root = server->url("");
        while (!root.empty() && root.back() == '/')
            root.pop_back();
        // The clock stands still at 0. Clock and routes are filled in before MapKeys and
        // GoogleTiles are given services.
        services.nowMs = [] { return qint64(0); };
        // The catalogue's hosts are served by the stand-in.
        for (const char *host : {"basemap.nationalmap.gov", "tile.thunderforest.com", "api.maptiler.com"})
            services.hostRoutes.insert(QString::fromLatin1(host), QString::fromStdString(root));
        keys = std::make_unique<MapKeys>(services);
        google = std::make_unique<GoogleTiles>(*keys, services);
        QDir(cacheRoot()).removeRecursively();
    }
    // The handler captures the fixture, so the server stops while the members it reads still
    // exist.
    void TearDown() override { server->stop(); }

    static QString cacheRoot() { return QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")); }
    // Each call gives a fetcher with nothing in memory but the same disk folder, which is how
    // tests tell the two caches apart.
    std::unique_ptr<TileFetcher> fetcher() { return std::make_unique<TileFetcher>(*keys, *google, services); }

    QByteArray png;
    std::mutex mutex;
    // Guarded by mutex, because the handler reads it while a test may be replacing it.
    QByteArray body;
    std::atomic<int> status{200};
    std::atomic<int> delayMs{0};
    ProviderServices services;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<MapKeys> keys;
    std::unique_ptr<GoogleTiles> google;
};

TEST_F(TileFetcherTest, FetchedOnceThenFromMemoryThenFromDisk)
{
    auto f = fetcher();
    QSignalSpy activity(f.get(), &TileFetcher::activityChanged);
    QSignalSpy ready(f.get(), &TileFetcher::tileReady);
    // The key is zoom, column, row. This service wants the row first, hence 5/11/9 in the request
    // but 5/9/11 on disk.
    const Key key{5, 9, 11, QStringLiteral("usgsTopoBase")};
    EXPECT_TRUE(f->tile(key).isNull());
    // No event loop has run yet, so the signal must come from inside tile() itself.
    ASSERT_EQ(activity.size(), 1);
    EXPECT_EQ(activity[0][0].toInt(), 1);
    // Asking again while the tile is pending must join the first request; the server's count of 1
    // below proves it.
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(f->tile(key).isNull());
    ASSERT_TRUE(vesk::test::waitUntil([&] { return ready.size() == 1; }, 30000));
    EXPECT_EQ(activity.last()[0].toInt(), 0);
    EXPECT_EQ(server->requestCount(), 1u);
    EXPECT_EQ(server->requests()[0].path, "/arcgis/rest/services/USGSTopo/MapServer/tile/5/11/9");
    EXPECT_EQ(server->requests()[0].headers.at("user-agent"), "VESKGIS/1.1.17 (+https://quorvale.app)");
    const QImage image = f->tile(key);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::red));
    // The file has to be there by the time tileReady is seen, since nothing waits for it here.
    EXPECT_TRUE(QFile::exists(f->tilePath(key)));
    EXPECT_TRUE(f->tilePath(key).endsWith(QLatin1String("/tiles/usgsTopoBase/5/9/11.png")));

    // A new fetcher reads the tile from disk, without a request.
    auto again = fetcher();
    // A picture from the very first call means that the disk is read within tile(), with no signal
    // to wait for.
    EXPECT_FALSE(again->tile(key).isNull());
    EXPECT_EQ(server->requestCount(), 1u);
    EXPECT_TRUE(again->purgedCaches().isEmpty());
}

TEST_F(TileFetcherTest, SixAtATimeAndClearedQueuesForget)
{
    // The delay keeps requests in flight long enough for the counts below to be read before
    // replies come in.
    delayMs = 150;
    auto f = fetcher();
    QSignalSpy activity(f.get(), &TileFetcher::activityChanged);
    QSignalSpy ready(f.get(), &TileFetcher::tileReady);
    for (int x = 0; x < 7; ++x)
        f->tile(Key{6, x, 3, QStringLiteral("usgsTopoBase")});
    ASSERT_EQ(activity.size(), 7);
    // The reported number covers waiting tiles as well as those in flight, so the seventh call
    // gives 7 although only six are sent at once.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(activity[i][0].toInt(), i + 1);
    EXPECT_EQ(f->pending(), 7);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return ready.size() == 7; }, 30000));
    EXPECT_EQ(server->requestCount(), 7u);

    // Queued tiles dropped by clearQueue are asked again only when wanted.
    for (int x = 0; x < 8; ++x)
        f->tile(Key{7, x, 3, QStringLiteral("usgsTopoBase")});
    // Zoom 7 makes these keys new. Six are in flight and two wait.
    EXPECT_EQ(f->pending(), 8);
    // Emptied so that entry 0 is the signal sent by clearQueue.
    activity.clear();
    f->clearQueue();
    ASSERT_EQ(activity.size(), 1);
    // Only the two waiting tiles are dropped, 8 - 2 = 6; requests already sent run to their end.
    EXPECT_EQ(activity[0][0].toInt(), 6);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return f->pending() == 0; }, 30000));
    // Seven from the first round and six from the second: the two dropped tiles never reached the
    // server.
    EXPECT_EQ(server->requestCount(), 13u);
    f->clearQueue(); // empty: nothing
}

TEST_F(TileFetcherTest, FailuresAreReportedOnTheFirstAndEveryTwentyFifth)
{
    status = 503;
    auto f = fetcher();
    QSignalSpy problems(f.get(), &TileFetcher::sourceProblem);
    for (int x = 0; x < 26; ++x)
        f->tile(Key{6, x, 1, QStringLiteral("usgsTopoBase")});
    ASSERT_TRUE(vesk::test::waitUntil([&] { return f->pending() == 0; }, 10000));
    // Of 26 failures in a row the 1st and the 25th are reported and the 26th is silent. The signal
    // carries source id, reason and failure count.
    ASSERT_EQ(problems.size(), 2);
    EXPECT_EQ(problems[0][2].toInt(), 1);
    EXPECT_EQ(problems[1][2].toInt(), 25);
    EXPECT_EQ(problems[0][0].toString(), QStringLiteral("usgsTopoBase"));
    // Failed tiles are not asked for again.
    f->tile(Key{6, 0, 1, QStringLiteral("usgsTopoBase")});
    // Pending stays 0 straight after the call, so the failure is remembered and nothing is queued.
    EXPECT_EQ(f->pending(), 0);

    // A success starts the count again at 1.
    status = 200;
    // Row 2 gives keys that have not failed yet; those of row 1 would be refused without a
    // request.
    f->tile(Key{6, 0, 2, QStringLiteral("usgsTopoBase")});
    ASSERT_TRUE(vesk::test::waitUntil([&] { return f->pending() == 0; }, 30000));
    status = 500;
    f->tile(Key{6, 1, 2, QStringLiteral("usgsTopoBase")});
    // Without the restart this would be failure 27, which is not reported, and the wait would run
    // out.
    ASSERT_TRUE(vesk::test::waitUntil([&] { return problems.size() == 3; }, 30000));
    EXPECT_EQ(problems[2][2].toInt(), 1);
}

TEST_F(TileFetcherTest, UndecodableUnknownAndKeylessTilesFailQuietly)
{
    auto f = fetcher();
    QSignalSpy problems(f.get(), &TileFetcher::sourceProblem);
    QSignalSpy ready(f.get(), &TileFetcher::tileReady);
    {
        // The block frees the lock before the wait; the handler needs it to answer, so holding it
        // on would stall the reply.
        std::lock_guard lock(mutex);
        body = "<html>Service unavailable</html>";
    }
    f->tile(Key{4, 1, 1, QStringLiteral("usgsTopoBase")});
    ASSERT_TRUE(vesk::test::waitUntil([&] { return f->pending() == 0; }, 30000));
    // The status is 200 but the bytes are no image: the tile ends without a report, without
    // tileReady and without a file.
    EXPECT_EQ(problems.size(), 0);
    EXPECT_EQ(ready.size(), 0);
    EXPECT_FALSE(QFile::exists(f->tilePath(Key{4, 1, 1, QStringLiteral("usgsTopoBase")})));

    // Not in the catalogue, or keyed without a key: never requested.
    const size_t before = server->requestCount();
    // The repeats check that neither a first refusal nor a later one queues anything or reaches
    // the server.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(f->tile(Key{4, 1, 1, QStringLiteral("no-such-map")}).isNull());
        EXPECT_TRUE(f->tile(Key{4, 1, 1, QStringLiteral("tfOutdoors")}).isNull());
    }
    EXPECT_EQ(f->pending(), 0);
    EXPECT_EQ(server->requestCount(), before);
}

TEST_F(TileFetcherTest, KeyedTilesCarryTheKeyButNeverReachDiskOrMessages)
{
    keys->setKey(QStringLiteral("thunderforest"), QStringLiteral("tfSecret99"));
    auto f = fetcher();
    QSignalSpy ready(f.get(), &TileFetcher::tileReady);
    {
        std::lock_guard lock(mutex);
        // The address asks for a png but the answer is a JPEG, so decoding must go by the content.
        body = encoded("JPEG", Qt::blue);
    }
    const Key key{3, 2, 1, QStringLiteral("tfOutdoors")};
    f->tile(key);
    ASSERT_TRUE(vesk::test::waitUntil([&] { return ready.size() == 1; }, 30000));
    // target includes the query, where the key travels.
    EXPECT_EQ(server->requests().back().target, "/outdoors/3/2/1@2x.png?apikey=tfSecret99");
    EXPECT_FALSE(f->tile(key).isNull());
    // The second tile() above succeeded with no folder on disk, so the picture came from memory.
    EXPECT_FALSE(QDir(f->tilesFolder() + QStringLiteral("/tfOutdoors")).exists());

    status = 401;
    QSignalSpy problems(f.get(), &TileFetcher::sourceProblem);
    // Another column is needed, because the first tile is in memory and would cause no request to
    // be refused.
    f->tile(Key{3, 3, 1, QStringLiteral("tfOutdoors")});
    ASSERT_TRUE(vesk::test::waitUntil([&] { return problems.size() == 1; }, 30000));
    const QString reason = problems[0][1].toString();
    EXPECT_FALSE(reason.isEmpty());
    // The reason is text for people to read, so the address with its key must not be quoted in it.
    EXPECT_FALSE(reason.contains(QLatin1String("tfSecret99"))) << reason.toStdString();

    // A Google basemap without a session asks for one and fails the tile.
    QSignalSpy failed(google.get(), &GoogleTiles::failed);
    f->tile(Key{3, 3, 1, QStringLiteral("googleSatellite")});
    // failed is raised during the call, before any event loop runs, and the tile does not stay
    // pending.
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(f->pending(), 0);
}

TEST_F(TileFetcherTest, JpegTilesAreStoredAsReceivedAndCachesArePruned)
{
    {
        std::lock_guard lock(mutex);
        body = encoded("JPEG", Qt::green);
    }
    const Key key{2, 1, 1, QStringLiteral("usgsTopoBase")};
    {
        // This fetcher ends with the block, so the next one starts without its memory and has to
        // use the disk.
        auto f = fetcher();
        QSignalSpy ready(f.get(), &TileFetcher::tileReady);
        f->tile(key);
        ASSERT_TRUE(vesk::test::waitUntil([&] { return ready.size() == 1; }, 30000));
        QFile file(f->tilePath(key));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Byte equality shows that the reply is saved as it came and not encoded again.
        EXPECT_EQ(file.readAll(), body);
        QImageReader reader(f->tilePath(key));
        // The file name ends in .png whatever was received, so the reader has to be told to ignore
        // the suffix.
        reader.setDecideFormatFromContent(true);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        // Folders of keyed, Google and unknown names, and a left-over
        // temporary file, are there for the next fetcher to find.
        for (const char *name : {"tfOutdoors", "googleSatellite", "not-a-basemap"})
            QDir().mkpath(f->tilesFolder() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/1/0"));
    }
    auto f = fetcher();
    QStringList purged = f->purgedCaches();
    // Sorted because the order in which folders are found is not part of the check.
    purged.sort();
    EXPECT_EQ(purged,
              QStringList({QStringLiteral("googleSatellite"), QStringLiteral("not-a-basemap"), QStringLiteral("tfOutdoors")}));
    EXPECT_TRUE(QDir(f->tilesFolder() + QStringLiteral("/usgsTopoBase")).exists());
    // The public basemap's tile outlives the pruning and loads without a request.
    EXPECT_FALSE(f->tile(key).isNull());

    // A damaged tile file counts as missing: fetched again and rewritten.
    {
        // The block closes the file, so the broken bytes are on disk before the next fetcher
        // looks.
        QFile file(f->tilePath(Key{2, 0, 0, QStringLiteral("usgsTopoBase")}));
        QDir().mkpath(QFileInfo(file).absolutePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // It starts like a PNG but cannot be decoded, so checking that the file exists or how it
        // begins would not be enough.
        file.write("\x89PNG broken");
    }
    auto fresh = fetcher();
    QSignalSpy ready(fresh.get(), &TileFetcher::tileReady);
    // Null here means that the damaged file was tried and passed over, and a request was queued in
    // its place.
    EXPECT_TRUE(fresh->tile(Key{2, 0, 0, QStringLiteral("usgsTopoBase")}).isNull());
    ASSERT_TRUE(vesk::test::waitUntil([&] { return ready.size() == 1; }, 30000));
    QFile rewritten(fresh->tilePath(Key{2, 0, 0, QStringLiteral("usgsTopoBase")}));
    ASSERT_TRUE(rewritten.open(QIODevice::ReadOnly));
    EXPECT_EQ(rewritten.readAll(), body);
}

TEST_F(TileFetcherTest, TheLeastRecentlyUsedTileLeavesMemoryFirst)
{
    // Tiles of an unknown id cannot be fetched, so fill memory through a
    // keyed basemap (memory only) and look one tile up again on the way.
    keys->setKey(QStringLiteral("thunderforest"), QStringLiteral("k"));
    auto f = fetcher();
    QSignalSpy ready(f.get(), &TileFetcher::tileReady);
    // 1200 tiles just fill the memory cache, as the lookups below find them all. Zoom 11 has 2048
    // columns, so each x is a real one.
    for (int x = 0; x < 1200; ++x)
        f->tile(Key{11, x, 0, QStringLiteral("tfCycle")});
    ASSERT_TRUE(vesk::test::waitUntil([&] { return ready.size() == 1200; }, 60000));
    // Replies arrive in any order: look every tile up in column order, then
    // column 0 once more, so column 1 is the least recently used.
    for (int x = 0; x < 1200; ++x)
        ASSERT_FALSE(f->tile(Key{11, x, 0, QStringLiteral("tfCycle")}).isNull());
    EXPECT_FALSE(f->tile(Key{11, 0, 0, QStringLiteral("tfCycle")}).isNull());
    // The 1201st tile forces one out: column 1, since column 0 was just looked up again.
    f->tile(Key{11, 1200, 0, QStringLiteral("tfCycle")});
    ASSERT_TRUE(vesk::test::waitUntil([&] { return ready.size() == 1201; }, 30000));
    const size_t requests = server->requestCount();
    EXPECT_FALSE(f->tile(Key{11, 0, 0, QStringLiteral("tfCycle")}).isNull());
    EXPECT_TRUE(f->tile(Key{11, 1, 0, QStringLiteral("tfCycle")}).isNull()); // pushed out: asked for again
    EXPECT_EQ(f->pending(), 1);
    // Requests leave on the network thread at once: once column 1 is back,
    // it is the only one asked for since (column 0 came from memory).
    ASSERT_TRUE(vesk::test::waitUntil([&] { return ready.size() == 1202; }, 30000));
    EXPECT_EQ(server->requestCount(), requests + 1);
}

} // namespace

// Six tiles at once from a host that answers with far more than a tile, in a
// child whose address space could not hold one whole answer: every tile
// fails with the source's problem said, the child lives, and memory stays
// near six tile caps.
TEST_F(TileFetcherTest, HostileAnswersInAChild)
{
    // The test is both parent and child: the parent starts it once per kind of answer, and
    // inChildRun() picks the branch.
    const std::int64_t cap = vesk::base::fetchCapBytes(vesk::base::FetchKind::Imagery);
    if (vesk::test::inChildRun()) {
        // Replaces the route made in SetUp, and has to come before the fetcher is built from
        // services.
        services.hostRoutes.insert(QStringLiteral("basemap.nationalmap.gov"), QString::fromUtf8(std::getenv("VESK_TEST_URL")));
        // Measuring starts before the fetcher exists, so that all it allocates is counted.
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        auto f = fetcher();
        QSignalSpy activity(f.get(), &TileFetcher::activityChanged);
        QSignalSpy problems(f.get(), &TileFetcher::sourceProblem);
        // Six is the number sent at once, so all the answers can be held in memory together, which
        // is the worst case.
        for (int x = 0; x < 6; ++x)
            EXPECT_TRUE(f->tile(Key{5, x, 11, QStringLiteral("usgsTopoBase")}).isNull());
        // The list is empty until the first signal, so isEmpty() must be tested before last().
        ASSERT_TRUE(vesk::test::waitUntil([&] { return !activity.isEmpty() && activity.last()[0].toInt() == 0; }, 60000));
        vesk::test::endMeasuredChild();
        for (int x = 0; x < 6; ++x)
            EXPECT_FALSE(QFile::exists(f->tilePath(Key{5, x, 11, QStringLiteral("usgsTopoBase")})));
        const QString wanted = QString::fromUtf8(std::getenv("VESK_TEST_SENTENCE"));
        // An empty sentence marks an answer that arrives whole but is no image, which raises no
        // sourceProblem.
        if (wanted.isEmpty()) {
            EXPECT_EQ(problems.size(), 0) << "an answer that is no image fails its tile quietly";
        } else {
            ASSERT_GE(problems.size(), 1);
            const QString said = problems.first().at(1).toString();
            // Only the start is compared, so the reason may go on with further detail.
            EXPECT_TRUE(said.startsWith(wanted)) << said.toStdString() << "\nwanted: " << wanted.toStdString();
        }
        // Without this return the child would go on to start children of its own.
        return;
    }
    vesk::test::HostileHttpServer hostile;
    const std::string overCap = "The answer is larger than 16 MB.";
    // The 2 s belong to the deadline of 2000 ms given to the child below; change both together.
    const std::string late = "The answer did not arrive within 2 s.";
    const std::string untrusted = "SSL handshake failed";
    std::vector<std::pair<std::string, std::string>> rows = {
        {"/huge", overCap},     {"/huge-unannounced", overCap}, {"/huge-error", overCap}, {"/endless", overCap},
        {"/to-same", overCap},  {"/slow-body", late},           {"/slow-headers", late},  {"/to-file", "Unknown protocol"},
        {"/to-other", ""}, // followed: this tile carries no key; "{}" is no image
        {"/to-tls", untrusted},
    };
    for (auto &row : rows)
        row.first = hostile.url(row.first);
    ASSERT_FALSE(hostile.tlsUrl("").empty()) << "no TLS certificates for the untrusted server";
    // Added after the loop because tlsUrl() already gives a full address.
    rows.emplace_back(hostile.tlsUrl("/huge"), untrusted);
    for (const auto &[path, sentence] : rows) {
        const size_t before = hostile.main().requestCount() + hostile.tlsConnections();
        // The name must match this suite and test exactly, since it selects what the child runs.
        const auto out = vesk::test::runTestInChild(
            "TileFetcherTest.HostileAnswersInAChild",
            {{"VESK_TEST_URL", path}, {"VESK_TEST_SENTENCE", sentence}, {"VESK_FETCH_DEADLINE_MS", "2000"}});
        EXPECT_TRUE(out.exited && out.exitCode == 0) << path << ": " << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0) << path;
        // With a cap of 16 MiB this allows 6 × 16 + 48 = 144 MiB; the 48 leave room for what is
        // not tile data.
        EXPECT_LT(grown, 6 * cap + 48 * vesk::base::kMiB) << path << ": " << vesk::test::describe(out);
        // Each of the six tiles asked (the six failed TLS requests may share one handshake).
        EXPECT_GE(hostile.main().requestCount() + hostile.tlsConnections(), before + (path.rfind("https", 0) == 0 ? 1 : 6))
            << path;
    }
}

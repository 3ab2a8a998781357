// The area downloader against a tile server on 127.0.0.1: plan, throttling,
// the limit of four tiles outstanding, cancel and failures.

#include "gis/TileMath.h"
#include "offline/AreaDownloader.h"
#include "style/pmtiles/PmTilesHeader.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <atomic>
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileHttpServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <iostream>
#include <random>
#include <thread>

#include <unistd.h>

using vesk::test::LoopbackHttpServer;
using vesk::test::waitUntil;
using Response = LoopbackHttpServer::Response;
using namespace std::chrono_literals;

namespace {

// The array also holds a terminating zero, so its users pass the length 8 to take just the
// signature.
const char kPngMagic[] = "\x89PNG\r\n\x1a\n";

// The path is part of the body, so different tiles have different contents and no two are merged
// unless a test makes them equal.
std::string pngTile(const std::string &path) { return std::string(kPngMagic, 8) + "tile " + path; }

// A box of exactly one tile at zoom 4 (column 8, row 6).
const vesk::offline::GroundBox kOneTile{30.0, 1.0, 40.0, 20.0};
// Five columns by four rows at zoom 5.
const vesk::offline::GroundBox kTwentyTiles{30.0, 1.0, 50.0, 50.0};

// Gives each test its own temporary folder, a ready job and spies on the three signals. The order
// is attach, start, waitForEnd, then failure or outcome. The helpers that read the spies
// dereference pointers that stay null until attach has run.
class Downloads : public ::testing::Test {
protected:
    void SetUp() override { folder = QString::fromStdString(vesk::test::makeTempDir("area").string()); }

    // Fills a job whose template points at the given server. The archive name is the same for each
    // call, so a test that saves several times in one folder removes the file in between. Tile
    // type and terrain keep their defaults unless the test sets them.
    vesk::offline::DownloadJob job(const LoopbackHttpServer &server, const vesk::offline::GroundBox &box, int minZoom,
                                   int maxZoom)
    {
        vesk::offline::DownloadJob j;
        j.name = QStringLiteral("Test area");
        j.urlTemplate = QString::fromStdString(server.url("/{z}/{x}/{y}.png"));
        j.box = box;
        j.minZoom = minZoom;
        j.maxZoom = maxZoom;
        j.attribution = QStringLiteral("© Test");
        j.path = QDir(folder).filePath(QStringLiteral("area.pmtiles"));
        return j;
    }

    // Has to run before start, which already emits the first progress. Calling it again replaces
    // the spies, so the counts begin at zero for the next downloader.
    void attach(vesk::offline::AreaDownloader &downloader)
    {
        progress = std::make_unique<QSignalSpy>(&downloader, &vesk::offline::AreaDownloader::progress);
        finished = std::make_unique<QSignalSpy>(&downloader, &vesk::offline::AreaDownloader::finished);
        failed = std::make_unique<QSignalSpy>(&downloader, &vesk::offline::AreaDownloader::failed);
    }

    // Returns as soon as either end signal has arrived. True therefore means ended, not succeeded,
    // and the caller still has to check which of the two it was.
    bool waitForEnd(int timeoutMs = 20000)
    {
        return waitUntil([&] { return finished->count() + failed->count() > 0; }, timeoutMs);
    }

    // Empty when no failure was signalled, so it can be streamed into a message after a success as
    // well.
    QString failure() const { return failed->count() ? failed->at(0).at(0).toString() : QString(); }
    // Call it after checking that finished has been counted, because at(0) needs an entry in the
    // spy's list.
    vesk::offline::DownloadSummary outcome() const
    {
        return finished->at(0).at(0).value<vesk::offline::DownloadOutcome>().valueOrDefault();
    }

    QString folder;
    std::unique_ptr<QSignalSpy> progress;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> failed;
};

} // namespace

TEST(AreaDownloaderRetry, DelayFromRetryAfter)
{
    // A whole number of seconds wins over the attempt count: " 7 " after two attempts gives 7000
    // ms, not 3200. Values are held between 0 and 30000 ms, even one too long for an integer.
    // Anything else, a date or "1.5" included, falls back to 800 ms doubled per attempt: 800,
    // 1600, 3200.
    const struct {
        const char *header;
        int attempts;
        int delayMs;
    } cases[] = {
        {"2", 0, 2000},
        {" 7 ", 2, 7000},
        {"120", 0, 30000},
        {"30", 0, 30000},
        {"0", 1, 0},
        {"-5", 0, 0},
        {"99999999999999999999999", 0, 30000},
        {"", 0, 800},
        {"", 1, 1600},
        {"", 2, 3200},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0, 800},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 2, 3200},
        {"1.5", 1, 1600},
        {"abc", 0, 800},
        {"-", 0, 800},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vesk::offline::AreaDownloader::retryDelayMs(QByteArray(c.header), c.attempts), c.delayMs) << c.header;
}

TEST_F(Downloads, SecondStartRefusedAndNothingLeavesBeforeTheLoop)
{
    // Each tile gets its own body here, so the contents counted at the end must equal the 20
    // tiles.
    LoopbackHttpServer server([](const auto &r) { return Response{200, "", {}, pngTile(r.path)}; });
    vesk::offline::AreaDownloader downloader;
    attach(downloader);
    const vesk::base::Status first = downloader.start(job(server, kTwentyTiles, 5, 5));
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_EQ(progress->count(), 1);
    // The arguments are tiles done, tiles planned and bytes. This first report comes from within
    // start, before any event loop has run.
    EXPECT_EQ(progress->at(0), (QList<QVariant>{qint64(0), qint64(20), qint64(0)}));
    EXPECT_TRUE(downloader.isRunning());

    vesk::offline::DownloadJob other = job(server, kOneTile, 4, 4);
    // With a path of its own the second job cannot clash over the file, so the refusal must come
    // from the downloader being busy.
    other.path = QDir(folder).filePath(QStringLiteral("other.pmtiles"));
    const vesk::base::Status second = downloader.start(other);
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "A download is already running.");
    // The refused start must not replace the job that is running, nor create a file for the new
    // one.
    EXPECT_EQ(downloader.job().path, QDir(folder).filePath(QStringLiteral("area.pmtiles")));
    EXPECT_FALSE(QFileInfo::exists(other.path));
    // A plain sleep does not run this thread's event loop. The server has time to see a request,
    // yet none may arrive until waitForEnd starts the loop.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.requestCount(), 0u);

    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(finished->count(), 1) << failure().toStdString();
    const vesk::offline::DownloadSummary result = outcome();
    EXPECT_EQ(result.planned, 20);
    EXPECT_EQ(result.addressedTiles, 20);
    EXPECT_EQ(result.emptyTiles, 0);
    EXPECT_EQ(result.contents, 20);
    EXPECT_EQ(result.archiveBytes, QFileInfo(result.path).size());
    EXPECT_EQ(result.name, QStringLiteral("Test area"));
    // Exactly one request per planned tile: nothing was fetched twice and the refused job sent
    // nothing.
    EXPECT_EQ(server.requestCount(), 20u);
}

TEST_F(Downloads, NothingSavedFails)
{
    // Three ways to end with no tile. A minimum zoom above the maximum gives an empty plan, which
    // start still accepts; the failure then comes by signal, as it does for the 404 and 500
    // answers.
    const struct {
        const char *label;
        int minZoom, maxZoom, status;
    } cases[] = {
        {"empty plan", 6, 5, 200},
        {"all 404", 4, 5, 404},
        {"all 500", 4, 4, 500},
    };
    for (const auto &c : cases) {
        LoopbackHttpServer server([&](const auto &r) { return Response{c.status, "", {}, pngTile(r.path)}; });
        vesk::offline::AreaDownloader downloader;
        // The downloader is new in each round, so the spies are renewed too and the counts below
        // belong to this case alone.
        attach(downloader);
        ASSERT_TRUE(downloader.start(job(server, kOneTile, c.minZoom, c.maxZoom)).ok()) << c.label;
        ASSERT_TRUE(waitForEnd()) << c.label;
        EXPECT_EQ(finished->count(), 0) << c.label;
        EXPECT_EQ(failure(), QStringLiteral("No tiles downloaded — check your connection and try again.")) << c.label;
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("area.pmtiles")))) << c.label;
        EXPECT_FALSE(downloader.isRunning());
        // Tiles that failed count as done, so the last report has done equal to planned. For the
        // empty plan both are 0.
        EXPECT_EQ(progress->last().at(0), progress->last().at(1)) << c.label;
    }
}

TEST_F(Downloads, AlwaysThrottledBacksOffThenGivesUp)
{
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
    LoopbackHttpServer server([&](const auto &) {
        // The handler runs outside the test's thread, so the list of times is guarded here and
        // again where the test reads it.
        std::lock_guard lock(mutex);
        times.push_back(std::chrono::steady_clock::now());
        return Response{503, "", {}, "busy"};
    });
    vesk::offline::AreaDownloader downloader;
    attach(downloader);
    ASSERT_TRUE(downloader.start(job(server, kOneTile, 4, 4)).ok());
    // The three waits add up to 5.6 seconds (800 + 1600 + 3200 ms), which leaves room within the
    // 15.
    ASSERT_TRUE(waitForEnd(15000));
    EXPECT_EQ(failure(), QStringLiteral("No tiles downloaded — check your connection and try again."));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("area.pmtiles"))));
    std::lock_guard lock(mutex);
    // One first request and three retries; after the fourth 503 the tile is given up.
    ASSERT_EQ(times.size(), 4u);
    const int expected[] = {800, 1600, 3200};
    for (int i = 0; i < 3; ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i + 1] - times[i]).count();
        // 20 ms of slack for timer rounding. The upper bounds are 1500, 3100 and 6300 ms, so a
        // wait that skipped ahead to the doubled step would be noticed.
        EXPECT_GE(gap, expected[i] - 20) << i;
        EXPECT_LT(gap, expected[i] * 2 - 100) << i; // well short of the next step
    }
}

TEST_F(Downloads, RetryAfterSecondsIsHonoured)
{
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
    LoopbackHttpServer server([&](const auto &r) {
        std::lock_guard lock(mutex);
        times.push_back(std::chrono::steady_clock::now());
        // The time is stored first, so size 1 marks the first request. It alone is throttled, and
        // the retry gets a tile.
        if (times.size() == 1)
            return Response{429, "", {{"Retry-After", "2"}}, "slow down"};
        return Response{200, "", {}, pngTile(r.path)};
    });
    vesk::offline::AreaDownloader downloader;
    attach(downloader);
    ASSERT_TRUE(downloader.start(job(server, kOneTile, 4, 4)).ok());
    ASSERT_TRUE(waitForEnd(10000));
    ASSERT_EQ(finished->count(), 1) << failure().toStdString();
    EXPECT_EQ(outcome().addressedTiles, 1);
    std::lock_guard lock(mutex);
    ASSERT_EQ(times.size(), 2u);
    // Two seconds, the server's word, rather than the 800 ms of a throttle
    // without one; the wait for the end above bounds it from above.
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[1] - times[0]).count();
    // 2000 ms less the 20 ms of timer slack.
    EXPECT_GE(gap, 1980);
}

TEST_F(Downloads, AtMostFourOutstandingAndOneProgressPerTile)
{
    // The counts below rest on this box having 20 tiles, so a change in the tile arithmetic stops
    // the test here.
    ASSERT_EQ(vesk::gis::countTiles(kTwentyTiles, 5, 5), 20);
    std::atomic<int> current{0};
    std::atomic<int> peak{0};
    LoopbackHttpServer server([&](const auto &r) {
        const int now = ++current;
        int seen = peak.load();
        // Raises the peak to now unless another thread has already stored a higher value. A failed
        // exchange reloads seen, so the loop ends once the stored peak is at least now.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Holding each request for 150 ms makes the outstanding ones overlap, without which the
        // peak would say nothing about the limit.
        std::this_thread::sleep_for(150ms);
        // Counted down before the answer goes out. The downloader's next request can come only
        // after an answer, so it is not counted together with the one it replaces.
        --current;
        // Two tiles share one content.
        const std::string body = r.path == "/5/16/11.png" ? pngTile("/5/16/12.png") : pngTile(r.path);
        return Response{200, "", {}, body};
    });
    vesk::offline::AreaDownloader downloader;
    attach(downloader);
    ASSERT_TRUE(downloader.start(job(server, kTwentyTiles, 5, 5)).ok());
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(finished->count(), 1) << failure().toStdString();
    EXPECT_LE(peak.load(), 4);
    EXPECT_GE(peak.load(), 3); // the requests do overlap
    // One report of 0 from start and one for each of the 20 tiles, rising by one each time.
    ASSERT_EQ(progress->count(), 21);
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(progress->at(i).at(0).toLongLong(), i);
        EXPECT_EQ(progress->at(i).at(1).toLongLong(), 20);
    }
    const vesk::offline::DownloadSummary result = outcome();
    EXPECT_EQ(progress->last().at(2).toLongLong(), result.tileBytes);
    EXPECT_EQ(result.addressedTiles, 20);
    // Tile 5/16/11 was answered with the body of 5/16/12, so 20 tiles share 19 contents.
    EXPECT_EQ(result.contents, 19);
    // Requests went out in plan order: zoom, then columns, then rows.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 20u);
    const auto plan = vesk::gis::tileRequests(kTwentyTiles, 5, 5, server.url("/{z}/{x}/{y}.png"));
    std::vector<std::string> planned, first4;
    for (const auto &t : plan)
        planned.push_back(t.url.substr(t.url.find('/', 8)));
    for (size_t i = 0; i < 4; ++i)
        first4.push_back(requests[i].path);
    // The first four requests are under way together and may reach the server in any order, so
    // both lists are sorted and compared as sets.
    std::sort(first4.begin(), first4.end());
    std::vector<std::string> expectFirst(planned.begin(), planned.begin() + 4);
    std::sort(expectFirst.begin(), expectFirst.end());
    EXPECT_EQ(first4, expectFirst);
}

TEST_F(Downloads, TileTypeFromFirstTileOrFromTheJob)
{
    // Job type 0 leaves the choice to the tile bytes: a PNG start gives 2, a JPEG start 3. A type
    // set in the job wins, so 4 stays 4 although the bodies begin like a PNG.
    const struct {
        const char *label;
        uint8_t jobType;
        std::string body;
        uint8_t archiveType;
    } cases[] = {
        {"png sniffed", 0, std::string(kPngMagic, 8), 2},
        {"jpeg sniffed", 0, std::string("\xFF\xD8\xFF\xE0", 4), 3},
        {"webp given", 4, std::string(kPngMagic, 8), 4},
    };
    for (const auto &c : cases) {
        // Adding the path makes the two tiles, one at zoom 3 and one at zoom 4, differ in content.
        LoopbackHttpServer server([&](const auto &r) { return Response{200, "", {}, c.body + r.path}; });
        vesk::offline::AreaDownloader downloader;
        attach(downloader);
        vesk::offline::DownloadJob j = job(server, kOneTile, 3, 4);
        j.tileType = c.jobType;
        j.terrain = c.jobType == 4;
        ASSERT_TRUE(downloader.start(j).ok()) << c.label;
        ASSERT_TRUE(waitForEnd()) << c.label;
        ASSERT_EQ(finished->count(), 1) << c.label << failure().toStdString();
        EXPECT_EQ(outcome().terrain, c.jobType == 4);
        const auto header = vesk::style::parseHeader(vesk::test::readFile(j.path.toStdString()));
        ASSERT_TRUE(header.has_value()) << c.label;
        EXPECT_EQ(header->tileType, c.archiveType) << c.label;
        EXPECT_EQ(header->tileCompression, 1) << c.label;
        // The next case saves under the same name, so this archive has to go first.
        QFile::remove(j.path);
    }
}

TEST_F(Downloads, CancelEmitsNothingAndLeavesNoFile)
{
    LoopbackHttpServer server([](const auto &r) {
        Response response{200, "", {}, pngTile(r.path)};
        // The quick answer is for the zoom 4 tile of the second start. The zoom 5 tiles of the
        // first take 1500 ms, so the job is cancelled with its requests unanswered.
        response.delay = r.path == "/4/8/6.png" ? 0ms : 1500ms;
        return response;
    });
    vesk::offline::AreaDownloader downloader;
    attach(downloader);
    const vesk::offline::DownloadJob first = job(server, kTwentyTiles, 5, 5);
    ASSERT_TRUE(downloader.start(first).ok());
    // Four is the limit of outstanding tiles, so no further request can follow until one of these
    // is answered.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() >= 4; }, 30000));
    downloader.cancel();
    EXPECT_FALSE(downloader.isRunning());
    EXPECT_FALSE(QFileInfo::exists(first.path));
    // The condition is never true: this just runs the event loop for 700 ms, so that a late signal
    // or request would show up in the checks below.
    waitUntil([] { return false; }, 700);
    EXPECT_EQ(finished->count() + failed->count(), 0);
    // Just the report made by start; the cancelled tiles add none.
    EXPECT_EQ(progress->count(), 1);
    EXPECT_EQ(server.requestCount(), 4u);

    // A new start right after works.
    ASSERT_TRUE(downloader.start(job(server, kOneTile, 4, 4)).ok());
    ASSERT_TRUE(waitForEnd());
    // The spies are the same as before the cancel, so a count of 1 also shows that the first job
    // did not signal an end.
    EXPECT_EQ(finished->count(), 1);
}

TEST_F(Downloads, CancelDuringRetryWaitStopsTheRetry)
{
    LoopbackHttpServer server([](const auto &) { return Response{503, "", {{"Retry-After", "1"}}, ""}; });
    vesk::offline::AreaDownloader downloader;
    attach(downloader);
    ASSERT_TRUE(downloader.start(job(server, kOneTile, 4, 4)).ok());
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }, 30000));
    // The server counts the request before the downloader has handled the answer. These 200 ms let
    // the 503 arrive, so that the cancel falls into the one-second retry wait.
    waitUntil([] { return false; }, 200);
    downloader.cancel();
    // Longer than the one-second wait, so a retry timer that survived the cancel would fire and
    // raise the request count.
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(finished->count() + failed->count(), 0);
}

TEST_F(Downloads, DestroyingTheDownloaderDeletesThePartialArchive)
{
    LoopbackHttpServer server([](const auto &r) {
        Response response{200, "", {}, pngTile(r.path)};
        response.delay = 200ms;
        return response;
    });
    // Declared outside the block because the files are checked after the downloader's destructor
    // has run.
    QString path;
    {
        vesk::offline::AreaDownloader downloader;
        const vesk::offline::DownloadJob j = job(server, kTwentyTiles, 5, 5);
        path = j.path;
        ASSERT_TRUE(downloader.start(j).ok());
        // With at most four outstanding, a fifth request means that at least one tile has been
        // answered, so the job is well under way when it is destroyed.
        ASSERT_TRUE(waitUntil([&] { return server.requestCount() >= 5; }, 30000));
        // Written under its temporary name until it is whole.
        EXPECT_TRUE(QFileInfo::exists(vesk::offline::AreaDownloader::temporaryPath(path)));
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(vesk::offline::AreaDownloader::temporaryPath(path)));
    // The lock file has to go as well as the temporary archive, though no cancel was called.
    EXPECT_FALSE(QFileInfo::exists(vesk::offline::AreaDownloader::lockPath(path)));
}

TEST_F(Downloads, ArchiveThatCannotBeOpened)
{
    LoopbackHttpServer server([](const auto &r) { return Response{200, "", {}, pngTile(r.path)}; });
    vesk::offline::AreaDownloader downloader;
    attach(downloader);
    vesk::offline::DownloadJob j = job(server, kOneTile, 4, 4);
    // The folder missing/sub does not exist, so the archive cannot be created there.
    j.path = QDir(folder).filePath(QStringLiteral("missing/sub/area.pmtiles"));
    const vesk::base::Status refused = downloader.start(j);
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error().empty());
    // Unlike a start refused because of a running download, this one leaves its own job readable
    // in job().
    EXPECT_EQ(downloader.job().path, j.path);
    EXPECT_FALSE(downloader.isRunning());
    // The error comes back from start alone. Not even the first progress report is emitted, so a
    // caller must not wait for a signal.
    EXPECT_EQ(progress->count() + finished->count() + failed->count(), 0);
}

TEST_F(Downloads, RefusedWriteStopsTheJob)
{
    // By default SIGXFSZ ends the process when a file grows past its limit. Ignored, the write
    // fails with an error instead, which is what the downloader has to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // About 30000 bytes a tile: two fit into the 70000 bytes left after the head, a third would
    // need 90000.
    LoopbackHttpServer server([](const auto &r) { return Response{200, "", {}, pngTile(r.path) + std::string(30000, 'w')}; });
    vesk::offline::AreaDownloader downloader;
    attach(downloader);
    const vesk::offline::DownloadJob j = job(server, kTwentyTiles, 5, 5);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Just the soft limit is lowered. The hard one stays, so the old value can be set again
    // without privileges.
    small.rlim_cur = 81920 + 70000; // the archive's head and two tiles
    setrlimit(RLIMIT_FSIZE, &small);
    const vesk::base::Status start = downloader.start(j);
    const bool started = start.ok();
    const bool ended = started && waitForEnd();
    // The limit holds for the whole process. It is put back before the first ASSERT, because a
    // failing ASSERT returns from the test and would leave later tests with small files.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(started) << start.error();
    ASSERT_TRUE(ended);
    EXPECT_EQ(failure(), QStringLiteral("Could not write %1 — is the disk full?").arg(j.path));
    EXPECT_EQ(finished->count(), 0);
    EXPECT_FALSE(QFileInfo::exists(j.path));
    // Past the failing tile only the three other outstanding ones had been
    // sent: nothing was asked for afterwards.
    waitUntil([] { return false; }, 300);
    // Progress less the report from start gives the tiles that were settled. Requests may exceed
    // that by the outstanding ones at most.
    const qint64 settled = progress->count() - 1;
    EXPECT_LE(static_cast<qint64>(server.requestCount()), settled + vesk::offline::AreaDownloader::kMaxOutstanding);
    EXPECT_LT(server.requestCount(), 20u);
}

TEST_F(Downloads, EndlessTileBodyCountsAsFailed)
{
    LoopbackHttpServer server([](const auto &r) {
        if (r.path == "/4/8/6.png") {
            // 4 MiB more than a tile may have. Without a Content-Length the size is not known in
            // advance, so the excess shows only while the body is being received.
            Response huge{200, "", {}, std::string(vesk::offline::AreaDownloader::kMaxTileBytes + 4096 * 1024, 'e')};
            huge.omitContentLength = true;
            return huge;
        }
        return Response{200, "", {}, pngTile(r.path)};
    });
    vesk::offline::AreaDownloader downloader;
    attach(downloader);
    ASSERT_TRUE(downloader.start(job(server, kOneTile, 3, 4)).ok());
    ASSERT_TRUE(waitForEnd(30000));
    ASSERT_EQ(finished->count(), 1) << failure().toStdString();
    // Two tiles are planned, one per zoom. The oversized one counts as empty, and the zoom 3 tile
    // is still saved.
    EXPECT_EQ(outcome().planned, 2);
    EXPECT_EQ(outcome().addressedTiles, 1);
    EXPECT_EQ(outcome().emptyTiles, 1);
}

TEST_F(Downloads, AnswersThatAreNoTilesAreNotStored)
{
    std::string random;
    // A fixed formula, so the bytes look random but are the same in each run; they begin 13, 151.
    for (int i = 0; i < 3000; ++i)
        random += char((i * 7919 + 13) % 251);
    const std::string json = R"({"error":"quota exceeded"})";
    const std::string vectorTile = std::string("\x1a\x05\x0a\x03abc", 7);
    // Two bodies per case, with the tiles not stored counted as empty. In "one image among json"
    // the first tile is refused and the type is still found from the other. The gzip start
    // contains a zero byte, so its length is given; without it the string would end early.
    const struct {
        const char *label;
        uint8_t jobType;
        std::string first, second; // the bodies of the two tiles (zoom 3 and 4)
        qint64 stored;             // 0: the download fails
    } cases[] = {
        {"json and random bytes", 0, json, random, 0},
        {"html page", 0, "<html><body>Over quota</body></html>", "<html/>", 0},
        {"one image among json", 0, json, std::string(kPngMagic, 8) + "tile", 1},
        {"vector tiles", 1, vectorTile, json, 1},
        {"gzip vector tile", 1, std::string("\x1f\x8b\x08\x00", 4) + "gz", "plain text", 1},
    };
    for (const auto &c : cases) {
        // The Content-Type claims a PNG in each case, so a body has to be judged by its bytes and
        // not by its header.
        LoopbackHttpServer server([&](const auto &r) {
            return Response{200, "", {{"Content-Type", "image/png"}}, r.path.rfind("/3/", 0) == 0 ? c.first : c.second};
        });
        vesk::offline::AreaDownloader downloader;
        attach(downloader);
        vesk::offline::DownloadJob j = job(server, kOneTile, 3, 4);
        j.tileType = c.jobType;
        ASSERT_TRUE(downloader.start(j).ok()) << c.label;
        ASSERT_TRUE(waitForEnd()) << c.label;
        // When neither answer is a tile, the job ends like one without a connection: a failure and
        // no file.
        if (c.stored == 0) {
            EXPECT_EQ(finished->count(), 0) << c.label;
            EXPECT_EQ(failure(), QStringLiteral("No tiles downloaded — check your connection and try again.")) << c.label;
            EXPECT_FALSE(QFileInfo::exists(j.path)) << c.label;
            continue;
        }
        ASSERT_EQ(finished->count(), 1) << c.label << failure().toStdString();
        EXPECT_EQ(outcome().addressedTiles, c.stored) << c.label;
        EXPECT_EQ(outcome().emptyTiles, 2 - c.stored) << c.label;
        QFile::remove(j.path);
    }
    EXPECT_TRUE(vesk::offline::AreaDownloader::isArchiveTile({}, 2)) << "an empty answer is an empty tile";
}

// The hostile answers against the downloader in a child whose address space
// could not hold one whole: each tile fails, the download ends with its
// sentence and no archive, and memory stays near the tile cap.
TEST_F(Downloads, HostileAnswersFailTheirTilesWithinTheCapInAChild)
{
    // The test plays two roles. The parent starts this same test in a child process for each URL,
    // and the child runs this branch and returns before reaching the parent's part.
    if (vesk::test::inChildRun()) {
        ASSERT_TRUE(vesk::test::beginMeasuredChild());
        vesk::offline::AreaDownloader downloader;
        attach(downloader);
        vesk::offline::DownloadJob j;
        // The parent hands over the URL template through the environment, because its server
        // object does not exist in the child.
        j.urlTemplate = QString::fromUtf8(std::getenv("VESK_TEST_URL"));
        j.box = kOneTile;
        j.minZoom = 3;
        j.maxZoom = 4;
        j.path = QDir(folder).filePath(QStringLiteral("hostile.pmtiles"));
        ASSERT_TRUE(downloader.start(j).ok());
        ASSERT_TRUE(waitForEnd(60000));
        // Measuring stops before the checks, so their own memory is not counted.
        vesk::test::endMeasuredChild();
        EXPECT_EQ(failure(), QStringLiteral("No tiles downloaded — check your connection and try again."));
        EXPECT_FALSE(QFileInfo::exists(j.path));
        return;
    }
    vesk::test::HostileHttpServer hostile;
    std::vector<std::string> templates;
    for (const char *kind : {"/huge", "/huge-unannounced", "/huge-error", "/endless", "/to-same", "/slow-body", "/slow-headers",
                             "/to-file", "/to-other", "/to-tls"})
        templates.push_back(hostile.url(std::string(kind) + "/{z}/{x}/{y}.png"));
    // An empty URL means that the TLS server could not be set up. The test stops here rather than
    // pass without that case.
    ASSERT_FALSE(hostile.tlsUrl("").empty()) << "no TLS certificates for the untrusted server";
    templates.push_back(hostile.tlsUrl("/huge/{z}/{x}/{y}.png"));
    for (const std::string &path : templates) {
        const auto out = vesk::test::runTestInChild("Downloads.HostileAnswersFailTheirTilesWithinTheCapInAChild",
                                                    {{"VESK_TEST_URL", path}, {"VESK_FETCH_DEADLINE_MS", "2000"}});
        // EXPECT and not ASSERT, so the remaining URLs are still tried after one has gone wrong.
        EXPECT_TRUE(out.exited && out.exitCode == 0) << path << ": " << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0) << path;
        // The job has two tiles, at zoom 3 and 4, which may be in memory together: two tile caps,
        // plus 48 MiB for everything else.
        EXPECT_LT(grown, 2 * vesk::offline::AreaDownloader::kMaxTileBytes + 48 * vesk::base::kMiB)
            << path << ": " << vesk::test::describe(out);
    }
}

namespace {

// Whether the file is a whole archive: its header reads and the sections it
// names lie inside the file.
bool wholeArchive(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A PMTiles header is 127 bytes long, so the rest of the file need not be read.
    const QByteArray head = file.read(127);
    const auto header = vesk::style::parseHeader(std::string_view(head.constData(), size_t(head.size())));
    const quint64 size = quint64(file.size());
    // An archive cut short would have a section that ends past the file size. Only positions are
    // compared; directories and tiles are not read.
    return header && header->tileDataLength > 0 && header->rootOffset + header->rootLength <= size &&
           header->metadataOffset + header->metadataLength <= size &&
           header->leafDirectoryOffset + header->leafDirectoryLength <= size &&
           header->tileDataOffset + header->tileDataLength <= size;
}

} // namespace

// A download killed (SIGKILL, from a thread of its own process) at a random
// moment: nothing but a whole archive is ever found under the final name,
// and the next start removes the temporary files the killed one left.
TEST_F(Downloads, AKilledDownloadLeavesNoHalfArchiveAndTheNextStartTidiesUp)
{
    if (vesk::test::inChildRun()) {
        const char *into = std::getenv("VESK_TEST_FOLDER");
        const char *after = std::getenv("VESK_TEST_KILL_AFTER_MS");
        ASSERT_TRUE(into && after);
        LoopbackHttpServer server([](const auto &r) {
            Response response{200, "", {}, pngTile(r.path) + std::string(4000, char(r.path.size()))};
            // The box has 20 tiles at zoom 5 and 54 at zoom 6. Those 74, four at a time and 40 ms
            // each, take at least 19 rounds or 760 ms.
            response.delay = 40ms; // a download of about a second

            return response;
        });
        const int killAfter = std::atoi(after);
        // Started before the downloader, so the time to the kill also covers start. SIGKILL runs
        // no destructors, which is why the temporary files stay behind.
        std::thread([killAfter] {
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfter));
            ::kill(::getpid(), SIGKILL);
        }).detach();
        vesk::offline::AreaDownloader downloader;
        attach(downloader);
        vesk::offline::DownloadJob j = job(server, kTwentyTiles, 5, 6);
        // The archive goes into the parent's folder, where the parent can look at what is left
        // after the kill.
        j.path = QDir(QString::fromUtf8(into)).filePath(QStringLiteral("area.pmtiles"));
        ASSERT_TRUE(downloader.start(j).ok());
        waitForEnd(60000);
        std::printf("ended=%d\n", int(finished->count()));
        // Buffered output would be lost in the kill, and the parent would take a finished download
        // for an interrupted one.
        std::fflush(stdout);
        // Waits for the kill.
        waitUntil([] { return false; }, 60000);
        return;
    }
    std::random_device seed;
    std::mt19937 random(seed());
    // Kills spread over the download (about a second) in every other run,
    // over it and past its end in the others.
    std::uniform_int_distribution<int> during(20, 800);
    // Up to 2500 ms, well past the usual end, so some kills may meet a finished archive. Odd runs
    // draw from this range, even ones from 20 to 800 ms.
    std::uniform_int_distribution<int> anyTime(20, 2500);
    int killedWhileRunning = 0;
    for (int run = 0; run < 8; ++run) {
        const int killAfter = run % 2 ? anyTime(random) : during(random);
        // A folder per run, so that files left by one kill do not mix with those of the next.
        const QString into = QDir(folder).filePath(QStringLiteral("run%1").arg(run));
        ASSERT_TRUE(QDir().mkpath(into));
        const QString path = QDir(into).filePath(QStringLiteral("area.pmtiles"));
        const auto out = vesk::test::runTestInChild(
            "Downloads.AKilledDownloadLeavesNoHalfArchiveAndTheNextStartTidiesUp",
            {{"VESK_TEST_FOLDER", into.toStdString()}, {"VESK_TEST_KILL_AFTER_MS", std::to_string(killAfter)}});
        ASSERT_EQ(out.signal, SIGKILL) << "killed after " << killAfter << " ms: " << vesk::test::describe(out);
        const bool ended = vesk::test::childValue(out.output, "ended") == "1";
        killedWhileRunning += !ended;
        std::cout << "killed after " << killAfter << " ms, " << (ended ? "after" : "before") << " the end\n";
        // A kill can fall between the final file appearing and the child printing its end. So a
        // saved archive is checked even when no end was reported, while a reported end requires
        // one.
        const bool saved = QFileInfo::exists(path);
        if (saved)
            EXPECT_TRUE(wholeArchive(path)) << "killed after " << killAfter << " ms";
        if (ended)
            EXPECT_TRUE(saved) << "killed after " << killAfter << " ms";

        // The next start: the temporary archive and its lock go, nothing else.
        const bool leftTemporary = QFileInfo::exists(vesk::offline::AreaDownloader::temporaryPath(path));
        // Returns the number of temporary archives removed. Whether there was one had to be looked
        // up before this call deletes it.
        EXPECT_EQ(vesk::offline::AreaDownloader::removeUnfinished(into), leftTemporary ? 1 : 0);
        // Hidden files are listed too, so a leftover would be found even if its name starts with a
        // dot.
        const QStringList left = QDir(into).entryList(QDir::Files | QDir::Hidden);
        EXPECT_EQ(left, saved ? QStringList{QStringLiteral("area.pmtiles")} : QStringList{})
            << "killed after " << killAfter << " ms: " << left.join(QStringLiteral(", ")).toStdString();
    }
    // If each kill had come after the end, the runs would show nothing about interrupted
    // downloads.
    EXPECT_GE(killedWhileRunning, 1);
}

// The lock of a download that still runs keeps its temporary archive from
// the tidying of another start; a part file without a lock is not a
// download's and stays.
TEST_F(Downloads, TidyingLeavesRunningDownloadsAndOtherFilesAlone)
{
    LoopbackHttpServer server([](const auto &r) {
        Response response{200, "", {}, pngTile(r.path)};
        // Twenty tiles, four at a time, take at least 1.5 seconds, so the job is still running
        // during the checks that follow.
        response.delay = 300ms;
        return response;
    });
    const QString foreign = QDir(folder).filePath(QStringLiteral("region.pmtiles.part"));
    {
        // Opening for writing creates the file, and the block closes it again. It stays empty,
        // which is enough since only its presence is checked.
        QFile file(foreign);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    vesk::offline::AreaDownloader downloader;
    attach(downloader);
    const vesk::offline::DownloadJob j = job(server, kTwentyTiles, 5, 5);
    ASSERT_TRUE(downloader.start(j).ok());
    EXPECT_EQ(vesk::offline::AreaDownloader::removeUnfinished(folder), 0);
    EXPECT_TRUE(QFileInfo::exists(vesk::offline::AreaDownloader::temporaryPath(j.path)));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    // A second downloader cannot write the same archive meanwhile.
    vesk::offline::AreaDownloader second;
    // A different object in the same process, so its own busy check does not apply; the refusal
    // comes from the first download's hold on the path.
    const vesk::base::Status refused = second.start(j);
    EXPECT_EQ(refused.error(), QStringLiteral("Another download is writing %1.").arg(j.path).toStdString());
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(finished->count(), 1);
    EXPECT_TRUE(wholeArchive(j.path));
    // After the end just the archive and the foreign part file remain; the temporary archive and
    // the lock are gone.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("area.pmtiles"), QStringLiteral("region.pmtiles.part")}));
}

/*
 * Tests ElevationSource end to end: how it is built from an archive or a URL template, which tile
 * answers a request, what stays cached, and how failing hosts are handled. Most tests put counters
 * behind a source (reads of a FakeArchive, requests seen by a loopback server or by
 * CountingAccessor), fetch tiles one after another and compare the counts, so a cached or withheld
 * request shows up as a number that did not grow. The network tests share one ManualClock between
 * the test and the HostHealth inside the services, so retry delays and pauses pass by advancing it
 * instead of sleeping. The last test runs itself again in a child process to measure memory.
 */
#include "map/engine/io/AssetContext.h"
#include "map/engine/io/HostHealth.h"
#include "map/engine/io/LocalSources.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/terrain/ElevationSource.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "tests/map/engine/FetchChild.h"
#include "tests/map/engine/terrain/TerrainFixtures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HostileHttpServer.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SilentPort.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

using namespace vesk::map::engine;
using namespace vesk::test;
using namespace vesk::test::terrain;
using vesk::test::SilentPort;

namespace {

using TilePtr = std::shared_ptr<const HeightTile>;

// Starts with nothing but a type and a zoom range. A test then adds content either through
// `maker`, which produces a tile for whatever id is read, or through `tiles`, which holds single
// ids and leaves the others missing.
std::shared_ptr<FakeArchive> fakeArchive(int minZoom, int maxZoom)
{
    auto archive = std::make_shared<FakeArchive>();
    archive->info.tileType = 2;
    archive->info.minZoom = minZoom;
    archive->info.maxZoom = maxZoom;
    return archive;
}

TilePtr fetchNow(ElevationSource &source, HeightTileId id) { return source.fetch(id).wait(); }

// A clock the test moves by hand, for the waits between tile retries.
struct ManualClock {
    // Held by shared pointer because the function returned by clock() keeps its own reference:
    // HostHealth may read the time from other threads and for longer than this struct lives, and
    // still sees each advance().
    std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(1'000'000);
    HostHealth::Clock clock() const
    {
        // Captures the pointer and not the number, so the time is read anew at each call.
        // Capturing the value would freeze the clock at the moment HostHealth was made.
        return [ms = ms] { return HostHealth::TimePoint(std::chrono::milliseconds(ms->load())); };
    }
    void advance(std::chrono::milliseconds by) { *ms += by.count(); }
};

// Engine services over the network, with host health on `clock`.
std::shared_ptr<const EngineServices> servicesOn(const ManualClock &clock, std::shared_ptr<HostHealth> *hostsOut = nullptr)
{
    // The same HostHealth goes into the services and, if asked for, out to the test, which can
    // then read the notices and pauses that the source's own requests caused.
    auto hosts = std::make_shared<HostHealth>(clock.clock());
    if (hostsOut)
        *hostsOut = hosts;
    return makeEngineServices(std::make_shared<vesk::map::tiles::CurlAssetAccessor>(engineNetworkOptions()), 2, hosts);
}

// An accessor that counts the requests reaching it: under the host health,
// the requests that go out to the network.
class CountingAccessor final : public vesk::map::tiles::IAssetAccessor {
public:
    explicit CountingAccessor(std::shared_ptr<vesk::map::tiles::IAssetAccessor> inner) : m_inner(std::move(inner)) {}
    vesk::map::tiles::Future<std::shared_ptr<vesk::map::tiles::IAssetRequest>>
    get(const vesk::map::tiles::AsyncSystem &asyncSystem, const std::string &url,
        const std::vector<vesk::map::tiles::THeader> &headers) override
    {
        // Counted before the request is passed on, so one that fails or is never answered counts
        // as well. The counter is atomic because requests may come from several threads.
        ++m_count;
        return m_inner->get(asyncSystem, url, headers);
    }
    vesk::map::tiles::Future<std::shared_ptr<vesk::map::tiles::IAssetRequest>>
    request(const vesk::map::tiles::AsyncSystem &asyncSystem, const std::string &verb, const std::string &url,
            const std::vector<vesk::map::tiles::THeader> &headers, std::span<const std::byte> body) override
    {
        ++m_count;
        return m_inner->request(asyncSystem, verb, url, headers, body);
    }
    // Passed on but not counted: a tick is not a request, and the inner accessor may need it to
    // make progress.
    void tick() noexcept override { m_inner->tick(); }
    int count() const { return m_count.load(); }

private:
    std::shared_ptr<vesk::map::tiles::IAssetAccessor> m_inner;
    std::atomic<int> m_count{0};
};

// A loopback port bound and never listened on: every connection to it is
// refused, and no other program can take the port while the test runs.
class ClosedPort {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname then tells
    // which one it was. If a step fails, m_port stays 0, which the test using this class checks
    // for before going on.
    ClosedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~ClosedPort()
    {
        // The descriptor stays open until here because the open, bound socket is what reserves the
        // port. Closing it right after reading the number would let another program listen there.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would hold the same descriptor, and the second destructor would close it again, by
    // then perhaps a descriptor that belongs to something else.
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The engine's network options with a silent connection given up after a
// second instead of a minute.
vesk::map::tiles::CurlAssetAccessorOptions quickNetworkOptions()
{
    // Starts from the engine's own options so that everything but the two timeouts behaves as in
    // the engine. The shorter times matter because these waits are real: ManualClock does not move
    // the network library's clock.
    vesk::map::tiles::CurlAssetAccessorOptions options = engineNetworkOptions();
    options.connectTimeout = std::chrono::seconds(2);
    options.lowSpeedTime = std::chrono::seconds(1);
    return options;
}

} // namespace

TEST(ElevationSourceMaking, ZoomRangesBoundsAndTemplates)
{
    // Archive metadata is taken with corrections: a minimum zoom of -2 is raised to 0, while the
    // maximum of 12 is kept.
    auto archive = fakeArchive(-2, 12);
    archive->info.bounds.west = 10;
    archive->info.bounds.east = 20;
    archive->info.bounds.south = -5;
    archive->info.bounds.north = 5;
    const auto boxed = ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
    EXPECT_EQ(boxed->minZoom(), 0);
    EXPECT_EQ(boxed->maxZoom(), 12);
    ASSERT_TRUE(boxed->bounds());
    // The box has a small margin for rounding: a point 0.9e-6 degrees outside the west or north
    // edge still counts as covered, while one 0.01 degrees outside does not.
    EXPECT_TRUE(boxed->covers(0, 10 - 0.9e-6));
    EXPECT_TRUE(boxed->covers(5 + 0.9e-6, 20));
    EXPECT_FALSE(boxed->covers(0, 9.99));
    EXPECT_FALSE(boxed->covers(5.01, 15));

    // The range is upside down here: the maximum 3 lies below the minimum 5 and is raised to it,
    // leaving the single zoom 5.
    archive = fakeArchive(5, 3);
    archive->info.bounds.west = 10;
    archive->info.bounds.east = 10; // not a box: ignored
    archive->info.bounds.south = -5;
    archive->info.bounds.north = 5;
    const auto unboxed = ElevationSource::fromArchive(archive, kMapboxEncoding, vesk::test::engineServices());
    EXPECT_EQ(unboxed->minZoom(), 5);
    EXPECT_EQ(unboxed->maxZoom(), 5);
    EXPECT_FALSE(unboxed->bounds());
    // Without usable bounds a source covers the whole world, so a point far outside the ignored
    // degenerate box is accepted.
    EXPECT_TRUE(unboxed->covers(-80, 170));
    EXPECT_EQ(unboxed->encoding(), kMapboxEncoding);

    // Both zooms are negative: the minimum becomes 0, and the maximum of -4 is raised to 0 as
    // well.
    const auto web = ElevationSource::fromTemplate("https://tiles.example/{z}/{x}/{y}.png", -1, -4, kTerrariumEncoding,
                                                   vesk::test::engineServices());
    EXPECT_EQ(web->urlTemplate(), "https://tiles.example/{z}/{x}/{y}.png");
    EXPECT_EQ(web->minZoom(), 0);
    EXPECT_EQ(web->maxZoom(), 0);
    const auto local =
        ElevationSource::fromTemplate("/data/dem tiles/{z}/{x}/{y}.png", 2, 40, kTerrariumEncoding, vesk::test::engineServices());
    // A plain path becomes a file URL with the space percent-encoded, but the braces must stay as
    // they are, or the placeholders could no longer be found when a tile's address is filled in.
    EXPECT_EQ(local->urlTemplate(), "file:///data/dem%20tiles/{z}/{x}/{y}.png");
    EXPECT_EQ(local->maxZoom(), ElevationSource::kMaxZoomLevel) << "beyond what any tile id can address";
    EXPECT_FALSE(local->bounds());
}

TEST(ElevationSourceMaking, ZoomForResolution)
{
    // The range 3 to 14 is narrow enough for the cases to run into both ends: 1e7 metres per pixel
    // stops at 3, and 0.01, zero and a negative value all give 14.
    const auto source = ElevationSource::fromArchive(fakeArchive(3, 14), kTerrariumEncoding, vesk::test::engineServices());
    struct Case {
        double lat, metresPerPixel;
        int zoom;
    };
    // The values fit 256-pixel Web Mercator tiles, about 156543 m per pixel at zoom 0 on the
    // equator, and the first zoom at least as fine as asked. For 30 m, zoom 12 has 38.2 m and zoom
    // 13 has 19.1 m, so 13 is chosen. At latitude 60 the ground size halves, zoom 12 has 19.1 m,
    // and 12 is enough. At the pole the answer is 6 and not the minimum 3, so the shrinking with
    // latitude must be limited before the cosine reaches zero.
    const Case cases[] = {
        {0, 0, 14}, {0, -5, 14}, {0, 30, 13}, {0, 1000, 8}, {60, 30, 12}, {0, 1e7, 3}, {0, 0.01, 14}, {90, 30, 6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(source->zoomForResolution(c.lat, c.metresPerPixel), c.zoom) << c.lat << " " << c.metresPerPixel;
}

TEST(ElevationSourceFetching, OverZoomedRequestsShareTheDeepestTile)
{
    auto archive = fakeArchive(0, 12);
    // In the Terrarium encoding a height is red * 256 + green + blue / 256 - 32768, so {128, 10,
    // 0} is 32768 + 10 - 32768 = 10 m, the value checked below.
    archive->maker = [](int, std::uint32_t, std::uint32_t) { return solidPng(4, {128, 10, 0}); };
    const auto source = ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
    // Large coordinates with distinct hex digits make a wrong shift visible: four zooms up from 16
    // to 12 drop the last digit, so x 0xABCD becomes 0xABC and y 0x7123 becomes 0x712.
    const std::int64_t x = 0xABCD, y = 0x7123;
    const auto tile = fetchNow(*source, {16, x, y});
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->id, (HeightTileId{12, x >> 4, y >> 4}));
    EXPECT_FLOAT_EQ(tile->heights[0], 10.0f);
    for (int z = 13; z <= 16; ++z) {
        const int shift = 16 - z;
        // Compares pointers, not contents: each zoom from 13 to 16 must hand out the very same
        // tile object, which together with the single read below shows that over-zoomed ids are
        // reduced to the deepest tile before the cache is consulted.
        EXPECT_EQ(fetchNow(*source, {z, (x >> shift) + 0, (y >> shift)}), tile) << z;
    }
    EXPECT_EQ(archive->readsOf(12, static_cast<std::uint32_t>(x >> 4), static_cast<std::uint32_t>(y >> 4)), 1);
    EXPECT_EQ(archive->totalReads.load(), 1);
    EXPECT_EQ(source->pendingLoads(), 0);
}

TEST(ElevationSourceFetching, BelowMinZoomNothingIsLoaded)
{
    auto archive = fakeArchive(6, 10);
    archive->maker = [](int, std::uint32_t, std::uint32_t) { return solidPng(4, {128, 0, 0}); };
    const auto source = ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
    auto future = source->fetch({5, 1, 1});
    // The answer is there before anything waits on it: a zoom below the minimum is settled inside
    // fetch() itself, with no load started.
    EXPECT_TRUE(future.isReady());
    EXPECT_FALSE(std::move(future).wait());
    EXPECT_EQ(archive->totalReads.load(), 0);
}

TEST(ElevationSourceFetching, MissingTilesFallBackToTheNearestAncestor)
{
    auto archive = fakeArchive(7, 12);
    // Tile 9/250/150 is the parent of both 10/500/300 and 10/501/300, since 500 >> 1 and 501 >> 1
    // are both 250. The first child is absent and the second is present but not decodable, so the
    // two ways of failing lead to the same ancestor.
    archive->tiles[{9, 250, 150}] = solidPng(4, {128, 9, 0});
    archive->tiles[{10, 501, 300}] = "not an image";
    const auto source = ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
    const auto tile = fetchNow(*source, {10, 500, 300});
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->id, (HeightTileId{9, 250, 150}));
    EXPECT_EQ(archive->readsOf(10, 500, 300), 1);

    const auto undecodable = fetchNow(*source, {10, 501, 300});
    ASSERT_TRUE(undecodable) << "an undecodable tile falls back too";
    EXPECT_EQ(undecodable->id, (HeightTileId{9, 250, 150}));

    // Nothing down to minZoom: null, and the null results stay cached.
    EXPECT_FALSE(fetchNow(*source, {12, 0, 0}));
    // The first fetch had to try the chain from 12/0/0 up to 7/0/0. Taking the count after it
    // means the second fetch may add nothing, not even for one of the levels between.
    const int reads = archive->totalReads.load();
    EXPECT_FALSE(fetchNow(*source, {12, 0, 0}));
    EXPECT_EQ(archive->totalReads.load(), reads);
    EXPECT_EQ(archive->readsOf(7, 0, 0), 1);
}

TEST(ElevationSourceFetching, TheLeastRecentlyUsedTileLeavesTheCacheFirst)
{
    auto archive = fakeArchive(0, 14);
    archive->maker = [](int, std::uint32_t, std::uint32_t) { return solidPng(2, {128, 0, 0}); };
    const auto source = ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
    // Assume room for 384 tiles: ids 0 to 383 fill it, the extra fetch of tile 1 moves that one to
    // the recent end, and id 384 then pushes out tile 0, the oldest. Without the extra fetch tile
    // 1 would be next in line.
    for (std::int64_t i = 0; i < 385; ++i) {
        ASSERT_TRUE(fetchNow(*source, {14, i, 7}));
        if (i == 383)
            ASSERT_TRUE(fetchNow(*source, {14, 1, 7})); // tile 1 used again: it is not the oldest
    }
    EXPECT_EQ(archive->readsOf(14, 1, 7), 1);
    // The tiles expected to be cached are fetched first and tile 0 last. Fetching tile 0 loads it
    // again and so pushes out another tile, which could spoil a check made after it.
    ASSERT_TRUE(fetchNow(*source, {14, 1, 7}));
    EXPECT_EQ(archive->readsOf(14, 1, 7), 1) << "recently used, still cached";
    ASSERT_TRUE(fetchNow(*source, {14, 384, 7}));
    EXPECT_EQ(archive->readsOf(14, 384, 7), 1);
    ASSERT_TRUE(fetchNow(*source, {14, 0, 7}));
    EXPECT_EQ(archive->readsOf(14, 0, 7), 2) << "the first tile was evicted after 385 tiles";
}

// Tiles of the largest size taken (4 MiB of heights each): the cache keeps
// no more than its bytes of them, the least recently used let go first.
TEST(ElevationSourceFetching, TheCacheKeepsAtMostItsBytesOfHeights)
{
    const std::string large = solidPng(kMaxHeightTileSize, {128, 0, 0});
    const std::size_t tileBytes = std::size_t(kMaxHeightTileSize) * kMaxHeightTileSize * sizeof(float);
    const auto kept = std::int64_t(ElevationSource::kMaxCachedBytes / tileBytes);
    // Makes sure that the byte limit is what this test measures. If the tile count limit were
    // reached first, tiles would leave the cache for the other reason.
    ASSERT_LT(kept, std::int64_t(ElevationSource::kMaxCachedTiles));
    auto archive = fakeArchive(0, 14);
    // The image is made once and captured by reference, so that the many reads do not each encode
    // a full-size picture.
    archive->maker = [&large](int, std::uint32_t, std::uint32_t) { return large; };
    const auto source = ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
    // Six tiles more than fit. If 10 were kept, ids 0 to 15 would be fetched and 6 to 15 would
    // remain: 15 is the newest, 6 the oldest still there and 5 the last one let go.
    const std::int64_t fetched = kept + 6;
    for (std::int64_t i = 0; i < fetched; ++i)
        ASSERT_TRUE(fetchNow(*source, {14, i, 7}));
    ASSERT_TRUE(fetchNow(*source, {14, fetched - 1, 7}));
    ASSERT_TRUE(fetchNow(*source, {14, fetched - kept, 7}));
    EXPECT_EQ(archive->readsOf(14, uint32_t(fetched - 1), 7), 1) << "the newest tile is kept";
    EXPECT_EQ(archive->readsOf(14, uint32_t(fetched - kept), 7), 1) << "the oldest tile within the bytes is kept";
    // Asked last, since this load pushes out another tile. The read count of 2 shows that the tile
    // really was gone and came from the archive again.
    ASSERT_TRUE(fetchNow(*source, {14, fetched - kept - 1, 7}));
    EXPECT_EQ(archive->readsOf(14, uint32_t(fetched - kept - 1), 7), 2) << "one tile more went";
}

// An archive tile that claims 16384 x 16384 pixels or would decode to
// 100 MB is refused by its header and told alone, once, in a sentence
// naming it; the view falls back to its parent as for a missing tile.
TEST(ElevationSourceFetching, RefusedTilesAreToldEachWithItsSentence)
{
    const std::string good = solidPng(4, {128, 0, 0});
    // Only the stated size differs from an ordinary 256 by 256 image, so the refusal has to come
    // from the header and not from the amount of data. At four bytes a pixel, 5000 by 5000 would
    // decode to 100,000,000 bytes.
    const std::string claimsHuge = withStatedSize(solidPng(256, {128, 0, 0}), 16384, 16384);
    const std::string hundredMegabytes = withStatedSize(solidPng(256, {128, 0, 0}), 5000, 5000);
    auto archive = fakeArchive(0, 6);
    archive->maker = [&](int z, std::uint32_t x, std::uint32_t) -> std::optional<std::string> {
        if (z == 6 && x == 1)
            return claimsHuge;
        if (z == 6 && x == 2)
            return hundredMegabytes;
        return good;
    };
    const auto source = ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
    std::mutex mutex;
    std::vector<std::string> told;
    // The handler may run on a thread other than the test's, hence the lock around the list. It
    // has to be set before the first fetch, or the first refusals would go untold.
    source->setRefusalHandler([&](const std::string &sentence) {
        std::lock_guard lock(mutex);
        told.push_back(sentence);
    });
    // The second round asks for the same four tiles. The refused ones still resolve to zoom 5, but
    // must add no second sentence, which the comparison of the whole list below checks.
    for (int round = 0; round < 2; ++round)
        for (std::int64_t x = 0; x < 4; ++x) {
            const TilePtr tile = fetchNow(*source, {6, x, 5});
            ASSERT_TRUE(tile);
            EXPECT_EQ(tile->id.z, x == 1 || x == 2 ? 5 : 6) << x;
        }
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, (std::vector<std::string>{
                        "Tile 6/1/5 of the terrain archive is not used: The image is 16384 by 16384 pixels, more than can be "
                        "decoded.",
                        "Tile 6/2/5 of the terrain archive is not used: The image is 5000 by 5000 pixels, more than can be "
                        "decoded.",
                    }));
}

TEST(ElevationSourceFetching, PendingLoadsCountRunningLoads)
{
    // Loads are held inside the archive read until `release` is set, so pendingLoads() can be
    // checked while they are certain to be unfinished. Without this gate a quick load could be
    // done before the count is read.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    auto archive = fakeArchive(0, 5);
    archive->maker = [&](int, std::uint32_t, std::uint32_t) -> std::optional<std::string> {
        std::unique_lock lock(mutex);
        // The predicate covers both orders: a reader that arrives after the release does not wait
        // at all, and one woken early goes back to waiting.
        changed.wait(lock, [&] { return release; });
        return solidPng(2, {128, 0, 0});
    };
    const auto source = ElevationSource::fromArchive(archive, kTerrariumEncoding, vesk::test::engineServices());
    // The second source in the stack has nothing to load, so the stack's sum must equal the first
    // source's count of 2.
    ElevationStack stack{
        {source, ElevationSource::fromArchive(fakeArchive(0, 3), kTerrariumEncoding, vesk::test::engineServices())}};
    auto first = source->fetch({5, 1, 1});
    auto second = source->fetch({5, 1, 1}); // shares the running load
    auto third = source->fetch({5, 2, 1});
    EXPECT_EQ(source->pendingLoads(), 2);
    EXPECT_EQ(stack.pendingLoads(), 2);
    {
        // The release must come before the waits below: waiting on a future while its read is
        // still held would block for good. The flag is changed under the lock so that a reader
        // cannot miss it between its check and its sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    const TilePtr a = std::move(first).wait();
    EXPECT_EQ(a, std::move(second).wait());
    EXPECT_TRUE(std::move(third).wait());
    EXPECT_EQ(source->pendingLoads(), 0);
    EXPECT_EQ(archive->totalReads.load(), 2);
}

TEST(ElevationSourceTemplates, StatusCodesMissingAndTransientTiles)
{
    std::mutex mutex;
    std::map<std::string, int> statusOf;
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        std::lock_guard lock(mutex);
        const auto it = statusOf.find(request.path);
        // A path not listed answers 200 with an image. Tile 9/250/150 gets 900 m and the others
        // 1000 m, so the height alone tells whether a request was answered by that particular
        // ancestor.
        response.status = it == statusOf.end() ? 200 : it->second;
        if (response.status == 200)
            response.body = solidPng(4, terrariumPixel(request.path == "/9/250/150.png" ? 900 : 1000));
        return response;
    });
    // Counts requests for exactly one path, so that requests for ancestors, which a fallback also
    // sends, do not blur the figures.
    const auto countOf = [&](const std::string &path) {
        int n = 0;
        for (const auto &request : server.requests())
            n += request.path == path;
        return n;
    };
    ManualClock clock;
    const auto source =
        ElevationSource::fromTemplate(server.url("/{z}/{x}/{y}.png"), 5, 12, kTerrariumEncoding, servicesOn(clock));

    statusOf["/10/500/300.png"] = 404;
    auto tile = fetchNow(*source, {10, 500, 300});
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->id, (HeightTileId{9, 250, 150}));
    EXPECT_FLOAT_EQ(tile->heights[0], 900.0f);
    EXPECT_TRUE(fetchNow(*source, {10, 500, 300}));
    EXPECT_EQ(countOf("/10/500/300.png"), 1) << "a missing tile is remembered";

    for (const int status : {503, 429, 500}) {
        // Each status gets its own column, so neither the request count nor the retry state of one
        // pass carries over to the next.
        const int x = 600 + status;
        const std::string path = "/10/" + std::to_string(x) + "/300.png";
        statusOf[path] = status;
        tile = fetchNow(*source, {10, x, 300});
        ASSERT_TRUE(tile) << status;
        EXPECT_EQ(tile->id.z, 9) << status;
        EXPECT_TRUE(fetchNow(*source, {10, x, 300}));
        EXPECT_EQ(countOf(path), 1) << status << ": not asked again at once";
        // Time moves by exactly the delay after a first failure, and the tile is due again at that
        // point. The second 503, 429 or 500 then makes the delay retryDelay(2), which is why the
        // later step uses it.
        clock.advance(HostHealth::retryDelay(1));
        EXPECT_TRUE(fetchNow(*source, {10, x, 300}));
        EXPECT_EQ(countOf(path), 2) << status << ": a transient failure is tried again later";
        // The server now answers 200 for the path, but the source cannot know. Until the second
        // delay is over it would go on giving the ancestor, so the clock has to advance before the
        // last fetch.
        statusOf.erase(path);
        clock.advance(HostHealth::retryDelay(2));
        tile = fetchNow(*source, {10, x, 300});
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->id.z, 10) << status << ": the tile comes once its host answers";
    }

    statusOf["/11/7/7.png"] = 410;
    // Status 410 also leaves the fetch with a coarser tile, starting from the parent 10/3/3, and
    // the second fetch sends nothing new.
    EXPECT_TRUE(fetchNow(*source, {11, 7, 7}));
    EXPECT_TRUE(fetchNow(*source, {11, 7, 7}));
    EXPECT_EQ(countOf("/11/7/7.png"), 1);

    tile = fetchNow(*source, {12, 1, 2});
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->id, (HeightTileId{12, 1, 2}));
    // Index 15 is the last of the 4 by 4 heights, so this checks that the tile was filled to its
    // end.
    EXPECT_FLOAT_EQ(tile->heights[15], 1000.0f);
    EXPECT_EQ(source->pendingLoads(), 0);
}

TEST(ElevationSourceTemplates, AHostThatGivesNoAnswerIsAskedOnceAndThenPaused)
{
    LoopbackHttpServer hangingUp([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.hangUp = true; // closes the connection without a reply
        return response;
    });
    const ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    const struct {
        const char *name;
        std::string templateUrl;
    } hosts[] = {
        {"hangs up", hangingUp.url("/{z}/{x}/{y}.png")},
        {"closed port", "http://127.0.0.1:" + std::to_string(closed.port()) + "/{z}/{x}/{y}.png"},
        {"silent port", "http://127.0.0.1:" + std::to_string(silent.port()) + "/{z}/{x}/{y}.png"},
    };
    for (const auto &host : hosts) {
        SCOPED_TRACE(host.name);
        ManualClock clock;
        auto health = std::make_shared<HostHealth>(clock.clock());
        // The counter sits directly on the network accessor, below the host health, so a request
        // held back by a pause never reaches it. That is how the test counts requests for hosts
        // that keep no count themselves.
        auto network =
            std::make_shared<CountingAccessor>(std::make_shared<vesk::map::tiles::CurlAssetAccessor>(quickNetworkOptions()));
        const auto source =
            ElevationSource::fromTemplate(host.templateUrl, 5, 12, kTerrariumEncoding, makeEngineServices(network, 2, health));

        // The first tile gets no answer; its coarser stand-ins are not asked
        // for and count as empty, and so does every other tile of the host.
        EXPECT_FALSE(fetchNow(*source, {10, 500, 300}));
        EXPECT_EQ(network->count(), 1);
        // Taking the notices also removes them, so the empty result at the end of the loop shows
        // that the later failures added none.
        const auto notices = health->takeNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("is not answering"), std::string::npos) << notices[0];
        for (const HeightTileId id :
             {HeightTileId{10, 500, 300}, HeightTileId{12, 1, 2}, HeightTileId{7, 3, 3}, HeightTileId{10, 501, 300}})
            EXPECT_FALSE(fetchNow(*source, id));
        EXPECT_EQ(network->count(), 1) << "nothing asked while the host is paused";
        EXPECT_EQ(source->pendingLoads(), 0);

        // Stops one second short of the end of the pause, and the step after it adds two seconds,
        // to one second past it. The two steps together pin the length of the pause from both
        // sides.
        clock.advance(HostHealth::kFirstPause - std::chrono::seconds(1));
        EXPECT_FALSE(fetchNow(*source, {10, 502, 300}));
        EXPECT_EQ(network->count(), 1) << "still within the pause";

        // Once the pause is over one request finds out; no answer again
        // pauses the host for twice as long.
        clock.advance(std::chrono::seconds(2));
        EXPECT_FALSE(fetchNow(*source, {10, 503, 300}));
        EXPECT_EQ(network->count(), 2);
        EXPECT_FALSE(fetchNow(*source, {10, 504, 300}));
        EXPECT_EQ(network->count(), 2);
        clock.advance(HostHealth::kFirstPause + std::chrono::seconds(1));
        EXPECT_FALSE(fetchNow(*source, {10, 505, 300}));
        EXPECT_EQ(network->count(), 2) << "the second pause is longer than the first";
        // Together with the step before, this is twice the first pause plus one second since the
        // second failure, just past the doubled pause, so one more request goes out.
        clock.advance(HostHealth::kFirstPause);
        EXPECT_FALSE(fetchNow(*source, {10, 506, 300}));
        EXPECT_EQ(network->count(), 3);
        EXPECT_TRUE(health->takeNotices().empty()) << "a host is said once";
        EXPECT_EQ(source->pendingLoads(), 0);
    }
}

TEST(ElevationSourceTemplates, AfterThePauseAHostThatAnswersAgainGivesItsTiles)
{
    // Atomic because the server's handler reads it on its own thread while the test flips it.
    std::atomic<bool> answering{false};
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        if (answering)
            response.body = solidPng(4, terrariumPixel(700));
        else
            response.hangUp = true;
        return response;
    });
    ManualClock clock;
    const auto source =
        ElevationSource::fromTemplate(server.url("/{z}/{x}/{y}.png"), 5, 12, kTerrariumEncoding, servicesOn(clock));
    EXPECT_FALSE(fetchNow(*source, {10, 500, 300}));
    EXPECT_EQ(server.requestCount(), 1u);
    answering = true;
    EXPECT_FALSE(fetchNow(*source, {10, 501, 300})) << "paused, though the host would answer now";
    EXPECT_EQ(server.requestCount(), 1u);

    // Moves past the end of the pause. The four requests counted below are the first one, which
    // failed, and then tiles 502, 503 and 500, each asked once; tile 501 was withheld and never
    // sent.
    clock.advance(HostHealth::kFirstPause + std::chrono::seconds(1));
    const TilePtr tile = fetchNow(*source, {10, 502, 300});
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->id, (HeightTileId{10, 502, 300}));
    EXPECT_FLOAT_EQ(tile->heights[0], 700.0f);
    EXPECT_TRUE(fetchNow(*source, {10, 503, 300}));
    const TilePtr again = fetchNow(*source, {10, 500, 300});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id.z, 10) << "a tile that failed before is asked for again";
    EXPECT_EQ(server.requestCount(), 4u);

    // A host that answered is forgiven: its next silence pauses it for the
    // first, short pause again.
    answering = false;
    EXPECT_FALSE(fetchNow(*source, {10, 504, 300}));
    EXPECT_EQ(server.requestCount(), 5u);
    // Only the first pause goes by here. Had the earlier silence still counted, the pause would be
    // the doubled one and the sixth request would not be sent.
    clock.advance(HostHealth::kFirstPause + std::chrono::seconds(1));
    EXPECT_FALSE(fetchNow(*source, {10, 505, 300}));
    EXPECT_EQ(server.requestCount(), 6u);
    EXPECT_EQ(source->pendingLoads(), 0);
}

TEST(ElevationSourceTemplates, LocalFoldersAreReadOnlyWhenTheUserGaveThem)
{
    const auto dir = makeTempDir("dem");
    std::filesystem::create_directories(dir / "3" / "4");
    writeFile(dir / "3" / "4" / "2.png", solidPng(4, mapboxPixel(250.5)));
    const std::string tileTemplate = (dir / "{z}" / "{x}" / "{y}.png").string();

    // The list of allowed folders belongs to services that outlive a single test, so it is emptied
    // first, in case another test left an entry, and again at the end so that this folder is not
    // left allowed for later tests.
    vesk::test::engineServices()->localSources->clear();
    const auto unregistered = ElevationSource::fromTemplate(tileTemplate, 0, 3, kMapboxEncoding, vesk::test::engineServices());
    EXPECT_FALSE(fetchNow(*unregistered, {3, 4, 2})) << "a folder nobody registered is not read";

    vesk::test::engineServices()->localSources->allow(tileTemplate);
    // A new source is made after the folder is allowed, because the first one may remember its
    // null result for the same tile.
    const auto source = ElevationSource::fromTemplate(tileTemplate, 0, 3, kMapboxEncoding, vesk::test::engineServices());
    const auto tile = fetchNow(*source, {3, 4, 2});
    ASSERT_TRUE(tile);
    // In the Mapbox encoding heights go in steps of 0.1 m from -10000 m, and (250.5 + 10000) / 0.1
    // is the whole number 102505. The tolerance therefore has to absorb float rounding only.
    EXPECT_NEAR(tile->heights[0], 250.5, 1e-3);
    vesk::test::engineServices()->localSources->clear();
}

TEST(ElevationSourceTemplates, FailingHostsGetAFewRetriesPerTileAndArePausedOnce)
{
    vesk::test::HostileHttpServer hostile;
    const struct {
        const char *name;
        std::string templateUrl;
        vesk::test::LoopbackHttpServer *server;
        bool countConnections; // no request completes: count handshakes
    } hosts[] = {
        {"503 every time", hostile.url("/fail/{z}/{x}/{y}.png"), &hostile.main(), false},
        {"302 to a file", hostile.url("/to-file/{z}/{x}/{y}.png"), &hostile.main(), false},
        {"untrusted TLS", hostile.tlsUrl("/{z}/{x}/{y}.png"), hostile.tls(), true},
    };
    for (const auto &host : hosts) {
        // A host without a server, which tls() reports as null, is passed over and not counted as
        // a failure.
        if (!host.server)
            continue;
        // Two of the entries share one server and its counters only grow, so each pass measures
        // the difference from its own starting value.
        const size_t before = host.countConnections ? host.server->connectionCount() : host.server->requestCount();
        ManualClock clock;
        std::shared_ptr<HostHealth> health;
        // The zoom range is the single level 3, so a failed tile has no ancestor to ask for, and
        // each request counted in the loop below is an attempt at tile 3/1/1 itself.
        const auto source = ElevationSource::fromTemplate(host.templateUrl, 3, 3, kTerrariumEncoding, servicesOn(clock, &health));
        // A minute of frames, four a second, each asking for the same tile.
        for (int frame = 0; frame < 240; ++frame) {
            EXPECT_FALSE(fetchNow(*source, {3, 1, 1}));
            clock.advance(std::chrono::milliseconds(250));
        }
        const size_t asked = (host.countConnections ? host.server->connectionCount() : host.server->requestCount()) - before;
        EXPECT_GE(asked, 2u) << host.name << ": retried";
        EXPECT_LE(asked, size_t(HostHealth::kMaxTileAttempts)) << host.name;
        EXPECT_EQ(source->pendingLoads(), 0);

        // Many tiles of the host: it is paused after a run of failures, said
        // once, and asked nothing while the pause lasts.
        for (int x = 0; x < 3 * HostHealth::kFailuresBeforePause; ++x)
            fetchNow(*source, {3, x % 8, 2 + x / 8});
        // Zoom 3 has eight columns, so x % 8 and x / 8 walk along whole rows. Starting at row 2
        // keeps tile 3/1/1, whose attempts are counted already, out of the batch. Though three
        // times as many tiles are asked for as the pause needs, at most kFailuresBeforePause
        // requests may go out.
        const size_t pausedAt = host.countConnections ? host.server->connectionCount() : host.server->requestCount();
        EXPECT_LE(pausedAt - before - asked, size_t(HostHealth::kFailuresBeforePause)) << host.name;
        const auto notices = health->takeNotices();
        ASSERT_EQ(notices.size(), 1u) << host.name;
        EXPECT_NE(notices[0].find("is not answering"), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find("127.0.0.1"), std::string::npos) << notices[0];
        // With the pause over, the host is asked again and fails again. This second run of
        // failures must not bring a second notice.
        clock.advance(HostHealth::kFirstPause + std::chrono::seconds(1));
        for (int x = 0; x < 3 * HostHealth::kFailuresBeforePause; ++x)
            fetchNow(*source, {3, x % 8, 5 + x / 8});
        EXPECT_TRUE(health->takeNotices().empty()) << host.name << ": a host is said once";
    }
}

// A good host that sends one answer over its cap, one redirect that a
// request with credentials may not follow, one redirect off the web or one
// answer slower than its transfer time: that request fails like any failed
// tile (asked again a few times, then missing), and the host's other tiles
// keep coming; the host is neither paused nor said to be failing.
TEST(ElevationSourceTemplates, OneRefusedAnswerFailsItsRequestAndNeverPausesTheHost)
{
    const std::uint64_t cap = std::uint64_t(vesk::base::fetchCapBytes(vesk::base::FetchKind::Terrain));
    LoopbackHttpServer elsewhere([](const LoopbackHttpServer::Request &) { return LoopbackHttpServer::Response{}; },
                                 LoopbackHttpServer::Options{"127.0.0.2", {}, {}});
    std::atomic<bool> announced{true};
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &request) {
        LoopbackHttpServer::Response response;
        if (request.path == "/3/1/1.png") {
            // One byte over the cap is the smallest answer that must be refused. With a
            // Content-Length it can be refused from the header, without one only by counting the
            // bytes as they arrive, so both forms are run.
            response.generatedBytes = cap + 1;
            response.omitContentLength = !announced;
        } else if (request.path == "/away") {
            response.status = 307;
            response.headers = {{"Location", elsewhere.url("/away")}};
        } else if (request.path == "/off-web") {
            response.status = 302;
            response.headers = {{"Location", "file:///etc/passwd"}};
        } else if (request.path == "/slow") {
            response.body = std::string(64, 's');
            response.trickle = std::chrono::milliseconds(100);
        } else {
            response.body = solidPng(4, terrariumPixel(1000));
        }
        return response;
    });
    const auto countOf = [&](const std::string &path) {
        int n = 0;
        for (const auto &request : server.requests())
            n += request.path == path;
        return n;
    };
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "announced" : "unannounced");
        announced = withLength;
        // The server's request log spans both passes, so the second pass subtracts what the first
        // one asked for.
        const int before = countOf("/3/1/1.png");
        ManualClock clock;
        std::shared_ptr<HostHealth> health;
        const auto services = servicesOn(clock, &health);
        const auto source = ElevationSource::fromTemplate(server.url("/{z}/{x}/{y}.png"), 3, 3, kTerrariumEncoding, services);

        // A request with a token sent on to another host, one sent on to a
        // file, one whose body trickles past its transfer time: each
        // refused, none a host that gave no answer.
        const struct {
            const char *path;
            std::vector<vesk::map::tiles::THeader> headers;
            const char *says;
        } refusals[] = {
            {"/away", {{"Authorization", "Bearer secret"}}, "a request that carries a password"},
            {"/off-web", {}, "neither http nor https"},
            {"/slow", {{vesk::map::tiles::kTransferTimeHeader, "1000"}}, "did not arrive within 1 s."},
        };
        // These requests come before the frames on purpose: if one of them were taken for a host
        // that gave no answer, the trouble would show in the tile loads that follow.
        for (const auto &refusal : refusals) {
            bool refused = false;
            try {
                // A refusal reaches the caller as an exception from wait(). If the call returns
                // normally, `refused` stays false and the check after the block fails.
                services->accessor->get(services->asyncSystem, server.url(refusal.path), refusal.headers).wait();
            } catch (const std::exception &e) {
                // The kind of failure is recognised from the message text, so wording and
                // classification are checked together. The 1000 given to the slow request is in
                // milliseconds, as the "1 s" in its expected message shows.
                refused = vesk::map::tiles::isAnswerFailure(e.what());
                EXPECT_TRUE(refused) << e.what();
                EXPECT_NE(std::string(e.what()).find(refusal.says), std::string::npos) << e.what();
            }
            EXPECT_TRUE(refused) << refusal.path;
        }

        // A minute of frames, four a second: the oversized tile and, each
        // frame, one of the host's other tiles.
        int loaded = 0;
        for (int frame = 0; frame < 240; ++frame) {
            EXPECT_FALSE(fetchNow(*source, {3, 1, 1}));
            // Walks eight columns and rows 2 to 7, which makes 48 different tiles, each asked for
            // five times in 240 frames. None of them is 3/1/1, so every frame must give a tile
            // although the oversized one keeps failing.
            const auto tile = fetchNow(*source, {3, frame % 8, 2 + (frame / 8) % 6});
            EXPECT_TRUE(tile) << "frame " << frame;
            loaded += tile != nullptr;
            clock.advance(std::chrono::milliseconds(250));
        }
        EXPECT_EQ(loaded, 240);
        const int asked = countOf("/3/1/1.png") - before;
        EXPECT_GE(asked, 2) << "retried";
        EXPECT_LE(asked, HostHealth::kMaxTileAttempts);
        // refusal() would hold a reason if requests to this host were being held back. Any tile
        // address of the host will do for the question.
        EXPECT_FALSE(health->refusal(server.url("/3/0/0.png"))) << "the host is not paused";
        EXPECT_TRUE(health->takeNotices().empty());
        EXPECT_EQ(source->pendingLoads(), 0);
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// Every request thread of the process's network pool at once against hosts
// that send far more than a height tile, in a child whose address space
// leaves no room to hold one such answer whole.
TEST(ElevationSourceTemplates, HugeAnswersStayWithinTheTileCapInAChild)
{
    constexpr int kTiles = 48;
    const std::int64_t cap = vesk::base::fetchCapBytes(vesk::base::FetchKind::Terrain);
    // The same test runs in both processes: the child does the fetching here and returns, while
    // the parent goes on to start the server and the children. Without the return the child would
    // start children of its own.
    if (vesk::test::inChildRun()) {
        // 3 << 29 bytes is 1.5 GiB. The measurement has to begin before the source and its loads
        // exist, so that their memory is part of the growth.
        ASSERT_TRUE(vesk::test::beginMeasuredChild(std::uint64_t(3) << 29));
        const auto source =
            ElevationSource::fromTemplate(std::getenv("VESK_TEST_URL"), 6, 6, kTerrariumEncoding, vesk::test::engineServices());
        // All 48 loads are started before the first is waited for, so their transfers overlap.
        // Waiting inside the first loop would run them one at a time and never reach the peak this
        // test is about.
        std::vector<vesk::map::tiles::Future<TilePtr>> loads;
        for (int i = 0; i < kTiles; ++i)
            loads.push_back(source->fetch({6, i, 7}));
        for (auto &load : loads)
            EXPECT_FALSE(std::move(load).wait());
        // Ends the measurement only after each load has come back null, so the growth covers all
        // the transfers from start to finish.
        vesk::test::endMeasuredChild();
        return;
    }
    vesk::test::HostileHttpServer hostile;
    // The server lives in the parent, so the memory it uses to produce the answers does not count
    // towards the child. Each kind of answer gets a fresh child, and one measurement cannot hide
    // behind the peak of another.
    for (const char *path : {"/huge/{z}/{x}/{y}.png", "/huge-unannounced/{z}/{x}/{y}.png", "/endless/{z}/{x}/{y}.png",
                             "/to-same/{z}/{x}/{y}.png", "/slow-body/{z}/{x}/{y}.png"}) {
        const auto out =
            vesk::test::runTestInChild("ElevationSourceTemplates.HugeAnswersStayWithinTheTileCapInAChild",
                                       vesk::test::engineFetchChildEnvironment({{"VESK_TEST_URL", hostile.url(path)}}), 40);
        EXPECT_TRUE(out.exited && out.exitCode == 0) << path << ": " << vesk::test::describe(out);
        const std::int64_t grown = vesk::test::childGrownBytes(out);
        EXPECT_GE(grown, 0) << path;
        // Every transfer at its cap at once, plus what 80 worker threads and
        // their heaps hold (about 140 MiB here): an answer held whole, or
        // storage doubled past the cap, goes far beyond.
        EXPECT_LT(grown, kTiles * cap + 192 * vesk::base::kMiB) << path << ": " << vesk::test::describe(out);
    }
}

/*
 * Checks an on-disk HTTP cache end to end: a fetch goes through the caching accessor to the SQLite
 * cache and, when that cannot answer, over a real transfer to a loopback server. The server takes
 * its answers from a script the test edits, and a clock moved by hand decides when entries grow
 * stale, so no test waits for an expiry. Whether an answer came from the cache is read from the
 * server's request log: a count that did not rise means no request was made. The last tests drive
 * the cache directly, with keys and times of their own.
 */
#include "map/tiles/assets/CachingAssetAccessor.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "map/tiles/assets/SqliteCache.h"
#include "tests/map/tiles/TestTaskProcessor.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace vesk::map::tiles;
using vesk::test::LoopbackHttpServer;
using vesk::tiles::test::TestTaskProcessor;
using namespace std::chrono_literals;

namespace {

// The request must already hold a response. Building the string from pointer and size keeps zero
// bytes in the body.
std::string bodyText(const IAssetRequest &request)
{
    auto data = request.response()->data();
    return std::string(reinterpret_cast<const char *>(data.data()), data.size());
}

// A clock the tests move by hand.
struct ManualClock {
    // Guards the time, as the accessor may read it on another thread than the one that advances
    // it.
    std::mutex mutex;
    // A fixed start keeps expiry times independent of when the tests run.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    void advance(std::chrono::seconds s)
    {
        std::lock_guard lock(mutex);
        now += s;
    }
    std::chrono::system_clock::time_point read()
    {
        std::lock_guard lock(mutex);
        return now;
    }
};

// What the server answers for a path; edited by the tests.
struct Script {
    std::mutex mutex;
    std::map<std::string, LoopbackHttpServer::Response> answers;
    // Replaces an earlier answer for the same path, which is how a test changes a tile on the
    // server.
    void set(const std::string &path, LoopbackHttpServer::Response response)
    {
        std::lock_guard lock(mutex);
        answers[path] = std::move(response);
    }
    // Looks the path up, gives 404 if nothing was scripted for it, and otherwise walks the
    // scripted headers for a validator the request repeats. Without a match the full answer goes
    // out.
    LoopbackHttpServer::Response answer(const LoopbackHttpServer::Request &request)
    {
        std::lock_guard lock(mutex);
        auto it = answers.find(request.path);
        if (it == answers.end()) {
            LoopbackHttpServer::Response missing;
            missing.status = 404;
            return missing;
        }
        LoopbackHttpServer::Response response = it->second;
        // A conditional request with the current validator gets a 304.
        for (const auto &[name, value] : response.headers) {
            // The names in the script are compared letter for letter, so a test must spell them
            // "ETag" and "Last-Modified". The values must match exactly too, quotes included.
            if (name == "ETag" && request.headers.count("if-none-match") && request.headers.at("if-none-match") == value) {
                LoopbackHttpServer::Response notModified;
                notModified.status = 304;
                // The lifetime of 100 seconds is set here and not taken from the script, so a test
                // can tell a lifetime renewed by the 304 from the one first stored.
                notModified.headers = {{"ETag", value}, {"Cache-Control", "max-age=100"}};
                return notModified;
            }
            if (name == "Last-Modified" && request.headers.count("if-modified-since") &&
                request.headers.at("if-modified-since") == value) {
                // This 304 carries no headers, so it states no new lifetime.
                LoopbackHttpServer::Response notModified;
                notModified.status = 304;
                return notModified;
            }
        }
        return response;
    }
};

LoopbackHttpServer::Response answer(const std::string &body, std::vector<std::pair<std::string, std::string>> headers,
                                    int status = 200)
{
    LoopbackHttpServer::Response response;
    response.status = status;
    response.body = body;
    response.headers = std::move(headers);
    return response;
}

class CachingAccessorTest : public ::testing::Test {
protected:
    // The prune interval is far above the number of requests a test here makes, so pruning stays
    // out of the way unless a test reopens with a smaller one.
    void SetUp() override { open(10000); }

    // Opens the cache on the same file each time, so a second call within a test acts as a restart
    // of the program with the stored entries still on disk.
    void open(int32_t requestsPerPrune, uint64_t maxItems = 1000)
    {
        // The accessor was handed a shared pointer to the cache, so both are let go before the
        // file is opened anew.
        accessor.reset();
        cache.reset();
        cache = std::make_shared<SqliteCache>(nullptr, (dir / "tiles.sqlite").string(), maxItems);
        // The accessor gets its time through this callback, which reads the fixture's clock; the
        // fixture must therefore outlive the accessor.
        accessor =
            std::make_shared<CachingAssetAccessor>(nullptr, network, cache, requestsPerPrune, [this] { return clock.read(); });
    }

    // Blocks until the request is done and throws if it fails, so consecutive fetches in a test
    // never overlap.
    std::shared_ptr<IAssetRequest> fetch(const std::string &path, std::vector<THeader> headers = {})
    {
        return accessor->get(system, server.url(path), headers).wait();
    }

    // Counts what reached the server for the path, conditional requests answered with 304
    // included.
    size_t hits(const std::string &path)
    {
        size_t n = 0;
        for (const auto &r : server.requests())
            if (r.path == path)
                ++n;
        return n;
    }

    std::filesystem::path dir = vesk::test::makeTempDir("cache");
    std::shared_ptr<TestTaskProcessor> pool = std::make_shared<TestTaskProcessor>(4);
    AsyncSystem system{pool};
    ManualClock clock;
    // Declared before the server, whose handler uses it: members are destroyed in reverse order,
    // so the script is still there while the server shuts down.
    Script script;
    LoopbackHttpServer server{[this](const LoopbackHttpServer::Request &r) { return script.answer(r); }};
    std::shared_ptr<IAssetAccessor> network = std::make_shared<CurlAssetAccessor>();
    std::shared_ptr<SqliteCache> cache;
    std::shared_ptr<CachingAssetAccessor> accessor;
};

} // namespace

// The entry is stored at the clock's start with a lifetime of 60 seconds. The clock stands still
// for the next two reads, so the count stays at 1 even across the reopening.
TEST_F(CachingAccessorTest, FreshEntriesAreServedWithoutARequest)
{
    script.set("/fresh", answer("tile-bytes", {{"Cache-Control", "public, max-age=60"}, {"Content-Type", "image/png"}}));
    auto first = fetch("/fresh");
    EXPECT_EQ(bodyText(*first), "tile-bytes");
    auto second = fetch("/fresh");
    EXPECT_EQ(bodyText(*second), "tile-bytes");
    EXPECT_EQ(second->response()->statusCode(), 200);
    EXPECT_EQ(second->response()->contentType(), "image/png");
    EXPECT_EQ(hits("/fresh"), 1u);

    // The entry survives a restart.
    open(10000);
    EXPECT_EQ(bodyText(*fetch("/fresh")), "tile-bytes");
    EXPECT_EQ(hits("/fresh"), 1u);

    // Once expired it is fetched again.
    clock.advance(61s);
    fetch("/fresh");
    EXPECT_EQ(hits("/fresh"), 2u);
}

// Fetches each path twice without moving the clock. One request in the log means the second answer
// came from the cache, two mean the server was asked again.
TEST_F(CachingAccessorTest, WhatIsStoredFollowsTheResponseHeaders)
{
    struct Case {
        const char *path;
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        bool storedFresh;
    };
    // In the "/expires" row both dates lie far before the test clock, so the entry counts as fresh
    // only if its lifetime is taken as Expires minus Date, here 3600 seconds. In "/no-store" and
    // "/vary-star" the other header outweighs a valid max-age, and "Expires: 0" is no date and
    // gives no lifetime.
    const std::vector<Case> cases = {
        {"/max-age", 200, {{"Cache-Control", "max-age=300"}}, true},
        {"/expires", 200, {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Expires", "Sun, 06 Nov 1994 09:49:37 GMT"}}, true},
        {"/no-store", 200, {{"Cache-Control", "no-store, max-age=300"}}, false},
        {"/no-cache", 200, {{"Cache-Control", "no-cache"}}, false},
        {"/bad-expires", 200, {{"Expires", "0"}}, false},
        {"/past-expires", 200, {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Expires", "Sun, 06 Nov 1994 07:00:00 GMT"}}, false},
        {"/vary-star", 200, {{"Cache-Control", "max-age=300"}, {"Vary", "*"}}, false},
        {"/no-headers", 200, {}, false},
        {"/not-found", 404, {{"Cache-Control", "max-age=300"}}, false},
        {"/server-error", 500, {{"Cache-Control", "max-age=300"}}, false},
        {"/bad-max-age", 200, {{"Cache-Control", "max-age=abc"}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        script.set(c.path, answer("x", c.headers, c.status));
        EXPECT_EQ(fetch(c.path)->response()->statusCode(), c.status);
        EXPECT_EQ(fetch(c.path)->response()->statusCode(), c.status);
        EXPECT_EQ(hits(c.path), c.storedFresh ? 1u : 2u);
    }
}

// Follows one entry through its life, with seconds counted from the start: stored at 0 until 10,
// revalidated at 11 and so good until 111, read at 61 without a request, stale again at 121.
TEST_F(CachingAccessorTest, StaleEntriesWithAnETagAreRevalidated)
{
    script.set("/etag", answer("version-1", {{"ETag", "\"v1\""}, {"Cache-Control", "max-age=10"}}));
    EXPECT_EQ(bodyText(*fetch("/etag")), "version-1");
    clock.advance(11s);

    // Unchanged: a 304, and the stored body is served with status 200.
    auto revalidated = fetch("/etag");
    EXPECT_EQ(revalidated->response()->statusCode(), 200);
    EXPECT_EQ(bodyText(*revalidated), "version-1");
    auto requests = server.requests();
    // Stops here on a wrong count, as the next line indexes the second request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].headers["if-none-match"], "\"v1\"");

    // The 304 renewed the entry (max-age=100 in the 304): no request now.
    clock.advance(50s);
    fetch("/etag");
    EXPECT_EQ(hits("/etag"), 2u);

    // Changed on the server: the new body replaces the stored one.
    clock.advance(60s);
    // The accessor's stored validator no longer matches the new one, so the script sends the full
    // answer instead of a 304. The second read below falls within the new 10 seconds and adds no
    // request.
    script.set("/etag", answer("version-2", {{"ETag", "\"v2\""}, {"Cache-Control", "max-age=10"}}));
    EXPECT_EQ(bodyText(*fetch("/etag")), "version-2");
    EXPECT_EQ(bodyText(*fetch("/etag")), "version-2");
    EXPECT_EQ(hits("/etag"), 3u);
}

TEST_F(CachingAccessorTest, LastModifiedRevalidatesAndNoCacheAlwaysAsks)
{
    // With max-age=0 the entry is stale at once, so the second fetch must ask again though the
    // clock has not moved.
    script.set("/modified", answer("m", {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"Cache-Control", "max-age=0"}}));
    fetch("/modified");
    auto second = fetch("/modified");
    EXPECT_EQ(bodyText(*second), "m");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].headers["if-modified-since"], "Sun, 06 Nov 1994 08:49:37 GMT");

    // Unlike the row without a validator above, this answer can be kept, but each use still costs
    // a request.
    script.set("/always", answer("a", {{"ETag", "\"a\""}, {"Cache-Control", "no-cache"}}));
    fetch("/always");
    EXPECT_EQ(bodyText(*fetch("/always")), "a");
    EXPECT_EQ(hits("/always"), 2u);
}

TEST_F(CachingAccessorTest, CredentialsAndRangesBypassTheCache)
{
    script.set("/secret", answer("s", {{"Cache-Control", "max-age=300"}}));
    fetch("/secret", {{"Authorization", "Bearer token"}});
    fetch("/secret", {{"Authorization", "Bearer token"}});
    fetch("/secret", {{"Range", "bytes=0-10"}});
    EXPECT_EQ(hits("/secret"), 3u);
    EXPECT_EQ(cache->itemCount(), 0u);
}

// Every header that carries a credential, a range or the caller's own
// validator: such a request is neither answered from the cache (even a fresh
// entry stored without it) nor stored, whatever the letter case of the name.
TEST_F(CachingAccessorTest, EveryBypassHeaderSkipsTheCacheBothWays)
{
    // Some names appear in two spellings to show that the comparison ignores letter case.
    const std::vector<THeader> bypassing = {
        {"Authorization", "Bearer token"},
        {"authorization", "Basic dTpw"},
        {"Cookie", "session=abc"},
        {"COOKIE", "session=abc"},
        {"Proxy-Authorization", "Basic dTpw"},
        {"proxy-authorization", "Basic dTpw"},
        {"If-None-Match", "\"v1\""},
        {"if-none-match", "*"},
        {"If-Modified-Since", "Sat, 01 Mar 2025 14:05:09 GMT"},
        {"Range", "bytes=0-10"},
    };
    // Goes up twice per header, so each check has a path of its own: the first header uses
    // "/bypass-0" and "/stored-1", the second "/bypass-2" and "/stored-3". Requests from earlier
    // rounds cannot blur the counts.
    int n = 0;
    for (const THeader &header : bypassing) {
        const std::string name = header.first;
        // Not stored: two requests with the header both reach the server.
        const std::string fresh = "/bypass-" + std::to_string(n++);
        // The answer has no validator, so even the conditional headers in the list get the full
        // body and not a 304.
        script.set(fresh, answer("b", {{"Cache-Control", "max-age=300"}}));
        EXPECT_EQ(bodyText(*fetch(fresh, {header})), "b") << name;
        EXPECT_EQ(bodyText(*fetch(fresh, {header})), "b") << name;
        EXPECT_EQ(hits(fresh), 2u) << name;
        // Entries are looked up by URL. The second argument is the access time, which matters only
        // for pruning and so can be 0 here.
        EXPECT_FALSE(cache->getEntry(server.url(fresh), 0)) << name;

        // Not served: a fresh entry stored by a plain request is passed by.
        const std::string stored = "/stored-" + std::to_string(n++);
        script.set(stored, answer("s", {{"Cache-Control", "max-age=300"}}));
        fetch(stored);
        ASSERT_TRUE(cache->getEntry(server.url(stored), 0)) << name;
        // This is the second request for the path. The plain fetch after it leaves the count at 2,
        // so the bypass did not disturb the stored entry either.
        fetch(stored, {header});
        EXPECT_EQ(hits(stored), 2u) << name;
        EXPECT_EQ(bodyText(*fetch(stored)), "s") << name;
        EXPECT_EQ(hits(stored), 2u) << name << ": the plain request is still served from the cache";
    }
    // A header of another name is no reason to bypass.
    script.set("/plain", answer("p", {{"Cache-Control", "max-age=300"}}));
    fetch("/plain", {{"Accept", "image/png"}});
    fetch("/plain", {{"Accept", "image/png"}});
    EXPECT_EQ(hits("/plain"), 1u);
}

// The caller who caused the request still sees the cookie; only the stored copy goes without it,
// and the rest of the answer stays usable from the cache.
TEST_F(CachingAccessorTest, CookiesAreNotStored)
{
    script.set("/cookie", answer("c", {{"Cache-Control", "max-age=300"}, {"Set-Cookie", "session=abc"}}));
    EXPECT_EQ(fetch("/cookie")->response()->headers().count("Set-Cookie"), 1u);
    auto stored = cache->getEntry(server.url("/cookie"), 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->responseHeaders.count("set-cookie"), 0u);
    EXPECT_TRUE(stored->requestHeaders.empty());
    EXPECT_EQ(bodyText(*fetch("/cookie")), "c");
    EXPECT_EQ(hits("/cookie"), 1u);
}

TEST_F(CachingAccessorTest, OtherVerbsPassThrough)
{
    script.set("/post", answer("p", {{"Cache-Control", "max-age=300"}}));
    accessor->request(system, "POST", server.url("/post")).wait();
    accessor->request(system, "POST", server.url("/post")).wait();
    EXPECT_EQ(hits("/post"), 2u);
    EXPECT_EQ(cache->itemCount(), 0u);
    // A general request with the verb GET uses the cache.
    accessor->request(system, "GET", server.url("/post")).wait();
    accessor->request(system, "GET", server.url("/post")).wait();
    EXPECT_EQ(hits("/post"), 3u);
}

// The URL is taken while the server runs, and nothing is stored for it, so the failed connection
// has no cached answer to fall back on and surfaces from wait().
TEST_F(CachingAccessorTest, NetworkFailuresStillReject)
{
    const std::string url = server.url("/x");
    server.stop();
    EXPECT_ANY_THROW(accessor->get(system, url).wait());
}

TEST_F(CachingAccessorTest, PrunesToTheItemLimitEveryNRequests)
{
    // Prunes on every fifth request, down to three items. The long lifetime below keeps expiry out
    // of the picture.
    open(5, 3);
    for (int i = 0; i < 4; ++i)
        script.set("/p" + std::to_string(i), answer("p", {{"Cache-Control", "max-age=3000"}}));
    // Four distinct tiles stored, accessed at increasing times.
    for (int i = 0; i < 4; ++i) {
        fetch("/p" + std::to_string(i));
        clock.advance(1s);
    }
    // The limit of three is not enforced on storing, only when a prune runs.
    EXPECT_EQ(cache->itemCount(), 4u);
    // The fifth request prunes: the least recently used entry goes.
    fetch("/p3");
    // The prune may still be running when the fetch returns, so this polls for up to a second.
    for (int i = 0; i < 100 && cache->itemCount() > 3; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(cache->itemCount(), 3u);
    // This and the next fetch are the sixth and seventh requests, short of the next prune at the
    // tenth.
    fetch("/p0");
    EXPECT_EQ(hits("/p0"), 2u); // pruned, so fetched again
    fetch("/p1");
    EXPECT_EQ(hits("/p1"), 1u); // kept
}

TEST(SqliteCacheTest, StoresReadsRenewsAndClears)
{
    auto dir = vesk::test::makeTempDir("sqlite");
    SqliteCache cache(nullptr, (dir / "c.sqlite").string(), 10);
    CacheItem item;
    item.expiryTime = 1000;
    item.lastAccessedTime = 10;
    item.requestMethod = "GET";
    item.requestUrl = "https://a/b";
    item.statusCode = 200;
    // The length is given because the literal holds a zero byte: four characters, a quote, the
    // zero, an x and a quote. Without it the string would end after the first quote.
    item.responseHeaders = {{"Content-Type", "image/png"}, {"ETag", std::string("\"\0x\"", 4)}};
    // Zero and 255 show that the body is kept as raw bytes and not as text.
    item.data = {std::byte{0}, std::byte{255}, std::byte{7}};
    ASSERT_TRUE(cache.storeEntry("k", item));
    auto read = cache.getEntry("k", 20);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->expiryTime, 1000);
    EXPECT_EQ(read->requestUrl, "https://a/b");
    EXPECT_EQ(read->responseHeaders, item.responseHeaders);
    EXPECT_EQ(read->data, item.data);
    EXPECT_FALSE(cache.getEntry("missing", 20));
    // Changes the expiry of the stored entry in place, without handing in the item again.
    ASSERT_TRUE(cache.updateExpiry("k", 5000, 30));
    EXPECT_EQ(cache.getEntry("k", 40)->expiryTime, 5000);
    ASSERT_TRUE(cache.clearAll());
    EXPECT_EQ(cache.itemCount(), 0u);
}

// After the read at 200 the access times are k0 200, k3 103, k2 102 and k1 101. With a limit of
// two, k0 survives although it was stored first.
TEST(SqliteCacheTest, PruneKeepsTheMostRecentlyUsed)
{
    auto dir = vesk::test::makeTempDir("sqlite");
    SqliteCache cache(nullptr, (dir / "c.sqlite").string(), 2);
    CacheItem item;
    item.requestMethod = "GET";
    for (int i = 0; i < 4; ++i) {
        item.lastAccessedTime = 100 + i;
        cache.storeEntry("k" + std::to_string(i), item);
    }
    cache.getEntry("k0", 200); // k0 is now the most recent
    ASSERT_TRUE(cache.prune());
    EXPECT_EQ(cache.itemCount(), 2u);
    EXPECT_TRUE(cache.getEntry("k0", 300));
    EXPECT_TRUE(cache.getEntry("k3", 300));
    EXPECT_FALSE(cache.getEntry("k1", 300));
    EXPECT_FALSE(cache.getEntry("k2", 300));
}

TEST(SqliteCacheTest, ADamagedFileIsReplaced)
{
    auto dir = vesk::test::makeTempDir("sqlite");
    const auto path = dir / "c.sqlite";
    // The bytes lack the header that every non-empty SQLite database starts with, so the file
    // cannot be read as one. The constructor must still succeed and leave a cache that stores.
    vesk::test::writeFile(path, std::string(5000, 'x'));
    SqliteCache cache(nullptr, path.string(), 10);
    CacheItem item;
    item.requestMethod = "GET";
    EXPECT_TRUE(cache.storeEntry("k", item));
    EXPECT_EQ(cache.itemCount(), 1u);
}

// SQLite creates a missing database file but not missing directories, so this path cannot be
// opened or replaced.
TEST(SqliteCacheTest, AnUnopenablePathThrows)
{
    auto dir = vesk::test::makeTempDir("sqlite");
    EXPECT_THROW(SqliteCache(nullptr, (dir / "no" / "such" / "dir" / "c.sqlite").string(), 10), std::runtime_error);
}

#include "map/engine/io/AccessorChain.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/io/HostHealth.h"
#include "map/engine/io/LocalSources.h"
#include "map/engine/io/TaskProcessor.h"
#include "map/engine/io/TileUrls.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "map/tiles/assets/SimpleAssetRequest.h"
#include "tests/support/EngineServicesFixture.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestEnvironment.h"

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sqlite3.h>

using namespace vesk::map::engine;
using namespace vesk::map::tiles;
using vesk::test::LoopbackHttpServer;

namespace {

// Copies the body into a string, so the result outlives the request. The response must not be
// null, because it is dereferenced without a check.
std::string bodyText(const IAssetRequest &request)
{
    auto data = request.response()->data();
    return std::string(reinterpret_cast<const char *>(data.data()), data.size());
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
public:
    // A null value unsets the variable, which is a different case from setting it to an empty
    // string.
    void set(const char *name, const char *value)
    {
        // Has to come before the change, or the value saved would be the new one.
        remember(name);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        // Each name is stored once, so the order of restoring does not matter.
        for (auto &[name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void remember(const char *name)
    {
        // Keeps the first value when a name is set again. If a variable starts unset and is set to
        // "off" and then "OFF", the second call returns here, and the destructor unsets it instead
        // of restoring "off".
        for (auto &[saved, value] : m_saved)
            if (saved == name)
                return;
        const char *old = std::getenv(name);
        // The text is copied because a later setenv may invalidate the pointer from getenv.
        // nullopt records that the variable did not exist, as opposed to being empty.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Answers every request itself and records which ones reached it.
class RecordingAccessor final : public IAssetAccessor {
public:
    explicit RecordingAccessor(std::string name) : m_name(std::move(name)) {}

    Future<std::shared_ptr<IAssetRequest>> get(const AsyncSystem &system, const std::string &url,
                                               const std::vector<THeader> &headers) override
    {
        // Forwards to request(), so both entry points are recorded in the same "GET url" form.
        return request(system, "GET", url, headers, {});
    }
    Future<std::shared_ptr<IAssetRequest>> request(const AsyncSystem &system, const std::string &verb, const std::string &url,
                                                   const std::vector<THeader> &, std::span<const std::byte>) override
    {
        {
            // The lock covers just the list; the answer is built after it is released.
            std::lock_guard lock(m_mutex);
            m_seen.push_back(verb + " " + url);
        }
        // The accessor's name becomes the body, so a test can tell from the answer alone who gave
        // it.
        const std::string body = m_name;
        std::vector<std::byte> bytes(reinterpret_cast<const std::byte *>(body.data()),
                                     reinterpret_cast<const std::byte *>(body.data() + body.size()));
        std::shared_ptr<IAssetRequest> answer = std::make_shared<SimpleAssetRequest>(
            verb, url, HttpHeaders{}, SimpleAssetResponse(200, "", HttpHeaders{}, std::move(bytes)));
        // The future is resolved before it is returned, so this accessor needs no worker thread.
        return system.createResolvedFuture(std::move(answer));
    }
    void tick() noexcept override { ++ticks; }

    std::vector<std::string> seen()
    {
        // Returns a copy taken under the lock, which the caller can read while requests go on
        // arriving.
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    std::atomic<int> ticks{0};

private:
    std::string m_name;
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

// Runs every request on its system's worker and remembers that thread.
class ThreadRecordingAccessor final : public IAssetAccessor {
public:
    // Called on the transfer thread in place of an answer; whatever it throws rejects the
    // request's future.
    std::function<void()> fail;
    std::atomic<std::thread::id> transferThread{};
    // When set, transfers wait for it, so continuations can be attached first.
    std::shared_future<void> gate;

    Future<std::shared_ptr<IAssetRequest>> get(const AsyncSystem &system, const std::string &url,
                                               const std::vector<THeader> &headers) override
    {
        return request(system, "GET", url, headers, {});
    }
    Future<std::shared_ptr<IAssetRequest>> request(const AsyncSystem &system, const std::string &verb, const std::string &url,
                                                   const std::vector<THeader> &, std::span<const std::byte>) override
    {
        // The gate is copied when the request is made, so clearing the member later does not
        // release or disturb a transfer already started. The accessor itself is captured as a bare
        // pointer and must outlive the task.
        return system.runInWorkerThread([this, verb, url, gate = gate]() -> std::shared_ptr<IAssetRequest> {
            // A default-constructed shared_future has no state, and waiting on it is undefined,
            // hence the test for valid().
            if (gate.valid())
                gate.wait();
            // Stored before fail() can throw, so failed transfers leave their thread here too.
            transferThread = std::this_thread::get_id();
            if (fail)
                fail();
            return std::make_shared<SimpleAssetRequest>(verb, url, HttpHeaders{},
                                                        SimpleAssetResponse(200, "", HttpHeaders{}, {}));
        });
    }
    void tick() noexcept override {}
};

} // namespace

TEST(EngineCacheDir, ComesFromTheEnvironment)
{
    ScopedEnvironment env;
    env.set("XDG_CACHE_HOME", "/cache-home");
    env.set("HOME", "/home/someone");
    struct Case {
        const char *value;
        std::optional<std::string> expected;
    };
    // The match with "off" is exact and switches the cache off; "OFF" and "Off" are taken as
    // relative folder names. Empty and unset both fall through to XDG_CACHE_HOME.
    const std::vector<Case> cases = {
        {"off", std::nullopt},
        {"OFF", "OFF"},
        {"Off", "Off"},
        {"/var/tiles", "/var/tiles"},
        {"", "/cache-home/QUORVALE/engine-cache"},
        {nullptr, "/cache-home/QUORVALE/engine-cache"},
    };
    for (const auto &c : cases) {
        env.set("VESK_ENGINE_CACHE", c.value);
        const auto dir = engineCacheDir();
        EXPECT_EQ(dir ? std::optional<std::string>(dir->string()) : std::nullopt, c.expected) << (c.value ? c.value : "(unset)");
    }
    // An overlong value is treated like an unset one: the result is the default folder, not an
    // error or a shortened path.
    env.set("VESK_ENGINE_CACHE", std::string(40000, 'x').c_str());
    EXPECT_EQ(engineCacheDir()->string(), "/cache-home/QUORVALE/engine-cache");
    env.set("VESK_ENGINE_CACHE", nullptr);
    // An empty XDG_CACHE_HOME counts as unset, so the folder is built from HOME with ".cache"
    // added.
    env.set("XDG_CACHE_HOME", "");
    EXPECT_EQ(engineCacheDir()->string(), "/home/someone/.cache/QUORVALE/engine-cache");
    // With neither variable giving a base folder, the result is nullopt, the same as for "off".
    env.set("HOME", nullptr);
    EXPECT_FALSE(engineCacheDir());
}

TEST(ReadFileRequest, ServesOnlyFilesOfSourcesTheUserGave)
{
    LocalSourcePolicy policy;
    const auto dir = vesk::test::makeTempDir("files");
    const auto other = vesk::test::makeTempDir("other");
    std::filesystem::create_directories(dir / "tiles" / "3" / "5");
    vesk::test::writeFile(dir / "tiles" / "3" / "5" / "2.png", "png-bytes");
    vesk::test::writeFile(dir / "tiles" / "empty.png", "");
    vesk::test::writeFile(dir / "secret.txt", "secret");
    vesk::test::writeFile(other / "x.png", "other");
    // Opens the folder in front of the first placeholder with everything below it. That is why
    // empty.png, which does not fit the z/x/y pattern, is served while secret.txt one level up is
    // not.
    policy.allow((dir / "tiles").string() + "/{z}/{x}/{y}.png");

    const std::string tiles = fileUrlFromPath((dir / "tiles").string());
    struct Case {
        std::string url;
        int status;
        std::string body;
    };
    // Absent files, folders and forbidden paths share one answer, 404 with an empty body, so a
    // caller cannot learn whether a forbidden file exists. An empty allowed file still gives 200.
    // The ".." cases begin with the allowed prefix but resolve outside it:
    // tiles/3/../../secret.txt is secret.txt beside tiles. The "FILE" case shows that the scheme
    // ignores case.
    const std::vector<Case> cases = {
        {tiles + "/3/5/2.png", 200, "png-bytes"},
        {"FILE" + tiles.substr(4) + "/3/5/2.png", 200, "png-bytes"},
        {tiles + "/empty.png", 200, ""},
        {tiles + "/3/5/9.png", 404, ""},
        {tiles + "/3", 404, ""},
        {tiles + "/../secret.txt", 404, ""},
        {tiles + "/3/../../secret.txt", 404, ""},
        {fileUrlFromPath((dir / "secret.txt").string()), 404, ""},
        {fileUrlFromPath((other / "x.png").string()), 404, ""},
        {"file:///etc/passwd", 404, ""},
        {"file://evil.example/etc/passwd", 404, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        auto request = readFileRequest(c.url, policy);
        // Stops the test here on null, since the lines below dereference the request.
        ASSERT_TRUE(request);
        EXPECT_EQ(request->method(), "GET");
        // The URL comes back exactly as it was asked for, with its upper-case scheme or ".." parts
        // unresolved.
        EXPECT_EQ(request->url(), c.url);
        EXPECT_TRUE(request->headers().empty());
        ASSERT_NE(request->response(), nullptr);
        EXPECT_EQ(request->response()->statusCode(), c.status);
        EXPECT_EQ(bodyText(*request), c.body);
        EXPECT_EQ(request->response()->contentType(), "");
    }

    // A single file given by the user allows its own folder.
    policy.allow(fileUrlFromPath((other / "x.png").string()));
    // The same URL gave 404 in the table, so a policy change applies to the next read.
    EXPECT_EQ(readFileRequest(fileUrlFromPath((other / "x.png").string()), policy)->response()->statusCode(), 200);
    // The root folder is never allowed as a whole.
    policy.allow("/{z}/{x}/{y}.png");
    EXPECT_EQ(readFileRequest("file:///etc/hostname", policy)->response()->statusCode(), 404);
    // Clearing withdraws the tiles folder too, although its file was served before.
    policy.clear();
    EXPECT_EQ(readFileRequest(tiles + "/3/5/2.png", policy)->response()->statusCode(), 404);
}

TEST(RoutingAccessor, SendsEachRequestItsWay)
{
    auto policy = std::make_shared<LocalSourcePolicy>();
    const auto dir = vesk::test::makeTempDir("route");
    vesk::test::writeFile(dir / "t.png", "local");
    policy->allow((dir / "t.png").string());
    const std::string fileUrl = fileUrlFromPath((dir / "t.png").string());

    auto workers = std::make_shared<TaskProcessor>(2);
    AsyncSystem system(workers);
    auto network = std::make_shared<RecordingAccessor>("network");
    auto cached = std::make_shared<RecordingAccessor>("cached");
    auto routing = makeRoutingAccessor(network, cached, policy);

    struct Case {
        const char *verb;
        std::string url;
        const char *reached;
    };
    // Both the verb and the host decide. Lower-case "get" and POST bypass the cache even for a
    // tile host, and nominatim shares a parent domain with the cached tile host but is not cached
    // itself. Files are recognised by their scheme, in either case.
    const std::vector<Case> cases = {
        {"GET", "https://tile.openstreetmap.org/1/0/0.png", "cached"},
        {"GET", "https://a.tile.opentopomap.org/1/0/0.png", "cached"},
        {"GET", "https://api.mapbox.com/v4/x/1/0/0.png", "network"},
        {"GET", "https://nominatim.openstreetmap.org/search", "network"},
        {"GET", "http://127.0.0.1:1/x", "network"},
        {"POST", "https://tile.openstreetmap.org/1/0/0.png", "network"},
        {"get", "https://tile.openstreetmap.org/1/0/0.png", "network"},
        {"GET", fileUrl, "local"},
        {"GET", "FILE" + fileUrl.substr(4), "local"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " " + c.url);
        auto request = routing->request(system, c.verb, c.url, {}, {}).wait();
        // For the two file cases "local" is the content of t.png, so a match proves that the file
        // was really read.
        EXPECT_EQ(bodyText(*request), c.reached);
    }
    // Of the nine cases five go to the network and two to the cache; the two file reads appear in
    // neither list.
    EXPECT_EQ(network->seen().size(), 5u);
    EXPECT_EQ(cached->seen().size(), 2u);
    EXPECT_EQ(routing->get(system, fileUrl).wait()->response()->statusCode(), 200);

    // One tick is passed on once to each accessor behind the router.
    routing->tick();
    EXPECT_EQ(network->ticks.load(), 1);
    EXPECT_EQ(cached->ticks.load(), 1);

    // Without a cache every web request goes to the network.
    auto uncached = makeRoutingAccessor(network, nullptr, policy);
    EXPECT_EQ(bodyText(*uncached->get(system, "https://tile.openstreetmap.org/1/0/0.png").wait()), "network");
    // With a null cache the tick still reaches the network accessor, raising its count from 1 to
    // 2.
    uncached->tick();
    EXPECT_EQ(network->ticks.load(), 2);

    // Without a policy no file is read, and none reaches the network.
    auto unallowed = makeRoutingAccessor(network, nullptr, nullptr);
    EXPECT_EQ(unallowed->get(system, fileUrl).wait()->response()->statusCode(), 404);
    // Five requests from the table plus the uncached one make six, so the refused file added none.
    EXPECT_EQ(network->seen().size(), 6u);
}

TEST(RoutingAccessor, ReadsFilesOnTheCallersWorkers)
{
    auto policy = std::make_shared<LocalSourcePolicy>();
    const auto dir = vesk::test::makeTempDir("route");
    vesk::test::writeFile(dir / "t.png", "local");
    policy->allow((dir / "t.png").string());
    auto workers = std::make_shared<TaskProcessor>(2);
    AsyncSystem system(workers);
    auto routing = makeRoutingAccessor(std::make_shared<RecordingAccessor>("n"), nullptr, policy);
    const std::string url = fileUrlFromPath((dir / "t.png").string());

    auto outside = routing->get(system, url);
    // Called from the test's own thread, which is not a worker of the system, so the result has to
    // be waited for.
    EXPECT_EQ(std::move(outside).wait()->response()->statusCode(), 200);
    // From a worker of the same system the read happens at once.
    bool readyAtOnce = system.runInWorkerThread([&] { return routing->get(system, url).isReady(); }).wait();
    // isReady() was asked inside the worker straight after get() returned. A read queued as a
    // further task could still be pending then, and waiting for it from a worker would tie up a
    // thread.
    EXPECT_TRUE(readyAtOnce);
}

TEST(PooledAccessor, RunsOnTheRequestPoolAndHandsBackToTheCaller)
{
    auto workers = std::make_shared<TaskProcessor>(2);
    AsyncSystem caller(workers);
    auto inner = std::make_shared<ThreadRecordingAccessor>();
    // The transfer pool is separate from the caller's workers, which lets the thread ids below
    // tell the two apart.
    auto pooled = makePooledAccessor(inner, std::make_shared<TaskProcessor>(2));

    std::thread::id immediateThread, workerThread;
    std::promise<void> release;
    // Holds the transfer until the continuation is attached. Without the gate the future might
    // already be resolved, and thenImmediately could run its function on the test's thread
    // instead.
    inner->gate = release.get_future().share();
    auto immediate = pooled->get(caller, "https://x/1").thenImmediately([&](std::shared_ptr<IAssetRequest> &&r) {
        immediateThread = std::this_thread::get_id();
        return std::move(r);
    });
    release.set_value();
    // The wait comes before both the gate's reset and the read of immediateThread, so the transfer
    // has finished with them.
    std::move(immediate).wait();
    inner->gate = {};
    EXPECT_EQ(immediateThread, inner->transferThread.load());

    pooled->get(caller, "https://x/2")
        .thenInWorkerThread([&](std::shared_ptr<IAssetRequest> &&r) {
            workerThread = std::this_thread::get_id();
            return std::move(r);
        })
        .wait();
    // Each transfer overwrites transferThread, so this compares with the second request. The
    // continuation ran neither on the transfer pool nor on the test's thread, which leaves the
    // caller's workers.
    EXPECT_NE(workerThread, inner->transferThread.load());
    EXPECT_NE(workerThread, std::this_thread::get_id());

    std::thread::id mainThread;
    auto onMain = pooled->get(caller, "https://x/3").thenInMainThread([&](std::shared_ptr<IAssetRequest> &&r) {
        mainThread = std::this_thread::get_id();
        return std::move(r);
    });
    // This call makes the waiting thread act as the main thread, so the continuation runs inside
    // it.
    std::move(onMain).waitInMainThread();
    EXPECT_EQ(mainThread, std::this_thread::get_id());
}

TEST(PooledAccessor, FailuresBecomePlainStandardExceptions)
{
    auto workers = std::make_shared<TaskProcessor>(1);
    AsyncSystem caller(workers);
    auto inner = std::make_shared<ThreadRecordingAccessor>();
    auto pooled = makePooledAccessor(inner, std::make_shared<TaskProcessor>(1));

    // out_of_range derives from logic_error, not runtime_error, so the test can see whether the
    // type was replaced on the way out. The message has to survive the change.
    inner->fail = [] { throw std::out_of_range("transfer failed"); };
    try {
        pooled->get(caller, "https://x/").wait();
        ADD_FAILURE() << "no failure";
    } catch (const std::out_of_range &) {
        ADD_FAILURE() << "the failure kept its inner type";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "transfer failed");
    }

    // An int carries no message and is no std::exception, so it arrives as a runtime_error with a
    // fixed text.
    inner->fail = [] { throw 3; };
    try {
        pooled->request(caller, "POST", "https://x/", {}, {}).wait();
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Unknown exception");
    }
}

// Requests wait for one of the pool's transfer threads. When the first
// transfers to a host get no answer, the host is paused; the requests still
// waiting behind them must fail at once rather than each reaching the host
// and waiting out its own time-out (which on a machine without network kept
// a map loading for minutes).
TEST(PooledAccessor, RequestsQueuedBehindAnUnreachableHostFailWithoutTheNetwork)
{
    // Declared before the server, whose handler refers to it, so it is destroyed after the server.
    std::atomic<int> reached{0};
    LoopbackHttpServer server([&](const LoopbackHttpServer::Request &) {
        ++reached;
        LoopbackHttpServer::Response response;
        response.stall = true;
        return response;
    });
    // One HostHealth is shared by the outer accessor and the admission hook inside the transfers.
    // The requests are sent in a quick burst, before the first time-out, so a check made at the
    // time of the call would let them through; the hook can refuse them when their turn for a
    // thread comes.
    auto hosts = std::make_shared<HostHealth>();
    vesk::map::tiles::CurlAssetAccessorOptions options;
    // Short limits keep the test quick. If each of the 20 requests waited out a one-second silence
    // on two threads, the run would take about ten seconds.
    options.connectTimeout = std::chrono::milliseconds(500);
    options.lowSpeedTime = std::chrono::seconds(1);
    options.admission = hostAdmission(hosts);
    auto curl = std::make_shared<vesk::map::tiles::CurlAssetAccessor>(options);
    constexpr int kTransferThreads = 2;
    auto network = makeHostHealthAccessor(makePooledAccessor(curl, std::make_shared<TaskProcessor>(kTransferThreads)), hosts);
    auto workers = std::make_shared<TaskProcessor>(2);
    AsyncSystem caller(workers);

    std::vector<std::string> failures;
    std::vector<vesk::map::tiles::Future<std::shared_ptr<IAssetRequest>>> pending;
    // All requests are started before any is waited for, which is what fills the queue behind the
    // two transfer threads.
    for (int i = 0; i < 20; ++i)
        pending.push_back(network->get(caller, server.url("/tile/" + std::to_string(i))));
    for (auto &future : pending) {
        try {
            std::move(future).wait();
            // An empty entry stands for a request that did not fail, and the loop below rejects
            // it.
            failures.emplace_back();
        } catch (const std::exception &e) {
            failures.emplace_back(e.what());
        }
    }
    ASSERT_EQ(failures.size(), 20u);
    int paused = 0;
    for (const std::string &failure : failures) {
        EXPECT_FALSE(failure.empty());
        // The comparison adds 1 for each failure whose text names a pause.
        paused += failure.find(" is paused for ") != std::string::npos;
    }
    // Only the transfers that had a thread when the host went quiet asked it.
    EXPECT_LE(reached.load(), kTransferThreads);
    // With 20 requests and 2 threads, at least 18 must have been refused because of the pause.
    EXPECT_GE(paused, 20 - kTransferThreads);
    server.stop();
}

TEST(AssetContext, NetworkOptions)
{
    const CurlAssetAccessorOptions options = engineNetworkOptions();
    EXPECT_TRUE(options.userAgent.starts_with("QUORVALE-desktop/1.1.17 (+"));
    EXPECT_TRUE(options.userAgent.ends_with(")"));
    // Exactly one extra header is sent. It asks servers for unencoded bodies, so the bytes arrive
    // as they are stored.
    ASSERT_EQ(options.requestHeaders.size(), 1u);
    EXPECT_EQ(options.requestHeaders[0], (THeader{"Accept-Encoding", "identity"}));
    EXPECT_TRUE(options.doGlobalInit);
    EXPECT_GT(options.connectTimeout.count(), 0);
    // In libcurl a low-speed time of zero turns the stall check off, and a silent server could
    // then hold a transfer thread.
    EXPECT_GT(options.lowSpeedTime.count(), 0);
}

TEST(AssetContext, BuildsOnceAndTalksToTheNetwork)
{
    ScopedEnvironment env;
    // Neither "nested" nor "cache" exists yet, so building the context has to create the whole
    // path.
    const auto cacheDir = vesk::test::makeTempDir("engine-cache") / "nested" / "cache";
    // Must precede the first assetContext() call, because the cache folder is chosen while the
    // shared context is being built.
    env.set("VESK_ENGINE_CACHE", cacheDir.string().c_str());
    const AssetContext &first = vesk::test::assetContext();
    const AssetContext &second = vesk::test::assetContext();
    // Compares addresses: the second call returns the same object, not an equal one.
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(first.asyncSystem == second.asyncSystem);
    ASSERT_TRUE(first.accessor);
    EXPECT_EQ(first.workers->threadCount(), size_t(workerThreadCount(std::thread::hardware_concurrency())));
    EXPECT_TRUE(std::filesystem::exists(cacheDir / "tiles.sqlite"));

    LoopbackHttpServer server([](const LoopbackHttpServer::Request &r) {
        LoopbackHttpServer::Response response;
        response.body = "answer " + r.path;
        return response;
    });
    auto request = first.accessor->get(first.asyncSystem, server.url("/a")).wait();
    EXPECT_EQ(request->response()->statusCode(), 200);
    EXPECT_EQ(bodyText(*request), "answer /a");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Reads what arrived at the server, which proves that the configured options reach the wire.
    // Header names are looked up in lower case here.
    EXPECT_EQ(seen[0].headers["accept-encoding"], "identity");
    EXPECT_EQ(seen[0].headers["user-agent"], engineUserAgent());
}

TEST(AssetContext, CheckpointsALeftOverWriteAheadLog)
{
    ScopedEnvironment env;
    const auto scratch = vesk::test::makeTempDir("wal-source");
    const auto dir = vesk::test::makeTempDir("wal");
    const auto source = (scratch / "tiles.sqlite").string();
    const auto path = (dir / "tiles.sqlite").string();
    // An earlier run that stopped with pages still in its log: copy the
    // files while the writer still has them open.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(source.c_str(), &db), SQLITE_OK);
    // Turning automatic checkpoints off keeps the 100,000-byte row in the log instead of the
    // database file.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x); "
                           "INSERT INTO t VALUES(randomblob(100000));",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Copied before sqlite3_close, because closing the last connection checkpoints the log and
    // deletes it. The copied log must keep the "-wal" suffix next to its database, or SQLite would
    // not find it.
    std::filesystem::copy_file(source, path);
    std::filesystem::copy_file(source + "-wal", path + "-wal");
    sqlite3_close(db);
    // Guards the setup: with an empty log the size comparison below would prove nothing.
    ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
    // Taken before the context is built, since building it is what makes the file grow.
    const auto sizeBefore = std::filesystem::file_size(path);

    env.set("VESK_ENGINE_CACHE", dir.string().c_str());
    auto context = makeAssetAccessor();
    ASSERT_TRUE(context->accessor);
    // The log was folded into the file before the cache opened it.
    EXPECT_GT(std::filesystem::file_size(path), sizeBefore);
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM t", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // The row was in the log when the files were copied, so finding it here shows that folding
    // kept the data.
    EXPECT_EQ(sqlite3_column_int(s, 0), 1);
    sqlite3_finalize(s);
    sqlite3_close(db);
    context->workers->stop();
}

TEST(AssetContext, GoesWithoutCacheWhenTheFolderCannotBeMade)
{
    ScopedEnvironment env;
    const auto dir = vesk::test::makeTempDir("blocked");
    vesk::test::writeFile(dir / "file", "x");
    // "file" is a regular file, so no folder can be created below it, whatever rights the test
    // runs with.
    env.set("VESK_ENGINE_CACHE", (dir / "file" / "sub").string().c_str());
    auto context = makeAssetAccessor();
    ASSERT_TRUE(context->accessor);
    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.body = "ok";
        return response;
    });
    EXPECT_EQ(bodyText(*context->accessor->get(context->asyncSystem, server.url("/")).wait()), "ok");
    context->workers->stop();
}

TEST(AssetContext, ContextsKeepTheirSourcesTransfersAndPoolsApart)
{
    // nullopt is the value engineCacheDir() gives for no cache.
    auto a = makeAssetAccessor(std::nullopt);
    auto b = makeAssetAccessor(std::nullopt);
    ASSERT_TRUE(a->network && b->network);
    const auto dir = vesk::test::makeTempDir("apart");
    vesk::test::writeFile(dir / "t.png", "local");
    const std::string fileUrl = fileUrlFromPath((dir / "t.png").string());
    // Waits for the answer and passes on any exception, so it suits requests that are expected to
    // be answered.
    const auto status = [&](const AssetContext &context, const std::string &url) {
        return context.accessor->get(context.asyncSystem, url).wait()->response()->statusCode();
    };

    // A source the user gave one context is not readable through another.
    a->localSources->allow((dir / "t.png").string());
    EXPECT_EQ(status(*a, fileUrl), 200);
    EXPECT_EQ(status(*b, fileUrl), 404);

    LoopbackHttpServer server([](const LoopbackHttpServer::Request &) {
        LoopbackHttpServer::Response response;
        response.body = "ok";
        return response;
    });
    // Comes before the request to context a, so what follows tests that the abort also holds for
    // later transfers.
    abortNetworkTransfers(*a);
    EXPECT_TRUE(a->network->transfersAborted());
    EXPECT_FALSE(b->network->transfersAborted());
    bool answered = false;
    // The aborted request may end in an exception or in an answer without status 200; both count
    // as not answered.
    try {
        auto request = a->accessor->get(a->asyncSystem, server.url("/a")).wait();
        answered = request && request->response() && request->response()->statusCode() == 200;
    } catch (const std::exception &) {
    }
    EXPECT_FALSE(answered);
    EXPECT_EQ(bodyText(*b->accessor->get(b->asyncSystem, server.url("/b")).wait()), "ok");
    // One request in the server's list means that "/a" was stopped before it reached the server,
    // rather than sent and then dropped.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/b");
    // File reads go on after the abort.
    EXPECT_EQ(status(*a, fileUrl), 200);

    // Stopping one context's pool leaves the other's running.
    shutdownAssetContext(*a);
    // A stopped pool reports zero threads, while b still has its full count.
    EXPECT_EQ(a->workers->threadCount(), 0u);
    EXPECT_EQ(b->workers->threadCount(), size_t(workerThreadCount(std::thread::hardware_concurrency())));
    shutdownAssetContext(*b);
}

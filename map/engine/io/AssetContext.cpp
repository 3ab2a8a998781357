/*
 * Assembles the services an engine runs on and reads local files for them. The full chain is built
 * from the inside out: curl, the request pool, host health, an optional SQLite cache, then the
 * router that callers use. A second way in puts the same router and host health over a given
 * network accessor, without pool or cache. Settings come from the environment and from constants,
 * and a cache that cannot be set up is left out instead of failing the start. At the end,
 * transfers can be aborted and the workers stopped separately.
 */
#include "map/engine/io/AssetContext.h"

#include "map/engine/io/AccessorChain.h"
#include "map/engine/io/CaBundle.h"
#include "map/engine/io/HostHealth.h"
#include "map/engine/io/LocalSources.h"
#include "map/engine/io/TaskProcessor.h"
#include "map/engine/io/TileUrls.h"
#include "base/Version.h"
#include "map/tiles/assets/CachingAssetAccessor.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "map/tiles/assets/SimpleAssetRequest.h"
#include "map/tiles/assets/SqliteCache.h"

#include <cstdlib>
#include <fstream>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <sqlite3.h>
#include <thread>

namespace vesk::map::engine {
namespace {

using vesk::map::tiles::HttpHeaders;

constexpr uint64_t kCacheItems = 200000;
constexpr int32_t kRequestsPerPrune = 10000;
// Threads of the request pool, which is separate from the workers, so requests under way there do
// not take worker threads.
constexpr int kRequestThreads = 48;

// An environment value of 1 to 32,767 characters, else nothing.
std::optional<std::string> environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    if (!value)
        return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer from
    // getenv.
    const std::string text(value);
    if (text.empty() || text.size() > 32767)
        return std::nullopt;
    return text;
}

// Folds a write-ahead log left by an earlier run into the file.
void checkpoint(const std::string &path)
{
    sqlite3 *db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file makes the open fail, so a first run creates
    // nothing here. The result of the checkpoint is ignored.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    // Closed on failure too: SQLite usually hands out a handle even when the open fails, and
    // closing null does nothing.
    sqlite3_close_v2(db);
}

// The engine's logger: the console, as spdlog's default one writes, with
// errors only.
std::shared_ptr<spdlog::logger> makeEngineLogger()
{
    auto logger = std::make_shared<spdlog::logger>(std::string(), std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
    logger->set_level(spdlog::level::err);
    return logger;
}

// Gives null for every failure as well as for no directory; the router then sends public tile GETs
// straight to the network.
std::shared_ptr<vesk::map::tiles::IAssetAccessor>
makeCachedAccessor(const std::shared_ptr<vesk::map::tiles::IAssetAccessor> &network,
                   const std::optional<std::filesystem::path> &directory, const std::shared_ptr<spdlog::logger> &logger)
{
    if (!directory)
        return nullptr;
    std::error_code error;
    std::filesystem::create_directories(*directory, error);
    // create_directories returns false for a directory that already exists, so success is judged
    // by the error code and by what is now at the path.
    if (error || !std::filesystem::is_directory(*directory, error))
        return nullptr;
    try {
        const std::string path = (*directory / "tiles.sqlite").string();
        // Must come before the cache opens the file: another open connection could keep the log
        // from being truncated.
        checkpoint(path);
        auto cache = std::make_shared<vesk::map::tiles::SqliteCache>(logger, path, kCacheItems);
        return std::make_shared<vesk::map::tiles::CachingAssetAccessor>(logger, network, cache, kRequestsPerPrune);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

std::string engineUserAgent()
{
    return std::string("QUORVALE-desktop/") + base::kProgramVersion + " (+https://www.quorvale.com)";
}

// With only HOME=/home/u set, the result is /home/u/.cache/QUORVALE/engine-cache. A path in
// VESK_ENGINE_CACHE is used as it stands, with nothing appended.
std::optional<std::filesystem::path> engineCacheDir()
{
    if (const std::optional<std::string> configured = environmentValue("VESK_ENGINE_CACHE")) {
        if (*configured == "off")
            return std::nullopt;
        return std::filesystem::path(*configured);
    }
    if (const std::optional<std::string> cacheHome = environmentValue("XDG_CACHE_HOME"))
        return std::filesystem::path(*cacheHome) / "QUORVALE" / "engine-cache";
    if (const std::optional<std::string> home = environmentValue("HOME"))
        return std::filesystem::path(*home) / ".cache" / "QUORVALE" / "engine-cache";
    return std::nullopt;
}

vesk::map::tiles::CurlAssetAccessorOptions engineNetworkOptions()
{
    vesk::map::tiles::CurlAssetAccessorOptions options;
    options.userAgent = engineUserAgent();
    // Asks servers to send the body without a content coding.
    options.requestHeaders = {{"Accept-Encoding", "identity"}};
    options.certificateFile = caBundlePath().value_or(std::string());
    options.doGlobalInit = true;
    // A host that takes no connection, or takes it and then says nothing,
    // is given up after kEngineSilenceLimit: its tiles count as missing and
    // the host is paused and named in the status line, as a refusing one
    // is. Slow links still deliver: only silence ends a transfer early.
    options.connectTimeout = kEngineSilenceLimit;
    options.lowSpeedTime = kEngineSilenceLimit;
    return options;
}

std::function<std::optional<std::string>(const std::string &url)> hostAdmission(std::weak_ptr<HostHealth> hosts)
{
    // Holds the host health weakly, so the check does not keep it alive. Once it is gone, no
    // request is refused.
    return [hosts = std::move(hosts)](const std::string &url) -> std::optional<std::string> {
        const std::shared_ptr<HostHealth> health = hosts.lock();
        return health ? health->refusal(url) : std::nullopt;
    };
}

std::unique_ptr<AssetContext> makeAssetAccessor(std::optional<std::filesystem::path> cacheDir)
{
    auto workers = std::make_shared<TaskProcessor>(workerThreadCount(std::thread::hardware_concurrency()));
    auto hosts = std::make_shared<HostHealth>();
    auto policy = std::make_shared<LocalSourcePolicy>();
    auto logger = makeEngineLogger();
    vesk::map::tiles::CurlAssetAccessorOptions options = engineNetworkOptions();
    // A host paused while requests to it waited for a transfer thread
    // fails those requests at once instead of each waiting out its time-out.
    options.admission = hostAdmission(hosts);
    auto requestPool = std::make_shared<TaskProcessor>(kRequestThreads);
    auto curl = std::make_shared<vesk::map::tiles::CurlAssetAccessor>(options);
    // Host health sits outside the pool, so a request to a paused host is refused before it takes
    // up a request thread.
    auto network = makeHostHealthAccessor(makePooledAccessor(curl, requestPool), hosts);
    // The cache wraps the health-checked network, and the router gets that same network object.
    // Cache misses and uncached requests therefore count towards the same host records.
    auto cached = makeCachedAccessor(network, cacheDir, logger);
    // The values follow the field order of EngineServices, so a new field in the middle must be
    // added here too. The accessor is filled in below; imagery and clock keep their defaults. The
    // curl accessor is kept so that abortNetworkTransfers can reach it.
    auto context = std::make_unique<AssetContext>(
        AssetContext{workers, vesk::map::tiles::AsyncSystem(workers), nullptr, policy, logger, curl, hosts});
    context->accessor = makeRoutingAccessor(network, cached, policy);
    return context;
}

std::unique_ptr<AssetContext> makeAssetAccessor() { return makeAssetAccessor(engineCacheDir()); }

std::shared_ptr<const EngineServices> makeEngineServices(std::shared_ptr<vesk::map::tiles::IAssetAccessor> network,
                                                         int workerThreads, std::shared_ptr<HostHealth> hosts,
                                                         std::shared_ptr<const ImageryFactories> imagery)
{
    // Zero or a negative count still gives one worker.
    auto workers = std::make_shared<TaskProcessor>(std::max(1, workerThreads));
    auto policy = std::make_shared<LocalSourcePolicy>();
    if (!hosts)
        hosts = std::make_shared<HostHealth>();
    // The null before `hosts` is the network field: abortNetworkTransfers does nothing for these
    // services, as the accessor belongs to the caller.
    auto services =
        std::make_shared<EngineServices>(EngineServices{workers, vesk::map::tiles::AsyncSystem(workers), nullptr, policy,
                                                        makeEngineLogger(), nullptr, hosts, std::move(imagery)});
    services->accessor = makeRoutingAccessor(makeHostHealthAccessor(std::move(network), hosts), nullptr, policy);
    return services;
}

std::shared_ptr<const EngineServices> programEngineServices(std::shared_ptr<const ImageryFactories> imagery)
{
    // Held as non-const just long enough to set the imagery factories; callers get a const record.
    std::shared_ptr<EngineServices> services = makeAssetAccessor();
    services->imagery = std::move(imagery);
    return services;
}

void abortNetworkTransfers(const AssetContext &context)
{
    if (context.network)
        context.network->abortTransfers();
}

void shutdownAssetContext(const AssetContext &context)
{
    if (context.workers)
        context.workers->stop();
}

std::shared_ptr<vesk::map::tiles::IAssetRequest> readFileRequest(const std::string &url, const LocalSourcePolicy &policy)
{
    // Captures by reference, so it may be used only during this call.
    const auto answer = [&](uint16_t status, std::vector<std::byte> bytes) {
        return std::make_shared<vesk::map::tiles::SimpleAssetRequest>(
            "GET", url, HttpHeaders{},
            vesk::map::tiles::SimpleAssetResponse(status, std::string(), HttpHeaders{}, std::move(bytes)));
    };
    const auto notFound = [&] { return answer(404, {}); };
    const std::filesystem::path path = localPathFromFileUrl(url);
    // The policy is asked before the file system is touched, and a refused path gets the same 404
    // as a missing file.
    if (path.empty() || !policy.isAllowed(path))
        return notFound();
    std::error_code error;
    // Leaves out directories, which a stream can open on some platforms without having bytes to
    // read.
    if (!std::filesystem::is_regular_file(path, error))
        return notFound();
    // Opened at its end so that tellg gives the size; the seek to 0 below is needed before
    // reading.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return notFound();
    const std::streamoff size = file.tellg();
    if (size < 0)
        return notFound();
    std::vector<std::byte> bytes;
    try {
        // The whole file is held in memory; one too large to allocate is answered as 404.
        bytes.resize(size_t(size));
    } catch (const std::bad_alloc &) {
        return notFound();
    }
    file.seekg(0);
    file.read(reinterpret_cast<char *>(bytes.data()), size);
    // A file that shrank after it was measured gives 404, not a truncated 200. An empty file
    // passes, as 0 bytes were asked for, and gives 200 with no bytes.
    if (file.gcount() < size)
        return notFound();
    return answer(200, std::move(bytes));
}

} // namespace vesk::map::engine

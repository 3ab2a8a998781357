#pragma once

#include "base/Clock.h"
#include "map/tiles/assets/CurlAssetAccessor.h"
#include "map/tiles/assets/IAssetAccessor.h"
#include "map/tiles/async/AsyncSystem.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <spdlog/logger.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::map::engine {

class TaskProcessor;

class LocalSourcePolicy;
class HostHealth;
struct ImageryFactories;

// The engine's outside services, handed down from the facade to every
// loader: the worker pool and the asynchronous system over it, the asset
// accessor (routing "file:" reads through the local-source policy), the
// policy itself, the logger of the tile layer, and the imagery factories of
// the overlays, and the clock the frame loop reads. Every engine is handed
// its record at construction; the program builds one at its start
// (programEngineServices), owns it, hands it down and stops it at its end
// (shutdown); a test can make engines with services of their own.
struct EngineServices {
    std::shared_ptr<TaskProcessor> workers;
    vesk::map::tiles::AsyncSystem asyncSystem;
    std::shared_ptr<vesk::map::tiles::IAssetAccessor> accessor;
    std::shared_ptr<LocalSourcePolicy> localSources;
    std::shared_ptr<spdlog::logger> logger;
    // The accessor that reaches the network, when these services made it
    // themselves (makeAssetAccessor's do); null for services over a given one.
    std::shared_ptr<vesk::map::tiles::CurlAssetAccessor> network = nullptr;
    // Which tile hosts fail and are paused, and the clock of tile retries.
    std::shared_ptr<HostHealth> hosts = nullptr;
    // The overlays' imagery factories; none (layers needing one are refused)
    // when null.
    std::shared_ptr<const ImageryFactories> imagery = nullptr;
    // The time of the frame loop (never null).
    const base::Clock *clock = &base::systemClock();
};
using AssetContext = EngineServices;

// Services over a given network accessor: a worker pool of `workerThreads`,
// the routing accessor with its own local-source policy (file reads on the
// workers, every other request to `network` through the host health, a
// new one on the steady clock when `hosts` is null), no tile cache, the
// given imagery factories.
std::shared_ptr<const EngineServices> makeEngineServices(std::shared_ptr<vesk::map::tiles::IAssetAccessor> network,
                                                         int workerThreads, std::shared_ptr<HostHealth> hosts = nullptr,
                                                         std::shared_ptr<const ImageryFactories> imagery = nullptr);

// A new, independent context: a worker pool, a request pool, the accessor
// chain with a local-source policy of its own, the tile cache in
// `cacheDir` (none when not given or when it cannot be opened), and a
// logger of its own (the console, errors only). The first form puts the
// cache in engineCacheDir().
std::unique_ptr<AssetContext> makeAssetAccessor();
std::unique_ptr<AssetContext> makeAssetAccessor(std::optional<std::filesystem::path> cacheDir);

// The program's services: a new context (makeAssetAccessor) with the given
// imagery factories. The program's start builds the record once, hands it
// to its window and keeps it until the engine shutdown has stopped it.
std::shared_ptr<const EngineServices> programEngineServices(std::shared_ptr<const ImageryFactories> imagery);

// What the engine shutdown (vesk::map::engine::shutdown) does: stops the
// worker pool of `context`, when it has one: queued tasks finish, later
// tasks run inline. The accessor chain stays usable; a second stop
// returns at once.
void shutdownAssetContext(const AssetContext &context);

// Ends every network transfer of `context`, running or still to come (file
// reads go on); nothing when its network accessor was handed in. For the
// program's close: loads waiting on a network that does not answer fail
// at once instead of holding the close.
void abortNetworkTransfers(const AssetContext &context);

// The engine cache directory: VESK_ENGINE_CACHE ("off", exactly, switches
// the cache off; empty counts as unset), else "QUORVALE/engine-cache" in the
// user's cache folder ($XDG_CACHE_HOME, else $HOME/.cache), else none.
std::optional<std::filesystem::path> engineCacheDir();

// The user agent of the engine's HTTP requests.
std::string engineUserAgent();

// The longest the engine's transfers wait for a connection, and for the
// next byte of an answer.
inline constexpr std::chrono::seconds kEngineSilenceLimit{10};

// The options of the engine's network accessor: user agent, "Accept-Encoding"
// "identity", the CA bundle, and connect and low-speed time-outs of
// kEngineSilenceLimit each.
vesk::map::tiles::CurlAssetAccessorOptions engineNetworkOptions();

// The curl accessor's admission check over `hosts`: a request that waited
// for a transfer thread while its host was paused fails at once.
std::function<std::optional<std::string>(const std::string &url)> hostAdmission(std::weak_ptr<HostHealth> hosts);

// Serves a "file:" URL: status 200 with the file's bytes, or 404 with none
// when the file cannot be read or lies outside the sources the policy
// allows.
std::shared_ptr<vesk::map::tiles::IAssetRequest> readFileRequest(const std::string &url, const LocalSourcePolicy &policy);

} // namespace vesk::map::engine

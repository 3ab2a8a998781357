#pragma once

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
// the overlays. Every engine is handed its record at construction; the
// program builds one (programEngineServices) and hands it down, a test can
// make engines with services of their own.
struct EngineServices {
    std::shared_ptr<TaskProcessor> workers;
    vesk::map::tiles::AsyncSystem asyncSystem;
    std::shared_ptr<vesk::map::tiles::IAssetAccessor> accessor;
    std::shared_ptr<LocalSourcePolicy> localSources;
    std::shared_ptr<spdlog::logger> logger;
    // The accessor that reaches the network, when these services made it
    // themselves (the process's do); null for services over a given one.
    std::shared_ptr<vesk::map::tiles::CurlAssetAccessor> network = nullptr;
    // Which tile hosts fail and are paused, and the clock of tile retries.
    std::shared_ptr<HostHealth> hosts = nullptr;
    // The overlays' imagery factories; none (layers needing one are refused)
    // when null.
    std::shared_ptr<const ImageryFactories> imagery = nullptr;
};
using AssetContext = EngineServices;

// Services over a given network accessor: a worker pool of `workerThreads`,
// the routing accessor with its own local-source policy (file reads on the
// workers, every other request to `network` through the host health, a
// new one on the steady clock when `hosts` is null), no tile cache, the
// given imagery factories.
std::shared_ptr<const EngineServices> makeEngineServices(std::shared_ptr<vesk::map::tiles::IAssetAccessor> network, int workerThreads,
                                                         std::shared_ptr<HostHealth> hosts = nullptr,
                                                         std::shared_ptr<const ImageryFactories> imagery = nullptr);

// The program's services: the process's context (assetContext: its pools,
// accessor chain and tile cache, stopped by the engine shutdown) with the
// given imagery factories. The program's start builds the record once and
// hands it to its window.
std::shared_ptr<const EngineServices> programEngineServices(std::shared_ptr<const ImageryFactories> imagery);

// Builds the context on the first call (thread-safe) and returns it; later
// calls return the same system and accessor.
const AssetContext &assetContext();

// A new, independent context (worker pool, request pool, accessor chain,
// tile cache); `assetContext` builds the process's one with it.
std::unique_ptr<AssetContext> makeAssetAccessor();

// What the engine shutdown (vesk::map::engine::shutdown) does: stops the
// worker pool of the process's context, when there is one: queued
// tasks finish, later tasks run inline. The accessor chain stays usable.
void shutdownAssetContext();

// Ends every network transfer of the process's context, running or still to
// come (file reads go on). For the program's close: loads waiting on a
// network that does not answer fail at once instead of holding the close.
void abortNetworkTransfers();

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
// allows (the process's policy in the first form).
std::shared_ptr<vesk::map::tiles::IAssetRequest> readFileRequest(const std::string &url);
std::shared_ptr<vesk::map::tiles::IAssetRequest> readFileRequest(const std::string &url, const LocalSourcePolicy &policy);

} // namespace vesk::map::engine

#pragma once

#include "map/tiles/assets/ICacheDatabase.h"
#include "map/tiles/assets/IAssetAccessor.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace spdlog {
class logger;
}

namespace vesk::map::tiles {

// A private HTTP cache in front of another accessor. GET responses with
// status 200 are stored when their headers allow it (Cache-Control max-age,
// Expires, or a validator: ETag or Last-Modified); fresh entries are served
// without a request, stale ones with a validator are revalidated
// (If-None-Match / If-Modified-Since; a 304 renews the stored entry).
// Every `requestsPerCachePrune` GETs the cache is pruned. Requests other
// than GET pass straight to the inner accessor.
class CachingAssetAccessor final : public IAssetAccessor {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    CachingAssetAccessor(std::shared_ptr<spdlog::logger> logger, std::shared_ptr<IAssetAccessor> assetAccessor,
                         std::shared_ptr<ICacheDatabase> cacheDatabase, int32_t requestsPerCachePrune = 10000,
                         Clock clock = nullptr);
    ~CachingAssetAccessor() override;

    RequestFuture get(const AsyncSystem &asyncSystem, const std::string &url, const std::vector<THeader> &headers = {}) override;
    RequestFuture request(const AsyncSystem &asyncSystem, const std::string &verb, const std::string &url,
                          const std::vector<THeader> &headers = {}, std::span<const std::byte> body = {}) override;
    void tick() noexcept override;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace vesk::map::tiles

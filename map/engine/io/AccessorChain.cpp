/*
 * Builds two layers of asset accessors. One starts requests on a separate request pool and hands
 * each outcome back through a promise of the caller's system. The other picks a path per URL: a
 * local file read, the cached accessor or the network accessor. Both implement the same interface,
 * so they can be stacked, and the callers see only the two factory functions at the end.
 */
#include "map/engine/io/AccessorChain.h"

#include "map/engine/io/LocalSources.h"

#include "map/engine/io/AssetContext.h"
#include "map/engine/io/TaskProcessor.h"
#include "map/engine/io/TileUrls.h"

#include <stdexcept>

using namespace vesk::map::tiles;

namespace vesk::map::engine {
namespace {

using RequestFuture = IAssetAccessor::RequestFuture;

// Hands the inner accessor's outcome from the request pool to a promise of
// the caller's system.
RequestFuture handOver(const AsyncSystem &caller, RequestFuture &&inner)
{
    // The promise belongs to the caller's system, so work chained onto the returned future is
    // scheduled there and not on the request pool.
    auto promise = caller.createPromise<std::shared_ptr<IAssetRequest>>();
    // The catch follows the then, so it also covers an exception thrown while handing over the
    // result. The exception arrives as its base class, so only its text can be passed on.
    std::move(inner)
        .thenImmediately([promise](std::shared_ptr<IAssetRequest> &&request) { promise.resolve(std::move(request)); })
        .catchImmediately([promise](std::exception &&e) { promise.reject(std::runtime_error(e.what())); });
    return promise.getFuture();
}

class PooledAccessor final : public IAssetAccessor {
public:
    PooledAccessor(std::shared_ptr<IAssetAccessor> inner, std::shared_ptr<TaskProcessor> requestPool)
        : m_inner(std::move(inner)), m_requestPool(std::move(requestPool)), m_requestSystem(m_requestPool)
    {}

    RequestFuture get(const AsyncSystem &asyncSystem, const std::string &url, const std::vector<THeader> &headers) override
    {
        return handOver(asyncSystem, m_inner->get(m_requestSystem, url, headers));
    }

    RequestFuture request(const AsyncSystem &asyncSystem, const std::string &verb, const std::string &url,
                          const std::vector<THeader> &headers, std::span<const std::byte> body) override
    {
        return handOver(asyncSystem, m_inner->request(m_requestSystem, verb, url, headers, body));
    }

    void tick() noexcept override { m_inner->tick(); }

private:
    std::shared_ptr<IAssetAccessor> m_inner;
    std::shared_ptr<TaskProcessor> m_requestPool;
    // Built from the member m_requestPool, since the constructor's parameter has already been
    // moved from. It must stay declared after that member, because members are initialized in
    // declaration order.
    AsyncSystem m_requestSystem;
};

class RoutingAccessor final : public IAssetAccessor {
public:
    RoutingAccessor(std::shared_ptr<IAssetAccessor> network, std::shared_ptr<IAssetAccessor> cached,
                    std::shared_ptr<const LocalSourcePolicy> policy)
        : m_network(std::move(network)), m_cached(std::move(cached)), m_policy(std::move(policy))
    {}

    RequestFuture get(const AsyncSystem &asyncSystem, const std::string &url, const std::vector<THeader> &headers) override
    {
        // Tested first, so a "file:" GET never reaches the cache or the network.
        if (isFileUrl(url))
            return asyncSystem.runInWorkerThread([url, policy = m_policy] {
                if (!policy)
                    return readFileRequest(url, LocalSourcePolicy()); // allows nothing
                return readFileRequest(url, *policy);
            });
        if (m_cached && isPublicTileHost(url))
            return m_cached->get(asyncSystem, url, headers);
        return m_network->get(asyncSystem, url, headers);
    }

    RequestFuture request(const AsyncSystem &asyncSystem, const std::string &verb, const std::string &url,
                          const std::vector<THeader> &headers, std::span<const std::byte> body) override
    {
        // Sends a GET through the same routing as get; the body is not passed on. The comparison
        // is case-sensitive, so "get" goes to the network like any other verb.
        if (verb == "GET")
            return get(asyncSystem, url, headers);
        return m_network->request(asyncSystem, verb, url, headers, body);
    }

    void tick() noexcept override
    {
        // The network accessor is required and used without a check; only the cached one may be
        // null.
        m_network->tick();
        if (m_cached)
            m_cached->tick();
    }

private:
    std::shared_ptr<IAssetAccessor> m_network;
    std::shared_ptr<IAssetAccessor> m_cached;
    std::shared_ptr<const LocalSourcePolicy> m_policy;
};

} // namespace

std::shared_ptr<IAssetAccessor> makePooledAccessor(std::shared_ptr<IAssetAccessor> inner,
                                                   std::shared_ptr<TaskProcessor> requestPool)
{
    return std::make_shared<PooledAccessor>(std::move(inner), std::move(requestPool));
}

std::shared_ptr<IAssetAccessor> makeRoutingAccessor(std::shared_ptr<IAssetAccessor> network,
                                                    std::shared_ptr<IAssetAccessor> cached,
                                                    std::shared_ptr<const LocalSourcePolicy> policy)
{
    return std::make_shared<RoutingAccessor>(std::move(network), std::move(cached), std::move(policy));
}

} // namespace vesk::map::engine

#pragma once

#include "map/tiles/assets/HttpHeaders.h"
#include "map/tiles/assets/IAssetRequest.h"
#include "map/tiles/async/AsyncSystem.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vesk::map::tiles {

// Fetches assets. A future completes with the finished request (HTTP error
// statuses included) or is rejected when no answer could be had (network
// failure, time-out). Any thread may call any operation at the same time.
class IAssetAccessor {
public:
    using RequestFuture = Future<std::shared_ptr<IAssetRequest>>;

    virtual ~IAssetAccessor() = default;

    virtual RequestFuture get(const AsyncSystem &asyncSystem, const std::string &url,
                              const std::vector<THeader> &headers = {}) = 0;

    virtual RequestFuture request(const AsyncSystem &asyncSystem, const std::string &verb, const std::string &url,
                                  const std::vector<THeader> &headers = {}, std::span<const std::byte> body = {}) = 0;

    // Lets the accessor do periodic work on the main thread.
    virtual void tick() noexcept = 0;
};

} // namespace vesk::map::tiles

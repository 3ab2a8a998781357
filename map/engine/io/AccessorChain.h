#pragma once

#include "map/tiles/assets/IAssetAccessor.h"

#include <memory>

namespace vesk::map::engine {

class LocalSourcePolicy;
class TaskProcessor;

// Runs `inner` on the request pool: the inner accessor is given an
// asynchronous system over `requestPool`, and its outcome is handed to a
// promise of the caller's system (a failure as std::runtime_error with the
// failure's text, "Unknown exception" when it was not a standard exception).
std::shared_ptr<vesk::map::tiles::IAssetAccessor> makePooledAccessor(std::shared_ptr<vesk::map::tiles::IAssetAccessor> inner,
                                                                     std::shared_ptr<TaskProcessor> requestPool);

// The accessor the engine sees: "file:" GETs are read from the sources the
// policy allows (none when the policy is null) on a worker of the caller's
// system; GETs (verb exactly "GET") of
// public tile hosts go to `cached` when there is one; everything else goes
// to `network`.
std::shared_ptr<vesk::map::tiles::IAssetAccessor> makeRoutingAccessor(std::shared_ptr<vesk::map::tiles::IAssetAccessor> network,
                                                                      std::shared_ptr<vesk::map::tiles::IAssetAccessor> cached,
                                                                      std::shared_ptr<const LocalSourcePolicy> policy);

} // namespace vesk::map::engine

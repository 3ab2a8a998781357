/*
 * Builds the load results that carry no content, one for a lasting failure and one for a fault
 * worth another try. Both go through one helper and differ in the state alone.
 */
#include "map/tiles/tileset/TileLoadResult.h"

namespace vesk::map::tiles {
namespace {

TileLoadResult resultWithout(TileLoadResultState state, std::shared_ptr<IAssetAccessor> accessor,
                             std::shared_ptr<IAssetRequest> request)
{
    // The content kind stays at its default, unknown, and the state must be set because a fresh
    // result says Success.
    TileLoadResult result;
    result.pAssetAccessor = std::move(accessor);
    result.pCompletedRequest = std::move(request);
    result.state = state;
    return result;
}

} // namespace

TileLoadResult TileLoadResult::createFailedResult(std::shared_ptr<IAssetAccessor> accessor,
                                                  std::shared_ptr<IAssetRequest> request)
{
    return resultWithout(TileLoadResultState::Failed, std::move(accessor), std::move(request));
}

TileLoadResult TileLoadResult::createRetryLaterResult(std::shared_ptr<IAssetAccessor> accessor,
                                                      std::shared_ptr<IAssetRequest> request)
{
    return resultWithout(TileLoadResultState::RetryLater, std::move(accessor), std::move(request));
}

} // namespace vesk::map::tiles

#include "map/tiles/tileset/TileLoadResult.h"

namespace vesk::map::tiles {

TileLoadResult TileLoadResult::createFailedResult(std::shared_ptr<IAssetAccessor> accessor, std::shared_ptr<IAssetRequest> request)
{
    TileLoadResult result;
    result.pAssetAccessor = std::move(accessor);
    result.pCompletedRequest = std::move(request);
    result.state = TileLoadResultState::Failed;
    return result;
}

TileLoadResult TileLoadResult::createRetryLaterResult(std::shared_ptr<IAssetAccessor> accessor, std::shared_ptr<IAssetRequest> request)
{
    TileLoadResult result;
    result.pAssetAccessor = std::move(accessor);
    result.pCompletedRequest = std::move(request);
    result.state = TileLoadResultState::RetryLater;
    return result;
}

} // namespace vesk::map::tiles

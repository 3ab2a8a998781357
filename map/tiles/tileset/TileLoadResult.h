#pragma once

#include "map/tiles/assets/IAssetAccessor.h"
#include "map/tiles/assets/IAssetRequest.h"
#include "map/tiles/geo/Ellipsoid.h"
#include "map/tiles/tileset/BoundingVolume.h"

#include <memory>
#include <optional>
#include <tiny_gltf.h>
#include <variant>

namespace vesk::map::tiles {

// Content that is not known (not loaded yet, or failed).
struct TileUnknownContent {};
// A tile that holds nothing to draw (a root or a grouping tile).
struct TileEmptyContent {};

// What a loader hands back for one tile: nothing, or a glTF model.
using TileContentKind = std::variant<TileUnknownContent, TileEmptyContent, tinygltf::Model>;

// Success: the content is usable. Failed: the tile will not load (it is
// drawn as nothing and never asked again). RetryLater: a passing fault
// (a busy server); the tile goes back to unloaded and is asked again in
// a later frame.
enum class TileLoadResultState { Success, Failed, RetryLater };

// The axis a glTF model calls up; the glTF default is Y, the engine's own
// models say Z.
enum class GltfUpAxis { X = 0, Y = 1, Z = 2 };

// The outcome of one tile load, made by a loader on any thread.
struct TileLoadResult {
    TileContentKind contentKind = TileUnknownContent{};
    GltfUpAxis glTFUpAxis = GltfUpAxis::Y;
    // Replaces the tile's bounding volume when set (a tile learns its
    // real heights when it loads).
    std::optional<BoundingVolume> updatedBoundingVolume;
    std::optional<BoundingVolume> updatedContentBoundingVolume;
    std::shared_ptr<IAssetAccessor> pAssetAccessor;
    // The request that produced the content, when one did.
    std::shared_ptr<IAssetRequest> pCompletedRequest;
    Ellipsoid ellipsoid = Ellipsoid::WGS84;
    TileLoadResultState state = TileLoadResultState::Success;

    static TileLoadResult createFailedResult(std::shared_ptr<IAssetAccessor> accessor = nullptr,
                                             std::shared_ptr<IAssetRequest> request = nullptr);
    static TileLoadResult createRetryLaterResult(std::shared_ptr<IAssetAccessor> accessor = nullptr,
                                                 std::shared_ptr<IAssetRequest> request = nullptr);
};

// A load result together with what the renderer made of it on the worker.
struct TileLoadResultAndRenderResources {
    TileLoadResult result;
    void *pRenderResources = nullptr;
};

} // namespace vesk::map::tiles

// One tile content payload of any format (glb, JSON glTF, b3dm, i3dm,
// pnts, cmpt, Draco and meshopt models), decoded; a model that comes out
// is staged for drawing and picked with a ray, as the globe does.
#include "map/engine/render/Staging.h"
#include "map/tiles/gltf/GltfHelpers.h"
#include "map/tiles/tiles3d/TileFormats.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace vesk::map::tiles;
    // Smaller than the program's bounds, so each run stays quick; the
    // bounds' arithmetic is the same.
    TileFormatLimits limits;
    limits.maximumTileBytes = uint64_t(64) << 20;
    limits.maximumPoints = 1'000'000;
    limits.maximumInstances = 100'000;
    DecodedContent decoded = decodeTileContent(std::as_bytes(std::span(data, size)), {}, limits);
    if (auto *model = std::get_if<tinygltf::Model>(&decoded)) {
        vesk::map::engine::StagedTile staged;
        vesk::map::engine::stageModel(*model, glm::dmat4(1.0), staged);
        (void)intersectRayGltfModel({{1.0, 2.0, 1000.0}, {0.0, 0.0, -1.0}}, *model, true, glm::dmat4(1.0));
    }
    return 0;
}

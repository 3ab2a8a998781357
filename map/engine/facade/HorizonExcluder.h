#pragma once

#include "map/tiles/tileset/ITileExcluder.h"

#include <glm/vec3.hpp>
#include <memory>

namespace vesk::map::engine {

// Skips tiles that lie certainly behind the horizon of the camera: the
// ellipsoidal horizon test in scaled space at a few points of the tile's
// bounding region, at the region's maximum height. Tiles of other volumes,
// tiles wider or taller than 1 radian and tiles under the camera are kept.
// The camera position (Earth-fixed metres) is shared with the map, which
// writes it on the main thread before each view update.
class HorizonExcluder final : public vesk::map::tiles::ITileExcluder {
public:
    explicit HorizonExcluder(std::shared_ptr<glm::dvec3> camera);
    ~HorizonExcluder() override;

    void startNewFrame() noexcept override;
    bool shouldExclude(const vesk::map::tiles::Tile &tile) const noexcept override;

private:
    std::shared_ptr<glm::dvec3> m_camera;
};

} // namespace vesk::map::engine

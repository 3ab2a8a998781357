#pragma once

namespace vesk::map::tiles {

class Tile;

// Lets its owner veto tiles: an excluded tile is neither loaded, drawn nor
// refined this frame. Called on the main thread during Tileset::updateView.
class ITileExcluder {
public:
    virtual ~ITileExcluder() = default;
    // Once per frame and tileset, before any shouldExclude of that frame.
    virtual void startNewFrame() noexcept {}
    virtual bool shouldExclude(const Tile &tile) const noexcept = 0;
};

} // namespace vesk::map::tiles

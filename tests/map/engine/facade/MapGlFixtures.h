#pragma once

// Pieces the engine's GL tests share: a camera looking straight down and
// drawing a map until it settles.

#include "map/engine/facade/CesiumMap.h"
#include "tests/map/engine/OffscreenGl.h"

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace vesk::test {

// Straight down (pitch -89.9°) on (`lat`, `lon`) at height 0 from `range` metres.
inline vesk::map::Camera downAt(double lat, double lon, double range)
{
    vesk::map::Camera c;
    c.target.lat = lat;
    c.target.lon = lon;
    c.target.height = 0.0;
    c.range = range;
    c.pitch = -89.9;
    return c;
}

// Draws frames until the map needs no more, or `done` holds (at most
// `maxMs`); the number of frames drawn.
inline int settle(vesk::map::CesiumMap &map, OffscreenGl &gl, int maxMs = 30000, const std::function<bool()> &done = {})
{
    QElapsedTimer clock;
    clock.start();
    int frames = 0;
    do {
        map.render(gl.framebuffer());
        ++frames;
        if (done && done())
            break;
        if (map.needsRedraw())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (map.needsRedraw() && clock.elapsed() < maxMs);
    return frames;
}

} // namespace vesk::test

#pragma once

// Pieces the engine's GL tests share: a map on an offscreen context, a
// camera looking straight down and drawing a map until it settles.

#include "map/engine/facade/CesiumMap.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/render/Renderer.h"
#include "tests/map/engine/OffscreenGl.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

// Straight down (pitch -89.9°) on (`lat`, `lon`) at height 0 from `range` metres.
inline vesk::map::engine::Camera downAt(double lat, double lon, double range)
{
    vesk::map::engine::Camera c;
    c.target.lat = lat;
    c.target.lon = lon;
    c.target.height = 0.0;
    c.range = range;
    c.pitch = -89.9;
    return c;
}

// A square icon of `size` texels of one colour.
inline vesk::map::engine::MapIcon solidIcon(int size, vesk::map::engine::Rgba colour)
{
    vesk::map::engine::MapIcon icon;
    icon.width = size;
    icon.height = size;
    for (int i = 0; i < size * size; ++i)
        icon.pixels.insert(icon.pixels.end(), colour.begin(), colour.end());
    return icon;
}

// An opaque filled box without outline.
inline vesk::map::engine::MapFeature filledBox(double west, double south, double east, double north,
                                               vesk::map::engine::Rgba colour)
{
    using vesk::map::engine::GeoPoint;
    vesk::map::engine::MapFeature feature;
    vesk::map::engine::FeaturePart part;
    part.kind = 2;
    part.rings.push_back({GeoPoint{south, west}, GeoPoint{south, east}, GeoPoint{north, east}, GeoPoint{north, west}});
    feature.parts.push_back(std::move(part));
    feature.fill.colour = colour;
    feature.stroke.width = 0.0;
    return feature;
}

// Draws frames until the map needs no more, or `done` holds (at most
// `maxMs`); the number of frames drawn.
inline int settle(vesk::map::engine::CesiumMap &map, OffscreenGl &gl, int maxMs = 30000, const std::function<bool()> &done = {})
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

// A fixture with a map drawing on an offscreen context; the map's messages
// are kept in order. Without an OpenGL 4.1 core context the test is skipped.
class MapOnGl : public ::testing::Test {
protected:
    // Makes the context and the map; false (the test skipped) when there is
    // no context.
    bool makeMap(int width, int height)
    {
        gl = std::make_unique<OffscreenGl>(width, height, samples);
        if (!gl->ready()) {
            [] { VESK_REQUIRE_TOOL(false, "an OpenGL 4.1 core context (Xvfb with Mesa)"); }();
            return false;
        }
        m_width = width;
        m_height = height;
        map = std::make_unique<vesk::map::engine::CesiumMap>(services);
        map->setMessageHandler([this](const std::string &m) { messages.push_back(m); });
        return true;
    }
    // Hands the map the context at the context's size, with the sky hidden;
    // false (the test failed) when its renderer cannot start.
    bool readyMap()
    {
        map->initializeGL(gl->resolver());
        if (!map->renderer().initialised()) {
            [] { FAIL() << "the map's renderer did not start"; }();
            return false;
        }
        map->resize(m_width, m_height, 1.0);
        map->setSkyVisible(false);
        return true;
    }
    bool startMap(int width, int height) { return makeMap(width, height) && readyMap(); }
    void TearDown() override { map.reset(); }

    // Samples of the framebuffer (set before makeMap; 0: not multisampled).
    int samples = 0;
    // The services the map is made with (set before makeMap to change them).
    std::shared_ptr<const vesk::map::engine::EngineServices> services = engineServices();
    std::unique_ptr<OffscreenGl> gl;
    std::unique_ptr<vesk::map::engine::CesiumMap> map;
    std::vector<std::string> messages;

private:
    int m_width = 0;
    int m_height = 0;
};

} // namespace vesk::test

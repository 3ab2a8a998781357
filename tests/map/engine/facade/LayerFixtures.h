#pragma once

// Pieces the layer tests share: a map that keeps its messages, a one-tile
// archive, layer options and the check that a table of sources is refused.

#include "map/engine/facade/CesiumMap.h"
#include "map/engine/io/AssetContext.h"
#include "map/overlays/OverlayFactories.h"
#include "style/pmtiles/PmTilesWriter.h"
#include "tests/support/ArchiveFixtures.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/EngineServicesFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::test {

// A map whose messages are kept in order; with `imagery`, its services
// carry the overlays' imagery factories.
struct MessageMap {
    vesk::map::engine::CesiumMap map;
    std::vector<std::string> messages;
    explicit MessageMap(bool imagery = false) : map(imagery ? engineServicesWithOverlays() : engineServices())
    {
        map.setMessageHandler([this](const std::string &text) { messages.push_back(text); });
    }
};

// A whole-world PMTiles archive `name` of `tileType` (1 vector, 2 PNG) over
// zooms `minZoom` to `maxZoom`, holding one tile at (`minZoom`, 0, 0).
inline std::string archiveOfType(std::uint8_t tileType, const std::string &name, int minZoom, int maxZoom)
{
    const auto file = makeTempDir("archives") / name;
    vesk::style::PmTilesWriter writer;
    EXPECT_TRUE(writer.open(file, worldArchiveOptions(tileType, minZoom, maxZoom, 85)).ok());
    EXPECT_TRUE(writer.addTile(minZoom, 0, 0, std::string("tile")));
    EXPECT_TRUE(writer.finish().value());
    return file.string();
}

inline vesk::map::engine::LayerOptions opts(std::optional<int32_t> maxZoom, std::optional<std::string> encoding = std::nullopt,
                                            std::optional<std::string> bands = std::nullopt)
{
    vesk::map::engine::LayerOptions o;
    o.maxZoom = maxZoom;
    o.elevationEncoding = std::move(encoding);
    o.terrainBands = std::move(bands);
    return o;
}

// A source of a layer kind the map refuses, and why.
struct RefusedLayer {
    int kind;
    std::string source;
    vesk::map::engine::LayerOptions options;
    std::string reason;
};

// Each case is refused with the one message that names `name` and the reason,
// and no layer is kept.
template <std::size_t N>
void expectRefused(MessageMap &m, const RefusedLayer (&cases)[N], const std::string &name)
{
    for (const RefusedLayer &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.source);
        m.messages.clear();
        EXPECT_EQ(m.map.addLayer(vesk::map::engine::LayerKind(c.kind), name, c.source, c.options), 0u);
        EXPECT_EQ(m.messages, std::vector<std::string>{"Refused layer \"" + name + "\": " + c.reason + "."});
    }
    EXPECT_TRUE(m.map.layerRegistry().layers().empty());
}

} // namespace vesk::test

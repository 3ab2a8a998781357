#pragma once

#include "map/engine/render/DrawLook.h"
#include "map/engine/render/TerrainTile.h"

#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Renderer resources of drawn tiles. GL names are plain 32-bit numbers here
// so that no GL header leaks out of the renderer.
namespace vesk::map::engine {

// One mipmap level of an 8-bit image below its full size: rows of width ×
// channels bytes.
struct MipLevel {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// One uploaded primitive of a tile.
// `hasTexture` holds only when `texture` names one.
struct GpuDraw : DrawLook {
    uint32_t vertexArray = 0;
    uint32_t vertexBuffer = 0;
    uint32_t indexBuffer = 0; // 0 when not indexed
    uint32_t mode = 4;        // glTF / GL primitive mode
    uint32_t indexType = 0;   // 0: draw without indices
    int32_t count = 0;
    uint32_t texture = 0; // one of the tile's textures, not owned
    bool clockwise = false;
};

// One raster overlay tile attached to a drawn tile. `overlay` and
// `rasterTile` are keys (not owned): the overlay layer whose drawing state
// applies and the raster tile whose texture is drawn.
struct OverlayAttachment {
    const void *overlay = nullptr;
    const void *rasterTile = nullptr;
    int32_t uvSet = 0;
    glm::dvec2 translation{0.0};
    glm::dvec2 scale{1.0};
};

// Main-thread resources of one raster overlay tile.
struct RasterTexture {
    uint32_t texture = 0; // 0 when the image could not be uploaded
    int64_t bytes = 0;    // counted GPU bytes; 0 when texture is 0
};

// Main-thread resources of one tile with glTF content.
struct GpuTile {
    std::vector<GpuDraw> draws;
    std::vector<uint32_t> textures; // owned; 0 where an image could not be uploaded
    std::vector<OverlayAttachment> overlays;
    bool isTerrain = false;
    glm::dvec2 origin{0.0}; // longitude, latitude in degrees of a terrain tile's origin
    std::optional<TerrainTile> terrain;
};

// Drawing state of one raster overlay in a frame.
struct OverlayDraw {
    int32_t order = 0;
    float opacity = 1.0f;
    bool shown = true;
    bool premultiplied = false;
    bool vibrant = false;
};

// An RGBA image draped over the terrain; rows from north to south.
struct Drape {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba; // width × height × 4
    double west = 0.0;
    double south = 0.0;
    double east = 0.0;
    double north = 0.0;
};

// A wide screen-space line through Earth-fixed points.
struct LineItem {
    std::vector<glm::dvec3> points;
    std::array<float, 4> colour{1.0f, 1.0f, 1.0f, 1.0f};
    float width = 1.0f; // logical pixels
    float dash = 0.0f;  // logical pixels; 0 is solid
    float gap = 0.0f;
};

// A screen-aligned icon at an Earth-fixed position.
struct SpriteItem {
    glm::dvec3 position{0.0};
    int32_t icon = -1;
    float rotation = 0.0f; // radians, clockwise on screen
    float scale = 1.0f;
};

} // namespace vesk::map::engine

#pragma once

#include <array>
#include <cstdint>
#include <tiny_gltf.h>
#include <vector>

namespace vesk::map::engine {

// The attribute names of the engine's own vertex lists.
inline constexpr const char *kGeoAttribute = "_VESK_GEO";
inline constexpr const char *kShadeAttribute = "_VESK_SHADE";
// Overlay texture coordinates: set 0 in the Web Mercator projection, set 1
// in the geographic one.
inline constexpr const char *kOverlayAttributes[2] = {"_CESIUMOVERLAY_0", "_CESIUMOVERLAY_1"};

// Plain mesh arrays of one primitive. Optional lists are used only when
// they hold one element per vertex.
struct MeshArrays {
    std::vector<float> positions;                     // x, y, z per vertex, in the model's own frame
    std::vector<float> normals;                       // x, y, z per vertex; may be empty
    std::vector<uint8_t> colours;                     // r, g, b, a per vertex; may be empty
    std::vector<float> geo;                           // longitude and latitude offsets in degrees; may be empty
    std::vector<float> shade;                         // one shading factor per vertex; may be empty
    std::vector<float> overlay[2];                    // u, v per vertex of each overlay set; may be empty
    std::vector<uint32_t> indices;                    // a triangle list
    std::array<double, 4> colour{1.0, 1.0, 1.0, 1.0}; // base colour, 0 .. 1
    bool blend = false;
    bool doubleSided = false;
};

// One model with one buffer, one mesh (one primitive and one material per
// record that has positions and indices), one node and one scene, glTF
// version "2.0", the extra "gltfUpAxis" 2 (Z up). Attributes: "POSITION"
// (with min and max), "NORMAL", "COLOR_0" (normalized bytes), "_VESK_GEO"
// (VEC2), "_VESK_SHADE" (SCALAR), the overlay sets (VEC2); indices as unsigned shorts up to 65,535
// vertices, else unsigned ints. Every buffer view starts at a multiple of
// 4 bytes.
tinygltf::Model buildGltfModel(const std::vector<MeshArrays> &records);

} // namespace vesk::map::engine

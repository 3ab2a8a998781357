#pragma once

#include <string>

// GLSL 4.10 core sources of the renderer's five programs and of the
// symbol layer's.
namespace vesk::map::engine::shaders {

// The terrain vertex stage, with the logarithmic depth written by the
// fragment stage (`fragmentDepth`) or given at the vertices.
std::string terrainVertex(bool fragmentDepth);
// The terrain fragment stage for tiles drawing `overlays` overlays (0 to 8)
// with drape 0 and drape 1 shown or not, writing the logarithmic depth or
// leaving the interpolated depth of the vertices.
std::string terrainFragment(int overlays, bool drape0, bool drape1, bool fragmentDepth);
extern const char *const kModelVertex;
extern const char *const kModelFragment;
extern const char *const kLineVertex;
extern const char *const kLineFragment;
extern const char *const kSpriteVertex;
extern const char *const kSpriteFragment;
extern const char *const kSymbolLayerVertex;
extern const char *const kSymbolLayerFragment;
extern const char *const kSkyVertex;
extern const char *const kSkyFragment;

} // namespace vesk::map::engine::shaders

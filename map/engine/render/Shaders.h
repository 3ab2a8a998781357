#pragma once

// GLSL 4.10 core sources of the renderer's four programs.
namespace vesk::map::engine::shaders {

extern const char *const kTerrainVertex;
extern const char *const kTerrainFragment;
extern const char *const kModelVertex;
extern const char *const kModelFragment;
extern const char *const kLineVertex;
extern const char *const kLineFragment;
extern const char *const kSkyVertex;
extern const char *const kSkyFragment;

} // namespace vesk::map::engine::shaders

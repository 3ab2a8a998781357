#pragma once

// The engine's names for headers that use them without their definitions:
// the map and what it draws, the tile archives, the services it is built
// from, and the renderer and its terrain tiles.

namespace vesk::map::engine {
class MapFacade;
struct GeoPoint;
struct Graphic;
class TileArchive;
class PmTilesArchive;
struct EngineServices;
class Renderer;
struct TerrainTile;
} // namespace vesk::map::engine

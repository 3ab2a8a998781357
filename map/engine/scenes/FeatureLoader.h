#pragma once

#include "map/engine/scenes/SceneMesh.h"
#include "map/engine/terrain/ElevationSource.h"
#include "map/tiles/geo/GlobeRectangle.h"
#include "map/tiles/tileset/Tileset.h"
#include "map/tiles/tileset/TilesetContentLoader.h"
#include "map/tiles/tileset/TilesetExternals.h"
#include "map/tiles/tileset/TilesetOptions.h"

#include <cstdint>
#include <memory>
#include <string>

// Buildings and trees from a {z}/{x}/{y} template of vector tiles (Mapbox
// Vector Tiles, optionally gzip-compressed) or GeoJSON tiles, streamed as a
// tileset: the quadtree above the content level only leads to it, each
// content tile becomes one model standing on the elevation stack's ground.
//
// Failure rule for scene tiles: a tile whose bytes are unreadable as a whole
// (not JSON or a type of the wrong kind, a broken protocol buffer or gzip
// stream) fails, and the tileset reports it once through its load-error
// callback with one sentence naming the address; a tile that is missing
// (no answer, a status outside 200..299 other than the 0 of local files) or
// was read and holds nothing to build is an empty tile and not reported.
namespace vesk::map::engine {

enum class SceneKind : int32_t { Buildings = 0, Trees = 1 };

class FeatureLoader final : public vesk::map::tiles::TilesetContentLoader {
public:
    // `urlTemplate` is used as given (callers pass a local path through
    // fileUrlFromPath first); `contentLevel` 0..22 is the one level that
    // carries content.
    FeatureLoader(SceneKind kind, std::string urlTemplate, int32_t contentLevel, std::shared_ptr<const ElevationStack> elevation);

    vesk::map::tiles::Future<vesk::map::tiles::TileLoadResult>
    loadTileContent(const vesk::map::tiles::TileLoadInput &input) override;
    vesk::map::tiles::TileChildrenResult
    createTileChildren(const vesk::map::tiles::Tile &tile,
                       const vesk::map::tiles::Ellipsoid &ellipsoid = vesk::map::tiles::Ellipsoid::WGS84) override;

    SceneKind kind() const { return m_kind; }
    const std::string &urlTemplate() const { return m_urlTemplate; }
    int32_t contentLevel() const { return m_contentLevel; }
    bool geoJson() const { return m_geoJson; }

private:
    SceneKind m_kind;
    std::string m_urlTemplate;
    int32_t m_contentLevel;
    bool m_geoJson;
    std::shared_ptr<const ElevationStack> m_elevation;
};

// The tileset of a buildings or trees layer. `urlTemplate` may be a local
// path or a file URL; `contentLevel` is held to 0..22.
std::unique_ptr<vesk::map::tiles::Tileset> makeFeatureTileset(const vesk::map::tiles::TilesetExternals &externals,
                                                              vesk::map::tiles::TilesetOptions options, SceneKind kind,
                                                              const std::string &urlTemplate, int32_t contentLevel,
                                                              std::shared_ptr<const ElevationStack> elevation);

// A tile with nothing to draw.
vesk::map::tiles::TileLoadResult emptyTileResult(std::shared_ptr<vesk::map::tiles::IAssetAccessor> accessor);
// A tile holding the scene mesh as a model, its region fitted to the
// heights that were built.
vesk::map::tiles::TileLoadResult modelTileResult(const SceneMesh &mesh, const vesk::map::tiles::GlobeRectangle &rectangle,
                                                 std::shared_ptr<vesk::map::tiles::IAssetAccessor> accessor);

} // namespace vesk::map::engine

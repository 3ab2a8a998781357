#pragma once

#include "base/Result.h"
#include "map/engine/facade/MapFacade.h"
#include "map/engine/io/AssetContext.h"
#include "map/engine/terrain/ElevationSource.h"
#include "map/tiles/TilesFwd.h"
#include "map/tiles/tileset/Tileset.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::map::engine {

// What a feature layer draws as symbols, without the nesting of the
// feature records: one entry per point of a feature with an icon, and one
// per label, each in the order of the features.
struct FeatureSymbols {
    struct Point {
        double lat = 0.0;
        double lon = 0.0;
        double rotation = 0.0; // degrees clockwise from north
        int32_t icon = -1;
    };
    // The points in their order, each kept as its position alone: the icon
    // and turn are kept once for each run of points that share them (a
    // layer's points mostly share one icon and turn), so a point takes 16
    // bytes where all its fields would take 32. Holds at most kMost points
    // (2^32 - 1, 64 GB of positions); one beyond is not kept.
    class Points {
    public:
        static constexpr std::size_t kMost = UINT32_MAX;
        struct Position {
            double lat, lon;
        };
        // The icon and turn of the points from `first` to the next run's.
        struct Run {
            uint32_t first;
            int32_t icon;
            double rotation;
        };
        void push_back(const Point &point);
        void reserve(std::size_t points) { m_positions.reserve(std::min(points, kMost)); }
        // Gives back room grown beyond what the points need.
        void trim();
        std::size_t size() const { return m_positions.size(); }
        // Where the positions are held: other storage, other points.
        const void *storage() const { return m_positions.data(); }
        std::size_t runCount() const { return m_runs.size(); }
        bool empty() const { return m_positions.empty(); }
        // The point at `index` (below size()), its fields put together.
        Point operator[](std::size_t index) const;
        // Calls visit(position, icon, rotation) for every point in order.
        template <typename Visit>
        void forEach(const Visit &visit) const
        {
            for (std::size_t r = 0; r < m_runs.size(); ++r) {
                const std::size_t end = r + 1 < m_runs.size() ? m_runs[r + 1].first : m_positions.size();
                for (std::size_t i = m_runs[r].first; i < end; ++i)
                    visit(m_positions[i], m_runs[r].icon, m_runs[r].rotation);
            }
        }

    private:
        std::vector<Position> m_positions;
        std::vector<Run> m_runs;
    };
    struct Label {
        double lat = 0.0;
        double lon = 0.0;
        int32_t icon = -1;
    };
    Points points;
    std::vector<Label> labels;
};

// Splits feature records into what the feature overlay paints and what is
// drawn as symbols. A feature whose every part is a point and which has an
// icon paints nothing and keeps no record; every other feature is kept as
// it came. The symbols of all features, kept or not, go to `symbols`.
std::vector<vesk::map::engine::MapFeature> splitFeatures(std::vector<vesk::map::engine::MapFeature> features,
                                                         FeatureSymbols &symbols);
// The same, taking the features one at a time from a source: a feature that
// keeps no record is dropped as soon as its symbols are taken.
std::vector<vesk::map::engine::MapFeature> splitFeatures(const vesk::map::engine::FeatureSource &source, FeatureSymbols &symbols);

// One map layer, whatever it shows.
struct Layer {
    vesk::map::engine::LayerKind kind = vesk::map::engine::LayerKind::Imagery;
    std::string name;
    std::string source;
    vesk::map::engine::LayerOptions options;
    bool visible = true;
    double opacity = 1.0;                                     // within 0 .. 1
    int64_t order = 0;                                        // drawing key, ascending
    std::shared_ptr<vesk::map::tiles::RasterOverlay> overlay; // imagery draped over the terrain
    std::shared_ptr<ElevationSource> elevation;
    std::unique_ptr<vesk::map::tiles::Tileset> tileset;
    bool trees = false;
    // A feature layer's content: the features the overlay paints, and the
    // symbols of all of them.
    std::vector<vesk::map::engine::MapFeature> features;
    FeatureSymbols symbols;
    std::shared_ptr<const vesk::map::engine::GeoImage> image; // shared, immutable
};

// What layer construction may use from the map: its outside services
// (never null), and a way to allow the local sources the user
// gives (for "file:" reads).
struct LayerMaking {
    std::shared_ptr<const EngineServices> services;
    std::function<void(std::string_view)> allowLocalSource;
    // Passes a load failure of a layer's source to the map's message
    // handler; callable from any thread. May be empty.
    std::function<void(const std::string &)> reportError;
    // The view's device pixel ratio, for overlays painted at screen scale.
    double pixelScale = 1.0;
    // Makes the tileset of a buildings (trees false) or trees layer over a
    // vector tile template whose content lies at `contentLevel`. May be
    // empty (such layers are then refused).
    std::function<std::unique_ptr<vesk::map::tiles::Tileset>(bool trees, const std::string &source, int32_t contentLevel)>
        makeSceneTileset;
    // Makes the tileset of a 3D Tiles layer: over a tileset.json address
    // (web URL or local path), or for a Cesium ion asset id (above 0);
    // `token` may be empty for the former. May be empty.
    std::function<std::unique_ptr<vesk::map::tiles::Tileset>(const std::string &url, int64_t ionAsset, const std::string &token)>
        makeTiles3dTileset;
};

// Fills the layer's content from its kind, source and options; a failure
// with one lower-case reason when the layer cannot be made.
base::Status makeLayer(Layer &layer, const LayerMaking &making);

// The layers of one map keyed by id (first id 1, never reused, 0 never an
// id) with their drawing order. Refusals leave no trace: no id is used up.
// Runs on the GUI thread.
class LayerRegistry {
public:
    struct Added {
        uint64_t id = 0;        // 0 when refused
        std::string refusal;    // the whole sentence when refused
        bool elevation = false; // the terrain must be rebuilt
    };

    Added addLayer(vesk::map::engine::LayerKind kind, const std::string &name, const std::string &source,
                   const vesk::map::engine::LayerOptions &options, const LayerMaking &making);
    Added addImageLayer(const std::string &name, const vesk::map::engine::GeoImage &image, const LayerMaking &making);
    uint64_t addFeatureLayer(const std::string &name, std::vector<vesk::map::engine::MapFeature> features);
    uint64_t addFeatureLayer(const std::string &name, const vesk::map::engine::FeatureSource &source);

    // False for ids not in the registry; `elevation` tells whether the
    // removed layer had an elevation source.
    bool removeLayer(uint64_t id, bool *elevation = nullptr);
    // Limited to 0 .. 1; a value that is not a number is ignored.
    bool setOpacity(uint64_t id, double opacity);
    bool setVisible(uint64_t id, bool shown);
    // `painted`, when given, tells whether what the feature overlay paints
    // may have changed: false when the layer held and holds symbols only
    // (markers and labels, drawn from the registry every frame).
    bool setFeatures(uint64_t id, std::vector<vesk::map::engine::MapFeature> features, bool *painted = nullptr);
    // A source is not read at all for an id that is not a feature layer.
    bool setFeatures(uint64_t id, const vesk::map::engine::FeatureSource &source, bool *painted = nullptr);
    // Feature layers in the given order get the order keys 1, 2, ...,
    // counting feature layers only: unknown ids and other kinds are passed
    // over and leave no gap. Layers not named keep their key.
    void orderFeatureLayers(const std::vector<uint64_t> &ids);
    // Makes the overlay of every vector basemap layer again (for a new
    // pixel scale, which sets the size of its tiles and labels); a layer
    // whose overlay cannot be made again keeps the one it has. How many
    // were made again.
    int remakeVectorOverlays(const LayerMaking &making);

    const std::map<uint64_t, Layer> &layers() const { return m_layers; }
    const Layer *find(uint64_t id) const;
    // Every layer with the given kind, for replacing its content in place.
    std::vector<Layer *> layersOfKind(vesk::map::engine::LayerKind kind);
    // Every elevation layer's source, in id order.
    std::shared_ptr<const ElevationStack> elevationStack() const;

private:
    uint64_t insert(Layer &&layer);

    std::map<uint64_t, Layer> m_layers;
    uint64_t m_nextLayerId = 1;
    int64_t m_layerSequence = 0;
};

} // namespace vesk::map::engine

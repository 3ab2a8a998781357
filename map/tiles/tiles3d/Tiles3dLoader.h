#pragma once

#include "map/tiles/assets/HttpHeaders.h"
#include "map/tiles/async/AsyncSystem.h"
#include "map/tiles/tileset/Tileset.h"
#include "map/tiles/tileset/TilesetContentLoader.h"
#include "map/tiles/tileset/TilesetExternals.h"
#include "map/tiles/tileset/TilesetOptions.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>
#include <tiny_gltf.h>

// 3D Tiles: tileset.json (versions 1.0 and 1.1) with glTF binary (glb) and
// batched model (b3dm) content, ADD and REPLACE refinement, region, box and
// sphere volumes, external tilesets, and Cesium ion assets. Other content
// (instanced models, point clouds, composites, Draco or meshopt compressed
// meshes, implicit tiling) fails its tile with one sentence.
namespace vesk::map::tiles {

// Limits on what a tileset from outside may make the loader do.
struct Tiles3dLimits {
    // Tileset documents (tileset.json and external tilesets) larger than
    // this are refused.
    size_t maximumDocumentBytes = size_t(64) << 20;
    // External tilesets may nest this deep below the root document.
    int maximumExternalDepth = 16;
};

// What decodeTileContent makes of one content payload: a model, or the
// sentence that says why there is none.
using DecodedContent = std::variant<tinygltf::Model, std::string>;

// Reads glb or b3dm bytes. Embedded images are decoded by the program's
// own image decoder (with its size limits); the model may not name
// external files. A b3dm's RTC_CENTER becomes the model's CESIUM_RTC
// centre.
DecodedContent decodeTileContent(std::span<const std::byte> bytes);

// `reference` resolved against `base` (absolute URLs, root-relative paths
// and relative paths with "." and ".." parts). A query of the base is not
// carried over.
std::string resolveTileUrl(const std::string &base, const std::string &reference);

class Tiles3dLoader final : public TilesetContentLoader {
public:
    // `rootUrl` is the tileset.json address (http, https or file). The
    // bearer `token`, when given, is sent only to the host of `rootUrl`.
    // `report` receives one sentence per failure of a document or tile.
    Tiles3dLoader(std::string rootUrl, std::optional<std::string> token, std::shared_ptr<IAssetAccessor> accessor,
                  AsyncSystem asyncSystem, std::function<void(const std::string &)> report, Tiles3dLimits limits = {});
    // Requests still under way are left to end on their own; what they
    // bring is dropped.
    ~Tiles3dLoader() override;

    Future<TileLoadResult> loadTileContent(const TileLoadInput &input) override;
    TileChildrenResult createTileChildren(const Tile &tile, const Ellipsoid &ellipsoid = Ellipsoid::WGS84) override;

    // Documents being fetched right now.
    int pendingDocuments() const { return m_pending.load(); }
    // The request headers for `url`: the bearer token for the tileset's own
    // host, nothing for any other.
    std::vector<THeader> headersFor(const std::string &url) const;

    // The placeholder root of a tileset whose document is still to come.
    std::unique_ptr<Tile> makeRoot();
    // The root address is a Cesium ion asset endpoint: its answer names the
    // tileset and the token for it.
    void setIonEndpoint(const std::string &url) { m_ionEndpoint = url; }

private:
    struct Document {
        enum class State { Loading, Ready, Failed } state = State::Loading;
        std::shared_ptr<const void> json; // the parsed document (nlohmann::json)
    };
    struct Origin {
        std::vector<std::string> chain; // documents from the root to this one
    };
    // How the continuations of document requests reach the loader: a
    // request to a host that hangs can end long after the tileset (and the
    // map that reports its failures) is gone. The loader is cleared under
    // the lock when it goes; a continuation holds the lock while it works.
    struct Life {
        std::recursive_mutex mutex;
        Tiles3dLoader *loader = nullptr;
    };

    // What a document request does when it ends, called with the parsed
    // document, or with none and the sentence that says why: it records the
    // document (or reports the failure) and counts the request done; nothing
    // once the loader is gone. Defined before its uses in the source file.
    auto documentEnd(std::shared_ptr<Document> document) const;
    void fetchDocument(const std::string &url);
    void fetchIonEndpoint(const std::string &url, std::shared_ptr<Document> document);
    std::vector<Tile> buildChildren(const Tile &parent, const std::string &documentUrl);
    void fail(const std::string &sentence);

    std::string m_rootUrl;
    std::optional<std::string> m_rootHost;
    bool m_rootIsWeb = false;
    std::optional<std::string> m_token;
    std::optional<std::string> m_ionEndpoint;
    std::shared_ptr<IAssetAccessor> m_accessor;
    AsyncSystem m_asyncSystem;
    std::function<void(const std::string &)> m_report;
    Tiles3dLimits m_limits;

    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Document>> m_documents;
    std::map<std::string, Origin> m_origins; // external document → how it was reached
    std::atomic<int> m_pending{0};
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

// A tileset over a tileset.json address (or local path). With a non-empty
// `token` the requests to its host carry "Authorization: Bearer <token>".
std::unique_ptr<Tileset> makeTiles3dTileset(const TilesetExternals &externals, TilesetOptions options, const std::string &url,
                                            const std::optional<std::string> &token);

// The address of the Cesium ion asset service: VESK_ION_API when set and
// not empty, else the service's public address.
std::string ionApiAddress();

// A tileset for Cesium ion asset `assetId`: the asset's endpoint is asked at
// `apiAddress` with `token`; the answer's url and access token then serve
// the tileset. Failures of the endpoint are reported like document failures.
std::unique_ptr<Tileset> makeIonTileset(const TilesetExternals &externals, TilesetOptions options, int64_t assetId,
                                        const std::string &token, const std::string &apiAddress);

} // namespace vesk::map::tiles

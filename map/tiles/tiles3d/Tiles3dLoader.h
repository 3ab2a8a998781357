#pragma once

#include "map/tiles/assets/HttpHeaders.h"
#include "map/tiles/async/AsyncSystem.h"
#include "map/tiles/tiles3d/ImplicitTiling.h"
#include "map/tiles/tiles3d/TileFormats.h"
#include "map/tiles/tileset/Tileset.h"
#include "map/tiles/tileset/TilesetContentLoader.h"
#include "map/tiles/tileset/TilesetExternals.h"
#include "map/tiles/tileset/TilesetOptions.h"

#include <array>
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

// 3D Tiles: tileset.json (versions 1.0 and 1.1) with the content of
// TileFormats.h (one or several contents a tile), ADD and REPLACE
// refinement, region, box and sphere volumes, viewer request volumes,
// external tilesets, implicit tiling (quadtrees and octrees over subtree
// files) and Cesium ion assets. Content that cannot be read fails its tile
// with one sentence naming the tile.
namespace vesk::map::tiles {

// Limits on what a tileset from outside may make the loader do.
struct Tiles3dLimits {
    // Bytes of implicit subtree availability one tileset keeps; deeper
    // tiles are left out past it.
    uint64_t maximumSubtreeBytes = uint64_t(256) << 20;
    // Tileset documents (tileset.json and external tilesets) larger than
    // this are refused.
    size_t maximumDocumentBytes = size_t(64) << 20;
    // External tilesets may nest this deep below the root document.
    int maximumExternalDepth = 16;
};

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
    // Where what the user should know, and is no failure, is told (once
    // per tileset for each kind of thing).
    void setNotice(std::function<void(const std::string &)> notice) { m_notice = std::move(notice); }
    // Notices go to a tileset's load-error callback as one tile's notices.
    void sendNoticesTo(std::function<void(const TilesetLoadFailureDetails &)> callback);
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
    // once the loader is gone. The document is an nlohmann::json.
    using DocumentEnd = std::function<void(std::shared_ptr<const void> parsed, const std::string &error)>;
    DocumentEnd documentEnd(std::shared_ptr<Document> document) const;
    void fetchDocument(const std::string &url);
    void fetchIonEndpoint(const std::string &url, std::shared_ptr<Document> document);
    std::vector<Tile> buildChildren(const Tile &parent, const std::string &documentUrl);
    void fail(const std::string &sentence);

    // One implicit tree of a tileset document.
    struct Implicit {
        ImplicitScheme scheme;
        std::string documentUrl;
        std::vector<std::string> contentTemplates;
        std::optional<std::array<double, 6>> region;
        std::optional<std::array<double, 12>> box;
        double geometricError = 0.0;
        TileRefine refine = TileRefine::Replace;
        glm::dmat4 transform{1.0};
    };
    struct SubtreeEntry {
        enum class State { Loading, Ready, Failed } state = State::Loading;
        Subtree subtree;
    };
    // The subtree rooted at `root` of tree `tree`: null while it is still
    // to come (its fetch is then started) or when it failed (`failed` set).
    const Subtree *subtreeAt(size_t tree, const ImplicitCoordinates &root, bool &failed);
    Tile makeImplicitTile(size_t tree, const Implicit &implicit, const ImplicitCoordinates &coordinates, const Subtree &subtree,
                          const ImplicitCoordinates &subtreeRoot);
    TileChildrenResult implicitChildren(const std::string &id);
    // Fetches and reads one content; JSON glTF brings its outside files.
    Future<DecodedContent> loadContent(const AsyncSystem &asyncSystem, const std::shared_ptr<IAssetAccessor> &accessor,
                                       const std::string &url, std::shared_ptr<TileDecodeBudget> budget);
    // Tells once per tileset that models requiring KHR_techniques_webgl
    // are drawn without their own shaders.
    static void noteTechniques(const std::shared_ptr<Life> &life, const std::string &url);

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
    std::vector<std::shared_ptr<const Implicit>> m_implicit;
    // Subtrees read so far, by tree and root; bounded by kMaximumSubtreeBytes.
    std::map<std::string, std::shared_ptr<SubtreeEntry>> m_subtrees;
    uint64_t m_subtreeBytes = 0;
    bool m_reportedSubtreeBound = false;
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_notedTechniques{false};
    std::function<void(const std::string &)> m_notice;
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

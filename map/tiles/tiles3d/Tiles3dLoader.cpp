/*
 * Loads explicit 3D Tiles tilesets, with tile ids deciding what happens to each tile. An id with
 * the document prefix is a placeholder whose refinement fetches a tileset document and builds its
 * tile tree; one with the implicit prefix goes to the subtree code; other non-empty ids are
 * newline-separated content addresses, fetched, decoded and merged into one model. Documents,
 * origins and credentials are shared between threads under m_mutex, which must be free when
 * headersFor is called. Callbacks that may outlast the loader go through m_life, which the
 * destructor clears.
 */
#include "map/tiles/tiles3d/Tiles3dLoader.h"

#include "map/tiles/tiles3d/Tiles3dDocument.h"

#include "base/BoundedJson.h"
#include "base/UrlText.h"
#include "map/tiles/assets/IAssetRequest.h"
#include "map/tiles/assets/IAssetResponse.h"
#include "map/tiles/geo/BoundingRegion.h"
#include "map/tiles/image/ImageDecoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace vesk::map::tiles {

namespace {

using namespace tiles3d;
using nlohmann::json;

std::string lowerPath(const std::string &url) { return vesk::base::urlPathLower(url); }

bool usesTechniques(const tinygltf::Model &model)
{
    // Either list is enough, since a model may use the extension without requiring it.
    const auto named = [](const std::vector<std::string> &list) {
        return std::find(list.begin(), list.end(), "KHR_techniques_webgl") != list.end();
    };
    return named(model.extensionsRequired) || named(model.extensionsUsed);
}

} // namespace

// Takes the life record because it is called from a worker callback that may run after the loader
// is gone.
void Tiles3dLoader::noteTechniques(const std::shared_ptr<Life> &life, const std::string &url)
{
    std::lock_guard alive(life->mutex);
    Tiles3dLoader *self = life->loader;
    // exchange returns the earlier value, so only the first tile with such models gets past this
    // point, even when several threads arrive together.
    if (!self || self->m_notedTechniques.exchange(true))
        return;
    if (self->m_notice)
        self->m_notice("The tile " + url +
                       " has models written for their own shaders (KHR_techniques_webgl); they are drawn with their ordinary "
                       "materials, without those shaders.");
}

// Makes a reference absolute against the document that names it: a complete address is returned
// unchanged, and otherwise the base's origin is joined with a normalised path and the reference's
// own query.
std::string resolveTileUrl(const std::string &base, const std::string &reference)
{
    const auto scheme = reference.find("://");
    if (scheme != std::string::npos && reference.find_first_of("/?#") > scheme)
        return reference;
    // These schemes may appear without "//", so the test above would miss them.
    if (reference.rfind("file:", 0) == 0 || reference.rfind("data:", 0) == 0)
        return reference;
    // The base's query is dropped first, since a slash inside it would be mistaken for a folder.
    std::string root = base.substr(0, base.find_first_of("?#"));
    const auto schemeEnd = root.find("://");
    // A base without a scheme is all path and has an empty origin. A base with a host but no slash
    // after it gets the path "/".
    const size_t pathStart = schemeEnd == std::string::npos ? 0 : root.find('/', schemeEnd + 3);
    const std::string origin = pathStart == std::string::npos ? root : root.substr(0, pathStart);
    std::string path = pathStart == std::string::npos ? "/" : root.substr(pathStart);
    std::string ref = reference;
    std::string query;
    // Set aside so that dots and slashes in the query are not normalised; it is put back untouched
    // at the end.
    if (const auto q = ref.find_first_of("?#"); q != std::string::npos) {
        query = ref.substr(q);
        ref.resize(q);
    }
    // A leading slash replaces the whole path; otherwise the reference replaces what follows the
    // base's last slash.
    std::string joined = ref.rfind('/', 0) == 0 ? ref : path.substr(0, path.rfind('/') + 1) + ref;
    // Normalise "." and ".." segments.
    std::vector<std::string> parts;
    size_t i = 0;
    // Running up to and including the size gives a path that ends in a slash one last empty
    // segment, which preserves that slash. "/a/b/../c.glb" becomes the parts "", "a", "c.glb" and
    // so "/a/c.glb".
    while (i <= joined.size()) {
        const size_t j = std::min(joined.find('/', i), joined.size());
        const std::string seg = joined.substr(i, j - i);
        if (seg == "..") {
            // The first part is the empty text before the leading slash; keeping it stops ".."
            // from climbing above the root.
            if (parts.size() > 1)
                parts.pop_back();
        } else if (seg != "." && !(seg.empty() && !parts.empty() && j < joined.size())) {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (size_t k = 0; k < parts.size(); ++k)
        out += (k ? "/" : "") + parts[k];
    // A base without a scheme or leading slash ends up with one here.
    if (out.empty() || out[0] != '/')
        out = "/" + out;
    return origin + out + query;
}

// An empty token is stored as none, so no blank authorization header can be made from it.
Tiles3dLoader::Tiles3dLoader(std::string rootUrl, std::optional<std::string> token, std::shared_ptr<IAssetAccessor> accessor,
                             AsyncSystem asyncSystem, std::function<void(const std::string &)> report, Tiles3dLimits limits)
    : m_rootUrl(std::move(rootUrl)), m_token(token && !token->empty() ? token : std::nullopt), m_accessor(std::move(accessor)),
      m_asyncSystem(std::move(asyncSystem)), m_report(std::move(report)), m_limits(limits)
{
    m_rootIsWeb = vesk::base::isWebUrl(m_rootUrl);
    m_rootHost = vesk::base::urlHost(m_rootUrl);
    // From here on callbacks that hold the life record can find the loader.
    m_life->loader = this;
}

Tiles3dLoader::~Tiles3dLoader()
{
    // Waits for a callback that is using the loader to finish; those that come later find null and
    // return.
    std::lock_guard alive(m_life->mutex);
    m_life->loader = nullptr;
}

// Gives the token only to web addresses on the root's host, so external tilesets and contents
// elsewhere are asked without it. Takes m_mutex itself, so callers must not hold it.
std::vector<THeader> Tiles3dLoader::headersFor(const std::string &url) const
{
    std::lock_guard lock(m_mutex);
    if (!m_token || !m_rootIsWeb || !m_rootHost)
        return {};
    const auto host = vesk::base::urlHost(url);
    if (!host || *host != *m_rootHost || !vesk::base::isWebUrl(url))
        return {};
    return {{"Authorization", "Bearer " + *m_token}};
}

void Tiles3dLoader::fail(const std::string &sentence)
{
    if (m_report)
        m_report(sentence);
}

// Makes a placeholder whose refinement reads the root document. It also records the root's origin,
// which buildChildren needs for the nesting and self-reference checks.
std::unique_ptr<Tile> Tiles3dLoader::makeRoot()
{
    auto root = std::make_unique<Tile>(this, TileEmptyContent{});
    root->setTileID(std::string(kDocumentPrefix) + m_rootUrl);
    root->setBoundingVolume(BoundingSphere(glm::dvec3(0.0), 1.0e8));
    // The infinite error and unconditional refinement keep the traversal from settling on this
    // tile, which has nothing to draw.
    root->setGeometricError(std::numeric_limits<double>::infinity());
    root->setUnconditionallyRefine(true);
    {
        std::lock_guard lock(m_mutex);
        m_origins[m_rootUrl] = Origin{{m_rootUrl}};
    }
    return root;
}

// Builds the one callback that settles a document request, for success (a parsed document) or
// failure (null and a sentence). The caller must have raised m_pending beforehand, and the
// callback must run once per request to balance it.
Tiles3dLoader::DocumentEnd Tiles3dLoader::documentEnd(std::shared_ptr<Document> document) const
{
    return [life = m_life, document = std::move(document)](std::shared_ptr<const void> parsed, const std::string &error) {
        std::lock_guard alive(life->mutex);
        Tiles3dLoader *self = life->loader;
        if (!self)
            return;
        {
            std::lock_guard lock(self->m_mutex);
            // Set together with the state under the lock, so whoever sees Ready also finds the
            // JSON.
            document->json = parsed;
            document->state = parsed ? Document::State::Ready : Document::State::Failed;
        }
        // After the lock is released, so the report does not run under m_mutex.
        if (!parsed)
            self->fail(error);
        --self->m_pending;
    };
}

void Tiles3dLoader::fetchDocument(const std::string &url)
{
    auto document = std::make_shared<Document>();
    {
        std::lock_guard lock(m_mutex);
        // Stored before the request starts, so the next createTileChildren finds it loading and
        // does not fetch again.
        m_documents[url] = document;
    }
    ++m_pending;
    const size_t limit = m_limits.maximumDocumentBytes;
    // The endpoint's answer is not a tileset and has its own reader, which settles the same
    // document and pending count.
    if (m_ionEndpoint && url == *m_ionEndpoint) {
        fetchIonEndpoint(url, document);
        return;
    }
    auto finish = documentEnd(document);
    m_accessor->get(m_asyncSystem, url, headersFor(url))
        .thenInWorkerThread([url, limit](std::shared_ptr<IAssetRequest> &&request) -> std::shared_ptr<const json> {
            const IAssetResponse *response = request ? request->response() : nullptr;
            const uint16_t status = response ? response->statusCode() : 0;
            // Status 0 passes as a response without an HTTP status.
            if (!response || (status != 0 && (status < 200 || status > 299)))
                throw std::runtime_error("The tileset " + url + " could not be loaded" +
                                         (response ? " (status " + std::to_string(status) + ")." : "."));
            const auto bytes = response->data();
            // Checked before parsing, so an oversized document costs no parse.
            if (bytes.size() > limit)
                throw std::runtime_error("The tileset " + url + " is larger than the engine reads.");
            auto parsed =
                vesk::base::parseBoundedJson(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
            if (!parsed || !parsed->is_object())
                throw std::runtime_error("The tileset " + url + " is not a readable tileset.json.");
            return std::make_shared<const json>(std::move(*parsed));
        })
        .thenImmediately([finish](std::shared_ptr<const json> &&parsed) { finish(std::move(parsed), {}); })
        .catchImmediately([finish](std::exception &&e) { finish(nullptr, e.what()); });
}

// Called again by the traversal until it stops answering RetryLater: the first call for a document
// starts the fetch, later ones look at its state. A failed document stays in the map, so it is not
// fetched a second time.
TileChildrenResult Tiles3dLoader::createTileChildren(const Tile &tile, const Ellipsoid &)
{
    TileChildrenResult result;
    result.state = TileLoadResultState::Failed;
    const auto *id = std::get_if<std::string>(&tile.getTileID());
    if (id && id->rfind(kImplicitPrefix, 0) == 0)
        return implicitChildren(*id);
    if (!id || id->rfind(kDocumentPrefix, 0) != 0)
        return result; // content tiles have all their children already
    const std::string url = id->substr(std::strlen(kDocumentPrefix));
    std::shared_ptr<Document> document;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_documents.find(url);
        if (found != m_documents.end())
            document = found->second;
    }
    if (!document) {
        fetchDocument(url);
        result.state = TileLoadResultState::RetryLater;
        return result;
    }
    {
        std::lock_guard lock(m_mutex);
        // The state is read under m_mutex because the finishing callback writes it from another
        // thread.
        if (document->state == Document::State::Loading) {
            result.state = TileLoadResultState::RetryLater;
            return result;
        }
        if (document->state == Document::State::Failed)
            return result;
    }
    // Called without the lock, since buildChildren takes m_mutex itself.
    result.children = buildChildren(tile, url);
    result.state = result.children.empty() ? TileLoadResultState::Failed : TileLoadResultState::Success;
    return result;
}

// Checks the document as a whole, then turns its root into a tile with its explicit descendants
// attached. The result holds one tile, or none after a reported failure.
std::vector<Tile> Tiles3dLoader::buildChildren(const Tile &parent, const std::string &documentUrl)
{
    // Sharing the JSON and copying the chain lets the lock go before the long build; the pointers
    // into the JSON stay good while `doc` lives.
    std::shared_ptr<const json> doc;
    std::vector<std::string> chain;
    {
        std::lock_guard lock(m_mutex);
        doc = std::static_pointer_cast<const json>(m_documents[documentUrl]->json);
        chain = m_origins[documentUrl].chain;
    }
    std::vector<Tile> out;
    const json &root = *doc;
    const auto asset = root.find("asset");
    if (asset == root.end() || !asset->is_object() || !asset->contains("version") || !(*asset)["version"].is_string()) {
        fail("The tileset " + documentUrl + " has no asset version.");
        return out;
    }
    const std::string version = (*asset)["version"].get<std::string>();
    if (version != "1.0" && version != "1.1" && version != "0.0") {
        fail("The tileset " + documentUrl + " has version " + version + ", and the engine reads 1.0 and 1.1.");
        return out;
    }
    if (const auto required = root.find("extensionsRequired"); required != root.end() && required->is_array()) {
        for (const json &name : *required) {
            // A required extension that is unknown could change what the tiles mean, so the whole
            // document is refused.
            if (name.is_string() && !tilesetExtensionKnown(name.get<std::string>())) {
                fail("The tileset " + documentUrl + " requires the extension " + name.get<std::string>() +
                     ", which this program does not read.");
                return out;
            }
        }
    }
    const auto rootTile = root.find("root");
    if (rootTile == root.end() || !rootTile->is_object()) {
        fail("The tileset " + documentUrl + " has no root tile.");
        return out;
    }

    // Builds one tile and its subtree; the tree's depth is bounded by the
    // document's nesting limit.
    std::function<std::optional<Tile>(const json &, const glm::dmat4 &, TileRefine)> build =
        [&](const json &j, const glm::dmat4 &parentTransform, TileRefine parentRefine) -> std::optional<Tile> {
        if (!j.is_object())
            return std::nullopt;
        glm::dmat4 transform = parentTransform;
        // Transforms accumulate from the top down: parent times own. The 16 numbers are read
        // column by column, the order both glm and 3D Tiles use.
        if (const auto m = numbers(j, "transform", 16))
            transform = parentTransform * glm::make_mat4(m->data());
        const auto volume = readVolume(j, transform);
        // A tile without a usable volume is dropped together with its descendants.
        if (!volume)
            return std::nullopt;
        // A missing or non-finite error becomes 0.
        const double geometricError = (j.contains("geometricError") ? number(j["geometricError"]) : std::nullopt).value_or(0.0);
        // Inherited unless the tile names its own refinement. Case does not matter, and text other
        // than "ADD" means replace.
        TileRefine refine = parentRefine;
        if (const auto r = j.find("refine"); r != j.end() && r->is_string()) {
            std::string text = r->get<std::string>();
            // The unsigned char parameter matters: toupper is undefined for negative values, which
            // a plain char may hold.
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
            refine = text == "ADD" ? TileRefine::Add : TileRefine::Replace;
        }
        const std::vector<const json *> contents = contentsOf(j);
        std::vector<std::string> uris;
        for (const json *content : contents)
            if (auto uri = uriOf(*content))
                uris.push_back(*uri);
        std::optional<Tile> tile;
        if (const json *implicitTiling = implicitTilingOf(j)) {
            // On a refused scheme the tile still exists, but with an empty id, so it has no
            // content and gets no children.
            auto scheme = readImplicitScheme(implicitTiling);
            Implicit implicit;
            if (auto *text = std::get_if<std::string>(&scheme)) {
                fail("The tileset " + documentUrl + " was not read whole: " + *text);
            } else {
                implicit.scheme = std::get<ImplicitScheme>(scheme);
                implicit.documentUrl = documentUrl;
                implicit.contentTemplates = uris;
                // Region before box, the same preference as readVolume. A sphere cannot be
                // subdivided here and is reported below.
                if (const auto r = numbers(j["boundingVolume"], "region", 6))
                    implicit.region = std::array<double, 6>{(*r)[0], (*r)[1], (*r)[2], (*r)[3], (*r)[4], (*r)[5]};
                else if (const auto b = numbers(j["boundingVolume"], "box", 12)) {
                    implicit.box.emplace();
                    std::copy(b->begin(), b->end(), implicit.box->begin());
                }
                implicit.geometricError = geometricError;
                implicit.refine = refine;
                implicit.transform = transform;
            }
            tile.emplace(this, TileEmptyContent{});
            tile->setTileID(std::string());
            if (std::holds_alternative<ImplicitScheme>(scheme) && !implicit.region && !implicit.box) {
                fail("The tileset " + documentUrl + " was not read whole: its implicit tiling has neither a region nor a box.");
            } else if (std::holds_alternative<ImplicitScheme>(scheme)) {
                // Held over both the push and the size, so the index in the id is this tree's own.
                // The third tree registered gets "implicit:2:root".
                std::lock_guard lock(m_mutex);
                m_implicit.push_back(std::make_shared<const Implicit>(std::move(implicit)));
                // A placeholder above the tree's root: refining it reads the
                // first subtree.
                tile->setTileID(std::string(kImplicitPrefix) + std::to_string(m_implicit.size() - 1) + ":root");
                tile->setUnconditionallyRefine(true);
            }
        } else if (uris.size() == 1 && lowerPath(resolveTileUrl(documentUrl, uris[0])).ends_with(".json")) {
            const std::string target = resolveTileUrl(documentUrl, uris[0]);
            tile.emplace(this, TileEmptyContent{});
            tile->setTileID(std::string(kDocumentPrefix) + target);
            tile->setUnconditionallyRefine(true);
            std::lock_guard lock(m_mutex);
            // The chain lists the documents from the root down to this one; meeting the target in
            // it would nest without end. The emptied id turns the tile into a leaf without
            // content.
            if (std::find(chain.begin(), chain.end(), target) != chain.end()) {
                tile->setTileID(std::string());
                fail("The tileset " + target + " refers to itself.");
            } else if (int(chain.size()) > m_limits.maximumExternalDepth) {
                tile->setTileID(std::string());
                fail("The tileset " + target + " nests external tilesets too deep.");
            } else {
                auto next = chain;
                next.push_back(target);
                // Recorded now, because buildChildren looks the chain up by address when the
                // target itself is built.
                m_origins[target] = Origin{std::move(next)};
            }
        } else if (!uris.empty()) {
            // Several contents are fetched together and drawn as one.
            std::string id;
            // The newline separates the addresses; loadTileContent splits the id at the same
            // character.
            for (const std::string &uri : uris)
                id += (id.empty() ? "" : "\n") + resolveTileUrl(documentUrl, uri);
            tile.emplace(this);
            tile->setTileID(id);
        } else {
            tile.emplace(this, TileEmptyContent{});
            tile->setTileID(std::string());
        }
        tile->setTransform(transform);
        tile->setBoundingVolume(*volume);
        tile->setGeometricError(geometricError);
        tile->setRefine(refine);
        // A content's volume describes that content alone, so it is used only when the tile has
        // just one.
        if (contents.size() == 1) {
            if (const auto cv = readVolume(*contents[0], transform))
                tile->setContentBoundingVolume(cv);
        }
        if (const auto request = j.find("viewerRequestVolume"); request != j.end() && request->is_object()) {
            // Wrapped under the name readVolume looks for, so the request volume follows the same
            // rules as a bounding volume.
            const json wrapped = {{"boundingVolume", *request}};
            tile->setViewerRequestVolume(readVolume(wrapped, transform));
        }
        std::vector<Tile> children;
        // Tiles under an implicit tiling come from its subtrees, so explicit children listed
        // beside it are not read.
        if (const auto c = j.find("children"); c != j.end() && c->is_array() && !implicitTilingOf(j)) {
            for (const auto &child : *c)
                if (auto built = build(child, transform, refine))
                    children.push_back(std::move(*built));
        }
        if (!children.empty())
            tile->createChildTiles(std::move(children));
        return tile;
    };
    TileRefine refine = TileRefine::Replace;
    // Starting from the placeholder's transform puts an external tileset where the tile that
    // refers to it stands.
    if (auto built = build(*rootTile, parent.getTransform(), refine))
        out.push_back(std::move(*built));
    else
        fail("The root tile of " + documentUrl + " has no usable bounding volume.");
    return out;
}

// Fetches one content and decodes it. A refusal comes back as a sentence inside DecodedContent;
// loadTileContent puts the tile's address in front, which is why the sentences begin with "It" or
// "Its".
Future<DecodedContent> Tiles3dLoader::loadContent(const AsyncSystem &asyncSystem, const std::shared_ptr<IAssetAccessor> &accessor,
                                                  const std::string &url, std::shared_ptr<TileDecodeBudget> budget)
{
    bool rootIsWeb = false;
    {
        std::lock_guard lock(m_mutex);
        rootIsWeb = m_rootIsWeb;
    }
    if (rootIsWeb && !vesk::base::isWebUrl(url))
        return asyncSystem.createResolvedFuture(
            DecodedContent(std::string("It names a local file, which a tileset from the network may not read.")));
    return accessor->get(asyncSystem, url, headersFor(url))
        .thenInWorkerThread([this, asyncSystem, accessor, url, rootIsWeb,
                             budget](std::shared_ptr<IAssetRequest> &&request) -> Future<DecodedContent> {
            const IAssetResponse *response = request ? request->response() : nullptr;
            const uint16_t status = response ? response->statusCode() : 0;
            if (!response || (status != 0 && (status < 200 || status > 299)))
                return asyncSystem.createResolvedFuture(DecodedContent(
                    std::string("It could not be fetched") + (response ? " (status " + std::to_string(status) + ")." : ".")));
            const auto bytes = response->data();
            // Other formats are decoded straight from their bytes. A JSON glTF may name separate
            // files, which have to be fetched before it can be decoded.
            if (!isJsonGltf(bytes))
                return asyncSystem.createResolvedFuture(decodeTileContent(bytes, {}, {}, budget.get()));
            auto references = gltfFileReferences(bytes);
            if (auto *error = std::get_if<std::string>(&references))
                return asyncSystem.createResolvedFuture(DecodedContent(*error));
            // Copied because the bytes belong to the response, and decoding waits until the other
            // files have arrived.
            auto document = std::make_shared<std::vector<std::byte>>(bytes.begin(), bytes.end());
            std::vector<Future<std::pair<std::string, std::vector<std::byte>>>> files;
            for (const std::string &reference : std::get<std::vector<std::string>>(references)) {
                // Relative to the glTF's own address, not the tileset's.
                const std::string target = resolveTileUrl(url, reference);
                if (rootIsWeb && !vesk::base::isWebUrl(target))
                    return asyncSystem.createResolvedFuture(DecodedContent("Its glTF names the local file " + target +
                                                                           ", which a tileset from the network may not read."));
                files.push_back(
                    accessor->get(asyncSystem, target, headersFor(target))
                        .thenInWorkerThread([reference, target](std::shared_ptr<IAssetRequest> &&fileRequest) {
                            const IAssetResponse *r = fileRequest ? fileRequest->response() : nullptr;
                            const uint16_t s = r ? r->statusCode() : 0;
                            // This future carries file data and has no room for a sentence, so a
                            // failure is thrown and turned into one by the handler at the end.
                            if (!r || (s != 0 && (s < 200 || s > 299)))
                                throw std::runtime_error("Its glTF names the file " + target + ", which could not be fetched.");
                            // Keeps the reference as the glTF wrote it, since that is the name the
                            // decoder knows, not the resolved address.
                            return std::make_pair(reference, std::vector<std::byte>(r->data().begin(), r->data().end()));
                        }));
            }
            return asyncSystem.all(std::move(files))
                .thenInWorkerThread([document, budget](std::vector<std::pair<std::string, std::vector<std::byte>>> &&fetched) {
                    GltfFiles served;
                    for (auto &[reference, data] : fetched) {
                        // The reader asks for an address with its escapes undone.
                        const std::string decoded = vesk::base::percentDecode(reference);
                        // "my%20tex.png" is served both as written and as "my tex.png". The copy
                        // has to come before the move below, which empties `data`.
                        if (decoded != reference)
                            served[reference] = data;
                        served[decoded] = std::move(data);
                    }
                    return decodeTileContent(*document, served, {}, budget.get());
                })
                .catchImmediately([](std::exception &&e) { return DecodedContent(std::string(e.what())); });
        });
}

// Recovers the content addresses from the tile's id, loads them side by side and merges the models
// into one result. Placeholders and tiles without content yield no address and resolve at once.
Future<TileLoadResult> Tiles3dLoader::loadTileContent(const TileLoadInput &input)
{
    const auto *id = std::get_if<std::string>(&input.tile.getTileID());
    std::vector<std::string> urls;
    if (id && id->rfind(kDocumentPrefix, 0) != 0) {
        // In an implicit id the addresses start after the first newline: "implicit:0:1:0:0:0"
        // alone has none, while the same text followed by two lines has two. Other ids are
        // addresses from the start.
        size_t at = id->rfind(kImplicitPrefix, 0) == 0 ? id->find('\n') : 0;
        if (at != std::string::npos && id->rfind(kImplicitPrefix, 0) == 0)
            ++at;
        while (at != std::string::npos && at < id->size()) {
            const size_t end = id->find('\n', at);
            urls.push_back(id->substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? end : end + 1;
        }
    }
    if (urls.empty()) {
        TileLoadResult empty;
        empty.contentKind = TileEmptyContent{};
        empty.pAssetAccessor = input.pAssetAccessor;
        return input.asyncSystem.createResolvedFuture(std::move(empty));
    }
    std::shared_ptr<IAssetAccessor> accessor = input.pAssetAccessor ? input.pAssetAccessor : m_accessor;
    // The contents of one tile share its bounds.
    auto budget = std::make_shared<TileDecodeBudget>();
    std::vector<Future<DecodedContent>> loads;
    for (const std::string &url : urls)
        loads.push_back(loadContent(input.asyncSystem, accessor, url, budget));
    // The results are matched with `urls` by position, to name the right content in messages.
    return input.asyncSystem.all(std::move(loads))
        .thenInWorkerThread([urls, accessor, life = m_life](std::vector<DecodedContent> &&contents) {
            std::vector<tinygltf::Model> models;
            for (size_t i = 0; i < contents.size(); ++i) {
                // One failed content rejects the whole tile, so it is not drawn in part.
                if (auto *error = std::get_if<std::string>(&contents[i]))
                    throw std::runtime_error("The tile " + urls[i] + " was not drawn: " + *error);
                models.push_back(std::move(std::get<tinygltf::Model>(contents[i])));
            }
            // Runs before the merge, which takes the models away, and only once each content has
            // decoded.
            for (size_t i = 0; i < models.size(); ++i)
                if (usesTechniques(models[i]))
                    noteTechniques(life, urls[i]);
            tinygltf::Model merged = mergeTileModels(std::move(models));
            // Checked on the merged model, so the contents' instances are judged together and not
            // one by one.
            if (auto refusal = nodeInstanceRefusal(merged, "Its models'"))
                throw std::runtime_error("The tile " + urls.front() + " was not drawn: " + *refusal);
            TileLoadResult result;
            result.contentKind = std::move(merged);
            result.glTFUpAxis = GltfUpAxis::Y;
            result.pAssetAccessor = accessor;
            result.state = TileLoadResultState::Success;
            return result;
        });
}

// Sends notices through the same callback as load failures, with flags that mark them as
// concerning one tile and as a notice.
void Tiles3dLoader::sendNoticesTo(std::function<void(const TilesetLoadFailureDetails &)> callback)
{
    setNotice([callback = std::move(callback)](const std::string &sentence) {
        if (!callback)
            return;
        TilesetLoadFailureDetails details;
        details.message = sentence;
        details.oneTile = true;
        details.notice = true;
        callback(details);
    });
}

std::unique_ptr<Tileset> makeTiles3dTileset(const TilesetExternals &externals, TilesetOptions options, const std::string &url,
                                            const std::optional<std::string> &token)
{
    // Copied before `options` is moved into the tileset, since the loader's report needs it for as
    // long as it lives.
    auto callback = options.loadErrorCallback;
    auto loader = std::make_unique<Tiles3dLoader>(vesk::base::fileUrlFromPath(url), token, externals.pAssetAccessor,
                                                  externals.asyncSystem, [callback](const std::string &sentence) {
                                                      if (!callback)
                                                          return;
                                                      TilesetLoadFailureDetails details;
                                                      details.message = sentence;
                                                      callback(details);
                                                  });
    loader->sendNoticesTo(callback);
    // Has to come before the loader is moved away. The tile's pointer to the loader stays good,
    // because the move passes on ownership and leaves the object in place.
    auto root = loader->makeRoot();
    return std::make_unique<Tileset>(externals, std::move(loader), std::move(root), std::move(options));
}

} // namespace vesk::map::tiles

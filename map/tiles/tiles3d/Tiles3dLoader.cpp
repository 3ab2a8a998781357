#include "map/tiles/tiles3d/Tiles3dLoader.h"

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
#include <stdexcept>

namespace vesk::map::tiles {

namespace {

using nlohmann::json;

constexpr const char *kDocumentPrefix = "tileset:";
constexpr const char *kIonEndpoint = "ion-endpoint";

uint32_t readU32(std::span<const std::byte> b, size_t at)
{
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

bool hasMagic(std::span<const std::byte> b, const char *magic)
{
    return b.size() >= 4 && std::memcmp(b.data(), magic, 4) == 0;
}

// Decodes the model's embedded images with the program's own decoder.
bool loadImage(tinygltf::Image *image, const int, std::string *error, std::string *, int, int, const unsigned char *bytes,
               int size, void *)
{
    const auto result = readImage(std::span(reinterpret_cast<const std::byte *>(bytes), size_t(std::max(size, 0))));
    if (!result.image) {
        if (error)
            *error += result.errors.empty() ? "an embedded image could not be decoded" : result.errors.front();
        return false;
    }
    image->width = result.image->width;
    image->height = result.image->height;
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    image->image.resize(result.image->pixelData.size());
    std::memcpy(image->image.data(), result.image->pixelData.data(), result.image->pixelData.size());
    return true;
}

// No file a model names is ever read.
bool noFileExists(const std::string &, void *) { return false; }
std::string noExpand(const std::string &path, void *) { return path; }
bool noReadFile(std::vector<unsigned char> *, std::string *error, const std::string &, void *)
{
    if (error)
        *error = "a model may not name outside files";
    return false;
}
bool noWriteFile(std::string *, const std::string &, const std::vector<unsigned char> &, void *) { return false; }

DecodedContent readGlb(std::span<const std::byte> bytes)
{
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(loadImage, nullptr);
    tinygltf::FsCallbacks fs{};
    fs.FileExists = noFileExists;
    fs.ExpandFilePath = noExpand;
    fs.ReadWholeFile = noReadFile;
    fs.WriteWholeFile = noWriteFile;
    fs.user_data = nullptr;
    loader.SetFsCallbacks(fs);
    tinygltf::Model model;
    std::string error, warning;
    const bool ok = loader.LoadBinaryFromMemory(&model, &error, &warning, reinterpret_cast<const unsigned char *>(bytes.data()),
                                                unsigned(bytes.size()), "");
    if (!ok)
        return std::string("The glTF model could not be read.");
    for (const std::string &required : model.extensionsRequired) {
        if (required == "KHR_draco_mesh_compression")
            return std::string("Draco-compressed meshes are not supported.");
        if (required == "EXT_meshopt_compression" || required == "KHR_meshopt_compression")
            return std::string("Meshopt-compressed meshes are not supported.");
    }
    return model;
}

DecodedContent readB3dm(std::span<const std::byte> bytes)
{
    if (bytes.size() < 28)
        return std::string("The b3dm header is cut short.");
    const uint32_t byteLength = readU32(bytes, 8);
    const uint64_t ftJson = readU32(bytes, 12), ftBin = readU32(bytes, 16);
    const uint64_t btJson = readU32(bytes, 20), btBin = readU32(bytes, 24);
    if (readU32(bytes, 4) != 1)
        return std::string("The b3dm version is not 1.");
    if (byteLength > bytes.size() || byteLength < 28)
        return std::string("The b3dm header gives a length beyond its data.");
    const uint64_t glbStart = 28 + ftJson + ftBin + btJson + btBin;
    if (glbStart > byteLength)
        return std::string("The b3dm tables reach beyond its data.");
    std::optional<std::array<double, 3>> rtc;
    if (ftJson > 0) {
        const auto table = vesk::base::parseBoundedJson(std::string_view(reinterpret_cast<const char *>(bytes.data()) + 28, ftJson));
        if (table && table->is_object()) {
            const auto it = table->find("RTC_CENTER");
            if (it != table->end() && it->is_array() && it->size() == 3 && (*it)[0].is_number() && (*it)[1].is_number() &&
                (*it)[2].is_number())
                rtc = std::array<double, 3>{(*it)[0].get<double>(), (*it)[1].get<double>(), (*it)[2].get<double>()};
        }
    }
    DecodedContent content = readGlb(bytes.subspan(size_t(glbStart), size_t(byteLength - glbStart)));
    if (auto *model = std::get_if<tinygltf::Model>(&content); model && rtc) {
        tinygltf::Value::Object centre;
        centre["center"] = tinygltf::Value(
            tinygltf::Value::Array{tinygltf::Value((*rtc)[0]), tinygltf::Value((*rtc)[1]), tinygltf::Value((*rtc)[2])});
        model->extensions["CESIUM_RTC"] = tinygltf::Value(centre);
    }
    return content;
}

std::optional<double> number(const json &j)
{
    if (!j.is_number())
        return std::nullopt;
    const double v = j.get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

std::optional<std::vector<double>> numbers(const json &object, const char *key, size_t count)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array() || it->size() != count)
        return std::nullopt;
    std::vector<double> out;
    for (const auto &v : *it) {
        const auto n = number(v);
        if (!n)
            return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

std::optional<BoundingVolume> readVolume(const json &tile, const glm::dmat4 &transform)
{
    const auto volume = tile.find("boundingVolume");
    if (volume == tile.end() || !volume->is_object())
        return std::nullopt;
    if (const auto r = numbers(*volume, "region", 6))
        return BoundingRegion(GlobeRectangle((*r)[0], (*r)[1], (*r)[2], (*r)[3]), (*r)[4], (*r)[5], Ellipsoid::WGS84);
    if (const auto b = numbers(*volume, "box", 12)) {
        const glm::dvec3 centre((*b)[0], (*b)[1], (*b)[2]);
        const glm::dmat3 axes(glm::dvec3((*b)[3], (*b)[4], (*b)[5]), glm::dvec3((*b)[6], (*b)[7], (*b)[8]),
                              glm::dvec3((*b)[9], (*b)[10], (*b)[11]));
        return transformBoundingVolume(transform, OrientedBoundingBox(centre, axes));
    }
    if (const auto s = numbers(*volume, "sphere", 4))
        return transformBoundingVolume(transform, BoundingSphere(glm::dvec3((*s)[0], (*s)[1], (*s)[2]), (*s)[3]));
    return std::nullopt;
}

std::string lowerPath(const std::string &url)
{
    return vesk::base::urlPathLower(url);
}

bool endsWith(const std::string &s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

DecodedContent decodeTileContent(std::span<const std::byte> bytes)
{
    if (hasMagic(bytes, "glTF"))
        return readGlb(bytes);
    if (hasMagic(bytes, "b3dm"))
        return readB3dm(bytes);
    if (hasMagic(bytes, "i3dm"))
        return std::string("Instanced models (i3dm) are not supported.");
    if (hasMagic(bytes, "pnts"))
        return std::string("Point clouds (pnts) are not supported.");
    if (hasMagic(bytes, "cmpt"))
        return std::string("Composite tiles (cmpt) are not supported.");
    return std::string("The tile content is neither a glTF binary nor a b3dm model.");
}

std::string resolveTileUrl(const std::string &base, const std::string &reference)
{
    const auto scheme = reference.find("://");
    if (scheme != std::string::npos && reference.find_first_of("/?#") > scheme)
        return reference;
    if (reference.rfind("file:", 0) == 0 || reference.rfind("data:", 0) == 0)
        return reference;
    std::string root = base.substr(0, base.find_first_of("?#"));
    const auto schemeEnd = root.find("://");
    const size_t pathStart = schemeEnd == std::string::npos ? 0 : root.find('/', schemeEnd + 3);
    const std::string origin = pathStart == std::string::npos ? root : root.substr(0, pathStart);
    std::string path = pathStart == std::string::npos ? "/" : root.substr(pathStart);
    std::string ref = reference;
    std::string query;
    if (const auto q = ref.find_first_of("?#"); q != std::string::npos) {
        query = ref.substr(q);
        ref.resize(q);
    }
    std::string joined = ref.rfind('/', 0) == 0 ? ref : path.substr(0, path.rfind('/') + 1) + ref;
    // Normalise "." and ".." segments.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= joined.size()) {
        const size_t j = std::min(joined.find('/', i), joined.size());
        const std::string seg = joined.substr(i, j - i);
        if (seg == "..") {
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
    if (out.empty() || out[0] != '/')
        out = "/" + out;
    return origin + out + query;
}

Tiles3dLoader::Tiles3dLoader(std::string rootUrl, std::optional<std::string> token, std::shared_ptr<IAssetAccessor> accessor,
                             AsyncSystem asyncSystem, std::function<void(const std::string &)> report, Tiles3dLimits limits)
    : m_rootUrl(std::move(rootUrl)), m_token(token && !token->empty() ? token : std::nullopt), m_accessor(std::move(accessor)),
      m_asyncSystem(std::move(asyncSystem)), m_report(std::move(report)), m_limits(limits)
{
    m_rootIsWeb = vesk::base::isWebUrl(m_rootUrl);
    m_rootHost = vesk::base::urlHost(m_rootUrl);
    m_life->loader = this;
}

Tiles3dLoader::~Tiles3dLoader()
{
    std::lock_guard alive(m_life->mutex);
    m_life->loader = nullptr;
}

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

std::unique_ptr<Tile> Tiles3dLoader::makeRoot()
{
    auto root = std::make_unique<Tile>(this, TileEmptyContent{});
    root->setTileID(std::string(kDocumentPrefix) + m_rootUrl);
    root->setBoundingVolume(BoundingSphere(glm::dvec3(0.0), 1.0e8));
    root->setGeometricError(std::numeric_limits<double>::infinity());
    root->setUnconditionallyRefine(true);
    {
        std::lock_guard lock(m_mutex);
        m_origins[m_rootUrl] = Origin{{m_rootUrl}};
    }
    return root;
}

auto Tiles3dLoader::documentEnd(std::shared_ptr<Document> document) const
{
    return [life = m_life, document = std::move(document)](std::shared_ptr<const json> parsed, const std::string &error) {
        std::lock_guard alive(life->mutex);
        Tiles3dLoader *self = life->loader;
        if (!self)
            return;
        {
            std::lock_guard lock(self->m_mutex);
            document->json = parsed;
            document->state = parsed ? Document::State::Ready : Document::State::Failed;
        }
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
        m_documents[url] = document;
    }
    ++m_pending;
    const size_t limit = m_limits.maximumDocumentBytes;
    if (m_ionEndpoint && url == *m_ionEndpoint) {
        fetchIonEndpoint(url, document);
        return;
    }
    auto finish = documentEnd(document);
    m_accessor->get(m_asyncSystem, url, headersFor(url))
        .thenInWorkerThread([url, limit](std::shared_ptr<IAssetRequest> &&request) -> std::shared_ptr<const json> {
            const IAssetResponse *response = request ? request->response() : nullptr;
            const uint16_t status = response ? response->statusCode() : 0;
            if (!response || (status != 0 && (status < 200 || status > 299)))
                throw std::runtime_error("The tileset " + url + " could not be loaded" +
                                         (response ? " (status " + std::to_string(status) + ")." : "."));
            const auto bytes = response->data();
            if (bytes.size() > limit)
                throw std::runtime_error("The tileset " + url + " is larger than the engine reads.");
            auto parsed = vesk::base::parseBoundedJson(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
            if (!parsed || !parsed->is_object())
                throw std::runtime_error("The tileset " + url + " is not a readable tileset.json.");
            return std::make_shared<const json>(std::move(*parsed));
        })
        .thenImmediately([finish](std::shared_ptr<const json> &&parsed) { finish(std::move(parsed), {}); })
        .catchImmediately([finish](std::exception &&e) { finish(nullptr, e.what()); });
}

TileChildrenResult Tiles3dLoader::createTileChildren(const Tile &tile, const Ellipsoid &)
{
    TileChildrenResult result;
    result.state = TileLoadResultState::Failed;
    const auto *id = std::get_if<std::string>(&tile.getTileID());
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
        if (document->state == Document::State::Loading) {
            result.state = TileLoadResultState::RetryLater;
            return result;
        }
        if (document->state == Document::State::Failed)
            return result;
    }
    result.children = buildChildren(tile, url);
    result.state = result.children.empty() ? TileLoadResultState::Failed : TileLoadResultState::Success;
    return result;
}

std::vector<Tile> Tiles3dLoader::buildChildren(const Tile &parent, const std::string &documentUrl)
{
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
    const auto rootTile = root.find("root");
    if (rootTile == root.end() || !rootTile->is_object()) {
        fail("The tileset " + documentUrl + " has no root tile.");
        return out;
    }

    bool reportedImplicit = false;
    // Builds one tile and its subtree; the tree's depth is bounded by the
    // document's nesting limit.
    std::function<std::optional<Tile>(const json &, const glm::dmat4 &, TileRefine)> build =
        [&](const json &j, const glm::dmat4 &parentTransform, TileRefine parentRefine) -> std::optional<Tile> {
        if (!j.is_object())
            return std::nullopt;
        glm::dmat4 transform = parentTransform;
        if (const auto m = numbers(j, "transform", 16))
            transform = parentTransform * glm::make_mat4(m->data());
        const auto volume = readVolume(j, transform);
        if (!volume)
            return std::nullopt;
        const auto error = j.contains("geometricError") ? number(j["geometricError"]) : std::nullopt;
        TileRefine refine = parentRefine;
        if (const auto r = j.find("refine"); r != j.end() && r->is_string()) {
            std::string text = r->get<std::string>();
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
            refine = text == "ADD" ? TileRefine::Add : TileRefine::Replace;
        }
        std::optional<std::string> uri;
        const json *content = nullptr;
        if (const auto c = j.find("content"); c != j.end() && c->is_object())
            content = &*c;
        else if (const auto cs = j.find("contents"); cs != j.end() && cs->is_array() && !cs->empty() && (*cs)[0].is_object())
            content = &(*cs)[0];
        if (content) {
            if (const auto u = content->find("uri"); u != content->end() && u->is_string())
                uri = u->get<std::string>();
            else if (const auto u2 = content->find("url"); u2 != content->end() && u2->is_string())
                uri = u2->get<std::string>();
        }
        if (j.contains("implicitTiling") && !reportedImplicit) {
            reportedImplicit = true;
            fail("The tileset " + documentUrl + " uses implicit tiling, which is not supported.");
        }
        std::optional<Tile> tile;
        if (uri && !j.contains("implicitTiling")) {
            const std::string target = resolveTileUrl(documentUrl, *uri);
            if (endsWith(lowerPath(target), ".json")) {
                tile.emplace(this, TileEmptyContent{});
                tile->setTileID(std::string(kDocumentPrefix) + target);
                tile->setUnconditionallyRefine(true);
                std::lock_guard lock(m_mutex);
                if (std::find(chain.begin(), chain.end(), target) != chain.end()) {
                    tile->setTileID(std::string());
                    fail("The tileset " + target + " refers to itself.");
                } else if (int(chain.size()) > m_limits.maximumExternalDepth) {
                    tile->setTileID(std::string());
                    fail("The tileset " + target + " nests external tilesets too deep.");
                } else {
                    auto next = chain;
                    next.push_back(target);
                    m_origins[target] = Origin{std::move(next)};
                }
            } else {
                tile.emplace(this);
                tile->setTileID(target);
            }
        } else {
            tile.emplace(this, TileEmptyContent{});
            tile->setTileID(std::string());
        }
        tile->setTransform(transform);
        tile->setBoundingVolume(*volume);
        tile->setGeometricError(error.value_or(0.0));
        tile->setRefine(refine);
        if (content) {
            if (const auto cv = readVolume(*content, transform))
                tile->setContentBoundingVolume(cv);
        }
        std::vector<Tile> children;
        if (const auto c = j.find("children"); c != j.end() && c->is_array()) {
            for (const auto &child : *c)
                if (auto built = build(child, transform, refine))
                    children.push_back(std::move(*built));
        }
        if (!children.empty())
            tile->createChildTiles(std::move(children));
        return tile;
    };
    TileRefine refine = TileRefine::Replace;
    if (auto built = build(*rootTile, parent.getTransform(), refine))
        out.push_back(std::move(*built));
    else
        fail("The root tile of " + documentUrl + " has no usable bounding volume.");
    return out;
}

Future<TileLoadResult> Tiles3dLoader::loadTileContent(const TileLoadInput &input)
{
    const auto *id = std::get_if<std::string>(&input.tile.getTileID());
    if (!id || id->empty() || id->rfind(kDocumentPrefix, 0) == 0) {
        TileLoadResult empty;
        empty.contentKind = TileEmptyContent{};
        empty.pAssetAccessor = input.pAssetAccessor;
        return input.asyncSystem.createResolvedFuture(std::move(empty));
    }
    const std::string url = *id;
    bool rootIsWeb = false;
    {
        std::lock_guard lock(m_mutex);
        rootIsWeb = m_rootIsWeb;
    }
    if (rootIsWeb && !vesk::base::isWebUrl(url))
        return input.asyncSystem.createFuture<TileLoadResult>([url](auto &&promise) {
            promise.reject(std::runtime_error("The tile " + url + " names a local file, which a tileset from the network may not read."));
        });
    std::shared_ptr<IAssetAccessor> accessor = input.pAssetAccessor ? input.pAssetAccessor : m_accessor;
    return accessor->get(input.asyncSystem, url, headersFor(url))
        .thenInWorkerThread([url, accessor](std::shared_ptr<IAssetRequest> &&request) {
            const IAssetResponse *response = request ? request->response() : nullptr;
            const uint16_t status = response ? response->statusCode() : 0;
            if (!response || (status != 0 && (status < 200 || status > 299)))
                throw std::runtime_error("The tile " + url + " could not be loaded" +
                                         (response ? " (status " + std::to_string(status) + ")." : "."));
            DecodedContent content = decodeTileContent(response->data());
            if (auto *error = std::get_if<std::string>(&content))
                throw std::runtime_error("The tile " + url + " was not drawn: " + *error);
            TileLoadResult result;
            result.contentKind = std::move(std::get<tinygltf::Model>(content));
            result.glTFUpAxis = GltfUpAxis::Y;
            result.pAssetAccessor = accessor;
            result.pCompletedRequest = request;
            result.state = TileLoadResultState::Success;
            return result;
        });
}

std::unique_ptr<Tileset> makeTiles3dTileset(const TilesetExternals &externals, TilesetOptions options, const std::string &url,
                                            const std::optional<std::string> &token)
{
    auto callback = options.loadErrorCallback;
    auto loader = std::make_unique<Tiles3dLoader>(vesk::base::fileUrlFromPath(url), token, externals.pAssetAccessor,
                                                  externals.asyncSystem, [callback](const std::string &sentence) {
                                                      if (!callback)
                                                          return;
                                                      TilesetLoadFailureDetails details;
                                                      details.message = sentence;
                                                      callback(details);
                                                  });
    auto root = loader->makeRoot();
    return std::make_unique<Tileset>(externals, std::move(loader), std::move(root), std::move(options));
}

void Tiles3dLoader::fetchIonEndpoint(const std::string &url, std::shared_ptr<Document> document)
{
    auto finish = documentEnd(document);
    const size_t limit = m_limits.maximumDocumentBytes;
    m_accessor->get(m_asyncSystem, url, headersFor(url))
        .thenInWorkerThread([url, limit](std::shared_ptr<IAssetRequest> &&request) {
            const IAssetResponse *response = request ? request->response() : nullptr;
            const uint16_t status = response ? response->statusCode() : 0;
            if (!response || status < 200 || status > 299)
                throw std::runtime_error("The Cesium ion asset could not be opened" +
                                         (response ? " (status " + std::to_string(status) + ")." : "."));
            const auto bytes = response->data();
            auto parsed = bytes.size() > limit ? std::nullopt
                                               : vesk::base::parseBoundedJson(
                                                     std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
            if (!parsed || !parsed->is_object() || !parsed->contains("url") || !(*parsed)["url"].is_string())
                throw std::runtime_error("The Cesium ion service gave no tileset address for the asset.");
            if (const auto type = parsed->find("type"); type != parsed->end() && type->is_string() && *type != "3DTILES")
                throw std::runtime_error("The Cesium ion asset is not a 3D Tiles tileset.");
            std::string token;
            if (const auto t = parsed->find("accessToken"); t != parsed->end() && t->is_string())
                token = t->get<std::string>();
            return std::make_pair((*parsed)["url"].get<std::string>(), token);
        })
        .thenImmediately([life = m_life, url, finish](std::pair<std::string, std::string> &&endpoint) {
            const std::string &tilesetUrl = endpoint.first;
            if (!vesk::base::isWebUrl(tilesetUrl))
                throw std::runtime_error("The Cesium ion service named an address that is not on the web.");
            std::lock_guard alive(life->mutex);
            Tiles3dLoader *self = life->loader;
            if (!self)
                return;
            {
                // From now on the asset's own token goes only to the asset's host.
                std::lock_guard lock(self->m_mutex);
                self->m_rootHost = vesk::base::urlHost(tilesetUrl);
                self->m_rootIsWeb = true;
                self->m_token = endpoint.second.empty() ? std::nullopt : std::optional<std::string>(endpoint.second);
                self->m_origins[tilesetUrl] = Origin{{url, tilesetUrl}};
            }
            // A document of one tile whose content is the asset's tileset.
            json doc = {{"asset", {{"version", "1.0"}}},
                        {"root",
                         {{"boundingVolume", {{"sphere", {0.0, 0.0, 0.0, 1.0e8}}}},
                          {"geometricError", 1.0e9},
                          {"content", {{"uri", tilesetUrl}}}}}};
            finish(std::make_shared<const json>(std::move(doc)), {});
        })
        .catchImmediately([finish](std::exception &&e) { finish(nullptr, e.what()); });
}

std::unique_ptr<Tileset> makeIonTileset(const TilesetExternals &externals, TilesetOptions options, int64_t assetId,
                                        const std::string &token, const std::string &apiAddress)
{
    std::string api = apiAddress;
    while (!api.empty() && api.back() == '/')
        api.pop_back();
    const std::string endpoint = api + "/v1/assets/" + std::to_string(assetId) + "/endpoint";
    auto callback = options.loadErrorCallback;
    auto loader = std::make_unique<Tiles3dLoader>(endpoint, token, externals.pAssetAccessor, externals.asyncSystem,
                                                  [callback](const std::string &sentence) {
                                                      if (!callback)
                                                          return;
                                                      TilesetLoadFailureDetails details;
                                                      details.message = sentence;
                                                      callback(details);
                                                  });
    loader->setIonEndpoint(endpoint);
    auto root = loader->makeRoot();
    return std::make_unique<Tileset>(externals, std::move(loader), std::move(root), std::move(options));
}

std::string ionApiAddress()
{
    const char *value = std::getenv("VESK_ION_API");
    if (value && *value)
        return value;
    return "https://api.cesium.com";
}

} // namespace vesk::map::tiles
